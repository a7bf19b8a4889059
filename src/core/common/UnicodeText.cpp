#include "common/UnicodeText.h"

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
#include "common/UnicodeLowercaseTable.inc"
};

constexpr char32_t kReplacement = 0xFFFD;

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// The lower-case form of `cp` by the tables, or none when it has no other form.
const LowercaseRun* runOf(char32_t cp) {
    const auto* run = std::upper_bound(
        std::begin(kLowercaseRuns), std::end(kLowercaseRuns), cp,
        [](char32_t value, const LowercaseRun& candidate) { return value < candidate.first; });
    if (run == std::begin(kLowercaseRuns))
        return nullptr;
    --run;
    if (cp > run->last || (cp - run->first) % run->step != 0)
        return nullptr;
    return run;
}

// Cased, for the final-sigma rule: a letter with a case partner, in either case.
bool isCased(char32_t cp) {
    if (cp == 0x130 || runOf(cp))
        return true;
    for (const LowercaseRun& run : kLowercaseRuns) {
        const auto first = static_cast<char32_t>(static_cast<std::int64_t>(run.first) + run.delta);
        const auto last = static_cast<char32_t>(static_cast<std::int64_t>(run.last) + run.delta);
        if (cp >= first && cp <= last && (cp - first) % run.step == 0)
            return true;
    }
    return cp == kFinalSigma;
}

// Appends the lower-case form of text[i]. Capital sigma becomes final sigma at the end of
// a word: after a cased letter and not before one.
void appendLowercase(const std::u32string& text, std::size_t i, std::u32string& out) {
    const char32_t cp = text[i];
    if (cp < 0x80) {
        out.push_back(cp >= U'A' && cp <= U'Z' ? cp + 32 : cp);
        return;
    }
    if (cp == 0x130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE -> i + COMBINING DOT ABOVE
        out.push_back(U'i');
        out.push_back(0x307);
        return;
    }
    if (cp == kCapitalSigma) {
        const bool afterCased = i > 0 && isCased(text[i - 1]);
        const bool beforeCased = i + 1 < text.size() && isCased(text[i + 1]);
        out.push_back(afterCased && !beforeCased ? kFinalSigma : kSmallSigma);
        return;
    }
    if (const LowercaseRun* run = runOf(cp)) {
        out.push_back(static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta));
        return;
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
    std::u32string decoded;
    for (std::size_t pos = 0; pos < text.size() && decoded.size() < maxCodePoints;) {
        decoded.push_back(nextCodePoint(text, pos));
    }
    std::u32string lowered;
    for (std::size_t i = 0; i < decoded.size(); ++i)
        appendLowercase(decoded, i, lowered);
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
