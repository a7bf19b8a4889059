/*
 * Collects every event passed to emit under one mutex, and signals a condition variable so a test
 * thread can block until background threads have emitted what it expects. Readers get copies of
 * the list, either whole or filtered by name. waitForCount is built on waitFor.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/EventSink.h"

namespace kavelo::testing {

// Keeps every emitted event, from any thread, and lets a test wait for one.
class RecordedEvents final : public EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    // The third argument is ignored. notify_all after each append lets every pending waitFor check
    // its predicate again.
    Status emit(std::string_view name, const Json& payload, std::string_view) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(name), payload});
        m_changed.notify_all();
        return {};
    }

    std::vector<Event> all() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<Json> named(const std::string& name) const {
        std::lock_guard lock(m_mutex);
        std::vector<Json> payloads;
        for (const Event& event : m_events) {
            if (event.name == name)
                payloads.push_back(event.payload);
        }
        return payloads;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    // Waits until `predicate` holds for the recorded events, or the timeout passes.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before any waiting, so a condition that already holds returns
        // at once. It runs with the mutex held, so it must not call all, named or clear.
        return m_changed.wait_for(lock, timeout, [&] { return predicate(m_events); });
    }
    bool waitForCount(const std::string& name, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitFor(
            [&](const std::vector<Event>& events) {
                std::size_t found = 0;
                for (const Event& event : events)
                    found += event.name == name;
                return found >= count;
            },
            timeout);
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

}  // namespace kavelo::testing
