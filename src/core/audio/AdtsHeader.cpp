/*
 * Builds ADTS framing for raw AAC-LC frames by packing the frame length into a fixed 7-byte header
 * and prepending it to the payload.
 */
#include "audio/AdtsHeader.h"

#include <algorithm>

namespace kavelo {

std::array<std::uint8_t, 7> adtsHeader(std::size_t payloadSize) {
    // The 13-bit length includes the header and is split over three bytes. For example, payload
    // 300 gives length 307 (0x133), so the bytes are 0x40, 0x26 and 0x7F. Masks keep only 13 bits.
    const std::size_t length = payloadSize + 7;
    return {
        0xFF,
        0xF1,
        0x4C,
        static_cast<std::uint8_t>(0x40 | ((length >> 11) & 0x03)),
        static_cast<std::uint8_t>((length >> 3) & 0xFF),
        static_cast<std::uint8_t>(((length & 0x07) << 5) | 0x1F),
        0xFC,
    };
}

std::vector<std::uint8_t> adtsFrame(std::span<const std::uint8_t> payload) {
    const auto header = adtsHeader(payload.size());
    // One allocation at full size. An empty payload yields a lone header whose length field is 7.
    std::vector<std::uint8_t> frame(header.size() + payload.size());
    std::copy(header.begin(), header.end(), frame.begin());
    std::copy(payload.begin(), payload.end(), frame.begin() + header.size());
    return frame;
}

}  // namespace kavelo
