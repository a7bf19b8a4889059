#include "audio/AudioState.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "audio/ChunkSink.h"

namespace kavelo {
namespace {

constexpr const char* kNoRecording = "geen actieve opname";
constexpr const char* kAlreadyRecording = "opname draait al";

// An empty device id means the same as none. For example, "" becomes nullopt, which also lets
// monitorStart match a running monitor that was started without a device.
std::optional<std::string> presentDevice(std::optional<std::string> deviceId) {
    if (deviceId && deviceId->empty())
        return std::nullopt;
    return deviceId;
}

// Returns nullopt when the file cannot be opened or a read error occurs. An empty file gives an
// empty vector.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

Json monitorAnswer(bool monitoring, bool recording) {
    return Json{{"monitoring", monitoring}, {"recording", recording}};
}

}  // namespace

AudioState::AudioState(AudioServices services)
    : m_services(std::move(services)), m_store(m_services.dataDirectory) {}

// Waits for any command holding the lock, then drops the session.
AudioState::~AudioState() {
    std::lock_guard lock(m_mutex);
    m_slot = std::monostate{};  // the engines' destructors stop and join their threads
}

void AudioState::emitState(const char* state) {
    (void)m_services.events.emit("audio://state", Json{{"state", state}});
}

// Null unless the slot holds a recording. The caller must hold m_mutex.
AudioState::RecordingSession* AudioState::recording() {
    return std::get_if<RecordingSession>(&m_slot);
}

// A snapshot only: another thread may change the slot right after the lock is released.
AudioState::Slot AudioState::slot() const {
    std::lock_guard lock(m_mutex);
    if (std::holds_alternative<RecordingSession>(m_slot))
        return Slot::Recording;
    if (std::holds_alternative<MonitorSession>(m_slot))
        return Slot::Monitoring;
    return Slot::Idle;
}

Result<Json> AudioState::start(const std::string& recordingId, std::optional<std::string> deviceId,
                               std::optional<bool> systemAudio) {
    const std::optional<std::string> deviceName = presentDevice(std::move(deviceId));
    const bool wantSystemAudio = systemAudio.value_or(true);

    std::lock_guard lock(m_mutex);
    // A second start fails even for a different recordingId rather than replacing the running
    // recording.
    if (recording())
        return Error{kAlreadyRecording};
    // The monitor is stopped before the folder is resolved, so if a later step fails the slot is
    // left idle.
    if (auto* monitor = std::get_if<MonitorSession>(&m_slot)) {
        monitor->engine->stop();
        m_slot = std::monostate{};
    }

    m_store.sweep(recordingId, m_services.clock.wallNow());
    auto folder = m_store.chunkFolder(recordingId);
    if (!folder)
        return folder.error();

    // The accumulator is shared by the chunk sink and the session, so pause and stop can cut
    // chunks from it.
    auto accumulator = std::make_shared<ChunkAccumulator>();
    auto chunkSink = std::make_shared<ChunkSink>(m_services.events, m_services.syncToDisk,
                                                 folder.value(), recordingId, accumulator);
    auto levelSink = std::make_shared<LevelSink>(m_services.events, m_services.clock);
    auto errorSink = std::make_shared<ErrorSink>(m_services.events);

    auto engine = std::make_unique<RecordingEngine>(m_services.devices, m_services.clock,
                                                    m_services.encoders);
    // A std::system_error from start becomes an error result. The new engine is then destroyed and
    // the slot stays idle.
    try {
        engine->start(deviceName, wantSystemAudio, chunkSink, levelSink, errorSink);
    } catch (const std::system_error& error) {
        return Error{std::string("kon de opname niet starten: ") + error.what()};
    }
    m_slot = RecordingSession{std::move(engine), recordingId, folder.value(), accumulator, false};
    emitState("recording");
    return Json(nullptr);
}

Result<Json> AudioState::stop() {
    std::lock_guard lock(m_mutex);
    RecordingSession* running = recording();
    if (!running)
        return Json{{"last_sequence", 0}};

    // The slot reads idle as soon as the session is moved out. The engine is stopped before the
    // final cut, so that chunk is taken once capture has ended.
    RecordingSession session = std::move(*running);
    m_slot = std::monostate{};
    session.engine->stop();

    std::optional<AudioChunk> finalChunk = session.accumulator->cut(true);
    // This is read after the final cut, so it includes that chunk's sequence.
    const std::uint32_t lastSequence = session.accumulator->lastSequence();
    if (finalChunk) {
        storeAndAnnounce(m_services.events, m_services.syncToDisk, session.chunkFolder,
                         session.recordingId, *finalChunk);
    }
    emitState("stopped");
    return Json{{"last_sequence", lastSequence}};
}

Result<Json> AudioState::pause() {
    std::lock_guard lock(m_mutex);
    RecordingSession* session = recording();
    if (!session)
        return Error{kNoRecording};
    // Pausing twice only emits "paused" again. The first pause cuts what has accumulated into a
    // chunk so it can be uploaded during the pause.
    if (!session->paused) {
        session->engine->setPaused(true);
        if (std::optional<AudioChunk> chunk = session->accumulator->cut(false)) {
            storeAndAnnounce(m_services.events, m_services.syncToDisk, session->chunkFolder,
                             session->recordingId, *chunk);
        }
        session->paused = true;
    }
    emitState("paused");
    return Json(nullptr);
}

Result<Json> AudioState::resume() {
    std::lock_guard lock(m_mutex);
    RecordingSession* session = recording();
    if (!session)
        return Error{kNoRecording};
    // Resuming an unpaused recording still emits "recording".
    if (session->paused) {
        session->engine->setPaused(false);
        session->paused = false;
    }
    emitState("recording");
    return Json(nullptr);
}

Result<Json> AudioState::setSystemAudio(bool enabled) {
    std::lock_guard lock(m_mutex);
    try {
        // A recording switches in place. A monitor with a different setting is restarted on the
        // same device, and if that restart fails the slot stays idle. When idle, nothing changes.
        if (RecordingSession* session = recording()) {
            session->engine->setSystemAudio(enabled);
        } else if (auto* monitor = std::get_if<MonitorSession>(&m_slot)) {
            if (monitor->engine->systemAudio() != enabled) {
                const std::optional<std::string> deviceName = monitor->engine->deviceName();
                monitor->engine->stop();
                m_slot = std::monostate{};
                if (Status started = startMonitorLocked(deviceName, enabled); !started) {
                    return started.error();
                }
            }
        }
    } catch (const std::system_error& error) {
        return Error{std::string("kon systeemgeluid niet omschakelen: ") + error.what()};
    }
    return Json(nullptr);
}

Result<Json> AudioState::chunkUploaded(const std::string& recordingId, double sequence) {
    // The sequence comes from outside: only whole numbers that fit a chunk's sequence name a file.
    if (!(sequence >= 0 && sequence <= 4294967295.0) || std::floor(sequence) != sequence) {
        return Error{"ongeldig volgnummer: verwacht een geheel getal van 0 tot en met 4294967295"};
    }
    std::filesystem::path folder;
    {
        std::lock_guard lock(m_mutex);
        RecordingSession* session = recording();
        // Only the running recording with this id uses the session's folder. Any other id gets its
        // folder from the store, so chunks of an earlier recording can still be removed.
        if (session && session->recordingId == recordingId) {
            folder = session->chunkFolder;
        } else {
            auto computed = m_store.chunkFolder(recordingId);
            if (!computed)
                return computed.error();
            folder = computed.value();
        }
    }
    // Removal errors are ignored, so a repeated confirmation for an already removed file still
    // answers null.
    std::error_code ignored;
    std::filesystem::remove(folder / ChunkStore::fileName(static_cast<std::uint32_t>(sequence)),
                            ignored);
    return Json(nullptr);
}

Result<Json> AudioState::resumePending(const std::string& recordingId) {
    auto folder = m_store.chunkFolder(recordingId);
    if (!folder)
        return folder.error();
    auto stored = ChunkStore::storedChunks(folder.value());
    if (!stored)
        return stored.error();
    // Files that cannot be read are skipped, but the returned count still includes them.
    for (const StoredChunk& chunk : stored.value()) {
        if (auto bytes = readWholeFile(chunk.file)) {
            announceChunk(m_services.events, recordingId, chunk.sequence, *bytes, false);
        }
    }
    return Json(static_cast<std::uint32_t>(stored.value().size()));
}

// The caller holds m_mutex with the slot idle. The slot becomes a monitor only after start
// succeeds.
Status AudioState::startMonitorLocked(std::optional<std::string> deviceName, bool systemAudio) {
    auto engine = std::make_unique<MonitorEngine>(m_services.devices, m_services.clock,
                                                  std::move(deviceName), systemAudio);
    try {
        engine->start(std::make_shared<LevelSink>(m_services.events, m_services.clock));
    } catch (const std::system_error& error) {
        return Error{std::string("kon niveaumeting niet starten: ") + error.what()};
    }
    m_slot = MonitorSession{std::move(engine)};
    return {};
}

Result<Json> AudioState::monitorStart(std::optional<std::string> deviceId,
                                      std::optional<bool> systemAudio) {
    const std::optional<std::string> deviceName = presentDevice(std::move(deviceId));
    const bool wantSystemAudio = systemAudio.value_or(true);

    std::lock_guard lock(m_mutex);
    // During a recording this is not an error; the answer reports that no monitor runs because a
    // recording does.
    if (recording())
        return monitorAnswer(false, true);
    if (auto* monitor = std::get_if<MonitorSession>(&m_slot)) {
        // A monitor with the same device and system-audio setting is left running untouched.
        if (monitor->engine->deviceName() == deviceName &&
            monitor->engine->systemAudio() == wantSystemAudio) {
            return monitorAnswer(true, false);
        }
        monitor->engine->stop();
        m_slot = std::monostate{};
    }
    if (Status started = startMonitorLocked(deviceName, wantSystemAudio); !started) {
        return started.error();
    }
    return monitorAnswer(true, false);
}

Result<Json> AudioState::monitorStop() {
    std::lock_guard lock(m_mutex);
    // Does nothing when no monitor runs, including during a recording.
    if (auto* monitor = std::get_if<MonitorSession>(&m_slot)) {
        monitor->engine->stop();
        m_slot = std::monostate{};
    }
    return Json(nullptr);
}

}  // namespace kavelo
