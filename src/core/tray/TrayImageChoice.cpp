/*
 * Maps the desktop's small-icon width and theme preference to one of the built-in tray images,
 * then finds that image in kTrayImages by glyph and size.
 */
#include "tray/TrayImageChoice.h"

namespace kavelo {

int trayIconSize(int smallIconWidth) {
    if (smallIconWidth <= 0)
        return 16;
    // A width of 18 yields 20. A width of 40 passes every size and falls through to 32.
    for (int size : {16, 20, 24, 32}) {
        if (size >= smallIconWidth)
            return size;
    }
    return 32;
}

TrayGlyph trayGlyph(std::optional<bool> lightTheme) {
    return lightTheme.has_value() && !*lightTheme ? TrayGlyph::White : TrayGlyph::Black;
}

std::string_view glyphName(TrayGlyph glyph) {
    return glyph == TrayGlyph::White ? "white" : "black";
}

std::optional<TrayImage> trayImage(TrayGlyph glyph, int size) {
    for (const TrayImage& image : kTrayImages) {
        if (image.glyph == glyph && image.size == size)
            return image;
    }
    return std::nullopt;
}

}  // namespace kavelo
