#!/usr/bin/env bash
# Makes SQLite's one-file amalgamation, sqlite3.c and sqlite3.h, in FOLDER from Debian's own
# sqlite3 source of the version the Linux build links (apt-get source; deb-src is switched on
# where it is off): configure, then make sqlite3.c, which needs tclsh from Debian's tcl. About
# 30 s, once per version. The Windows build compiles it in; scripts/windows.sh calls this.
#
#   scripts/sqlite-amalgamation.sh FOLDER
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
out=$1
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-deps.sh" tcl dpkg-dev
version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)  # the source's own, whatever a rebuild added
if [ -f "$out/.made-from" ] && [ "$(cat "$out/.made-from")" = "$version" ] &&
    [ -f "$out/sqlite3.c" ] && [ -f "$out/sqlite3.h" ]; then
    exit 0
fi
# shellcheck source=scripts/deb-src.sh
source "$here/deb-src.sh"
source_available "sqlite3=$version"
echo "Making SQLite's amalgamation from Debian's sqlite3 $version source"
work=$(mktemp -d -t sqlite-source.XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq "sqlite3=$version" >/dev/null 2>&1) ||
    { echo "apt-get source sqlite3=$version failed" >&2; exit 1; }
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
[ -n "$source_dir" ] || { echo "no sqlite3 source unpacked in $work" >&2; exit 1; }
(cd "$source_dir" && ./configure >"$work/configure.log" 2>&1 && make sqlite3.c >"$work/make.log" 2>&1) ||
    { echo "could not make sqlite3.c: $(tail -n 5 "$work/make.log" 2>/dev/null)" >&2; exit 1; }
mkdir -p "$out"
cp "$source_dir/sqlite3.c" "$source_dir/sqlite3.h" "$out/"
echo "$version" >"$out/.made-from"
