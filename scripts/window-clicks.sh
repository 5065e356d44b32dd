# shellcheck shell=bash disable=SC2154  # work, title: the caller's
# The demo upgrade in the window by clicks, as a technician does it, for scripts/screenshot.sh
# and scripts/windows-test.sh. Sourced: the caller defines `work` (a scratch folder), `title`,
# `pids` (what its clean-up stops), `fail MESSAGE` and `alive PID NAME OUTPUT`.

# Starts Xvfb on a display it picks itself, and exports DISPLAY once it accepts clients. The
# caller stops it through `pids`.
start_display() {
  local xvfb_pid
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
}

# Sets `window` to the window's id once it shows; fails if the program stops first.
await_window() {
  local pid=$1 output=$2
  window=
  for _ in $(seq 1200); do
    alive "$pid" "the window" "$output"
    window=$(xdotool search --onlyvisible --name "^$title" 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  fail "the window \"$title\" did not show on $DISPLAY"
}

shot() { import -window "$window" "$1" || fail "could not take a picture of the window"; }

# Pictures of the window until two in a row agree: it has drawn what it had to show. The last
# one is left in $work/after.png.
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

# Clicks the first entry of the file list (File1), which puts the demo file into Text1, then
# START UPGRADE (btn_Start); both places are from the window's top left corner.
choose_file_and_start() {
  local file_x=$1 file_y=$2 start_x=$3 start_y=$4
  settle || fail "the window kept changing after it showed"
  mv "$work/after.png" "$work/idle.png"
  xdotool mousemove --window "$window" "$file_x" "$file_y" click 1 ||
    fail "could not click the file list"
  settle || fail "the window kept changing after the file was chosen"
  [ "$(compare -metric AE "$work/idle.png" "$work/after.png" null: 2>&1 || true)" != 0 ] ||
    fail "the click on the file list changed nothing: has the window's layout moved?"
  xdotool mousemove --window "$window" "$start_x" "$start_y" click 1 ||
    fail "could not click START UPGRADE"
}

# The colour of one pixel of the status box (Status_lbl), which turns red when an operation
# fails and green when it succeeds.
status_colour() {
  convert "$1" -format "%[hex:p{$status_pixel}]" info: 2>/dev/null || true
}

# Waits for the end of the upgrade, the RTU's answer to the region sum (command 5, its last
# exchange), and sets `upgrade_reply` to that answer. LOG is the window's log file, PIXEL "x,y"
# inside the status box; the command after them must fail when a process the upgrade needs has
# stopped.
# Once the answer is in, the window has drawn the end ($work/after.png).
await_upgrade_end() {
  local log=$1 i
  status_pixel=$2
  upgrade_reply=
  shift 2
  for i in $(seq 1500); do
    upgrade_reply=$(awk '{sub(/\r$/, "")} /^"tx: 2 2 5 /{asked = 1; next} asked && /^"rx: /{print; exit}' \
      "$log" 2>/dev/null)
    [ -n "$upgrade_reply" ] && break
    "$@"
    if ((i % 5 == 0)); then
      shot "$work/now.png"
      [ "$(status_colour "$work/now.png")" != FF0000 ] ||
        fail "the upgrade in the window failed (the status box is red); the log ends with:
$(tail -n 6 "$log" 2>/dev/null)"
    fi
    sleep 0.2
  done
  [ -n "$upgrade_reply" ] || fail "the upgrade in the window did not reach the region sum; the log ends with:
$(tail -n 6 "$log" 2>/dev/null)"
  settle || fail "the window kept changing after the upgrade had ended"
}
