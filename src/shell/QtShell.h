#pragma once

#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Shell.h"
#include "common/EventSink.h"

namespace kavelo {

class AppWindow;

// The desktop shell of the program: Qt windows, the event loop, and the transport that
// carries events to the pages. The window set is fixed once start-up is done, so emit() may
// look windows up from any thread; delivering to a page always happens on the event-loop
// thread, in the order emit() was called.
class QtShell final : public Shell, public EventSink {
public:
    explicit QtShell(std::filesystem::path dataDirectory);

    void addWindow(AppWindow* window);
    const std::vector<AppWindow*>& windows() const { return m_windows; }

    Window* window(std::string_view label) override;
    Result<std::filesystem::path> dataDirectory() const override { return m_dataDirectory; }
    std::vector<Monitor> monitors() const override;
    Status registerUrlScheme() override;
    void exit(int code) override;
    void post(std::function<void()> task) override;

    Status emit(std::string_view name, const Json& payload, std::string_view target) override;

private:
    void deliver(const QString& name, const QString& payload, const std::string& target);

    std::filesystem::path m_dataDirectory;
    std::vector<AppWindow*> m_windows;
};

}  // namespace kavelo
