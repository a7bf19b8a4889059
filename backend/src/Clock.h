// Wall-clock time and ISO 8601 texts as the REST API stores and returns them. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavelo::backend {

class Clock {
public:
    static int64_t nowMs();
    static int64_t nowSeconds() { return nowMs() / 1000; }
    // "2024-05-01T09:30:00.123+00:00": sortable as text.
    static std::string iso(int64_t epochMs);
    static std::string isoNow() { return iso(nowMs()); }
    // Accepts "YYYY-MM-DD", "YYYY-MM-DD[T ]HH:MM[:SS[.fff…]]" with "Z", "±HH:MM", "±HHMM" or none
    // (UTC).
    static std::optional<int64_t> parseIso(const std::string& text);
};

}  // namespace kavelo::backend
