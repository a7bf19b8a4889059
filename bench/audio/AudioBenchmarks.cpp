// Throughput of the engine's hot paths, and the AAC encoder's real-time factor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <vector>

#include "AvcodecAacEncoder.h"
#include "audio/AdtsHeader.h"
#include "audio/ChunkAccumulator.h"
#include "audio/Mixer.h"
#include "audio/Resampler.h"
#include "common/SystemClock.h"

namespace kavelo {
namespace {

std::vector<float> sine(std::size_t samples, double frequency, double rate) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * frequency * i / rate));
    }
    return out;
}

// One 20 ms block from both rings, as the encoder thread takes it.
void MixOneBlock(benchmark::State& state) {
    SystemClock clock;
    Mixer mixer(clock);
    const std::vector<float> block = sine(Mixer::kBlockSamples, 440, 48000);
    for (auto _ : state) {
        mixer.appendMicrophone(block);
        mixer.appendSystem(block);
        benchmark::DoNotOptimize(mixer.mixBlock());
    }
    state.SetItemsProcessed(state.iterations() * Mixer::kBlockSamples);
}
BENCHMARK(MixOneBlock);

// One 10 ms packet of a 44.1 kHz device to 48 kHz.
void ResampleOnePacket(benchmark::State& state) {
    ResampleState resampleState(44100);
    const std::vector<float> packet = sine(441, 440, 44100);
    for (auto _ : state)
        benchmark::DoNotOptimize(resample(resampleState, packet));
    state.SetItemsProcessed(state.iterations() * 441);
}
BENCHMARK(ResampleOnePacket);

// ADTS-frame one encoder frame and append it to the chunk accumulator (cutting as it fills).
void FrameAndAppend(benchmark::State& state) {
    ChunkAccumulator accumulator;
    const std::vector<std::uint8_t> raw(270, 0x5A);  // about 96 kbit/s per 1024 samples
    for (auto _ : state) {
        const std::vector<std::uint8_t> frame = adtsFrame(raw);
        benchmark::DoNotOptimize(accumulator.append(frame));
    }
    state.SetBytesProcessed(state.iterations() * (raw.size() + 7));
}
BENCHMARK(FrameAndAppend);

// One minute of 48 kHz mono 16-bit sound: the raw file named by KAVELO_BENCH_PCM (looped
// or cut to a minute), else a synthetic tone with a switching overtone.
std::vector<std::int16_t> oneMinuteOfSound() {
    std::vector<std::int16_t> pcm(48000 * 60);
    if (const char* path = std::getenv("KAVELO_BENCH_PCM")) {
        std::ifstream file(path, std::ios::binary);
        std::vector<std::int16_t> recorded;
        std::int16_t sample;
        while (file.read(reinterpret_cast<char*>(&sample), sizeof sample))
            recorded.push_back(sample);
        if (!recorded.empty()) {
            for (std::size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = recorded[i % recorded.size()];
            return pcm;
        }
    }
    std::vector<float> signal = sine(pcm.size(), 220, 48000);
    const std::vector<float> overtone = sine(pcm.size(), 1330, 48000);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] += 0.5f * overtone[i] * float(i % 9000 < 6000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(signal[i] * 32767);
    return pcm;
}

// The libavcodec AAC encoder on one minute of sound, in 20 ms blocks: its real-time factor
// is 60 s divided by the CPU time shown.
void EncodeOneMinute(benchmark::State& state) {
    const std::vector<std::int16_t> pcm = oneMinuteOfSound();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto encoder = AvcodecAacEncoder::create();
        if (!encoder) {
            state.SkipWithError(encoder.error().text.c_str());
            return;
        }
        const auto onFrame = [&bytes](std::span<const std::uint8_t> frame) {
            bytes += frame.size() + 7;
        };
        for (std::size_t offset = 0; offset < pcm.size(); offset += Mixer::kBlockSamples) {
            (void)encoder.value()->encode(std::span(pcm).subspan(offset, Mixer::kBlockSamples),
                                          onFrame);
        }
        (void)encoder.value()->drain(onFrame);
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["kbit_per_s"] = double(bytes) * 8 / 1000 / 60 / double(state.iterations());
}
BENCHMARK(EncodeOneMinute)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// What one wake-up from a short sleep costs in CPU on this machine (the engine's threads
// sleep and wake tens of times a second): the process's CPU time per 15 ms sleep.
void WakeFromSleep(benchmark::State& state) {
    SystemClock clock;
    for (auto _ : state)
        clock.sleepFor(std::chrono::milliseconds(15));
}
BENCHMARK(WakeFromSleep)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Iterations(200);

}  // namespace
}  // namespace kavelo

BENCHMARK_MAIN();
