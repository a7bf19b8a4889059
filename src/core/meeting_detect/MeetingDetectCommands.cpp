/*
 * Exposes the detector handle's start and stop as commands without arguments. Each answers null on
 * success or the handle's error.
 */
#include "meeting_detect/MeetingDetectCommands.h"

namespace kavelo {
namespace {

CommandResult answer(const Status& status) {
    if (!status)
        return status.error();
    return Json(nullptr);
}

}  // namespace

void registerMeetingDetectCommands(CommandTable& table, MeetingDetectHandle& handle) {
    table.add("meeting_detect_start", {},
              [&handle](const CommandCall&) { return answer(handle.start()); });
    table.add("meeting_detect_stop", {},
              [&handle](const CommandCall&) { return answer(handle.stop()); });
}

}  // namespace kavelo
