#pragma once

#include <optional>

#include "tray/TrayGlyphs.h"

namespace kavelo {

struct TrayImageChoice {
    int size = 16;
    TrayGlyph glyph = TrayGlyph::Black;
    bool operator==(const TrayImageChoice&) const = default;
};

// The first of 16, 20, 24, 32 that is at least the system's small-icon width; 16 when the
// width is unknown (0 or less), 32 when it is larger than every image.
int trayIconSize(int smallIconWidth);

// White only when the desktop says its panel is dark; black when it is light and whenever
// the preference cannot be read (nullopt).
TrayGlyph trayGlyph(std::optional<bool> lightTheme);

inline TrayImageChoice chooseTrayImage(int smallIconWidth, std::optional<bool> lightTheme) {
    return {trayIconSize(smallIconWidth), trayGlyph(lightTheme)};
}

}  // namespace kavelo
