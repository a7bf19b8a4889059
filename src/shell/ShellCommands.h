#pragma once

namespace kavelo {

class Application;
class QtShell;

// The shell's own operations for the pages, named "shell:..." so they can never collide
// with the core's commands. With KAVELO_TEST_HOOKS=1 also "test:windows", which describes
// the native windows for end-to-end tests.
void registerShellCommands(Application& application, QtShell& shell);

}  // namespace kavelo
