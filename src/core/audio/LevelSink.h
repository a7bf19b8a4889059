#pragma once

#include <mutex>
#include <optional>

#include "common/Clock.h"
#include "common/EventSink.h"

namespace kavelo {

// Emits "audio://level" at most once per 80 ms; pairs that arrive sooner are dropped.
// Called by the encoder thread of a recording or the level thread of a monitor; m_mutex
// guards only the last emit time and is released before emitting.
class LevelSink {
public:
    static constexpr auto kInterval = std::chrono::milliseconds(80);

    LevelSink(EventSink& events, Clock& clock) : m_events(events), m_clock(clock) {}

    void operator()(float microphone, float system);

private:
    EventSink& m_events;
    Clock& m_clock;
    std::mutex m_mutex;
    std::optional<Clock::MonotonicTime> m_lastEmit;
};

}  // namespace kavelo
