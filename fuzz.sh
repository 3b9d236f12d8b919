#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs one.
#   ./fuzz.sh NAME SECONDS   run fuzz_NAME for SECONDS (corpus in build/fuzz/corpus/NAME)
#   ./fuzz.sh --list         list the harnesses
#   ./fuzz.sh --build-only   build them all, and write the generated seeds
# Seeds, read but never written: the committed fuzz/NAME/corpus, when it exists, and the valid
# inputs that tyx_fuzz_seeds (fuzz/seeds) builds with the libraries' own encoders into
# build/fuzz/seeds/NAME.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_deps
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTYX_BUILD_FUZZ=ON -DTYX_BUILD_TESTS=OFF -DTYX_BUILD_APP=OFF >/dev/null
targets=$(cmake --build "$build" --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
if [ "${1:-}" = --list ]; then echo "$targets" | sed 's/^fuzz_//'; exit 0; fi
if [ -z "$targets" ]; then echo "no fuzz harnesses"; exit 0; fi
make_seeds() {
  "$(find "$build/fuzz" -type f -name tyx_fuzz_seeds | head -n 1)" "$build/seeds"
}
if [ "${1:-}" = --build-only ]; then
  cmake --build "$build" -j "$(nproc)" --target $targets tyx_fuzz_seeds
  make_seeds
  exit 0
fi
name=${1:?usage: ./fuzz.sh NAME SECONDS}
seconds=${2:-60}
cmake --build "$build" -j "$(nproc)" --target "fuzz_$name" tyx_fuzz_seeds
make_seeds
exe=$(find "$build/fuzz" -type f -name "fuzz_$name" | head -n 1)
mkdir -p "$build/corpus/$name"
seed_dirs=()
for dir in "fuzz/$name/corpus" "$build/seeds/$name"; do
  if [ -d "$dir" ]; then seed_dirs+=("$dir"); fi
done
"$exe" -max_total_time="$seconds" "$build/corpus/$name" "${seed_dirs[@]}"
