#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kavelo {

// A run of whole ADTS frames cut from a recording's stream.
struct AudioChunk {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sequence = 0;
    bool isFinal = false;
};

// The encoded bytes of a recording that are not yet cut into a chunk, and the last sequence.
// Shared by the encoder thread (append, cut by size) and the command thread (cut at pause
// and stop); m_mutex guards both fields and is never held while writing files or emitting.
class ChunkAccumulator {
public:
    static constexpr std::size_t kChunkSize = 98304;
    static constexpr std::size_t kCapacity = 102400;

    ChunkAccumulator();

    // Appends one frame; answers the chunk cut when the buffer reached the chunk size.
    std::optional<AudioChunk> append(std::span<const std::uint8_t> frame);
    // Cuts whatever is buffered; nothing when the buffer is empty.
    std::optional<AudioChunk> cut(bool isFinal);
    std::uint32_t lastSequence() const;

private:
    std::optional<AudioChunk> cutLocked(bool isFinal);

    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_lastSequence = 0;
};

}  // namespace kavelo
