/*
 * Answers the device questions of the capture code from a PulseAudio server and turns server
 * events into listener calls. All methods share one connection that connection() creates lazily
 * and replaces once it is no longer ready. Every query runs under that connection's loop lock: a C
 * callback fills a small struct and signals the loop, and await() waits for that signal. Watching
 * reads the current defaults and sources first, then compares each later event against those
 * cached values. m_mutex guards the connection and m_watching, and m_listenerMutex guards the
 * listener list; when both are taken, m_mutex comes first.
 */
#include "PulseAudioDevices.h"

#include "PulseCaptureStream.h"

namespace kavelo {
namespace {

// A source that can be recorded from: not the monitor of a sink, and not a port that
// reports its jack as unplugged.
bool isMonitor(const pa_source_info& info) {
    // A monitor source mirrors what a sink plays, which is why it is kept apart from microphones.
    return info.monitor_of_sink != PA_INVALID_INDEX;
}

// A source with no active port, or whose port has unknown availability, counts as active; only a
// port explicitly reported as unplugged makes it inactive.
bool isActive(const pa_source_info& info) {
    return !(info.active_port && info.active_port->available == PA_PORT_AVAILABLE_NO);
}

// The loop pointer travels with the result so the C callback can wake the thread waiting in
// await().
struct ServerDefaults {
    PulseLoop* loop;
    std::string source;
    std::string sink;
};

// Callers hold the connection's Lock around this call. The callback runs once and always signals,
// even when the server sends no info.
bool readServerDefaults(PulseConnection& connection, ServerDefaults& defaults) {
    auto* operation = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* defaults = static_cast<ServerDefaults*>(data);
            if (info) {
                // Null names become empty strings, and defaultEndpoint treats an empty sink as
                // having no default.
                defaults->source = info->default_source_name ? info->default_source_name : "";
                defaults->sink = info->default_sink_name ? info->default_sink_name : "";
            }
            PulseConnection::signal(defaults->loop);
        },
        &defaults);
    return connection.await(operation);
}

// The four vectors are parallel: index i in each one describes the same source.
struct SourceList {
    PulseLoop* loop;
    std::vector<std::string> names;
    std::vector<std::string> descriptions;
    std::vector<bool> monitors;
    std::vector<bool> active;
};

bool readSources(PulseConnection& connection, SourceList& list) {
    auto* operation = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* list = static_cast<SourceList*>(data);
            // PulseAudio calls this once for each source with eol 0, then once more with eol set.
            // Signalling only then makes await return after the whole list has arrived.
            if (info && eol == 0) {
                list->names.emplace_back(info->name ? info->name : "");
                list->descriptions.emplace_back(info->description ? info->description : "");
                list->monitors.push_back(isMonitor(*info));
                list->active.push_back(isActive(*info));
            }
            if (eol != 0)
                PulseConnection::signal(list->loop);
        },
        &list);
    return connection.await(operation);
}

}  // namespace

// Destroying a subscription removes its listener. Because it holds a reference to the devices
// object, it must be destroyed before that object.
class PulseAudioDevices::Subscription final : public NotificationSubscription {
public:
    Subscription(PulseAudioDevices& devices, DeviceNotificationListener& listener)
        : m_devices(devices), m_listener(&listener) {}
    ~Subscription() override { m_devices.unsubscribe(m_listener); }

private:
    PulseAudioDevices& m_devices;
    DeviceNotificationListener* m_listener;
};

PulseAudioDevices::PulseAudioDevices(std::chrono::milliseconds answerTimeout)
    : m_answerTimeout(answerTimeout) {}

// Only this object's reference is dropped here; capture streams that share the connection keep it
// alive until they close.
PulseAudioDevices::~PulseAudioDevices() {
    std::lock_guard lock(m_mutex);
    m_connection.reset();
}

// Readiness is checked under the loop lock because the loop thread updates the connection's state.
Result<std::shared_ptr<PulseConnection>> PulseAudioDevices::connection() {
    std::lock_guard lock(m_mutex);
    if (m_connection) {
        PulseConnection::Lock loopLock(*m_connection);
        if (m_connection->isReady())
            return m_connection;
    }
    // First use, or the server went away: connect afresh. Streams of the old connection keep
    // it alive until they close.
    auto connected = PulseConnection::connect("Kavelo", m_answerTimeout);
    if (!connected)
        return connected.error();
    m_connection = std::make_shared<PulseConnection>(std::move(connected.value()));
    // A fresh connection has no subscription callback yet, so watching is marked off and restarted
    // below when listeners are waiting.
    m_watching = false;
    bool wanted;
    {
        std::lock_guard listenerLock(m_listenerMutex);
        wanted = !m_listeners.empty();
    }
    if (wanted) {
        startWatching(*m_connection);
        m_watching = true;
    }
    return m_connection;
}

Result<std::vector<CaptureEndpoint>> PulseAudioDevices::activeCaptureEndpoints() {
    auto shared = connection();
    if (!shared)
        return shared.error();
    PulseConnection& pulse = *shared.value();
    PulseConnection::Lock lock(pulse);
    SourceList list{pulse.loop(), {}, {}, {}, {}};
    if (!readSources(pulse, list))
        return Error{"PulseAudio: " + pulse.lastError()};
    std::vector<CaptureEndpoint> endpoints;
    // For example, with sources [mic, speakers.monitor] and monitors [false, true], only mic is
    // returned, and only if its port is not unplugged.
    for (std::size_t i = 0; i < list.names.size(); ++i) {
        if (!list.monitors[i] && list.active[i])
            endpoints.push_back({list.names[i], list.descriptions[i]});
    }
    return endpoints;
}

Result<std::optional<std::string>> PulseAudioDevices::defaultEndpoint(DeviceFlow flow) {
    auto shared = connection();
    if (!shared)
        return shared.error();
    PulseConnection& pulse = *shared.value();
    PulseConnection::Lock lock(pulse);
    ServerDefaults defaults{pulse.loop(), {}, {}};
    if (!readServerDefaults(pulse, defaults))
        return Error{"PulseAudio: " + pulse.lastError()};
    // For playback the server's default sink is returned as is; an empty name means there is none.
    if (flow == DeviceFlow::Render) {
        if (defaults.sink.empty())
            return std::optional<std::string>();
        return std::optional<std::string>(defaults.sink);
    }
    // Without a microphone the server names a monitor as the default source; recording that
    // would capture the speakers twice, so there is no default microphone then.
    SourceList list{pulse.loop(), {}, {}, {}, {}};
    if (!readSources(pulse, list))
        return Error{"PulseAudio: " + pulse.lastError()};
    // If the default source is a monitor, unplugged, or missing from the list, the loop finds no
    // match and there is no default.
    for (std::size_t i = 0; i < list.names.size(); ++i) {
        if (list.names[i] == defaults.source && !list.monitors[i] && list.active[i]) {
            return std::optional<std::string>(defaults.source);
        }
    }
    return std::optional<std::string>();
}

Result<std::unique_ptr<CaptureStream>> PulseAudioDevices::openCapture(const std::string& endpointId,
                                                                      bool loopback) {
    auto shared = connection();
    if (!shared)
        return shared.error();
    std::string source = endpointId;
    // With loopback, endpointId names a sink, and the stream records that sink's monitor source
    // instead.
    if (loopback) {
        PulseConnection& pulse = *shared.value();
        PulseConnection::Lock lock(pulse);
        struct Query {
            PulseLoop* loop;
            std::string monitor;
        } query{pulse.loop(), {}};
        auto* operation = pa_context_get_sink_info_by_name(
            pulse.context(), endpointId.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* query = static_cast<Query*>(data);
                if (info && eol == 0 && info->monitor_source_name)
                    query->monitor = info->monitor_source_name;
                if (eol != 0)
                    PulseConnection::signal(query->loop);
            },
            &query);
        // Both a failed query and a sink without a monitor source end here.
        if (!pulse.await(operation) || query.monitor.empty()) {
            return Error{"PulseAudio: geen monitor voor " + endpointId};
        }
        source = query.monitor;
    }
    // The stream receives the shared connection, so it keeps that connection alive after a
    // reconnect.
    return PulseCaptureStream::open(shared.value(), source);
}

Result<std::unique_ptr<NotificationSubscription>> PulseAudioDevices::subscribe(
    DeviceNotificationListener& listener) {
    {
        std::lock_guard listenerLock(m_listenerMutex);
        // The listener is added before connection() runs, so a fresh connect sees it and starts
        // watching itself. The block below covers a connection that was already ready but not yet
        // watched. m_watching prevents a second start.
        m_listeners.push_back(&listener);
    }
    auto shared = connection();
    {
        std::lock_guard lock(m_mutex);
        if (shared && !m_watching && m_connection) {
            startWatching(*m_connection);
            m_watching = true;
        }
    }
    if (!shared) {
        // On a connection failure the listener is removed again, and no subscription is returned.
        unsubscribe(&listener);
        return shared.error();
    }
    return std::unique_ptr<NotificationSubscription>(
        std::make_unique<Subscription>(*this, listener));
}

void PulseAudioDevices::unsubscribe(DeviceNotificationListener* listener) {
    std::lock_guard lock(m_listenerMutex);
    // Removes every entry for this listener, including those added by repeated subscribe calls.
    std::erase(m_listeners, listener);
}

template <class Call>
void PulseAudioDevices::notify(Call call) {
    // Listeners are called while m_listenerMutex is held, so a listener that subscribes or
    // unsubscribes from inside its callback would block on this same mutex.
    std::lock_guard lock(m_listenerMutex);
    for (DeviceNotificationListener* listener : m_listeners)
        call(*listener);
}

// Both callers hold m_mutex; this method also takes the loop lock. Without a successful snapshot
// the cached defaults keep their old values.
void PulseAudioDevices::startWatching(PulseConnection& connection) {
    PulseConnection::Lock lock(connection);
    // The current state first, so later events can be compared against it.
    ServerDefaults defaults{connection.loop(), {}, {}};
    if (readServerDefaults(connection, defaults)) {
        m_defaultSource = defaults.source;
        m_defaultSink = defaults.sink;
    }
    // The map is cleared because source indices belong to one server connection, and entries from
    // an old connection would not match new events.
    m_sources.clear();
    struct Query {
        PulseLoop* loop;
        std::map<std::uint32_t, SourceState>* sources;
    } query{connection.loop(), &m_sources};
    connection.await(pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* query = static_cast<Query*>(data);
            if (info && eol == 0 && !isMonitor(*info)) {
                (*query->sources)[info->index] = {info->name ? info->name : "", isActive(*info)};
            }
            if (eol != 0)
                PulseConnection::signal(query->loop);
        },
        &query));

    // The object itself is the callback's userdata, so events reach onSubscriptionEvent for as
    // long as the connection delivers them.
    pa_context_set_subscribe_callback(
        connection.context(),
        [](pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
           void* self) {
            static_cast<PulseAudioDevices*>(self)->onSubscriptionEvent(context, type, index);
        },
        this);
    // Only source and server events are subscribed; sinks appearing or leaving produce no
    // callbacks.
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    connection.await(pa_context_subscribe(
        connection.context(), mask,
        [](pa_context*, int, void* loop) { PulseConnection::signal(loop); }, connection.loop()));
}

// Runs on the loop's thread with the loop locked. Queries started here answer later on the
// same thread; nothing here may wait.
void PulseAudioDevices::onSubscriptionEvent(pa_context* context, pa_subscription_event_type_t type,
                                            std::uint32_t index) {
    // The event type packs the facility (which kind of object) and the kind (new, change, remove)
    // into one value.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;

    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // Fires for many server changes; only a changed default counts.
        pa_operation* operation = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* self) {
                // A failed query gives no info and changes nothing, so the cached defaults stay as
                // they were.
                if (!info)
                    return;
                auto* devices = static_cast<PulseAudioDevices*>(self);
                const std::string source =
                    info->default_source_name ? info->default_source_name : "";
                const std::string sink = info->default_sink_name ? info->default_sink_name : "";
                if (source != devices->m_defaultSource) {
                    devices->m_defaultSource = source;
                    devices->notify(
                        [&](auto& l) { l.onDefaultDeviceChanged(DeviceFlow::Capture, source); });
                }
                if (sink != devices->m_defaultSink) {
                    devices->m_defaultSink = sink;
                    devices->notify(
                        [&](auto& l) { l.onDefaultDeviceChanged(DeviceFlow::Render, sink); });
                }
            },
            this);
        // Dropping this reference does not cancel the query; its callback still runs later on the
        // loop thread.
        if (operation)
            pa_operation_unref(operation);
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE)
        return;

    // Only sources in the cache are reported as removed. Monitors never enter the cache, so their
    // removal is ignored.
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto found = m_sources.find(index);
        if (found == m_sources.end())
            return;
        const std::string name = found->second.name;
        m_sources.erase(found);
        notify([&](auto& l) { l.onDeviceRemoved(name); });
        return;
    }
    // New sources, and changes, which fire on every stream that attaches: only a changed
    // availability is passed on.
    struct Query {
        PulseAudioDevices* devices;
    };
    // The query lives on the heap because its callback runs after this method has returned. It is
    // deleted on the final eol call, or right away below when the operation could not start.
    auto* query = new Query{this};
    pa_operation* operation = pa_context_get_source_info_by_index(
        context, index,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* query = static_cast<Query*>(data);
            // A non-zero eol marks both the end of the answer and an error, so either case frees
            // the query.
            if (eol != 0 || !info) {
                if (eol != 0)
                    delete query;
                return;
            }
            if (isMonitor(*info))
                return;
            PulseAudioDevices& devices = *query->devices;
            const std::string name = info->name ? info->name : "";
            const bool active = isActive(*info);
            auto known = devices.m_sources.find(info->index);
            // A source seen for the first time is reported as added, then as active when its port
            // is usable. For example, a newly plugged headset microphone produces onDeviceAdded
            // followed by onDeviceStateChanged(name, true).
            if (known == devices.m_sources.end()) {
                devices.m_sources[info->index] = {name, active};
                devices.notify([&](auto& l) {
                    l.onDeviceAdded(name);
                    if (active)
                        l.onDeviceStateChanged(name, true);
                });
            } else if (known->second.active != active) {
                known->second.active = active;
                devices.notify([&](auto& l) { l.onDeviceStateChanged(name, active); });
            }
        },
        query);
    if (operation) {
        pa_operation_unref(operation);
    } else {
        delete query;
    }
}

}  // namespace kavelo
