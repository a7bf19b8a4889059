#pragma once

#include "bridge/CommandTable.h"
#include "meeting_detect/MeetingDetectHandle.h"

namespace kavelo {

// Registers meeting_detect_start and meeting_detect_stop. `handle` must outlive `table`'s use.
void registerMeetingDetectCommands(CommandTable& table, MeetingDetectHandle& handle);

}  // namespace kavelo
