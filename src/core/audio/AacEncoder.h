#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "common/Result.h"

namespace kavelo {

// Encodes 16-bit mono PCM at 48000 Hz into raw AAC-LC frames (no ADTS header).
// Owned and used by one thread (the encoder thread of a recording).
class AacEncoder {
public:
    using FrameCallback = std::function<void(std::span<const std::uint8_t> rawFrame)>;

    virtual ~AacEncoder() = default;

    // Feeds samples of any count; every frame the encoder completes goes to `onFrame`.
    virtual Status encode(std::span<const std::int16_t> samples, const FrameCallback& onFrame) = 0;
    // Ends the stream: encodes what is still buffered and hands out every remaining frame.
    virtual Status drain(const FrameCallback& onFrame) = 0;
};

// Creates an encoder; called on the thread that will own it.
using AacEncoderFactory = std::function<Result<std::unique_ptr<AacEncoder>>()>;

}  // namespace kavelo
