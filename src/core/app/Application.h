#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/DeepLinks.h"
#include "app/Shell.h"
#include "bridge/CommandTable.h"
#include "bridge/EventBus.h"
#include "common/Clock.h"

namespace kavelo {

// The core's wiring: the command table, the events, deep links, the setup routine and the
// way the application ends. Both the Qt program and kavelo-headless run one of these.
// Owned by the event-loop thread; handleDeepLink() may also be reached from other threads.
class Application {
public:
    Application(Shell& shell, EventSink& transport, Clock& clock,
                std::optional<std::string> startLink);

    CommandTable& commands() { return m_commands; }
    EventBus& events() { return m_events; }
    Clock& clock() { return m_clock; }

    // Runs once on the event-loop thread before the event loop starts; an error fails start-up.
    Status setup();

    // Unminimize, show and focus "main"; failures are ignored.
    void showMainWindow();
    void handleDeepLink(const std::string& url);
    // A second start of the program handed its arguments (without the program name) over.
    void onSecondInstance(const std::vector<std::string>& arguments, const std::string& cwd);
    // A window asked to close; answers true when the shell should cancel the close.
    bool onCloseRequested(std::string_view label);
    void exitApplication();

private:
    void registerCommands();

    Shell& m_shell;
    Clock& m_clock;
    EventBus m_events;
    CommandTable m_commands;
    DeepLinkGate m_deepLinkGate;
    std::optional<std::string> m_startLink;
};

}  // namespace kavelo
