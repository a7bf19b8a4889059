#pragma once

#include "VirtualClock.h"
#include "VirtualShell.h"
#include "VirtualTrayHost.h"
#include "app/Application.h"
#include "tray/TrayController.h"

namespace kavelo {

// The harness_ commands: what a real desktop would do to the program from outside
// (a second start, moving or closing a window), and a look at the virtual windows.
void registerHarnessCommands(Application& application, VirtualShell& shell);

// The tray from outside: clicks, menu choices, theme and icon-size changes, focus losses,
// and the virtual clock (`clock` is null when the program keeps real time).
void registerTrayHarnessCommands(Application& application, VirtualShell& shell,
                                 TrayController& tray, VirtualTrayHost& host, VirtualClock* clock);

}  // namespace kavelo
