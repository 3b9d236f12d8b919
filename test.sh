#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
#   ./test.sh                      normal build in build/test
#   ./test.sh --sanitize=address   ASan + UBSan in build/asan
#   ./test.sh --sanitize=thread    TSan in build/tsan
# Extra arguments after -- go to ctest (for example: ./test.sh -- -R Logger).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_deps

sanitize=""
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize=*) sanitize="${1#--sanitize=}" ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

case "$sanitize" in
  "") build=build/test ;;
  address) build=build/asan ;;
  thread) build=build/tsan ;;
  *) echo "--sanitize takes address or thread" >&2; exit 2 ;;
esac

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The fuzz harnesses are built (clang, libFuzzer) and given a short smoke run, from their seeds,
# so that they keep compiling and their deep paths stay sound; long runs are ./fuzz.sh's job.
if [ -z "$sanitize" ] && command -v clang++ >/dev/null && [ -n "$(ls fuzz/*/CMakeLists.txt 2>/dev/null)" ]; then
  ./fuzz.sh --build-only
  for f in build/fuzz/fuzz/*/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f"); name=${name#fuzz_}
    echo "fuzz smoke: $name"
    scratch=build/fuzz/smoke/$name
    rm -rf "$scratch" && mkdir -p "$scratch"
    seeds=()
    for dir in "fuzz/$name/corpus" "build/fuzz/seeds/$name"; do
      if [ -d "$dir" ]; then seeds+=("$dir"); fi
    done
    "$f" -runs=2000 -max_len=4096 -artifact_prefix="$scratch/" "$scratch" "${seeds[@]}" >/dev/null \
      2>build/fuzz/last-smoke.log || { cat build/fuzz/last-smoke.log; exit 1; }
  done
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTYX_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$jobs"
if [ "$sanitize" = thread ]; then
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt"
elif [ "$sanitize" = address ]; then
  export ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt print_suppressions=0"
fi
cd "$build"
ctest --output-on-failure -j "$jobs" "${ctest_args[@]}"
