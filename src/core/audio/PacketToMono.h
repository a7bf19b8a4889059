#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/AudioDevices.h"

namespace kavelo {

// Averages the channels of a packet in the device's layout into mono float samples.
// 32-bit float and 16-bit integer packets are understood; any other layout gives no
// samples (the packet still counts as delivered for the capture's health).
std::vector<float> packetToMono(const CaptureFormat& format, std::span<const std::uint8_t> bytes);

}  // namespace kavelo
