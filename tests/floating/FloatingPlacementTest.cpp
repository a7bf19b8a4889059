/*
 * Tests the pure geometry behind the floating windows against tables of inputs and expected
 * outputs: roundToInt32, the indicator size table, the indicator's top-right position and the
 * meeting prompt's centred position. Positions are physical pixels. Logical lengths are multiplied
 * by the monitor's scale and rounded, and the comments beside each row trace the arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "floating/FloatingPlacement.h"
#include "floating/PixelMath.h"

namespace kavelo {
namespace {

constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

// Halves round away from zero. Values beyond int's range, and infinity, clamp to the int limits.
// NaN gives 0.
TEST(PixelMath, RoundsHalvesAwayFromZeroAndSaturates) {
    const struct {
        double value;
        int expected;
    } cases[] = {
        {12.5, 13},           {-12.5, -13},
        {2.4999, 2},          {2.5, 3},
        {-2.5, -3},           {0.5, 1},
        {-0.5, -1},           {378.0, 378},
        {1e12, kMax},         {-1e12, kMin},
        {2147483647.4, kMax}, {-2147483648.4, kMin},
        {std::nan(""), 0},    {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundToInt32(c.value), c.expected) << c.value;
}

// Collapsing cuts the height from 68 to 46. Wide adds 20 to the expanded width and 12 to the
// collapsed width.
TEST(IndicatorPlacement, SizeTable) {
    const struct {
        bool collapsed, wide;
        int width, height;
    } cases[] = {{false, false, 236, 68},
                 {false, true, 256, 68},
                 {true, false, 160, 46},
                 {true, true, 172, 46}};
    for (const auto& c : cases) {
        const LogicalSize size = indicatorSize(c.collapsed, c.wide);
        EXPECT_EQ(size.width, c.width) << c.collapsed << c.wide;
        EXPECT_EQ(size.height, c.height) << c.collapsed << c.wide;
    }
}

// x = monitor.x + monitor.width - round((logicalWidth + 16) * scale) and y = monitor.y + round(16
// * scale). For example, 1920 + 2560 - 476 = 4004 and -200 + 28 = -172.
TEST(IndicatorPlacement, TopRightCornerOfTheFullMonitor) {
    const struct {
        Monitor monitor;
        int logicalWidth;
        PhysicalPoint expected;
    } cases[] = {
        {{0, 0, 1920, 1080, 1.0}, 236, {1668, 16}},
        {{0, 0, 1920, 1080, 1.5}, 236, {1542, 24}},           // 1920 - round(252 * 1.5)
        {{0, 0, 1920, 1080, 1.0}, 172, {1732, 16}},           // collapsed and wide
        {{-1280, 0, 1280, 1024, 1.0}, 236, {-252, 16}},       // a monitor to the left
        {{0, 0, 1920, 1080, 1.25}, 160, {1700, 20}},          // 176 * 1.25 = 220
        {{1920, -200, 2560, 1440, 1.75}, 256, {4004, -172}},  // 272 * 1.75 = 476; 16 * 1.75 = 28
        // 252 * 1.125 = 283.5 rounds away from zero to 284; 16 * 1.125 = 18.
        {{0, 0, 1000, 800, 1.125}, 236, {716, 18}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(indicatorPosition(c.monitor, c.logicalWidth), c.expected)
            << c.monitor.x << "," << c.monitor.width << " @" << c.monitor.scale;
    }
}

// x = monitor.x + (width - round(720 * scale)) / 2, with the half rounded away from zero, and y =
// monitor.y + round(10 * scale). For example, 100 + (3840 - 1440) / 2 = 1300 and 50 + 20 = 70.
TEST(MeetingPromptPlacement, CentredTenLogicalPixelsBelowTheTop) {
    const struct {
        Monitor monitor;
        PhysicalPoint expected;
    } cases[] = {
        {{0, 0, 1920, 1080, 1.0}, {600, 10}},
        {{0, 0, 1920, 1080, 1.25}, {510, 13}},  // 12.5 rounds to 13
        {{-1280, 0, 1280, 1024, 1.0}, {-1280 + 280, 10}},
        {{0, 0, 700, 500, 1.0}, {-10, 10}},    // narrower than the prompt: it overhangs evenly
        {{0, 0, 1921, 1080, 1.0}, {601, 10}},  // 600.5 rounds up
        {{100, 50, 3840, 2160, 2.0}, {100 + 1200, 70}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meetingPromptPosition(c.monitor), c.expected)
            << c.monitor.width << " @" << c.monitor.scale;
    }
}

// In the first case both sums exceed kMax and clamp. In the second, round(16 * 1e12) first clamps
// to kMax and is then added exactly, so y = kMin + kMax = -1.
TEST(FloatingPlacement, ExtremeMonitorsSaturateInsteadOfWrapping) {
    EXPECT_EQ(indicatorPosition({kMax - 10, kMax - 5, kMax, 100, 1.0}, 236),
              (PhysicalPoint{kMax, kMax}));
    EXPECT_EQ(indicatorPosition({kMin, kMin, 100, 100, 1e12}, 236), (PhysicalPoint{kMin, -1}));
    EXPECT_EQ(meetingPromptPosition({kMin, 0, 100, 100, 1e12}).x, kMin);
}

}  // namespace
}  // namespace kavelo
