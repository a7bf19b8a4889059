// The detection loop on one thread with a clock that moves on by itself: every pass, report
// and sleep is recorded against virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "FakeMeetingSources.h"
#include "VirtualClock.h"
#include "meeting_detect/MeetingDetector.h"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

// Records every report with its virtual time; can be told to fail.
struct RecordingSink final : EventSink {
    // Reports are timed from this sink's construction, so `atMs` is virtual milliseconds since the
    // fixture was built.
    explicit RecordingSink(Clock& clock) : clock(clock) {}
    Status emit(std::string_view name, const Json& payload, std::string_view target) override {
        // The report is stored before `fail` is checked, so a rejected emit still counts in
        // `reports`. FailedEmitStillBecomesThePreviousSnapshot relies on this to see that the
        // detector does not retry.
        reports.push_back({elapsed(), payload, std::string(name), std::string(target)});
        if (fail)
            return Error{"window gone"};
        return {};
    }
    long long elapsed() const { return elapsedMilliseconds(start, clock.now()); }

    struct Report {
        long long atMs;
        Json payload;
        std::string name;
        std::string target;
    };
    Clock& clock;
    // `start` is declared after `clock`, so this initializer reads a reference that is already
    // bound; reordering the two fields would read it unbound.
    Clock::MonotonicTime start = clock.now();
    std::vector<Report> reports;
    bool fail = false;
};

// Wraps the self-advancing clock to record the length of every sleep call.
struct SliceRecordingClock final : Clock {
    MonotonicTime now() const override { return inner.now(); }
    WallTime wallNow() const override { return inner.wallNow(); }
    // Each requested duration is pushed before the inner clock sleeps, so `slices` lists every
    // sleep in call order. This is how the tests see a 15 s wait being split into slices of at
    // most 500 ms.
    void sleepFor(Duration duration) override {
        slices.push_back(duration);
        inner.sleepFor(duration);
    }
    VirtualClock inner{true};
    std::vector<Duration> slices;
};

class DetectorLoop : public testing::Test {
protected:
    DetectorLoop() {
        world->setOwnProcessId(1);
        // The callback fires as each pass begins. It stamps the pass time, applies any scripted
        // change to the world before the pass reads it, and clears `keepRunning` once `pass`
        // reaches `lastPass`. For example, run(4) stops after pass 4, giving four stamps and three
        // gaps.
        world->onPass([this](int pass) {
            passTimes.push_back(sink.elapsed());
            if (scriptedPass)
                scriptedPass(pass);
            if (pass >= lastPass)
                keepRunning = false;
        });
    }
    // Runs passes until `passes` have begun (the last one still completes and reports).
    void run(int passes) {
        lastPass = passes;
        keepRunning = true;
        // Sources and detector are local, so each run starts with a new detector.
        FakeMeetingSources sources(world);
        MeetingDetector detector(sources, sink, clock);
        detector.run(keepRunning);
    }
    // Pass n's gap is its start minus pass n-1's start, so n passes give n-1 gaps, and fewer than
    // two give none.
    std::vector<long long> gaps() const {
        std::vector<long long> result;
        for (std::size_t i = 1; i < passTimes.size(); ++i)
            result.push_back(passTimes[i] - passTimes[i - 1]);
        return result;
    }

    std::shared_ptr<FakeMeetingWorld> world = std::make_shared<FakeMeetingWorld>();
    SliceRecordingClock clock;
    RecordingSink sink{clock};
    std::atomic<bool> keepRunning{true};
    int lastPass = 1;
    std::function<void(int)> scriptedPass;
    std::vector<long long> passTimes;
};

// Every pass sees the same empty world, so only pass 1 differs from nothing and reports. With no
// meeting app running, passes come 15000 ms apart.
TEST_F(DetectorLoop, NothingRunningReportsOnceThenPassesEvery15Seconds) {
    run(4);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].name, "kavelo://meeting-state");
    EXPECT_EQ(sink.reports[0].target, "*");
    EXPECT_EQ(sink.reports[0].payload.dump(),
              R"({"micApps":[],"browserMicApps":[],"runningApps":[],"frontmostApp":null})");
    EXPECT_EQ(gaps(), (std::vector<long long>{15000, 15000, 15000}));
    for (auto slice : clock.slices)
        EXPECT_LE(slice, std::chrono::nanoseconds(500ms));
}

TEST_F(DetectorLoop, MeetingApplicationShortensTheSleepTo3Seconds) {
    world->setProcesses({{10, "Teams.exe"}});
    run(3);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].payload["runningApps"], Json::array({"Microsoft Teams"}));
    EXPECT_EQ(gaps(), (std::vector<long long>{3000, 3000}));
}

// Passes 1 and 2 at 0 and 3000 see Zoom capturing. Pass 3's callback empties the world at 6000 ms,
// before that pass reads it, so the second report is stamped 6000. From then on the idle world
// gives 15 s gaps.
TEST_F(DetectorLoop, GoingIdleLengthensTheSleep) {
    world->setProcesses({{30, "zoom"}});
    world->setCapture({30});
    scriptedPass = [this](int pass) {
        if (pass == 3) {
            world->setProcesses({});
            world->setCapture({});
        }
    };
    run(5);
    ASSERT_EQ(sink.reports.size(), 2u);
    EXPECT_EQ(sink.reports[0].payload["micApps"], Json::array({"Zoom"}));
    EXPECT_EQ(sink.reports[1].atMs, 6000);
    EXPECT_EQ(sink.reports[1].payload["runningApps"], Json::array());
    EXPECT_EQ(gaps(), (std::vector<long long>{3000, 3000, 15000, 15000}));
}

// Changes land on passes 2, 4 and 6, each reported by that pass. Passes 3, 5 and 7 repeat the
// previous snapshot, so the total is 1 + 3 = 4 reports.
TEST_F(DetectorLoop, ReportsOnlyChanges) {
    scriptedPass = [this](int pass) {
        if (pass == 2)
            world->setProcesses({{30, "zoom"}});
        if (pass == 4)
            world->setForeground(WindowEntry{30, "Zoom"});
        if (pass == 6)
            world->setForeground(std::nullopt);
    };
    run(7);
    ASSERT_EQ(sink.reports.size(), 4u);
    EXPECT_EQ(sink.reports[1].payload["runningApps"], Json::array({"Zoom"}));
    EXPECT_EQ(sink.reports[2].payload["frontmostApp"], "Zoom");
    EXPECT_EQ(sink.reports[3].payload["frontmostApp"], nullptr);
}

// Passes 1 and 2 fail to list capture and are retried after 3 s. Pass 3 at 6000 ms succeeds and
// makes the only report, and the idle world then waits 15 s.
TEST_F(DetectorLoop, CaptureListFailureMakesNoReportAndRetriesAfter3Seconds) {
    world->failCapture(true);
    scriptedPass = [this](int pass) {
        if (pass == 3)
            world->failCapture(false);
    };
    run(4);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].atMs, 6000);
    EXPECT_EQ(gaps(), (std::vector<long long>{3000, 3000, 15000}));
}

// Pass 1 reports empty lists despite Zoom running, and that empty result gives a 15 s sleep. Pass
// 2 reads the table again and reports Zoom.
TEST_F(DetectorLoop, ProcessTableFailureStillReports) {
    world->setProcesses({{30, "zoom"}});
    world->failProcesses(true);
    scriptedPass = [this](int pass) {
        if (pass == 2)
            world->failProcesses(false);
    };
    run(2);
    ASSERT_EQ(sink.reports.size(), 2u);
    EXPECT_EQ(sink.reports[0].payload["runningApps"], Json::array());
    EXPECT_EQ(sink.reports[1].payload["runningApps"], Json::array({"Zoom"}));
    EXPECT_EQ(gaps(), (std::vector<long long>{15000}));
}

// Only pass 1 emits. Passes 2 and 3 match its snapshot, so the failed report is not repeated.
TEST_F(DetectorLoop, FailedEmitStillBecomesThePreviousSnapshot) {
    sink.fail = true;
    run(3);
    EXPECT_EQ(sink.reports.size(), 1u);
}

TEST_F(DetectorLoop, StopDuringTheSleepEndsItWithinOneSlice) {
    // The stop arrives while the loop sleeps: stop it from inside the clock after 3.2 s.
    struct StoppingClock final : Clock {
        MonotonicTime now() const override { return inner.now(); }
        WallTime wallNow() const override { return inner.wallNow(); }
        void sleepFor(Duration duration) override {
            inner.sleepFor(duration);
            // The flag is cleared after a slice, not in the middle of one. With 500 ms slices, the
            // first slice ending at or past 3200 ms ends at 3500, which is the elapsed time the
            // test expects.
            if (inner.now() - start >= 3200ms)
                flag->store(false);
        }
        VirtualClock inner{true};
        MonotonicTime start = inner.now();
        std::atomic<bool>* flag = nullptr;
    } stoppingClock;
    stoppingClock.flag = &keepRunning;
    RecordingSink stoppingSink(stoppingClock);
    FakeMeetingSources sources(world);
    MeetingDetector detector(sources, stoppingSink, stoppingClock);
    lastPass = 1000;
    // The fixture's pass callback is replaced by an empty one, so only the clock's store can end
    // the loop, and one pass is all that runs.
    world->onPass({});
    detector.run(keepRunning);
    EXPECT_EQ(world->passes(), 1);
    EXPECT_EQ(elapsedMilliseconds(stoppingClock.start, stoppingClock.now()), 3500);
}

}  // namespace
}  // namespace kavelo
