#pragma once

#include <chrono>

namespace kavelo {

// Every timing decision of the core goes through a Clock, so tests can run minutes of
// watchdog restarts or deep-link windows on a virtual clock in milliseconds.
// All functions may be called from any thread.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using MonotonicTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    virtual MonotonicTime now() const = 0;
    virtual WallTime wallNow() const = 0;
    virtual void sleepFor(Duration duration) = 0;
};

// Whole milliseconds from `earlier` to `later`, truncated like an integer division.
inline long long elapsedMilliseconds(Clock::MonotonicTime earlier, Clock::MonotonicTime later) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
}

}  // namespace kavelo
