#pragma once

#include "audio/AudioState.h"
#include "bridge/CommandTable.h"

namespace kavelo {

// Registers every audio_ command of the bridge on `state`, replacing earlier declarations.
void registerAudioCommands(CommandTable& table, AudioState& state);

}  // namespace kavelo
