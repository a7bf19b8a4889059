#pragma once

#include <optional>

#include "common/Result.h"
#include "tray/TrayGlyphs.h"

namespace kavelo {

// What the tray needs from the desktop: the icon itself and the two facts its image is
// chosen by. Called on the event-loop thread only.
class TrayHost {
public:
    virtual ~TrayHost() = default;

    // The system's small-icon width in pixels; 0 when unknown.
    virtual int smallIconWidth() const = 0;
    // True for a light panel, false for a dark one, none when the preference cannot be read.
    virtual std::optional<bool> lightTheme() const = 0;
    virtual Status setImage(const TrayImage& image) = 0;
};

}  // namespace kavelo
