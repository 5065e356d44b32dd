#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite; then builds the tests below
# the window again with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan (or
# $BUILD_DIR-asan) and runs them again. Fails when either run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
bash scripts/format.sh --check
build=${BUILD_DIR:-build}
asan_build=${ASAN_BUILD_DIR:-$build-asan}

run_tests() {
  (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300)
}

# Line tables (-g1) are all a test failure's backtrace needs, file and line of every frame; the
# build takes about a quarter less time than with full debug information.
BUILD_DIR=$build scripts/build.sh -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
run_tests "$build"

# The standard containers' bounds checks catch what ASan cannot see inside one object. -O1 is
# what the sanitizers are made for, and compiles in about a quarter less time than -O2. Only the
# test program and the programs it starts are built: the window's tests run in the plain build
# (tests/CMakeLists.txt says why).
BUILD_DIR=$asan_build BUILD_TARGETS=brevantor_tests scripts/build.sh -DBREVANTOR_SANITIZE=ON \
  -DBREVANTOR_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests "$asan_build"
bash scripts/windows.sh --test
