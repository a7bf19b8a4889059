#!/usr/bin/env bash
# Runs a command beside a private, headless PulseAudio server and stops the server after it,
# also when the command fails or the script is interrupted. The server has:
#   - a null sink "speakers" (the default sink; its monitor "speakers.monitor" is the loopback)
#   - a null sink "mic_feed" and a remap source "virtual_mic" of its monitor (the default
#     source): what `paplay -d mic_feed` plays is what the virtual microphone hears.
# The virtual microphone is made to behave like a running hardware microphone: silence is
# played into mic_feed all the time, and the remap source is warmed up once (the first
# recording stream on a fresh remap source loses its first second or so).
# The command sees PULSE_SERVER (and KAVELO_PULSE_RUNTIME, the server's private folder, and
# KAVELO_PULSE_PID, the server's process).
# Usage: scripts/with-pulse.sh COMMAND [ARGUMENTS...]
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
command -v pulseaudio >/dev/null || { echo "with-pulse: pulseaudio is not installed" >&2; exit 2; }

runtime=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-pulse.XXXXXX")
server_pid=""
keepalive_pid=""
cleanup() {
  [ -n "$keepalive_pid" ] && kill "$keepalive_pid" 2>/dev/null && wait "$keepalive_pid" 2>/dev/null
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cat >"$runtime/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$runtime/native
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Microfoonvoeding
load-module module-remap-source source_name=virtual_mic master=mic_feed.monitor source_properties=device.description=Virtuele_microfoon
set-default-sink speakers
set-default-source virtual_mic
PA

# The server's output goes to a file: an inherited pipe would keep the caller's output open.
env HOME="$runtime" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config" \
  pulseaudio -n -F "$runtime/server.pa" --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disallow-module-loading=no --log-target=stderr \
  >"$runtime/server.log" 2>&1 </dev/null &
server_pid=$!

export PULSE_SERVER="unix:$runtime/native"
export KAVELO_PULSE_RUNTIME="$runtime"
export KAVELO_PULSE_PID="$server_pid"
ready=""
for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then ready=1; break; fi
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "with-pulse: the PulseAudio server did not start:" >&2
  cat "$runtime/server.log" >&2
  exit 1
fi

# The silence's buffer sets the null sink's rhythm, and so the virtual microphone's: 160 ms
# gives about 40 ms, like a hardware microphone's period. A short one (40 ms) makes it hand
# sound over in pieces of 3 ms; a long one (2 s) makes a new stream wait up to 2 s for sound.
pacat --playback --raw --latency-msec=160 --device=mic_feed </dev/zero >/dev/null 2>&1 &
keepalive_pid=$!
timeout 2 parec --latency-msec=40 --device=virtual_mic >/dev/null 2>&1

"$@"
status=$?
exit $status
