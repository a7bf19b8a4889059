#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kavelo {

// A fixed-size ring of mono float samples. When full, an append overwrites the oldest
// sample. Not thread-safe: the Mixer's lock guards every ring it holds.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity);

    void append(std::span<const float> samples);
    // Copies up to destination.size() samples, oldest first; answers how many were taken.
    std::size_t take(std::span<float> destination);
    void clear();

    std::size_t count() const { return m_count; }
    std::size_t capacity() const { return m_storage.size(); }

private:
    std::vector<float> m_storage;
    std::size_t m_writeIndex = 0;
    std::size_t m_readIndex = 0;
    std::size_t m_count = 0;
};

}  // namespace kavelo
