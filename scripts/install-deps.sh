#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config
          qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
          libgtest-dev googletest srecord clang-format)
# The service history's database, and its shell, with which the tests change a store by hand.
packages+=(libsqlite3-dev sqlite3)
# libgcrypt for the approval of firmware; minisign, with which the tests sign as an office does.
packages+=(libgcrypt20-dev minisign)
# Manual pages, and the binaries' dependencies that CPack finds with file and dpkg-shlibdeps.
packages+=(help2man file)
# The compiler cache: a build on a machine that built before recompiles only what changed.
packages+=(ccache)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
