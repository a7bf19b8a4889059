/*
 * Builds the Linux meeting sources for one detector thread: the constructor names the calling
 * thread and records this process's id once, and create() returns a fresh instance.
 */
#include "LinuxMeetingSources.h"

#include <pthread.h>
#include <unistd.h>

#include <string>

#include "meeting_detect/MeetingDetectHandle.h"

namespace kavelo {
namespace {

void nameThisThread() {
    // Linux keeps 15 bytes of a thread's name.
    const std::string name(kDetectorThreadName.substr(0, 15));
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

LinuxMeetingSources::LinuxMeetingSources() : m_ownProcessId(static_cast<ProcessId>(getpid())) {
    nameThisThread();
}

std::unique_ptr<MeetingSources> LinuxMeetingSources::create() {
    return std::make_unique<LinuxMeetingSources>();
}

}  // namespace kavelo
