/*
 * Records sound from one PulseAudio source for one capture thread. open() asks the server for the
 * source's rate and channel map, connects a float stream with them, and waits under the loop lock
 * until it runs. The loop thread's read callback then copies each block into the Inbox with
 * collect(), waking the capture thread once enough has gathered. The capture thread takes whole
 * frames in nextPacketSize(), sleeps in waitForPacket() and ends each round with releasePacket().
 * The stream's callbacks point at the Inbox, so they are cleared before the stream is released.
 */
#include "PulseCaptureStream.h"

#include <algorithm>

#include "PulseAudioDevices.h"

namespace kavelo {
namespace {

// Filled in by the source-info callback; found stays false when the server lists no such source.
struct SourceDetails {
    bool found = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// On the loop thread: lets a capture thread waiting for sound go on.
void wake(PulseCaptureStream::Inbox& inbox) {
    {
        std::lock_guard lock(inbox.mutex);
        // A wake is already pending, so a second notify adds nothing; waitForPacket() clears the
        // flag after it wakes.
        if (inbox.worthWaking)
            return;
        inbox.worthWaking = true;
    }
    // Notified after the mutex is released, so the woken thread does not block on it at once.
    inbox.wake.notify_one();
}

// On the loop thread: moves everything readable into the inbox. A hole (the server lost
// sound) becomes zeros, which keeps the timing. When the capture thread has fallen far
// behind, the oldest sound goes, as a device buffer would overflow.
void collect(pa_stream* stream, PulseCaptureStream::Inbox& inbox) {
    bool worthWaking = false;
    {
        std::lock_guard lock(inbox.mutex);
        for (;;) {
            const void* data = nullptr;
            std::size_t size = 0;
            // Stops once the readable data is used up or the peek fails; each successful peek is
            // followed by a drop.
            if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
                break;
            if (data) {
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                inbox.sound.insert(inbox.sound.end(), bytes, bytes + size);
            } else {
                inbox.sound.resize(inbox.sound.size() + size, 0);
            }
            pa_stream_drop(stream);
        }
        if (inbox.sound.size() > inbox.largestBytes) {
            std::size_t excess = inbox.sound.size() - inbox.largestBytes;
            // Worked: 48 kHz stereo float gives largestBytes 768000 and frameBytes 8; with 768010
            // bytes gathered the excess 10 rounds up to 16, so only whole frames go and the rest
            // stays frame-aligned.
            excess += (inbox.frameBytes - excess % inbox.frameBytes) % inbox.frameBytes;
            inbox.sound.erase(inbox.sound.begin(),
                              inbox.sound.begin() + static_cast<std::ptrdiff_t>(excess));
        }
        // Decided under the mutex; wake() takes it again on its own.
        worthWaking = inbox.sound.size() >= inbox.wakeBytes;
    }
    if (worthWaking)
        wake(inbox);
}

}  // namespace

Result<std::unique_ptr<CaptureStream>> PulseCaptureStream::open(
    std::shared_ptr<PulseConnection> connection, const std::string& sourceName) {
    // Held for the whole open; the waits below release it while they sleep, so it must not already
    // be held by the caller.
    PulseConnection::Lock lock(*connection);
    if (!connection->isReady())
        return Error{"PulseAudio: geen verbinding"};

    // Lives on this stack: the callback writes into it and signals only at the end of the list,
    // which await() waits for.
    struct Query {
        PulseLoop* loop;
        SourceDetails details;
    } query{connection->loop(), {}};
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
                PulseConnection::signal(query->loop);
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
    auto inbox = std::make_unique<Inbox>();
    inbox->loop = connection->loop();
    const std::uint32_t bytesPerSecond = static_cast<std::uint32_t>(pa_bytes_per_second(&spec));
    inbox->frameBytes = pa_frame_size(&spec);
    // Worked: 48 kHz stereo float is 384000 bytes per second, giving a wake threshold of 15360
    // bytes (40 ms) and a cap of 768000 (2 s); max() keeps the threshold at least one frame.
    inbox->wakeBytes =
        std::max(inbox->frameBytes, std::size_t(bytesPerSecond) * kWakeMilliseconds / 1000);
    inbox->largestBytes =
        std::size_t(bytesPerSecond) * PulseAudioDevices::kBufferMilliseconds / 1000;
    // Room for four wake-sized pieces, so the first rounds need not reallocate.
    inbox->sound.reserve(inbox->wakeBytes * 4);
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* stream, void* data) {
            auto* inbox = static_cast<Inbox*>(data);
            // A failed or terminated stream ends the capture thread's waits; every state change
            // also signals the loop so the start-up wait below sees it.
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                inbox->ended = true;
                wake(*inbox);
            }
            PulseConnection::signal(inbox->loop);
        },
        inbox.get());
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* stream, std::size_t, void* data) {
            collect(stream, *static_cast<Inbox*>(data));
        },
        inbox.get());

    pa_buffer_attr attributes{};
    attributes.maxlength = bytesPerSecond * PulseAudioDevices::kBufferMilliseconds / 1000;
    attributes.fragsize = bytesPerSecond * PulseAudioDevices::kFragmentMilliseconds / 1000;
    // The value -1 leaves these fields to the server; maxlength matches the inbox cap and fragsize
    // is the block size the server sends.
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    // DONT_MOVE: when the device goes away the stream fails instead of moving silently, so
    // the watchdog restarts capture and the choice of device stays the engine's.
    const auto streamFlags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, sourceName.c_str(), &attributes, streamFlags) < 0) {
        pa_stream_unref(stream);
        return Error{"PulseAudio: " + connection->lastError()};
    }
    // A suspended device may take a moment to start; a server that never answers must not
    // hold the capture thread (and a stop waiting for it) forever.
    const auto deadline = connection->deadline();
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            break;
        const bool good = PA_STREAM_IS_GOOD(state) && connection->isReady();
        if (!good || !connection->waitUntil(deadline)) {
            const std::string error =
                good ? "geen antwoord van de geluidsserver" : connection->lastError();
            // Cleared before disconnecting because the inbox they point at is freed on return.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            return Error{"PulseAudio: " + error};
        }
    }
    // Float samples make a frame 4 bytes per channel, for example 8 for stereo; nextPacketSize()
    // uses this as the block size.
    const CaptureFormat format{spec.rate, spec.channels, 32,
                               static_cast<std::uint16_t>(4 * spec.channels), true};
    return std::unique_ptr<CaptureStream>(
        new PulseCaptureStream(std::move(connection), stream, format, std::move(inbox)));
}

PulseCaptureStream::~PulseCaptureStream() {
    // An atomic count, changed without the lock; when this was the last stream, the loop stops
    // pausing its wake-ups.
    m_connection->loop()->endGrouping();
    PulseConnection::Lock lock(*m_connection);
    // Callbacks run on the loop thread with the lock held, so clearing them under the lock means
    // none touches m_inbox once this object destroys it.
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
}

Result<std::uint32_t> PulseCaptureStream::nextPacketSize() {
    // Until releasePacket() the same packet is reported, so repeated calls take no more sound.
    if (m_peeked)
        return m_packet.frames;
    {
        std::lock_guard lock(m_inbox->mutex);
        // Whole frames only; a partial one waits for the rest.
        const std::size_t whole = m_inbox->sound.size() / m_format.blockSize * m_format.blockSize;
        if (whole == m_inbox->sound.size()) {
            m_buffer.clear();
            // The swap hands m_buffer's old allocation to the inbox, so neither side reallocates
            // each round.
            std::swap(m_buffer, m_inbox->sound);
        } else {
            m_buffer.assign(m_inbox->sound.begin(),
                            m_inbox->sound.begin() + static_cast<std::ptrdiff_t>(whole));
            m_inbox->sound.erase(m_inbox->sound.begin(),
                                 m_inbox->sound.begin() + static_cast<std::ptrdiff_t>(whole));
        }
    }
    if (m_buffer.empty()) {
        // An ended stream is reported only after all gathered sound has been handed out; with none
        // gathered yet the answer is zero frames, not an error.
        if (m_inbox->ended)
            return Error{"PulseAudio: stream beëindigd"};
        return 0u;
    }
    m_packet = {};
    m_packet.frames = static_cast<std::uint32_t>(m_buffer.size() / m_format.blockSize);
    m_packet.data = m_buffer.data();
    m_packet.size = m_buffer.size();
    m_peeked = true;
    return m_packet.frames;
}

void PulseCaptureStream::waitForPacket(Clock&, Clock::Duration) {
    // Real time on purpose: the sound server runs on it, whatever clock the engine was given.
    std::unique_lock lock(m_inbox->mutex);
    // The clock and interval are unused; the predicate covers spurious wakes, and kLongestWait
    // bounds the sleep when nothing comes.
    m_inbox->wake.wait_for(lock, kLongestWait,
                           [this] { return m_inbox->worthWaking || m_inbox->ended.load(); });
    // Cleared so the next collect() that reaches wakeBytes notifies again.
    m_inbox->worthWaking = false;
}

Result<CapturePacket> PulseCaptureStream::readPacket() {
    // Valid only between a nextPacketSize() that returned frames and releasePacket().
    if (!m_peeked)
        return Error{"PulseAudio: geen pakket klaar"};
    return m_packet;
}

Status PulseCaptureStream::releasePacket() {
    // Only the flag is reset; m_buffer keeps its bytes until the next nextPacketSize() replaces
    // them.
    m_peeked = false;
    return {};
}

}  // namespace kavelo
