#include "HarnessCommands.h"

namespace kavelo {
namespace {

Result<VirtualWindow*> findWindow(VirtualShell& shell, const CommandCall& call) {
    const std::string label = call.string("label");
    if (VirtualWindow* window = shell.virtualWindow(label)) return window;
    return Error{"venster bestaat niet: " + label};
}

}  // namespace

void registerHarnessCommands(Application& application, VirtualShell& shell) {
    using enum ArgumentType;
    CommandTable& table = application.commands();

    table.add("harness_windows", {}, [&shell](const CommandCall&) -> CommandResult {
        return shell.describeWindows();
    });

    table.add("harness_second_instance", {optionalArgument("cwd", String)},
              [&application](const CommandCall& call) -> CommandResult {
                  std::vector<std::string> arguments;
                  const auto found = call.args.find("args");
                  if (found != call.args.end() && !found->is_null()) {
                      if (!found->is_array()) return Error{"args moet een lijst van teksten zijn"};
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

    table.add("harness_move",
              {requiredArgument("label", String), requiredArgument("x", Number),
               requiredArgument("y", Number)},
              [&shell](const CommandCall& call) -> CommandResult {
                  auto window = findWindow(shell, call);
                  if (!window) return window.error();
                  (void)window.value()->setPhysicalPosition(static_cast<int>(call.number("x")),
                                                            static_cast<int>(call.number("y")));
                  return Json(nullptr);
              });

    table.add("harness_close", {requiredArgument("label", String)},
              [&shell, &application](const CommandCall& call) -> CommandResult {
                  auto window = findWindow(shell, call);
                  if (!window) return window.error();
                  if (!application.onCloseRequested(window.value()->label())) {
                      (void)window.value()->hide();
                  }
                  return Json(nullptr);
              });

    table.add("harness_minimize", {requiredArgument("label", String)},
              [&shell](const CommandCall& call) -> CommandResult {
                  auto window = findWindow(shell, call);
                  if (!window) return window.error();
                  window.value()->minimize();
                  return Json(nullptr);
              });
}

}  // namespace kavelo
