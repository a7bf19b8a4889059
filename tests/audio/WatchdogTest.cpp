// The microphone watchdog: health verdicts, device notifications and the supervisor's
// restart timelines, stepped on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "AudioTestSupport.h"
#include "FakeAudioDevices.h"
#include "VirtualClock.h"
#include "audio/CaptureThread.h"
#include "audio/DeviceChangeListener.h"
#include "audio/MicSupervisor.h"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

// Fields are in milliseconds since restart, packet and sound. Within 6000 ms of a restart, or
// while paused, the verdict is Healthy; after that, more than 6000 ms without a packet is
// NoSamples, and more than 12000 ms without sound is OnlySilence.
TEST(HealthVerdict, FollowsTheThresholds) {
    struct Case {
        HealthTimes times;
        bool paused;
        HealthVerdict verdict;
    };
    const Case cases[] = {
        {{100000, 100000, 100000}, true, HealthVerdict::Healthy},  // paused
        {{6000, 100000, 100000}, false, HealthVerdict::Healthy},   // grace, inclusive
        {{6001, 6001, 0}, false, HealthVerdict::NoSamples},
        {{6001, 6000, 100000}, false, HealthVerdict::OnlySilence},  // packets, no sound
        {{6001, 6000, 12000}, false, HealthVerdict::Healthy},
        {{6001, 7000, 13000}, false, HealthVerdict::NoSamples},  // no packets wins
        {{6001, 0, 12001}, false, HealthVerdict::OnlySilence},
        {{20000, 0, 0}, false, HealthVerdict::Healthy},
    };
    // The streamed times name the case on failure, since the cases carry no names.
    for (const Case& c : cases) {
        EXPECT_EQ(healthVerdict(c.times, c.paused), c.verdict)
            << c.times.sinceRestart << "/" << c.times.sincePacket << "/" << c.times.sinceSound;
    }
}

// Each case builds a fresh health record with the requested name and the opened device, fires one
// notification, and expects the resulting event exactly once: the second take must give None.
TEST(DeviceChangeListener, MapsNotificationsToEvents) {
    struct Case {
        const char* name;
        std::optional<std::string> requested;
        std::string current;
        bool usingDefault;
        std::function<void(DeviceChangeListener&)> notify;
        DeviceEvent event;
    };
    // A default change matters only on the capture flow and when the default is in use; losing the
    // current device, through inactivity or removal, is always reported, but an empty current id
    // matches nothing; a returning device counts as preferred only when its id equals the
    // requested name and it is not already open.
    const Case cases[] = {
        {"default capture changed, default in use", std::nullopt, "a", true,
         [](auto& l) { l.onDefaultDeviceChanged(DeviceFlow::Capture, "b"); },
         DeviceEvent::DefaultCaptureChanged},
        {"default capture changed, named in use", "a", "a", false,
         [](auto& l) { l.onDefaultDeviceChanged(DeviceFlow::Capture, "b"); }, DeviceEvent::None},
        {"default render changed", std::nullopt, "a", true,
         [](auto& l) { l.onDefaultDeviceChanged(DeviceFlow::Render, "b"); }, DeviceEvent::None},
        {"current device inactive", "a", "a", false,
         [](auto& l) { l.onDeviceStateChanged("a", false); }, DeviceEvent::CurrentDeviceLost},
        {"other device inactive", "a", "a", false,
         [](auto& l) { l.onDeviceStateChanged("b", false); }, DeviceEvent::None},
        {"no device yet, inactive", std::nullopt, "", true,
         [](auto& l) { l.onDeviceStateChanged("", false); }, DeviceEvent::None},
        {"current device removed", std::nullopt, "a", true, [](auto& l) { l.onDeviceRemoved("a"); },
         DeviceEvent::CurrentDeviceLost},
        {"other device removed", std::nullopt, "a", true, [](auto& l) { l.onDeviceRemoved("b"); },
         DeviceEvent::None},
        {"preferred device returned", "usb", "builtin", true,
         [](auto& l) { l.onDeviceStateChanged("usb", true); },
         DeviceEvent::PreferredDeviceReturned},
        {"preferred device already in use", "usb", "usb", false,
         [](auto& l) { l.onDeviceStateChanged("usb", true); }, DeviceEvent::OtherDeviceChange},
        {"requested by friendly name", "USB Headset", "builtin", true,
         [](auto& l) { l.onDeviceStateChanged("usb", true); }, DeviceEvent::OtherDeviceChange},
        {"device added", std::nullopt, "a", true, [](auto& l) { l.onDeviceAdded("z"); },
         DeviceEvent::OtherDeviceChange},
    };
    VirtualClock clock;
    for (const Case& c : cases) {
        auto health = std::make_shared<CaptureHealth>(clock, c.requested);
        health->setOpenedDevice(c.current, c.usingDefault);
        DeviceChangeListener listener(health);
        c.notify(listener);
        EXPECT_EQ(health->takeDeviceEvent(), c.event) << c.name;
        EXPECT_EQ(health->takeDeviceEvent(), DeviceEvent::None) << c.name;
    }
}

// The reason clause follows the verdict and the consequence clause follows whether system audio is
// still recorded.
TEST(MicSupervisor, ErrorMessageNamesReasonAndConsequence) {
    EXPECT_EQ(
        silentMicrophoneMessage(HealthVerdict::NoSamples, true),
        "microfoon niet meer bereikbaar na 5 herstartpogingen (de capture levert geen samples "
        "meer); de opname loopt door met alleen het systeemgeluid, zonder microfoon");
    EXPECT_EQ(
        silentMicrophoneMessage(HealthVerdict::OnlySilence, false),
        "microfoon niet meer bereikbaar na 5 herstartpogingen (de microfoon levert alleen nog "
        "stilte (gedempt of geweigerd?)); er wordt vanaf nu niets meer opgenomen; het verslag "
        "bevat wat er tot dit moment stond");
}

// Runs a MicSupervisor on the virtual clock. Its "captures" are stand-ins that pick their
// endpoint like the real capture thread and then deliver what the fake endpoint's signal
// says, written into the health record by the test's world step every 10 ms.
class SupervisorTimeline {
public:
    struct Launch {
        long long atMilliseconds;
        std::string endpoint;
    };

    // The health record gets the requested name so that the listener's preferred-device rule can
    // compare ids against it.
    explicit SupervisorTimeline(std::optional<std::string> deviceName, bool systemAudio = true)
        : m_deviceName(std::move(deviceName)) {
        m_health = std::make_shared<CaptureHealth>(m_clock, m_deviceName);
        m_systemAudio->store(systemAudio);
    }

    // Finishing here means a test that fails mid-way does not destroy a still-joinable
    // std::thread, which would call std::terminate.
    ~SupervisorTimeline() { finish(); }

    FakeAudioDevices& devices() { return m_devices; }
    void setPaused(bool paused) { m_paused->store(paused); }

    // The signal is also stored in the mutex-guarded map, because deliver reads it on the test
    // thread while the launcher runs on the supervisor thread.
    void addMicrophone(const std::string& id, const std::string& name, FakeSignal signal) {
        FakeEndpoint endpoint;
        endpoint.id = id;
        endpoint.friendlyName = name;
        endpoint.signal = signal;
        m_devices.addEndpoint(endpoint);
        std::lock_guard lock(m_mutex);
        m_signals[id] = signal;
    }
    void setSignal(const std::string& id, FakeSignal signal) {
        std::lock_guard lock(m_mutex);
        m_signals[id] = signal;
    }

    void start() {
        // Runs on the supervisor thread at every start and restart: it records the opened device
        // in the health record, logs the launch and keeps the capture's stop flag for deliver.
        MicrophoneLauncher launcher = [this](const SharedFlag& captureStop) {
            auto chosen = chooseCaptureEndpoint(m_devices, m_deviceName, false);
            std::lock_guard lock(m_mutex);
            if (chosen)
                m_health->setOpenedDevice(chosen->id, chosen->usingDefault);
            m_launches.push_back({elapsed(), chosen ? chosen->id : "<none>"});
            m_capture = chosen ? chosen->id : "";
            m_captureStop = captureStop;
            // The returned thread ends at once; the capture's samples are simulated by deliver.
            return std::thread([] {});
        };
        auto errors = std::make_shared<ErrorSink>(m_events);
        m_supervisor = std::make_unique<MicSupervisor>(
            m_devices, m_clock,
            MicSupervisorParameters{m_health, m_stop, m_paused, m_systemAudio, errors}, launcher);
        // The supervisor runs on its own thread, and its sleeps on the virtual clock end only when
        // runUntil or finish moves the clock.
        m_thread = std::thread([this] { m_supervisor->run(); });
    }

    // Steps the clock 10 ms at a time up to `untilMilliseconds` after the start, letting the
    // scripted world act at each step while the supervisor sleeps.
    void runUntil(
        long long untilMilliseconds,
        const std::function<void(long long)>& world = [](long long) {}) {
        while (elapsed() < untilMilliseconds) {
            // Waits for the supervisor to finish its pass before the world changes, so every step
            // sees the same order of events.
            m_clock.waitUntilSettled(1);
            world(elapsed());
            // Delivery happens before the clock moves, so packet and sound marks carry the time of
            // this step.
            deliver();
            m_clock.advance(10ms);
        }
        // Lets the supervisor finish the pass for the last step before the test reads the results.
        m_clock.waitUntilSettled(1);
    }

    // Stops the supervisor and waits for its thread, moving the clock so that a pending
    // sleep ends; answers at once when it has already been stopped.
    void finish() {
        if (!m_thread.joinable())
            return;
        // The stop flag alone is not enough, because the supervisor may be sleeping on a clock
        // that only moves when advanced; the helper thread joins while this loop keeps stepping
        // time.
        m_stop->store(true);
        auto done = makeFlag(false);
        std::thread joiner([this, done] {
            m_thread.join();
            done->store(true);
        });
        while (!done->load()) {
            m_clock.advance(10ms);
            std::this_thread::sleep_for(1ms);
        }
        joiner.join();
    }

    // Copied under the lock because the launcher appends on the supervisor thread.
    std::vector<Launch> launches() {
        std::lock_guard lock(m_mutex);
        return m_launches;
    }
    std::vector<long long> launchTimes() {
        std::vector<long long> times;
        for (const Launch& launch : launches())
            times.push_back(launch.atMilliseconds);
        return times;
    }
    std::vector<Json> errors() const { return m_events.named("audio://error"); }
    // Each error is stamped with the step at which deliver first saw it, so the times have 10 ms
    // resolution.
    std::vector<long long> errorTimes() {
        std::lock_guard lock(m_mutex);
        return m_errorTimes;
    }
    long long elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_begin)
            .count();
    }

private:
    void deliver() {
        std::lock_guard lock(m_mutex);
        const std::size_t errorCount = m_events.named("audio://error").size();
        // Stamps newly recorded errors before the early returns, so errors are timed even when no
        // capture is running.
        while (m_errorTimes.size() < errorCount)
            m_errorTimes.push_back(elapsed());
        // Nothing is delivered without a capture, or once the supervisor has told the current
        // capture to stop.
        if (m_capture.empty() || !m_captureStop || m_captureStop->load())
            return;
        auto endpoints = m_devices.activeCaptureEndpoints();
        bool active = false;
        for (const CaptureEndpoint& endpoint : endpoints.value())
            active |= endpoint.id == m_capture;
        // An endpoint that has been unplugged delivers nothing, which is how a lost device turns
        // into missing packets.
        if (!active)
            return;  // the real capture thread would have ended
        // A sine gives both packets and sound; zeros and the silent flag give packets only, which
        // can lead to OnlySilence; NoPackets gives neither.
        switch (m_signals[m_capture]) {
            case FakeSignal::Sine:
                m_health->markPacket();
                m_health->markSound();
                break;
            case FakeSignal::Zeros:
            case FakeSignal::SilentFlag:
                m_health->markPacket();
                break;
            case FakeSignal::NoPackets:
                break;
        }
    }

    // Declared first because m_begin and m_devices are initialised from it, and members are
    // initialised in declaration order.
    VirtualClock m_clock;
    const Clock::MonotonicTime m_begin = m_clock.now();
    FakeAudioDevices m_devices{m_clock};
    testing::RecordedEvents m_events;
    std::optional<std::string> m_deviceName;
    std::shared_ptr<CaptureHealth> m_health;
    SharedFlag m_stop = makeFlag(false);
    SharedFlag m_paused = makeFlag(false);
    SharedFlag m_systemAudio = makeFlag(true);
    std::unique_ptr<MicSupervisor> m_supervisor;
    std::thread m_thread;

    // Guards the members below, which are shared between the test thread and the launcher on the
    // supervisor thread.
    std::mutex m_mutex;
    std::map<std::string, FakeSignal> m_signals;
    std::vector<Launch> m_launches;
    std::vector<long long> m_errorTimes;
    std::string m_capture;
    SharedFlag m_captureStop;
};

TEST(MicSupervisor, NoDeviceAtAllGivesUpAfterFiveRestarts) {
    for (bool systemAudio : {true, false}) {
        SupervisorTimeline timeline(std::nullopt, systemAudio);
        timeline.start();
        timeline.runUntil(90000);
        // Grace of 6 s after every start, then waits of 1, 2, 4, 8 and 8 s.
        EXPECT_EQ(timeline.launchTimes(),
                  (std::vector<long long>{0, 7500, 16000, 26500, 41000, 55500}));
        const auto errors = timeline.errors();
        ASSERT_EQ(errors.size(), 1u);  // once per give-up, then quiet
        EXPECT_EQ(timeline.errorTimes(), (std::vector<long long>{62000}));
        EXPECT_EQ(errors[0]["code"], "SILENT_AUDIO_DETECTED");
        EXPECT_EQ(errors[0]["message"],
                  silentMicrophoneMessage(HealthVerdict::NoSamples, systemAudio));
        timeline.finish();
    }
}

TEST(MicSupervisor, OnlyZerosIsReportedAsSilence) {
    SupervisorTimeline timeline(std::nullopt);
    timeline.addMicrophone("muted", "Gedempte microfoon", FakeSignal::Zeros);
    timeline.devices().setDefault(DeviceFlow::Capture, "muted");
    timeline.start();
    timeline.runUntil(75000);
    // The first restart needs the 12 s silence limit: 12.5 + 1 = 13.5 s. Later ones need only the
    // grace, because sound has been missing since the start: 13.5 + 6.5 + 2 = 22 s.
    EXPECT_EQ(timeline.launchTimes(),
              (std::vector<long long>{0, 13500, 22000, 32500, 47000, 61500}));
    ASSERT_EQ(timeline.errors().size(), 1u);
    EXPECT_EQ(timeline.errorTimes(), (std::vector<long long>{68000}));
    EXPECT_EQ(timeline.errors()[0]["message"],
              silentMicrophoneMessage(HealthVerdict::OnlySilence, true));
}

TEST(MicSupervisor, RecoversAfterGivingUpAndMayReportAgain) {
    SupervisorTimeline timeline(std::nullopt);
    timeline.addMicrophone("mic", "Microfoon", FakeSignal::NoPackets);
    timeline.devices().setDefault(DeviceFlow::Capture, "mic");
    timeline.start();
    timeline.runUntil(64000);
    ASSERT_EQ(timeline.errors().size(), 1u);
    // Sound returns: the watch starts over without a restart.
    timeline.setSignal("mic", FakeSignal::Sine);
    timeline.runUntil(70000);
    // Sound coming back clears the given-up state without launching again, so there are still six
    // launches.
    EXPECT_EQ(timeline.launches().size(), 6u);
    // It goes quiet again: five restarts with the waits from the start, then a second report.
    timeline.setSignal("mic", FakeSignal::NoPackets);
    timeline.runUntil(140000);
    // Five new restarts with the waits starting again at 1 s make 11 launches, followed by a
    // second report.
    EXPECT_EQ(timeline.launches().size(), 11u);
    EXPECT_EQ(timeline.errors().size(), 2u);
}

TEST(MicSupervisor, HealthyMicrophoneIsNeverRestarted) {
    SupervisorTimeline timeline(std::nullopt);
    timeline.addMicrophone("mic", "Microfoon", FakeSignal::Sine);
    timeline.devices().setDefault(DeviceFlow::Capture, "mic");
    timeline.start();
    timeline.runUntil(60000);
    EXPECT_EQ(timeline.launchTimes(), (std::vector<long long>{0}));
    EXPECT_TRUE(timeline.errors().empty());
}

TEST(MicSupervisor, LostDeviceMovesToTheDefault) {
    SupervisorTimeline timeline("usb");
    timeline.addMicrophone("builtin", "Ingebouwd", FakeSignal::Sine);
    timeline.addMicrophone("usb", "USB Headset", FakeSignal::Sine);
    timeline.devices().setDefault(DeviceFlow::Capture, "builtin");
    timeline.start();
    timeline.runUntil(20000, [&](long long now) {
        if (now == 3000)
            timeline.devices().unplug("usb");
    });
    const auto launches = timeline.launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].endpoint, "usb");
    // The unplug at 3 s is noticed by the 3.5 s pass; after the 1 s wait, the restart falls back
    // to the default.
    EXPECT_EQ(launches[1].atMilliseconds, 4500);  // event seen at the 3.5 s pass, 1 s wait
    EXPECT_EQ(launches[1].endpoint, "builtin");
    EXPECT_TRUE(timeline.errors().empty());
}

TEST(MicSupervisor, DefaultChangeRestartsOnlyWhenTheDefaultIsInUse) {
    for (bool named : {false, true}) {
        // A named device ignores default changes; a capture that follows the default restarts onto
        // the new default at 4.5 s.
        SupervisorTimeline timeline(named ? std::optional<std::string>("builtin") : std::nullopt);
        timeline.addMicrophone("builtin", "Ingebouwd", FakeSignal::Sine);
        timeline.addMicrophone("headset", "Headset", FakeSignal::Sine);
        timeline.devices().setDefault(DeviceFlow::Capture, "builtin");
        timeline.start();
        timeline.runUntil(20000, [&](long long now) {
            if (now == 3000)
                timeline.devices().setDefault(DeviceFlow::Capture, "headset");
        });
        const auto launches = timeline.launches();
        if (named) {
            ASSERT_EQ(launches.size(), 1u);
            EXPECT_EQ(launches[0].endpoint, "builtin");
        } else {
            ASSERT_EQ(launches.size(), 2u);
            EXPECT_EQ(launches[1].atMilliseconds, 4500);
            EXPECT_EQ(launches[1].endpoint, "headset");
        }
    }
}

TEST(MicSupervisor, PreferredDeviceReturnsByIdentifierNotByFriendlyName) {
    for (const std::string& requested : {std::string("usb"), std::string("USB Headset")}) {
        SupervisorTimeline timeline(requested);
        timeline.addMicrophone("builtin", "Ingebouwd", FakeSignal::Sine);
        timeline.addMicrophone("usb", "USB Headset", FakeSignal::Sine);
        // The requested device is absent at the start, so the first launch uses the default.
        timeline.devices().unplug("usb");
        timeline.devices().setDefault(DeviceFlow::Capture, "builtin");
        timeline.start();
        timeline.runUntil(20000, [&](long long now) {
            if (now == 3000)
                timeline.devices().plug("usb");
        });
        const auto launches = timeline.launches();
        EXPECT_EQ(launches[0].endpoint, "builtin") << requested;
        if (requested == "usb") {
            ASSERT_EQ(launches.size(), 2u);
            EXPECT_EQ(launches[1].atMilliseconds, 4500);
            EXPECT_EQ(launches[1].endpoint, "usb");
        } else {
            // Requested by friendly name, the returning device gives only OtherDeviceChange, which
            // does not restart a healthy capture.
            EXPECT_EQ(launches.size(), 1u) << "a healthy default stays in use";
        }
    }
}

TEST(MicSupervisor, PausedRecordingIsNotRestartedForSilenceButFollowsDevices) {
    SupervisorTimeline timeline(std::nullopt);
    timeline.addMicrophone("builtin", "Ingebouwd", FakeSignal::NoPackets);
    timeline.addMicrophone("headset", "Headset", FakeSignal::NoPackets);
    timeline.devices().setDefault(DeviceFlow::Capture, "builtin");
    timeline.setPaused(true);
    timeline.start();
    timeline.runUntil(30000, [&](long long now) {
        if (now == 20000)
            timeline.devices().setDefault(DeviceFlow::Capture, "headset");
    });
    // No packets for 20 s causes no restart while paused, but the default change at 20 s is
    // noticed at 20.5 s and restarted 1 s later.
    EXPECT_EQ(timeline.launchTimes(), (std::vector<long long>{0, 21500}));
    EXPECT_TRUE(timeline.errors().empty());
}

TEST(MicSupervisor, DeviceAddedRestartsAFailingOrGivenUpCapture) {
    SupervisorTimeline timeline(std::nullopt);
    timeline.start();  // nothing to record from at all
    timeline.runUntil(64000);
    ASSERT_EQ(timeline.errors().size(), 1u);
    // The device appearing at 64.5 s restarts the capture that had given up, without a new report,
    // and it stays healthy.
    timeline.runUntil(65000, [&](long long now) {
        if (now == 64500) {
            timeline.addMicrophone("headset", "Headset", FakeSignal::Sine);
            timeline.devices().setDefault(DeviceFlow::Capture, "headset");
        }
    });
    timeline.runUntil(80000);
    const auto launches = timeline.launches();
    ASSERT_EQ(launches.size(), 7u);
    EXPECT_EQ(launches[6].endpoint, "headset");
    EXPECT_EQ(timeline.errors().size(), 1u);
}

TEST(MicSupervisor, StopDuringARestartWaitEndsAtOnce) {
    SupervisorTimeline timeline(std::nullopt);
    timeline.start();
    timeline.runUntil(42000);  // inside the 8 s wait before the 55.5 s restart
    const std::size_t before = timeline.launches().size();
    timeline.finish();
    EXPECT_EQ(timeline.launches().size(), before);
    // Less than a second of virtual time passing and no new launch show that the stop flag ended
    // the supervisor's wait instead of letting it run out.
    EXPECT_LT(timeline.elapsed(), 43000);
}

}  // namespace
}  // namespace kavelo
