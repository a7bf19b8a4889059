#pragma once

#include <functional>
#include <string_view>

#include "app/Shell.h"
#include "common/Clock.h"
#include "tray/PopoverPlacement.h"
#include "tray/TrayHost.h"
#include "tray/TrayImageChoice.h"

namespace kavelo {

struct TrayActions {
    std::function<void()> openMainWindow;
    std::function<void()> quit;
};

// The tray's behaviour: the image, the menu items, the popover toggle on a left click and
// hiding the popover when it loses focus.
// Owned by the event-loop thread: every member function runs there, and m_popoverHiddenAt
// (the popover's last hide by focus loss) needs no lock because reader and writer share it.
class TrayController {
public:
    // `processStart` is the clock reading at which the process counts as started.
    TrayController(Shell& shell, Clock& clock, TrayHost& host, TrayActions actions,
                   Clock::MonotonicTime processStart);

    // Sets the first image and starts watching the popover's focus. An image that cannot be
    // set is the caller's start-up error.
    Status create();
    // After a change of the system theme: picks the image again; a failure is ignored.
    TrayImageChoice refreshImage();
    TrayImageChoice currentChoice() const;

    // The shell reports which menu item was chosen; unknown ids are ignored.
    void onMenuItem(std::string_view id);
    // A left click on the icon, reported on the button's release; `icon` is the icon's
    // rectangle in logical pixels.
    void onLeftClick(const LogicalRect& icon);
    void onPopoverFocusLost();

    // Milliseconds since the process started, plus 1 (so 0 can mean "never").
    long long nowStamp() const;

private:
    void placePopover(Window& popover, const LogicalRect& icon);

    Shell& m_shell;
    Clock& m_clock;
    TrayHost& m_host;
    TrayActions m_actions;
    Clock::MonotonicTime m_processStart;
    long long m_popoverHiddenAt = 0;
};

}  // namespace kavelo
