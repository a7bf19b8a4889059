/*
 * Keeps the newest samples in a fixed buffer with separate write and read indices. append wraps
 * writes past the end, take copies the oldest samples first, and m_count is the number of unread
 * samples between the two indices.
 */
#include "audio/SampleRing.h"

#include <algorithm>

namespace kavelo {

SampleRing::SampleRing(std::size_t capacity) : m_storage(capacity, 0.0f) {}

void SampleRing::append(std::span<const float> samples) {
    const std::size_t capacity = m_storage.size();
    if (capacity == 0 || samples.empty())
        return;
    // More than the ring holds: only the newest `capacity` samples can survive.
    if (samples.size() > capacity)
        samples = samples.subspan(samples.size() - capacity);
    std::size_t written = 0;
    while (written < samples.size()) {
        // Copies in at most two runs: up to the buffer end, then from index 0. With capacity 8,
        // write index 6 and 5 samples, 2 samples land at 6–7 and 3 at 0–2, leaving the write index
        // at 3.
        const std::size_t run = std::min(samples.size() - written, capacity - m_writeIndex);
        std::copy_n(samples.data() + written, run, m_storage.data() + m_writeIndex);
        m_writeIndex = (m_writeIndex + run) % capacity;
        written += run;
    }
    const std::size_t total = m_count + samples.size();
    // The unread count plus the new samples can exceed capacity only if unread samples were
    // overwritten.
    if (total > capacity) {
        // The oldest samples were overwritten: reading starts right after the newest.
        m_count = capacity;
        m_readIndex = m_writeIndex;
    } else {
        m_count = total;
    }
}

std::size_t SampleRing::take(std::span<float> destination) {
    // Never takes more than are stored, so an empty or zero-capacity ring copies nothing, returns
    // 0 and never reaches the modulo.
    const std::size_t wanted = std::min(destination.size(), m_count);
    const std::size_t capacity = m_storage.size();
    std::size_t copied = 0;
    while (copied < wanted) {
        const std::size_t run = std::min(wanted - copied, capacity - m_readIndex);
        std::copy_n(m_storage.data() + m_readIndex, run, destination.data() + copied);
        m_readIndex = (m_readIndex + run) % capacity;
        copied += run;
    }
    m_count -= wanted;
    return wanted;
}

// Drops the unread samples by moving the read index to the write index; the storage keeps its old
// values.
void SampleRing::clear() {
    m_readIndex = m_writeIndex;
    m_count = 0;
}

}  // namespace kavelo
