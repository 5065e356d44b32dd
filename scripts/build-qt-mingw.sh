#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows (Core, Gui, Widgets, Test, SerialPort; shared libraries;
# the windows, offscreen and minimal platform plugins) with Debian's mingw-w64 cross compiler,
# from Debian's own qt6-base source (apt-get source; deb-src is switched on where it is off) and
# the upstream qtserialport 6.4.2 source, which Debian no longer serves. About 40 minutes on 2
# cores. Tablet events are off: Debian's source leaves out the wintab header that the windows
# platform plugin needs for them. scripts/windows.sh calls it where no Qt for Windows is given.
#
#   scripts/build-qt-mingw.sh QTSERIALPORT_SOURCE_ARCHIVE PREFIX
#
# Work files go to $WORK (default /tmp/qt-mingw-build).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 QTSERIALPORT_SOURCE_ARCHIVE PREFIX" >&2; exit 2; }
serial_source=$(realpath "$1")
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
work=${WORK:-/tmp/qt-mingw-build}
version=6.4.2
debian_version=6.4.2+dfsg-10

"$here/install-deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
    qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils

# shellcheck source=scripts/deb-src.sh
source "$here/deb-src.sh"
source_available "qt6-base=$debian_version"

mkdir -p "$work"
cd "$work"
base=qtbase-everywhere-src-$version
if [ ! -d "$base" ]; then
    apt-get source -qq --download-only "qt6-base=$debian_version"
    tar xf "qt6-base_$version+dfsg.orig.tar.xz"
fi
if [ ! -d qtserialport ]; then
    mkdir qtserialport
    tar xf "$serial_source" -C qtserialport --strip-components=1
fi
[ -f qtserialport/CMakeLists.txt ] || { echo "$serial_source is no qtserialport source" >&2; exit 1; }

# Packages are looked for only under the root paths: the new Qt joins them for qtserialport.
toolchain="$here/../cmake/mingw-w64.cmake"
host=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
cmake -G Ninja -S "$base" -B build-base -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "${host[@]}" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dynamicgl=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_direct2d=ON -DFEATURE_tabletevent=OFF \
    >configure-base.log
nice cmake --build build-base -j"$(nproc)" >build-base.log
cmake --install build-base >/dev/null
cmake -G Ninja -S qtserialport -B build-serial -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" "${host[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" >configure-serial.log
nice cmake --build build-serial -j"$(nproc)" >build-serial.log
cmake --install build-serial >/dev/null
echo "Qt $version for Windows in $prefix"
