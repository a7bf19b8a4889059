#include "updates/Version.h"

#include <cstdint>

namespace kavelo {
namespace {

// The numeric value of one dot-separated part; anything but plain digits counts 0.
// Values beyond what fits are clamped: a 30-digit part still compares as very large.
std::uint64_t partValue(std::string_view part) {
    if (part.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return 0;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// Splits off the next part; `rest` becomes what follows the dot (empty at the end).
std::string_view nextPart(std::string_view& rest) {
    const size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return part;
}

}  // namespace

int compareVersions(std::string_view left, std::string_view right) {
    while (!left.empty() || !right.empty()) {
        const std::uint64_t a = partValue(nextPart(left));
        const std::uint64_t b = partValue(nextPart(right));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

bool isWellFormedVersion(std::string_view version) {
    if (version.empty() || version.size() > 64)
        return false;
    if (version.front() < '0' || version.front() > '9')
        return false;
    if (version.find("..") != std::string_view::npos)
        return false;
    for (char c : version) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                             (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
        if (!allowed)
            return false;
    }
    return true;
}

}  // namespace kavelo
