/*
 * Serves a detector's queries from a shared FakeMeetingWorld. Each call locks the world's mutex
 * and returns what the test set there, or an error when the test asked for a failure. Creating a
 * source and starting a pass both bump counters and wake threads waiting on the world.
 */
#include "FakeMeetingSources.h"

#include <utility>

namespace kavelo {

// The count is kept under the world's lock, so a test can read from sourcesCreated() how many
// sources the detector built.
FakeMeetingSources::FakeMeetingSources(std::shared_ptr<FakeMeetingWorld> world)
    : m_world(std::move(world)) {
    std::lock_guard lock(m_world->m_mutex);
    ++m_world->m_sourcesCreated;
    m_world->m_changed.notify_all();
}

ProcessId FakeMeetingSources::ownProcessId() const {
    std::lock_guard lock(m_world->m_mutex);
    return m_world->m_ownProcessId;
}

std::span<const NameAlias> FakeMeetingSources::nameAliases() const {
    std::lock_guard lock(m_world->m_mutex);
    return m_world->m_aliases;
}

// Every pass begins with the process table, so this is where passes are counted.
Result<std::vector<ProcessEntry>> FakeMeetingSources::processes() {
    // The hook is copied out and called with the lock released, because a hook that calls the
    // world's setters would otherwise lock the non-recursive mutex a second time.
    std::function<void(int)> hook;
    int pass = 0;
    {
        std::lock_guard lock(m_world->m_mutex);
        pass = ++m_world->m_passes;
        hook = m_world->m_onPass;
        m_world->m_changed.notify_all();
    }
    if (hook)
        hook(pass);
    // The world is read after the hook has run, so a hook that changes the processes or the
    // failure flag affects this same pass.
    std::lock_guard lock(m_world->m_mutex);
    if (m_world->m_failProcesses)
        return Error{"process snapshot failed"};
    return m_world->m_processes;
}

std::vector<WindowEntry> FakeMeetingSources::visibleWindows() {
    std::lock_guard lock(m_world->m_mutex);
    ++m_world->m_windowListings;
    return m_world->m_windows;
}

std::optional<WindowEntry> FakeMeetingSources::foregroundWindow() {
    std::lock_guard lock(m_world->m_mutex);
    return m_world->m_foreground;
}

Result<std::vector<ProcessId>> FakeMeetingSources::captureProcessIds() {
    std::lock_guard lock(m_world->m_mutex);
    if (m_world->m_failCapture)
        return Error{"capture sessions unavailable"};
    return m_world->m_capture;
}

}  // namespace kavelo
