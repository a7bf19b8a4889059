/*
 * Runs each detector on its own thread and tracks it as a Worker with a shared finished flag,
 * while m_slot holds the current detector's stop flag. start() first joins workers whose flag is
 * set, stop() only empties the slot and clears the flag, and shutdown() takes every worker and
 * joins it. Both flags are shared_ptrs, so a thread keeps them alive after the handle drops them.
 */
#include "meeting_detect/MeetingDetectHandle.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "meeting_detect/MeetingDetector.h"

namespace kavelo {
namespace {

// Locking a std::mutex can fail with a system error; that text is the command's answer.
Result<std::unique_lock<std::mutex>> lockHandle(std::mutex& mutex) {
    try {
        return std::unique_lock<std::mutex>(mutex);
    } catch (const std::system_error& error) {
        return Error{error.what()};
    }
}

// The factory is passed by value, so each thread calls its own copy. finished is stored on every
// path, including a null sources result or a thrown exception, so joinFinishedWorkers can join
// such a thread without blocking.
void runDetectorThread(MeetingDetectHandle::SourcesFactory factory, EventSink& events, Clock& clock,
                       std::shared_ptr<std::atomic<bool>> keepRunning,
                       std::shared_ptr<std::atomic<bool>> finished) {
    // Nothing may escape a worker thread: a failure ends this detector quietly.
    try {
        std::unique_ptr<MeetingSources> sources = factory();
        if (sources) {
            MeetingDetector detector(*sources, events, clock);
            detector.run(*keepRunning);
        }
    } catch (...) {
    }
    finished->store(true);
}

}  // namespace

MeetingDetectHandle::MeetingDetectHandle(EventSink& events, Clock& clock, SourcesFactory factory)
    : m_events(events), m_clock(clock), m_factory(std::move(factory)) {}

MeetingDetectHandle::~MeetingDetectHandle() {
    shutdown();
}

Status MeetingDetectHandle::start() {
    auto lock = lockHandle(m_mutex);
    if (!lock)
        return lock.error();
    joinFinishedWorkers();
    // A detector whose flag is still set makes start a no-op that answers success.
    if (m_slot && m_slot->load())
        return {};

    auto keepRunning = std::make_shared<std::atomic<bool>>(true);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        m_workers.push_back({std::thread(runDetectorThread, m_factory, std::ref(m_events),
                                         std::ref(m_clock), keepRunning, finished),
                             finished});
    } catch (const std::system_error& error) {
        // The slot is left as it was, so a failed thread creation changes no running state.
        return Error{std::string("meetingdetectie-thread: ") + error.what()};
    }
    m_slot = std::move(keepRunning);
    return {};
}

Status MeetingDetectHandle::stop() {
    auto lock = lockHandle(m_mutex);
    if (!lock)
        return lock.error();
    // exchange empties the slot under the lock, so a second stop finds nothing to do. The old
    // thread keeps running until it next reads its flag.
    if (auto flag = std::exchange(m_slot, nullptr))
        flag->store(false);
    return {};
}

void MeetingDetectHandle::shutdown() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        if (auto flag = std::exchange(m_slot, nullptr))
            flag->store(false);
        // The vector is moved out under the lock; the clear guarantees m_workers is empty
        // afterwards whatever the moved-from state.
        workers = std::move(m_workers);
        m_workers.clear();
    }
    // Joined without the lock, so a start() or stop() meanwhile never waits for a pass.
    for (Worker& worker : workers) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

bool MeetingDetectHandle::isRunning() {
    std::lock_guard lock(m_mutex);
    return m_slot && m_slot->load();
}

std::size_t MeetingDetectHandle::runningThreads() {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const Worker& worker : m_workers)
        count += worker.finished->load() ? 0 : 1;
    return count;
}

void MeetingDetectHandle::joinFinishedWorkers() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kavelo
