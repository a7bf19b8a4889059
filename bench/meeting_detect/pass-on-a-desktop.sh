#!/usr/bin/env bash
# Runs the detection-pass benchmark on a private desktop: Xvfb with openbox, 50 titled
# windows, a PulseAudio server with one microphone recorder, so that the real pass reads
# every source. Usage: bench/meeting_detect/pass-on-a-desktop.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
bench="$build/bin/kavelo_meeting_detect_bench"
fixture="$build/bin/kavelo_detect_window_fixture"
[ -x "$bench" ] && [ -x "$fixture" ] || { echo "build kavelo_meeting_detect_bench and kavelo_detect_window_fixture first" >&2; exit 2; }

dir=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

exec 3> "$dir/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 & pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"

cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=speakers
load-module module-null-sink sink_name=mic_feed
load-module module-remap-source source_name=mic master=mic_feed.monitor
set-default-source mic
PA
export XDG_RUNTIME_DIR="$dir" PULSE_SERVER="unix:$dir/native"
pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -S "$dir/native" ] && break; sleep 0.05; done

openbox --sm-disable >/dev/null 2>&1 & pids+=($!)
mkdir -p "$dir/chrome"
cp "$fixture" "$dir/chrome/chrome"
for i in $(seq 50); do "$dir/chrome/chrome" "Tab $i - Google Chrome" >/dev/null & pids+=($!); done
pacat --record -d mic >/dev/null 2>&1 & pids+=($!)
sleep 2

"$bench" --benchmark_min_time=1
