/*
 * Starts the capture threads and a metering thread that all watch one stop flag, and stops them by
 * setting that flag and joining each thread. The mixed blocks are used only for their levels; the
 * samples are discarded.
 */
#include "audio/MonitorEngine.h"

#include "audio/CaptureThread.h"

namespace kavelo {

MonitorEngine::MonitorEngine(AudioDevices& devices, Clock& clock,
                             std::optional<std::string> deviceName, bool systemAudio)
    : m_devices(devices),
      m_clock(clock),
      m_deviceName(std::move(deviceName)),
      m_systemAudio(systemAudio) {}

MonitorEngine::~MonitorEngine() {
    stop();
}

void MonitorEngine::start(std::shared_ptr<LevelSink> levelSink) {
    // Clearing the shared flag lets the engine start again after stop(), because every worker
    // captures this same flag object.
    m_stop->store(false);
    auto mixer = std::make_shared<Mixer>(m_clock);
    // Nothing ever pauses a monitor.
    SharedFlag paused = makeFlag(false);
    try {
        m_workers.push_back(spawnMicrophoneCapture(m_devices, m_clock, m_deviceName, mixer, m_stop,
                                                   paused, nullptr));
        if (m_systemAudio) {
            m_workers.push_back(spawnLoopbackCapture(m_devices, m_clock, mixer, m_stop, paused));
        }
        m_workers.push_back(std::thread([mixer, stop = m_stop, levelSink, &clock = m_clock] {
            while (!stop->load()) {
                const MixedBlock block = mixer->mixBlock();
                (*levelSink)(block.microphoneLevel, block.systemLevel);
                clock.sleepFor(kPassSleep);
            }
        }));
    } catch (...) {
        // Joins every thread already pushed before rethrowing, so none is left running when the
        // exception leaves.
        stop();
        throw;
    }
}

void MonitorEngine::stop() {
    m_stop->store(true);
    for (std::thread& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    m_workers.clear();
}

}  // namespace kavelo
