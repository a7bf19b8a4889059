// libavcodec's AAC encoder behind the engine's encoder interface: the way the encoder thread
// feeds it (short blocks) must give exactly the stream a single call gives, and the end of a
// recording must hand out every frame still held back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "AvcodecAacEncoder.h"

namespace kavelo {
namespace {

struct Encoded {
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t framesBeforeDrain = 0;
};

std::vector<std::int16_t> speechLikeSound(std::size_t count) {
    std::vector<std::int16_t> pcm(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / 48000;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
        pcm[i] = static_cast<std::int16_t>(12000 * envelope *
                                           (std::sin(2 * std::numbers::pi * 220 * t) +
                                            0.4 * std::sin(2 * std::numbers::pi * 1330 * t)));
    }
    return pcm;
}

Encoded encodeInBlocks(const std::vector<std::int16_t>& pcm, std::size_t blockSamples) {
    auto created = AvcodecAacEncoder::create();
    EXPECT_TRUE(created) << (created ? "" : created.error().text);
    Encoded encoded;
    if (!created)
        return encoded;
    AacEncoder& encoder = *created.value();
    const AacEncoder::FrameCallback onFrame = [&encoded](std::span<const std::uint8_t> frame) {
        encoded.frames.emplace_back(frame.begin(), frame.end());
    };
    for (std::size_t offset = 0; offset < pcm.size(); offset += blockSamples) {
        const std::size_t count = std::min(blockSamples, pcm.size() - offset);
        EXPECT_TRUE(encoder.encode(std::span(pcm).subspan(offset, count), onFrame));
    }
    encoded.framesBeforeDrain = encoded.frames.size();
    EXPECT_TRUE(encoder.drain(onFrame));
    EXPECT_TRUE(encoder.drain(onFrame));  // a second drain adds nothing
    return encoded;
}

TEST(AvcodecAacEncoderTest, BlockSizeDoesNotChangeTheStream) {
    // 2.5 s: several batches of frames plus a partial frame at the end.
    const std::vector<std::int16_t> pcm = speechLikeSound(120000);
    const Encoded whole = encodeInBlocks(pcm, pcm.size());
    ASSERT_FALSE(whole.frames.empty());
    // The stream covers every sample plus the encoder's start-up delay of one frame.
    EXPECT_GE(whole.frames.size(), (pcm.size() + 1023) / 1024 + 1);
    for (std::size_t block : {std::size_t(1), std::size_t(441), std::size_t(960), std::size_t(1024),
                              std::size_t(9000)}) {
        SCOPED_TRACE(block);
        const Encoded pieces = encodeInBlocks(pcm, block);
        EXPECT_EQ(pieces.frames, whole.frames);
    }
}

TEST(AvcodecAacEncoderTest, DrainHandsOutEverythingHeldBack) {
    // Less than a batch: nothing needs to come out before the end, everything at the end.
    for (std::size_t samples :
         {std::size_t(500), std::size_t(1024), std::size_t(5000), std::size_t(20000)}) {
        SCOPED_TRACE(samples);
        const std::vector<std::int16_t> pcm = speechLikeSound(samples);
        const Encoded encoded = encodeInBlocks(pcm, 960);
        EXPECT_GE(encoded.frames.size(), (samples + 1023) / 1024 + 1);
        for (const auto& frame : encoded.frames)
            EXPECT_FALSE(frame.empty());
    }
}

TEST(AvcodecAacEncoderTest, FramesFlowDuringALongRecording) {
    // A long recording must not hold its sound back until the end: at most a batch waits.
    const std::vector<std::int16_t> pcm = speechLikeSound(48000 * 3);
    const Encoded encoded = encodeInBlocks(pcm, 960);
    const std::size_t total = encoded.frames.size();
    EXPECT_GE(encoded.framesBeforeDrain + AvcodecAacEncoder::kFramesPerBatch + 2, total);
}

}  // namespace
}  // namespace kavelo
