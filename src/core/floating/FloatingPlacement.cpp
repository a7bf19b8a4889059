/*
 * Turns a monitor's physical origin, width and scale factor into the top-left corners of the
 * indicator and the meeting prompt. Scaled figures go through roundToInt32, and sums are widened
 * to long long before saturating back to 32 bits.
 */
#include "floating/FloatingPlacement.h"

#include "floating/PixelMath.h"

namespace kavelo {

LogicalSize indicatorSize(bool collapsed, bool wide) {
    if (collapsed)
        return wide ? LogicalSize{172, 46} : LogicalSize{160, 46};
    return wide ? LogicalSize{256, 68} : LogicalSize{236, 68};
}

PhysicalPoint indicatorPosition(const Monitor& monitor, int logicalWidth) {
    // Example: width 236, scale 1.5, monitor x 0 and width 2560 give (236 + 16) * 1.5 = 378, so x
    // = 2182 and y = 24.
    const long long fromRight =
        roundToInt32((static_cast<double>(logicalWidth) + kIndicatorMargin) * monitor.scale);
    const long long fromTop = roundToInt32(kIndicatorMargin * monitor.scale);
    return {saturateToInt32(static_cast<long long>(monitor.x) + monitor.width - fromRight),
            saturateToInt32(static_cast<long long>(monitor.y) + fromTop)};
}

PhysicalPoint meetingPromptPosition(const Monitor& monitor) {
    // Example: width 2560, scale 1.5: (2560 - 720 * 1.5) * 0.5 = 740.
    const long long offset =
        roundToInt32((monitor.width - kMeetingPromptSize.width * monitor.scale) * 0.5);
    const long long fromTop = roundToInt32(kMeetingPromptTopGap * monitor.scale);
    return {saturateToInt32(static_cast<long long>(monitor.x) + offset),
            saturateToInt32(static_cast<long long>(monitor.y) + fromTop)};
}

}  // namespace kavelo
