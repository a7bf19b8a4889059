#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PulseConnection.h"
#include "audio/AudioDevices.h"

namespace kavelo {

// The system's audio devices through a PulseAudio (or pipewire-pulse) server. Sources are
// the capture endpoints (their `name` the identifier, their `description` the friendly
// name); the monitor source of a sink is its loopback; monitors are never microphones.
// Thread-safe: m_mutex guards m_connection (replaced when the server connection was lost)
// and is taken before the connection's loop lock, never inside a libpulse callback. The
// subscription cache (m_sources, m_defaultSource, m_defaultSink) belongs to the loop's thread
// and is guarded by the loop lock. m_listenerMutex guards m_listeners and is held while
// listeners run, so no listener is called after it unsubscribed.
class PulseAudioDevices final : public AudioDevices {
public:
    explicit PulseAudioDevices(
        std::chrono::milliseconds answerTimeout = PulseConnection::kAnswerTimeout);
    ~PulseAudioDevices() override;

    Result<std::vector<CaptureEndpoint>> activeCaptureEndpoints() override;
    Result<std::optional<std::string>> defaultEndpoint(DeviceFlow flow) override;
    Result<std::unique_ptr<CaptureStream>> openCapture(const std::string& endpointId,
                                                       bool loopback) override;
    Result<std::unique_ptr<NotificationSubscription>> subscribe(
        DeviceNotificationListener& listener) override;

    // Fragment and buffer of a capture stream: the server's CPU grows steeply with smaller
    // fragments, and the engine's 10 ms polling drains whatever has arrived.
    static constexpr int kFragmentMilliseconds = 40;
    static constexpr int kBufferMilliseconds = 2000;

    struct SourceState {
        std::string name;
        bool active = true;
    };

private:
    class Subscription;
    friend class Subscription;

    Result<std::shared_ptr<PulseConnection>> connection();
    void unsubscribe(DeviceNotificationListener* listener);
    // Loop-thread side of the notifications.
    void startWatching(PulseConnection& connection);
    void onSubscriptionEvent(pa_context* context, pa_subscription_event_type_t type,
                             std::uint32_t index);
    template <class Call>
    void notify(Call call);

    const std::chrono::milliseconds m_answerTimeout;
    std::mutex m_mutex;
    std::shared_ptr<PulseConnection> m_connection;
    bool m_watching = false;

    // Loop thread only.
    std::map<std::uint32_t, SourceState> m_sources;
    std::string m_defaultSource;
    std::string m_defaultSink;

    std::mutex m_listenerMutex;
    std::vector<DeviceNotificationListener*> m_listeners;
};

}  // namespace kavelo
