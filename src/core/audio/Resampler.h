#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kavelo {

// Linear resampling of one capture thread's mono stream to 48 kHz, packet by packet.
// The output trails the input by one source sample, so every output sample can be made
// from the current packet and the remembered last sample. Owned by one capture thread.
struct ResampleState {
    explicit ResampleState(std::uint32_t sourceRate, std::uint32_t targetRate = 48000)
        : sourceRate(sourceRate), targetRate(targetRate) {}

    double position = 0.0;  // read position into the next packet, in source samples
    std::uint32_t sourceRate;
    std::uint32_t targetRate;
    float lastSample = 0.0f;
};

std::vector<float> resample(ResampleState& state, std::span<const float> block);

}  // namespace kavelo
