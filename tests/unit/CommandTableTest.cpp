/*
 * Tests the argument checks in `CommandTable`. Each command is registered with typed required and
 * optional arguments. `dispatch` must reject a bad call before its handler runs, with an error
 * text naming the command and usually the argument, and every call gets exactly one reply. The
 * parameterised cases cover missing keys, wrong types, nulls, unknown or wrongly cased names,
 * non-object arguments and extra keys. Separate tests cover the null handling of the optional
 * readers and handlers that reply later.
 */
#include "bridge/CommandTable.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

// Records whether the handler ran and the single reply that `dispatch` delivered.
struct Dispatched {
    bool handlerRan = false;
    std::optional<CommandResult> reply;
};

// Builds a fresh table for each call, so cases cannot affect each other. Every command shares the
// recording handler. The call also carries a third field, "main".
Dispatched dispatch(const std::string& name, const Json& args) {
    Dispatched outcome;
    CommandTable table;
    using enum ArgumentType;
    // Echoing the arguments back makes a successful reply visible. The flag proves the handler was
    // reached.
    auto record = [&outcome](const CommandCall& call) -> CommandResult {
        outcome.handlerRan = true;
        return call.args;
    };
    table.add("indicator_show", {requiredArgument("collapsed", Bool)}, record);
    table.add("indicator_set_collapsed",
              {requiredArgument("collapsed", Bool), requiredArgument("wide", Bool)}, record);
    table.add("audio_start",
              {requiredArgument("recordingId", String), optionalArgument("deviceId", String),
               optionalArgument("systemAudio", Bool)},
              record);
    table.add("audio_chunk_uploaded",
              {requiredArgument("recordingId", String), requiredArgument("sequence", Number)},
              record);
    table.dispatch({name, args, "main"},
                   [&outcome](CommandResult result) { outcome.reply.emplace(std::move(result)); });
    return outcome;
}

// A case is one command call with its JSON arguments, plus whether the handler should run.
struct DispatchCase {
    const char* name;
    const char* command;
    const char* args;
    bool runs;
    // Fragments the error text must contain (empty when the call succeeds).
    std::vector<std::string> errorMentions;
};

class DispatchTest : public testing::TestWithParam<DispatchCase> {};

// A reply is ok exactly when the handler ran. A failed check must therefore yield an error reply
// and never skip the reply.
TEST_P(DispatchTest, ChecksArgumentsBeforeTheHandlerRuns) {
    const DispatchCase& c = GetParam();
    const Dispatched outcome = dispatch(c.command, Json::parse(c.args));
    ASSERT_TRUE(outcome.reply.has_value()) << "every call gets exactly one reply";
    EXPECT_EQ(outcome.handlerRan, c.runs);
    EXPECT_EQ(outcome.reply->ok(), c.runs);
    if (!c.runs) {
        for (const std::string& mention : c.errorMentions) {
            EXPECT_NE(outcome.reply->error().text.find(mention), std::string::npos)
                << outcome.reply->error().text << " should mention " << mention;
        }
    }
}

// The lambda turns each case's name into the test-name suffix, so names must stay letters, digits
// and underscores. The expected rules: null counts as absent for an optional argument but fails a
// required one, a number sent as a string fails, command names are case-sensitive, an array in
// place of an object fails, and unknown keys are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTest,
    testing::Values(
        DispatchCase{"MissingKey",
                     "indicator_set_collapsed",
                     R"({"collapsed": true})",
                     false,
                     {"indicator_set_collapsed", "wide"}},
        DispatchCase{"WrongType",
                     "indicator_show",
                     R"({"collapsed": "true"})",
                     false,
                     {"indicator_show", "collapsed"}},
        DispatchCase{"UnknownCommand", "indicator_explode", R"({})", false, {"indicator_explode"}},
        DispatchCase{
            "CaseMatters", "Indicator_Show", R"({"collapsed": true})", false, {"Indicator_Show"}},
        DispatchCase{"NullOptional",
                     "audio_start",
                     R"({"recordingId": "r1", "systemAudio": null})",
                     true,
                     {}},
        DispatchCase{"AbsentOptional", "audio_start", R"({"recordingId": "r1"})", true, {}},
        DispatchCase{"WrongOptionalType",
                     "audio_start",
                     R"({"recordingId": "r1", "systemAudio": 1})",
                     false,
                     {"audio_start", "systemAudio"}},
        DispatchCase{"NullRequired",
                     "audio_start",
                     R"({"recordingId": null})",
                     false,
                     {"audio_start", "recordingId"}},
        DispatchCase{
            "ArgumentsNotAnObject", "indicator_show", R"([true])", false, {"indicator_show"}},
        DispatchCase{"NumberAsString",
                     "audio_chunk_uploaded",
                     R"({"recordingId": "r1", "sequence": "3"})",
                     false,
                     {"sequence"}},
        DispatchCase{
            "ExtraKeysIgnored", "indicator_show", R"({"collapsed": false, "other": 1})", true, {}}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// The reader maps a JSON null to nullopt, in the same way as a missing key.
TEST(CommandTableTest, OptionalReadersTreatNullAsAbsent) {
    CommandCall call{"audio_start", Json::parse(R"({"systemAudio": null, "deviceId": "mic"})")};
    EXPECT_EQ(call.optionalBoolean("systemAudio"), std::nullopt);
    EXPECT_EQ(call.optionalString("deviceId"), "mic");
}

// `addAsync` hands the handler a `ReplyCallback`. `dispatch` returns with no reply until that
// saved callback is invoked.
TEST(CommandTableTest, AsyncHandlersReplyLater) {
    CommandTable table;
    ReplyCallback saved;
    table.addAsync("updates_check", {},
                   [&saved](const CommandCall&, ReplyCallback reply) { saved = std::move(reply); });
    std::optional<CommandResult> reply;
    table.dispatch({"updates_check"}, [&reply](CommandResult result) { reply.emplace(result); });
    EXPECT_FALSE(reply.has_value());
    saved(Json("klaar"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->value(), "klaar");
}

}  // namespace
}  // namespace kavelo
