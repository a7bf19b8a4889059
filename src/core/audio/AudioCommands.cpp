/*
 * Binds each audio_ bridge command to an AudioState method, declaring each argument's name, type
 * and whether it is required. Each handler reads its arguments through the call's accessors and
 * returns the state's result unchanged. Every handler captures `state` by reference, so `state`
 * must outlive any call made through the table.
 */
#include "audio/AudioCommands.h"

namespace kavelo {

void registerAudioCommands(CommandTable& table, AudioState& state) {
    using enum ArgumentType;
    table.add("audio_start",
              {requiredArgument("recordingId", String), optionalArgument("deviceId", String),
               optionalArgument("systemAudio", Bool)},
              [&state](const CommandCall& call) {
                  // Missing optional arguments arrive as empty optionals. AudioState treats an
                  // empty deviceId like a missing one and defaults systemAudio to true.
                  return state.start(call.string("recordingId"), call.optionalString("deviceId"),
                                     call.optionalBoolean("systemAudio"));
              });
    // The commands without arguments ignore the call and go straight to the state.
    table.add("audio_stop", {}, [&state](const CommandCall&) { return state.stop(); });
    table.add("audio_pause", {}, [&state](const CommandCall&) { return state.pause(); });
    table.add("audio_resume", {}, [&state](const CommandCall&) { return state.resume(); });
    table.add("audio_set_system_audio", {requiredArgument("enabled", Bool)},
              [&state](const CommandCall& call) {
                  return state.setSystemAudio(call.boolean("enabled"));
              });
    table.add("audio_chunk_uploaded",
              {requiredArgument("recordingId", String), requiredArgument("sequence", Number)},
              [&state](const CommandCall& call) {
                  // The sequence arrives as a double. chunkUploaded rejects fractions and values
                  // outside 0 to 4294967295 before naming a file.
                  return state.chunkUploaded(call.string("recordingId"), call.number("sequence"));
              });
    table.add("audio_resume_pending", {requiredArgument("recordingId", String)},
              [&state](const CommandCall& call) {
                  return state.resumePending(call.string("recordingId"));
              });
    table.add("audio_monitor_start",
              {optionalArgument("deviceId", String), optionalArgument("systemAudio", Bool)},
              [&state](const CommandCall& call) {
                  // These are the same defaults as audio_start, so a monitor can later be compared
                  // with the recording's device settings.
                  return state.monitorStart(call.optionalString("deviceId"),
                                            call.optionalBoolean("systemAudio"));
              });
    table.add("audio_monitor_stop", {},
              [&state](const CommandCall&) { return state.monitorStop(); });
}

}  // namespace kavelo
