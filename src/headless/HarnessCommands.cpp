/*
 * Registers harness_ commands in the application's command table so a test driver can act on the
 * program as a desktop would. Window lookups by label go through findWindow, and argument values
 * are checked before any state changes. Each handler replies with null, a description or an error
 * text. The lambdas capture the application, shell, tray, host and clock by reference, so those
 * objects must outlive the table. registerHarnessCommands covers windows and second starts;
 * registerTrayHarnessCommands covers the tray, focus and the virtual clock.
 */
#include "HarnessCommands.h"

#include <chrono>
#include <cmath>

namespace kavelo {
namespace {

// Looks up the label argument in the shell; a missing window yields an error naming the label, so
// every window command fails the same way before touching anything.
Result<VirtualWindow*> findWindow(VirtualShell& shell, const CommandCall& call) {
    const std::string label = call.string("label");
    if (VirtualWindow* window = shell.virtualWindow(label))
        return window;
    return Error{"venster bestaat niet: " + label};
}

}  // namespace

void registerHarnessCommands(Application& application, VirtualShell& shell) {
    using enum ArgumentType;
    CommandTable& table = application.commands();

    table.add("harness_windows", {},
              [&shell](const CommandCall&) -> CommandResult { return shell.describeWindows(); });

    // Only cwd is declared and args is read by hand: absent or null means an empty list, while a
    // non-list or any non-text item rejects the whole call before onSecondInstance runs. A missing
    // cwd passes an empty string.
    table.add("harness_second_instance", {optionalArgument("cwd", String)},
              [&application](const CommandCall& call) -> CommandResult {
                  std::vector<std::string> arguments;
                  const auto found = call.args.find("args");
                  if (found != call.args.end() && !found->is_null()) {
                      if (!found->is_array())
                          return Error{"args moet een lijst van teksten zijn"};
                      for (const Json& argument : *found) {
                          if (!argument.is_string()) {
                              return Error{"args moet een lijst van teksten zijn"};
                          }
                          arguments.push_back(argument.get<std::string>());
                      }
                  }
                  application.onSecondInstance(arguments, call.optionalString("cwd").value_or(""));
                  return Json(nullptr);
              });

    // The int cast truncates x and y towards zero, so an x of 10.9 moves the window to 10.
    table.add("harness_move",
              {requiredArgument("label", String), requiredArgument("x", Number),
               requiredArgument("y", Number)},
              [&shell](const CommandCall& call) -> CommandResult {
                  auto window = findWindow(shell, call);
                  if (!window)
                      return window.error();
                  (void)window.value()->setPhysicalPosition(static_cast<int>(call.number("x")),
                                                            static_cast<int>(call.number("y")));
                  return Json(nullptr);
              });

    table.add("harness_close", {requiredArgument("label", String)},
              [&shell, &application](const CommandCall& call) -> CommandResult {
                  auto window = findWindow(shell, call);
                  if (!window)
                      return window.error();
                  // The application is asked first; when onCloseRequested answers false, the
                  // harness hides the window itself.
                  if (!application.onCloseRequested(window.value()->label())) {
                      (void)window.value()->hide();
                  }
                  return Json(nullptr);
              });

    table.add("harness_minimize", {requiredArgument("label", String)},
              [&shell](const CommandCall& call) -> CommandResult {
                  auto window = findWindow(shell, call);
                  if (!window)
                      return window.error();
                  window.value()->minimize();
                  return Json(nullptr);
              });
}

}  // namespace kavelo

namespace kavelo {
namespace {

// A whole pixel figure from a checked Number argument, or an error naming the key.
Result<int> pixelArgument(const CommandCall& call, const std::string& key) {
    const double value = call.number(key);
    // Rejects NaN, infinities, fractions and anything beyond one billion either way, so the int
    // cast below cannot overflow: 12.0 gives 12, while 12.5 and 2e9 give an error naming the key.
    if (!std::isfinite(value) || value != std::floor(value) || value < -1e9 || value > 1e9) {
        return Error{key + " moet een geheel getal zijn"};
    }
    return static_cast<int>(value);
}

// The reply of harness_tray: the chosen icon size and the glyph's name as text.
Json describeChoice(const TrayImageChoice& choice) {
    return {{"size", choice.size}, {"glyph", std::string(glyphName(choice.glyph))}};
}

}  // namespace

void registerTrayHarnessCommands(Application& application, VirtualShell& shell,
                                 TrayController& tray, VirtualTrayHost& host, VirtualClock* clock) {
    using enum ArgumentType;
    CommandTable& table = application.commands();

    table.add("harness_tray_click",
              {requiredArgument("x", Number), requiredArgument("y", Number),
               requiredArgument("width", Number), requiredArgument("height", Number)},
              [&tray](const CommandCall& call) -> CommandResult {
                  // The four keys are checked in turn and written through their field pointers;
                  // the first bad one returns its error and the tray sees no click.
                  LogicalRect icon;
                  for (auto [key, field] : {std::pair{"x", &icon.x},
                                            {"y", &icon.y},
                                            {"width", &icon.width},
                                            {"height", &icon.height}}) {
                      auto value = pixelArgument(call, key);
                      if (!value)
                          return value.error();
                      *field = value.value();
                  }
                  tray.onLeftClick(icon);
                  return Json(nullptr);
              });

    table.add("harness_tray_menu", {requiredArgument("id", String)},
              [&tray](const CommandCall& call) -> CommandResult {
                  tray.onMenuItem(call.string("id"));
                  return Json(nullptr);
              });

    // lightTheme is read by hand: null is a value here (the preference cannot be read),
    // where the declared arguments treat null as absent.
    table.add(
        "harness_tray", {optionalArgument("smallIconWidth", Number)},
        [&tray, &host](const CommandCall& call) -> CommandResult {
            // themeGiven separates an absent key, which leaves the theme alone, from an explicit
            // null, which leaves light empty and so means unreadable.
            bool themeGiven = false;
            std::optional<bool> light;
            if (const auto found = call.args.find("lightTheme"); found != call.args.end()) {
                themeGiven = true;
                if (found->is_boolean()) {
                    light = found->get<bool>();
                } else if (!found->is_null()) {
                    return Error{"harness_tray: lightTheme moet true, false of null zijn"};
                }
            }
            // A null smallIconWidth counts as absent. Both inputs are validated before either is
            // applied, so a bad width also leaves the host's theme untouched.
            std::optional<int> width;
            if (call.args.contains("smallIconWidth") && !call.args["smallIconWidth"].is_null()) {
                auto value = pixelArgument(call, "smallIconWidth");
                if (!value)
                    return value.error();
                width = value.value();
            }
            // The inputs are set on the host before refreshImage runs, so the reply reflects the
            // new width and theme.
            if (width)
                host.setSmallIconWidth(*width);
            if (themeGiven)
                host.setLightTheme(light);
            // What a theme change does: the image is chosen again.
            return describeChoice(tray.refreshImage());
        });

    table.add("harness_focus_lost", {requiredArgument("label", String)},
              [&shell](const CommandCall& call) -> CommandResult {
                  auto window = findWindow(shell, call);
                  if (!window)
                      return window.error();
                  shell.loseFocus(*window.value());
                  return Json(nullptr);
              });

    table.add("harness_advance_ms", {requiredArgument("ms", Number)},
              [clock](const CommandCall& call) -> CommandResult {
                  if (!clock)
                      return Error{"harness_advance_ms werkt alleen met --virtual-clock"};
                  const double ms = call.number("ms");
                  // Milliseconds become whole microseconds by rounding: 1.5 gives 1500 and 0.0004
                  // gives 0. The cap of 1e12 ms keeps the product well within the range of long
                  // long.
                  if (!std::isfinite(ms) || ms < 0 || ms > 1e12) {
                      return Error{"ms moet een getal van 0 of meer zijn"};
                  }
                  clock->advance(std::chrono::microseconds(std::llround(ms * 1000.0)));
                  return Json(nullptr);
              });
}

}  // namespace kavelo
