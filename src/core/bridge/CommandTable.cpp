/*
 * Routes window commands by name: dispatch looks up the entry, checks the call's arguments against
 * the declared specs, and then runs either the synchronous handler, whose result is replied at
 * once, or the asynchronous one, which replies itself. Any failure before a handler runs is
 * replied as an Error that names the command, and the handler is then skipped.
 */
#include "bridge/CommandTable.h"

namespace kavelo {
namespace {

// Uses the same Dutch words as jsonTypeName, so the expected type and the received type read alike
// in one message.
const char* typeName(ArgumentType type) {
    switch (type) {
        case ArgumentType::String:
            return "tekst";
        case ArgumentType::Bool:
            return "boolean";
        case ArgumentType::Number:
            return "getal";
    }
    return "?";
}

const char* jsonTypeName(const Json& value) {
    if (value.is_string())
        return "tekst";
    if (value.is_boolean())
        return "boolean";
    if (value.is_number())
        return "getal";
    if (value.is_null())
        return "null";
    if (value.is_array())
        return "lijst";
    return "object";
}

bool hasType(const Json& value, ArgumentType type) {
    switch (type) {
        case ArgumentType::String:
            return value.is_string();
        case ArgumentType::Bool:
            return value.is_boolean();
        case ArgumentType::Number:
            return value.is_number();
    }
    return false;
}

std::optional<Error> checkArguments(const CommandCall& call,
                                    const std::vector<ArgumentSpec>& arguments) {
    // A null args value counts as no arguments: optional specs are skipped and any required spec
    // fails as missing. Arrays, strings, numbers and booleans are rejected outright.
    if (!call.args.is_object() && !call.args.is_null()) {
        return Error{"ongeldige argumenten voor commando " + call.name +
                     ": verwacht een object, kreeg " + jsonTypeName(call.args)};
    }
    // Specs are checked in declared order and the first failure is returned; keys that no spec
    // declares are ignored.
    for (const ArgumentSpec& spec : arguments) {
        const auto found = call.args.is_object() ? call.args.find(spec.key) : call.args.end();
        const bool absent = !call.args.is_object() || found == call.args.end() || found->is_null();
        if (absent) {
            if (spec.required) {
                return Error{"ongeldige argumenten voor commando " + call.name +
                             ": verplichte sleutel " + spec.key + " ontbreekt"};
            }
            continue;
        }
        // Any JSON number, integer or floating, satisfies Number.
        if (!hasType(*found, spec.type)) {
            return Error{"ongeldige argumenten voor commando " + call.name + ": sleutel " +
                         spec.key + " moet een " + typeName(spec.type) + " zijn, kreeg " +
                         jsonTypeName(*found)};
        }
    }
    return std::nullopt;
}

}  // namespace

// Returns nullopt both when the key is absent and when it holds another type, so the caller cannot
// tell the two apart.
std::optional<std::string> CommandCall::optionalString(const std::string& key) const {
    if (!args.is_object())
        return std::nullopt;
    auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> CommandCall::optionalBoolean(const std::string& key) const {
    if (!args.is_object())
        return std::nullopt;
    auto found = args.find(key);
    if (found == args.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

void CommandTable::add(std::string name, std::vector<ArgumentSpec> arguments, Handler handler) {
    // Replacing an entry by name drops any earlier handler, sync or async; dispatch chooses by
    // which handler slot is non-empty.
    m_entries[std::move(name)] = Entry{std::move(arguments), std::move(handler), nullptr};
}

void CommandTable::addAsync(std::string name, std::vector<ArgumentSpec> arguments,
                            AsyncHandler handler) {
    m_entries[std::move(name)] = Entry{std::move(arguments), nullptr, std::move(handler)};
}

void CommandTable::dispatch(const CommandCall& call, const ReplyCallback& reply) const {
    auto found = m_entries.find(call.name);
    if (found == m_entries.end()) {
        reply(Error{"commando " + call.name + " bestaat niet"});
        return;
    }
    const Entry& entry = found->second;
    if (auto error = checkArguments(call, entry.arguments)) {
        reply(std::move(*error));
        return;
    }
    if (entry.asyncHandler) {
        // The async handler takes its ReplyCallback by value, so it holds its own copy of reply
        // that can outlive this call.
        entry.asyncHandler(call, reply);
        return;
    }
    reply(entry.handler(call));
}

}  // namespace kavelo
