/*
 * Case-insensitive prefix tests pick kavelo scheme links out of argument lists. DeepLinkGate drops
 * a repeat of the link that last acted when it arrives too soon.
 */
#include "app/DeepLinks.h"

#include <algorithm>

namespace kavelo {
namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    // Without this size check, std::equal would read past the end of a text shorter than the
    // prefix.
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

}  // namespace

bool DeepLinkGate::admit(const std::string& url) {
    const auto now = m_clock.now();
    std::lock_guard lock(m_mutex);
    // The time is read before locking. An empty m_lastUrl never equals url, so the first link
    // always acts. A repeat 1999 ms later is dropped, while one at 2000 ms acts; a dropped repeat
    // leaves m_lastTime unchanged.
    if (m_lastUrl == url && elapsedMilliseconds(m_lastTime, now) <= 1999)
        return false;
    m_lastUrl = url;
    m_lastTime = now;
    return true;
}

bool hasKaveloLinkPrefix(std::string_view argument) {
    return startsWithIgnoringAsciiCase(argument, "kavelo://");
}

std::vector<std::string> schemeLinks(const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    for (const std::string& argument : arguments) {
        // Only seven characters are matched here, so "KAVELO:open" counts as a scheme link but
        // fails hasKaveloLinkPrefix.
        if (startsWithIgnoringAsciiCase(argument, "kavelo:"))
            links.push_back(argument);
    }
    return links;
}

}  // namespace kavelo
