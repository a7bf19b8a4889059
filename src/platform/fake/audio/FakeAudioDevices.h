#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioDevices.h"
#include "common/Clock.h"

namespace kavelo {

// What a scripted endpoint delivers.
enum class FakeSignal {
    Sine,        // a sine in every channel
    Zeros,       // packets of zero bytes
    SilentFlag,  // packets marked silent
    NoPackets,   // nothing at all
};

struct FakeEndpoint {
    std::string id;
    std::string friendlyName;
    DeviceFlow flow = DeviceFlow::Capture;
    CaptureFormat format;  // blockSize is derived from channels and bits
    FakeSignal signal = FakeSignal::Sine;
    double frequency = 440.0;
    double amplitude = 0.5;
    int packetMilliseconds = 10;
    bool active = true;
};

// Scripted audio devices for tests and `kavelo-headless --audio fake`: endpoints in any
// layout, signals paced by the given clock, and device events on command (unplug, plug,
// default change), which reach listeners at once on the calling thread.
// Thread-safe: m_mutex guards the endpoints, defaults and counters; m_listenerMutex guards
// the listeners and is held while they run, so an unsubscribed listener is never called.
class FakeAudioDevices final : public AudioDevices {
public:
    explicit FakeAudioDevices(Clock& clock) : m_clock(clock) {}

    // Set-up and scripted events.
    void addEndpoint(FakeEndpoint endpoint);
    void removeEndpoint(const std::string& id);
    void unplug(const std::string& id);
    void plug(const std::string& id);
    void setDefault(DeviceFlow flow, std::optional<std::string> id);
    void setSignal(const std::string& id, FakeSignal signal);
    void setNotificationsAvailable(bool available);

    // Observations for tests.
    int openCount(const std::string& id) const;
    int openStreams() const;
    // "+id" for every stream opened and "-id" for every stream closed, in order.
    std::vector<std::string> openLog() const;
    int listenerCount() const;

    // AudioDevices
    Result<std::vector<CaptureEndpoint>> activeCaptureEndpoints() override;
    Result<std::optional<std::string>> defaultEndpoint(DeviceFlow flow) override;
    Result<std::unique_ptr<CaptureStream>> openCapture(const std::string& endpointId,
                                                       bool loopback) override;
    Result<std::unique_ptr<NotificationSubscription>> subscribe(
        DeviceNotificationListener& listener) override;

private:
    class Stream;
    class Subscription;
    friend class Stream;
    friend class Subscription;

    struct EndpointState {
        FakeEndpoint spec;
        std::uint64_t generation = 0;  // bumped by every unplug, so open streams fail
    };

    template <class Call>
    void notify(Call call);
    void unsubscribe(DeviceNotificationListener* listener);

    Clock& m_clock;
    mutable std::mutex m_mutex;
    std::vector<EndpointState> m_endpoints;
    std::optional<std::string> m_defaultCapture;
    std::optional<std::string> m_defaultRender;
    std::map<std::string, int> m_openCounts;
    std::vector<std::string> m_openLog;
    int m_openStreams = 0;
    bool m_notificationsAvailable = true;

    mutable std::mutex m_listenerMutex;
    std::vector<DeviceNotificationListener*> m_listeners;
};

}  // namespace kavelo
