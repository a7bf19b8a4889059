#!/usr/bin/env bash
# Runs Kavelo against its embedded default, the local backend: installs what is missing,
# builds, starts the backend (data in ~/.local/share/kavelo-backend), then the program. On a
# machine without a display the program gets a virtual one (Xvfb with a window manager).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)"

pids=()
cleanup() {
  # In order, each given time to end: the program before the display it draws on.
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}
trap cleanup EXIT

backend_dir=${KAVELO_BACKEND_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/kavelo-backend}
mkdir -p "$backend_dir"
rm -f "$backend_dir/backend.json"
build/bin/kavelo-backend --data-dir "$backend_dir" --port "${KAVELO_BACKEND_PORT:-54321}" \
  2>>"$backend_dir/backend.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$backend_dir/backend.json" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "the local backend did not start; see $backend_dir/backend.log"; exit 1; }
  sleep 0.1
done
KAVELO_BACKEND_URL=$(sed -n 's/.*"url": *"\([^"]*\)".*/\1/p' "$backend_dir/backend.json")
KAVELO_BACKEND_ANON_KEY=$(sed -n 's/.*"anonKey": *"\([^"]*\)".*/\1/p' "$backend_dir/backend.json")
export KAVELO_BACKEND_URL KAVELO_BACKEND_ANON_KEY
echo "local backend: $KAVELO_BACKEND_URL (log: $backend_dir/backend.log, e-mails: $backend_dir/outbox)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  number=99
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$number"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.05; done
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  echo "no display found: running Kavelo on the virtual display $DISPLAY (Xvfb)"
fi

# In the background so that a signal to this script reaches the program too (through cleanup):
# it quits cleanly on SIGTERM and keeps its local storage.
build/bin/kavelo "$@" &
program=$!
pids=("$program" "${pids[@]}")
trap 'exit 130' INT TERM
wait "$program"
