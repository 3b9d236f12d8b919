#!/usr/bin/env bash
# Builds Release and starts tyx-device-simulator, a simulated detector on 127.0.0.1:19000 (a test
# and demonstration tool). Arguments go to the simulator: ./simulator.sh --help
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_deps
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTYX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tyx-device-simulator
exec "$build/apps/tyx-device-simulator/tyx-device-simulator" "$@"
