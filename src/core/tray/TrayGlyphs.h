#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavelo {

// Black glyphs suit a light panel, white glyphs a dark one.
enum class TrayGlyph { Black, White };

std::string_view glyphName(TrayGlyph glyph);

// One tray image: square, raw RGBA with 8 bits per channel, rows top to bottom.
struct TrayImage {
    TrayGlyph glyph;
    int size;
    const std::uint8_t* rgba;
    std::size_t bytes;
};

// The built-in images (generated at build time from the product mark), sizes 16, 20, 24, 32.
extern const TrayImage kTrayImages[8];

// The image of that glyph and size, or none for a size that is not built in.
std::optional<TrayImage> trayImage(TrayGlyph glyph, int size);

}  // namespace kavelo
