/*
 * Tests the floating-window commands that registerFloatingCommands puts into a CommandTable, using
 * two test doubles. The run helper builds a CommandCall, dispatches it and returns the reply given
 * to the callback. errorOf turns a reply into its error text, or an empty string on success.
 * FloatingOnVirtualShell checks what a user would see on a two-monitor VirtualShell, with NullSink
 * keeping every emitted event. FloatingSteps uses one ScriptedShell as both shell and event sink,
 * so a single log records each window operation and emit in order, and any chosen step can be made
 * to fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedShell.h"
#include "VirtualShell.h"
#include "floating/FloatingCommands.h"

namespace kavelo {
namespace {

using Log = std::vector<std::string>;

// Runs one command and answers its reply.
CommandResult run(const CommandTable& table, const std::string& name, Json args = Json::object()) {
    // Dereferencing reply at the return requires dispatch to have called the callback before it
    // returns. Every test here depends on that synchronous answer.
    CommandCall call;
    call.name = name;
    call.args = std::move(args);
    std::optional<CommandResult> reply;
    table.dispatch(call, [&](CommandResult result) { reply.emplace(std::move(result)); });
    return std::move(*reply);
}

// Success maps to an empty string, so one EXPECT_EQ against an expected text checks both failing
// and succeeding calls, as the cases table below does.
std::string errorOf(const CommandResult& result) {
    return result ? "" : result.error().text;
}

// Keeps every emitted event in sent and always reports success, so tests can check the name,
// target and payload of each event in order.
class NullSink final : public EventSink {
public:
    Status emit(std::string_view name, const Json& payload, std::string_view target) override {
        sent.push_back({std::string(name), payload, std::string(target)});
        return {};
    }
    struct Sent {
        std::string name;
        Json payload;
        std::string target;
    };
    std::vector<Sent> sent;
};

// The commands against the virtual window system: what a user would see.
class FloatingOnVirtualShell : public ::testing::Test {
protected:
    // The first monitor is the 1920x1080 primary at the origin. The second is 1280x1024 and lies
    // to its left, from x -1280 to 0, both at scale 1.0.
    FloatingOnVirtualShell()
        : shell({Monitor{0, 0, 1920, 1080, 1.0}, Monitor{-1280, 0, 1280, 1024, 1.0}}, "/tmp") {
        registerFloatingCommands(table, shell, events);
        // As after start-up: the main window is shown and has the focus.
        EXPECT_TRUE(shell.window("main")->show());
    }

    // Returns the window's entry from describeWindows, whose fields (visible, alwaysOnTop,
    // focused, x, y, width, height) the tests compare.
    Json window(const std::string& label) { return shell.describeWindows()[label]; }

    VirtualShell shell;
    NullSink events;
    CommandTable table;
};

// Expanded and not wide the indicator is 236x68. With the 16-pixel margin, x = 1920 - (236 + 16) =
// 1668 and y = 16. focused stays false because showing does not take the focus from main.
TEST_F(FloatingOnVirtualShell, IndicatorShowPlacesOnlyAHiddenIndicator) {
    ASSERT_TRUE(run(table, "indicator_show", {{"collapsed", false}}));
    Json indicator = window("indicator");
    EXPECT_EQ(indicator["visible"], true);
    EXPECT_EQ(indicator["alwaysOnTop"], true);
    EXPECT_EQ(indicator["focused"], false);
    EXPECT_EQ(indicator["x"], 1668);
    EXPECT_EQ(indicator["y"], 16);
    EXPECT_EQ(indicator["width"], 236);
    EXPECT_EQ(indicator["height"], 68);

    // Already visible: neither moved nor resized, whatever it is asked.
    ASSERT_TRUE(run(table, "indicator_show", {{"collapsed", true}}));
    // Comparing the whole description shows that the second show, although it asked for collapsed,
    // changed nothing.
    EXPECT_EQ(window("indicator"), indicator);

    // Hidden again, it is re-placed on the monitor it is on.
    ASSERT_TRUE(run(table, "indicator_hide"));
    // x -1000 lies inside the left monitor's span of -1280 to 0, so the next show places the
    // indicator against that monitor.
    ASSERT_TRUE(shell.virtualWindow("indicator")->setPhysicalPosition(-1000, 500));
    ASSERT_TRUE(run(table, "indicator_show", {{"collapsed", true}}));
    indicator = window("indicator");
    // The left monitor's right edge is -1280 + 1280 = 0. Collapsed width 160 plus the 16 margin
    // gives 176, so x = -176.
    EXPECT_EQ(indicator["x"], -1280 + 1280 - 176);
    EXPECT_EQ(indicator["y"], 16);
    EXPECT_EQ(indicator["width"], 160);
    EXPECT_EQ(indicator["height"], 46);
}

// On a hidden indicator the command still resizes and places it: collapsed and wide is 172x46, so
// x = 1920 - (172 + 16) = 1732. It stays hidden.
TEST_F(FloatingOnVirtualShell, SetCollapsedNeverChangesVisibility) {
    ASSERT_TRUE(run(table, "indicator_set_collapsed", {{"collapsed", true}, {"wide", true}}));
    Json indicator = window("indicator");
    EXPECT_EQ(indicator["visible"], false);
    EXPECT_EQ(indicator["x"], 1732);
    EXPECT_EQ(indicator["y"], 16);
    EXPECT_EQ(indicator["width"], 172);
    EXPECT_EQ(indicator["height"], 46);

    ASSERT_TRUE(run(table, "indicator_show", {{"collapsed", false}}));
    // Unlike indicator_show on a visible indicator, set_collapsed re-places it. Expanded and wide
    // is 256, so x = 1920 - (256 + 16) = 1648, and it stays visible.
    ASSERT_TRUE(run(table, "indicator_set_collapsed", {{"collapsed", false}, {"wide", true}}));
    indicator = window("indicator");
    EXPECT_EQ(indicator["visible"], true);
    EXPECT_EQ(indicator["x"], 1920 - 272);
    EXPECT_EQ(indicator["width"], 256);
}

// The 720x76 prompt is centred at x = (1920 - 720) / 2 = 600 and y = 10. main keeps the focus
// after both shows.
TEST_F(FloatingOnVirtualShell, MeetingPromptIsPlacedAndToldEveryTimeWithoutFocus) {
    for (const char* app : {"Zoom", "Microsoft Teams"}) {
        ASSERT_TRUE(run(table, "meetingprompt_show", {{"app", app}}));
    }
    const Json prompt = window("meetingprompt");
    EXPECT_EQ(prompt["visible"], true);
    EXPECT_EQ(prompt["alwaysOnTop"], true);
    EXPECT_EQ(prompt["focused"], false);
    EXPECT_EQ(prompt["x"], 600);
    EXPECT_EQ(prompt["y"], 10);
    EXPECT_EQ(prompt["width"], 720);
    EXPECT_EQ(prompt["height"], 76);
    EXPECT_EQ(window("main")["focused"], true);

    // There is one event per show call, including the second call made while the prompt was
    // already visible. Each event goes to the meetingprompt window with that call's app.
    ASSERT_EQ(events.sent.size(), 2u);
    EXPECT_EQ(events.sent[0].name, "kavelo://meeting-prompt");
    EXPECT_EQ(events.sent[0].target, "meetingprompt");
    EXPECT_EQ(events.sent[0].payload, (Json{{"app", "Zoom"}}));
    EXPECT_EQ(events.sent[1].payload, (Json{{"app", "Microsoft Teams"}}));
}

// Hiding an already hidden window returns a null value and leaves describeWindows identical.
TEST_F(FloatingOnVirtualShell, HidingHiddenWindowsSucceedsAndChangesNothing) {
    const Json before = shell.describeWindows();
    EXPECT_EQ(run(table, "indicator_hide").value(), Json(nullptr));
    EXPECT_EQ(run(table, "meetingprompt_hide").value(), Json(nullptr));
    EXPECT_EQ(shell.describeWindows(), before);

    ASSERT_TRUE(run(table, "meetingprompt_show", {{"app", "Zoom"}}));
    ASSERT_TRUE(run(table, "meetingprompt_hide"));
    EXPECT_EQ(window("meetingprompt")["visible"], false);
}

// At scale 1.5 the indicator is 354x102 (236 and 68 times 1.5). x = 1920 - round(252 * 1.5) = 1542
// and y = 16 * 1.5 = 24.
TEST(FloatingCommandsScaled, ScaleFactorsOfTheExamples) {
    VirtualShell shell({Monitor{0, 0, 1920, 1080, 1.5}}, "/tmp");
    NullSink events;
    CommandTable table;
    registerFloatingCommands(table, shell, events);
    ASSERT_TRUE(run(table, "indicator_show", {{"collapsed", false}}));
    const Json indicator = shell.describeWindows()["indicator"];
    EXPECT_EQ(indicator["x"], 1542);
    EXPECT_EQ(indicator["y"], 24);
    EXPECT_EQ(indicator["width"], 354);
    EXPECT_EQ(indicator["height"], 102);

    // At scale 1.25 the prompt is 720 * 1.25 = 900 wide, x = (1920 - 900) / 2 = 510, and y =
    // round(12.5) = 13.
    VirtualShell promptShell({Monitor{0, 0, 1920, 1080, 1.25}}, "/tmp");
    CommandTable promptTable;
    registerFloatingCommands(promptTable, promptShell, events);
    ASSERT_TRUE(run(promptTable, "meetingprompt_show", {{"app", "Zoom"}}));
    const Json prompt = promptShell.describeWindows()["meetingprompt"];
    EXPECT_EQ(prompt["x"], 510);
    EXPECT_EQ(prompt["y"], 13);
    EXPECT_EQ(prompt["width"], 900);
}

// The order of the steps and where each command stops, with windows that fail on demand.
class FloatingSteps : public ::testing::Test {
protected:
    // Passing the shell as the event sink as well puts emits into the same log as window steps, so
    // their relative order can be checked.
    FloatingSteps() { registerFloatingCommands(table, shell, shell); }

    ScriptedShell shell;
    CommandTable table;
};

// With no windows added, both show commands and set_collapsed fail with the missing-window text.
// Both hides succeed with null. The empty log shows that no window step or emit was attempted.
TEST_F(FloatingSteps, MissingWindows) {
    EXPECT_EQ(errorOf(run(table, "indicator_show", {{"collapsed", false}})),
              "indicatorvenster bestaat niet");
    EXPECT_EQ(
        errorOf(run(table, "indicator_set_collapsed", {{"collapsed", true}, {"wide", false}})),
        "indicatorvenster bestaat niet");
    EXPECT_EQ(errorOf(run(table, "meetingprompt_show", {{"app", "Zoom"}})),
              "meetingprompt-venster bestaat niet");
    EXPECT_EQ(run(table, "indicator_hide").value(), Json(nullptr));
    EXPECT_EQ(run(table, "meetingprompt_hide").value(), Json(nullptr));
    EXPECT_TRUE(shell.log.empty());
}

TEST_F(FloatingSteps, IndicatorShowStopsAtTheFirstFailure) {
    const struct {
        const char* failing;
        // Each case expects the failing step to be the last one logged, with nothing after it.
        Log steps;  // the steps that ran, the failing one last
        std::string error;
    } cases[] = {
        {"",
         {"indicator.isVisible", "indicator.setLogicalSize(236,68)", "indicator.currentMonitor",
          "indicator.setPhysicalPosition(1668,16)", "indicator.show",
          "indicator.setAlwaysOnTop(true)"},
         ""},
        // An unanswerable visibility question counts as hidden.
        {"isVisible",
         {"indicator.isVisible", "indicator.setLogicalSize(236,68)", "indicator.currentMonitor",
          "indicator.setPhysicalPosition(1668,16)", "indicator.show",
          "indicator.setAlwaysOnTop(true)"},
         ""},
        {"setLogicalSize",
         {"indicator.isVisible", "indicator.setLogicalSize(236,68)"},
         "setLogicalSize mislukt"},
        {"currentMonitor",
         {"indicator.isVisible", "indicator.setLogicalSize(236,68)", "indicator.currentMonitor"},
         "currentMonitor mislukt"},
        {"setPhysicalPosition",
         {"indicator.isVisible", "indicator.setLogicalSize(236,68)", "indicator.currentMonitor",
          "indicator.setPhysicalPosition(1668,16)"},
         "setPhysicalPosition mislukt"},
        {"show",
         {"indicator.isVisible", "indicator.setLogicalSize(236,68)", "indicator.currentMonitor",
          "indicator.setPhysicalPosition(1668,16)", "indicator.show"},
         "show mislukt"},
        {"setAlwaysOnTop",
         {"indicator.isVisible", "indicator.setLogicalSize(236,68)", "indicator.currentMonitor",
          "indicator.setPhysicalPosition(1668,16)", "indicator.show",
          "indicator.setAlwaysOnTop(true)"},
         "setAlwaysOnTop mislukt"},
    };
    // Each case gets its own shell and table, so the log and the failing set never carry over
    // between cases.
    for (const auto& c : cases) {
        ScriptedShell local;
        CommandTable localTable;
        registerFloatingCommands(localTable, local, local);
        ScriptedWindow& indicator = local.add("indicator");
        if (*c.failing)
            indicator.failing.insert(c.failing);
        // The isVisible case still runs the full placement and succeeds. The setAlwaysOnTop case
        // logs every step and still returns the error, because the last step's failure is reported
        // too.
        EXPECT_EQ(errorOf(run(localTable, "indicator_show", {{"collapsed", false}})), c.error)
            << c.failing;
        EXPECT_EQ(local.log, c.steps) << c.failing;
    }
}

// The log starts with setLogicalSize, so set_collapsed never asks whether the window is visible.
// With no monitor there is no setPhysicalPosition, and the command still succeeds.
TEST_F(FloatingSteps, WithoutAMonitorTheSizeChangesAndThePositionStays) {
    ScriptedWindow& indicator = shell.add("indicator");
    indicator.monitor.reset();
    indicator.visible = true;
    ASSERT_TRUE(run(table, "indicator_set_collapsed", {{"collapsed", true}, {"wide", false}}));
    EXPECT_EQ(shell.log, (Log{"indicator.setLogicalSize(160,46)", "indicator.currentMonitor"}));

    // Without a monitor the prompt also skips positioning. The emit comes before show and
    // setAlwaysOnTop.
    ScriptedWindow& prompt = shell.add("meetingprompt");
    prompt.monitor.reset();
    shell.log.clear();
    ASSERT_TRUE(run(table, "meetingprompt_show", {{"app", "Webex"}}));
    EXPECT_EQ(shell.log,
              (Log{"meetingprompt.setLogicalSize(720,76)", "meetingprompt.currentMonitor",
                   R"(emit kavelo://meeting-prompt {"app":"Webex"} -> meetingprompt)",
                   "meetingprompt.show", "meetingprompt.setAlwaysOnTop(true)"}));
}

// The emit is the last logged step, so a failed emit stops the command before show and
// setAlwaysOnTop.
TEST_F(FloatingSteps, MeetingPromptStopsAtAFailedEmitAndNeverFocuses) {
    shell.add("meetingprompt");
    shell.failEmit = true;
    EXPECT_EQ(errorOf(run(table, "meetingprompt_show", {{"app", "Zoom"}})), "emit mislukt");
    EXPECT_EQ(shell.log.back(), R"(emit kavelo://meeting-prompt {"app":"Zoom"} -> meetingprompt)");

    shell.failEmit = false;
    shell.log.clear();
    ASSERT_TRUE(run(table, "meetingprompt_show", {{"app", "Zoom"}}));
    // The successful run is checked step by step to confirm that no step asks for focus.
    for (const std::string& step : shell.log)
        EXPECT_EQ(step.find("setFocus"), std::string::npos);
}

// The error text comes from ScriptedWindow::step, which names the failed operation.
TEST_F(FloatingSteps, HideFailuresAreAnswered) {
    shell.add("indicator").failing.insert("hide");
    shell.add("meetingprompt").failing.insert("hide");
    EXPECT_EQ(errorOf(run(table, "indicator_hide")), "hide mislukt");
    EXPECT_EQ(errorOf(run(table, "meetingprompt_hide")), "hide mislukt");
}

}  // namespace
}  // namespace kavelo
