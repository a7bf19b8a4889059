/*
 * Checks the snapshot a MeetingDetector takes from a FakeMeetingWorld. A parameterised table sets
 * processes, windows, the foreground window and the IDs capturing the microphone, then compares
 * the snapshot's JSON with the expected one. Each snapshot goes through a detector with a null
 * sink and a self-advancing clock. Single tests cover when windows are listed, the Linux alias
 * table, the title length cut, failures of either source, the payload keys and process name
 * normalisation.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeMeetingSources.h"
#include "VirtualClock.h"
#include "meeting_detect/MeetingCatalog.h"
#include "meeting_detect/MeetingDetector.h"

namespace kavelo {
namespace {

struct NullSink final : EventSink {
    Status emit(std::string_view, const Json&, std::string_view) override { return {}; }
};

using Names = std::vector<std::string>;

struct Case {
    const char* name;
    std::vector<ProcessEntry> processes;
    std::vector<WindowEntry> windows;
    std::optional<WindowEntry> foreground;
    std::vector<ProcessId> capture;
    // The fields are micApps, browserMicApps, runningApps and frontmostApp, in that order, as
    // PayloadKeysAndTypes shows.
    MeetingSnapshot expected;
};

const char* const kMeetTitle = "Meet \xE2\x80\x93 abc-defg-hij";  // with an en dash

MeetingSnapshot takeSnapshot(FakeMeetingWorld& world) {
    // The no-op deleter lets the sources share a world owned by the caller. The world outlives the
    // snapshot, and counters such as windowListings stay readable afterwards.
    FakeMeetingSources sources(std::shared_ptr<FakeMeetingWorld>(&world, [](auto*) {}));
    NullSink sink;
    VirtualClock clock(true);
    MeetingDetector detector(sources, sink, clock);
    auto snapshot = detector.takeSnapshot();
    EXPECT_TRUE(snapshot.ok());
    // A failed snapshot fails the test here and yields an empty snapshot, so callers still get a
    // value to compare.
    return snapshot ? snapshot.value() : MeetingSnapshot{};
}

class SnapshotCases : public testing::TestWithParam<Case> {};

TEST_P(SnapshotCases, ReportsWhatRuns) {
    const Case& c = GetParam();
    FakeMeetingWorld world;
    // PID 4242 is the detector's own process, which OwnProcessNeverCounts uses. The alias table is
    // set so that Linux process names are recognised.
    world.setOwnProcessId(4242);
    world.setAliases(linuxNameAliases());
    world.setProcesses(c.processes);
    world.setWindows(c.windows);
    world.setForeground(c.foreground);
    world.setCapture(c.capture);
    const MeetingSnapshot snapshot = takeSnapshot(world);
    EXPECT_EQ(snapshot.toJson(), c.expected.toJson());
}

// Expected lists are written in alphabetical order. Capture by one browser PID credits a meeting
// title on another PID of the same browser name, as with Chrome 21 and 20. A foreground window
// whose PID is not in the table, or whose title is empty, leaves frontmostApp null. Capturing PIDs
// missing from the table are ignored. When a title names two services, only one is taken, and for
// Meet the listed titles all match while "Meeting notes" and "Meet-up" do not.
const Case kCases[] = {
    {"TeamsRunningQuietly",
     {{10, "Teams.exe"}, {11, "explorer.exe"}},
     {},
     std::nullopt,
     {},
     {{}, {}, {"Microsoft Teams"}, std::nullopt}},
    {"MeetInChromeInFrontWhileChromeCaptures",
     {{20, "chrome.exe"}, {21, "chrome.exe"}},
     {{20, kMeetTitle}},
     WindowEntry{20, kMeetTitle},
     {21},
     {{"Google Meet"}, {"Google Meet"}, {"Google Meet"}, "Google Meet"}},
    {"MeetInChromeWhileZoomAlsoCaptures",
     {{20, "chrome.exe"}, {21, "chrome.exe"}, {30, "Zoom.exe"}},
     {{20, kMeetTitle}},
     WindowEntry{20, kMeetTitle},
     {21, 30},
     {{"Google Meet", "Zoom"}, {"Google Meet"}, {"Google Meet", "Zoom"}, "Google Meet"}},
    {"ZoomTitleWithHyphen",
     {{20, "firefox.exe"}},
     {{20, "Team sync - Zoom"}},
     std::nullopt,
     {},
     {{}, {}, {"Zoom"}, std::nullopt}},
    {"ZoomWorkplaceTitle",
     {{20, "msedge.exe"}},
     {{20, "Zoom Workplace"}},
     WindowEntry{20, "Zoom Workplace"},
     {},
     {{}, {}, {"Zoom"}, "Zoom"}},
    {"SlackTabIsNotDetected",
     {{20, "chrome.exe"}},
     {{20, "general | Acme - Slack"}},
     WindowEntry{20, "general | Acme - Slack"},
     {20},
     {{}, {}, {}, std::nullopt}},
    {"UpperCaseExeIsRecognised",
     {{30, "ZOOM.EXE"}},
     {},
     WindowEntry{30, "whatever"},
     {30},
     {{"Zoom"}, {}, {"Zoom"}, "Zoom"}},
    {"ZoomUsIsNotZoom",
     {{30, "zoom.us.exe"}},
     {},
     WindowEntry{30, "Zoom"},
     {30},
     {{}, {}, {}, std::nullopt}},
    {"OwnProcessNeverCounts",
     {{4242, "zoom"}, {20, "chrome"}},
     {{4242, "Google Meet"}, {20, "Inbox"}},
     WindowEntry{4242, "Google Meet"},
     {4242},
     {{}, {}, {}, std::nullopt}},
    {"BrowserServiceAlreadyCountedAsApplication",
     {{10, "ms-teams.exe"}, {20, "chrome.exe"}},
     {{20, "Chat | Microsoft Teams"}, {20, "Meet - xyz"}},
     std::nullopt,
     {10, 20},
     {{"Google Meet", "Microsoft Teams"},
      {"Google Meet"},
      {"Google Meet", "Microsoft Teams"},
      std::nullopt}},
    {"BrowserMeetingWithoutMicrophone",
     {{20, "chrome"}, {21, "slack"}},
     {{20, "Webex Meeting"}},
     std::nullopt,
     {21},
     {{"Slack"}, {}, {"Slack", "Webex"}, std::nullopt}},
    {"MeetingTitleOnNonBrowserWindow",
     {{40, "gedit"}, {20, "chrome"}},
     {{40, "notes about Google Meet"}},
     WindowEntry{40, "notes about Google Meet"},
     {40},
     {{}, {}, {}, std::nullopt}},
    {"ForegroundBrowserWithEmptyTitle",
     {{20, "chrome"}},
     {{20, "Google Meet"}},
     WindowEntry{20, ""},
     {},
     {{}, {}, {"Google Meet"}, std::nullopt}},
    {"ForegroundOfUnknownProcess",
     {{30, "zoom"}},
     {},
     WindowEntry{77, "Zoom Meeting"},
     {},
     {{}, {}, {"Zoom"}, std::nullopt}},
    {"CaptureByUnknownProcess",
     {{30, "zoom"}},
     {},
     std::nullopt,
     {0, 9999},
     {{}, {}, {"Zoom"}, std::nullopt}},
    {"LinuxBrowserAndClientNames",
     {{20, "chromium"}, {21, "chromium"}, {50, "teams-for-linux"}, {60, "firefox-esr"}},
     {{20, "Meet - abc-defg-hij - Chromium"}, {60, "Cisco Webex - Mozilla Firefox"}},
     WindowEntry{60, "Cisco Webex - Mozilla Firefox"},
     {21, 50},
     {{"Google Meet", "Microsoft Teams"},
      {"Google Meet"},
      {"Google Meet", "Microsoft Teams", "Webex"},
      "Webex"}},
    {"TitleRulesInOrder",
     {{20, "brave"}},
     {{20, "Microsoft Teams and Google Meet compared"}},
     std::nullopt,
     {},
     {{}, {}, {"Google Meet"}, std::nullopt}},
    {"MeetPrefixNeedsTheBlanks",
     {{20, "vivaldi"}},
     {{20, "Meeting notes"}, {20, "Meet-up"}},
     std::nullopt,
     {},
     {{}, {}, {}, std::nullopt}},
};

INSTANTIATE_TEST_SUITE_P(Detector, SnapshotCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only Zoom runs at first, so no window list is read. Adding opera_gx causes one listing, yet
// Zoom's own window title adds nothing.
TEST(Snapshot, WindowsAreOnlyListedWhileABrowserRuns) {
    FakeMeetingWorld world;
    world.setProcesses({{30, "zoom"}});
    world.setWindows({{30, "Zoom Meeting"}});
    (void)takeSnapshot(world);
    EXPECT_EQ(world.windowListings(), 0);

    world.setProcesses({{30, "zoom"}, {20, "opera_gx"}});
    EXPECT_EQ(takeSnapshot(world).runningApps, Names{"Zoom"});
    EXPECT_EQ(world.windowListings(), 1);
}

// This world has no alias table, so neither Linux name is recognised and the Meet window is never
// credited.
TEST(Snapshot, LinuxNamesNeedTheAliasTable) {
    FakeMeetingWorld world;
    world.setProcesses({{20, "chromium"}, {50, "teams-for-linux"}});
    world.setWindows({{20, "Google Meet"}});
    EXPECT_TRUE(takeSnapshot(world).runningApps.empty());
}

TEST(Snapshot, TitlesAreReadUpTo511Characters) {
    FakeMeetingWorld world;
    world.setProcesses({{20, "chrome"}});
    // "é" is two bytes: the cut counts characters, not bytes.
    std::string prefix;
    // 500 two-byte characters, a blank and "webex" make 506 characters. With eight blanks the word
    // ends at 513, past the 511-character cut.
    for (int i = 0; i < 500; ++i)
        prefix += "\xC3\xA9";
    world.setWindows({{20, prefix + " webex"}});  // "webex" ends at character 506
    EXPECT_EQ(takeSnapshot(world).runningApps, Names{"Webex"});
    world.setWindows({{20, prefix + "        webex"}});  // ends at character 513
    EXPECT_TRUE(takeSnapshot(world).runningApps.empty());
}

TEST(Snapshot, ProcessTableFailureGivesEmptyListsButStillAsksTheMicrophone) {
    FakeMeetingWorld world;
    world.setProcesses({{30, "zoom"}});
    world.setCapture({30});
    world.failProcesses(true);
    // With the process table failing, the snapshot is still taken and is empty, because capture
    // still succeeds.
    EXPECT_EQ(takeSnapshot(world), MeetingSnapshot{});

    world.failCapture(true);
    // A detector is built here instead of using takeSnapshot, whose EXPECT_TRUE would fail on the
    // expected error.
    FakeMeetingSources sources(std::shared_ptr<FakeMeetingWorld>(&world, [](auto*) {}));
    NullSink sink;
    VirtualClock clock(true);
    MeetingDetector detector(sources, sink, clock);
    EXPECT_FALSE(detector.takeSnapshot().ok());
}

TEST(Snapshot, PayloadKeysAndTypes) {
    // An unset frontmostApp becomes JSON null, and a set one becomes a string.
    MeetingSnapshot snapshot{{"Zoom"}, {}, {"Slack", "Zoom"}, std::nullopt};
    EXPECT_EQ(
        snapshot.toJson().dump(),
        R"({"micApps":["Zoom"],"browserMicApps":[],"runningApps":["Slack","Zoom"],"frontmostApp":null})");
    snapshot.frontmostApp = "Zoom";
    EXPECT_EQ(snapshot.toJson()["frontmostApp"], "Zoom");
}

TEST(MeetingCatalog, ProcessNames) {
    // Normalising lowercases the name and strips one trailing ".exe", so "chrome.exe.exe" keeps
    // one ".exe" and ".exe" alone becomes empty.
    EXPECT_EQ(MeetingCatalog::normalizeProcessName("Teams.EXE"), "teams");
    EXPECT_EQ(MeetingCatalog::normalizeProcessName("zoom.us.exe"), "zoom.us");
    EXPECT_EQ(MeetingCatalog::normalizeProcessName(".exe"), "");
    EXPECT_EQ(MeetingCatalog::normalizeProcessName("chrome.exe.exe"), "chrome.exe");
}

}  // namespace
}  // namespace kavelo
