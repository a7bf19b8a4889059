#pragma once

#include <string>
#include <string_view>

#include "common/Json.h"
#include "common/Result.h"

namespace kavelo {

// The target of an event that goes to every window.
inline constexpr std::string_view kAllWindows = "*";

// Sends named events with JSON payloads to the windows of the user interface.
// Thread-safe: may be called from any thread and never waits for the event-loop thread
// (a worker that waited on the event loop could deadlock against a command that joins it).
class EventSink {
public:
    virtual ~EventSink() = default;

    // `target` is kAllWindows or one window label.
    virtual Status emit(std::string_view name, const Json& payload,
                        std::string_view target = kAllWindows) = 0;
};

}  // namespace kavelo
