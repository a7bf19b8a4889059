/*
 * Resamples one packet per call by linear interpolation, carrying the fractional read position and
 * the last sample in ResampleState, so consecutive packets join without a gap.
 */
#include "audio/Resampler.h"

#include <cmath>

namespace kavelo {

std::vector<float> resample(ResampleState& state, std::span<const float> block) {
    const std::size_t size = block.size();
    if (size == 0)
        return {};
    // Equal rates, or a zero rate, pass the packet through unchanged and leave the state as it
    // was.
    if (state.sourceRate == state.targetRate || state.sourceRate == 0 || state.targetRate == 0) {
        return std::vector<float>(block.begin(), block.end());
    }
    const double step = static_cast<double>(state.sourceRate) / state.targetRate;
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(std::floor(size / step)) + 1);

    double position = state.position;
    for (;;) {
        const double whole = std::floor(position);
        const auto index = static_cast<std::size_t>(whole);
        if (index >= size)
            break;
        const float current = block[index];
        const float previous = index == 0 ? state.lastSample : block[index - 1];
        const float weight = static_cast<float>(position - whole);
        out.push_back(previous + (current - previous) * weight);
        position += step;
    }
    // Rebase the position onto the next packet. For example, 96 kHz to 48 kHz gives a step of 2;
    // with 4 samples, positions 0 and 2 are output, the loop stops at 4, and 0 carries over.
    state.position = position - static_cast<double>(size);
    state.lastSample = block[size - 1];
    return out;
}

}  // namespace kavelo
