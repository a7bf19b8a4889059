#pragma once

#include <array>
#include <string_view>

namespace kavelo {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPopoverWindow = "popover";
inline constexpr std::string_view kIndicatorWindow = "indicator";
inline constexpr std::string_view kMeetingPromptWindow = "meetingprompt";

inline constexpr std::string_view kApplicationId = "nl.kavelo.windows";

// How a window behaves; sizes in logical pixels (0 = no minimum).
struct WindowSpec {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int minimumWidth;
    int minimumHeight;
    bool decorated;   // frame, shadow, resizable, in the taskbar
    bool takesFocus;  // gets focus when shown
};

// Every window exists from start-up to exit, created hidden; only "main" is then shown.
inline constexpr std::array<WindowSpec, 4> kWindowTable{{
    {kMainWindow, "Kavelo", 1040, 720, 980, 660, true, true},
    {kPopoverWindow, "Kavelo", 296, 420, 296, 0, false, true},
    {kIndicatorWindow, "Kavelo-opname", 236, 68, 0, 0, false, false},
    {kMeetingPromptWindow, "Kavelo-meetingprompt", 720, 76, 0, 0, false, false},
}};

}  // namespace kavelo
