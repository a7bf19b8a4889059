#include "meeting_detect/UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kavelo {
namespace {

struct LowercaseRun {
    char32_t first;
    char32_t last;
    std::uint8_t step;
    std::int32_t delta;
};

// Sorted by `first`; runs do not overlap.
constexpr LowercaseRun kLowercaseRuns[] = {
#include "meeting_detect/UnicodeLowercaseTable.inc"
};

constexpr char32_t kReplacement = 0xFFFD;

// Appends the lower-case form of `cp`. Final sigma is not given its context-dependent form:
// both sigmas are outside ASCII, so the choice can never change a match against the
// program's (ASCII) tables and rules.
void appendLowercase(char32_t cp, std::u32string& out) {
    if (cp < 0x80) {
        out.push_back(cp >= U'A' && cp <= U'Z' ? cp + 32 : cp);
        return;
    }
    if (cp == 0x130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE -> i + COMBINING DOT ABOVE
        out.push_back(U'i');
        out.push_back(0x307);
        return;
    }
    const auto* run = std::upper_bound(
        std::begin(kLowercaseRuns), std::end(kLowercaseRuns), cp,
        [](char32_t value, const LowercaseRun& candidate) { return value < candidate.first; });
    if (run != std::begin(kLowercaseRuns)) {
        --run;
        if (cp <= run->last && (cp - run->first) % run->step == 0) {
            out.push_back(static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta));
            return;
        }
    }
    out.push_back(cp);
}

void appendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads one code point at `pos` and moves past it. An invalid sequence yields U+FFFD and
// consumes its maximal subpart: the longest prefix that could still have started a valid
// sequence, or one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        ++pos;
        return kReplacement;
    }
    std::size_t i = pos + 1;
    for (int n = 1; n < length; ++n, ++i) {
        if (i >= text.size()) {
            pos = i;
            return kReplacement;
        }
        const unsigned char next = byte(i);
        const unsigned char min = n == 1 ? low : 0x80;
        const unsigned char max = n == 1 ? high : 0xBF;
        if (next < min || next > max) {
            pos = i;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    pos = i;
    return cp;
}

}  // namespace

std::string lowercaseUtf8(std::string_view text, std::size_t maxCodePoints) {
    std::u32string lowered;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size() && count < maxCodePoints; ++count) {
        appendLowercase(nextCodePoint(text, pos), lowered);
    }
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : lowered)
        appendUtf8(cp, out);
    return out;
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        appendUtf8(static_cast<unsigned char>(c), out);
    return out;
}

}  // namespace kavelo
