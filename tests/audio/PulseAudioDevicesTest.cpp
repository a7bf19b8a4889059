// The PulseAudio device layer against the private server of scripts/with-pulse.sh (its pid in
// KAVELO_PULSE_PID): what it lists, that a stream hands over whole frames of the source's own
// layout, and that a server which stops answering turns every call into an error instead of
// a caller that waits forever.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "PulseAudioDevices.h"
#include "common/Clock.h"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

class RealClock final : public Clock {
public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    void sleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
};

pid_t serverPid() {
    const char* text = std::getenv("KAVELO_PULSE_PID");
    return text ? static_cast<pid_t>(std::atol(text)) : 0;
}

// Stops the server for a scope, and lets it go on afterwards whatever the test did.
class FrozenServer {
public:
    FrozenServer() { ::kill(serverPid(), SIGSTOP); }
    ~FrozenServer() { ::kill(serverPid(), SIGCONT); }
};

class PulseAudioDevicesTest : public testing::Test {
protected:
    void SetUp() override {
        if (serverPid() <= 0)
            GTEST_SKIP() << "runs under scripts/with-pulse.sh";
    }
};

TEST_F(PulseAudioDevicesTest, ListsTheVirtualMicrophoneAndNoMonitors) {
    PulseAudioDevices devices;
    auto endpoints = devices.activeCaptureEndpoints();
    ASSERT_TRUE(endpoints) << endpoints.error().text;
    std::vector<std::string> ids;
    for (const CaptureEndpoint& endpoint : endpoints.value())
        ids.push_back(endpoint.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "virtual_mic"), ids.end());
    for (const std::string& id : ids)
        EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;

    auto microphone = devices.defaultEndpoint(DeviceFlow::Capture);
    auto speakers = devices.defaultEndpoint(DeviceFlow::Render);
    ASSERT_TRUE(microphone && speakers);
    EXPECT_EQ(microphone.value(), std::optional<std::string>("virtual_mic"));
    EXPECT_EQ(speakers.value(), std::optional<std::string>("speakers"));
}

TEST_F(PulseAudioDevicesTest, StreamsHandOverWholeFramesInTheSourcesLayout) {
    PulseAudioDevices devices;
    RealClock clock;
    for (const bool loopback : {false, true}) {
        auto opened = devices.openCapture(loopback ? "speakers" : "virtual_mic", loopback);
        ASSERT_TRUE(opened) << opened.error().text;
        CaptureStream& stream = *opened.value();
        const CaptureFormat format = stream.format();
        EXPECT_TRUE(format.isFloat);
        EXPECT_EQ(format.blockSize, 4 * format.channels);

        // Both sources deliver sound all the time (silence included); about half a second of
        // it is gathered here, packet by packet.
        std::uint64_t frames = 0;
        for (int waits = 0; frames < format.rate / 2 && waits < 200; ++waits) {
            auto waiting = stream.nextPacketSize();
            ASSERT_TRUE(waiting) << waiting.error().text;
            if (waiting.value() == 0) {
                stream.waitForPacket(clock, 10ms);
                continue;
            }
            auto packet = stream.readPacket();
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet.value().size, std::size_t(packet.value().frames) * format.blockSize);
            frames += packet.value().frames;
            ASSERT_TRUE(stream.releasePacket());
        }
        EXPECT_GE(frames, format.rate / 2) << (loopback ? "loopback" : "microphone");
    }
}

TEST_F(PulseAudioDevicesTest, AServerThatStopsAnsweringGivesErrors) {
    PulseAudioDevices devices(300ms);
    ASSERT_TRUE(devices.activeCaptureEndpoints());  // connected while the server still answers
    {
        FrozenServer frozen;
        auto endpoints = devices.activeCaptureEndpoints();
        EXPECT_FALSE(endpoints);
        auto stream = devices.openCapture("virtual_mic", false);
        EXPECT_FALSE(stream);
    }
    // A fresh connection after the server came back works again.
    PulseAudioDevices later(2000ms);
    EXPECT_TRUE(later.activeCaptureEndpoints());
}

TEST_F(PulseAudioDevicesTest, ConnectingToAStoppedServerGivesAnError) {
    FrozenServer frozen;
    PulseAudioDevices devices(300ms);
    auto endpoints = devices.activeCaptureEndpoints();
    ASSERT_FALSE(endpoints);
    EXPECT_NE(endpoints.error().text.find("PulseAudio"), std::string::npos);
}

}  // namespace
}  // namespace kavelo
