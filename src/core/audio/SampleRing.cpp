#include "audio/SampleRing.h"

#include <algorithm>

namespace kavelo {

SampleRing::SampleRing(std::size_t capacity) : m_storage(capacity, 0.0f) {}

void SampleRing::append(std::span<const float> samples) {
    const std::size_t capacity = m_storage.size();
    if (capacity == 0) return;
    for (float sample : samples) {
        m_storage[m_writeIndex] = sample;
        m_writeIndex = (m_writeIndex + 1) % capacity;
        if (m_count == capacity) {
            m_readIndex = (m_readIndex + 1) % capacity;
        } else {
            ++m_count;
        }
    }
}

std::size_t SampleRing::take(std::span<float> destination) {
    const std::size_t wanted = std::min(destination.size(), m_count);
    const std::size_t capacity = m_storage.size();
    for (std::size_t i = 0; i < wanted; ++i) {
        destination[i] = m_storage[m_readIndex];
        m_readIndex = (m_readIndex + 1) % capacity;
    }
    m_count -= wanted;
    return wanted;
}

void SampleRing::clear() {
    m_readIndex = m_writeIndex;
    m_count = 0;
}

}  // namespace kavelo
