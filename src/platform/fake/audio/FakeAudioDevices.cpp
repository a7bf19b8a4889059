/*
 * Simulates audio endpoints in memory. Each FakeEndpoint is stored with a generation counter, and
 * openCapture hands out Stream objects. On every call a Stream re-reads its endpoint under
 * m_mutex, so unplug, removal or a signal switch affects open streams at once. Streams pace their
 * packets against the shared Clock, one packet per packetMilliseconds, and either write a sine or
 * leave the buffer zeroed. A scripted event updates state under m_mutex, releases that lock, then
 * calls listeners under m_listenerMutex on the calling thread. Counters and the open log record
 * opens and closes for tests.
 */
#include "FakeAudioDevices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kavelo {

// One open stream of a scripted endpoint. Used by one capture thread; it reads the
// endpoint's current state under the devices' lock.
class FakeAudioDevices::Stream final : public CaptureStream {
public:
    // The stream copies the endpoint's spec, so its format stays fixed even if the endpoint
    // changes later. packetFrames is rate times packet length in ms over 1000, with a minimum of
    // 1; 48000 Hz with 10 ms gives 480 frames. The first packet is due one packet duration after
    // opening.
    Stream(FakeAudioDevices& devices, std::string id, std::uint64_t generation, FakeEndpoint spec)
        : m_devices(devices),
          m_id(std::move(id)),
          m_generation(generation),
          m_format(spec.format),
          m_frequency(spec.frequency),
          m_amplitude(spec.amplitude),
          m_packetFrames(
              std::max<std::uint32_t>(1, spec.format.rate * spec.packetMilliseconds / 1000)),
          m_packetDuration(std::chrono::milliseconds(spec.packetMilliseconds)),
          m_nextPacket(devices.m_clock.now() + m_packetDuration) {}

    // The destructor reaches back into the devices, so FakeAudioDevices must outlive every stream;
    // each close is counted here however the stream ends.
    ~Stream() override {
        std::lock_guard lock(m_devices.m_mutex);
        --m_devices.m_openStreams;
        m_devices.m_openLog.push_back("-" + m_id);
    }

    CaptureFormat format() const override { return m_format; }

    Result<std::uint32_t> nextPacketSize() override {
        auto signal = currentSignal();
        // A null result means the endpoint was removed, is inactive, or was unplugged after this
        // stream opened. plug() alone does not revive the stream, because the generation stays
        // bumped.
        if (!signal)
            return Error{"het apparaat is verdwenen"};
        if (*signal == FakeSignal::NoPackets) {
            // With no packets the due time keeps sliding forward, so switching back to a real
            // signal waits one full packet duration instead of releasing a backlog.
            m_nextPacket = m_devices.m_clock.now() + m_packetDuration;
            return 0u;
        }
        // Before the due time there is nothing to read; when a packet is ready it is always
        // exactly m_packetFrames frames.
        if (m_devices.m_clock.now() < m_nextPacket)
            return 0u;
        return m_packetFrames;
    }

    Result<CapturePacket> readPacket() override {
        auto signal = currentSignal();
        if (!signal)
            return Error{"het apparaat is verdwenen"};
        // The buffer is zero-filled, which is all that Zeros and SilentFlag need; only Sine writes
        // samples. The packet points into m_buffer, so the next readPacket overwrites its data.
        const std::size_t size = std::size_t(m_packetFrames) * m_format.blockSize;
        m_buffer.assign(size, 0);
        CapturePacket packet{m_packetFrames, *signal == FakeSignal::SilentFlag, m_buffer.data(),
                             size};
        if (*signal == FakeSignal::Sine)
            fillSine();
        return packet;
    }

    Status releasePacket() override {
        // The next due time is advanced from the previous one, not from now, which keeps the
        // average rate exact. With 10 ms packets and a first read 35 ms late, three more packets
        // are ready back to back before pacing resumes.
        m_nextPacket += m_packetDuration;
        return {};
    }

private:
    std::optional<FakeSignal> currentSignal() {
        std::lock_guard lock(m_devices.m_mutex);
        for (const EndpointState& endpoint : m_devices.m_endpoints) {
            if (endpoint.spec.id == m_id) {
                // The generation check is what makes unplug fail the streams that were opened
                // before it.
                if (!endpoint.spec.active || endpoint.generation != m_generation)
                    return std::nullopt;
                return endpoint.spec.signal;
            }
        }
        return std::nullopt;
    }

    void fillSine() {
        // A channel count of 0 is treated as 1, which matches the block size that addEndpoint
        // derived.
        const std::size_t channels = std::max<std::uint16_t>(1, m_format.channels);
        const std::size_t bytesPerSample = m_format.bitsPerSample / 8;
        std::uint8_t* cursor = m_buffer.data();
        for (std::uint32_t frame = 0; frame < m_packetFrames; ++frame) {
            const double value = m_amplitude * std::sin(2.0 * std::numbers::pi * m_frequency *
                                                        double(m_sampleIndex++) / m_format.rate);
            for (std::size_t channel = 0; channel < channels; ++channel) {
                writeSample(cursor, value);
                cursor += bytesPerSample;
            }
        }
    }

    void writeSample(std::uint8_t* out, double value) const {
        // 32-bit float samples are copied as they are, in host byte order. Integer samples are
        // scaled to full range and written little-endian; 0.5 as s16 becomes 16384, bytes 00 40.
        // Any other layout leaves the zeros in place.
        if (m_format.isFloat && m_format.bitsPerSample == 32) {
            const float sample = static_cast<float>(value);
            std::memcpy(out, &sample, 4);
        } else if (m_format.bitsPerSample == 16) {
            const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
            out[0] = static_cast<std::uint8_t>(sample & 0xFF);
            out[1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
        } else if (m_format.bitsPerSample == 24) {
            const auto sample = static_cast<std::int32_t>(std::lround(value * 8388607.0));
            out[0] = static_cast<std::uint8_t>(sample & 0xFF);
            out[1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
            out[2] = static_cast<std::uint8_t>((sample >> 16) & 0xFF);
        }
    }

    FakeAudioDevices& m_devices;
    const std::string m_id;
    const std::uint64_t m_generation;
    const CaptureFormat m_format;
    const double m_frequency;
    const double m_amplitude;
    const std::uint32_t m_packetFrames;
    const Clock::Duration m_packetDuration;
    Clock::MonotonicTime m_nextPacket;
    std::uint64_t m_sampleIndex = 0;
    std::vector<std::uint8_t> m_buffer;
};

class FakeAudioDevices::Subscription final : public NotificationSubscription {
public:
    Subscription(FakeAudioDevices& devices, DeviceNotificationListener& listener)
        : m_devices(devices), m_listener(&listener) {}
    // Dropping the subscription detaches its listener. unsubscribe takes m_listenerMutex, so it
    // first waits for any notification already in progress.
    ~Subscription() override { m_devices.unsubscribe(m_listener); }

private:
    FakeAudioDevices& m_devices;
    DeviceNotificationListener* m_listener;
};

template <class Call>
void FakeAudioDevices::notify(Call call) {
    // The listener lock is held while the callbacks run. A callback must not subscribe,
    // unsubscribe or call listenerCount on the same thread, because std::mutex is not recursive.
    std::lock_guard lock(m_listenerMutex);
    for (DeviceNotificationListener* listener : m_listeners)
        call(*listener);
}

void FakeAudioDevices::unsubscribe(DeviceNotificationListener* listener) {
    std::lock_guard lock(m_listenerMutex);
    std::erase(m_listeners, listener);
}

void FakeAudioDevices::addEndpoint(FakeEndpoint endpoint) {
    const std::uint16_t channels = std::max<std::uint16_t>(1, endpoint.format.channels);
    // blockSize is always recomputed, overriding any value the caller set. Two channels of float32
    // give 8 bytes per frame, and six channels of s24 give 18.
    endpoint.format.blockSize =
        static_cast<std::uint16_t>(channels * endpoint.format.bitsPerSample / 8);
    // id and active are copied out before the endpoint is moved into the list, because the
    // notification below runs after the move.
    const std::string id = endpoint.id;
    const bool active = endpoint.active;
    {
        std::lock_guard lock(m_mutex);
        // Duplicate ids are not rejected. Lookups act on the first match, while unplug, plug,
        // setSignal and removeEndpoint act on every match.
        m_endpoints.push_back({std::move(endpoint), 0});
    }
    notify([&](DeviceNotificationListener& listener) {
        // Listeners hear of the addition first and then, for an active endpoint, of its change to
        // active.
        listener.onDeviceAdded(id);
        if (active)
            listener.onDeviceStateChanged(id, true);
    });
}

void FakeAudioDevices::removeEndpoint(const std::string& id) {
    {
        std::lock_guard lock(m_mutex);
        // Open streams for this id fail on their next call, because currentSignal no longer finds
        // the endpoint.
        std::erase_if(m_endpoints, [&](const EndpointState& e) { return e.spec.id == id; });
    }
    notify([&](DeviceNotificationListener& listener) { listener.onDeviceRemoved(id); });
}

void FakeAudioDevices::unplug(const std::string& id) {
    {
        std::lock_guard lock(m_mutex);
        for (EndpointState& endpoint : m_endpoints) {
            if (endpoint.spec.id == id) {
                endpoint.spec.active = false;
                // Bumping the generation makes streams opened before this point fail, even after
                // plug() makes the endpoint active again. Streams opened after that use the new
                // generation.
                ++endpoint.generation;
            }
        }
    }
    // The state-change notification is sent even when no endpoint has this id.
    notify([&](DeviceNotificationListener& listener) { listener.onDeviceStateChanged(id, false); });
}

void FakeAudioDevices::plug(const std::string& id) {
    {
        std::lock_guard lock(m_mutex);
        for (EndpointState& endpoint : m_endpoints) {
            if (endpoint.spec.id == id)
                endpoint.spec.active = true;
        }
    }
    notify([&](DeviceNotificationListener& listener) { listener.onDeviceStateChanged(id, true); });
}

void FakeAudioDevices::setDefault(DeviceFlow flow, std::optional<std::string> id) {
    {
        // The default is stored as given, without checking that the id exists; defaultEndpoint
        // filters it when it is read.
        std::lock_guard lock(m_mutex);
        (flow == DeviceFlow::Capture ? m_defaultCapture : m_defaultRender) = id;
    }
    notify([&](DeviceNotificationListener& listener) {
        // Listeners receive an empty string when the default is cleared.
        listener.onDefaultDeviceChanged(flow, id.value_or(""));
    });
}

// No notification is sent; streams see the new signal on their next call.
void FakeAudioDevices::setSignal(const std::string& id, FakeSignal signal) {
    std::lock_guard lock(m_mutex);
    for (EndpointState& endpoint : m_endpoints) {
        if (endpoint.spec.id == id)
            endpoint.spec.signal = signal;
    }
}

void FakeAudioDevices::setNotificationsAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    // This affects only later subscribe calls; existing subscriptions remain.
    m_notificationsAvailable = available;
}

int FakeAudioDevices::openCount(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_openCounts.find(id);
    // Only opens are counted and closes are never subtracted, so this is how many times the id was
    // ever opened.
    return found == m_openCounts.end() ? 0 : found->second;
}

int FakeAudioDevices::openStreams() const {
    std::lock_guard lock(m_mutex);
    return m_openStreams;
}

std::vector<std::string> FakeAudioDevices::openLog() const {
    std::lock_guard lock(m_mutex);
    return m_openLog;
}

int FakeAudioDevices::listenerCount() const {
    std::lock_guard lock(m_listenerMutex);
    return static_cast<int>(m_listeners.size());
}

Result<std::vector<CaptureEndpoint>> FakeAudioDevices::activeCaptureEndpoints() {
    std::lock_guard lock(m_mutex);
    std::vector<CaptureEndpoint> endpoints;
    for (const EndpointState& endpoint : m_endpoints) {
        if (endpoint.spec.flow == DeviceFlow::Capture && endpoint.spec.active) {
            endpoints.push_back({endpoint.spec.id, endpoint.spec.friendlyName});
        }
    }
    return endpoints;
}

Result<std::optional<std::string>> FakeAudioDevices::defaultEndpoint(DeviceFlow flow) {
    std::lock_guard lock(m_mutex);
    const std::optional<std::string>& id =
        flow == DeviceFlow::Capture ? m_defaultCapture : m_defaultRender;
    // A default that is unset, unknown or inactive reads as no default.
    if (!id)
        return std::optional<std::string>();
    for (const EndpointState& endpoint : m_endpoints) {
        if (endpoint.spec.id == *id && endpoint.spec.active)
            return id;
    }
    return std::optional<std::string>();
}

Result<std::unique_ptr<CaptureStream>> FakeAudioDevices::openCapture(const std::string& endpointId,
                                                                     bool loopback) {
    std::lock_guard lock(m_mutex);
    // Loopback capture opens a render endpoint, and plain capture needs a capture endpoint, so an
    // id with the wrong flow is reported as unknown.
    const DeviceFlow wanted = loopback ? DeviceFlow::Render : DeviceFlow::Capture;
    for (const EndpointState& endpoint : m_endpoints) {
        if (endpoint.spec.id != endpointId || endpoint.spec.flow != wanted)
            continue;
        if (!endpoint.spec.active)
            return Error{"het apparaat is niet actief"};
        // The counters are updated under the same lock as the lookup, so the open is recorded
        // before the stream is constructed.
        ++m_openCounts[endpointId];
        m_openLog.push_back("+" + endpointId);
        ++m_openStreams;
        return std::unique_ptr<CaptureStream>(
            std::make_unique<Stream>(*this, endpointId, endpoint.generation, endpoint.spec));
    }
    return Error{"onbekend apparaat: " + endpointId};
}

Result<std::unique_ptr<NotificationSubscription>> FakeAudioDevices::subscribe(
    DeviceNotificationListener& listener) {
    {
        std::lock_guard lock(m_mutex);
        // When notifications are switched off, subscribe fails and no listener is stored.
        if (!m_notificationsAvailable)
            return Error{"geen apparaatmeldingen"};
    }
    std::lock_guard lock(m_listenerMutex);
    m_listeners.push_back(&listener);
    return std::unique_ptr<NotificationSubscription>(
        std::make_unique<Subscription>(*this, listener));
}

}  // namespace kavelo
