#pragma once

#include <filesystem>

#include "common/Result.h"
#include "updates/Release.h"

namespace kavelo {

// The program's installed files: where packages wait and how a verified one is applied.
// Thread-safe; any thread may call.
class Installation {
public:
    virtual ~Installation() = default;

    // The folder for downloaded packages; an error when this copy cannot update itself.
    virtual Result<std::filesystem::path> packageDirectory() = 0;
    // Unpacks a verified package into a new version folder and switches the current version
    // to it. On failure the running version stays current.
    virtual Status install(const std::filesystem::path& package, const Release& release) = 0;
    // Starts the installed new version, which waits for this process to end; the caller
    // then ends the process with exit code 0.
    virtual Status restart(const Release& release) = 0;
};

}  // namespace kavelo
