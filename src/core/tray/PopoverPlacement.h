#pragma once

#include <optional>
#include <vector>

#include "app/Shell.h"
#include "floating/FloatingPlacement.h"

namespace kavelo {

// A rectangle in the shell's logical (device-independent) coordinates, as a tray host
// reports the icon.
struct LogicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct PhysicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PhysicalRect&) const = default;
};

inline constexpr int kPopoverMargin = 8;

// The icon's rectangle in physical pixels, with `scale` the popover's scale factor. A
// monitor keeps its top-left corner at the same place in both coordinate systems, so a
// point is scaled from the origin of the monitor that holds it (from 0,0 when none does).
PhysicalRect iconToPhysical(const LogicalRect& icon, double scale,
                            const std::vector<Monitor>& monitors);

// Where the popover goes next to the tray icon, all in physical pixels: under the icon's
// right edge when the icon is in the monitor's right half, else under its left edge;
// above the icon when it is in the lower half, else below it; then kept 8 logical pixels
// inside the full monitor that holds the icon's top-left corner. None when no monitor holds
// it. On a monitor too small for the popover and both margins, the far bound wins, which
// keeps the popover's top-left corner on the monitor.
std::optional<PhysicalPoint> popoverPosition(const PhysicalRect& icon, PixelSize popover,
                                             double scale, const std::vector<Monitor>& monitors);

}  // namespace kavelo
