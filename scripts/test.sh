#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite; then builds it again with
# AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan (or $BUILD_DIR-asan) and
# runs it again. Fails when either run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
bash scripts/format.sh --check
build=${BUILD_DIR:-build}
asan_build=${ASAN_BUILD_DIR:-$build-asan}

run_tests() {
  (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300)
}

BUILD_DIR=$build scripts/build.sh
run_tests "$build"

# The standard containers' bounds checks catch what ASan cannot see inside one object. Line
# tables (-g1) are all a sanitizer's report needs, file and line of every frame; the build takes
# about a quarter less time than with full debug information.
BUILD_DIR=$asan_build scripts/build.sh -DBREVANTOR_SANITIZE=ON -DBREVANTOR_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests "$asan_build"
bash scripts/windows.sh --test
