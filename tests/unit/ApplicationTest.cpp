/*
 * Drives `Application` through a `VirtualShell`, a `VirtualClock` and an event sink that records
 * every emit. The tests cover the window state after setup, second-instance starts with and
 * without a link, suppression of repeated links, close requests, quitting and the start-link
 * command. Commands go through `application.commands().dispatch`, and the tests read the reply
 * that the callback captures.
 */
#include "app/Application.h"

#include <gtest/gtest.h>

#include "VirtualClock.h"
#include "VirtualShell.h"

namespace kavelo {
namespace {

// Stores each emit as a JSON object with event, payload and target keys, in call order, and always
// reports success.
struct RecordingTransport final : EventSink {
    std::vector<Json> events;
    Status emit(std::string_view name, const Json& payload, std::string_view target) override {
        events.push_back({{"event", name}, {"payload", payload}, {"target", target}});
        return {};
    }
    // Returns the recorded events with the given name, keeping their order.
    std::vector<Json> named(std::string_view name) const {
        std::vector<Json> found;
        for (const Json& event : events) {
            if (event["event"] == name)
                found.push_back(event);
        }
        return found;
    }
};

class ApplicationTest : public testing::Test {
protected:
    // Every test starts after a successful `setup`. `StartedByLinkTest` passes a start link
    // through this constructor.
    explicit ApplicationTest(std::optional<std::string> startLink = std::nullopt)
        : shell({Monitor{0, 0, 1920, 1080, 1.0}}, "/nonexistent"),
          application(shell, transport, clock, std::move(startLink)) {
        EXPECT_TRUE(application.setup().ok());
    }

    // Requires the handler to reply before `dispatch` returns, because the reply is read straight
    // afterwards.
    CommandResult call(const std::string& name, Json args = Json::object()) {
        std::optional<CommandResult> reply;
        application.commands().dispatch({name, std::move(args)},
                                        [&reply](CommandResult result) { reply.emplace(result); });
        EXPECT_TRUE(reply.has_value());
        return *reply;
    }
    Json window(const char* label) { return shell.describeWindows()[label]; }

    // Declaration order sets construction order: the clock, shell and transport exist before
    // `application`, which is given all three.
    VirtualClock clock;
    VirtualShell shell;
    RecordingTransport transport;
    Application application;
};

TEST_F(ApplicationTest, SetupShowsAndFocusesOnlyMain) {
    EXPECT_TRUE(window("main")["visible"]);
    EXPECT_TRUE(window("main")["focused"]);
    for (const char* label : {"popover", "indicator", "meetingprompt"}) {
        EXPECT_FALSE(window(label)["visible"]) << label;
    }
}

// The upper-case scheme still counts as a link. It is emitted twice: first as an array, then as a
// single string with target "*". Main becomes visible again after being hidden.
TEST_F(ApplicationTest, SecondStartWithLinkDeliversItOnce) {
    (void)window("main");
    (void)shell.window("main")->hide();
    // The arguments are the second start's command line, followed by its working directory.
    application.onSecondInstance({"KAVELO://auth/callback?code=1"}, "/tmp");

    const auto links = transport.named("deep-link://new-url");
    ASSERT_EQ(links.size(), 2u);
    // First the scheme facility's array form, then the one string the windows act on.
    EXPECT_EQ(links[0]["payload"], Json::array({"KAVELO://auth/callback?code=1"}));
    EXPECT_EQ(links[1]["payload"], "KAVELO://auth/callback?code=1");
    EXPECT_EQ(links[1]["target"], "*");
    EXPECT_TRUE(window("main")["visible"]);
}

TEST_F(ApplicationTest, SecondStartWithoutLinkRestoresMain) {
    shell.virtualWindow("main")->minimize();
    (void)shell.window("main")->hide();
    application.onSecondInstance({"--something", "https://example.com/"}, "/tmp");
    EXPECT_TRUE(window("main")["visible"]);
    EXPECT_FALSE(window("main")["minimized"]);
    EXPECT_TRUE(window("main")["focused"]);
    EXPECT_TRUE(transport.named("deep-link://new-url").empty());
}

// Emitting a string payload on the link event must produce exactly one recorded event, not a
// re-emit.
TEST_F(ApplicationTest, StringPayloadOnTheLinkEventDoesNotLoop) {
    (void)application.events().emit("deep-link://new-url", Json("kavelo://x"));
    EXPECT_EQ(transport.named("deep-link://new-url").size(), 1u);
}

// The same link 1999 ms later is dropped. At 2000 ms in total it acts again and is emitted a
// second time.
TEST_F(ApplicationTest, LinkTwiceWithinTheWindowActsOnce) {
    application.handleDeepLink("kavelo://a");
    clock.advance(std::chrono::milliseconds(1999));
    application.handleDeepLink("kavelo://a");
    EXPECT_EQ(transport.named("deep-link://new-url").size(), 1u);
    clock.advance(std::chrono::milliseconds(1));
    application.handleDeepLink("kavelo://a");
    EXPECT_EQ(transport.named("deep-link://new-url").size(), 2u);
}

// True means the request was handled by hiding main without exiting. False for the popover leaves
// the close to the default handling.
TEST_F(ApplicationTest, ClosingMainOnlyHidesIt) {
    EXPECT_TRUE(application.onCloseRequested("main"));
    EXPECT_FALSE(window("main")["visible"]);
    EXPECT_FALSE(shell.exitRequested());
    EXPECT_FALSE(application.onCloseRequested("popover"));
}

// `quit_app` only requests the exit; the shell's run loop then returns code 0.
TEST_F(ApplicationTest, QuitEndsWithCodeZero) {
    (void)call("quit_app");
    EXPECT_TRUE(shell.exitRequested());
    EXPECT_EQ(shell.run(), 0);
}

// Without a start link the command answers JSON null.
TEST_F(ApplicationTest, PlainStartHasNoStartLink) {
    EXPECT_EQ(call("get_initial_deep_link").value(), nullptr);
}

// Supplies the start link that the command must return.
class StartedByLinkTest : public ApplicationTest {
protected:
    StartedByLinkTest() : ApplicationTest("kavelo://start") {}
};

TEST_F(StartedByLinkTest, StartLinkIsAnswered) {
    EXPECT_EQ(call("get_initial_deep_link").value(), "kavelo://start");
}

}  // namespace
}  // namespace kavelo
