#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "PulseLoop.h"
#include "common/Result.h"

namespace kavelo {

// The one wrapper around libpulse's handles: a PulseLoop and a context connected to the sound
// server (PULSE_SERVER or the user's default). Move-only; destroying it disconnects and stops
// the loop's thread.
// Thread rule: every libpulse call on these handles is made with the loop locked (Lock), and
// every callback of libpulse runs on the loop's own thread with the lock already held.
// Every wait for the server ends at the answer timeout, so a server that hangs turns into an
// error instead of a caller that never returns.
class PulseConnection {
public:
    static constexpr std::chrono::milliseconds kAnswerTimeout{5000};

    static Result<PulseConnection> connect(const std::string& applicationName,
                                           std::chrono::milliseconds answerTimeout);

    PulseConnection(PulseConnection&& other) noexcept
        : m_loop(std::move(other.m_loop)),
          m_context(std::exchange(other.m_context, nullptr)),
          m_answerTimeout(other.m_answerTimeout) {}
    PulseConnection& operator=(PulseConnection&& other) noexcept;
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection();

    // Holds the loop's lock for a scope.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : m_lock(*connection.m_loop) {}

    private:
        PulseLoop::Lock m_lock;
    };

    // What callbacks are given to wake waiting threads with signal().
    PulseLoop* loop() const { return m_loop.get(); }
    pa_context* context() const { return m_context; }

    // With the lock held: whether the context is still connected.
    bool isReady() const;
    // With the lock held: waits until `operation` has finished (its callback must signal the
    // loop), then releases it. False when it failed, the connection went away or the server
    // did not answer in time (the operation is then cancelled).
    bool await(pa_operation* operation) const;
    // With the lock held: the text of the context's last error.
    std::string lastError() const;
    // With the lock held: when a wait that starts now must give up.
    std::chrono::steady_clock::time_point deadline() const;
    // With the lock held: sleeps until a callback signals or the deadline; false at the deadline.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const {
        return m_loop->waitUntil(deadline);
    }
    // For callbacks, given loop(): wakes every thread waiting in await() or waitUntil().
    static void signal(void* loop) { static_cast<PulseLoop*>(loop)->signal(); }

private:
    PulseConnection(std::unique_ptr<PulseLoop> loop, pa_context* context,
                    std::chrono::milliseconds answerTimeout)
        : m_loop(std::move(loop)), m_context(context), m_answerTimeout(answerTimeout) {}
    void release();

    std::unique_ptr<PulseLoop> m_loop;
    pa_context* m_context = nullptr;
    std::chrono::milliseconds m_answerTimeout;
};

}  // namespace kavelo
