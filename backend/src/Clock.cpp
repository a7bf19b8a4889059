/*
 * Converts between epoch milliseconds and ISO 8601 text in UTC, and reads the system clock. iso
 * splits milliseconds into whole seconds and a non-negative fraction, then formats the result
 * through gmtime_r. parseIso walks the text one position at a time with the digits helper. It then
 * turns the calendar date into a day count with daysFromCivil and subtracts any zone offset. No
 * state is shared between calls.
 */
#include "Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kavelo::backend {

namespace {
// Days since 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day falls at the end of the year; for example, 2024-02-10 is computed with y = 2023.
    y -= m <= 2;
    // An era is a 400-year block. Subtracting 399 makes the division round down for negative
    // years, so y = -1 gives era -1 and not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: m = 3, d = 1 gives (153*0+2)/5 + 0 = 0, and January
    // maps to month index 10 through m + 9.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Trace for 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly n decimal digits starting at pos, with no sign allowed. It returns false if the
// text is too short or holds a non-digit, and out may then be partly written.
bool digits(const std::string& s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size())
        return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}
}  // namespace

int64_t Clock::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Clock::iso(int64_t ms) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    int frac = static_cast<int>(ms % 1000);
    // C++ division truncates toward zero, so negative times need a borrow: -1 ms gives secs 0 and
    // frac -1, which becomes secs -1 and frac 999, that is 1969-12-31T23:59:59.999.
    if (frac < 0) {
        frac += 1000;
        secs -= 1;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[48];
    // The fixed "+00:00" and the three-digit fraction give every four-digit year the same length
    // of text, which is what lets the texts sort as time.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    return buf;
}

std::optional<int64_t> Clock::parseIso(const std::string& s) {
    int y, mo, d, h = 0, mi = 0, sec = 0;
    // The date part is required. The size check comes before s[4] and s[7] are read.
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d)) {
        return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31)
        return std::nullopt;
    size_t p = 10;
    int64_t fracMs = 0;
    // The time part is optional and may start with 'T' or a space. The p + 3 check keeps the ':'
    // read inside the text.
    if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) {
        if (!digits(s, p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != ':' ||
            !digits(s, p + 4, 2, mi)) {
            return std::nullopt;
        }
        p += 6;
        if (p < s.size() && s[p] == ':') {
            if (!digits(s, p + 1, 2, sec))
                return std::nullopt;
            p += 3;
            if (p < s.size() && s[p] == '.') {
                ++p;
                // Fraction digits are weighted 100, 10 and 1, then 0, so ".5" gives 500 ms and any
                // digit past the third adds nothing.
                int scale = 100;
                size_t start = p;
                while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
                    fracMs += (s[p] - '0') * scale;
                    scale /= 10;
                    ++p;
                }
                if (p == start)
                    return std::nullopt;
            }
        }
        // A seconds value of 60 is accepted and simply adds one second.
        if (h > 23 || mi > 59 || sec > 60)
            return std::nullopt;
    }
    int64_t offsetMin = 0;
    if (p < s.size()) {
        if (s[p] == 'Z' || s[p] == 'z') {
            ++p;
        } else if (s[p] == '+' || s[p] == '-') {
            int oh, om = 0;
            int sign = s[p] == '-' ? -1 : 1;
            if (!digits(s, p + 1, 2, oh))
                return std::nullopt;
            p += 3;
            if (p < s.size() && s[p] == ':')
                ++p;
            if (p < s.size()) {
                if (!digits(s, p, 2, om))
                    return std::nullopt;
                p += 2;
            }
            // Example: "2024-05-01T10:00+02:00" gives offsetMin 120, so 7200 s are subtracted and
            // the result is 08:00 UTC.
            offsetMin = sign * (oh * 60 + om);
        }
    }
    // Any character left over, for example a second 'Z', rejects the whole text.
    if (p != s.size())
        return std::nullopt;
    int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // A date-only text keeps h, mi and sec at 0, so it means midnight UTC.
    int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - offsetMin * 60;
    return secs * 1000 + fracMs;
}

}  // namespace kavelo::backend
