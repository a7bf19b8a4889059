#pragma once

#include <optional>

#include "tray/TrayHost.h"

namespace kavelo {

// The tray of the virtual desktop: its inputs are set by tests and the harness, and it keeps
// the last image it was given. Owned by the event-loop thread.
class VirtualTrayHost final : public TrayHost {
public:
    int smallIconWidth() const override { return m_smallIconWidth; }
    std::optional<bool> lightTheme() const override { return m_lightTheme; }
    Status setImage(const TrayImage& image) override {
        if (m_failImages)
            return Error{"tray-afbeelding geweigerd"};
        m_image = image;
        return {};
    }

    void setSmallIconWidth(int width) { m_smallIconWidth = width; }
    void setLightTheme(std::optional<bool> light) { m_lightTheme = light; }
    void setFailImages(bool fail) { m_failImages = fail; }
    const std::optional<TrayImage>& image() const { return m_image; }

private:
    int m_smallIconWidth = 0;
    std::optional<bool> m_lightTheme;
    bool m_failImages = false;
    std::optional<TrayImage> m_image;
};

}  // namespace kavelo
