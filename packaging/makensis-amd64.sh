#!/bin/sh
# makensis for cpack, making 64-bit Unicode installers: cpack passes no NSIS command of more
# than one word ahead of its script, and Target must come before the script's first line.
exec makensis "-XTarget amd64-unicode" "$@"
