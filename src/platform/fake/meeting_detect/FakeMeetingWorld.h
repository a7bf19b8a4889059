#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "meeting_detect/MeetingSources.h"

namespace kavelo {

// A scripted computer for the detector's tests: processes, windows, the foreground window
// and capture sessions that a test sets and every FakeMeetingSources reads.
// Thread-safe: m_mutex guards every field; m_changed signals each pass and each new source.
class FakeMeetingWorld {
public:
    void setOwnProcessId(ProcessId id);
    void setAliases(std::span<const NameAlias> aliases);
    void setProcesses(std::vector<ProcessEntry> processes);
    void failProcesses(bool fail);
    void setWindows(std::vector<WindowEntry> windows);
    void setForeground(std::optional<WindowEntry> window);
    void setCapture(std::vector<ProcessId> ids);
    void failCapture(bool fail);
    // Runs at the start of every pass, on the detector thread, with the pass number (from 1).
    void onPass(std::function<void(int pass)> hook);

    int passes() const;
    int windowListings() const;
    int sourcesCreated() const;
    // Waits until at least `count` passes began; false after `timeout` of real time.
    bool waitForPasses(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    friend class FakeMeetingSources;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    ProcessId m_ownProcessId = 1;
    std::span<const NameAlias> m_aliases;
    std::vector<ProcessEntry> m_processes;
    bool m_failProcesses = false;
    std::vector<WindowEntry> m_windows;
    std::optional<WindowEntry> m_foreground;
    std::vector<ProcessId> m_capture;
    bool m_failCapture = false;
    std::function<void(int)> m_onPass;
    int m_passes = 0;
    int m_windowListings = 0;
    int m_sourcesCreated = 0;
};

}  // namespace kavelo
