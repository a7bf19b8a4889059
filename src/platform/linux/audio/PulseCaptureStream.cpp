#include "PulseCaptureStream.h"

#include <algorithm>

#include "PulseAudioDevices.h"

namespace kavelo {
namespace {

// On the loop thread: lets a capture thread waiting for sound go on.
void wakeReader(PulseCaptureStream::StreamFlags& flags) {
    {
        std::lock_guard lock(flags.mutex);
        if (flags.worthWaking)
            return;
        flags.worthWaking = true;
    }
    flags.wake.notify_one();
}

struct SourceDetails {
    bool found = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

}  // namespace

Result<std::unique_ptr<CaptureStream>> PulseCaptureStream::open(
    std::shared_ptr<PulseConnection> connection, const std::string& sourceName) {
    PulseConnection::Lock lock(*connection);
    if (!connection->isReady())
        return Error{"PulseAudio: geen verbinding"};

    struct Query {
        pa_threaded_mainloop* mainloop;
        SourceDetails details;
    } query{connection->mainloop(), {}};
    auto* operation = pa_context_get_source_info_by_name(
        connection->context(), sourceName.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* query = static_cast<Query*>(data);
            if (info && eol == 0) {
                query->details.found = true;
                query->details.spec = info->sample_spec;
                query->details.map = info->channel_map;
            }
            if (eol != 0)
                PulseConnection::signal(query->mainloop);
        },
        &query);
    if (!connection->await(operation) || !query.details.found) {
        return Error{"PulseAudio: bron niet gevonden: " + sourceName};
    }

    pa_sample_spec spec = query.details.spec;
    spec.format =
        PA_SAMPLE_FLOAT32LE;  // the server converts cheaply; rate and layout stay the device's
    pa_stream* stream =
        pa_stream_new(connection->context(), "Kavelo opname", &spec, &query.details.map);
    if (!stream)
        return Error{"PulseAudio: " + connection->lastError()};
    auto flags = std::make_unique<StreamFlags>();
    flags->mainloop = connection->mainloop();
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* stream, void* data) {
            auto* flags = static_cast<StreamFlags*>(data);
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                flags->ended = true;
                wakeReader(*flags);
            }
            PulseConnection::signal(flags->mainloop);
        },
        flags.get());
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* stream, std::size_t, void* data) {
            // No signal to the loop here: nobody waits on it for sound. The capture thread is
            // woken only once enough has gathered.
            auto* flags = static_cast<StreamFlags*>(data);
            flags->readable = true;
            const std::size_t readable = pa_stream_readable_size(stream);
            if (readable != static_cast<std::size_t>(-1) && readable >= flags->wakeBytes)
                wakeReader(*flags);
        },
        flags.get());

    const std::uint32_t bytesPerSecond = static_cast<std::uint32_t>(pa_bytes_per_second(&spec));
    flags->wakeBytes = std::max<std::size_t>(
        pa_frame_size(&spec), std::size_t(bytesPerSecond) * kWakeMilliseconds / 1000);
    pa_buffer_attr attributes{};
    attributes.maxlength = bytesPerSecond * PulseAudioDevices::kBufferMilliseconds / 1000;
    attributes.fragsize = bytesPerSecond * PulseAudioDevices::kFragmentMilliseconds / 1000;
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    // DONT_MOVE: when the device goes away the stream fails instead of moving silently, so
    // the watchdog restarts capture and the choice of device stays the engine's.
    const auto streamFlags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, sourceName.c_str(), &attributes, streamFlags) < 0) {
        pa_stream_unref(stream);
        return Error{"PulseAudio: " + connection->lastError()};
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state) || !connection->isReady()) {
            const std::string error = connection->lastError();
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            return Error{"PulseAudio: " + error};
        }
        connection->wait();
    }
    const CaptureFormat format{spec.rate, spec.channels, 32,
                               static_cast<std::uint16_t>(4 * spec.channels), true};
    return std::unique_ptr<CaptureStream>(
        new PulseCaptureStream(std::move(connection), stream, format, std::move(flags)));
}

PulseCaptureStream::~PulseCaptureStream() {
    PulseConnection::Lock lock(*m_connection);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
}

Status PulseCaptureStream::checkStream() const {
    if (!m_connection->isReady())
        return Error{"PulseAudio: verbinding verbroken"};
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return Error{"PulseAudio: stream beëindigd"};
    return {};
}

Result<std::uint32_t> PulseCaptureStream::nextPacketSize() {
    if (m_peeked)
        return m_packet.frames;
    if (m_flags->ended)
        return Error{"PulseAudio: stream beëindigd"};
    // Most polls find nothing: answered from the flag, without the loop lock.
    if (!m_flags->readable.exchange(false))
        return 0u;
    PulseConnection::Lock lock(*m_connection);
    if (Status ready = checkStream(); !ready)
        return ready.error();
    const std::size_t readable = pa_stream_readable_size(m_stream);
    if (readable == static_cast<std::size_t>(-1))
        return Error{"PulseAudio: " + m_connection->lastError()};
    if (readable == 0)
        return 0u;

    const void* data = nullptr;
    std::size_t size = 0;
    if (pa_stream_peek(m_stream, &data, &size) < 0)
        return Error{"PulseAudio: " + m_connection->lastError()};
    if (size == 0)
        return 0u;  // nothing after all
    // The bytes are copied and dropped at once: a stream the server kills may take its memory
    // with it, and the copy is small next to the conversion that follows.
    if (data) {
        m_buffer.assign(static_cast<const std::uint8_t*>(data),
                        static_cast<const std::uint8_t*>(data) + size);
    } else {
        m_buffer.assign(size, 0);  // a hole: the server lost this much; zeros keep the timing
    }
    pa_stream_drop(m_stream);
    if (pa_stream_readable_size(m_stream) > 0)
        m_flags->readable = true;  // more is waiting
    m_packet = {};
    m_packet.frames = static_cast<std::uint32_t>(size / m_format.blockSize);
    m_packet.data = m_buffer.data();
    m_packet.size = m_buffer.size();
    m_packet.silent = data == nullptr;
    if (m_packet.frames == 0)
        return 0u;  // less than one frame
    m_peeked = true;
    return m_packet.frames;
}

void PulseCaptureStream::waitForPacket(Clock&, Clock::Duration) {
    // Real time on purpose: the sound server runs on it, whatever clock the engine was given.
    std::unique_lock lock(m_flags->mutex);
    m_flags->wake.wait_for(lock, kLongestWait,
                           [this] { return m_flags->worthWaking || m_flags->ended.load(); });
    m_flags->worthWaking = false;
}

Result<CapturePacket> PulseCaptureStream::readPacket() {
    if (!m_peeked)
        return Error{"PulseAudio: geen pakket klaar"};
    return m_packet;
}

Status PulseCaptureStream::releasePacket() {
    m_peeked = false;
    return {};
}

}  // namespace kavelo
