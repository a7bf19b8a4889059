/*
 * Turns a tray icon's logical rectangle into physical pixels and places the popover beside it.
 * iconToPhysical finds the icon's monitor by logical bounds and scales only the icon's offset from
 * that monitor's origin. popoverPosition then finds the monitor that holds the icon's physical
 * top-left corner and picks a side by comparing centres. It clamps the point into that monitor,
 * inset by the scaled margin. The arithmetic runs in long long and passes through saturateToInt32
 * at the end.
 */
#include "tray/PopoverPlacement.h"

#include <algorithm>

#include "floating/PixelMath.h"

namespace kavelo {
namespace {

// Half-open test on physical bounds. The right and bottom edges are summed in long long, so x +
// width cannot overflow int.
bool contains(const Monitor& monitor, long long x, long long y) {
    return x >= monitor.x && y >= monitor.y &&
           x < static_cast<long long>(monitor.x) + monitor.width &&
           y < static_cast<long long>(monitor.y) + monitor.height;
}

// A monitor's logical extent is its physical size divided by its scale: 2560 pixels at scale 2
// covers 1280 logical pixels. A scale of zero or below counts as 1, which keeps the division
// defined.
bool containsLogical(const Monitor& monitor, int x, int y) {
    const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
    return x >= monitor.x && y >= monitor.y && x < monitor.x + monitor.width / scale &&
           y < monitor.y + monitor.height / scale;
}

// The high bound is applied last, so when low exceeds high the result is high. Value 50, low 108
// and high 100 give 100.
long long clampFarWins(long long value, long long low, long long high) {
    return std::min(std::max(value, low), high);
}

}  // namespace

PhysicalRect iconToPhysical(const LogicalRect& icon, double scale,
                            const std::vector<Monitor>& monitors) {
    long long originX = 0;
    long long originY = 0;
    // The first monitor in vector order wins when monitors overlap. When none holds the point, the
    // origin stays 0,0.
    for (const Monitor& monitor : monitors) {
        if (containsLogical(monitor, icon.x, icon.y)) {
            originX = monitor.x;
            originY = monitor.y;
            break;
        }
    }
    // An icon at logical x 2000 on a monitor at 1920 with scale 1.5 maps to 1920 + round(80 × 1.5)
    // = 2040.
    return {saturateToInt32(originX + roundToInt32((icon.x - originX) * scale)),
            saturateToInt32(originY + roundToInt32((icon.y - originY) * scale)),
            roundToInt32(icon.width * scale), roundToInt32(icon.height * scale)};
}

std::optional<PhysicalPoint> popoverPosition(const PhysicalRect& icon, PixelSize popover,
                                             double scale, const std::vector<Monitor>& monitors) {
    // The 8-pixel margin is logical, so at scale 1.25 it becomes 10 physical pixels.
    const long long margin = roundToInt32(kPopoverMargin * scale);
    const Monitor* holder = nullptr;
    for (const Monitor& monitor : monitors) {
        if (contains(monitor, icon.x, icon.y)) {
            holder = &monitor;
            break;
        }
    }
    if (!holder)
        return std::nullopt;

    const long long mx = holder->x, my = holder->y, mw = holder->width, mh = holder->height;
    const long long ix = icon.x, iy = icon.y, iw = icon.width, ih = icon.height;
    const long long pw = popover.width, ph = popover.height;

    // Halves with integer division, so an icon exactly in the middle counts as left/upper.
    const long long x = mx + mw / 2 < ix + iw / 2 ? ix + iw - pw : ix;
    // On a monitor at y 0 with height 1080, an icon at y 1050 with height 30 has its centre at
    // 1065. That is past 540, so the popover goes above: y = 1050 − margin − ph.
    const long long y = my + mh / 2 < iy + ih / 2 ? iy - margin - ph : iy + ih + margin;

    // With mw 300, pw 400 and margin 8, the high bound is max(−108, 0) = 0 relative to mx. That is
    // below the low bound, so x lands on mx.
    return PhysicalPoint{
        saturateToInt32(clampFarWins(x, mx + margin, std::max(mx + mw - pw - margin, mx))),
        saturateToInt32(clampFarWins(y, my + margin, std::max(my + mh - ph - margin, my)))};
}

}  // namespace kavelo
