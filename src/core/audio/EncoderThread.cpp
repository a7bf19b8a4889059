/*
 * Converts mixed float blocks to 16-bit PCM and runs the loop that encodes them. Each pass takes a
 * block from the Mixer, reports its levels, encodes it and wraps every encoder frame in an ADTS
 * header for the ChunkSink. The stop and paused flags are polled between the steps, and after stop
 * the encoder is drained before the thread ends.
 */
#include "audio/EncoderThread.h"

#include <algorithm>
#include <cmath>

#include "audio/AdtsHeader.h"

namespace kavelo {
namespace {

constexpr auto kPausedSleep = std::chrono::milliseconds(20);
constexpr auto kIdleSleep = std::chrono::milliseconds(5);
constexpr auto kPassSleep = std::chrono::milliseconds(15);

}  // namespace

std::vector<std::int16_t> toPcm16(std::span<const float> samples) {
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The inner clamp bounds the input, so the product stays within ±32767. For example, 0.5
        // gives 16383.5, which truncates to 16383, and -1.0 gives -32767, so -32768 never occurs.
        const float scaled =
            std::clamp(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
        pcm[i] = static_cast<std::int16_t>(std::trunc(scaled));
    }
    return pcm;
}

void runEncoderThread(const AacEncoderFactory& encoders, Clock& clock,
                      EncoderThreadParameters parameters) {
    // A factory failure ends the thread before any block is taken from the mixer.
    auto created = encoders();
    if (!created)
        return;
    std::unique_ptr<AacEncoder> encoder = std::move(created.value());

    ChunkSink& chunkSink = *parameters.chunkSink;
    const AacEncoder::FrameCallback onFrame = [&chunkSink](std::span<const std::uint8_t> raw) {
        // A frame too long for its header would corrupt the stream; the encoder's frames at
        // 96 kbit/s are far shorter.
        if (raw.empty() || raw.size() > kMaximumAdtsPayload)
            return;
        const std::vector<std::uint8_t> frame = adtsFrame(raw);
        chunkSink(frame);
    };

    while (!parameters.stop->load()) {
        if (parameters.paused->load()) {
            clock.sleepFor(kPausedSleep);
            continue;
        }
        const MixedBlock block = parameters.mixer->mixBlock();
        // Pause is checked again after each slow step, so a block mixed just before pausing is
        // dropped rather than reported or encoded.
        if (parameters.paused->load())
            continue;
        (*parameters.levelSink)(block.microphoneLevel, block.systemLevel);
        if (block.samples.empty()) {
            clock.sleepFor(kIdleSleep);
            continue;
        }
        const std::vector<std::int16_t> pcm = toPcm16(block.samples);
        if (parameters.paused->load())
            continue;
        if (!encoder->encode(pcm, onFrame))
            return;
        clock.sleepFor(kPassSleep);
    }
    (void)encoder->drain(onFrame);
}

std::thread spawnEncoderThread(AacEncoderFactory encoders, Clock& clock,
                               EncoderThreadParameters parameters) {
    return std::thread(
        [encoders = std::move(encoders), &clock, parameters = std::move(parameters)]() mutable {
            runEncoderThread(encoders, clock, std::move(parameters));
        });
}

}  // namespace kavelo
