#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kavelo {

// Rounds to the nearest integer with halves away from zero (12.5 -> 13, -12.5 -> -13) and
// saturates to the 32-bit range; NaN becomes 0. Every pixel figure the windows are placed
// with goes through here, so a huge or odd scale factor can never wrap around.
inline std::int32_t roundToInt32(double value) {
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

// Narrows a sum of pixel figures to 32 bits with saturation.
inline std::int32_t saturateToInt32(long long value) {
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace kavelo
