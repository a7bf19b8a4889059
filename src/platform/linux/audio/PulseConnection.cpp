/*
 * Sets up and tears down the libpulse context on top of a PulseLoop. connect() starts the loop,
 * creates a context under the loop lock and waits until it is ready, failing on a bad state or at
 * the answer timeout. Every wait here sleeps on the loop's condition until a callback signals,
 * rechecks, and gives up at a deadline fixed when the wait begins. release() clears callbacks and
 * disconnects under the lock, then stops the loop thread after letting it go.
 */
#include "PulseConnection.h"

#include <utility>

namespace kavelo {

Result<PulseConnection> PulseConnection::connect(const std::string& applicationName,
                                                 std::chrono::milliseconds answerTimeout) {
    auto started = PulseLoop::start();
    if (!started)
        return started.error();
    std::unique_ptr<PulseLoop> loop = std::move(started.value());
    // Built without a context first, so every early return below still stops the loop thread
    // through release().
    PulseConnection connection(std::move(loop), nullptr, answerTimeout);
    // Declared after connection, so it is released first on every return and the loop stops
    // without it held; moving connection out keeps the PulseLoop at its address, so this lock
    // still unlocks the right mutex.
    Lock lock(connection);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName.c_str());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "nl.kavelo.windows");
    connection.m_context =
        pa_context_new_with_proplist(connection.m_loop->api(), applicationName.c_str(), properties);
    pa_proplist_free(properties);
    if (!connection.m_context)
        return Error{"PulseAudio: kan geen context maken"};
    // The callback only signals; the loop below reads the state itself.
    pa_context_set_state_callback(
        connection.m_context, [](pa_context*, void* loop) { signal(loop); },
        connection.m_loop.get());
    // PULSE_SERVER is honoured by libpulse itself when the server argument is null.
    if (pa_context_connect(connection.m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error{"PulseAudio: " + connection.lastError()};
    // With the default 5000 ms, a server that accepts but never becomes ready gives an error after
    // 5 s.
    const auto deadline = connection.deadline();
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(connection.m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return Error{"PulseAudio: " + connection.lastError()};
        if (!connection.waitUntil(deadline))
            return Error{"PulseAudio: geen antwoord van de geluidsserver"};
    }
    return connection;
}

PulseConnection& PulseConnection::operator=(PulseConnection&& other) noexcept {
    if (this != &other) {
        // Drops this object's own context and loop thread before taking over the other's.
        release();
        m_loop = std::move(other.m_loop);
        m_context = std::exchange(other.m_context, nullptr);
        m_answerTimeout = other.m_answerTimeout;
    }
    return *this;
}

PulseConnection::~PulseConnection() {
    release();
}

void PulseConnection::release() {
    if (m_context) {
        Lock lock(*this);
        // Cleared under the lock before disconnecting, so no callback runs while the context is
        // freed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    // Outside the Lock's scope, since the loop must not be destroyed with its lock held.
    m_loop.reset();  // joins the loop's thread
}

bool PulseConnection::isReady() const {
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

std::chrono::steady_clock::time_point PulseConnection::deadline() const {
    return std::chrono::steady_clock::now() + m_answerTimeout;
}

bool PulseConnection::await(pa_operation* operation) const {
    // A null operation means the request was never sent and counts as failure.
    if (!operation)
        return false;
    const auto until = deadline();
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        // A lost connection or the deadline cancels the request, which then never reaches DONE, so
        // the result is false.
        if (!isReady() || !waitUntil(until)) {
            pa_operation_cancel(operation);
            break;
        }
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

std::string PulseConnection::lastError() const {
    return pa_strerror(pa_context_errno(m_context));
}

}  // namespace kavelo
