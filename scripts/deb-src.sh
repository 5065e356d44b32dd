#!/usr/bin/env bash
# Sourced by the scripts that build from Debian's own sources: source_available NAME=VERSION
# switches on Debian's source packages (deb-src) where they are off, once, so that
# `apt-get source` finds that package.
source_available() {
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    if apt-get source --print-uris -qq "$1" >/dev/null 2>&1; then
        return
    fi
    echo "Switching on Debian's source packages (deb-src) to fetch ${1%%=*}"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        "${as_root[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    else
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            "${as_root[@]}" tee /etc/apt/sources.list.d/brevantor-deb-src.list >/dev/null
    fi
    "${as_root[@]}" apt-get update -qq
}
