#!/usr/bin/env bash
# Refreshes docs/window-after-upgrade.png, the README's picture of the window after a completed
# upgrade. Installs what is missing (Xvfb, xdotool, ImageMagick), builds the window and the
# simulated RTU (its arguments go to scripts/build.sh), starts both on a display of its own in a
# temporary folder, as scripts/run.sh does without --com, and upgrades the simulated RTU with the
# demo file the way a technician would: a click on the file, a click on START UPGRADE.
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/window-after-upgrade.png
title='Brevantor Update Tool'

fail() {
  echo "screenshot.sh: $*" >&2
  exit 1
}

scripts/install-deps.sh xvfb xdotool imagemagick
BUILD_TARGETS="brevantor-update-tool brevantor-rtu-sim" scripts/build.sh "$@"
bin="${BUILD_DIR:-build}/src"

work=$(mktemp -d -t brevantor-screenshot.XXXXXX)
pids=()
cleanup() {
  # The window first, so that it never sees its port vanish; the display last.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

alive() {
  kill -0 "$1" 2>/dev/null || fail "$2 has stopped; its output: $(tail -n 5 "$3" 2>/dev/null)"
}

# shellcheck source=scripts/window-clicks.sh
source scripts/window-clicks.sh
start_display

# The stored settings and runtime files of whoever runs this stay out of the picture.
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
# The folder the file lists show holds the demo file alone.
demo="$work/demo"
mkdir "$demo"

"$bin/brevantor-rtu-sim" --write-demo-file "$demo/demo-firmware-0142.h86" ||
  fail "the simulated RTU could not write the demo upgrade file"
coproc SIM { exec "$bin/brevantor-rtu-sim" --image "$work/rtu.img"; }
# shellcheck disable=SC2153  # SIM_PID comes from coproc, and goes when the simulator stops
sim_pid=$SIM_PID
pids+=("$sim_pid")
read -r -t 30 device <&"${SIM[0]}" || fail "the simulated RTU did not start"

log="$work/LogFile.txt"
QT_QPA_PLATFORM=xcb "$bin/brevantor-update-tool" --com "1=$device" --folder "$demo" --log "$log" \
  >"$work/window.out" 2>&1 &
window_pid=$!
pids+=("$window_pid")

await_window "$window_pid" "$work/window.out"
choose_file_and_start 60 119 148 509
both_alive() {
  alive "$window_pid" "the window" "$work/window.out"
  alive "$sim_pid" "the simulated RTU" /dev/null
}
await_upgrade_end "$log" 320,115 both_alive
[ "$upgrade_reply" = '"rx: 6 "' ] || fail "the RTU did not confirm the region sum: $upgrade_reply"
[ "$(status_colour "$work/after.png")" = 00FF00 ] ||
  fail "the status box is not green after the upgrade"

mkdir -p "$(dirname "$out")"
# A hundred colours or so are plenty for a form and keep the committed file small.
convert "$work/after.png" -strip +dither -colors 128 -define png:compression-level=9 "PNG8:$out" ||
  fail "could not write $out"
echo "Wrote $out"
