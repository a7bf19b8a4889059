#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "audio/AacEncoder.h"
#include "audio/ChunkSink.h"
#include "audio/LevelSink.h"
#include "audio/Mixer.h"
#include "audio/SharedFlag.h"
#include "common/Clock.h"

namespace kavelo {

struct EncoderThreadParameters {
    std::shared_ptr<Mixer> mixer;
    SharedFlag stop;
    SharedFlag paused;
    std::shared_ptr<ChunkSink> chunkSink;
    std::shared_ptr<LevelSink> levelSink;
};

// Float samples to 16-bit PCM: truncate(clamp(clamp(x, -1, 1) x 32767)).
std::vector<std::int16_t> toPcm16(std::span<const float> samples);

// The encoder thread of a recording: mixes a block from the mixer, reports the levels,
// encodes the block and passes every frame, with its ADTS header, to the ChunkSink. At the
// stop flag it drains the encoder, so every frame is in the accumulator when it ends. An
// encoder failure ends the thread silently. Everything it owns is local to its thread.
void runEncoderThread(const AacEncoderFactory& encoders, Clock& clock,
                      EncoderThreadParameters parameters);

// Throws std::system_error when no thread can be created.
std::thread spawnEncoderThread(AacEncoderFactory encoders, Clock& clock,
                               EncoderThreadParameters parameters);

}  // namespace kavelo
