/*
 * Watches a recording's microphone capture from its own thread. Every 500 ms it takes the pending
 * device event, measures the time since restart, packet and sound, and decides whether to restart
 * the capture thread. A restart stops and joins the old capture, waits in stop-aware slices and
 * launches a new one with a fresh stop flag. Device events restart after 1 s; an unhealthy verdict
 * restarts with waits of 1, 2, 4, 8 and 8 s, and a sixth failure reports the error once and gives
 * up.
 */
#include "audio/MicSupervisor.h"

#include <algorithm>
#include <system_error>

#include "audio/CaptureThread.h"
#include "audio/DeviceChangeListener.h"

namespace kavelo {
namespace {

// Gives 0 when the recorded time lies ahead of now, so the unsigned subtraction cannot wrap.
std::uint64_t since(std::uint64_t now, std::uint64_t earlier) {
    return now > earlier ? now - earlier : 0;
}

}  // namespace

std::string silentMicrophoneMessage(HealthVerdict reason, bool systemAudio) {
    const char* cause = reason == HealthVerdict::NoSamples
                            ? "de capture levert geen samples meer"
                            : "de microfoon levert alleen nog stilte (gedempt of geweigerd?)";
    const char* consequence =
        systemAudio ? "de opname loopt door met alleen het systeemgeluid, zonder microfoon"
                    : "er wordt vanaf nu niets meer opgenomen; het verslag bevat wat er tot dit "
                      "moment stond";
    return "microfoon niet meer bereikbaar na " + std::to_string(kMaximumRestarts) +
           " herstartpogingen (" + cause + "); " + consequence;
}

MicSupervisor::MicSupervisor(AudioDevices& devices, Clock& clock,
                             MicSupervisorParameters parameters, MicrophoneLauncher launcher)
    : m_devices(devices),
      m_clock(clock),
      m_parameters(std::move(parameters)),
      m_launcher(std::move(launcher)) {}

HealthTimes MicSupervisor::currentTimes() const {
    const CaptureHealth& health = *m_parameters.health;
    const std::uint64_t now = health.millisecondsNow();
    return {since(now, health.lastRestart()), since(now, health.lastPacket()),
            since(now, health.lastSound())};
}

bool MicSupervisor::sleepUnlessStopped(Clock::Duration duration) {
    const Clock::MonotonicTime deadline = m_clock.now() + duration;
    for (;;) {
        if (m_parameters.stop->load())
            return false;
        const Clock::MonotonicTime now = m_clock.now();
        if (now >= deadline)
            return true;
        m_clock.sleepFor(std::min<Clock::Duration>(kWaitPollInterval, deadline - now));
    }
}

void MicSupervisor::launchCapture() {
    m_captureStop = makeFlag(false);
    // Marking the restart before launching starts the 6 s grace period, so a capture that has not
    // yet delivered is judged Healthy.
    m_parameters.health->markRestart();
    try {
        m_capture = m_launcher(m_captureStop);
    } catch (const std::system_error&) {
        // No thread: the verdict soon sees no packets and the next restart tries again.
    }
}

void MicSupervisor::stopCapture() {
    if (m_captureStop)
        m_captureStop->store(true);
    if (m_capture.joinable())
        m_capture.join();
}

// Clears m_gaveUp, so a restart made after giving up can report again. With counter 1 from a
// device event, the next failing verdict waits 2 s.
bool MicSupervisor::restart(std::chrono::seconds wait, unsigned counter) {
    stopCapture();
    if (!sleepUnlessStopped(wait)) {
        m_gaveUp = false;
        return false;
    }
    launchCapture();
    m_gaveUp = false;
    m_attempts = counter;
    return true;
}

void MicSupervisor::run() {
    // Without notifications the watch goes on by timing alone.
    auto listener = std::make_shared<DeviceChangeListener>(m_parameters.health);
    std::unique_ptr<NotificationSubscription> subscription;
    if (auto subscribed = m_devices.subscribe(*listener))
        subscription = std::move(subscribed.value());

    launchCapture();
    while (!m_parameters.stop->load()) {
        // The pass comes every 500 ms; sleeping in slices lets a stop end the thread sooner,
        // since the command that stops a recording waits for it.
        if (!sleepUnlessStopped(kPassInterval))
            break;

        const DeviceEvent event = m_parameters.health->takeDeviceEvent();
        const bool paused = m_parameters.paused->load();
        const HealthTimes times = currentTimes();
        const HealthVerdict verdict = healthVerdict(times, paused);

        // OtherDeviceChange restarts only when the capture already looks unhealthy or was given
        // up, so an unrelated device appearing does not interrupt a working microphone.
        const bool deviceRestart = event == DeviceEvent::DefaultCaptureChanged ||
                                   event == DeviceEvent::CurrentDeviceLost ||
                                   event == DeviceEvent::PreferredDeviceReturned ||
                                   (event == DeviceEvent::OtherDeviceChange &&
                                    (m_gaveUp || verdict != HealthVerdict::Healthy));
        if (deviceRestart) {
            if (!restart(std::chrono::seconds(1), 1))
                break;
            continue;
        }
        if (verdict == HealthVerdict::Healthy) {
            // Counters reset only when sound arrived within the last second. A Healthy verdict
            // from grace or pause leaves them, so a capture that fails again after each restart
            // still climbs to the limit.
            if (!paused && times.sincePacket <= 1000 && times.sinceSound <= 1000) {
                m_attempts = 0;
                m_gaveUp = false;
            }
            continue;
        }
        // After giving up, the verdict alone does nothing more; only the reset above or a device
        // event resumes restarts.
        if (m_gaveUp)
            continue;
        ++m_attempts;
        if (m_attempts <= kMaximumRestarts) {
            // Attempt 3 waits 1<<2 = 4 s; from attempt 4 on, the shift is capped at 3, giving 8 s.
            const auto wait = std::chrono::seconds(1 << std::min(m_attempts - 1, 3u));
            if (!restart(wait, m_attempts))
                break;
        } else {
            (*m_parameters.errorSink)(
                kSilentAudioCode,
                silentMicrophoneMessage(verdict, m_parameters.systemAudio->load()));
            m_gaveUp = true;
        }
    }
    stopCapture();
    subscription.reset();  // unregister before the listener goes away
}

std::thread spawnMicSupervisor(AudioDevices& devices, Clock& clock,
                               std::optional<std::string> deviceName, std::shared_ptr<Mixer> mixer,
                               MicSupervisorParameters parameters) {
    // Each restart reopens the same device name into the same mixer, and the capture is handed the
    // health record the supervisor reads.
    MicrophoneLauncher launcher = [&devices, &clock, deviceName, mixer, paused = parameters.paused,
                                   health = parameters.health](const SharedFlag& captureStop) {
        return spawnMicrophoneCapture(devices, clock, deviceName, mixer, captureStop, paused,
                                      health);
    };
    auto supervisor =
        std::make_shared<MicSupervisor>(devices, clock, std::move(parameters), std::move(launcher));
    // The thread holds the supervisor through a shared_ptr, so the object lives for the whole of
    // run(); the caller keeps only the thread.
    return std::thread([supervisor] { supervisor->run(); });
}

}  // namespace kavelo
