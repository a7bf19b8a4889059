#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"
#include "common/Result.h"

namespace kavelo {

// Gives the per-user data folder (the shell's), or the shell's error.
using DataDirectoryProvider = std::function<Result<std::filesystem::path>()>;

// A chunk file found on disk by its name.
struct StoredChunk {
    std::uint32_t sequence = 0;
    std::filesystem::path file;
};

// Where a recording's chunk files live: <data>/recordings/<safe id>/chunks/NNNNN.aac, written
// as NNNNN.aac.part and renamed. The folder listing is the only record; there is no index.
// Stateless apart from the provider; any thread.
class ChunkStore {
public:
    static constexpr auto kSweepAge = std::chrono::seconds(604800);  // 7 days

    explicit ChunkStore(DataDirectoryProvider dataDirectory)
        : m_dataDirectory(std::move(dataDirectory)) {}

    // The recording id with every "/" and "\" replaced by "_".
    static std::string safeId(std::string_view recordingId);
    // Sequence in at least five digits: 7 -> "00007.aac", 123456 -> "123456.aac".
    static std::string fileName(std::uint32_t sequence);
    static std::string partFileName(std::uint32_t sequence);
    // The sequence of a stored chunk's file name: extension exactly "aac", stem digits with
    // an optional leading "+", fitting 32 bits. None for anything else.
    static std::optional<std::uint32_t> sequenceOfFileName(std::string_view name);

    // The recording's chunk folder, created with its parents. Errors are user texts:
    // "geen app_data_dir: ..." or "kon chunk-map niet maken: ...".
    Result<std::filesystem::path> chunkFolder(std::string_view recordingId) const;
    // Removes other recordings' folders last written more than 7 days before `now`.
    // Never fails; every problem only skips an entry or the whole sweep.
    void sweep(std::string_view recordingId, Clock::WallTime now) const;
    // Stored chunks in the folder in ascending sequence (stable for equal sequences).
    // The error is the operating system's text when the folder cannot be listed.
    static Result<std::vector<StoredChunk>> storedChunks(const std::filesystem::path& folder);

private:
    DataDirectoryProvider m_dataDirectory;
};

}  // namespace kavelo
