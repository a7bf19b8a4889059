#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "audio/SampleRing.h"

namespace kavelo {

// One block taken from both rings and summed, with the level of each source.
struct MixedBlock {
    std::vector<float> samples;
    float microphoneLevel = 0.0f;
    float systemLevel = 0.0f;
};

// Level of a run of samples: min(1, 12 x RMS); 0 for no samples.
float levelOf(std::span<const float> samples);

// Two rings of 48 kHz mono samples (microphone and system sound) and the block mix.
// Shared by the capture threads (append), the encoder or monitor level thread (mixBlock) and
// the command thread (clearSystem). m_mutex guards every field; each call holds it briefly
// and never while calling out.
class Mixer {
public:
    static constexpr std::size_t kRingCapacity = 96000;  // 2 s at 48 kHz
    static constexpr std::size_t kBlockSamples = 960;    // 20 ms at 48 kHz

    void appendMicrophone(std::span<const float> samples);
    void appendSystem(std::span<const float> samples);
    // Takes up to 20 ms from both rings, meters each and sums them with hard clipping; a
    // source with fewer samples waiting is padded with zeros at the end of the block.
    MixedBlock mixBlock();
    // Forgets waiting system sound and reads its level as 0 (system audio switched).
    void clearSystem();

    float microphoneLevel() const;
    float systemLevel() const;
    std::size_t microphoneCount() const;
    std::size_t systemCount() const;

private:
    mutable std::mutex m_mutex;
    SampleRing m_microphoneRing{kRingCapacity};
    SampleRing m_systemRing{kRingCapacity};
    std::array<float, kBlockSamples> m_microphoneBlock{};
    std::array<float, kBlockSamples> m_systemBlock{};
    float m_microphoneLevel = 0.0f;
    float m_systemLevel = 0.0f;
};

}  // namespace kavelo
