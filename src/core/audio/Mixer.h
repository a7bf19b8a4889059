#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "audio/SampleRing.h"
#include "common/Clock.h"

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
// Devices hand over their sound in packets whose timing differs per device (PulseAudio
// fragments are tens of milliseconds). While both sources deliver, a block takes only what
// both have, so neither stream gets zeros inserted; a source that delivered nothing for
// 150 ms counts as quiet and the other is mixed alone, padded as needed.
// Shared by the capture threads (append), the encoder or monitor level thread (mixBlock) and
// the command thread (clearSystem). m_mutex guards every field; each call holds it briefly
// and never while calling out.
class Mixer {
public:
    static constexpr std::size_t kRingCapacity = 96000;  // 2 s at 48 kHz
    static constexpr std::size_t kBlockSamples = 960;    // 20 ms at 48 kHz
    static constexpr auto kLiveWindow = std::chrono::milliseconds(150);

    explicit Mixer(Clock& clock) : m_clock(clock) {}

    void appendMicrophone(std::span<const float> samples);
    void appendSystem(std::span<const float> samples);
    // Takes up to 20 ms from both rings, meters each and sums them with hard clipping. While
    // both sources deliver, the block is as long as the shorter ring (possibly empty, with the
    // levels kept); otherwise a source with fewer samples is padded with zeros at the end.
    MixedBlock mixBlock();
    // Forgets waiting system sound and reads its level as 0 (system audio switched).
    void clearSystem();

    float microphoneLevel() const;
    float systemLevel() const;
    std::size_t microphoneCount() const;
    std::size_t systemCount() const;

private:
    MixedBlock mixLocked(std::size_t size);
    bool isLive(const std::optional<Clock::MonotonicTime>& lastAppend,
                Clock::MonotonicTime now) const;

    Clock& m_clock;
    mutable std::mutex m_mutex;
    std::optional<Clock::MonotonicTime> m_lastMicrophoneAppend;
    std::optional<Clock::MonotonicTime> m_lastSystemAppend;
    SampleRing m_microphoneRing{kRingCapacity};
    SampleRing m_systemRing{kRingCapacity};
    std::array<float, kBlockSamples> m_microphoneBlock{};
    std::array<float, kBlockSamples> m_systemBlock{};
    float m_microphoneLevel = 0.0f;
    float m_systemLevel = 0.0f;
};

}  // namespace kavelo
