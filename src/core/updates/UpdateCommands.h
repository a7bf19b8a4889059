#pragma once

#include "bridge/CommandTable.h"
#include "updates/BlockingTaskPool.h"
#include "updates/UpdateService.h"

namespace kavelo {

// Registers updates_check, updates_install and update_policy_fetch. Their work runs on
// `pool`, never on the event-loop thread; replies come from the pool's threads.
void registerUpdateCommands(CommandTable& table, UpdateService& service, BlockingTaskPool& pool);

}  // namespace kavelo
