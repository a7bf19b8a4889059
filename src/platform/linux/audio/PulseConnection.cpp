#include "PulseConnection.h"

#include <utility>

namespace kavelo {

void PulseConnection::signal(void* mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

Result<PulseConnection> PulseConnection::connect(const std::string& applicationName) {
    pa_threaded_mainloop* mainloop = pa_threaded_mainloop_new();
    if (!mainloop)
        return Error{"PulseAudio: kan geen main loop maken"};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName.c_str());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "nl.kavelo.windows");
    pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop),
                                                       applicationName.c_str(), properties);
    pa_proplist_free(properties);
    if (!context) {
        pa_threaded_mainloop_free(mainloop);
        return Error{"PulseAudio: kan geen context maken"};
    }
    PulseConnection connection(mainloop, context);
    pa_context_set_state_callback(
        context, [](pa_context*, void* loop) { signal(loop); }, mainloop);
    if (pa_threaded_mainloop_start(mainloop) < 0)
        return Error{"PulseAudio: main loop start mislukt"};

    Lock lock(connection);
    // PULSE_SERVER is honoured by libpulse itself when the server argument is null.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return Error{"PulseAudio: " + connection.lastError()};
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return Error{"PulseAudio: " + connection.lastError()};
        pa_threaded_mainloop_wait(mainloop);
    }
    return connection;
}

PulseConnection::PulseConnection(PulseConnection&& other) noexcept
    : m_mainloop(std::exchange(other.m_mainloop, nullptr)),
      m_context(std::exchange(other.m_context, nullptr)) {}

PulseConnection& PulseConnection::operator=(PulseConnection&& other) noexcept {
    if (this != &other) {
        release();
        m_mainloop = std::exchange(other.m_mainloop, nullptr);
        m_context = std::exchange(other.m_context, nullptr);
    }
    return *this;
}

PulseConnection::~PulseConnection() {
    release();
}

void PulseConnection::release() {
    if (m_context) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        m_context = nullptr;
    }
    if (m_mainloop) {
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
    }
}

bool PulseConnection::isReady() const {
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseConnection::await(pa_operation* operation) const {
    if (!operation)
        return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!isReady()) {
            pa_operation_cancel(operation);
            break;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

std::string PulseConnection::lastError() const {
    return pa_strerror(pa_context_errno(m_context));
}

}  // namespace kavelo
