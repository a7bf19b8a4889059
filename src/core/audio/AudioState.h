#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "audio/AacEncoder.h"
#include "audio/AudioDevices.h"
#include "audio/ChunkAccumulator.h"
#include "audio/ChunkSink.h"
#include "audio/ChunkStore.h"
#include "audio/MonitorEngine.h"
#include "audio/RecordingEngine.h"
#include "common/Clock.h"
#include "common/EventSink.h"
#include "common/Json.h"
#include "common/Result.h"

namespace kavelo {

// What the engine needs from the application and the platform.
struct AudioServices {
    DataDirectoryProvider dataDirectory;
    EventSink& events;
    Clock& clock;
    AudioDevices& devices;
    AacEncoderFactory encoders;
    SyncToDisk syncToDisk = {};
};

// The one session slot of the audio engine (idle, recording or monitoring) and every audio
// command. Commands run on the event-loop thread; each holds m_mutex from its first step
// to its answer, joins of worker threads included, so audio commands happen strictly one
// after another. No worker thread ever takes m_mutex: workers share only atomic flags and
// the short-held locks of the mixer, the accumulator, the health record and the level sink,
// and their events are posted through the EventSink, never awaited.
class AudioState {
public:
    enum class Slot { Idle, Recording, Monitoring };

    explicit AudioState(AudioServices services);
    // Stops a running recording or monitor so no worker outlives the engine's services.
    ~AudioState();
    AudioState(const AudioState&) = delete;
    AudioState& operator=(const AudioState&) = delete;

    Result<Json> start(const std::string& recordingId, std::optional<std::string> deviceId,
                       std::optional<bool> systemAudio);
    Result<Json> stop();
    Result<Json> pause();
    Result<Json> resume();
    Result<Json> setSystemAudio(bool enabled);
    Result<Json> chunkUploaded(const std::string& recordingId, double sequence);
    Result<Json> resumePending(const std::string& recordingId);
    Result<Json> monitorStart(std::optional<std::string> deviceId, std::optional<bool> systemAudio);
    Result<Json> monitorStop();

    Slot slot() const;

private:
    struct RecordingSession {
        std::unique_ptr<RecordingEngine> engine;
        std::string recordingId;
        std::filesystem::path chunkFolder;
        std::shared_ptr<ChunkAccumulator> accumulator;
        bool paused = false;
    };
    struct MonitorSession {
        std::unique_ptr<MonitorEngine> engine;
    };

    void emitState(const char* state);
    // Both need m_mutex held.
    RecordingSession* recording();
    Status startMonitorLocked(std::optional<std::string> deviceName, bool systemAudio);

    AudioServices m_services;
    ChunkStore m_store;

    mutable std::mutex m_mutex;
    std::variant<std::monostate, RecordingSession, MonitorSession> m_slot;
};

}  // namespace kavelo
