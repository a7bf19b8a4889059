#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/AudioDevices.h"
#include "audio/CaptureHealth.h"
#include "audio/ErrorSink.h"
#include "audio/HealthVerdict.h"
#include "audio/Mixer.h"
#include "audio/SharedFlag.h"
#include "common/Clock.h"

namespace kavelo {

inline constexpr const char* kSilentAudioCode = "SILENT_AUDIO_DETECTED";
inline constexpr unsigned kMaximumRestarts = 5;

// The Dutch message sent when the microphone stays unusable after every restart.
std::string silentMicrophoneMessage(HealthVerdict reason, bool systemAudio);

// Starts one microphone capture thread that ends when `captureStop` is set.
using MicrophoneLauncher = std::function<std::thread(const SharedFlag& captureStop)>;

struct MicSupervisorParameters {
    std::shared_ptr<CaptureHealth> health;
    SharedFlag stop;         // the recording's stop flag
    SharedFlag paused;       // the recording's paused flag
    SharedFlag systemAudio;  // chooses the consequence in the error message
    std::shared_ptr<ErrorSink> errorSink;
};

// The watchdog of a recording's microphone. Runs on its own thread, which owns the
// microphone capture thread: it starts it, watches it through CaptureHealth every 500 ms,
// restarts it when the device changes or when it stops delivering sound, and after five
// failed restarts reports "audio://error" once. All state below is local to that thread.
class MicSupervisor {
public:
    static constexpr auto kPassInterval = std::chrono::milliseconds(500);
    static constexpr auto kWaitPollInterval = std::chrono::milliseconds(50);

    MicSupervisor(AudioDevices& devices, Clock& clock, MicSupervisorParameters parameters,
                  MicrophoneLauncher launcher);

    void run();

private:
    HealthTimes currentTimes() const;
    // Sleeps in 50 ms slices; false as soon as the recording's stop flag is seen.
    bool sleepUnlessStopped(Clock::Duration duration);
    // Stops the capture, waits and starts a new one; false when the recording stopped meanwhile.
    bool restart(std::chrono::seconds wait, unsigned counter);
    void launchCapture();
    void stopCapture();

    AudioDevices& m_devices;
    Clock& m_clock;
    MicSupervisorParameters m_parameters;
    MicrophoneLauncher m_launcher;

    SharedFlag m_captureStop;
    std::thread m_capture;
    unsigned m_attempts = 0;
    bool m_gaveUp = false;
};

// Spawns the supervisor thread with captures started by spawnMicrophoneCapture.
// Throws std::system_error when no thread can be created.
std::thread spawnMicSupervisor(AudioDevices& devices, Clock& clock,
                               std::optional<std::string> deviceName, std::shared_ptr<Mixer> mixer,
                               MicSupervisorParameters parameters);

}  // namespace kavelo
