/*
 * Buffers incoming 16-bit samples and cuts them into frames of 1024 samples, passing each frame to
 * the caller's callback as a byte payload. The counters and the one-shot failure flag live in a
 * shared FakeEncoderRecord, so a test can watch every encoder made by one factory.
 */
#include "FakeAacEncoder.h"

#include <algorithm>

namespace kavelo {

Status FakeAacEncoder::encode(std::span<const std::int16_t> samples, const FrameCallback& onFrame) {
    // exchange clears the flag while reading it, so one set fails exactly one encode call; that
    // call buffers nothing.
    if (m_record->failNextEncode.exchange(false))
        return Error{"encoder failed"};
    m_record->samplesIn += samples.size();
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    while (m_pending.size() >= kFrameSamples)
        emitFrame(onFrame);
    return {};
}

Status FakeAacEncoder::drain(const FrameCallback& onFrame) {
    ++m_record->drains;
    if (!m_pending.empty()) {
        // The leftover samples are zero-padded up to a full frame.
        m_pending.resize(kFrameSamples, 0);
        emitFrame(onFrame);
    }
    return {};
}

void FakeAacEncoder::emitFrame(const FrameCallback& onFrame) {
    // A payload is at least 4 bytes long so that it can hold the big-endian frame counter; frame
    // 258 starts 00 00 01 02. Every later byte i is the high byte of pending sample i mod 1024.
    std::vector<std::uint8_t> payload(std::max<std::size_t>(m_payloadSize, 4), 0);
    payload[0] = static_cast<std::uint8_t>(m_frameIndex >> 24);
    payload[1] = static_cast<std::uint8_t>(m_frameIndex >> 16);
    payload[2] = static_cast<std::uint8_t>(m_frameIndex >> 8);
    payload[3] = static_cast<std::uint8_t>(m_frameIndex);
    for (std::size_t i = 4; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(m_pending[i % kFrameSamples] >> 8);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + kFrameSamples);
    ++m_frameIndex;
    ++m_record->framesOut;
    onFrame(payload);
}

AacEncoderFactory FakeAacEncoder::factory(std::size_t payloadSize,
                                          std::shared_ptr<FakeEncoderRecord> record) {
    return [payloadSize, record]() -> Result<std::unique_ptr<AacEncoder>> {
        return std::unique_ptr<AacEncoder>(std::make_unique<FakeAacEncoder>(payloadSize, record));
    };
}

}  // namespace kavelo
