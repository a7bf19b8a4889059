#include "app/DeepLinks.h"

#include <gtest/gtest.h>

#include "VirtualClock.h"

namespace kavelo {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(DeepLinkGateTest, SameLinkActsOnceWithinTheWindow) {
    struct Case {
        Clock::Duration gap;
        bool actsAgain;
    };
    // 1999.999 ms is still inside the window; exactly 2000 ms is the first gap that acts again.
    for (const Case& c : {Case{milliseconds(0), false}, Case{milliseconds(1999), false},
                          Case{milliseconds(1999) + microseconds(999), false},
                          Case{milliseconds(2000), true}, Case{milliseconds(60000), true}}) {
        // A fresh clock and gate for each case keep earlier admits from leaking into the next
        // case.
        VirtualClock clock;
        DeepLinkGate gate(clock);
        ASSERT_TRUE(gate.admit("kavelo://a"));
        clock.advance(c.gap);
        EXPECT_EQ(gate.admit("kavelo://a"), c.actsAgain)
            << std::chrono::duration_cast<microseconds>(c.gap).count() << " us";
    }
}

TEST(DeepLinkGateTest, DifferentLinkActsAtOnceAndBecomesTheLast) {
    VirtualClock clock;
    DeepLinkGate gate(clock);
    EXPECT_TRUE(gate.admit("kavelo://a"));
    EXPECT_TRUE(gate.admit("kavelo://b"));
    // "a" is no longer the last link, so it acts again at once.
    EXPECT_TRUE(gate.admit("kavelo://a"));
}

// The prefix must start at the first character, so a leading space fails. "kavelo:/" and
// "kavelo:x" fail because both slashes are required.
TEST(DeepLinksTest, PrefixIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(hasKaveloLinkPrefix("kavelo://x"));
    EXPECT_TRUE(hasKaveloLinkPrefix("KAVELO://"));
    EXPECT_TRUE(hasKaveloLinkPrefix("KaVeLo://auth"));
    EXPECT_FALSE(hasKaveloLinkPrefix("kavelo:/"));
    EXPECT_FALSE(hasKaveloLinkPrefix("kavelo:x"));
    EXPECT_FALSE(hasKaveloLinkPrefix(" kavelo://x"));
    EXPECT_FALSE(hasKaveloLinkPrefix("https://kavelo"));
}

// `schemeLinks` matches more loosely than `hasKaveloLinkPrefix`. "kavelo:x" is kept here, although
// the prefix check rejects it.
TEST(DeepLinksTest, SchemeLinksKeepsOnlyKaveloLinksInOrder) {
    EXPECT_EQ(schemeLinks({"--flag", "KAVELO://b", "kavelo:x", "https://a"}),
              (std::vector<std::string>{"KAVELO://b", "kavelo:x"}));
}

}  // namespace
}  // namespace kavelo
