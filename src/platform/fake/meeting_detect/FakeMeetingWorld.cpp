/*
 * Setters and counters of the scripted computer. Each one takes m_mutex for a single read or
 * write, so a test thread can change the world while detector threads read it through
 * FakeMeetingSources.
 */
#include "FakeMeetingWorld.h"

#include <utility>

namespace kavelo {

void FakeMeetingWorld::setOwnProcessId(ProcessId id) {
    std::lock_guard lock(m_mutex);
    m_ownProcessId = id;
}
// Only the span is stored and the aliases are not copied, so the caller's array must outlive every
// source that reads them.
void FakeMeetingWorld::setAliases(std::span<const NameAlias> aliases) {
    std::lock_guard lock(m_mutex);
    m_aliases = aliases;
}
void FakeMeetingWorld::setProcesses(std::vector<ProcessEntry> processes) {
    std::lock_guard lock(m_mutex);
    m_processes = std::move(processes);
}
void FakeMeetingWorld::failProcesses(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failProcesses = fail;
}
void FakeMeetingWorld::setWindows(std::vector<WindowEntry> windows) {
    std::lock_guard lock(m_mutex);
    m_windows = std::move(windows);
}
void FakeMeetingWorld::setForeground(std::optional<WindowEntry> window) {
    std::lock_guard lock(m_mutex);
    m_foreground = std::move(window);
}
void FakeMeetingWorld::setCapture(std::vector<ProcessId> ids) {
    std::lock_guard lock(m_mutex);
    m_capture = std::move(ids);
}
void FakeMeetingWorld::failCapture(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failCapture = fail;
}
// A new hook takes effect from the next pass; a pass that has already copied the hook still runs
// the old one.
void FakeMeetingWorld::onPass(std::function<void(int)> hook) {
    std::lock_guard lock(m_mutex);
    m_onPass = std::move(hook);
}
int FakeMeetingWorld::passes() const {
    std::lock_guard lock(m_mutex);
    return m_passes;
}
int FakeMeetingWorld::windowListings() const {
    std::lock_guard lock(m_mutex);
    return m_windowListings;
}
int FakeMeetingWorld::sourcesCreated() const {
    std::lock_guard lock(m_mutex);
    return m_sourcesCreated;
}
// The predicate is checked before waiting and after every wakeup, so this returns at once when
// enough passes have already begun. For example, with count 3 and 2 passes done, it waits until
// the third processes() call notifies.
bool FakeMeetingWorld::waitForPasses(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_passes >= count; });
}

}  // namespace kavelo
