#!/usr/bin/env bash
# Installs what is missing, builds the window and the simulated RTU (the tests and benchmarks are
# left to scripts/test.sh) and starts the tool. Without a --com option it starts the simulated
# RTU on a pseudo-terminal and points Com 1 at it; the demo RTU keeps its flash in
# ~/.local/share/brevantor-demo-rtu.img between runs, and a demo upgrade file
# (demo-firmware-0142.h86, written by the simulator) waits beside it, where the window's file
# lists start.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_TARGETS="brevantor-update-tool brevantor-rtu-sim" scripts/build.sh
bin="${BUILD_DIR:-build}/src"

for arg in "$@"; do
  case "$arg" in --com|--com=*) exec "$bin/brevantor-update-tool" "$@" ;; esac
done

demo="${XDG_DATA_HOME:-$HOME/.local/share}"
image="$demo/brevantor-demo-rtu.img"
mkdir -p "$demo"
"$bin/brevantor-rtu-sim" --write-demo-file "$demo/demo-firmware-0142.h86"
coproc SIM { exec "$bin/brevantor-rtu-sim" --image "$image"; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
read -r -t 10 device <&"${SIM[0]}" || { echo "the simulated RTU did not start" >&2; exit 1; }
echo "Simulated RTU on $device (Com 1)"
"$bin/brevantor-update-tool" --com "1=$device" --folder "$demo" "$@"
