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

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
xvfb_pid=$!
pids+=("$xvfb_pid")
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  alive "$xvfb_pid" "Xvfb" "$work/xvfb.out"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not report a display"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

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

window=
for _ in $(seq 600); do
  alive "$window_pid" "the window" "$work/window.out"
  window=$(xdotool search --onlyvisible --name "^$title" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the window \"$title\" did not show on $DISPLAY"

# Pictures of the window until two in a row agree: it has drawn what it had to show.
shot() { import -window "$window" "$1" || fail "could not take a picture of the window"; }
settle() {
  shot "$work/before.png"
  for _ in $(seq 100); do
    sleep 0.3
    shot "$work/after.png"
    [ "$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)" = 0 ] &&
      return 0
    mv "$work/after.png" "$work/before.png"
  done
  return 1
}
settle || fail "the window kept changing after it showed"

# Where a technician clicks, from the window's top left corner: the first entry of the file list
# (File1), which puts the demo file into Text1, then START UPGRADE (btn_Start).
mv "$work/after.png" "$work/idle.png"
xdotool mousemove --window "$window" 60 119 click 1 || fail "could not click the file list"
settle || fail "the window kept changing after the file was chosen"
[ "$(compare -metric AE "$work/idle.png" "$work/after.png" null: 2>&1 || true)" != 0 ] ||
  fail "the click on the file list changed nothing: has the window's layout moved?"
xdotool mousemove --window "$window" 148 509 click 1 || fail "could not click START UPGRADE"

# The upgrade has ended when the RTU has answered the region sum, its last exchange (command 5).
region_sum_reply() {
  awk '{sub(/\r$/, "")} /^"tx: 2 2 5 /{asked = 1; next} asked && /^"rx: /{print; exit}' "$log" \
    2>/dev/null
}
# The status box (Status_lbl) turns red when an operation fails.
status_colour() {
  convert "$1" -format '%[hex:p{320,115}]' info: 2>/dev/null || true
}
reply=
for i in $(seq 1500); do
  reply=$(region_sum_reply)
  [ -n "$reply" ] && break
  alive "$window_pid" "the window" "$work/window.out"
  alive "$sim_pid" "the simulated RTU" /dev/null
  if ((i % 5 == 0)); then
    shot "$work/now.png"
    [ "$(status_colour "$work/now.png")" != FF0000 ] ||
      fail "the upgrade failed (the status box is red); the log ends with:
$(tail -n 6 "$log" 2>/dev/null)"
  fi
  sleep 0.2
done
[ -n "$reply" ] || fail "the upgrade did not reach the region sum; the log ends with:
$(tail -n 6 "$log" 2>/dev/null)"
[ "$reply" = '"rx: 6 "' ] || fail "the RTU did not confirm the region sum: $reply"

# The window shows the end a moment after the reply.
settle || fail "the window kept changing after the upgrade had ended"
[ "$(status_colour "$work/after.png")" = 00FF00 ] ||
  fail "the status box is not green after the upgrade"

mkdir -p "$(dirname "$out")"
# A hundred colours or so are plenty for a form and keep the committed file small.
convert "$work/after.png" -strip +dither -colors 128 -define png:compression-level=9 "PNG8:$out" ||
  fail "could not write $out"
echo "Wrote $out"
