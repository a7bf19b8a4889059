/*
 * Drives the tray icon. It picks and sets the image from the host's small-icon width and theme,
 * maps the two menu ids to the supplied actions, and toggles the popover on left clicks. The
 * reopen guard in onLeftClick depends on create() having installed the focus-lost handler, which
 * records m_popoverHiddenAt. That stamp lets a click that arrives just after a focus loss hid the
 * popover be ignored. Placement converts the logical icon rectangle with the popover's current
 * monitor scale, then sets the window's position in physical pixels.
 */
#include "tray/TrayController.h"

#include "app/WindowTable.h"
#include "tray/TrayMenu.h"

namespace kavelo {
namespace {

// A click on the icon of an open popover first takes the focus away from it, which hides
// it; the click that follows within this time belongs to the same gesture and must not
// open it again.
constexpr long long kReopenGuardMs = 200;

}  // namespace

TrayController::TrayController(Shell& shell, Clock& clock, TrayHost& host, TrayActions actions,
                               Clock::MonotonicTime processStart)
    : m_shell(shell),
      m_clock(clock),
      m_host(host),
      m_actions(std::move(actions)),
      m_processStart(processStart) {}

Status TrayController::create() {
    const TrayImageChoice choice = currentChoice();
    const auto image = trayImage(choice.glyph, choice.size);
    if (!image)
        return Error{"geen tray-afbeelding van " + std::to_string(choice.size) + " px"};
    if (auto set = m_host.setImage(*image); !set)
        return set;
    // The handler captures this, so the controller must outlive the window's use of it. Without a
    // popover window no handler is set, and m_popoverHiddenAt stays 0.
    if (Window* popover = m_shell.window(kPopoverWindow)) {
        popover->setFocusLostHandler([this] { onPopoverFocusLost(); });
    }
    return {};
}

TrayImageChoice TrayController::currentChoice() const {
    return chooseTrayImage(m_host.smallIconWidth(), m_host.lightTheme());
}

TrayImageChoice TrayController::refreshImage() {
    const TrayImageChoice choice = currentChoice();
    // A missing image or a failed set leaves the old image in place, yet the new choice is still
    // returned.
    if (const auto image = trayImage(choice.glyph, choice.size))
        (void)m_host.setImage(*image);
    return choice;
}

void TrayController::onMenuItem(std::string_view id) {
    if (id == kTrayOpenItem) {
        if (m_actions.openMainWindow)
            m_actions.openMainWindow();
    } else if (id == kTrayQuitItem) {
        if (m_actions.quit)
            m_actions.quit();
    }
}

long long TrayController::nowStamp() const {
    // Adding 1 keeps a stamp taken in the process's first millisecond from being 0, which means
    // "never hidden".
    return elapsedMilliseconds(m_processStart, m_clock.now()) + 1;
}

void TrayController::onLeftClick(const LogicalRect& icon) {
    Window* popover = m_shell.window(kPopoverWindow);
    if (!popover)
        return;
    auto visible = popover->isVisible();
    // A failed visibility query counts as hidden, so the click goes on to show the popover.
    if (visible && visible.value()) {
        (void)popover->hide();
        return;
    }
    const long long now = nowStamp();
    const long long hiddenAt = m_popoverHiddenAt;
    // If the popover was hidden at 1000, a click at 1150 is swallowed and a click at 1200 opens
    // it. A stamp later than now never blocks.
    if (hiddenAt != 0 && now >= hiddenAt && now - hiddenAt < kReopenGuardMs)
        return;

    placePopover(*popover, icon);
    (void)popover->show();
    (void)popover->setFocus();
}

void TrayController::onPopoverFocusLost() {
    Window* popover = m_shell.window(kPopoverWindow);
    if (!popover)
        return;
    auto visible = popover->isVisible();
    if (!visible || !visible.value())
        return;
    (void)popover->hide();
    m_popoverHiddenAt = nowStamp();
}

void TrayController::placePopover(Window& popover, const LogicalRect& icon) {
    double scale = 1.0;
    // The scale falls back to 1.0 when the monitor is unknown, the query fails, or the reported
    // scale is not positive.
    if (auto monitor = popover.currentMonitor();
        monitor && monitor.value() && monitor.value()->scale > 0) {
        scale = monitor.value()->scale;
    }
    // The same monitor list is used for the conversion and the placement, so both steps see one
    // layout.
    const std::vector<Monitor> monitors = m_shell.monitors();
    const PhysicalRect iconRect = iconToPhysical(icon, scale, monitors);
    // Without the popover's size there is nothing to place by: it opens where it was.
    auto size = popover.physicalOuterSize();
    if (!size)
        return;
    const auto position = popoverPosition(iconRect, size.value(), scale, monitors);
    if (!position)
        return;
    (void)popover.setPhysicalPosition(position->x, position->y);
}

}  // namespace kavelo
