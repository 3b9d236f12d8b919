#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the application.
# Without a display the application runs on Qt's offscreen platform.
#   ./run.sh [ARGS]               the application
#   ./run.sh --simulator [ARGS]   tyx-device-simulator, a simulated detector (./run.sh --simulator --help)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_deps
build=build/release
target=tyx-desktop
program=apps/tyx-desktop-qt/tyx-desktop
if [ "${1:-}" = "--simulator" ]; then
  shift
  target=tyx-device-simulator
  program=apps/tyx-device-simulator/tyx-device-simulator
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTYX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "$target"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/$program" "$@"
