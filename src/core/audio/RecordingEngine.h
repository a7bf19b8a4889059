#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/AacEncoder.h"
#include "audio/AudioDevices.h"
#include "audio/ChunkSink.h"
#include "audio/ErrorSink.h"
#include "audio/LevelSink.h"
#include "audio/Mixer.h"
#include "audio/SharedFlag.h"
#include "common/Clock.h"

namespace kavelo {

// The threads and shared flags of one recording: the MicSupervisor (which owns the
// microphone capture), the loopback capture and the encoder thread.
// Owned by the command thread and only used under the AudioState lock; the workers see
// nothing of it but the shared flags, the mixer and the sinks they were given.
class RecordingEngine {
public:
    RecordingEngine(AudioDevices& devices, Clock& clock, AacEncoderFactory encoders);
    ~RecordingEngine();
    RecordingEngine(const RecordingEngine&) = delete;
    RecordingEngine& operator=(const RecordingEngine&) = delete;

    // Starts every worker. Throws std::system_error when a thread cannot be created, after
    // stopping those already running.
    void start(std::optional<std::string> deviceName, bool systemAudio,
               std::shared_ptr<ChunkSink> chunkSink, std::shared_ptr<LevelSink> levelSink,
               std::shared_ptr<ErrorSink> errorSink);
    // Ends and joins every worker; when it returns the encoder has drained into the sink.
    void stop();

    void setPaused(bool paused) { m_paused->store(paused); }
    bool systemAudioWanted() const { return m_systemAudioWanted; }
    // Switches loopback capture on or off in the running recording.
    void setSystemAudio(bool enabled);

    const std::shared_ptr<Mixer>& mixer() const { return m_mixer; }

private:
    void startLoopback();

    AudioDevices& m_devices;
    Clock& m_clock;
    AacEncoderFactory m_encoders;

    std::vector<std::thread> m_workers;
    std::optional<std::string> m_deviceName;
    SharedFlag m_stop = makeFlag(false);
    SharedFlag m_paused = makeFlag(false);
    SharedFlag m_systemAudio = makeFlag(true);
    SharedFlag m_loopbackStop = makeFlag(false);
    std::thread m_loopbackThread;
    std::shared_ptr<Mixer> m_mixer;
    std::thread m_supervisorThread;
    bool m_systemAudioWanted = true;
};

}  // namespace kavelo
