#pragma once

#include "app/Shell.h"

namespace kavelo {

// Where the two floating windows go: pure functions, monitor in, rectangle out.
// Sizes are logical pixels, positions physical pixels (as the shell takes them).

struct LogicalSize {
    int width = 0;
    int height = 0;
};

struct PhysicalPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};

inline constexpr int kIndicatorMargin = 16;
inline constexpr LogicalSize kMeetingPromptSize{720, 76};
inline constexpr int kMeetingPromptTopGap = 10;

// The indicator's size for the two flags of its screen.
LogicalSize indicatorSize(bool collapsed, bool wide);

// The indicator's top-left corner: 16 logical pixels from the right and the top edge of the
// full monitor (not the work area), for a window `logicalWidth` wide.
PhysicalPoint indicatorPosition(const Monitor& monitor, int logicalWidth);

// The meeting prompt's top-left corner: centred horizontally, 10 logical pixels below the
// top edge of the full monitor.
PhysicalPoint meetingPromptPosition(const Monitor& monitor);

}  // namespace kavelo
