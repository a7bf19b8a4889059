// CPU cost of one detection pass: with 500 processes and 50 windows from the fake sources
// (the detector's own work), and on this machine's /proc, X display and sound server.
// The budget is 5 ms of CPU per pass; "share_of_5ms" is each figure's CPU time per pass divided by
// 5 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "FakeMeetingSources.h"
#include "LinuxMeetingSources.h"
#include "ProcProcessTable.h"
#include "VirtualClock.h"
#include "meeting_detect/MeetingDetector.h"

namespace kavelo {
namespace {

constexpr double kBudgetSeconds = 0.005;

struct NullSink final : EventSink {
    Status emit(std::string_view, const Json&, std::string_view) override { return {}; }
};

void reportBudget(benchmark::State& state) {
    state.counters["share_of_5ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBudgetSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::shared_ptr<FakeMeetingWorld> busyComputer() {
    auto world = std::make_shared<FakeMeetingWorld>();
    std::vector<ProcessEntry> processes;
    const char* names[] = {"svchost.exe", "explorer.exe", "RuntimeBroker.exe", "Code.exe",
                           "chrome.exe",  "Teams.exe",    "OneDrive.exe",      "Zoom.exe"};
    for (ProcessId id = 1; id <= 500; ++id)
        processes.push_back({id * 4, names[id % 8]});
    std::vector<WindowEntry> windows;
    const char* titles[] = {"Inbox - Outlook", "Meet \xE2\x80\x93 abc-defg-hij - Google Chrome",
                            "main.cpp - Visual Studio Code", "Chat | Microsoft Teams",
                            "Spotify Premium"};
    for (ProcessId id = 1; id <= 50; ++id)
        windows.push_back({id * 4, titles[id % 5]});
    world->setProcesses(std::move(processes));
    world->setWindows(std::move(windows));
    world->setForeground(WindowEntry{20, titles[0]});
    world->setCapture({20, 24, 28});
    return world;
}

void BM_PassWithFakeSources(benchmark::State& state) {
    auto world = busyComputer();
    FakeMeetingSources sources(world);
    NullSink sink;
    VirtualClock clock(true);
    MeetingDetector detector(sources, sink, clock);
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.runPass());
    reportBudget(state);
}
BENCHMARK(BM_PassWithFakeSources)->Unit(benchmark::kMicrosecond);

void BM_ProcessTableOfThisMachine(benchmark::State& state) {
    ProcProcessTable table;
    std::size_t processes = 0;
    for (auto _ : state) {
        auto listed = table.list();
        processes = listed ? listed.value().size() : 0;
    }
    state.counters["processes"] = static_cast<double>(processes);
    reportBudget(state);
}
BENCHMARK(BM_ProcessTableOfThisMachine)->Unit(benchmark::kMicrosecond);

// Whatever this machine offers: without $DISPLAY there are no windows, and without a sound
// server the pass ends after a failed connection attempt, as it would for a user.
void BM_PassOnThisMachine(benchmark::State& state) {
    LinuxMeetingSources sources;
    NullSink sink;
    VirtualClock clock(true);
    MeetingDetector detector(sources, sink, clock);
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.takeSnapshot());
    state.counters["windows"] = static_cast<double>(sources.visibleWindows().size());
    state.counters["sound_server"] = sources.captureProcessIds().ok() ? 1 : 0;
    reportBudget(state);
}
BENCHMARK(BM_PassOnThisMachine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kavelo

BENCHMARK_MAIN();
