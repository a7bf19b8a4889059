/*
 * Decodes little-endian interleaved packets into mono floats by averaging all channels of each
 * frame. One template walks the frames for each sample width and reader.
 */
#include "audio/PacketToMono.h"

#include <cstring>

namespace kavelo {
namespace {

float readFloat32(const std::uint8_t* bytes) {
    // Little-endian on every platform we build for; memcpy keeps it free of alignment faults.
    std::uint32_t bits = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                         std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float readInt16(const std::uint8_t* bytes) {
    const auto value =
        static_cast<std::int16_t>(std::uint16_t(bytes[0]) | std::uint16_t(bytes[1]) << 8);
    // Dividing by 32768 maps the samples into [-1, 1): -32768 gives -1.0 and 32767 gives about
    // 0.99997.
    return static_cast<float>(value) / 32768.0f;
}

template <std::size_t kBytes, float (*kRead)(const std::uint8_t*)>
std::vector<float> averageFrames(std::span<const std::uint8_t> bytes, std::size_t channels) {
    // Bytes that do not fill a whole frame are ignored. For example, 10 bytes of 16-bit stereo
    // make 2 frames, and the last 2 bytes are dropped.
    const std::size_t frames = bytes.size() / (kBytes * channels);
    std::vector<float> out(frames);
    const std::uint8_t* cursor = bytes.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0.0f;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            sum += kRead(cursor);
            cursor += kBytes;
        }
        out[frame] = sum / static_cast<float>(channels);
    }
    return out;
}

}  // namespace

std::vector<float> packetToMono(const CaptureFormat& format, std::span<const std::uint8_t> bytes) {
    // A channel count of 0 is read as mono, which avoids dividing by zero in the frame count.
    const std::size_t channels = format.channels == 0 ? 1 : format.channels;
    if (format.isFloat && format.bitsPerSample == 32) {
        return averageFrames<4, readFloat32>(bytes, channels);
    }
    if (format.bitsPerSample == 16) {
        return averageFrames<2, readInt16>(bytes, channels);
    }
    return {};
}

}  // namespace kavelo
