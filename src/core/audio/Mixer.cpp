/*
 * Buffers microphone and system samples in two rings under one mutex and turns them into mixed
 * blocks of up to 960 samples. Each append stamps the time of its source's last non-empty packet.
 * mixBlock uses those stamps to decide whether to wait for both sources or to mix whatever is
 * there, and mixLocked copies, meters, sums and clips.
 */
#include "audio/Mixer.h"

#include <algorithm>
#include <cmath>

namespace kavelo {

float levelOf(std::span<const float> samples) {
    if (samples.empty())
        return 0.0f;
    float sumOfSquares = 0.0f;
    for (float sample : samples)
        sumOfSquares += sample * sample;
    const float rms = std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
    // With a gain of 12, an RMS of 0.05 gives 0.6, and any RMS from 1/12 upward reads as full
    // scale.
    return std::min(1.0f, 12.0f * rms);
}

void Mixer::appendMicrophone(std::span<const float> samples) {
    // The clock is read before locking to keep the lock short. An empty packet leaves the stamp
    // unchanged, so it does not keep a silent source live.
    const Clock::MonotonicTime now = m_clock.now();
    std::lock_guard lock(m_mutex);
    m_microphoneRing.append(samples);
    if (!samples.empty())
        m_lastMicrophoneAppend = now;
}

void Mixer::appendSystem(std::span<const float> samples) {
    const Clock::MonotonicTime now = m_clock.now();
    std::lock_guard lock(m_mutex);
    m_systemRing.append(samples);
    if (!samples.empty())
        m_lastSystemAppend = now;
}

bool Mixer::isLive(const std::optional<Clock::MonotonicTime>& lastAppend,
                   Clock::MonotonicTime now) const {
    return lastAppend && now - *lastAppend < kLiveWindow;
}

MixedBlock Mixer::mixBlock() {
    MixedBlock block;
    const Clock::MonotonicTime now = m_clock.now();
    std::lock_guard lock(m_mutex);
    const std::size_t microphoneWaiting = std::min(m_microphoneRing.count(), kBlockSamples);
    const std::size_t systemWaiting = std::min(m_systemRing.count(), kBlockSamples);
    if (isLive(m_lastMicrophoneAppend, now) && isLive(m_lastSystemAppend, now)) {
        // Both deliver: wait for the one whose next packet is still on its way rather than
        // fill its part of the block with zeros.
        const std::size_t both = std::min(microphoneWaiting, systemWaiting);
        // The levels of the last block are repeated instead of reset, so the meter does not fall
        // to zero while one source's packet is still on its way.
        if (both == 0) {
            block.microphoneLevel = m_microphoneLevel;
            block.systemLevel = m_systemLevel;
            return block;
        }
        return mixLocked(both);
    }
    // With at most one live source, the fuller ring sets the size. For example, 960 microphone
    // samples and 200 system samples give a 960-sample block whose system part is padded with 760
    // zeros.
    return mixLocked(std::max(microphoneWaiting, systemWaiting));
}

MixedBlock Mixer::mixLocked(std::size_t size) {
    MixedBlock block;
    // When neither ring has anything waiting, both levels drop to 0.
    if (size == 0) {
        m_microphoneLevel = 0.0f;
        m_systemLevel = 0.0f;
        return block;
    }
    const std::size_t microphoneTaken =
        m_microphoneRing.take(std::span(m_microphoneBlock.data(), size));
    const std::size_t systemTaken = m_systemRing.take(std::span(m_systemBlock.data(), size));
    m_microphoneLevel = levelOf(std::span(m_microphoneBlock.data(), microphoneTaken));
    m_systemLevel = levelOf(std::span(m_systemBlock.data(), systemTaken));

    block.samples.resize(size);
    for (std::size_t k = 0; k < size; ++k) {
        const float microphone = k < microphoneTaken ? m_microphoneBlock[k] : 0.0f;
        const float system = k < systemTaken ? m_systemBlock[k] : 0.0f;
        block.samples[k] = std::clamp(microphone + system, -1.0f, 1.0f);
    }
    block.microphoneLevel = m_microphoneLevel;
    block.systemLevel = m_systemLevel;
    return block;
}

void Mixer::clearSystem() {
    std::lock_guard lock(m_mutex);
    m_systemRing.clear();
    m_systemLevel = 0.0f;
}

float Mixer::microphoneLevel() const {
    std::lock_guard lock(m_mutex);
    return m_microphoneLevel;
}

float Mixer::systemLevel() const {
    std::lock_guard lock(m_mutex);
    return m_systemLevel;
}

std::size_t Mixer::microphoneCount() const {
    std::lock_guard lock(m_mutex);
    return m_microphoneRing.count();
}

std::size_t Mixer::systemCount() const {
    std::lock_guard lock(m_mutex);
    return m_systemRing.count();
}

}  // namespace kavelo
