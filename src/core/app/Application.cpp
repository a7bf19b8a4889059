#include "app/Application.h"

#include "app/WindowTable.h"

namespace kavelo {

Application::Application(Shell& shell, EventSink& transport, Clock& clock,
                         std::optional<std::string> startLink)
    : m_shell(shell),
      m_clock(clock),
      m_events(transport),
      m_deepLinkGate(clock),
      m_startLink(std::move(startLink)) {
    registerCommands();
}

void Application::registerCommands() {
    m_commands.add("get_initial_deep_link", {}, [this](const CommandCall&) -> CommandResult {
        if (!m_startLink)
            return Json(nullptr);
        return Json(*m_startLink);
    });
    m_commands.add("quit_app", {}, [this](const CommandCall&) -> CommandResult {
        exitApplication();
        return Json(nullptr);
    });
}

Status Application::setup() {
    // A failed registration only means browser links will not reach the program.
    (void)m_shell.registerUrlScheme();

    // The shell's own scheme handling reports links as an array; the string form is what
    // handleDeepLink emits itself and must not loop back here.
    m_events.listen(std::string(kDeepLinkEvent), [this](const Json& payload) {
        if (!payload.is_array())
            return;
        for (const Json& element : payload) {
            if (element.is_string())
                handleDeepLink(element.get<std::string>());
        }
    });

    for (std::string_view label : {kPopoverWindow, kIndicatorWindow, kMeetingPromptWindow}) {
        if (Window* window = m_shell.window(label))
            (void)window->hide();
    }
    if (Window* main = m_shell.window(kMainWindow)) {
        (void)main->show();
        (void)main->setFocus();
    }
    return {};
}

void Application::showMainWindow() {
    Window* main = m_shell.window(kMainWindow);
    if (!main)
        return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->setFocus();
}

void Application::handleDeepLink(const std::string& url) {
    if (!m_deepLinkGate.admit(url))
        return;
    showMainWindow();
    (void)m_events.emit(kDeepLinkEvent, Json(url));
}

void Application::onSecondInstance(const std::vector<std::string>& arguments,
                                   const std::string& /*cwd*/) {
    std::vector<std::string> links = schemeLinks(arguments);
    if (!links.empty())
        (void)m_events.emit(kDeepLinkEvent, Json(links));

    bool passedOn = false;
    for (const std::string& argument : arguments) {
        if (hasKaveloLinkPrefix(argument)) {
            handleDeepLink(argument);
            passedOn = true;
        }
    }
    if (!passedOn)
        showMainWindow();
}

bool Application::onCloseRequested(std::string_view label) {
    if (label != kMainWindow)
        return false;
    // Closing the main window never ends the program: it lives on in the tray.
    if (Window* main = m_shell.window(kMainWindow))
        (void)main->hide();
    return true;
}

void Application::exitApplication() {
    m_shell.exit(0);
}

}  // namespace kavelo
