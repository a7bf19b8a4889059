#pragma once

#include "VirtualShell.h"
#include "app/Application.h"

namespace kavelo {

// The harness_ commands: what a real desktop would do to the program from outside
// (a second start, moving or closing a window), and a look at the virtual windows.
void registerHarnessCommands(Application& application, VirtualShell& shell);

}  // namespace kavelo
