/*
 * Works out which process ids are recording from a real microphone by asking the PulseAudio server
 * for its sources and its source outputs in one round and matching the two. One main loop and one
 * context are kept across calls: connect reuses a ready context and otherwise builds a new one,
 * and runUntil drives the loop on the calling thread until a condition holds or the deadline
 * passes. Both list callbacks fill a Query on the caller's stack. Outputs that read a monitor
 * source are dropped before the ids are sorted and made unique.
 */
#include "PulseCaptureSessions.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string>

namespace kavelo {
namespace {

struct UnrefOperation {
    void operator()(pa_operation* operation) const {
        // Cancelling first means no callback can still reach the stack Query once the operation's
        // owner goes out of scope.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
};
using Operation = std::unique_ptr<pa_operation, UnrefOperation>;

// Filled by onSource and onSourceOutput; the two done flags are what runUntil waits for, and
// failed records an error end of either list.
struct Query {
    std::set<uint32_t> monitorSources;
    struct Output {
        uint32_t source;
        ProcessId processId;
    };
    std::vector<Output> outputs;
    bool sourcesDone = false;
    bool outputsDone = false;
    bool failed = false;
};

// The id a client announces for itself; anything but a plain positive number is ignored.
ProcessId parseProcessId(const char* text) {
    if (text == nullptr)
        return 0;
    const char* end = text + std::strlen(text);
    uint32_t value = 0;
    // from_chars rejects a sign and must consume every character: "1234" gives 1234, while "12x"
    // and "-5" give 0, as does "0" itself.
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end)
        return 0;
    return value;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    if (eol < 0)
        query->failed = true;
    // libpulse ends a list with eol 1, or with a negative eol on error; in both cases the list is
    // finished and info is not read.
    if (eol != 0) {
        query->sourcesDone = true;
        return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX)
        query->monitorSources.insert(info->index);
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    if (eol < 0)
        query->failed = true;
    if (eol != 0) {
        query->outputsDone = true;
        return;
    }
    if (info->corked || info->client == PA_INVALID_INDEX)
        return;
    const ProcessId id =
        parseProcessId(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
    if (id != 0)
        query->outputs.push_back({info->source, id});
}

}  // namespace

void PulseCaptureSessions::UnrefContext::operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
}

PulseCaptureSessions::PulseCaptureSessions(std::chrono::milliseconds timeout)
    : m_timeout(timeout) {}

template <class Done>
bool PulseCaptureSessions::runUntil(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get())))
            return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        // The wait is capped at 100 ms so the context state and the deadline are rechecked often:
        // with 2 s left, 2,000,000 µs becomes 100,000.
        if (pa_mainloop_prepare(m_loop.get(),
                                static_cast<int>(std::min<long long>(micros, 100000))) < 0 ||
            pa_mainloop_poll(m_loop.get()) < 0 || pa_mainloop_dispatch(m_loop.get()) < 0) {
            return false;
        }
    }
    return true;
}

Status PulseCaptureSessions::connect(std::chrono::steady_clock::time_point deadline) {
    if (m_context && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY)
        return {};
    // A context that is not ready (failed, terminated, or still connecting from a timed-out
    // attempt) is dropped; the main loop is kept.
    m_context.reset();
    if (!m_loop)
        m_loop.reset(pa_mainloop_new());
    if (!m_loop)
        return Error{"PulseAudio: kan geen main loop maken"};

    m_context.reset(pa_context_new(pa_mainloop_get_api(m_loop.get()), "Kavelo meetingdetectie"));
    if (!m_context)
        return Error{"PulseAudio: kan geen context maken"};
    // PULSE_SERVER is honoured by libpulse itself when the server argument is null.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const std::string text = pa_strerror(pa_context_errno(m_context.get()));
        m_context.reset();
        return Error{"PulseAudio: " + text};
    }
    const bool ready = runUntil(
        [this] { return pa_context_get_state(m_context.get()) == PA_CONTEXT_READY; }, deadline);
    if (!ready) {
        const int error = pa_context_errno(m_context.get());
        m_context.reset();
        return Error{std::string("PulseAudio: ") +
                     (error != 0 ? pa_strerror(error) : "geen antwoord van de geluidsserver")};
    }
    return {};
}

Result<std::vector<ProcessId>> PulseCaptureSessions::activeCaptureProcessIds() {
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    if (auto connected = connect(deadline); !connected)
        return connected.error();

    // query is declared before the two operations, so they are cancelled and released before it is
    // destroyed.
    Query query;
    // Both lists are asked at once; the server answers them in order.
    Operation sources(pa_context_get_source_info_list(m_context.get(), onSource, &query));
    Operation outputs(
        pa_context_get_source_output_info_list(m_context.get(), onSourceOutput, &query));
    // A null operation means the request could not be sent, and runUntil is then skipped.
    const bool answered =
        sources && outputs &&
        runUntil([&query] { return query.sourcesDone && query.outputsDone; }, deadline);
    if (!answered || query.failed) {
        const int error = pa_context_errno(m_context.get());
        // A half-answered connection is not trusted again: the next query connects anew.
        m_context.reset();
        return Error{std::string("PulseAudio: ") +
                     (error != 0 ? pa_strerror(error) : "geen antwoord van de geluidsserver")};
    }

    std::vector<ProcessId> ids;
    // Example: outputs (source 3, pid 100), (5, 200) and (3, 100) with monitor source 5 give
    // [100]; sort and unique drop the repeat from a process with several streams.
    for (const auto& output : query.outputs) {
        if (query.monitorSources.count(output.source) == 0)
            ids.push_back(output.processId);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace kavelo
