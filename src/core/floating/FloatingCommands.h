#pragma once

#include "app/Shell.h"
#include "bridge/CommandTable.h"
#include "common/EventSink.h"

namespace kavelo {

// The commands of the recording indicator and the meeting prompt: indicator_show,
// indicator_set_collapsed, indicator_hide, meetingprompt_show, meetingprompt_hide.
// They run on the event-loop thread and answer after their window operations are done.
// `events` carries "kavelo://meeting-prompt" to the prompt window.
void registerFloatingCommands(CommandTable& table, Shell& shell, EventSink& events);

}  // namespace kavelo
