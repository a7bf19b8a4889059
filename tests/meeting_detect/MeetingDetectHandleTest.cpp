// The start and stop commands with real detector threads on a virtual clock that only moves
// when the test moves it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeMeetingSources.h"
#include "VirtualClock.h"
#include "bridge/CommandTable.h"
#include "meeting_detect/MeetingDetectCommands.h"
#include "meeting_detect/MeetingDetectHandle.h"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

struct ThreadSafeSink final : EventSink {
    Status emit(std::string_view name, const Json& payload, std::string_view) override {
        std::lock_guard lock(mutex);
        payloads.push_back(payload);
        return {};
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return payloads.size();
    }
    std::mutex mutex;
    std::vector<Json> payloads;
};

// Waits in real time for a condition that another thread makes true; a bound, not a timing test.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// shutdown() joins threads asleep on a clock that only the test moves: keep it moving until
// the join is done.
void shutdownWhileTheClockMoves(MeetingDetectHandle& handle, VirtualClock& clock) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (!done) {
            clock.advance(500ms);
            std::this_thread::sleep_for(1ms);
        }
    });
    handle.shutdown();
    done = true;
    mover.join();
}

class DetectHandle : public testing::Test {
protected:
    DetectHandle() { registerMeetingDetectCommands(table, handle); }
    ~DetectHandle() override { shutdownWhileTheClockMoves(handle, clock); }

    CommandResult call(const std::string& name, Json args = Json::object()) {
        std::optional<CommandResult> reply;
        table.dispatch({name, std::move(args)},
                       [&](CommandResult result) { reply.emplace(result); });
        EXPECT_TRUE(reply.has_value());
        return reply ? *reply : CommandResult(Error{"no reply"});
    }

    std::shared_ptr<FakeMeetingWorld> world = std::make_shared<FakeMeetingWorld>();
    VirtualClock clock;
    ThreadSafeSink sink;
    MeetingDetectHandle handle{sink, clock,
                               [w = world] { return std::make_unique<FakeMeetingSources>(w); }};
    CommandTable table;
};

TEST_F(DetectHandle, CommandsAnswerNull) {
    for (const char* name : {"meeting_detect_stop", "meeting_detect_start", "meeting_detect_start",
                             "meeting_detect_stop", "meeting_detect_stop"}) {
        const CommandResult result = call(name);
        ASSERT_TRUE(result.ok()) << name;
        EXPECT_EQ(result.value(), nullptr) << name;
    }
}

TEST_F(DetectHandle, TwoStartsRunOneThread) {
    ASSERT_TRUE(call("meeting_detect_start").ok());
    ASSERT_TRUE(call("meeting_detect_start").ok());
    ASSERT_TRUE(world->waitForPasses(1));
    clock.waitForSleepers(1);
    EXPECT_EQ(world->sourcesCreated(), 1);
    EXPECT_EQ(handle.runningThreads(), 1u);
    EXPECT_TRUE(handle.isRunning());
    EXPECT_EQ(sink.count(), 1u);
}

TEST_F(DetectHandle, StopDuringTheSleepEndsTheThreadAfterOneSlice) {
    ASSERT_TRUE(call("meeting_detect_start").ok());
    ASSERT_TRUE(world->waitForPasses(1));
    clock.waitForSleepers(1);
    clock.advance(200ms);  // inside the first 500 ms slice of the 15 s sleep
    ASSERT_TRUE(call("meeting_detect_stop").ok());
    EXPECT_FALSE(handle.isRunning());

    // Asleep on a clock that does not move, the thread cannot have ended yet.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(handle.runningThreads(), 1u);
    clock.advance(300ms);  // the slice ends: the thread sees the stop and leaves
    EXPECT_TRUE(eventually([&] { return handle.runningThreads() == 0; }));
    EXPECT_EQ(world->passes(), 1);
}

TEST_F(DetectHandle, StartWhileTheOldThreadStopsRunsANewOneThatReportsAfresh) {
    ASSERT_TRUE(call("meeting_detect_start").ok());
    ASSERT_TRUE(world->waitForPasses(1));
    ASSERT_TRUE(call("meeting_detect_stop").ok());
    ASSERT_TRUE(call("meeting_detect_start").ok());
    ASSERT_TRUE(world->waitForPasses(2));
    EXPECT_TRUE(eventually([&] { return sink.count() == 2; }));
    EXPECT_EQ(world->sourcesCreated(), 2);
    EXPECT_EQ(sink.payloads[0], sink.payloads[1]);

    clock.advance(500ms);  // lets the stopped thread leave its sleep
    EXPECT_TRUE(eventually([&] { return handle.runningThreads() == 1; }));
    EXPECT_TRUE(handle.isRunning());
}

TEST_F(DetectHandle, ShutdownJoinsEveryThread) {
    ASSERT_TRUE(call("meeting_detect_start").ok());
    ASSERT_TRUE(world->waitForPasses(1));
    clock.waitForSleepers(1);
    shutdownWhileTheClockMoves(handle, clock);
    EXPECT_EQ(handle.runningThreads(), 0u);
    EXPECT_FALSE(handle.isRunning());
}

TEST_F(DetectHandle, MissingSourcesEndTheThreadQuietly) {
    MeetingDetectHandle broken(sink, clock, [] { return std::unique_ptr<MeetingSources>(); });
    ASSERT_TRUE(broken.start().ok());
    EXPECT_TRUE(eventually([&] { return broken.runningThreads() == 0; }));
    EXPECT_EQ(sink.count(), 0u);
}

}  // namespace
}  // namespace kavelo
