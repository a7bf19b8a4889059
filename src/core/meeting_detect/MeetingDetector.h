#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "common/Clock.h"
#include "common/EventSink.h"
#include "common/Result.h"
#include "meeting_detect/MeetingCatalog.h"
#include "meeting_detect/MeetingSnapshot.h"
#include "meeting_detect/MeetingSources.h"

namespace kavelo {

inline constexpr std::string_view kMeetingStateEvent = "kavelo://meeting-state";
inline constexpr std::chrono::milliseconds kBusyInterval{3000};
inline constexpr std::chrono::milliseconds kIdleInterval{15000};
inline constexpr std::chrono::milliseconds kSleepSlice{500};

// The detection loop of one detector thread: a pass over processes, windows and capture
// sessions, a report when the result changed, then a sleep of 3 s (15 s when nothing
// meeting-related runs) in slices, so a stop takes effect within one slice.
// Owned by its detector thread; only `keepRunning` is shared (written by the stop command).
class MeetingDetector {
public:
    MeetingDetector(MeetingSources& sources, EventSink& events, Clock& clock);

    // Reads everything once. An error means the capture sessions could not be listed.
    Result<MeetingSnapshot> takeSnapshot();

    // One pass with its report; answers how long to sleep before the next one.
    Clock::Duration runPass();

    // Passes and sleeps until `keepRunning` turns false.
    void run(const std::atomic<bool>& keepRunning);

private:
    MeetingSources& m_sources;
    EventSink& m_events;
    Clock& m_clock;
    MeetingCatalog m_catalog;
    std::optional<MeetingSnapshot> m_previous;
};

// Sleeps `duration` on `clock` in slices of at most kSleepSlice and returns early, after the
// slice in progress, when `keepRunning` turns false.
void sleepWhileRunning(Clock& clock, Clock::Duration duration,
                       const std::atomic<bool>& keepRunning);

}  // namespace kavelo
