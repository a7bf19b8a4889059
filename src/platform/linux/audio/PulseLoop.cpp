/*
 * Runs a libpulse main loop on a thread of its own with a custom poll function. run() holds the
 * recursive mutex for the loop's whole life and poll() lets go of it only while sleeping, so other
 * threads get the lock only while the loop is idle. Before the real poll a grouping pause may
 * come, which a thread entering waitUntil() ends at once.
 */
#include "PulseLoop.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>

namespace kavelo {

Result<std::unique_ptr<PulseLoop>> PulseLoop::start() {
    pa_mainloop* mainloop = pa_mainloop_new();
    if (!mainloop)
        return Error{"PulseAudio: kan geen main loop maken"};
    // Owned through unique_ptr, so the address given to the poll function and the thread stays
    // fixed.
    std::unique_ptr<PulseLoop> loop(new PulseLoop(mainloop));
    pa_mainloop_set_poll_func(mainloop, &PulseLoop::poll, loop.get());
    loop->m_thread = std::thread([self = loop.get()] { self->run(); });
    return loop;
}

PulseLoop::~PulseLoop() {
    {
        Lock lock(*this);
        pa_mainloop_quit(m_loop, 0);  // also wakes the loop
    }
    // Joined after the lock is released, or the loop could not take it back on leaving poll.
    if (m_thread.joinable())
        m_thread.join();
    pa_mainloop_free(m_loop);
}

void PulseLoop::run() {
    pthread_setname_np(pthread_self(), "kavelo-pulse");
    std::lock_guard lock(m_mutex);
    int result = 0;
    pa_mainloop_run(m_loop, &result);
}

int PulseLoop::poll(pollfd* descriptors, unsigned long count, int timeoutMilliseconds, void* self) {
    auto& loop = *static_cast<PulseLoop*>(self);
    loop.m_mutex.unlock();
    using namespace std::chrono;
    auto pause = milliseconds::zero();
    if (loop.m_groupers.load() > 0 && loop.m_waiters.load() == 0)
        pause = duration_cast<milliseconds>(loop.m_lastWake + kGroupInterval - steady_clock::now());
    if (timeoutMilliseconds >= 0)
        pause = std::min(pause, milliseconds(timeoutMilliseconds));
    if (pause > milliseconds::zero()) {
        const auto pauseStart = steady_clock::now();
        std::unique_lock pauseLock(loop.m_pauseMutex);
        loop.m_pauseEnd.wait_for(pauseLock, pause, [&loop] { return loop.m_waiters.load() > 0; });
        const auto paused = duration_cast<milliseconds>(steady_clock::now() - pauseStart);
        // The pause counts against the timer; zero and negative timeouts are kept unchanged.
        if (timeoutMilliseconds > 0)
            timeoutMilliseconds =
                std::max(0, timeoutMilliseconds - static_cast<int>(paused.count()));
    }
    const int result = ::poll(descriptors, count, timeoutMilliseconds);
    loop.m_lastWake = steady_clock::now();
    loop.m_mutex.lock();
    return result;
}

bool PulseLoop::waitUntil(std::chrono::steady_clock::time_point deadline) {
    {
        // The loop may be sleeping out a grouping pause: the request just made (which already
        // woke the loop's poll) must not wait for its end.
        std::lock_guard pauseLock(m_pauseMutex);
        // Raised under the pause mutex, so the pause's predicate cannot check just before it and
        // miss it.
        ++m_waiters;
    }
    m_pauseEnd.notify_all();
    // Releases the recursive lock by one level only, which is why it must be held exactly once.
    const bool signalled = m_signal.wait_until(m_mutex, deadline) == std::cv_status::no_timeout;
    --m_waiters;
    return signalled;
}

}  // namespace kavelo
