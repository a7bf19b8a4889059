#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kavelo {

// Largest raw AAC frame an ADTS header can describe (13-bit length including the header).
inline constexpr std::size_t kMaximumAdtsPayload = 8191 - 7;

// The 7-byte ADTS header of one AAC-LC frame: MPEG-4, no CRC, 48000 Hz, mono, buffer
// fullness 0x7FF, one raw data block.
std::array<std::uint8_t, 7> adtsHeader(std::size_t payloadSize);

// Header followed by the payload, as one frame.
std::vector<std::uint8_t> adtsFrame(std::span<const std::uint8_t> payload);

}  // namespace kavelo
