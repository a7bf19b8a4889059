#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/EventSink.h"
#include "common/Result.h"
#include "meeting_detect/MeetingSources.h"

namespace kavelo {

// The name every detector thread carries (platforms that limit thread names cut it).
inline constexpr std::string_view kDetectorThreadName = "kavelo-meeting-detect";

// Starts and stops the meeting detector: a slot that is empty or holds the running detector's
// stop flag (true while that detector should run).
// Threads: start() and stop() run on the event-loop thread; each detector thread owns its
// MeetingSources and reads only its own flag. m_mutex guards m_slot and m_workers and is held
// only inside start(), stop(), runningThreads() and shutdown(), never by a detector thread.
// `events` and `clock` must outlive the handle; the destructor stops and joins every detector.
class MeetingDetectHandle {
public:
    // Called on each new detector thread to make that thread's sources; nullptr ends the
    // thread at once. Must be safe to call from any thread.
    using SourcesFactory = std::function<std::unique_ptr<MeetingSources>()>;

    MeetingDetectHandle(EventSink& events, Clock& clock, SourcesFactory factory);
    ~MeetingDetectHandle();
    MeetingDetectHandle(const MeetingDetectHandle&) = delete;
    MeetingDetectHandle& operator=(const MeetingDetectHandle&) = delete;

    // Starts a detector thread unless one runs already.
    Status start();
    // Tells the running detector to stop and answers at once; the thread ends within one
    // sleep slice or at the end of the pass it is in.
    Status stop();
    // Stops the detector and waits until every detector thread has ended.
    void shutdown();

    bool isRunning();
    // Detector threads that have not ended yet (a stopped one may still finish its pass).
    std::size_t runningThreads();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void joinFinishedWorkers();  // with m_mutex held

    EventSink& m_events;
    Clock& m_clock;
    const SourcesFactory m_factory;

    std::mutex m_mutex;
    std::shared_ptr<std::atomic<bool>> m_slot;
    std::vector<Worker> m_workers;
};

}  // namespace kavelo
