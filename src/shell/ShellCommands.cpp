/*
 * Registers the "shell:" commands that pages call: window show, hide, focus and state queries,
 * events between windows, autostart, opening links and the version. Window commands resolve their
 * target through targetWindow, so a missing label means the calling window. Status results become
 * JSON null on success or the error otherwise. Handlers keep a reference to the shell, so it must
 * outlive the command table.
 */
#include "ShellCommands.h"

#include <QCoreApplication>
#include <QScreen>
#include <QUrl>
#include <cstdlib>
#include <cstring>

#include "AppWindow.h"
#include "DesktopEntries.h"
#include "QtShell.h"
#include "ScreenGeometry.h"
#include "WebPage.h"
#include "app/Application.h"

#ifndef KAVELO_VERSION
// Used only when the build defines no version.
#define KAVELO_VERSION "0.0.0"
#endif

namespace kavelo {
namespace {

using enum ArgumentType;

// The window named by `label`, defaulting to the calling window.
Result<Window*> targetWindow(QtShell& shell, const CommandCall& call) {
    // call.window is the label of the window that sent the command.
    const std::string label = call.optionalString("label").value_or(call.window);
    if (Window* window = shell.window(label))
        return window;
    return Error{"venster bestaat niet: " + label};
}

CommandResult fromStatus(const Status& status) {
    if (!status)
        return status.error();
    // Success carries no data, so it is reported as JSON null.
    return Json(nullptr);
}

template <class Operation>
CommandTable::Handler onWindow(QtShell& shell, Operation operation) {
    // The shell is captured by reference, while the operation is copied into each handler.
    return [&shell, operation](const CommandCall& call) -> CommandResult {
        auto window = targetWindow(shell, call);
        if (!window)
            return window.error();
        return operation(*window.value());
    };
}

Json describe(const AppWindow& window) {
    const Qt::WindowFlags flags = window.windowFlags();
    // Without a screen, the logical position and a scale of 1 are used as they are.
    const QPoint physical =
        window.screen() ? toPhysical(window.screen(), window.pos()) : window.pos();
    const double scale = window.screen() ? window.screen()->devicePixelRatio() : 1.0;
    // Sizes are scaled to physical pixels and rounded half up. "tool" compares the masked window
    // type, so only an exact Tool type counts. "resizable" means the minimum and maximum sizes
    // differ.
    return {{"exists", true},
            {"visible", window.QWidget::isVisible()},
            {"title", window.windowTitle().toStdString()},
            {"x", physical.x()},
            {"y", physical.y()},
            {"width", static_cast<int>(window.width() * scale + 0.5)},
            {"height", static_cast<int>(window.height() * scale + 0.5)},
            {"minimumWidth", window.minimumWidth()},
            {"minimumHeight", window.minimumHeight()},
            {"alwaysOnTop", flags.testFlag(Qt::WindowStaysOnTopHint)},
            {"frameless", flags.testFlag(Qt::FramelessWindowHint)},
            {"tool", (flags & Qt::WindowType_Mask) == Qt::Tool},
            {"acceptsFocus", !flags.testFlag(Qt::WindowDoesNotAcceptFocus)},
            {"translucent", window.testAttribute(Qt::WA_TranslucentBackground)},
            {"resizable", window.minimumSize() != window.maximumSize()},
            {"focused", window.isActiveWindow()}};
}

}  // namespace

void registerShellCommands(Application& application, QtShell& shell) {
    CommandTable& table = application.commands();
    // Shared by every window command; "label" is optional.
    const std::vector<ArgumentSpec> labelArgument{optionalArgument("label", String)};

    table.add("shell:window_show", labelArgument,
              onWindow(shell, [](Window& w) { return fromStatus(w.show()); }));
    table.add("shell:window_hide", labelArgument,
              onWindow(shell, [](Window& w) { return fromStatus(w.hide()); }));
    table.add("shell:window_focus", labelArgument,
              onWindow(shell, [](Window& w) { return fromStatus(w.setFocus()); }));
    table.add("shell:window_unminimize", labelArgument,
              onWindow(shell, [](Window& w) { return fromStatus(w.unminimize()); }));
    table.add("shell:window_is_visible", labelArgument,
              onWindow(shell, [](Window& w) -> CommandResult {
                  auto visible = w.isVisible();
                  if (!visible)
                      return visible.error();
                  return Json(visible.value());
              }));
    table.add("shell:window_is_minimized", labelArgument,
              onWindow(shell, [](Window& w) -> CommandResult {
                  auto minimized = w.isMinimized();
                  if (!minimized)
                      return minimized.error();
                  return Json(minimized.value());
              }));

    // Events between windows; they reach the pages only, never the core's own listeners.
    table.add("shell:emit", {requiredArgument("event", String)},
              [&shell](const CommandCall& call) -> CommandResult {
                  // A missing payload is sent as JSON null.
                  const Json payload = call.args.value("payload", Json(nullptr));
                  return fromStatus(shell.emit(call.string("event"), payload, kAllWindows));
              });
    table.add(
        "shell:emit_to", {requiredArgument("label", String), requiredArgument("event", String)},
        [&shell](const CommandCall& call) -> CommandResult {
            const Json payload = call.args.value("payload", Json(nullptr));
            // An unknown label is reported as an error by QtShell::emit before anything is queued.
            return fromStatus(shell.emit(call.string("event"), payload, call.string("label")));
        });

    table.add("shell:autostart_enable", {}, [](const CommandCall&) -> CommandResult {
        return fromStatus(enableAutostart(QCoreApplication::applicationFilePath()));
    });
    table.add("shell:autostart_disable", {},
              [](const CommandCall&) -> CommandResult { return fromStatus(disableAutostart()); });
    table.add("shell:autostart_is_enabled", {},
              [](const CommandCall&) -> CommandResult { return Json(isAutostartEnabled()); });

    table.add("shell:open_url", {requiredArgument("url", String)},
              [](const CommandCall& call) -> CommandResult {
                  // StrictMode rejects malformed input instead of repairing it.
                  const QUrl url(QString::fromStdString(call.string("url")), QUrl::StrictMode);
                  if (!url.isValid())
                      return Error{"ongeldige link"};
                  if (!openExternally(url)) {
                      return Error{"kan de link niet openen (alleen http, https en mailto)"};
                  }
                  return Json(nullptr);
              });
    table.add("shell:app_version", {},
              [](const CommandCall&) -> CommandResult { return Json(KAVELO_VERSION); });

    // Checked once, at registration: only the exact value "1" adds the hook.
    const char* hooks = std::getenv("KAVELO_TEST_HOOKS");
    if (hooks && std::strcmp(hooks, "1") == 0) {
        table.add("test:windows", {}, [&shell](const CommandCall&) -> CommandResult {
            Json windows = Json::object();
            for (const AppWindow* window : shell.windows())
                windows[window->label()] = describe(*window);
            return windows;
        });
    }
}

}  // namespace kavelo
