#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Shell.h"
#include "common/Json.h"

namespace kavelo {

class VirtualShell;

// A window of the virtual window system; geometry in physical pixels.
class VirtualWindow final : public Window {
public:
    VirtualWindow(VirtualShell& shell, std::string label, bool takesFocus);

    std::string label() const override { return m_label; }
    Status show() override;
    Status hide() override;
    Status setFocus() override;
    Status unminimize() override;
    Result<bool> isVisible() const override { return m_visible; }
    Result<bool> isMinimized() const override { return m_minimized; }
    Status setAlwaysOnTop(bool onTop) override;
    Status setLogicalSize(int width, int height) override;
    Status setPhysicalPosition(int x, int y) override;
    Result<std::optional<Monitor>> currentMonitor() const override;
    Result<PixelSize> physicalOuterSize() const override { return PixelSize{m_width, m_height}; }
    void setFocusLostHandler(std::function<void()> handler) override {
        m_focusLost = std::move(handler);
    }

    void minimize() { m_minimized = true; }
    Json describe() const;

private:
    friend class VirtualShell;

    VirtualShell& m_shell;
    std::string m_label;
    bool m_takesFocus;
    bool m_visible = false;
    bool m_minimized = false;
    bool m_alwaysOnTop = false;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    std::function<void()> m_focusLost;
};

// The desktop shell of kavelo-headless: the four windows on virtual monitors, and an event
// loop of posted tasks. Windows and monitors belong to the event-loop thread; post(),
// runNextTask() and requestExit() are thread-safe (m_mutex guards m_tasks and m_exitCode).
class VirtualShell final : public Shell {
public:
    VirtualShell(std::vector<Monitor> monitors, std::filesystem::path dataDirectory);

    Window* window(std::string_view label) override;
    Result<std::filesystem::path> dataDirectory() const override { return m_dataDirectory; }
    std::vector<Monitor> monitors() const override { return m_monitors; }
    Status registerUrlScheme() override { return {}; }
    void exit(int code) override;
    void post(std::function<void()> task) override;

    // Runs posted tasks until exit() is called; answers the exit code.
    int run();
    // Runs the tasks posted so far and those they post, then returns (for tests that drive
    // the event loop by hand).
    void runPendingTasks();
    bool exitRequested() const;

    VirtualWindow* virtualWindow(std::string_view label);
    Json describeWindows() const;
    // The monitor that holds the point, else none.
    std::optional<Monitor> monitorAt(int x, int y) const;
    // Moves the focus; the window that had it hears of the loss through the event loop,
    // as it would from a real window system.
    void setFocused(const VirtualWindow* window);
    const VirtualWindow* focused() const { return m_focused; }
    // The window loses focus, as when the user clicks into another program.
    void loseFocus(VirtualWindow& window);

private:
    std::vector<Monitor> m_monitors;
    std::filesystem::path m_dataDirectory;
    std::map<std::string, std::unique_ptr<VirtualWindow>, std::less<>> m_windows;
    const VirtualWindow* m_focused = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::optional<int> m_exitCode;
};

}  // namespace kavelo
