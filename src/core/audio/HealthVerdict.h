#pragma once

#include <cstdint>

namespace kavelo {

enum class HealthVerdict { Healthy = 0, NoSamples = 1, OnlySilence = 2 };

// Milliseconds since the capture was last (re)started, since its last packet and since its
// last non-zero byte.
struct HealthTimes {
    std::uint64_t sinceRestart = 0;
    std::uint64_t sincePacket = 0;
    std::uint64_t sinceSound = 0;
};

inline constexpr std::uint64_t kRestartGraceMilliseconds = 6000;
inline constexpr std::uint64_t kNoPacketLimitMilliseconds = 6000;
inline constexpr std::uint64_t kSilenceLimitMilliseconds = 12000;

constexpr HealthVerdict healthVerdict(const HealthTimes& times, bool paused) {
    if (paused)
        return HealthVerdict::Healthy;
    if (times.sinceRestart <= kRestartGraceMilliseconds)
        return HealthVerdict::Healthy;
    if (times.sincePacket > kNoPacketLimitMilliseconds)
        return HealthVerdict::NoSamples;
    if (times.sinceSound > kSilenceLimitMilliseconds)
        return HealthVerdict::OnlySilence;
    return HealthVerdict::Healthy;
}

}  // namespace kavelo
