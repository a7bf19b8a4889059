#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kavelo {

// Download progress in whole percent, from the downloading thread to one reader thread.
// Thread-safe: m_mutex guards m_values and m_closed.
class ProgressChannel {
public:
    void send(int percent) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            m_values.push_back(percent);
        }
        m_wake.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_all();
    }

    // The next value in order; none once the channel is closed and drained.
    std::optional<int> receive() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_values.empty() || m_closed; });
        if (m_values.empty())
            return std::nullopt;
        const int value = m_values.front();
        m_values.pop_front();
        return value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<int> m_values;
    bool m_closed = false;
};

}  // namespace kavelo
