#include "AvcodecAacEncoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace kavelo {
namespace {

Error avError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return Error{std::string("AAC-encoder: ") + what + ": " + text};
}

}  // namespace

Result<std::unique_ptr<AacEncoder>> AvcodecAacEncoder::create() {
    // The encoder reports its statistics on the log; the engine reports nothing from workers.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return Error{"AAC-encoder: libavcodec heeft geen aac-encoder"};
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context)
        return Error{"AAC-encoder: geen geheugen"};
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = kSampleRate;
    context->bit_rate = kBitRate;
    context->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&context->ch_layout, 1);
    if (int error = avcodec_open2(context.get(), codec, nullptr); error < 0)
        return avError("openen", error);

    AvFrame frame(av_frame_alloc());
    AvPacket packet(av_packet_alloc());
    if (!frame || !packet)
        return Error{"AAC-encoder: geen geheugen"};
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = kSampleRate;
    frame->nb_samples = context->frame_size;
    if (int error = av_channel_layout_copy(&frame->ch_layout, &context->ch_layout); error < 0) {
        return avError("kanalen", error);
    }
    if (int error = av_frame_get_buffer(frame.get(), 0); error < 0)
        return avError("framebuffer", error);
    return std::unique_ptr<AacEncoder>(
        new AvcodecAacEncoder(std::move(context), std::move(frame), std::move(packet)));
}

AacEncoderFactory AvcodecAacEncoder::factory() {
    return [] { return create(); };
}

Status AvcodecAacEncoder::encode(std::span<const std::int16_t> samples,
                                 const FrameCallback& onFrame) {
    if (m_drained)
        return Error{"AAC-encoder: al afgesloten"};
    for (std::int16_t sample : samples)
        m_pending.push_back(static_cast<float>(sample) / 32768.0f);
    const auto frameSize = static_cast<std::size_t>(m_context->frame_size);
    // The codec runs only once several frames are waiting: its state is large, and after each
    // short pass of the encoder thread's sleep rhythm it has left the caches, so many small
    // calls cost clearly more CPU than a few large ones. The frames come out a little later,
    // which nothing notices: a chunk holds seconds of sound, and drain() encodes the rest.
    if (m_pending.size() < frameSize * kFramesPerBatch)
        return {};
    std::size_t used = 0;
    Status sent;
    while (sent && m_pending.size() - used >= frameSize) {
        sent = sendFrame(m_pending.data() + used, frameSize, onFrame);
        used += frameSize;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    return sent;
}

Status AvcodecAacEncoder::drain(const FrameCallback& onFrame) {
    if (m_drained)
        return {};
    m_drained = true;
    // Every waiting frame goes out; the last one may be short when the codec allows it,
    // otherwise it is padded with silence.
    const auto frameSize = static_cast<std::size_t>(m_context->frame_size);
    const bool smallLast = (m_context->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    const std::vector<float> pending = std::exchange(m_pending, {});
    for (std::size_t offset = 0; offset < pending.size(); offset += frameSize) {
        const std::size_t left = pending.size() - offset;
        Status sent;
        if (left >= frameSize || smallLast) {
            sent = sendFrame(pending.data() + offset, std::min(left, frameSize), onFrame);
        } else {
            std::vector<float> padded(frameSize, 0.0f);
            std::copy(pending.begin() + static_cast<std::ptrdiff_t>(offset), pending.end(),
                      padded.begin());
            sent = sendFrame(padded.data(), frameSize, onFrame);
        }
        if (!sent)
            return sent;
    }
    if (int error = avcodec_send_frame(m_context.get(), nullptr); error < 0)
        return avError("afsluiten", error);
    return receivePackets(onFrame);
}

Status AvcodecAacEncoder::sendFrame(const float* samples, std::size_t count,
                                    const FrameCallback& onFrame) {
    if (int error = av_frame_make_writable(m_frame.get()); error < 0)
        return avError("frame", error);
    m_frame->nb_samples = static_cast<int>(count);
    std::memcpy(m_frame->data[0], samples, count * sizeof(float));
    m_frame->pts = m_nextPts;
    m_nextPts += static_cast<std::int64_t>(count);
    if (int error = avcodec_send_frame(m_context.get(), m_frame.get()); error < 0) {
        return avError("coderen", error);
    }
    return receivePackets(onFrame);
}

Status AvcodecAacEncoder::receivePackets(const FrameCallback& onFrame) {
    for (;;) {
        const int result = avcodec_receive_packet(m_context.get(), m_packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return {};
        if (result < 0)
            return avError("pakket", result);
        onFrame(std::span<const std::uint8_t>(m_packet->data,
                                              static_cast<std::size_t>(m_packet->size)));
        av_packet_unref(m_packet.get());
    }
}

}  // namespace kavelo
