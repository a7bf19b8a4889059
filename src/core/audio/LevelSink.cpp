/*
 * Throttles level reports by the time of the last emit. The first call always emits, and calls
 * within 80 ms of it are dropped.
 */
#include "audio/LevelSink.h"

namespace kavelo {

void LevelSink::operator()(float microphone, float system) {
    const Clock::MonotonicTime now = m_clock.now();
    {
        std::lock_guard lock(m_mutex);
        if (m_lastEmit && now - *m_lastEmit < kInterval)
            return;
        m_lastEmit = now;
    }
    (void)m_events.emit("audio://level", Json{{"mic", microphone}, {"system", system}});
}

}  // namespace kavelo
