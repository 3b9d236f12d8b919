#!/usr/bin/env bash
# Builds Release and runs every Google Benchmark program under bench/.
#   ./bench.sh [FILTER]   FILTER is passed as --benchmark_filter
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_deps
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTYX_BUILD_BENCH=ON \
  -DTYX_BUILD_TESTS=OFF -DTYX_BUILD_APP=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
status=0
for b in $(find "$build/bench" -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
       ${1:+--benchmark_filter="$1"} || status=1
done
exit $status
