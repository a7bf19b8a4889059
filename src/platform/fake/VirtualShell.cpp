/*
 * Simulates a desktop window system in memory. VirtualShell builds one VirtualWindow for each
 * entry of kWindowTable, keyed by label, and tracks which window holds focus. Each window keeps
 * its visibility, minimized flag, on-top flag and physical geometry as plain fields. Focus changes
 * go through setFocused, which queues the previous window's focus-lost handler as a task instead
 * of calling it. Tasks wait in a deque guarded by m_mutex; run() blocks until a task arrives or
 * exit() sets a code, and runPendingTasks() drains the deque without waiting.
 */
#include "VirtualShell.h"

#include <cmath>
#include <condition_variable>

#include "app/WindowTable.h"

namespace kavelo {

VirtualWindow::VirtualWindow(VirtualShell& shell, std::string label, bool takesFocus)
    : m_shell(shell), m_label(std::move(label)), m_takesFocus(takesFocus) {}

Status VirtualWindow::show() {
    m_visible = true;
    // Showing a window takes focus only if the window was built with takesFocus; any other window
    // becomes visible and leaves the current focus alone.
    if (m_takesFocus)
        m_shell.setFocused(this);
    return {};
}

Status VirtualWindow::hide() {
    m_visible = false;
    // Focus is cleared only if this window held it, so hiding a background window keeps the focus
    // where it is; setFocused(nullptr) also queues this window's focus-lost handler.
    if (m_shell.focused() == this)
        m_shell.setFocused(nullptr);
    return {};
}

Status VirtualWindow::setFocus() {
    // Windows that never take focus (the indicator, the meeting prompt) keep it elsewhere.
    if (m_takesFocus && m_visible)
        m_shell.setFocused(this);
    return {};
}

Status VirtualWindow::unminimize() {
    m_minimized = false;
    return {};
}

Status VirtualWindow::setAlwaysOnTop(bool onTop) {
    m_alwaysOnTop = onTop;
    return {};
}

Status VirtualWindow::setLogicalSize(int width, int height) {
    auto monitor = currentMonitor();
    // The logical size is scaled by the scale of the monitor under the window's top-left corner,
    // and by 1 when no monitor is there. For example, 400 x 300 on a monitor with scale 1.5 gives
    // 600 x 450 physical pixels, rounded to the nearest pixel.
    const double scale = monitor.value() ? monitor.value()->scale : 1.0;
    m_width = static_cast<int>(std::lround(width * scale));
    m_height = static_cast<int>(std::lround(height * scale));
    return {};
}

Status VirtualWindow::setPhysicalPosition(int x, int y) {
    m_x = x;
    m_y = y;
    return {};
}

Result<std::optional<Monitor>> VirtualWindow::currentMonitor() const {
    // A window counts as being on the monitor that holds its top-left corner, not the monitor that
    // holds most of its area.
    return m_shell.monitorAt(m_x, m_y);
}

Json VirtualWindow::describe() const {
    return {{"exists", true},
            {"visible", m_visible},
            {"x", m_x},
            {"y", m_y},
            {"width", m_width},
            {"height", m_height},
            {"alwaysOnTop", m_alwaysOnTop},
            {"focused", m_shell.focused() == this},
            {"minimized", m_minimized}};
}

VirtualShell::VirtualShell(std::vector<Monitor> monitors, std::filesystem::path dataDirectory)
    : m_monitors(std::move(monitors)), m_dataDirectory(std::move(dataDirectory)) {
    // Every window starts hidden at 0,0, so its first physical size uses the scale of whichever
    // monitor holds the origin.
    for (const WindowSpec& spec : kWindowTable) {
        auto window =
            std::make_unique<VirtualWindow>(*this, std::string(spec.label), spec.takesFocus);
        (void)window->setLogicalSize(spec.width, spec.height);
        m_windows.emplace(std::string(spec.label), std::move(window));
    }
}

Window* VirtualShell::window(std::string_view label) {
    return virtualWindow(label);
}

VirtualWindow* VirtualShell::virtualWindow(std::string_view label) {
    auto found = m_windows.find(label);
    // An unknown label gives null rather than an error, so callers must check the result.
    return found == m_windows.end() ? nullptr : found->second.get();
}

Json VirtualShell::describeWindows() const {
    Json windows = Json::object();
    // Keys come out in label order because m_windows is a std::map.
    for (const auto& [label, window] : m_windows)
        windows[label] = window->describe();
    return windows;
}

std::optional<Monitor> VirtualShell::monitorAt(int x, int y) const {
    for (const Monitor& monitor : m_monitors) {
        // The test is half-open: left and top edges belong to the monitor and right and bottom
        // edges do not. A monitor at x 0 with width 1920 holds x 1919 but not x 1920, so adjacent
        // monitors never both match a point. The sums are widened to long long so that they cannot
        // overflow int. If monitors overlap, the first one in the list wins.
        const bool inside =
            x >= monitor.x && y >= monitor.y &&
            static_cast<long long>(x) < static_cast<long long>(monitor.x) + monitor.width &&
            static_cast<long long>(y) < static_cast<long long>(monitor.y) + monitor.height;
        if (inside)
            return monitor;
    }
    return std::nullopt;
}

void VirtualShell::setFocused(const VirtualWindow* window) {
    const VirtualWindow* previous = m_focused;
    m_focused = window;
    // The handler is posted, not called, so it runs later on the event loop with the new focus
    // already in place. Nothing is posted when focus stays on the same window or when no window
    // had focus.
    if (previous && previous != window && previous->m_focusLost)
        post(previous->m_focusLost);
}

void VirtualShell::loseFocus(VirtualWindow& window) {
    // Unlike setFocused, this posts the handler even when the window did not hold focus.
    if (m_focused == &window)
        m_focused = nullptr;
    if (window.m_focusLost)
        post(window.m_focusLost);
}

void VirtualShell::exit(int code) {
    std::lock_guard lock(m_mutex);
    // Only the first exit code is kept; later calls still wake the loop but cannot change the
    // code.
    if (!m_exitCode)
        m_exitCode = code;
    m_wake.notify_all();
}

bool VirtualShell::exitRequested() const {
    std::lock_guard lock(m_mutex);
    return m_exitCode.has_value();
}

void VirtualShell::post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_wake.notify_all();
}

void VirtualShell::runPendingTasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty())
                return;
            // The task is moved out and the lock released before the task runs. A task can
            // therefore post further tasks without blocking on m_mutex, and this loop runs those
            // tasks as well.
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

int VirtualShell::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // The predicate handles spurious wakeups.
            m_wake.wait(lock, [&] { return m_exitCode || !m_tasks.empty(); });
            // Exit is checked before the queue, so tasks still pending when exit() is called are
            // never run.
            if (m_exitCode)
                return *m_exitCode;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

}  // namespace kavelo
