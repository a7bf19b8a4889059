#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"

namespace kavelo {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The same link can arrive twice within milliseconds (once from the shell's own scheme
// handling, once from the second instance's arguments); it must act only once.
// Thread-safe: m_mutex guards the last link and its time.
class DeepLinkGate {
public:
    explicit DeepLinkGate(const Clock& clock) : m_clock(clock) {}

    // True when `url` should act: it differs from the last link, or at least 2000 whole
    // milliseconds have passed since the last one acted. Records `url` when it acts.
    bool admit(const std::string& url);

private:
    const Clock& m_clock;
    std::mutex m_mutex;
    std::optional<std::string> m_lastUrl;
    Clock::MonotonicTime m_lastTime{};
};

// True for an argument whose first nine characters are "kavelo://", ignoring ASCII case.
bool hasKaveloLinkPrefix(std::string_view argument);

// The arguments that are links of the registered scheme ("kavelo:" followed by anything),
// as the shell's deep-link facility reports them.
std::vector<std::string> schemeLinks(const std::vector<std::string>& arguments);

}  // namespace kavelo
