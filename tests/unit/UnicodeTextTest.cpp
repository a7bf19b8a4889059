#include "common/UnicodeText.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

TEST(UnicodeText, LowercasesBeyondAscii) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"ZOOM.EXE", "zoom.exe"},
        {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // ÀÉÎ -> àéî
        {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // ΣΟΦ -> σοφ
        {"\xD0\x96\xD0\xA3\xD0\x9A", "\xD0\xB6\xD1\x83\xD0\xBA"},  // ЖУК -> жук
        {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},  // ĀāĂ -> āāă (alternating pairs)
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // DESERET CAPITAL LONG I
        {"SLAC\xE2\x84\xAA", "slack"},                             // KELVIN SIGN -> k
        {"M\xC4\xB0"
         "CROSOFT",
         "mi\xCC\x87"
         "crosoft"},  // İ -> i + combining dot
        {"\xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC",
         "\xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC"},  // no case
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowercaseUtf8(c.input), c.expected) << c.input;
}

TEST(UnicodeText, InvalidBytesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"A\xFF"
         "B",
         "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},  // overlong: each byte on its own
        {"\xE2\x80"
         "Z",
         fffd + "z"},                          // truncated sequence is one maximal subpart
        {"\xED\xA0\x80", fffd + fffd + fffd},  // encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"end\xE2\x80", "end" + fffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowercaseUtf8(c.input), c.expected);
}

TEST(UnicodeText, CutsByCharacters) {
    EXPECT_EQ(lowercaseUtf8("\xC3\x89\xC3\x89\xC3\x89", 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(lowercaseUtf8("ABC", 0), "");
}

TEST(UnicodeText, Latin1) {
    EXPECT_EQ(latin1ToUtf8("Caf\xE9 Zoom"), "Caf\xC3\xA9 Zoom");
}

TEST(UnicodeText, LowersEveryScriptWithFinalSigma) {
    const std::pair<const char*, const char*> cases[] = {
        {"USB Microfoon", "usb microfoon"},
        {"ÉCOUTEURS Ñandú", "écouteurs ñandú"},
        {"МИКРОФОН", "микрофон"},
        {"ΟΔΟΣ ΣΑ", "οδος σα"},  // final sigma at the end of a word only
        {"İ", "i\xCC\x87"},
        {"ǅ Ⅻ Ａ", "ǆ ⅻ ａ"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(lowercaseUtf8(input), expected) << input;
}

}  // namespace
}  // namespace kavelo
