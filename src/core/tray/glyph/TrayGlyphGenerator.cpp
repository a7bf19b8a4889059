// Build-time tool: rasterises the product mark into the tray's raw RGBA glyphs and writes
// them as a C++ source file. Usage: kavelo_tray_glyph_generator OUTPUT.cpp
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "ProductMark.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kavelo_tray_glyph_generator OUTPUT.cpp\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    if (!out) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    out << "// Generated from glyph/ProductMark.h by kavelo_tray_glyph_generator. Do not edit.\n"
        << "#include \"tray/TrayGlyphs.h\"\n\nnamespace kavelo {\nnamespace {\n\n";
    const int sizes[] = {16, 20, 24, 32};
    const struct {
        const char* name;
        int value;
    } colours[] = {{"black", 0}, {"white", 255}};
    for (const auto& colour : colours) {
        for (int size : sizes) {
            out << "const std::uint8_t k" << colour.name << size << "[" << size * size * 4
                << "] = {";
            for (int row = 0; row < size; ++row) {
                out << "\n   ";
                for (int column = 0; column < size; ++column) {
                    const double cover = kavelo::ProductMark::coverage(column, row, size);
                    const int alpha = static_cast<int>(std::lround(cover * 255.0));
                    // Straight (not premultiplied) alpha; the colour is kept under transparent
                    // pixels so scaling never pulls in a dark or light fringe.
                    for (int channel : {colour.value, colour.value, colour.value, alpha}) {
                        out << ' ' << channel << ',';
                    }
                }
            }
            out << "\n};\n\n";
        }
    }
    out << "}  // namespace\n\nconst TrayImage kTrayImages[8] = {\n";
    for (const auto& colour : colours) {
        for (int size : sizes) {
            out << "    {TrayGlyph::" << (colour.value ? "White" : "Black") << ", " << size << ", k"
                << colour.name << size << ", sizeof(k" << colour.name << size << ")},\n";
        }
    }
    out << "};\n\n}  // namespace kavelo\n";
    return out.good() ? 0 : 1;
}
