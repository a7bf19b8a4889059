#pragma once

#include "bridge/CommandTable.h"

namespace kavelo {

// Declares the commands whose features are not built yet, with their real argument lists,
// so that callers get argument errors as they will later and otherwise a clear error
// instead of a pretended success. Each feature's own registration replaces its entries.
void registerPendingCommands(CommandTable& table);

}  // namespace kavelo
