#!/usr/bin/env bash
# Installs what building, running and testing Kavelo needs on Debian 12. Idempotent: only
# missing packages are installed, and npm folders are only installed when their lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config ccache clang-format git
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  # desktop shell
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libqt6opengl6-dev libgl-dev libx11-dev libxcb1-dev
  # audio engine
  libpulse-dev libavcodec-dev libavutil-dev
  # network, crypto, storage
  libcurl4-openssl-dev libsodium-dev libssl-dev libsqlite3-dev sqlite3 libcpp-httplib-dev zlib1g-dev
  # UI tests (Node.js itself comes with the machine; Debian's is the fall-back below)
  chromium
  # test environment: virtual display, window manager, tray host, sound server, media tools
  xvfb xauth openbox xdotool wmctrl xcompmgr trayer dbus dbus-x11 x11-utils
  pulseaudio pulseaudio-utils ffmpeg sox espeak-ng procps
)

missing=()
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
for package in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm folders: install when node_modules is missing or older than the lock file.
for folder in ui backend/tests/js tests/e2e; do
  [ -f "$folder/package-lock.json" ] || continue
  stamp="$folder/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$folder/package-lock.json" -nt "$stamp" ]; then
    echo "setup: npm ci in $folder"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
