#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/AacEncoder.h"

namespace kavelo {

// What the fake encoders of one factory have seen; any thread may read it.
struct FakeEncoderRecord {
    std::atomic<std::uint64_t> samplesIn{0};
    std::atomic<std::uint64_t> framesOut{0};
    std::atomic<int> drains{0};
    std::atomic<bool> failNextEncode{false};
};

// A deterministic stand-in for the AAC encoder: every 1024 samples in give one raw frame of
// `payloadSize` bytes whose first four bytes count the frames and whose rest is derived from
// the samples; drain() pads what is left into one last frame. Owned by one thread.
class FakeAacEncoder final : public AacEncoder {
public:
    static constexpr std::size_t kFrameSamples = 1024;

    FakeAacEncoder(std::size_t payloadSize, std::shared_ptr<FakeEncoderRecord> record)
        : m_payloadSize(payloadSize), m_record(std::move(record)) {}

    Status encode(std::span<const std::int16_t> samples, const FrameCallback& onFrame) override;
    Status drain(const FrameCallback& onFrame) override;

    // A factory whose encoders all report to `record`.
    static AacEncoderFactory factory(std::size_t payloadSize,
                                     std::shared_ptr<FakeEncoderRecord> record);

private:
    void emitFrame(const FrameCallback& onFrame);

    const std::size_t m_payloadSize;
    std::shared_ptr<FakeEncoderRecord> m_record;
    std::vector<std::int16_t> m_pending;
    std::uint32_t m_frameIndex = 0;
};

}  // namespace kavelo
