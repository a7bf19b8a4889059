#include "floating/FloatingCommands.h"

#include "app/WindowTable.h"
#include "floating/FloatingPlacement.h"

namespace kavelo {
namespace {

constexpr const char* kIndicatorMissing = "indicatorvenster bestaat niet";
constexpr const char* kMeetingPromptMissing = "meetingprompt-venster bestaat niet";
constexpr std::string_view kMeetingPromptEvent = "kavelo://meeting-prompt";

CommandResult answer(const Status& status) {
    if (!status)
        return status.error();
    return Json(nullptr);
}

// Sizes the indicator for its flags and pins it to the top-right corner of its monitor.
// Without a known monitor the new size stays and the position is left alone.
Status placeIndicator(Window& window, bool collapsed, bool wide) {
    const LogicalSize size = indicatorSize(collapsed, wide);
    if (auto resized = window.setLogicalSize(size.width, size.height); !resized)
        return resized;
    auto monitor = window.currentMonitor();
    if (!monitor)
        return monitor.error();
    if (!monitor.value())
        return {};
    const PhysicalPoint position = indicatorPosition(*monitor.value(), size.width);
    return window.setPhysicalPosition(position.x, position.y);
}

// Show, then keep above everything. The window never takes focus: the user stays in the
// program they are working in.
Status showOnTop(Window& window) {
    if (auto shown = window.show(); !shown)
        return shown;
    return window.setAlwaysOnTop(true);
}

CommandResult hideIfPresent(Shell& shell, std::string_view label) {
    Window* window = shell.window(label);
    if (!window)
        return Json(nullptr);
    return answer(window->hide());
}

}  // namespace

void registerFloatingCommands(CommandTable& table, Shell& shell, EventSink& events) {
    using enum ArgumentType;

    table.add("indicator_show", {requiredArgument("collapsed", Bool)},
              [&shell](const CommandCall& call) -> CommandResult {
                  Window* window = shell.window(kIndicatorWindow);
                  if (!window)
                      return Error{kIndicatorMissing};
                  // A visible indicator keeps its size and place, whatever it is asked;
                  // an unanswerable question counts as hidden.
                  auto visible = window->isVisible();
                  if (visible && visible.value())
                      return Json(nullptr);
                  if (auto placed = placeIndicator(*window, call.boolean("collapsed"), false);
                      !placed) {
                      return placed.error();
                  }
                  return answer(showOnTop(*window));
              });

    table.add(
        "indicator_set_collapsed",
        {requiredArgument("collapsed", Bool), requiredArgument("wide", Bool)},
        [&shell](const CommandCall& call) -> CommandResult {
            Window* window = shell.window(kIndicatorWindow);
            if (!window)
                return Error{kIndicatorMissing};
            // Visibility is not touched: a hidden indicator is re-placed and stays hidden.
            return answer(placeIndicator(*window, call.boolean("collapsed"), call.boolean("wide")));
        });

    table.add("indicator_hide", {}, [&shell](const CommandCall&) -> CommandResult {
        return hideIfPresent(shell, kIndicatorWindow);
    });

    table.add(
        "meetingprompt_show", {requiredArgument("app", String)},
        [&shell, &events](const CommandCall& call) -> CommandResult {
            Window* window = shell.window(kMeetingPromptWindow);
            if (!window)
                return Error{kMeetingPromptMissing};
            if (auto resized =
                    window->setLogicalSize(kMeetingPromptSize.width, kMeetingPromptSize.height);
                !resized) {
                return resized.error();
            }
            auto monitor = window->currentMonitor();
            if (!monitor)
                return monitor.error();
            if (monitor.value()) {
                const PhysicalPoint position = meetingPromptPosition(*monitor.value());
                if (auto moved = window->setPhysicalPosition(position.x, position.y); !moved) {
                    return moved.error();
                }
            }
            // Re-sent on every call, also to a visible prompt: the meeting may differ.
            if (auto sent = events.emit(kMeetingPromptEvent, Json{{"app", call.string("app")}},
                                        kMeetingPromptWindow);
                !sent) {
                return sent.error();
            }
            return answer(showOnTop(*window));
        });

    table.add("meetingprompt_hide", {}, [&shell](const CommandCall&) -> CommandResult {
        return hideIfPresent(shell, kMeetingPromptWindow);
    });
}

}  // namespace kavelo
