#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/ChunkAccumulator.h"
#include "common/EventSink.h"

namespace kavelo {

// The "audio://chunk" payload, keys in their fixed order.
Json chunkPayload(const std::string& recordingId, std::uint32_t sequence,
                  std::span<const std::uint8_t> bytes, bool isFinal);

// Emits "audio://chunk"; a failure to emit is ignored.
void announceChunk(EventSink& events, const std::string& recordingId, std::uint32_t sequence,
                   std::span<const std::uint8_t> bytes, bool isFinal);

// Makes what is written to a file, or the names in a folder, survive a power cut (fsync on
// Linux). False when that failed. Empty when nobody asks for it (tests).
using SyncToDisk = std::function<bool(const std::filesystem::path&)>;

// Writes the chunk as NNNNN.aac.part, syncs it, renames it to NNNNN.aac and syncs the folder,
// so after a crash or a power cut a NNNNN.aac file is always whole; then announces it. A
// chunk whose file cannot be written is announced all the same: the interface uploads from
// the event, and only resumption after a crash needs the file.
void storeAndAnnounce(EventSink& events, const SyncToDisk& syncToDisk,
                      const std::filesystem::path& folder, const std::string& recordingId,
                      const AudioChunk& chunk);

// Receives the ADTS frames of a recording and cuts a chunk each time 98304 bytes gathered.
// Called on the encoder thread only; the accumulator carries its own lock.
class ChunkSink {
public:
    ChunkSink(EventSink& events, SyncToDisk syncToDisk, std::filesystem::path folder,
              std::string recordingId, std::shared_ptr<ChunkAccumulator> accumulator)
        : m_events(events),
          m_syncToDisk(std::move(syncToDisk)),
          m_folder(std::move(folder)),
          m_recordingId(std::move(recordingId)),
          m_accumulator(std::move(accumulator)) {}

    void operator()(std::span<const std::uint8_t> adtsFrame);

private:
    EventSink& m_events;
    const SyncToDisk m_syncToDisk;
    const std::filesystem::path m_folder;
    const std::string m_recordingId;
    std::shared_ptr<ChunkAccumulator> m_accumulator;
};

}  // namespace kavelo
