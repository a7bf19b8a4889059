/*
 * Maps a recording id to its chunk folder under the data directory, and maps chunk sequences to
 * file names and back. A name is the sequence zero-padded to five digits plus ".aac".
 * sequenceOfFileName parses such names, so storedChunks can rebuild the chunk order from the
 * folder listing alone. chunkFolder rejects ids that cannot name a folder inside "recordings" and
 * creates the path. sweep deletes other recordings' folders older than the sweep age and always
 * keeps the current one.
 */
#include "audio/ChunkStore.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace kavelo {
namespace {

constexpr const char* kRecordingsFolder = "recordings";
constexpr const char* kChunksFolder = "chunks";

std::string paddedSequence(std::uint32_t sequence) {
    char text[16];
    // Longer numbers print in full, so 123456 gives "123456"; the 16-byte buffer fits any 32-bit
    // value.
    std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(sequence));
    return text;
}

// A safe id that would leave the "recordings" folder or name no folder at all.
std::optional<std::string> unusableSafeIdReason(const std::string& safeId) {
    // After safeId no separators remain, so an empty id, a NUL, or an id made only of dots (such
    // as "." or "..") are the cases left to refuse.
    if (safeId.empty())
        return "de opname-id is leeg";
    if (safeId.find('\0') != std::string::npos)
        return "de opname-id bevat een NUL-teken";
    if (safeId.find_first_not_of('.') == std::string::npos) {
        return "de opname-id bestaat alleen uit punten";
    }
    return std::nullopt;
}

}  // namespace

std::string ChunkStore::safeId(std::string_view recordingId) {
    std::string safe(recordingId);
    // Both separators become "_", so "a/b\c" gives "a_b_c"; every other character passes
    // unchanged.
    std::replace(safe.begin(), safe.end(), '/', '_');
    std::replace(safe.begin(), safe.end(), '\\', '_');
    return safe;
}

std::string ChunkStore::fileName(std::uint32_t sequence) {
    return paddedSequence(sequence) + ".aac";
}

std::string ChunkStore::partFileName(std::uint32_t sequence) {
    return paddedSequence(sequence) + ".aac.part";
}

std::optional<std::uint32_t> ChunkStore::sequenceOfFileName(std::string_view name) {
    // Only the last extension counts: "00007.aac.part" ends in "part" and is refused, while
    // "00007.aac" gives 7.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.substr(dot + 1) != "aac")
        return std::nullopt;
    std::string_view stem = name.substr(0, dot);
    // One leading "+" is accepted, so "+7.aac", "7.aac" and "00007.aac" all give 7, and several
    // files can share a sequence.
    if (!stem.empty() && stem.front() == '+')
        stem.remove_prefix(1);
    if (stem.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : stem) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so a long stem is refused as soon as it passes 4294967295,
        // before the 64-bit value can overflow.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

Result<std::filesystem::path> ChunkStore::chunkFolder(std::string_view recordingId) const {
    auto data = m_dataDirectory();
    // The provider's own error text is kept after the prefix.
    if (!data)
        return Error{"geen app_data_dir: " + data.error().text};
    const std::string safe = safeId(recordingId);
    if (auto reason = unusableSafeIdReason(safe)) {
        return Error{"kon chunk-map niet maken: " + *reason};
    }
    // Example: id "a/b" gives <data>/recordings/a_b/chunks.
    const std::filesystem::path folder = data.value() / kRecordingsFolder / safe / kChunksFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error{"kon chunk-map niet maken: " + error.message()};
    // create_directories reports success when the path exists as something else.
    if (!std::filesystem::is_directory(folder, error)) {
        return Error{"kon chunk-map niet maken: " +
                     std::make_error_code(std::errc::not_a_directory).message()};
    }
    return folder;
}

void ChunkStore::sweep(std::string_view recordingId, Clock::WallTime now) const {
    auto data = m_dataDirectory();
    if (!data)
        return;
    // Example: with now on day 10, folders last written before day 3 are removed.
    const auto cutoff = now - kSweepAge;
    const std::string keep = safeId(recordingId);

    std::error_code error;
    // A missing or unreadable recordings folder ends the sweep without removing anything.
    std::filesystem::directory_iterator entries(data.value() / kRecordingsFolder, error);
    if (error)
        return;
    for (auto end = std::filesystem::directory_iterator(); entries != end;
         entries.increment(error)) {
        // An error while advancing ends the whole sweep; folders already removed stay removed.
        if (error)
            return;
        const std::filesystem::directory_entry& entry = *entries;
        std::error_code entryError;
        // Only folders are considered; files, and entries whose type cannot be read, are left
        // alone.
        if (!entry.is_directory(entryError) || entryError)
            continue;
        // The current recording's folder is kept whatever its age, matched by its safe id.
        if (entry.path().filename().string() == keep)
            continue;
        const auto written = entry.last_write_time(entryError);
        if (entryError)
            continue;
        // The file time is converted to the system clock so it can be compared with the wall-clock
        // cutoff.
        const auto writtenWall = std::chrono::file_clock::to_sys(written);
        if (writtenWall < cutoff) {
            std::error_code removeError;
            // A failed removal is ignored and the sweep goes on to the next entry.
            std::filesystem::remove_all(entry.path(), removeError);
        }
    }
}

Result<std::vector<StoredChunk>> ChunkStore::storedChunks(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return Error{error.message()};
    std::vector<StoredChunk> found;
    for (auto end = std::filesystem::directory_iterator(); entries != end;
         entries.increment(error)) {
        // An error while advancing stops the listing but still returns what was found, unlike an
        // error opening the folder.
        if (error)
            break;
        const std::filesystem::path& path = entries->path();
        // Names that do not parse, such as ".part" files, are left out.
        if (auto sequence = sequenceOfFileName(path.filename().string())) {
            found.push_back({*sequence, path});
        }
    }
    // A stable sort keeps listing order among equal sequences, such as "7.aac" and "+7.aac".
    std::stable_sort(found.begin(), found.end(), [](const StoredChunk& a, const StoredChunk& b) {
        return a.sequence < b.sequence;
    });
    return found;
}

}  // namespace kavelo
