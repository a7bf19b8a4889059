#include "app/PendingCommands.h"

namespace kavelo {
namespace {

void addPending(CommandTable& table, const std::string& name,
                std::vector<ArgumentSpec> arguments) {
    table.add(name, std::move(arguments), [name](const CommandCall&) -> CommandResult {
        return Error{"functie nog niet beschikbaar in deze versie: " + name};
    });
}

}  // namespace

void registerPendingCommands(CommandTable& table) {
    using enum ArgumentType;
    addPending(table, "indicator_show", {requiredArgument("collapsed", Bool)});
    addPending(table, "indicator_set_collapsed",
               {requiredArgument("collapsed", Bool), requiredArgument("wide", Bool)});
    addPending(table, "indicator_hide", {});
    addPending(table, "meetingprompt_show", {requiredArgument("app", String)});
    addPending(table, "meetingprompt_hide", {});
}

}  // namespace kavelo
