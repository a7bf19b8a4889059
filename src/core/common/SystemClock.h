#pragma once

#include <thread>

#include "common/Clock.h"

namespace kavelo {

// The real clocks. Stateless, so any thread may use it.
class SystemClock final : public Clock {
public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    void sleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace kavelo
