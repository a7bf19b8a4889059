#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "common/Result.h"

namespace kavelo {

// The one wrapper around libpulse's handles: a threaded main loop and a context connected
// to the sound server (PULSE_SERVER or the user's default). Move-only; destroying it
// disconnects and stops the loop's thread.
// Thread rule: every libpulse call on these handles is made with the loop locked (Lock), and
// every callback of libpulse runs on the loop's own thread with the lock already held.
class PulseConnection {
public:
    static Result<PulseConnection> connect(const std::string& applicationName);

    PulseConnection(PulseConnection&& other) noexcept;
    PulseConnection& operator=(PulseConnection&& other) noexcept;
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection();

    // Holds the loop's lock for a scope. Never taken inside a libpulse callback.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : m_mainloop(connection.m_mainloop) {
            pa_threaded_mainloop_lock(m_mainloop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_mainloop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_mainloop;
    };

    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }

    // With the lock held: whether the context is still connected.
    bool isReady() const;
    // With the lock held: waits until `operation` has finished (its callback must signal the
    // loop), then releases it. False when it failed or the connection went away.
    bool await(pa_operation* operation) const;
    // With the lock held: the text of the context's last error.
    std::string lastError() const;
    // For callbacks: wakes every thread waiting in await() or wait().
    static void signal(void* mainloop);
    void wait() const { pa_threaded_mainloop_wait(m_mainloop); }

private:
    PulseConnection(pa_threaded_mainloop* mainloop, pa_context* context)
        : m_mainloop(mainloop), m_context(context) {}
    void release();

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
};

}  // namespace kavelo
