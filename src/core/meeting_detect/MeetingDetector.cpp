/*
 * Builds one MeetingSnapshot per pass from the process table, the visible and foreground windows
 * and the capture sessions, and emits it only when it differs from the previous one. Process names
 * are normalised once into a map keyed by id. Applications are recognised by name; browsers count
 * only through a window title that names a service. run() alternates passes with sleeps that check
 * the stop flag between slices.
 */
#include "meeting_detect/MeetingDetector.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavelo {
namespace {

// Sorting before unique gives each list the byte order and single entries MeetingSnapshot
// promises, since unique only drops adjacent repeats.
void sortUnique(std::vector<std::string>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// A browser window whose title shows a meeting service.
struct BrowserMeeting {
    std::string browser;  // normalised process name
    std::string service;
};

}  // namespace

MeetingDetector::MeetingDetector(MeetingSources& sources, EventSink& events, Clock& clock)
    : m_sources(sources), m_events(events), m_clock(clock), m_catalog(sources.nameAliases()) {}

Result<MeetingSnapshot> MeetingDetector::takeSnapshot() {
    const ProcessId self = m_sources.ownProcessId();

    // Process table, keyed by id. An unreadable table leaves it empty for this pass; the
    // program's own process never stands for a meeting service.
    std::unordered_map<ProcessId, std::string> processes;
    if (auto listed = m_sources.processes()) {
        processes.reserve(listed.value().size());
        for (const ProcessEntry& process : listed.value()) {
            if (process.id == self)
                continue;
            processes.emplace(process.id,
                              MeetingCatalog::normalizeProcessName(process.executableName));
        }
    }
    const auto nameOf = [&processes](ProcessId id) -> const std::string* {
        const auto found = processes.find(id);
        return found == processes.end() ? nullptr : &found->second;
    };

    // Browser windows that show a meeting service; windows are only listed when a browser runs.
    std::vector<BrowserMeeting> browserMeetings;
    // Example: with only zoom and slack running, no window is listed and browserMeetings stays
    // empty.
    const bool browserRuns =
        std::any_of(processes.begin(), processes.end(),
                    [&](const auto& entry) { return m_catalog.isBrowser(entry.second); });
    if (browserRuns) {
        for (const WindowEntry& window : m_sources.visibleWindows()) {
            if (window.title.empty())
                continue;
            // Windows with process id 0, of the program itself or of a process missing from the
            // table get no name and are skipped.
            const std::string* name = nameOf(window.processId);
            if (name == nullptr || !m_catalog.isBrowser(*name))
                continue;
            if (auto service =
                    MeetingCatalog::titleService(MeetingCatalog::normalizeTitle(window.title))) {
                browserMeetings.push_back({*name, std::string(*service)});
            }
        }
    }

    MeetingSnapshot snapshot;
    for (const auto& [id, name] : processes) {
        if (auto service = m_catalog.applicationService(name)) {
            snapshot.runningApps.emplace_back(*service);
        }
    }
    for (const BrowserMeeting& meeting : browserMeetings) {
        snapshot.runningApps.push_back(meeting.service);
    }
    sortUnique(snapshot.runningApps);

    // A native app wins by process name; a browser counts only when its title matches a service.
    // Otherwise frontmostApp stays empty.
    if (auto foreground = m_sources.foregroundWindow();
        foreground && foreground->processId != 0 && foreground->processId != self) {
        if (const std::string* name = nameOf(foreground->processId)) {
            if (auto service = m_catalog.applicationService(*name)) {
                snapshot.frontmostApp = std::string(*service);
            } else if (m_catalog.isBrowser(*name) && !foreground->title.empty()) {
                if (auto titled = MeetingCatalog::titleService(
                        MeetingCatalog::normalizeTitle(foreground->title))) {
                    snapshot.frontmostApp = std::string(*titled);
                }
            }
        }
    }

    // Only this failure aborts the pass; an unreadable process table still yields a snapshot, with
    // every list empty.
    auto capturing = m_sources.captureProcessIds();
    if (!capturing)
        return capturing.error();

    std::vector<std::string> applicationsOnMic;  // list A
    std::set<std::string> browsersOnMic;         // set B
    for (ProcessId id : capturing.value()) {
        if (id == 0 || id == self)
            continue;
        const std::string* name = nameOf(id);
        if (name == nullptr)
            continue;
        if (auto service = m_catalog.applicationService(*name)) {
            applicationsOnMic.emplace_back(*service);
        } else if (m_catalog.isBrowser(*name)) {
            browsersOnMic.insert(*name);
        }
    }
    // The browser process that shows a window is rarely the one that holds the microphone,
    // so browsers are matched by name, not by process id.
    for (const BrowserMeeting& meeting : browserMeetings) {
        // Example: a chrome window titled "meet – abc" plus any chrome process on the microphone
        // gives browserMicApps ["Google Meet"]. If a native app of the same service already
        // captures, the browser entry is skipped.
        if (browsersOnMic.count(meeting.browser) == 0)
            continue;
        if (std::find(applicationsOnMic.begin(), applicationsOnMic.end(), meeting.service) !=
            applicationsOnMic.end()) {
            continue;
        }
        snapshot.browserMicApps.push_back(meeting.service);
    }
    sortUnique(snapshot.browserMicApps);
    // micApps is the union of native capturing apps and browserMicApps, so a browser meeting
    // appears in both lists.
    snapshot.micApps = std::move(applicationsOnMic);
    snapshot.micApps.insert(snapshot.micApps.end(), snapshot.browserMicApps.begin(),
                            snapshot.browserMicApps.end());
    sortUnique(snapshot.micApps);
    return snapshot;
}

Clock::Duration MeetingDetector::runPass() {
    auto snapshot = takeSnapshot();
    // A failed capture listing makes no report and keeps m_previous, and the next pass follows
    // after the busy interval.
    if (!snapshot)
        return kBusyInterval;

    // The first successful pass always reports, because m_previous is still empty.
    if (!m_previous || *m_previous != snapshot.value()) {
        // A failed emit is not retried: the next report follows the next change.
        (void)m_events.emit(kMeetingStateEvent, snapshot.value().toJson());
        m_previous = snapshot.value();
    }
    // browserMicApps need no separate check, since their entries are already in micApps.
    const bool idle = snapshot.value().runningApps.empty() && snapshot.value().micApps.empty();
    return idle ? Clock::Duration(kIdleInterval) : Clock::Duration(kBusyInterval);
}

void MeetingDetector::run(const std::atomic<bool>& keepRunning) {
    // The flag is read before each pass, so a stop given during a pass ends the loop once that
    // pass returns.
    while (keepRunning.load()) {
        const Clock::Duration pause = runPass();
        sleepWhileRunning(m_clock, pause, keepRunning);
    }
}

void sleepWhileRunning(Clock& clock, Clock::Duration duration,
                       const std::atomic<bool>& keepRunning) {
    // Slices are measured against one deadline, so a slow wake-up does not stretch the pause.
    const Clock::MonotonicTime deadline = clock.now() + duration;
    while (keepRunning.load()) {
        const Clock::Duration left = deadline - clock.now();
        if (left <= Clock::Duration::zero())
            return;
        clock.sleepFor(std::min<Clock::Duration>(left, kSleepSlice));
    }
}

}  // namespace kavelo
