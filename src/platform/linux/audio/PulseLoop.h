#pragma once

#include <pulse/mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/Result.h"

struct pollfd;

namespace kavelo {

// A libpulse main loop on a thread of its own, in the manner of pa_threaded_mainloop, with two
// differences that matter to a recorder:
// - while sound streams run, the thread groups its wake-ups: a sound server hands sound over
//   in pieces of a few milliseconds, and waking for every piece costs more CPU than encoding
//   it. After each wake the thread sleeps out the rest of kGroupInterval (never past a timer
//   that falls due), and whatever arrived meanwhile is dispatched in one go. Without streams,
//   and while any thread waits for an answer (a query, a stream starting), it answers at
//   once, so queries stay quick and a new stream loses no sound to the grouping;
// - every wait has a deadline, so a server that stops answering cannot hang a caller.
// Thread rule: the loop thread holds the lock while it dispatches, so every libpulse callback
// runs with it held; any other thread holds it (Lock) around each libpulse call it makes.
// waitUntil() and signal() are a condition on that lock. The lock is recursive, but
// waitUntil() must be called with it taken once.
class PulseLoop {
public:
    static constexpr auto kGroupInterval = std::chrono::milliseconds(40);

    static Result<std::unique_ptr<PulseLoop>> start();
    // Stops and joins the thread. Not on the loop thread, nor with the lock held.
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    pa_mainloop_api* api() const { return pa_mainloop_get_api(m_loop); }

    class Lock {
    public:
        explicit Lock(PulseLoop& loop) : m_lock(loop.m_mutex) {}

    private:
        std::lock_guard<std::recursive_mutex> m_lock;
    };

    // With the lock held: sleeps until signal() or the deadline. False at the deadline.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    // In callbacks (loop thread, lock held): wakes every thread in waitUntil().
    void signal() { m_signal.notify_all(); }

    // Counted: wake-ups are grouped while at least one stream has asked for it.
    void beginGrouping() { ++m_groupers; }
    void endGrouping() { --m_groupers; }

private:
    explicit PulseLoop(pa_mainloop* loop) : m_loop(loop) {}
    static int poll(pollfd* descriptors, unsigned long count, int timeoutMilliseconds, void* self);
    void run();

    pa_mainloop* m_loop;
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_signal;  // with m_mutex
    std::thread m_thread;
    std::atomic<int> m_groupers{0};
    std::atomic<int> m_waiters{0};  // threads in waitUntil(); raised under m_pauseMutex
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseEnd;                // with m_pauseMutex: a waiter ends the pause
    std::chrono::steady_clock::time_point m_lastWake;  // loop thread only
};

}  // namespace kavelo
