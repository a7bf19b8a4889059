#!/bin/sh
# Runs the recording tests beside a private PulseAudio server.
exec "$(dirname "$0")/../../../scripts/with-pulse.sh" node --test --test-concurrency=4 "$@"
