#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into ./build-fuzz (or $BUILD_DIR) and runs one:
#   bash scripts/fuzz.sh fuzz_upgrade_file|fuzz_replies SECONDS [libFuzzer options...]
# The seed corpus in fuzz/corpus/<target> is only read; what the run learns goes to
# <build>/corpus/<target>, crashing inputs to <build>/findings/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(fuzz_upgrade_file fuzz_replies)
target=${1:-}
seconds=${2:-60}
if [[ ! " ${targets[*]} " == *" $target "* ]] || [[ ! "$seconds" =~ ^[0-9]+$ ]]; then
  (IFS='|'; echo "usage: $0 {${targets[*]}} SECONDS [libFuzzer options...]" >&2)
  exit 2
fi
shift 2

scripts/install-deps.sh clang libclang-rt-14-dev
build=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREVANTOR_FUZZ=ON -DBREVANTOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target "$target" -j2

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One process on one core; libFuzzer's -jobs would fork a worker that logs to ./fuzz-0.log.
exec "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$@" "$corpus" "fuzz/corpus/$target"
