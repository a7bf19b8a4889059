#!/usr/bin/env bash
# Runs every test of Kavelo on a Debian 12 machine: installs what is missing, builds, then
# runs the format check, the native tests (also under AddressSanitizer/UBSan and, for the
# engine, ThreadSanitizer), the UI's lint, unit and browser tests, and the end-to-end tests of
# the real program. Every service a test needs (Xvfb, PulseAudio, the local backend) is
# started and stopped by the test itself. Each step runs even when an earlier one failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

jobs=$(nproc)
passed=0
failed=0
failures=()

step() {
  local name=$1
  shift
  echo
  echo "==> $name"
  local started=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "==> $name: ok ($((SECONDS - started)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "==> $name: FAILED ($((SECONDS - started)) s)"
  fi
}

format_check() {
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
}

build_preset() {
  cmake --preset "$1" >/dev/null && cmake --build "$2" -j "$jobs"
}

native_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600 "${@:2}"
}

ui_tests() {
  (cd ui && npm run --silent lint && npm test --silent &&
    KAVELO_BACKEND_BIN="$root/build/bin/kavelo-backend" npm run --silent test:e2e)
}

program_tests() {
  (cd tests/e2e && KAVELO_PROGRAM="$root/build/bin/kavelo" npm test --silent)
}

step "format" format_check
step "build" build_preset default build
step "native tests" native_tests build
step "build with address and undefined-behaviour sanitizers" build_preset asan build-asan
step "native tests with address and undefined-behaviour sanitizers" native_tests build-asan
step "build with thread sanitizer" build_preset tsan build-tsan
step "engine tests with thread sanitizer" native_tests build-tsan -L tsan
step "ui" ui_tests
step "desktop program" program_tests

echo
if ((failed)); then
  printf 'failed steps: %s\n' "${failures[@]}"
fi
echo "steps: $passed passed, $failed failed"
((failed == 0))
