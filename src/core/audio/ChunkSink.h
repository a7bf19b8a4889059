#pragma once

#include <cstdint>
#include <filesystem>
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

// Writes the chunk as NNNNN.aac.part, renames it to NNNNN.aac, then announces it. A chunk
// whose file cannot be written is announced all the same: the interface uploads from the
// event, and only resumption after a crash needs the file.
void storeAndAnnounce(EventSink& events, const std::filesystem::path& folder,
                      const std::string& recordingId, const AudioChunk& chunk);

// Receives the ADTS frames of a recording and cuts a chunk each time 98304 bytes gathered.
// Called on the encoder thread only; the accumulator carries its own lock.
class ChunkSink {
public:
    ChunkSink(EventSink& events, std::filesystem::path folder, std::string recordingId,
              std::shared_ptr<ChunkAccumulator> accumulator)
        : m_events(events),
          m_folder(std::move(folder)),
          m_recordingId(std::move(recordingId)),
          m_accumulator(std::move(accumulator)) {}

    void operator()(std::span<const std::uint8_t> adtsFrame);

private:
    EventSink& m_events;
    const std::filesystem::path m_folder;
    const std::string m_recordingId;
    std::shared_ptr<ChunkAccumulator> m_accumulator;
};

}  // namespace kavelo
