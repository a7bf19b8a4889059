#pragma once

#include <memory>

#include "ProcProcessTable.h"
#include "PulseCaptureSessions.h"
#include "X11Windows.h"
#include "meeting_detect/MeetingSources.h"

namespace kavelo {

// What a detection pass reads on Linux: /proc, the X display and the PulseAudio server.
// Construct it on the detector thread that uses it: it names that thread and opens that
// thread's own display and sound-server connections. Not shared.
class LinuxMeetingSources final : public MeetingSources {
public:
    LinuxMeetingSources();

    ProcessId ownProcessId() const override { return m_ownProcessId; }
    std::span<const NameAlias> nameAliases() const override { return linuxNameAliases(); }
    Result<std::vector<ProcessEntry>> processes() override { return m_processes.list(); }
    std::vector<WindowEntry> visibleWindows() override { return m_windows.visibleWindows(); }
    std::optional<WindowEntry> foregroundWindow() override { return m_windows.activeWindow(); }
    Result<std::vector<ProcessId>> captureProcessIds() override {
        return m_capture.activeCaptureProcessIds();
    }

    // The factory MeetingDetectHandle calls on each new detector thread.
    static std::unique_ptr<MeetingSources> create();

private:
    ProcessId m_ownProcessId;
    ProcProcessTable m_processes;
    X11Windows m_windows;
    PulseCaptureSessions m_capture;
};

}  // namespace kavelo
