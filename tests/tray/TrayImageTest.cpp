/*
 * Checks how the tray icon is chosen and drawn. `trayIconSize` maps the reported small-icon width
 * to one of four sizes: 16, 20, 24 or 32. `trayGlyph` picks a white glyph only for a panel known
 * to be dark. `trayImage` returns raw RGBA buffers for both glyphs at those sizes. The black and
 * white buffers share one alpha shape, and that alpha must equal `ProductMark::coverage` scaled to
 * 0–255 and rounded.
 */
#include <gtest/gtest.h>

#include <set>

#include "ProductMark.h"
#include "tray/TrayImageChoice.h"

namespace kavelo {
namespace {

// The size is the smallest of the four that is not below the width, with 32 as a ceiling. For
// example, width 17 gives 20 and width 25 gives 32. Widths of zero or below give 16, and any width
// past 32 still gives 32.
TEST(TrayImageChoice, SizeIsTheFirstImageAtLeastTheSmallIconWidth) {
    const struct {
        int width;
        int size;
    } cases[] = {{-5, 16}, {0, 16},  {1, 16},  {16, 16}, {17, 20}, {18, 20}, {20, 20},
                 {21, 24}, {24, 24}, {25, 32}, {32, 32}, {33, 32}, {40, 32}, {1 << 30, 32}};
    for (const auto& c : cases)
        EXPECT_EQ(trayIconSize(c.width), c.size) << c.width;
}

// Only an explicit false picks white. An absent theme value (nullopt) gets the black glyph, the
// same as a light panel.
TEST(TrayImageChoice, WhiteOnlyForADarkPanel) {
    EXPECT_EQ(trayGlyph(false), TrayGlyph::White);
    EXPECT_EQ(trayGlyph(true), TrayGlyph::Black);
    EXPECT_EQ(trayGlyph(std::nullopt), TrayGlyph::Black);
    EXPECT_EQ(chooseTrayImage(18, false), (TrayImageChoice{20, TrayGlyph::White}));
}

// Each buffer holds size*size*4 bytes, for example 20*20*4 = 1600. Four sizes times two glyphs
// make the eight images.
TEST(TrayGlyphs, EightRawRgbaImagesDrawnFromTheMark) {
    const struct {
        int size;
        size_t bytes;
    } sizes[] = {{16, 1024}, {20, 1600}, {24, 2304}, {32, 4096}};
    for (const auto& [size, bytes] : sizes) {
        const auto black = trayImage(TrayGlyph::Black, size);
        const auto white = trayImage(TrayGlyph::White, size);
        ASSERT_TRUE(black && white) << size;
        EXPECT_EQ(black->bytes, bytes);
        EXPECT_EQ(white->bytes, bytes);
        // Collects the distinct alpha values. More than three proves the edge has partial alphas
        // beyond 0 and 255.
        std::set<int> alphas;
        for (size_t pixel = 0; pixel < bytes / 4; ++pixel) {
            const std::uint8_t* b = black->rgba + pixel * 4;
            const std::uint8_t* w = white->rgba + pixel * 4;
            // One colour per set; both sets share the shape.
            EXPECT_TRUE(b[0] == 0 && b[1] == 0 && b[2] == 0) << size << "/" << pixel;
            EXPECT_TRUE(w[0] == 255 && w[1] == 255 && w[2] == 255) << size << "/" << pixel;
            EXPECT_EQ(b[3], w[3]);
            alphas.insert(b[3]);
        }
        // Transparent corners, solid centre dot, an antialiased edge in between.
        const auto alphaAt = [&](int x, int y) { return black->rgba[(y * size + x) * 4 + 3]; };
        EXPECT_EQ(alphaAt(0, 0), 0);
        EXPECT_EQ(alphaAt(size - 1, size - 1), 0);
        EXPECT_EQ(alphaAt(size / 2, size / 2), 255);
        EXPECT_GT(alphas.size(), 3u);
        // The ring: opaque on the edge's middle, with a transparent gap inside it.
        EXPECT_GT(alphaAt(size / 2, 1), 200) << size;
        // The row is truncated from size*0.28: 16 gives row 4 (from 4.48) and 32 gives row 8 (from
        // 8.96).
        EXPECT_LT(alphaAt(size / 2, static_cast<int>(size * 0.28)), 60) << size;
    }
    // 18 is not one of the four sizes, so no image exists for it.
    EXPECT_FALSE(trayImage(TrayGlyph::Black, 18));
}

TEST(TrayGlyphs, RasterMatchesTheDrawing) {
    const auto image = trayImage(TrayGlyph::White, 32);
    ASSERT_TRUE(image);
    for (int row = 0; row < 32; ++row) {
        for (int column = 0; column < 32; ++column) {
            const int expected =
                static_cast<int>(std::lround(ProductMark::coverage(column, row, 32) * 255.0));
            ASSERT_EQ(image->rgba[(row * 32 + column) * 4 + 3], expected) << column << "," << row;
        }
    }
}

}  // namespace
}  // namespace kavelo
