#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace kavelo {

// A monitor as the shell reports it: the full rectangle (not the work area) in physical
// pixels, and the scale factor in physical pixels per logical pixel.
struct Monitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
};

// A window's size in physical pixels.
struct PixelSize {
    int width = 0;
    int height = 0;
};

// One window of the desktop shell. Called on the event-loop thread only.
class Window {
public:
    virtual ~Window() = default;

    virtual std::string label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status setFocus() = 0;
    virtual Status unminimize() = 0;
    virtual Result<bool> isVisible() const = 0;
    virtual Result<bool> isMinimized() const = 0;
    virtual Status setAlwaysOnTop(bool onTop) = 0;
    // Size in logical pixels; position in physical pixels.
    virtual Status setLogicalSize(int width, int height) = 0;
    virtual Status setPhysicalPosition(int x, int y) = 0;
    // The monitor that holds the window, or none when the shell cannot tell.
    virtual Result<std::optional<Monitor>> currentMonitor() const = 0;
    // The outer size (frame included) in physical pixels.
    virtual Result<PixelSize> physicalOuterSize() const = 0;
    // Called on the event-loop thread each time the window stops being the active window
    // (also when it loses focus by being hidden). One handler per window; a new one replaces it.
    virtual void setFocusLostHandler(std::function<void()> handler) = 0;
};

// What the core needs from the desktop shell (Qt in the program, a virtual shell in
// kavelo-headless). Called on the event-loop thread, except post(), which any thread may call.
class Shell {
public:
    virtual ~Shell() = default;

    // The window with this label, or nullptr when it does not exist.
    virtual Window* window(std::string_view label) = 0;
    // The per-user data folder of the application.
    virtual Result<std::filesystem::path> dataDirectory() const = 0;
    // Every monitor of the desktop: full rectangles in physical pixels.
    virtual std::vector<Monitor> monitors() const = 0;
    // Registers the kavelo URL scheme for the current user.
    virtual Status registerUrlScheme() = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // Runs `task` on the event-loop thread soon. Thread-safe; never waits.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace kavelo
