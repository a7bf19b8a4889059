#include "audio/ErrorSink.h"

namespace kavelo {

void ErrorSink::operator()(const std::string& code, const std::string& message) {
    (void)m_events.emit("audio://error", Json{{"code", code}, {"message", message}});
}

}  // namespace kavelo
