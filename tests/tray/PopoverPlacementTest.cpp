/*
 * Checks where a tray popover opens beside its icon and how an icon rectangle is turned into
 * physical pixels. popoverPosition returns the popover's top-left point, or nullopt when the icon
 * is on no monitor. The cases show a margin of 8 times the scale. In the icon's monitor's right
 * half, the popover's right edge is aligned with the icon's; in the lower half, the popover sits
 * above the icon. The result is then clamped between the monitor's edges less the margin.
 */
#include <gtest/gtest.h>

#include "tray/PopoverPlacement.h"

namespace kavelo {
namespace {

const std::vector<Monitor> kOneScreen{{0, 0, 1920, 1080, 1.0}};
constexpr PixelSize kPopover{296, 420};

TEST(PopoverPlacement, NextToTheIcon) {
    const struct {
        const char* what;
        PhysicalRect icon;
        std::vector<Monitor> monitors;
        PixelSize popover;
        double scale;
        std::optional<PhysicalPoint> expected;
    } cases[] = {
        {"taskbar at the bottom, icon on the right",
         {1700, 1050, 24, 24},
         kOneScreen,
         kPopover,
         1.0,
         PhysicalPoint{1428, 622}},
        {"taskbar at the top",
         {1700, 4, 24, 24},
         kOneScreen,
         kPopover,
         1.0,
         PhysicalPoint{1428, 36}},
        {"icon near the left edge",
         {10, 1050, 24, 24},
         kOneScreen,
         kPopover,
         1.0,
         PhysicalPoint{10, 622}},
        {"left edge clamp", {2, 1050, 24, 24}, kOneScreen, kPopover, 1.0, PhysicalPoint{8, 622}},
        {"right edge clamp",
         {1910, 4, 24, 24},
         kOneScreen,
         kPopover,
         1.0,
         PhysicalPoint{1920 - 296 - 8, 36}},
        {"top-left, below and right of the icon",
         {0, 0, 24, 24},
         kOneScreen,
         kPopover,
         1.0,
         PhysicalPoint{8, 32}},
        // Exactly in the middle counts as left and upper half (integer halves, strict <).
        {"icon centred on the monitor's middle",
         {948, 528, 24, 24},
         kOneScreen,
         kPopover,
         1.0,
         PhysicalPoint{948, 560}},
        {"scale 1.5: margin 12",
         {2550, 1575, 36, 36},
         {{0, 0, 2880, 1620, 1.5}},
         {444, 630},
         1.5,
         PhysicalPoint{2550 + 36 - 444, 1575 - 12 - 630}},
        {"scale 1.25: margin 10",
         {5, 5, 30, 30},
         {{0, 0, 2400, 1350, 1.25}},
         {370, 525},
         1.25,
         PhysicalPoint{10, 45}},
        {"second monitor to the left",
         {-40, 990, 24, 24},
         {{0, 0, 1920, 1080, 1.0}, {-1280, 0, 1280, 1024, 1.0}},
         kPopover,
         1.0,
         PhysicalPoint{-40 + 24 - 296, 990 - 8 - 420}},
        {"icon outside every monitor",
         {5000, 5000, 24, 24},
         kOneScreen,
         kPopover,
         1.0,
         std::nullopt},
        // Too small for the popover and both margins: the far bound wins, the top-left corner
        // stays on the monitor.
        {"monitor smaller than the popover",
         {10, 10, 24, 24},
         {{0, 0, 300, 400, 1.0}},
         kPopover,
         1.0,
         PhysicalPoint{0, 0}},
        {"small monitor that still fits",
         {700, 500, 24, 24},
         {{0, 0, 800, 600, 1.0}},
         kPopover,
         1.0,
         PhysicalPoint{428, 72}},
        {"monitor narrower than popover plus margins",
         {10, 10, 24, 24},
         {{0, 0, 300, 1080, 1.0}},
         kPopover,
         1.0,
         PhysicalPoint{0, 42}},
    };
    // For a second example, take the 300×400 monitor. Its bounds are 8 and 300-8-296 = -4, so the
    // far bound -4 wins. The point is then kept on the monitor at 0, and y goes from -28 to 0 the
    // same way.
    for (const auto& c : cases) {
        EXPECT_EQ(popoverPosition(c.icon, c.popover, c.scale, c.monitors), c.expected) << c.what;
    }
}

TEST(PopoverPlacement, IconRectangleToPhysicalPixels) {
    const std::vector<Monitor> monitors{{0, 0, 2880, 1620, 1.5}, {2880, 0, 1920, 1080, 1.0}};
    EXPECT_EQ(iconToPhysical({1700, 1050, 24, 24}, 1.5, monitors),
              (PhysicalRect{2550, 1575, 36, 36}));
    // The second monitor's top-left corner is the same in both systems: points scale from it.
    EXPECT_EQ(iconToPhysical({2880 + 100, 10, 24, 24}, 1.0, monitors),
              (PhysicalRect{2980, 10, 24, 24}));
    // At scale 2.0 the 100-point offset from the second monitor's corner becomes 200, giving
    // 2880+200 = 3080. The y of 10 becomes 20, and 24 becomes 48.
    EXPECT_EQ(iconToPhysical({2880 + 100, 10, 24, 24}, 2.0, monitors),
              (PhysicalRect{3080, 20, 48, 48}));
    // Outside every monitor: plain scaling from 0,0, halves away from zero.
    EXPECT_EQ(iconToPhysical({-5, 9001, 5, 5}, 1.5, monitors), (PhysicalRect{-8, 13502, 8, 8}));
}

}  // namespace
}  // namespace kavelo
