#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioDevices.h"
#include "audio/LevelSink.h"
#include "audio/Mixer.h"
#include "audio/SharedFlag.h"
#include "common/Clock.h"

namespace kavelo {

// Level display without recording: a microphone capture, optionally a loopback capture,
// and a level thread that mixes only to meter and feeds a LevelSink every 15 ms.
// Owned by the command thread and only used under the AudioState lock; the workers share
// only the stop flag, the mixer and the level sink.
class MonitorEngine {
public:
    static constexpr auto kPassSleep = std::chrono::milliseconds(15);

    MonitorEngine(AudioDevices& devices, Clock& clock, std::optional<std::string> deviceName,
                  bool systemAudio);
    ~MonitorEngine();
    MonitorEngine(const MonitorEngine&) = delete;
    MonitorEngine& operator=(const MonitorEngine&) = delete;

    // Throws std::system_error when a thread cannot be created, after stopping the others.
    void start(std::shared_ptr<LevelSink> levelSink);
    // Sets the stop flag and joins every worker in the order they were started.
    void stop();

    const std::optional<std::string>& deviceName() const { return m_deviceName; }
    bool systemAudio() const { return m_systemAudio; }

private:
    AudioDevices& m_devices;
    Clock& m_clock;
    std::vector<std::thread> m_workers;
    const std::optional<std::string> m_deviceName;
    SharedFlag m_stop = makeFlag(false);
    const bool m_systemAudio;
};

}  // namespace kavelo
