#pragma once

#include <string>

#include "common/EventSink.h"

namespace kavelo {

// Emits "audio://error". Stateless; any thread.
class ErrorSink {
public:
    explicit ErrorSink(EventSink& events) : m_events(events) {}

    void operator()(const std::string& code, const std::string& message);

private:
    EventSink& m_events;
};

}  // namespace kavelo
