#pragma once

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <memory>
#include <vector>

#include "common/Result.h"
#include "meeting_detect/MeetingSources.h"

namespace kavelo {

// Which processes record from a microphone right now, asked of the PulseAudio server
// (PipeWire answers through pipewire-pulse): the source outputs that are not corked, belong
// to a client (a module's internal stream has none) and do not read a monitor source (that
// is the playback, not a microphone), by their "application.process.id".
// Runs its own non-threaded main loop on the calling thread, so every query is bounded by a
// deadline and needs no extra thread. The connection is kept between queries and made again
// after the server went away. Never starts a server.
// Owned by one detector thread; not shared.
class PulseCaptureSessions {
public:
    explicit PulseCaptureSessions(std::chrono::milliseconds timeout = std::chrono::seconds(2));

    Result<std::vector<ProcessId>> activeCaptureProcessIds();

private:
    struct FreeLoop {
        void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
    };
    struct UnrefContext {
        void operator()(pa_context* context) const;
    };

    Status connect(std::chrono::steady_clock::time_point deadline);
    // Runs the loop until `done()` or the deadline; false on the deadline or a lost server.
    template <class Done>
    bool runUntil(Done done, std::chrono::steady_clock::time_point deadline);

    std::chrono::milliseconds m_timeout;
    std::unique_ptr<pa_mainloop, FreeLoop> m_loop;
    std::unique_ptr<pa_context, UnrefContext> m_context;
};

}  // namespace kavelo
