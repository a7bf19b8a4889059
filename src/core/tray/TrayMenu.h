#pragma once

#include <array>
#include <string_view>

namespace kavelo {

// One item of the tray icon's context menu: the id the shell reports back, and its text.
struct TrayMenuItem {
    std::string_view id;
    std::string_view text;
};

inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "Kavelo";
inline constexpr std::string_view kTrayOpenItem = "open";
inline constexpr std::string_view kTrayQuitItem = "quit";

// In this order, all enabled, without accelerators or separators. The menu opens on a
// right click only.
inline constexpr std::array<TrayMenuItem, 2> kTrayMenu{{
    {kTrayOpenItem, "Open Kavelo"},
    {kTrayQuitItem, "Kavelo afsluiten"},
}};

}  // namespace kavelo
