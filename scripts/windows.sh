#!/usr/bin/env bash
# Builds the tool for 64-bit Windows with Debian's mingw-w64 cross compiler and leaves in dist/
# brevantor-update-tool-VERSION-win64.zip and brevantor-update-tool-VERSION-win64-setup.exe.
# Installs what is missing.
#
#   scripts/windows.sh [--qt ARCHIVE|FOLDER] [--test] [--screenshot]
#
# Qt 6.4.2 built for Windows with that compiler comes from, in this order: --qt, the variable
# BREVANTOR_QT_MINGW (each an archive such as qt6-mingw-6.4.2.tar.xz or an unpacked folder),
# ../shared/toolchains/qt6-mingw-6.4.2.tar.xz beside the repository. Where none is there it is
# built (about 40 minutes on 2 cores) by scripts/build-qt-mingw.sh from Debian's qt6-base
# source and the upstream qtserialport 6.4.2 source, found at --qtserialport, the variable
# BREVANTOR_QTSERIALPORT_SRC or ../shared/toolchains/; see docs/windows.md.
#
# --test then runs the Windows tests under wine (scripts/windows-test.sh): the test programs,
# the command line against the simulated RTU through wine's COM port mapping, the window under
# Xvfb, and the installer. --screenshot refreshes docs/window-after-upgrade-windows.png.
# The build goes to ./build-windows (or $WIN_BUILD_DIR); the simulated RTU of the tests is the
# Linux build's, in ./build (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

fail() {
    echo "windows.sh: $*" >&2
    exit 1
}

qt_given=${BREVANTOR_QT_MINGW:-}
serial_given=${BREVANTOR_QTSERIALPORT_SRC:-}
test=false
screenshot=false
while [ $# -gt 0 ]; do
    case "$1" in
        --qt) [ $# -ge 2 ] || fail "--qt needs an archive or a folder"; qt_given=$2; shift 2 ;;
        --qt=*) qt_given=${1#--qt=}; shift ;;
        --qtserialport) [ $# -ge 2 ] || fail "--qtserialport needs the source archive"
            serial_given=$2; shift 2 ;;
        --qtserialport=*) serial_given=${1#--qtserialport=}; shift ;;
        --test) test=true; shift ;;
        --screenshot) screenshot=true; shift ;;
        -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) fail "unknown argument \"$1\" (try --help)" ;;
    esac
done

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis
          googletest ccache xz-utils libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev)
if $test || $screenshot; then
    packages+=(wine wine64 fonts-wine xvfb xdotool imagemagick)
fi
scripts/install-deps.sh "${packages[@]}"

root=${WIN_BUILD_DIR:-build-windows}
mkdir -p "$root"
root=$(cd "$root" && pwd)
qt_name=qt6-mingw-6.4.2
qt="$root/$qt_name"
shared="$repo/../shared/toolchains"

# Qt for Windows: unpacked once per archive; a folder is used where it is.
unpack_qt() {
    local archive stamp
    archive=$(realpath "$1")
    stamp="$archive $(stat -c '%s %Y' "$archive")"
    if [ -f "$qt/.unpacked-from" ] && [ "$(cat "$qt/.unpacked-from")" = "$stamp" ]; then
        return
    fi
    echo "Unpacking $archive"
    rm -rf "$qt" "$root/unpack"
    mkdir -p "$root/unpack"
    tar -xf "$archive" -C "$root/unpack" || fail "could not unpack $archive"
    local top
    top=$(find "$root/unpack" -mindepth 2 -maxdepth 3 -name Qt6Core.dll -path '*/bin/*' | head -n 1)
    [ -n "$top" ] || fail "$archive holds no Qt for Windows (no bin/Qt6Core.dll)"
    mv "$(dirname "$(dirname "$top")")" "$qt"
    rm -rf "$root/unpack"
    echo "$stamp" > "$qt/.unpacked-from"
}

if [ -z "$qt_given" ] && [ -f "$shared/$qt_name.tar.xz" ]; then
    qt_given="$shared/$qt_name.tar.xz"
fi
if [ -n "$qt_given" ]; then
    if [ -d "$qt_given" ]; then
        qt=$(cd "$qt_given" && pwd)
    elif [ -f "$qt_given" ]; then
        unpack_qt "$qt_given"
    else
        fail "no Qt for Windows at $qt_given (--qt or BREVANTOR_QT_MINGW): name the archive $qt_name.tar.xz or its unpacked folder"
    fi
elif [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    if [ -z "$serial_given" ] && [ -f "$shared/qtserialport-everywhere-src-6.4.2.tar.xz" ]; then
        serial_given="$shared/qtserialport-everywhere-src-6.4.2.tar.xz"
    fi
    if [ -z "$serial_given" ] || [ ! -f "$serial_given" ]; then
        fail "Qt 6.4.2 for Windows is missing, and so is the source to build it from.
Either name a ready one:
  scripts/windows.sh --qt /path/to/$qt_name.tar.xz   (or BREVANTOR_QT_MINGW=...)
or let this script build it (about 40 minutes on 2 cores) from Debian's qt6-base source and
the upstream qtserialport 6.4.2 source, which Debian no longer serves:
  https://download.qt.io/archive/qt/6.4/6.4.2/submodules/qtserialport-everywhere-src-6.4.2.tar.xz
  scripts/windows.sh --qtserialport /path/to/qtserialport-everywhere-src-6.4.2.tar.xz
See docs/windows.md."
    fi
    echo "No Qt for Windows given: building it from source into $qt (about 40 minutes)"
    WORK="$root/qt-source" scripts/build-qt-mingw.sh "$(realpath "$serial_given")" "$qt"
fi
[ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ] || fail "$qt is no Qt for Windows (no lib/cmake/Qt6)"
[ -f "$qt/lib/cmake/Qt6SerialPort/Qt6SerialPortConfig.cmake" ] ||
    fail "$qt has no Qt SerialPort, which the tool needs"

toolchain="$repo/cmake/mingw-w64.cmake"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # As scripts/build.sh: a clone in another folder hashes its files alike.
    export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=true
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi

# GoogleTest for Windows, from Debian's sources of the one the Linux build uses.
prefix_path="$qt"
tests=OFF
if $test; then
    gtest="$root/googletest"
    gtest_version=$(dpkg-query -W -f='${Version}' googletest)
    if [ ! -f "$gtest/.built-from" ] || [ "$(cat "$gtest/.built-from")" != "$gtest_version" ]; then
        echo "Building GoogleTest $gtest_version for Windows"
        rm -rf "$gtest" "$root/googletest-build"
        cmake -S /usr/src/googletest -B "$root/googletest-build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
            "${launcher[@]}" >/dev/null
        nice cmake --build "$root/googletest-build" -j"$(nproc)" >/dev/null
        cmake --install "$root/googletest-build" >/dev/null
        echo "$gtest_version" > "$gtest/.built-from"
    fi
    prefix_path="$qt;$gtest"
    tests=ON
fi

# The zip and the installer come from this build, tests or not: it never reads a test policy
# (BREVANTOR_TEST_SEAMS off); the tests that need one skip, and scripts/windows-test.sh puts a
# policy in the wine prefix's registry instead.

# SQLite, compiled in from Debian's own source: Debian ships it for Linux alone.
scripts/sqlite-amalgamation.sh "$root/sqlite"

build="$root/build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_PREFIX_PATH=$prefix_path" -DBREVANTOR_BUILD_TESTS=$tests -DBREVANTOR_BUILD_BENCH=OFF \
    -DBREVANTOR_TEST_SEAMS=OFF \
    -DBREVANTOR_SQLITE_AMALGAMATION="$root/sqlite" \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine "${launcher[@]}" >/dev/null
targets=(--target brevantor-update brevantor-update-tool)
if $test; then
    targets+=(brevantor_tests brevantor_window_tests)
fi
nice cmake --build "$build" -j"$(nproc)" "${targets[@]}"

# The zip and the installer.
staging="$build/cpack"
rm -rf "$staging"
cpack -G "ZIP;NSIS" --config "$build/CPackConfig.cmake" -B "$staging" >/dev/null ||
    fail "cpack could not pack the Windows programs"
mkdir -p dist
rm -f dist/brevantor-update-tool-*-win64.zip dist/brevantor-update-tool-*-win64-setup.exe
cp "$staging"/brevantor-update-tool-*-win64.zip "$staging"/brevantor-update-tool-*-win64-setup.exe dist/
ls dist/brevantor-update-tool-*-win64*

if $test || $screenshot; then
    BUILD_TARGETS="brevantor-rtu-sim brevantor-update" scripts/build.sh
    args=()
    $test && args+=(--test)
    $screenshot && args+=(--screenshot)
    WIN_BUILD="$build" QT_MINGW="$qt" scripts/windows-test.sh "${args[@]}"
fi
