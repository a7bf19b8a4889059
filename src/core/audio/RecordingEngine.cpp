/*
 * Owns the threads of one recording: the microphone supervisor, an optional loopback capture and
 * the encoder. They share the stop and paused flags and a Mixer created anew on each start. The
 * loopback has its own stop flag, so setSystemAudio can end or restart it mid-recording while the
 * other threads continue. stop() joins the loopback, then the supervisor, then the encoder, and
 * then drops the mixer.
 */
#include "audio/RecordingEngine.h"

#include "audio/CaptureHealth.h"
#include "audio/CaptureThread.h"
#include "audio/EncoderThread.h"
#include "audio/MicSupervisor.h"

namespace kavelo {

RecordingEngine::RecordingEngine(AudioDevices& devices, Clock& clock, AacEncoderFactory encoders)
    : m_devices(devices), m_clock(clock), m_encoders(std::move(encoders)) {}

RecordingEngine::~RecordingEngine() {
    stop();
}

void RecordingEngine::start(std::optional<std::string> deviceName, bool systemAudio,
                            std::shared_ptr<ChunkSink> chunkSink,
                            std::shared_ptr<LevelSink> levelSink,
                            std::shared_ptr<ErrorSink> errorSink) {
    m_deviceName = std::move(deviceName);
    m_systemAudioWanted = systemAudio;
    m_stop->store(false);
    m_paused->store(false);
    m_systemAudio->store(systemAudio);
    m_loopbackStop = makeFlag(false);
    m_mixer = std::make_shared<Mixer>(m_clock);
    // A new health record is made per start and shared only with the supervisor and the captures
    // it launches.
    auto health = std::make_shared<CaptureHealth>(m_clock, m_deviceName);

    try {
        m_supervisorThread =
            spawnMicSupervisor(m_devices, m_clock, m_deviceName, m_mixer,
                               {health, m_stop, m_paused, m_systemAudio, std::move(errorSink)});
        if (systemAudio)
            startLoopback();
        m_workers.push_back(spawnEncoderThread(
            m_encoders, m_clock,
            {m_mixer, m_stop, m_paused, std::move(chunkSink), std::move(levelSink)}));
    } catch (...) {
        // stop() also handles a partly started recording, because it joins only joinable threads.
        stop();
        throw;
    }
}

void RecordingEngine::startLoopback() {
    m_loopbackThread = spawnLoopbackCapture(m_devices, m_clock, m_mixer, m_loopbackStop, m_paused);
}

void RecordingEngine::stop() {
    m_stop->store(true);
    m_loopbackStop->store(true);
    if (m_loopbackThread.joinable())
        m_loopbackThread.join();
    if (m_supervisorThread.joinable())
        m_supervisorThread.join();
    for (std::thread& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    m_workers.clear();
    m_paused->store(false);
    m_mixer.reset();
}

void RecordingEngine::setSystemAudio(bool enabled) {
    if (enabled == m_systemAudioWanted)
        return;
    m_systemAudioWanted = enabled;
    m_systemAudio->store(enabled);
    // Without a mixer no recording is running, so only the flags change; a later start() sets them
    // again from its own argument.
    if (!m_mixer)
        return;
    if (enabled) {
        // A thread of an earlier switch that is still kept has already been told to stop.
        if (m_loopbackThread.joinable())
            m_loopbackThread.join();
        m_loopbackStop = makeFlag(false);
        // The system ring is emptied before the new loopback starts, so samples left from before
        // the switch are never mixed in.
        m_mixer->clearSystem();
        startLoopback();
    } else {
        m_loopbackStop->store(true);
        if (m_loopbackThread.joinable())
            m_loopbackThread.join();
        m_mixer->clearSystem();
    }
}

}  // namespace kavelo
