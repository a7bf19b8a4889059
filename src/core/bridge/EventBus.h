#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/EventSink.h"

namespace kavelo {

// Delivers events to the windows through the shell's transport, then to native listeners.
// Thread-safe: emit() may be called from any thread; native listeners run on the emitting
// thread, so a listener that touches windows must post to the event loop itself.
// m_mutex guards m_listeners only; it is never held while a listener or the transport runs.
class EventBus final : public EventSink {
public:
    using Listener = std::function<void(const Json& payload)>;

    explicit EventBus(EventSink& transport) : m_transport(transport) {}

    void listen(std::string name, Listener listener);

    Status emit(std::string_view name, const Json& payload,
                std::string_view target = kAllWindows) override;

private:
    EventSink& m_transport;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, Listener>> m_listeners;
};

}  // namespace kavelo
