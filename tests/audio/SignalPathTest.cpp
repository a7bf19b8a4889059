// The sample path from device packets to the encoder's input: conversion to mono,
// resampling, the rings and the block mix, levels, PCM conversion and device choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>

#include "AudioTestSupport.h"
#include "FakeAudioDevices.h"
#include "VirtualClock.h"
#include "audio/CaptureThread.h"
#include "audio/EncoderThread.h"
#include "audio/LevelSink.h"
#include "audio/Mixer.h"
#include "audio/PacketToMono.h"
#include "audio/Resampler.h"
#include "audio/SampleRing.h"

namespace kavelo {
namespace {

// Copies each float's raw bytes in host byte order, four per value, so the test packets look like
// what a 32-bit float device delivers.
std::vector<std::uint8_t> floatBytes(std::initializer_list<float> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::size_t offset = 0;
    for (float value : values) {
        std::memcpy(bytes.data() + offset, &value, 4);
        offset += 4;
    }
    return bytes;
}

// Writes each value as two bytes, low byte first, whatever the host order; masking keeps the
// two's-complement bits of negatives, e.g. -16384 becomes 0x00 then 0xC0.
std::vector<std::uint8_t> int16Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int value : values) {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    return bytes;
}

// Only id, friendly name and flow are set, so every other FakeEndpoint field keeps its default.
FakeEndpoint endpoint(std::string id, std::string name, DeviceFlow flow = DeviceFlow::Capture) {
    FakeEndpoint result;
    result.id = std::move(id);
    result.friendlyName = std::move(name);
    result.flow = flow;
    return result;
}

// The rate is fixed at 48000 and the frame size is channels times bits over eight, e.g. 2 × 16 / 8
// = 4 bytes; zero channels give a frame size of 0.
CaptureFormat format(std::uint16_t channels, std::uint16_t bits, bool isFloat) {
    return {48000, channels, bits, static_cast<std::uint16_t>(channels * bits / 8), isFloat};
}

// Each case pairs a layout and its raw bytes with the mono samples expected: channels are
// averaged, integers are scaled by 1/32768, a trailing partial frame is dropped, and any
// unsupported sample size gives an empty result.
TEST(PacketToMono, ConvertsEachLayout) {
    struct Case {
        const char* name;
        CaptureFormat format;
        std::vector<std::uint8_t> bytes;
        std::vector<float> expected;
    };
    // Worked values: stereo (0.5 + -0.25) / 2 = 0.125; 16384 and -16384 average to 0; -32768 /
    // 32768 = -1 and 8192 / 32768 = 0.25. The "flagged as float" case shows that the bit depth,
    // not the float flag, decides how 16-bit data is read.
    const Case cases[] = {
        {"float stereo averages",
         format(2, 32, true),
         floatBytes({0.5f, -0.25f, 1.0f, 1.0f}),
         {0.125f, 1.0f}},
        {"float mono", format(1, 32, true), floatBytes({0.3f, -0.7f}), {0.3f, -0.7f}},
        {"float with a partial frame", format(2, 32, true), floatBytes({0.5f, 0.5f, 0.9f}), {0.5f}},
        {"zero channels count as one", format(0, 32, true), floatBytes({0.25f}), {0.25f}},
        {"16-bit stereo",
         format(2, 16, false),
         int16Bytes({16384, -16384, 32767, 32767}),
         {0.0f, 32767.0f / 32768.0f}},
        {"16-bit mono full scale",
         format(1, 16, false),
         int16Bytes({-32768, 8192}),
         {-1.0f, 0.25f}},
        {"16-bit flagged as float still reads", format(1, 16, true), int16Bytes({16384}), {0.5f}},
        {"24-bit gives nothing", format(2, 24, false), std::vector<std::uint8_t>(60, 0x7F), {}},
        {"8-bit gives nothing", format(1, 8, false), std::vector<std::uint8_t>(10, 0x80), {}},
        {"64-bit float gives nothing", format(1, 64, true), std::vector<std::uint8_t>(16, 1), {}},
        {"32-bit integer gives nothing",
         format(1, 32, false),
         std::vector<std::uint8_t>(16, 1),
         {}},
    };
    for (const Case& c : cases) {
        const std::vector<float> mono = packetToMono(c.format, c.bytes);
        // The size check comes first and is fatal, so the index loop below never reads past the
        // expected vector.
        ASSERT_EQ(mono.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < mono.size(); ++i)
            EXPECT_FLOAT_EQ(mono[i], c.expected[i]) << c.name;
    }
}

// Feeds 500 equal packets of a constant through one state and checks the output length of each
// packet, the carried fractional position and the running total against the ideal rate conversion.
TEST(Resampler, KeepsRateAndCarriesPosition) {
    struct Case {
        std::uint32_t sourceRate;
        std::size_t packetSamples;
        // Equals sourceRate / 48000, the source step per output sample, e.g. 44100 / 48000 =
        // 0.91875; the carried position has to stay within one step.
        double maximumPosition;
    };
    // The 44100 cases use packets of 441, 440, 1000 and 1 sample, so the position carried between
    // packets does not divide evenly.
    const Case cases[] = {{44100, 441, 0.91875}, {44100, 440, 0.91875}, {44100, 1000, 0.91875},
                          {44100, 1, 0.91875},   {16000, 160, 1.0 / 3}, {96000, 960, 2.0}};
    for (const Case& c : cases) {
        ResampleState state(c.sourceRate);
        std::vector<float> block(c.packetSamples, 0.25f);
        std::size_t totalOut = 0;
        const int packets = 500;
        for (int packet = 0; packet < packets; ++packet) {
            const std::vector<float> out = resample(state, block);
            // For example, 441 samples at 44100 give exactly 480 outputs, and 440 give 478.9, so
            // either 478 or 479 passes.
            const double expected = double(c.packetSamples) * 48000.0 / c.sourceRate;
            EXPECT_LE(std::abs(double(out.size()) - expected), 1.0)
                << c.sourceRate << "/" << c.packetSamples;
            EXPECT_GE(state.position, 0.0);
            EXPECT_LE(state.position, c.maximumPosition + 1e-9);
            totalOut += out.size();
            for (float sample : out) {
                // The first packet is skipped because output starts by interpolating from the
                // initial last sample of 0, so its first values ramp up towards 0.25.
                if (packet > 0) {
                    EXPECT_FLOAT_EQ(sample, 0.25f);  // a constant stays constant
                }
            }
        }
        // Comparing the sum over all 500 packets to within one sample shows that rounding does not
        // build up from packet to packet, because the fractional position is carried.
        const double expectedTotal = double(packets) * c.packetSamples * 48000.0 / c.sourceRate;
        EXPECT_LE(std::abs(double(totalOut) - expectedTotal), 1.0) << c.sourceRate;
    }
}

TEST(Resampler, InterpolatesBehindByOneSourceSample) {
    ResampleState state(24000);  // step 0.5: every source sample and every midpoint
    // With step 0.5 the outputs interpolate from lastSample 0 to 1 (giving 0 and 0.5), then from 1
    // to 2 (giving 1.0 and 1.5), so the newest sample is held back.
    const std::vector<float> first = resample(state, std::vector<float>{1.0f, 2.0f});
    EXPECT_EQ(first, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));
    // The held-back 2.0 starts the next packet: from 2 to 4 gives 2.0 and 3.0, and 4 then becomes
    // the new lastSample.
    const std::vector<float> second = resample(state, std::vector<float>{4.0f});
    EXPECT_EQ(second, (std::vector<float>{2.0f, 3.0f}));
    EXPECT_FLOAT_EQ(state.lastSample, 4.0f);
}

TEST(Resampler, SameRateAndEmptyBlocksPassUnchanged) {
    ResampleState same(48000);
    const std::vector<float> block{0.1f, -0.2f, 0.3f};
    // At 48000 the input comes back as is, with no one-sample lag.
    EXPECT_EQ(resample(same, block), block);
    ResampleState other(44100);
    other.position = 0.5;
    // An empty block produces nothing and leaves the carried position exactly as it was.
    EXPECT_TRUE(resample(other, {}).empty());
    EXPECT_EQ(other.position, 0.5);
}

TEST(SampleRing, MatchesASampleBySampleRing) {
    // Appends and takes of every size, across the wrap, against a plain queue.
    SampleRing ring(7);
    std::deque<float> expected;
    float next = 0;
    for (std::size_t step = 0; step < 200; ++step) {
        // Append sizes cycle through 0 to 16 and take sizes through 0 to 8, covering empty,
        // partial and over-capacity calls at every wrap offset.
        std::vector<float> in((step * 5) % 17);
        for (float& sample : in)
            sample = next++;
        ring.append(in);
        for (float sample : in) {
            expected.push_back(sample);
            // Mirrors the ring's overwrite: once more than seven are held, the oldest is dropped.
            if (expected.size() > 7)
                expected.pop_front();
        }
        std::vector<float> out((step * 3) % 9);
        // take returns how many it wrote, which can be fewer than requested, and resize trims the
        // buffer to that count.
        out.resize(ring.take(out));
        for (float sample : out) {
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(sample, expected.front()) << step;
            expected.pop_front();
        }
        ASSERT_EQ(ring.count(), expected.size()) << step;
    }
}

TEST(SampleRing, OverwritesTheOldestWhenFull) {
    SampleRing ring(4);
    // Six samples into four slots keep only the newest four, 3 to 6.
    ring.append(std::vector<float>{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ring.count(), 4u);
    std::vector<float> out(10);
    EXPECT_EQ(ring.take(out), 4u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{3, 4, 5, 6}));
    ring.append(std::vector<float>{7, 8});
    // clear drops the unread 7 and 8, so the next take sees only 9.
    ring.clear();
    EXPECT_EQ(ring.count(), 0u);
    ring.append(std::vector<float>{9});
    EXPECT_EQ(ring.take(out), 1u);
    EXPECT_EQ(out[0], 9);
}

// 300 microphone samples against 1200 system samples, with no further delivery within the live
// window.
TEST(Mixer, QuietSourceIsPaddedAndTheRestWaits) {
    VirtualClock clock;
    Mixer mixer(clock);
    mixer.appendMicrophone(std::vector<float>(300, 0.1f));
    mixer.appendSystem(std::vector<float>(1200, 0.2f));
    // Advancing by the whole window marks both sources as no longer delivering, so a missing
    // source is padded instead of waited for.
    clock.advance(Mixer::kLiveWindow);  // neither delivers any more
    const MixedBlock block = mixer.mixBlock();
    // 960 samples is 20 ms at 48 kHz. The first 300 are 0.1 + 0.2, and the rest are system sound
    // plus zero padding.
    ASSERT_EQ(block.samples.size(), 960u);
    EXPECT_FLOAT_EQ(block.samples[0], 0.3f);
    EXPECT_FLOAT_EQ(block.samples[299], 0.3f);
    EXPECT_FLOAT_EQ(block.samples[300], 0.2f);
    EXPECT_FLOAT_EQ(block.samples[959], 0.2f);
    EXPECT_EQ(mixer.microphoneCount(), 0u);
    // 1200 - 960 = 240 system samples stay for the next block.
    EXPECT_EQ(mixer.systemCount(), 240u);
}

TEST(Mixer, WhileBothDeliverNeitherGetsZerosInserted) {
    VirtualClock clock;
    Mixer mixer(clock);
    mixer.appendMicrophone(std::vector<float>(300, 0.1f));
    mixer.appendSystem(std::vector<float>(1200, 0.2f));
    MixedBlock block = mixer.mixBlock();
    // Both sources are still live at time zero, so the block is only as long as the shorter ring.
    ASSERT_EQ(block.samples.size(), 300u);  // only what both have
    EXPECT_FLOAT_EQ(block.samples[299], 0.3f);
    const float systemLevel = block.systemLevel;

    // The microphone ring is empty and the microphone still counts as live, so nothing is mixed
    // and the 900 system samples wait.
    block = mixer.mixBlock();  // the microphone's next packet is on its way
    EXPECT_TRUE(block.samples.empty());
    EXPECT_FLOAT_EQ(block.systemLevel, systemLevel) << "levels hold while waiting";
    EXPECT_EQ(mixer.systemCount(), 900u);

    clock.advance(std::chrono::milliseconds(40));
    mixer.appendMicrophone(std::vector<float>(1920, 0.1f));
    // The 900 waiting system samples are mixed, and 1920 - 900 = 1020 microphone samples remain.
    EXPECT_EQ(mixer.mixBlock().samples.size(), 900u);
    EXPECT_EQ(mixer.microphoneCount(), 1020u);

    // The system stops delivering: after 150 ms the microphone is mixed alone.
    clock.advance(std::chrono::milliseconds(100));
    // 140 ms after the system's only delivery at time zero, the system still counts as live, so
    // its empty ring holds the mix back.
    mixer.appendMicrophone(std::vector<float>(10, 0.1f));
    EXPECT_TRUE(mixer.mixBlock().samples.empty());
    clock.advance(std::chrono::milliseconds(60));
    mixer.appendMicrophone(std::vector<float>(10, 0.1f));
    // 200 ms after the system's last delivery, the window has passed and a full 960-sample block
    // of microphone alone is mixed.
    EXPECT_EQ(mixer.mixBlock().samples.size(), 960u);
}

// Unlike the waiting case, where the system level holds, a mix with both rings empty sets both
// levels to zero.
TEST(Mixer, EmptyRingsGiveAnEmptyBlockAndZeroLevels) {
    VirtualClock clock;
    Mixer mixer(clock);
    mixer.appendMicrophone(std::vector<float>(10, 0.5f));
    (void)mixer.mixBlock();
    EXPECT_GT(mixer.microphoneLevel(), 0.0f);
    const MixedBlock block = mixer.mixBlock();
    EXPECT_TRUE(block.samples.empty());
    EXPECT_EQ(block.microphoneLevel, 0.0f);
    EXPECT_EQ(block.systemLevel, 0.0f);
    EXPECT_EQ(mixer.microphoneLevel(), 0.0f);
}

TEST(Mixer, ClipsTheSumAndMetersEachSource) {
    struct Case {
        float microphone;
        float system;
        float mixed;
    };
    VirtualClock clock;
    // Each case uses a fresh Mixer on the shared clock. 0.8 + 0.5 is clipped to 1.0, its negative
    // to -1.0, and 0.25 - 0.5 stays -0.25.
    for (const Case& c :
         {Case{0.8f, 0.5f, 1.0f}, Case{-0.8f, -0.5f, -1.0f}, Case{0.25f, -0.5f, -0.25f}}) {
        Mixer mixer(clock);
        mixer.appendMicrophone(std::vector<float>{c.microphone});
        mixer.appendSystem(std::vector<float>{c.system});
        EXPECT_FLOAT_EQ(mixer.mixBlock().samples.at(0), c.mixed);
    }

    // 960 samples hold exactly 20 periods of 48 samples, so the RMS is 1/√2.
    std::vector<float> sine(960);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin(2 * std::numbers::pi * i / 48.0);
    Mixer mixer(clock);
    mixer.appendMicrophone(sine);
    mixer.appendSystem(std::vector<float>(960, 0.05f));
    const MixedBlock block = mixer.mixBlock();
    EXPECT_FLOAT_EQ(block.microphoneLevel, 1.0f);  // RMS 0.707, times 12, clipped
    // Levels behave as RMS × 12 capped at 1: 0.05 × 12 = 0.6 and 0.01 × 12 = 0.12.
    EXPECT_NEAR(block.systemLevel, 0.6f, 1e-5);
    EXPECT_NEAR(levelOf(std::vector<float>(10, 0.01f)), 0.12f, 1e-6);
}

TEST(Mixer, ClearingSystemForgetsWaitingSoundAndItsLevel) {
    VirtualClock clock;
    Mixer mixer(clock);
    // With only system samples in the ring, the mix fills the system level so the clear has
    // something to reset.
    mixer.appendSystem(std::vector<float>(2000, 0.5f));
    (void)mixer.mixBlock();
    EXPECT_GT(mixer.systemLevel(), 0.0f);
    mixer.clearSystem();
    EXPECT_EQ(mixer.systemLevel(), 0.0f);
    EXPECT_EQ(mixer.systemCount(), 0u);
}

TEST(EncoderThread, ConvertsToPcmByTruncation) {
    // Values are scaled by 32767, clipped and truncated towards zero: 0.5 gives 16383.5 and so
    // 16383, 1e-6 gives 0, 2.0 clips to 32767, and -3.0 to -32767, never -32768.
    const std::vector<float> in{1.0f, -1.0f, 2.0f, -3.0f, 0.5f, -0.5f, 0.0f, 1e-6f};
    EXPECT_EQ(toPcm16(in),
              (std::vector<std::int16_t>{32767, -32767, 32767, -32767, 16383, -16383, 0, 0}));
}

// Calls 30 and 60 ms after an emit are dropped, and the call at 90 ms passes, because 80 ms or
// more have gone by.
TEST(LevelSink, LetsOnePairThroughEvery80Milliseconds) {
    VirtualClock clock;
    testing::RecordedEvents events;
    LevelSink sink(events, clock);
    sink(0.1f, 0.2f);  // the first call always emits
    for (int i = 0; i < 2; ++i) {
        clock.advance(std::chrono::milliseconds(30));
        sink(0.3f, 0.4f);
    }
    EXPECT_EQ(events.named("audio://level").size(), 1u);
    clock.advance(std::chrono::milliseconds(30));  // 90 ms after the first
    sink(0.5f, 0.6f);
    const auto levels = events.named("audio://level");
    ASSERT_EQ(levels.size(), 2u);
    // Comparing the dumped JSON checks both the event's key names and its values.
    EXPECT_EQ(levels[0].dump(), Json({{"mic", 0.1f}, {"system", 0.2f}}).dump());
    EXPECT_FLOAT_EQ(levels[1]["mic"].get<float>(), 0.5f);
}

// Endpoint ids are compared exactly first, then friendly names without regard to case, including
// non-ASCII letters; a missing, empty or unmatched name falls back to the default, and loopback
// takes the render default.
TEST(CaptureEndpointChoice, MatchesIdentifierThenFriendlyNameElseDefault) {
    VirtualClock clock;
    FakeAudioDevices devices(clock);
    // The second endpoint's id equals the first endpoint's friendly name, so the first case
    // decides which rule wins.
    devices.addEndpoint(endpoint("usb-1", "Headset"));
    devices.addEndpoint(endpoint("Headset", "Ingebouwde microfoon"));
    devices.addEndpoint(endpoint("mic-ü", "Mikrofon ÜBER"));
    devices.addEndpoint(endpoint("speakers", "Speakers", DeviceFlow::Render));
    devices.setDefault(DeviceFlow::Capture, "usb-1");
    devices.setDefault(DeviceFlow::Render, "speakers");

    struct Case {
        std::optional<std::string> name;
        bool loopback;
        std::string id;
        bool usingDefault;
    };
    const Case cases[] = {
        {"Headset", false, "Headset", false},      // identifier beats an earlier friendly name
        {"headset", false, "usb-1", false},        // friendly name, any case
        {"mikrofon über", false, "mic-ü", false},  // Unicode case
        {"Headset ", false, "usb-1", true},        // an extra blank matches nothing
        {std::nullopt, false, "usb-1", true},     {"", false, "usb-1", true},
        {"Headset", true, "speakers", true},  // loopback ignores the name
    };
    for (const Case& c : cases) {
        auto chosen = chooseCaptureEndpoint(devices, c.name, c.loopback);
        ASSERT_TRUE(chosen) << c.name.value_or("<none>");
        EXPECT_EQ(chosen->id, c.id) << c.name.value_or("<none>");
        EXPECT_EQ(chosen->usingDefault, c.usingDefault) << c.name.value_or("<none>");
    }

    // With the default unplugged, "headset" matches no id (ids are compared exactly) and no
    // remaining friendly name, and there is no default, so no endpoint is returned.
    devices.unplug("usb-1");
    EXPECT_FALSE(
        chooseCaptureEndpoint(devices, "headset", false).has_value());  // no default either
}

}  // namespace
}  // namespace kavelo
