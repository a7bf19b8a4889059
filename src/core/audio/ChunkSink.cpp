#include "audio/ChunkSink.h"

#include <fstream>
#include <system_error>

#include "audio/Base64.h"
#include "audio/ChunkStore.h"

namespace kavelo {
namespace {

bool writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}

}  // namespace

Json chunkPayload(const std::string& recordingId, std::uint32_t sequence,
                  std::span<const std::uint8_t> bytes, bool isFinal) {
    Json payload = Json::object();
    payload["sequence"] = sequence;
    payload["isFinal"] = isFinal;
    payload["data"] = base64Encode(bytes);
    payload["recordingId"] = recordingId;
    payload["sampleRate"] = 48000;
    payload["channels"] = 1;
    // The backend keys its processing on this route name; it stays as the first platform's.
    payload["route"] = "windows_wasapi";
    payload["configVersion"] = 1;
    payload["bytes"] = bytes.size();
    return payload;
}

void announceChunk(EventSink& events, const std::string& recordingId, std::uint32_t sequence,
                   std::span<const std::uint8_t> bytes, bool isFinal) {
    (void)events.emit("audio://chunk", chunkPayload(recordingId, sequence, bytes, isFinal));
}

void storeAndAnnounce(EventSink& events, const SyncToDisk& syncToDisk,
                      const std::filesystem::path& folder, const std::string& recordingId,
                      const AudioChunk& chunk) {
    const std::filesystem::path part = folder / ChunkStore::partFileName(chunk.sequence);
    // Only a file whose bytes reached the disk gets its final name: a name that points at
    // lost bytes would be resumed as a broken chunk. A failed sync leaves the ".part" file,
    // which resumption skips, and the event still carries the bytes.
    if (writeFile(part, chunk.bytes) && (!syncToDisk || syncToDisk(part))) {
        std::error_code error;
        std::filesystem::rename(part, folder / ChunkStore::fileName(chunk.sequence), error);
        if (!error && syncToDisk)
            (void)syncToDisk(folder);
    }
    announceChunk(events, recordingId, chunk.sequence, chunk.bytes, chunk.isFinal);
}

void ChunkSink::operator()(std::span<const std::uint8_t> adtsFrame) {
    if (auto chunk = m_accumulator->append(adtsFrame)) {
        storeAndAnnounce(m_events, m_syncToDisk, m_folder, m_recordingId, *chunk);
    }
}

}  // namespace kavelo
