#pragma once

#include <cstdio>
#include <mutex>

#include "common/EventSink.h"
#include "common/Json.h"

namespace kavelo {

// Writes one JSON object per line to standard output, whole lines only.
// Thread-safe: m_mutex serialises lines from the event loop and from worker threads.
class LineWriter final : public EventSink {
public:
    void write(const Json& line) {
        const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    Status emit(std::string_view name, const Json& payload, std::string_view target) override {
        write({{"event", name}, {"target", target}, {"payload", payload}});
        return {};
    }

private:
    std::mutex m_mutex;
};

}  // namespace kavelo
