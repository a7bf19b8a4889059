/*
 * Test doubles for the floating-command tests. ScriptedWindow appends each operation, with its
 * arguments, to a log it shares by reference with its ScriptedShell. It fails any operation whose
 * bare name is in its failing set. ScriptedShell owns its windows by label and is also an
 * EventSink, so emits go into the same log, and failEmit makes an emit fail. Tests add windows
 * first, run commands, then compare the log.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Shell.h"
#include "common/EventSink.h"

namespace kavelo {

// A window whose operations are logged and can be made to fail, to check the order of the
// steps and that a command stops at its first failure.
class ScriptedWindow final : public Window {
public:
    // Only a reference to the log is kept, so the vector must outlive the window. ScriptedShell
    // passes its own log.
    explicit ScriptedWindow(std::string label, std::vector<std::string>& log)
        : m_label(std::move(label)), m_log(log) {}

    std::string label() const override { return m_label; }
    Status show() override { return step("show"); }
    Status hide() override { return step("hide"); }
    Status setFocus() override { return step("setFocus"); }
    Status unminimize() override { return step("unminimize"); }
    // Logs and fails like step, but on success returns the visible field.
    Result<bool> isVisible() const override {
        m_log.push_back(m_label + ".isVisible");
        if (failing.count("isVisible"))
            return Error{"isVisible mislukt"};
        return visible;
    }
    // These operations are neither logged nor made to fail.
    Result<bool> isMinimized() const override { return false; }
    Status setAlwaysOnTop(bool onTop) override {
        return step("setAlwaysOnTop(" + std::string(onTop ? "true" : "false") + ")");
    }
    Status setLogicalSize(int width, int height) override {
        return step("setLogicalSize(" + std::to_string(width) + "," + std::to_string(height) + ")");
    }
    Status setPhysicalPosition(int x, int y) override {
        return step("setPhysicalPosition(" + std::to_string(x) + "," + std::to_string(y) + ")");
    }
    // Returns the monitor field, which is an empty optional after reset, meaning no monitor.
    Result<std::optional<Monitor>> currentMonitor() const override {
        m_log.push_back(m_label + ".currentMonitor");
        if (failing.count("currentMonitor"))
            return Error{"currentMonitor mislukt"};
        return monitor;
    }
    Result<PixelSize> physicalOuterSize() const override { return PixelSize{0, 0}; }
    void setFocusLostHandler(std::function<void()>) override {}

    bool visible = false;
    // Defaults to the same 1920x1080 primary used by the virtual-shell tests, so the default
    // expected position is 1668,16.
    std::optional<Monitor> monitor = Monitor{0, 0, 1920, 1080, 1.0};
    // Operation names (without arguments) that fail with "<name> mislukt".
    std::set<std::string> failing;

private:
    // The call is logged before the failure check, so a failing step is still the last log entry.
    Status step(const std::string& call) {
        m_log.push_back(m_label + "." + call);
        const std::string name = call.substr(0, call.find('('));
        if (failing.count(name))
            return Error{name + " mislukt"};
        return {};
    }

    std::string m_label;
    std::vector<std::string>& m_log;
};

class ScriptedShell final : public Shell, public EventSink {
public:
    // An existing window with the same label is replaced. The returned reference stays valid while
    // the shell holds the window.
    ScriptedWindow& add(const std::string& label) {
        auto window = std::make_unique<ScriptedWindow>(label, log);
        ScriptedWindow& added = *window;
        m_windows[label] = std::move(window);
        return added;
    }

    Window* window(std::string_view label) override {
        const auto found = m_windows.find(std::string(label));
        return found == m_windows.end() ? nullptr : found->second.get();
    }
    Result<std::filesystem::path> dataDirectory() const override { return std::filesystem::path(); }
    std::vector<Monitor> monitors() const override { return {}; }
    Status registerUrlScheme() override { return {}; }
    void exit(int) override {}
    // Runs the task at once, so posted work finishes before the command returns.
    void post(std::function<void()> task) override { task(); }

    // The emit is logged before failEmit is checked, so a failed emit still appears as the last
    // entry.
    Status emit(std::string_view name, const Json& payload, std::string_view target) override {
        log.push_back("emit " + std::string(name) + " " + payload.dump() + " -> " +
                      std::string(target));
        if (failEmit)
            return Error{"emit mislukt"};
        return {};
    }

    std::vector<std::string> log;
    bool failEmit = false;

private:
    std::map<std::string, std::unique_ptr<ScriptedWindow>> m_windows;
};

}  // namespace kavelo
