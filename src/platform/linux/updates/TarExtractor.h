#pragma once

#include <filesystem>

#include "common/Result.h"

namespace kavelo {

// Unpacks a tar archive (plain or gzip-compressed; ustar, GNU long names and pax headers)
// into an existing empty folder. Only regular files, folders, symbolic links and hard links
// are accepted. Refused, with nothing written outside the folder: absolute paths, ".."
// components, paths that run through a symbolic link, symbolic links whose target leaves
// the folder, duplicate entries and any other entry type. On error the folder holds a
// partial result that the caller deletes.
// Stateless: any thread may call, one archive per call.
class TarExtractor {
public:
    static Status extract(const std::filesystem::path& archive,
                          const std::filesystem::path& destination);
};

}  // namespace kavelo
