#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "audio/AacEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kavelo {

// The one wrapper around libavcodec's handles: move-only owners that free a codec context,
// a frame or a packet with the library's own functions.
template <class T, void (*kFree)(T**)>
class AvHandle {
public:
    AvHandle() = default;
    explicit AvHandle(T* handle) : m_handle(handle) {}
    AvHandle(AvHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    AvHandle& operator=(AvHandle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    AvHandle(const AvHandle&) = delete;
    AvHandle& operator=(const AvHandle&) = delete;
    ~AvHandle() { reset(); }

    T* get() const { return m_handle; }
    T* operator->() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void reset() {
        if (m_handle)
            kFree(&m_handle);
        m_handle = nullptr;
    }

private:
    T* m_handle = nullptr;
};

using CodecContext = AvHandle<AVCodecContext, avcodec_free_context>;
using AvFrame = AvHandle<AVFrame, av_frame_free>;
using AvPacket = AvHandle<AVPacket, av_packet_free>;

// FFmpeg's native AAC-LC encoder at 96 kbit/s, 48000 Hz mono. It takes planar float, so the
// 16-bit samples become x / 32768, gathered into frames of the codec's frame size (1024).
// Owned and used by one thread.
class AvcodecAacEncoder final : public AacEncoder {
public:
    static constexpr int kBitRate = 96000;
    static constexpr int kSampleRate = 48000;
    // Frames gathered before the codec runs (32 × 1024 samples, about 0.7 s).
    static constexpr std::size_t kFramesPerBatch = 32;

    static Result<std::unique_ptr<AacEncoder>> create();
    static AacEncoderFactory factory();

    Status encode(std::span<const std::int16_t> samples, const FrameCallback& onFrame) override;
    Status drain(const FrameCallback& onFrame) override;

private:
    AvcodecAacEncoder(CodecContext context, AvFrame frame, AvPacket packet)
        : m_context(std::move(context)), m_frame(std::move(frame)), m_packet(std::move(packet)) {}
    Status sendFrame(const float* samples, std::size_t count, const FrameCallback& onFrame);
    Status receivePackets(const FrameCallback& onFrame);

    CodecContext m_context;
    AvFrame m_frame;
    AvPacket m_packet;
    std::vector<float> m_pending;
    std::int64_t m_nextPts = 0;
    bool m_drained = false;
};

}  // namespace kavelo
