#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/Result.h"

namespace kavelo {

enum class ArgumentType { String, Bool, Number };

// One declared argument of a command. Optional arguments may be absent or null.
struct ArgumentSpec {
    std::string key;
    ArgumentType type;
    bool required = true;
};

inline ArgumentSpec requiredArgument(std::string key, ArgumentType type) {
    return {std::move(key), type, true};
}
inline ArgumentSpec optionalArgument(std::string key, ArgumentType type) {
    return {std::move(key), type, false};
}

// One call from a window: the command name, its argument object and the caller's label.
struct CommandCall {
    std::string name;
    Json args = Json::object();
    std::string window = "main";

    // Readers for arguments that dispatch has already checked against the declaration.
    std::string string(const std::string& key) const { return args.at(key).get<std::string>(); }
    bool boolean(const std::string& key) const { return args.at(key).get<bool>(); }
    double number(const std::string& key) const { return args.at(key).get<double>(); }
    std::optional<std::string> optionalString(const std::string& key) const;
    std::optional<bool> optionalBoolean(const std::string& key) const;
};

using CommandResult = Result<Json>;
// Receives the reply of a command. For synchronous commands it runs before dispatch returns;
// asynchronous commands may call it later from any thread.
using ReplyCallback = std::function<void(CommandResult)>;

// The bridge's command table: dispatch by exact name, arguments checked against their
// declaration before the handler runs.
// Owned by the event-loop thread: add() and dispatch() are called there only.
class CommandTable {
public:
    using Handler = std::function<CommandResult(const CommandCall&)>;
    using AsyncHandler = std::function<void(const CommandCall&, ReplyCallback)>;

    // Adds or replaces a command whose handler runs to completion on the calling thread.
    void add(std::string name, std::vector<ArgumentSpec> arguments, Handler handler);
    // Adds or replaces a command whose handler replies later (it must not block the caller).
    void addAsync(std::string name, std::vector<ArgumentSpec> arguments, AsyncHandler handler);

    void dispatch(const CommandCall& call, const ReplyCallback& reply) const;

private:
    struct Entry {
        std::vector<ArgumentSpec> arguments;
        Handler handler;
        AsyncHandler asyncHandler;
    };

    std::map<std::string, Entry, std::less<>> m_entries;
};

}  // namespace kavelo
