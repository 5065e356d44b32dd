#!/usr/bin/env bash
# Builds the Debian package: a Release build into ./build-package (or $BUILD_DIR) with Debian's
# own hardening flags, packed by cpack, checked with lintian; the .deb is left in ./dist.
# Extra arguments go to cmake. Install it with: apt install ./dist/brevantor-update-tool_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh help2man lintian desktop-file-utils
build=${BUILD_DIR:-build-package}

flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBREVANTOR_BUILD_TESTS=OFF -DBREVANTOR_BUILD_BENCH=OFF -DBREVANTOR_TEST_SEAMS=OFF \
  "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"

staging="$(cd "$build" && pwd)/cpack"
rm -rf "$staging"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$staging" >/dev/null
mkdir -p dist
rm -f dist/brevantor-update-tool_*.deb
cp "$staging"/brevantor-update-tool_*.deb dist/
deb=$(ls dist/brevantor-update-tool_*.deb)

desktop-file-validate packaging/brevantor-update-tool.desktop
# Errors fail the build; the warnings accepted are listed in docs/install-debian.md.
lintian --fail-on error "$deb" || { echo "lintian found errors in $deb" >&2; exit 1; }
echo "$deb"
