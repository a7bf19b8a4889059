#!/usr/bin/env bash
# CPU cost of a whole recording, against what a user would run instead, in one run (one
# after the other, beside the same players):
#   kavelo-headless recording microphone + loopback through PulseAudio for SECONDS, and
#   then ffmpeg recording the same two sources through amix to AAC 96 kbit/s mono.
# Prints CPU seconds per minute of recording for both and their ratio, the encoder alone
# (kavelo_audio_bench EncodeOneMinute) and the ratio to it, and the peak RSS of the recorder.
# Usage: bench/audio/recording-cpu.sh [BUILD_DIR] [SECONDS]   (default: build 60)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
seconds=${2:-60}
[ -x "$build/bin/kavelo-headless" ] || { echo "no $build/bin/kavelo-headless" >&2; exit 2; }
[ -x "$build/bin/kavelo_audio_bench" ] || { echo "no $build/bin/kavelo_audio_bench (KAVELO_BUILD_BENCH=ON)" >&2; exit 2; }
exec scripts/with-pulse.sh bash bench/audio/recording-cpu-run.sh "$build" "$seconds"
