#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

#include "meeting_detect/MeetingSources.h"

namespace kavelo {

// The visible top-level windows and the active window of the X display named by $DISPLAY,
// read through EWMH (_NET_CLIENT_LIST, _NET_ACTIVE_WINDOW, _NET_WM_NAME, _NET_WM_PID) with the
// root window's mapped children and the input focus as fall-backs when no window manager
// publishes them. Without a display (Wayland, headless) both lists are empty.
// XCB rather than Xlib: XCB reports a vanished window or a lost server as a failed reply,
// where Xlib's default handlers would end the whole process.
// Owned by one detector thread (its own X connection); not shared.
class X11Windows {
public:
    X11Windows();

    // Managed windows count whether or not they are minimised or on another desktop, as a
    // shown window would on other systems; windows without a title are left out.
    std::vector<WindowEntry> visibleWindows();
    std::optional<WindowEntry> activeWindow();

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };
    struct Atoms {
        xcb_atom_t clientList = XCB_NONE;
        xcb_atom_t activeWindow = XCB_NONE;
        xcb_atom_t wmName = XCB_NONE;
        xcb_atom_t wmPid = XCB_NONE;
        xcb_atom_t utf8String = XCB_NONE;
    };

    // Connects when there is no healthy connection; false when no display can be reached.
    bool ensureConnected();
    std::vector<xcb_window_t> topLevelWindows();
    // Titles and owners of `windows`, requested together so the server answers in one round.
    std::vector<WindowEntry> describe(const std::vector<xcb_window_t>& windows);

    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    xcb_window_t m_root = XCB_NONE;
    Atoms m_atoms;
};

}  // namespace kavelo
