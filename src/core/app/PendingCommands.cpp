/*
 * addPending installs a handler that ignores its arguments and answers an Error ending in the
 * command's name.
 */
#include "app/PendingCommands.h"

namespace kavelo {
namespace {

[[maybe_unused]] void addPending(CommandTable& table, const std::string& name,
                std::vector<ArgumentSpec> arguments) {
    // The name is captured by value, so the handler keeps its own copy after the caller's string
    // is gone.
    table.add(name, std::move(arguments), [name](const CommandCall&) -> CommandResult {
        return Error{"functie nog niet beschikbaar in deze versie: " + name};
    });
}

}  // namespace

void registerPendingCommands(CommandTable& table) {
    using enum ArgumentType;
}

}  // namespace kavelo
