#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/Result.h"
#include "meeting_detect/MeetingCatalog.h"

namespace kavelo {

using ProcessId = std::uint32_t;

struct ProcessEntry {
    ProcessId id = 0;
    std::string executableName;  // as the system reports it (UTF-8 bytes, any case)
};

struct WindowEntry {
    ProcessId processId = 0;  // 0 when the window does not say
    std::string title;        // UTF-8 bytes as the window reports them
};

// What one detection pass reads from the operating system.
// Created, used and destroyed on one detector thread: implementations may keep per-thread
// connections (a display, a sound-server context) and need no locking.
class MeetingSources {
public:
    virtual ~MeetingSources() = default;

    virtual ProcessId ownProcessId() const = 0;
    // Other executable names under which the known applications run on this platform.
    virtual std::span<const NameAlias> nameAliases() const { return {}; }

    // Every process with its executable name. An error means the table could not be read.
    virtual Result<std::vector<ProcessEntry>> processes() = 0;
    // The visible top-level windows with a title; empty when there is no window system.
    virtual std::vector<WindowEntry> visibleWindows() = 0;
    // The foreground window, or none.
    virtual std::optional<WindowEntry> foregroundWindow() = 0;
    // The processes that hold an active capture session on a microphone. An error means the
    // capture sessions could not be listed at all (that pass makes no report).
    virtual Result<std::vector<ProcessId>> captureProcessIds() = 0;
};

}  // namespace kavelo
