/*
 * Gathers encoded frames under a lock and hands out numbered chunks. A chunk is cut when a frame
 * brings the buffer to the chunk size, and on each explicit cut.
 */
#include "audio/ChunkAccumulator.h"

namespace kavelo {

ChunkAccumulator::ChunkAccumulator() {
    m_buffer.reserve(kCapacity);
}

std::optional<AudioChunk> ChunkAccumulator::append(std::span<const std::uint8_t> frame) {
    std::lock_guard lock(m_mutex);
    m_buffer.insert(m_buffer.end(), frame.begin(), frame.end());
    // The check runs after the whole frame is added, so a chunk can pass kChunkSize by up to one
    // frame.
    if (m_buffer.size() < kChunkSize)
        return std::nullopt;
    return cutLocked(false);
}

std::optional<AudioChunk> ChunkAccumulator::cut(bool isFinal) {
    std::lock_guard lock(m_mutex);
    return cutLocked(isFinal);
}

std::uint32_t ChunkAccumulator::lastSequence() const {
    std::lock_guard lock(m_mutex);
    return m_lastSequence;
}

std::optional<AudioChunk> ChunkAccumulator::cutLocked(bool isFinal) {
    if (m_buffer.empty())
        return std::nullopt;
    AudioChunk chunk;
    chunk.bytes = std::move(m_buffer);
    // The moved-from vector is reset and given its capacity again before the next append.
    m_buffer = {};
    m_buffer.reserve(kCapacity);
    // Sequences start at 1 and rise only when a chunk is actually cut; an empty buffer uses no
    // number.
    chunk.sequence = ++m_lastSequence;
    chunk.isFinal = isFinal;
    return chunk;
}

}  // namespace kavelo
