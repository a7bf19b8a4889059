#!/usr/bin/env bash
# The measuring half of recording-cpu.sh; runs inside scripts/with-pulse.sh.
set -euo pipefail
build=$1
seconds=$2
work=$(mktemp -d)
players=()
cleanup() {
  for pid in "${players[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
cpu_seconds() {  # utime + stime of a live process
  awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"
}

# The same sound for both recorders: speech into the microphone, other speech and music-like
# tones into the speakers, for the whole run.
espeak-ng -v nl -w "$work/mic1.wav" "Goedemorgen, dit is de wekelijkse vergadering. We bespreken de planning, de cijfers van vorige week en de acties voor volgende week."
espeak-ng -v en -w "$work/sys1.wav" "Thank you. I will share my screen and walk you through the numbers of last quarter."
sox "$work/mic1.wav" -r 48000 "$work/mic.wav" repeat 60 trim 0 "$((2 * seconds + 10))"
sox "$work/sys1.wav" -r 48000 "$work/sys.wav" repeat 60 trim 0 "$((2 * seconds + 10))"
paplay -d mic_feed "$work/mic.wav" & players+=($!)
paplay -d speakers "$work/sys.wav" & players+=($!)
sleep 1

# The two recorders run one after the other, each alone beside the same players: run side by
# side they would also measure how they slow each other down on two shared cores.
# kavelo-headless, driven through a FIFO so the measurement can read /proc before stopping.
mkfifo "$work/in"
"$build/bin/kavelo-headless" --data-dir "$work/data" <"$work/in" >"$work/out.jsonl" 2>"$work/err.log" &
kavelo=$!
exec 3>"$work/in"
echo '{"id":1,"cmd":"audio_start","args":{"recordingId":"bench"}}' >&3
sleep "$seconds"
kavelo_cpu=$(cpu_seconds "$kavelo")
kavelo_rss=$(awk '/VmHWM/ { print $2 / 1024 }' "/proc/$kavelo/status")
kavelo_switches=$(cat /proc/"$kavelo"/task/*/status | awk '/ctxt_switches/ { n += $2 } END { print n }')
echo '{"id":2,"cmd":"audio_stop"}' >&3
exec 3>&-
wait "$kavelo" || true

/usr/bin/time -f "%U %S %w %c" -o "$work/ffmpeg.time" \
  ffmpeg -hide_banner -loglevel error -f pulse -i virtual_mic -f pulse -i speakers.monitor \
  -filter_complex amix=inputs=2 -ac 1 -ar 48000 -c:a aac -b:a 96k -t "$seconds" -y "$work/ffmpeg.aac"
ffmpeg_cpu=$(awk '{ print $1 + $2 }' "$work/ffmpeg.time")
ffmpeg_switches=$(awk '{ print $3 + $4 }' "$work/ffmpeg.time")

# The encoder alone, on exactly the sound kavelo recorded.
python3 - "$work/out.jsonl" "$work/recorded.aac" <<'PY'
import base64, json, sys
with open(sys.argv[2], 'wb') as out:
    for line in open(sys.argv[1]):
        message = json.loads(line)
        if message.get('event') == 'audio://chunk':
            out.write(base64.b64decode(message['payload']['data']))
PY
ffmpeg -hide_banner -loglevel error -i "$work/recorded.aac" -f s16le -ac 1 -ar 48000 -y "$work/recorded.pcm"
encoder_cpu=$(KAVELO_BENCH_PCM="$work/recorded.pcm" "$build/bin/kavelo_audio_bench" --benchmark_filter=EncodeOneMinute --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"]/1000)')

# What one wake-up of a sleeping thread costs on this machine, to put the switches in CPU.
wake_us=$("$build/bin/kavelo_audio_bench" --benchmark_filter=WakeFromSleep --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')

chunks=$(grep -c '"audio://chunk"' "$work/out.jsonl" || true)
awk -v s="$seconds" -v w="$kavelo_switches" -v fw="$ffmpeg_switches" -v u="$wake_us" -v k="$kavelo_cpu" -v f="$ffmpeg_cpu" -v e="$encoder_cpu" -v r="$kavelo_rss" -v c="$chunks" 'BEGIN {
  per = 60 / s
  printf "recorded seconds                  %d (%d chunks)\n", s, c
  printf "kavelo-headless CPU s per minute  %.2f\n", k * per
  printf "ffmpeg -f pulse + amix CPU s/min  %.2f\n", f * per
  printf "ratio kavelo / ffmpeg             %.2f   (target <= 0.50)\n", k / f
  printf "encoder alone CPU s per minute    %.2f\n", e
  printf "ratio kavelo / encoder alone      %.2f   (target <= 1.25)\n", k * per / e
  printf "kavelo-headless peak RSS          %.1f MB (target < 40)\n", r
  printf "kavelo-headless thread switches   %.0f per second; one wake-up costs %.0f us of CPU here,\n", w / s, u
  printf "                                  so about %.2f CPU s per minute go to waking up\n", w / s * 60 * u / 1e6
  printf "ffmpeg thread switches            %.0f per second (about %.2f CPU s per minute)\n", fw / s, fw / s * 60 * u / 1e6
}'
