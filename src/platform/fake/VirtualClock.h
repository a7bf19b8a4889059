#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "common/Clock.h"

namespace kavelo {

// A clock that only moves when told to, for deterministic tests of timing rules.
// In auto-advance mode sleepFor() moves time forward itself and returns at once, so a
// single-threaded loop runs minutes of virtual time instantly. Otherwise sleepFor() blocks
// until another thread advances the clock past the wake-up time.
// Thread-safe: m_mutex guards m_now, m_sleepers and m_wakeTimes; m_changed signals every
// advance and every change of the sleepers.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(bool autoAdvance = false) : m_autoAdvance(autoAdvance) {}

    MonotonicTime now() const override {
        std::lock_guard lock(m_mutex);
        return MonotonicTime(m_now);
    }
    WallTime wallNow() const override {
        std::lock_guard lock(m_mutex);
        return WallTime(std::chrono::duration_cast<WallTime::duration>(m_wallOrigin + m_now));
    }
    void sleepFor(Duration duration) override {
        std::unique_lock lock(m_mutex);
        const Duration wake = m_now + duration;
        if (m_autoAdvance) {
            m_now = wake;
            m_changed.notify_all();
            return;
        }
        ++m_sleepers;
        const auto waiting = m_wakeTimes.insert(wake);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_now >= wake; });
        m_wakeTimes.erase(waiting);
        --m_sleepers;
        m_changed.notify_all();
    }

    void advance(Duration duration) {
        std::lock_guard lock(m_mutex);
        m_now += duration;
        m_changed.notify_all();
    }
    // Blocks until at least `count` threads are asleep in sleepFor().
    void waitForSleepers(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_sleepers >= count; });
    }

    // Blocks until at least `count` threads are asleep in sleepFor() and none of them is due,
    // i.e. every thread woken by the last advance has gone back to sleep. With a known number
    // of sleeping threads this steps a multi-threaded timeline deterministically.
    void waitUntilSettled(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return static_cast<int>(m_wakeTimes.size()) >= count &&
                   (m_wakeTimes.empty() || *m_wakeTimes.begin() > m_now);
        });
    }

private:
    const bool m_autoAdvance;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Duration m_now{std::chrono::hours(1)};
    // Wall time starts in 2026, a plausible date for time stamps in tests.
    const std::chrono::system_clock::duration m_wallOrigin{std::chrono::hours(24 * 365 * 56)};
    int m_sleepers = 0;
    std::multiset<Duration> m_wakeTimes;
};

}  // namespace kavelo
