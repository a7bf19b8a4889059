#pragma once

#include <cmath>

namespace kavelo {

// The Kavelo product mark as a vector drawing: a ring with a solid dot in its middle, the
// "recording" sign, drawn in one colour on transparency. Coordinates are in the unit
// square (0,0 top-left to 1,1 bottom-right); the answer is whether the point is ink.
// This is the only source of the tray glyphs: the pixel sets are rasterised from it at
// build time (see TrayGlyphGenerator.cpp), in every size and colour.
struct ProductMark {
    static constexpr double kCentre = 0.5;
    static constexpr double kRingOuter = 0.47;
    static constexpr double kRingInner = 0.35;
    static constexpr double kDot = 0.19;

    static bool inked(double u, double v) {
        const double distance = std::hypot(u - kCentre, v - kCentre);
        const bool ring = distance <= kRingOuter && distance >= kRingInner;
        return ring || distance <= kDot;
    }

    // The share of a pixel that is ink, from an n × n grid of samples inside it.
    static double coverage(int column, int row, int size, int samples = 8) {
        int hits = 0;
        for (int sy = 0; sy < samples; ++sy) {
            for (int sx = 0; sx < samples; ++sx) {
                const double u = (column + (sx + 0.5) / samples) / size;
                const double v = (row + (sy + 0.5) / samples) / size;
                if (inked(u, v))
                    ++hits;
            }
        }
        return static_cast<double>(hits) / (samples * samples);
    }
};

}  // namespace kavelo
