/*
 * Sends each event to the transport first and then, for broadcasts only, to the native listeners
 * registered under that exact name.
 */
#include "bridge/EventBus.h"

namespace kavelo {

void EventBus::listen(std::string name, Listener listener) {
    std::lock_guard lock(m_mutex);
    m_listeners.emplace_back(std::move(name), std::move(listener));
}

Status EventBus::emit(std::string_view name, const Json& payload, std::string_view target) {
    Status delivered = m_transport.emit(name, payload, target);
    // Listeners run even when the transport failed, and the transport's status is returned
    // regardless of what they do.
    if (target == kAllWindows) {
        // The matches are copied under the lock and called after it is released, so a listener may
        // itself call listen or emit.
        std::vector<Listener> matching;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [listenerName, listener] : m_listeners) {
                if (listenerName == name)
                    matching.push_back(listener);
            }
        }
        for (const Listener& listener : matching)
            listener(payload);
    }
    return delivered;
}

}  // namespace kavelo
