// The capture loop over scripted devices, stepped on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "FakeAudioDevices.h"
#include "VirtualClock.h"
#include "audio/CaptureThread.h"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

// Owns one capture thread with its fake devices, mixer and flags, all built on the same virtual
// clock, so the test decides when time passes. A test calls start, then run as often as needed,
// then finish; if the loop should end by itself, the test joins the thread instead.
struct CaptureRun {
    VirtualClock clock;
    FakeAudioDevices devices{clock};
    std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>(clock);
    std::shared_ptr<CaptureHealth> health;
    SharedFlag stop = makeFlag(false);
    SharedFlag paused = makeFlag(false);
    std::thread thread;

    void start(bool loopback, std::optional<std::string> name = std::nullopt) {
        // A loopback run gets no health record, so tests started with loopback true must not read
        // health.
        health = loopback ? nullptr : std::make_shared<CaptureHealth>(clock, name);
        CaptureThreadParameters parameters{name, loopback, health, mixer, stop, paused};
        thread = std::thread([this, parameters] { runCaptureThread(devices, clock, parameters); });
    }
    // Advances the clock in 10 ms steps while the capture thread sleeps between polls.
    void run(std::chrono::milliseconds duration) {
        // A 100 ms run makes ten 10 ms advances, with waitUntilSettled(1) before each advance and
        // once more after the last, so the final step is waited on before the test reads any
        // results.
        for (auto passed = 0ms; passed < duration; passed += 10ms) {
            clock.waitUntilSettled(1);
            clock.advance(10ms);
        }
        clock.waitUntilSettled(1);
    }
    void finish() {
        // The flag is set before the clock moves, so a thread sleeping on the virtual clock wakes,
        // sees stop and leaves; without the advance, join could wait forever.
        stop->store(true);
        clock.advance(10ms);
        thread.join();
    }
};

// The signal has amplitude 0.5 at 1000 Hz, which is why the sine cases expect a peak near 0.5.
FakeEndpoint endpoint(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool isFloat,
                      FakeSignal signal, DeviceFlow flow = DeviceFlow::Capture) {
    FakeEndpoint result;
    result.id = flow == DeviceFlow::Capture ? "mic" : "speakers";
    result.friendlyName = result.id;
    result.flow = flow;
    result.format = {rate, channels, bits, 0, isFloat};
    result.signal = signal;
    result.amplitude = 0.5;
    result.frequency = 1000;
    return result;
}

TEST(CaptureThread, TurnsEveryLayoutIntoMono48k) {
    struct Case {
        const char* name;
        FakeEndpoint endpoint;
        std::size_t samples;  // after 100 ms: ten 10 ms packets
        float peak;
        bool sound;
    };
    // Every layout should come out as 48 kHz mono, so 100 ms is 4800 samples whatever the device
    // rate or channel count. The 24-bit case still counts as packets and sound in health but adds
    // no samples. Silent or zero packets add zeros and leave lastSound at 0.
    const Case cases[] = {
        {"float stereo 48k", endpoint(48000, 2, 32, true, FakeSignal::Sine), 4800, 0.5f, true},
        {"16-bit mono 44.1k", endpoint(44100, 1, 16, false, FakeSignal::Sine), 4800, 0.5f, true},
        {"float 6 channels 96k", endpoint(96000, 6, 32, true, FakeSignal::Sine), 4800, 0.5f, true},
        {"24-bit gives packets but no samples", endpoint(48000, 2, 24, false, FakeSignal::Sine), 0,
         0.0f, true},
        {"silent packets give zeros", endpoint(44100, 2, 32, true, FakeSignal::SilentFlag), 4800,
         0.0f, false},
        {"zero bytes are packets without sound", endpoint(48000, 1, 16, false, FakeSignal::Zeros),
         4800, 0.0f, false},
    };
    for (const Case& c : cases) {
        CaptureRun capture;
        capture.devices.addEndpoint(c.endpoint);
        capture.devices.setDefault(DeviceFlow::Capture, "mic");
        capture.start(false);
        capture.run(100ms);
        const std::size_t count = capture.mixer->microphoneCount();
        // One sample of tolerance allows for rounding at the rates other than 48 kHz.
        EXPECT_NEAR(double(count), double(c.samples), 1.0) << c.name;
        float peak = 0.0f;
        // Drains the microphone ring one mixed block at a time, keeping the largest absolute
        // sample.
        while (capture.mixer->microphoneCount() > 0) {
            for (float sample : capture.mixer->mixBlock().samples)
                peak = std::max(peak, std::abs(sample));
        }
        EXPECT_NEAR(peak, c.peak, 0.02) << c.name;
        EXPECT_EQ(capture.health->lastPacket(), 100u) << c.name;
        EXPECT_EQ(capture.health->lastSound(), c.sound ? 100u : 0u) << c.name;
        EXPECT_EQ(capture.health->identity().currentDeviceId, "mic");
        capture.finish();
    }
}

TEST(CaptureThread, PausedCaptureReadsButKeepsNothing) {
    CaptureRun capture;
    capture.devices.addEndpoint(endpoint(48000, 2, 32, true, FakeSignal::Sine));
    capture.devices.setDefault(DeviceFlow::Capture, "mic");
    // Paused is set before start, so not even the first packet is kept, yet lastPacket and
    // lastSound still reach 200 because the thread keeps reading.
    capture.paused->store(true);
    capture.start(false);
    capture.run(200ms);
    EXPECT_EQ(capture.mixer->microphoneCount(), 0u);
    EXPECT_EQ(capture.health->lastPacket(), 200u);
    EXPECT_EQ(capture.health->lastSound(), 200u);
    capture.paused->store(false);
    capture.run(50ms);
    // After unpausing, 50 ms at 48 kHz mono is 2400 samples, and nothing from the paused time is
    // left over.
    EXPECT_EQ(capture.mixer->microphoneCount(), 2400u);
    capture.finish();
}

TEST(CaptureThread, QuietLoopbackAddsNothing) {
    CaptureRun capture;
    capture.devices.addEndpoint(
        endpoint(48000, 2, 32, true, FakeSignal::NoPackets, DeviceFlow::Render));
    capture.devices.setDefault(DeviceFlow::Render, "speakers");
    capture.start(true);
    // With no packets the system ring stays empty for the whole 500 ms. Once the signal is a sine,
    // about 4800 samples arrive in 100 ms, give or take one 10 ms packet of 480.
    capture.run(500ms);
    EXPECT_EQ(capture.mixer->systemCount(), 0u);
    capture.devices.setSignal("speakers", FakeSignal::Sine);
    capture.run(100ms);
    EXPECT_NEAR(double(capture.mixer->systemCount()), 4800.0, 480.0);
    EXPECT_EQ(capture.mixer->microphoneCount(), 0u);
    capture.finish();
}

TEST(CaptureThread, EndsByItselfWhenTheDeviceGoesAway) {
    CaptureRun capture;
    capture.devices.addEndpoint(endpoint(48000, 1, 32, true, FakeSignal::Sine));
    capture.devices.setDefault(DeviceFlow::Capture, "mic");
    capture.start(false);
    capture.run(50ms);
    EXPECT_EQ(capture.devices.openStreams(), 1);
    capture.devices.unplug("mic");
    // Advancing the clock wakes the thread so it notices the unplugged device. join then returns
    // without the stop flag, and the stream count shows the stream was closed.
    capture.clock.advance(10ms);
    capture.thread.join();  // no stop flag needed
    EXPECT_EQ(capture.devices.openStreams(), 0);
}

// The requested "usb" endpoint exists but is inactive, so the thread opens the default "mic".
// identity keeps the requested name and marks the default as in use.
TEST(CaptureThread, NamedMicrophoneMissingAtStartFallsBackToTheDefault) {
    CaptureRun capture;
    capture.devices.addEndpoint(endpoint(48000, 1, 32, true, FakeSignal::Sine));
    FakeEndpoint usb = endpoint(48000, 1, 32, true, FakeSignal::Sine);
    usb.id = "usb";
    usb.friendlyName = "USB";
    usb.active = false;
    capture.devices.addEndpoint(usb);
    capture.devices.setDefault(DeviceFlow::Capture, "mic");
    capture.start(false, "usb");
    capture.run(20ms);
    EXPECT_EQ(capture.health->identity().currentDeviceId, "mic");
    EXPECT_TRUE(capture.health->identity().usingDefault);
    EXPECT_EQ(capture.health->identity().requestedDevice, "usb");
    capture.finish();
}

// A device layer whose stream says when sound has arrived: each wait hands over one packet
// of 480 frames at once, without any clock passing.
class SignallingDevices final : public AudioDevices {
public:
    // nextPacketSize reports 480 frames only after a wait, and releasePacket clears that, so each
    // waitForPacket yields exactly one packet of 48 kHz mono 32-bit float, 4 bytes per frame, all
    // zero bytes.
    class Stream final : public CaptureStream {
    public:
        explicit Stream(SignallingDevices& devices) : m_devices(devices) {}
        CaptureFormat format() const override { return {48000, 1, 32, 4, true}; }
        Result<std::uint32_t> nextPacketSize() override { return m_ready ? 480u : 0u; }
        Result<CapturePacket> readPacket() override {
            return CapturePacket{480, false, m_samples.data(), m_samples.size()};
        }
        Status releasePacket() override {
            m_ready = false;
            return {};
        }
        void waitForPacket(Clock&, Clock::Duration pollInterval) override {
            // The loop is expected to hand its 10 ms poll interval to the stream's own wait.
            EXPECT_EQ(pollInterval, 10ms);
            m_devices.waits++;
            m_ready = true;
        }

    private:
        SignallingDevices& m_devices;
        bool m_ready = false;
        std::vector<std::uint8_t> m_samples = std::vector<std::uint8_t>(480 * 4, 0);
    };

    Result<std::vector<CaptureEndpoint>> activeCaptureEndpoints() override {
        return std::vector<CaptureEndpoint>{{"mic", "mic"}};
    }
    Result<std::optional<std::string>> defaultEndpoint(DeviceFlow) override {
        return std::optional<std::string>("mic");
    }
    Result<std::unique_ptr<CaptureStream>> openCapture(const std::string&, bool) override {
        return std::unique_ptr<CaptureStream>(new Stream(*this));
    }
    Result<std::unique_ptr<NotificationSubscription>> subscribe(
        DeviceNotificationListener&) override {
        // Subscription always fails, so the capture thread has to run without device
        // notifications.
        return Error{"no notifications"};
    }

    std::atomic<int> waits{0};
};

TEST(CaptureThread, WaitsOnAStreamThatSaysWhenSoundArrives) {
    VirtualClock clock;  // never advanced: a sleep on it would stall the capture
    SignallingDevices devices;
    auto mixer = std::make_shared<Mixer>(clock);
    SharedFlag stop = makeFlag(false);
    CaptureThreadParameters parameters{std::nullopt, false, nullptr, mixer, stop, makeFlag(false)};
    std::thread thread([&] { runCaptureThread(devices, clock, parameters); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits in real time for 50 waits; the 10 second deadline makes a stalled thread fail the test
    // instead of hanging it.
    while (devices.waits < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop->store(true);
    clock.advance(10ms);  // frees a loop that slept on the clock after all
    thread.join();
    EXPECT_GE(devices.waits.load(), 50);
    // Every wait brought a packet, and every packet reached the microphone ring.
    const MixedBlock block = mixer->mixBlock();
    // A full block can only come out if the packets from those waits reached the microphone ring.
    EXPECT_EQ(block.samples.size(), Mixer::kBlockSamples);
}

TEST(CaptureThread, NoDeviceEndsAtOnce) {
    CaptureRun capture;
    // No endpoint and no default exist, so the thread returns by itself without a stop flag or
    // clock step, and the current device id stays empty.
    capture.start(false);
    capture.thread.join();
    EXPECT_EQ(capture.health->identity().currentDeviceId, "");
}

}  // namespace
}  // namespace kavelo
