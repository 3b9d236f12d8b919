#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the application.
# Without a display the application runs on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_deps
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTYX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tyx-desktop
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/apps/tyx-desktop-qt/tyx-desktop" "$@"
