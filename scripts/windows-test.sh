#!/usr/bin/env bash
# The Windows build's tests under wine, called by scripts/windows.sh --test (and --screenshot,
# which runs the window part alone and refreshes docs/window-after-upgrade-windows.png):
#   - the test programs of the Windows build (ctest, with wine as the emulator);
#   - the zip, unpacked and run with nothing else on wine's path: the command line against the
#     Linux simulated RTU on COM ports that wine maps to its pseudo-terminals (read, upgrade, node
#     and IP downloads, verify, backup, diagnose ok, no-reply and no-device, a batch on two
#     ports, files at paths with a blank and a non-ASCII letter, logs under the user's
#     application data folder);
#   - the window under Xvfb: the demo upgrade by clicks, a picture, and its port busy for the
#     command line meanwhile;
#   - the installer: silent install, the installed command line, silent uninstall.
# Every check asserts an outcome: exit status, output, the simulator's flash in its image file.
# Needs WIN_BUILD (the cross build folder) and QT_MINGW (its Qt); the simulator and the Linux
# command line come from ./build (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${WIN_BUILD:?the Windows build folder}
qt=${QT_MINGW:?the Qt for Windows}
linux_bin="$repo/${BUILD_DIR:-build}/src"
run_tests=false
screenshot=false
for arg in "$@"; do
    case "$arg" in
        --test) run_tests=true ;;
        --screenshot) screenshot=true ;;
        *) echo "windows-test.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done

title='Brevantor Update Tool'
version=$(sed -n 's/^project(BrevantorUpdateTool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$(ls dist/brevantor-update-tool-"$version"-win64.zip)
setup=$(ls dist/brevantor-update-tool-"$version"-win64-setup.exe)

work=$(mktemp -d -t brevantor-wine.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset WINEPATH
pids=()
failures=0
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    # Whatever runs in this test's own prefix, and its server.
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "windows-test.sh: $*" >&2
    exit 1
}
# A failed check is reported and counted; the run goes on to the next.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok    $what"
    else
        echo "FAIL  $what" >&2
        failures=$((failures + 1))
    fi
}
alive() {
    kill -0 "$1" 2>/dev/null || fail "$2 has stopped; its output: $(tail -n 5 "$3" 2>/dev/null)"
}
# The first line a background program writes to `file`, waited for as long as it runs.
first_line() {
    local pid=$1 file=$2 name=$3
    for _ in $(seq 600); do
        [ -s "$file" ] && [ "$(wc -l <"$file")" -ge 1 ] && { head -n 1 "$file"; return; }
        alive "$pid" "$name" "$file"
        sleep 0.1
    done
    fail "$name wrote nothing in 60 s"
}
hex_at() {  # file offset count
    od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'
}
windows_path() {
    winepath -w "$1" 2>/dev/null
}

# --- The simulated RTUs: each on a pseudo-terminal that wine maps to a COM port. -----------------
declare -A sim_pid
sim() {  # name comN simulator-arguments...
    local name=$1 com=$2
    shift 2
    "$linux_bin/brevantor-rtu-sim" --image "$work/$name.img" "$@" >"$work/$name.out" \
        2>"$work/$name.err" &
    sim_pid[$name]=$!
    pids+=("${sim_pid[$name]}")
    local device
    device=$(first_line "${sim_pid[$name]}" "$work/$name.out" "the simulated RTU $name")
    ln -sfn "$device" "$WINEPREFIX/dosdevices/$com"
}
# Stops it as an operator would; it saves its flash on the way out.
stop_sim() {
    kill -TERM "${sim_pid[$1]}"
    wait "${sim_pid[$1]}" || fail "the simulated RTU $1 did not end cleanly"
}

# --- wine -----------------------------------------------------------------------------------------
echo "Starting a wine prefix in $WINEPREFIX (the first start takes a while)"
# Xvfb first: wine and the window draw there.
# shellcheck source=scripts/window-clicks.sh
source scripts/window-clicks.sh
start_display
wineboot -i >"$work/wineboot.out" 2>&1 || fail "wine could not make its prefix: $(tail -n 5 "$work/wineboot.out")"
# Windows has Tahoma, its dialogs' font. A prefix without it leaves Qt to fall back on the first
# font it finds, whose line height puts the text of every line edit out of sight.
for font in tahoma.ttf tahomabd.ttf; do
    cp "/usr/share/wine/fonts/$font" "$WINEPREFIX/drive_c/windows/Fonts/" ||
        fail "no /usr/share/wine/fonts/$font: install the package fonts-wine"
done
# Every Windows has Times New Roman and Arial, the faces Qt takes for serif and sans serif text.
for face in "Times New Roman=DejaVu Serif" "Arial=DejaVu Sans"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v "${face%%=*}" /d "${face#*=}" /f >/dev/null 2>&1 ||
        fail "could not stand in for the font ${face%%=*}"
done

# --- The test programs. ---------------------------------------------------------------------------
if $run_tests; then
    echo "Running the Windows test programs under wine"
    mingw_dirs="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
    mingw_dirs+=";$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")"
    # libgcrypt and libgpg-error, as Debian's mingw-w64 packages put them.
    mingw_dirs+=";/usr/x86_64-w64-mingw32/bin"
    # Left out under wine, each for its reason (the Linux suite runs them all, twice):
    # - the batch run in the test process: the process does not end under wine once the units'
    #   threads have run in it (the batch program does: the batch of two units below);
    # - the forms' fonts and text sizes: in the test programs under wine Qt finds no font at all
    #   (a font's family comes back empty), so there is nothing to measure; the window itself
    #   finds its fonts, as its picture shows.
    # The test programs run one after the other: on Windows they share the stored settings in
    # the registry.
    left_out="BatchRun.*:BatchRecords.*"
    left_out+=":MainWindowFormTest.FontsOfButtonsAndFrameCaptions:MainWindowFormTest.NoTextIsClipped"
    left_out+=":MainWindowFormTest.FixedSizeWindowOfSensibleSize"
    left_out+=":InstructionDialogsTest.FramesAndStepsAreLaidOutAndFullyReadable"
    left_out+=":OutcomeLine.AnUpgradesOutcomeFitsItsLabel"
    check "test programs (ctest under wine)" env \
        WINEPATH="$(windows_path "$qt/bin");$mingw_dirs" GTEST_FILTER="-$left_out" \
        QT_PLUGIN_PATH="$(windows_path "$qt/plugins")" QT_QPA_PLATFORM=offscreen \
        ctest --test-dir "$build" --output-on-failure --timeout 600
fi

# --- The zip, unpacked where a technician would. ----------------------------------------------------
tools="$WINEPREFIX/drive_c/Tools"
mkdir -p "$tools"
(cd "$tools" && cmake -E tar xf "$repo/$zip") || fail "could not unpack $zip"
unzipped="$tools/$(basename "$zip" .zip)"
app="$unzipped/bin"
[ -f "$app/brevantor-update.exe" ] || fail "the zip holds no bin\\brevantor-update.exe"
unpacked=$(cd "$unzipped" && find . | sort)

subsystem() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*//p'
}
check "the command line is a console program" test "$(subsystem "$app/brevantor-update.exe")" = "(Windows CUI)"
check "the window is a GUI program, without a console" test "$(subsystem "$app/brevantor-update-tool.exe")" = "(Windows GUI)"
check "the read-me is in the zip" test -s "$unzipped/README.txt"

# The command line from the unpacked zip; its status, standard output and error are kept.
cli() {
    set +e
    wine "$app/brevantor-update.exe" "$@" >"$work/out" 2>"$work/err"
    status=$?
    set -e
    tr -d '\r' <"$work/out" >"$work/out.txt"
    tr -d '\r' <"$work/err" >"$work/err.txt"
}
ran() {  # expected-status
    [ "$status" = "$1" ] || { echo "  exit status $status, not $1; stderr: $(tail -n 3 "$work/err.txt")" >&2; return 1; }
}
says() {  # out|err text
    grep -qF -- "$2" "$work/$1.txt" || { echo "  no \"$2\" in std$1: $(tail -n 3 "$work/$1.txt")" >&2; return 1; }
}
ok_and_says() { ran 0 && says "$@"; }
failed_and_says() { ran 1 && says "$@"; }

# Folders with a blank and a non-ASCII letter, as a user folder can be.
files="$WINEPREFIX/drive_c/users/Zoë Test/Firmware files"
mkdir -p "$files"
"$linux_bin/brevantor-rtu-sim" --write-demo-file "$files/demo firmware 0142.h86" ||
    fail "the simulated RTU could not write the demo upgrade file"
demo_w=$(windows_path "$files/demo firmware 0142.h86")
files_w=$(windows_path "$files")
[ -n "$demo_w" ] || fail "winepath does not convert paths"
appdata="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Brevantor/Brevantor System Update Tool"

if $run_tests; then
    echo "The command line from the zip, with nothing else on wine's path"
    sim single com5 --node 120
    sim silent com8 --mute

    cli --version
    check "--version" ok_and_says out "brevantor-update $version"
    cli --port COM5 ports
    check "ports: COM5 is there" ok_and_says out "Device: COM5  (device present)"
    check "ports: Com 1 is COM1" says out "Com 1  COM1"
    cli --port COM5 diagnose
    check "diagnose, an RTU that answers: ok" ok_and_says out "verdict ok"
    cli --port COM5 read
    check "read" ok_and_says out "RTU Node Address (Downloaded): 120"
    check "the log goes to the user's application data folder" test -s "$appdata/LogFile-COM5.txt"
    check "nothing is written beside the program" test "$(cd "$unzipped" && find . | sort)" = "$unpacked"
    cli --port COM5 upgrade "$demo_w"
    check "upgrade from a folder with a blank and a non-ASCII letter" ok_and_says out "status green Complete"
    cli --port COM5 verify "$demo_w"
    check "verify" ok_and_says out "Verified"
    check "the service history is in the user's application data folder" \
        test -s "$appdata/ServiceHistory.sqlite"
    cli history --mac 00:60:35:12:34:56 --operation upgrade --csv
    check "history: the upgrade, complete, with the file's hash" \
        ok_and_says out ",upgrade,demo firmware 0142.h86 (01.42),$(sha256sum "$files/demo firmware 0142.h86" | cut -d' ' -f1),complete,"
    cli history verify
    check "history verify: the chain holds" ok_and_says out "verifies"
    cli baseline --csv
    check "baseline: the RTU runs 01.42" ok_and_says out "00:60:35:12:34:56,01.20,01.42,"
    check "the store's secret key is sealed beside it" test -s "$appdata/ServiceHistory.sqlite.key"

    # The laptop's signed export, taken by a Linux office that enrolled its key.
    cli history key
    check "history key: a minisign public key" ok_and_says out "untrusted comment: service history"
    cp "$work/out.txt" "$files/laptop.pub"
    cli history export "$files_w\\laptop.jsonl"
    check "history export: signed" ok_and_says out "Signed in "
    check "... and minisign verifies the Windows signature" \
        minisign -Vm "$files/laptop.jsonl" -p "$files/laptop.pub"
    office="$work/office.sqlite"
    check "the Linux office enrols the laptop" \
        "$linux_bin/brevantor-update" --history "$office" history trust add "$files/laptop.pub" --name "Wine laptop"
    check "... imports its export, signed" bash -c "'$linux_bin/brevantor-update' --history '$office' history import --require-signature '$files/laptop.jsonl' | grep -qF 'signed by \"Wine laptop\"'"
    check "... and its history verifies" \
        "$linux_bin/brevantor-update" --history "$office" history verify

    # An office's release signed with minisign on Linux, its key trusted on the laptop.
    minisign -G -W -p "$files/office.pub" -s "$work/office.key" >/dev/null 2>&1 ||
        fail "minisign could not make a key pair (Debian package minisign)"
    cp "$files/demo firmware 0142.h86" "$files/signed 0142.h86"
    minisign -S -s "$work/office.key" -m "$files/signed 0142.h86" -t "demo 01.42" >/dev/null 2>&1 ||
        fail "minisign could not sign the demo file"
    sed '1s/DEMO/DEMX/' "$files/signed 0142.h86" >"$files/changed 0142.h86"
    cp "$files/signed 0142.h86.minisig" "$files/changed 0142.h86.minisig"
    cli trust add "$files_w\\office.pub" --name "Release office"
    check "trust add" ok_and_says out "Trusted key "
    cli --port COM5 --log "$files_w\\approval.txt" upgrade --require-approval "$files_w\\changed 0142.h86"
    check "a changed file is refused" failed_and_says out "status red Not Started"
    check "... before any frame" bash -c "! grep -q 'tx: ' '$files/approval.txt'"
    cli --port COM5 upgrade --require-approval "$files_w\\signed 0142.h86"
    check "a signed file upgrades through the mapped COM port" ok_and_says out "status green Complete"
    cli history --operation upgrade --csv
    check "... with its approval on the record" ok_and_says out ",upgrade,signed 0142.h86 (01.42),"
    cli history show "$(sed -n 2p "$work/out.txt" | cut -d, -f1)"
    check "... the key's trusted comment in the service history" ok_and_says out "approval.trusted_comment: demo 01.42"
    cli --port COM5 node-address 150
    check "node-address" ran 0
    cli --port COM5 ip-address 10.20.0.11 255.255.255.0 10.20.0.254
    check "ip-address" ran 0
    cli --port COM5 --log "$files_w\\Log Zoë.txt" backup --range 0x008000-0x0081FF "$files_w\\backup Zoë.h86"
    check "backup of a small range" ran 0
    check "backup: the file is written" test -s "$files/backup Zoë.h86"
    check "--log at a path with a non-ASCII letter" grep -q "tx: " "$files/Log Zoë.txt"
    cli --port COM5 upgrade "$files_w\\no such file.h86"
    check "an unreadable upgrade file fails" failed_and_says err "no such file.h86"
    check "... before any frame" bash -c "! grep -q 'tx: ' '$appdata/LogFile-COM5.txt'"
    cli --port COM5 diagnose --json
    check "diagnose --json: Unicode output stays UTF-8" ok_and_says out '"class":"ok"'

    cli --port COM8 diagnose
    check "diagnose, an RTU that says nothing: no-reply" failed_and_says out "verdict no-reply"
    cli --port COM9 diagnose
    check "diagnose, a COM port that does not exist: no-device" failed_and_says out "verdict no-device"
    cli --port COM9 read
    check "read on a COM port that does not exist says what to do" failed_and_says err "Plug in the download cable"

    stop_sim single
    check "flash: the demo firmware's version word" test "$(hex_at "$work/single.img" $((0x3FFFC)) 2)" = 0142
    check "flash: the node address" test "$(hex_at "$work/single.img" $((0x5FF6)) 2)" = 9696
    check "flash: the IP settings" test "$(hex_at "$work/single.img" $((0x5FE0)) 12)" = 0a14000bffffff000a1400fe
    # The Linux build, which has its own tests, confirms the whole upgrade region.
    "$linux_bin/brevantor-rtu-sim" --image "$work/single.img" >"$work/confirm.out" 2>&1 &
    confirm=$!
    pids+=("$confirm")
    device=$(first_line "$confirm" "$work/confirm.out" "the simulated RTU")
    check "flash: the Linux build verifies the upgrade" "$linux_bin/brevantor-update" --port "$device" \
        --log "$work/confirm.log" verify "$files/demo firmware 0142.h86"
    check "the Linux build finds the backup file sound" "$linux_bin/brevantor-update" check \
        "$files/backup Zoë.h86"
    kill "$confirm"
    wait "$confirm" || true

    echo "A batch of two units on two COM ports"
    sim first com6 --node 1
    sim second com7 --node 2
    cp "$files/demo firmware 0142.h86" "$files/fw.h86"
    printf 'port,upgrade,node,ip,mask,gateway\r\nCOM6,fw.h86,151,10.20.0.12,255.255.255.0,10.20.0.254\r\nCOM7,fw.h86,152,10.20.0.13,255.255.255.0,10.20.0.254\r\n' \
        >"$files/bench Zoë.csv"
    cli batch "$files_w\\bench Zoë.csv"
    check "batch: both units complete" ok_and_says out "COM7: result Complete"
    check "batch: the first unit too" says out "COM6: result Complete"
    check "batch: the records beside the job" test "$(grep -c '"Complete"' "$files/bench Zoë.csv.records.jsonl")" = 2
    stop_sim first
    stop_sim second
    check "batch flash: unit 1" test "$(hex_at "$work/first.img" $((0x3FFFC)) 2)$(hex_at "$work/first.img" $((0x5FF6)) 2)" = 01429797
    check "batch flash: unit 2" test "$(hex_at "$work/second.img" $((0x3FFFC)) 2)$(hex_at "$work/second.img" $((0x5FF6)) 2)" = 01429898
    stop_sim silent

    # The machine policy where an administrator puts it: QSettings reads each group of the key as
    # a subkey of its own (Approval\Required, History\Path). This build reads no test policy.
    echo "A machine policy in the registry's HKEY_LOCAL_MACHINE"
    policy_key='HKLM\SOFTWARE\Policies\Brevantor\Brevantor System Update Tool'
    pinned_w='C:\ProgramData\Brevantor\ServiceHistory.sqlite'
    check "policy: Approval\\Required written" wine reg add "$policy_key\\Approval" /v Required \
        /t REG_DWORD /d 1 /f
    check "policy: History\\Path written" wine reg add "$policy_key\\History" /v Path /t REG_SZ \
        /d "$pinned_w" /f
    cli --version
    check "--version shows the policy's source" ok_and_says out "Machine policy: HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Brevantor\\Brevantor System Update Tool"
    check "--version shows Approval/Required" says out "  Approval/Required = true"
    check "--version shows History/Path" says out "  History/Path = $pinned_w"
    sim policed com5
    cli --port COM5 --log "$files_w\\policy.txt" upgrade "$demo_w"
    check "policy: an unapproved upgrade is refused" failed_and_says out "status red Not Started"
    check "... saying the policy requires approval" says err "machine policy Approval/Required"
    check "... before any frame" bash -c "! grep -q 'tx: ' '$files/policy.txt'"
    check "... and on the pinned store's record" test -s "$WINEPREFIX/drive_c/ProgramData/Brevantor/ServiceHistory.sqlite"
    cli --port COM5 --history "$files_w\\elsewhere.sqlite" node-address 150
    check "policy: a change recorded elsewhere is refused" failed_and_says err "records every change to an RTU in $pinned_w"
    stop_sim policed
    check "policy: the flash is untouched" test "$(hex_at "$work/policed.img" $((0x3FFFC)) 2)" = 0138
    wine reg delete "$policy_key" /f >/dev/null 2>&1 || true
fi

# --- The window. ------------------------------------------------------------------------------------
echo "The window under wine and Xvfb"
demo="$work/demo"
mkdir -p "$demo"
cp "$files/demo firmware 0142.h86" "$demo/demo-firmware-0142.h86"
sim window com5
window_log="$files/window log.txt"
wine "$app/brevantor-update-tool.exe" --com 1=COM5 --folder "$(windows_path "$demo")" \
    --log "$(windows_path "$window_log")" >"$work/window.out" 2>&1 &
window_pid=$!
pids+=("$window_pid")
await_window "$window_pid" "$work/window.out"
# Wine draws the window's own frame and title bar, and Qt's Windows style: the places differ
# from the Linux window's.
choose_file_and_start 60 112 147 465
await_upgrade_end "$window_log" 330,128 alive "$window_pid" "the window" "$work/window.out"
check "window: the RTU confirms the region sum" test "$upgrade_reply" = '"rx: 6 "'
check "window: the status box is green" test "$(status_colour "$work/after.png")" = 00FF00
cp "$work/after.png" "$build/window-after-upgrade-windows.png"
if $screenshot; then
    convert "$work/after.png" -strip +dither -colors 128 -define png:compression-level=9 \
        "PNG8:docs/window-after-upgrade-windows.png" || fail "could not write the picture"
    echo "Wrote docs/window-after-upgrade-windows.png"
fi
if $run_tests; then
    cli --port COM5 read
    check "a port the window holds is busy for the command line, the holder named" \
        failed_and_says err "COM5 is held by brevantor-update-tool.exe (PID "
    cli --port COM5 diagnose
    check "... and diagnose says busy" failed_and_says out "verdict busy"
fi
# Exit, as a technician leaves: the program ends by itself, and the port is free again.
xdotool mousemove --window "$window" 490 465 click 1 || fail "could not click Exit"
for _ in $(seq 600); do
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$window_pid" 2>/dev/null; then
    check "window: Exit ends the program" false
    kill "$window_pid"
fi
set +e
wait "$window_pid"
window_status=$?
set -e
check "window: Exit ends the program with status 0" test "$window_status" = 0
if $run_tests; then
    cli --port COM5 diagnose
    check "the port is free once the window has gone" ok_and_says out "verdict ok"
fi
stop_sim window
check "window flash: the demo firmware's version word" test "$(hex_at "$work/window.img" $((0x3FFFC)) 2)" = 0142

# --- The installer. ---------------------------------------------------------------------------------
# The program a shortcut leads to, as a path here; fails where it names none.
link_target() {
    local target
    target=$(strings "$1" | grep -m 1 -i '^[a-z]:\\.*\.exe$') || return 1
    winepath -u "$target" 2>/dev/null
}
# A shortcut named "Brevantor Update Tool.lnk" below FOLDER that leads to the installed window.
leads_to_the_window() {
    local link target
    link=$(find "$1" -name 'Brevantor Update Tool.lnk' 2>/dev/null | head -n 1)
    [ -n "$link" ] && target=$(link_target "$link") && [ -f "$target" ] &&
        [ "$target" -ef "$installed/bin/brevantor-update-tool.exe" ]
}
start_menu_leads_to_the_window() { leads_to_the_window "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu"; }
user_path() { wine reg query 'HKCU\Environment' /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ[[:space:]]*//p'; }
if $run_tests; then
    echo "The installer"
    path_before=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2>/dev/null | tr -d '\r')
    check "silent install" wine "$repo/$setup" /S
    installed="$WINEPREFIX/drive_c/Program Files/Brevantor Update Tool"
    check "installed: both programs" test -f "$installed/bin/brevantor-update.exe" -a -f "$installed/bin/brevantor-update-tool.exe"
    check "installed: a Start menu entry that leads to the window" start_menu_leads_to_the_window
    check "a silent install leaves the PATH alone" test "$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2>/dev/null | tr -d '\r')" = "$path_before"
    app="$installed/bin"
    cli --version
    check "installed: --version" ok_and_says out "brevantor-update $version"
    sim installed com5 --node 133
    cli --port COM5 read
    check "installed: read" ok_and_says out "RTU Node Address (Downloaded): 133"
    stop_sim installed
    wine "$installed/Uninstall.exe" /S
    # The uninstaller goes on in a copy of itself: done when wine has nothing left to run.
    wineserver -w
    check "silent uninstall leaves nothing in the install folder" test ! -e "$installed"
    check "... nor in the Start menu" test -z "$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Brevantor*' 2>/dev/null)"

    echo "The installer as a technician clicks through it"
    wine "$repo/$setup" >"$work/setup.out" 2>&1 &
    setup_pid=$!
    pids+=("$setup_pid")
    title='Brevantor Update Tool [0-9.]+ Setup'
    await_window "$setup_pid" "$work/setup.out"
    # Places in the installer, in thousandths of its width and height: its dialogs are laid out
    # in units of their font, which Tahoma makes narrower than wine's own. Next, which is also
    # Install and Finish; on the options page "... to the system PATH for current user" and
    # "Create ... Desktop Icon".
    eval "$(xdotool getwindowgeometry --shell "$window")"
    at() { echo "$(($1 * WIDTH / 1000)) $(($2 * HEIGHT / 1000))"; }
    click_and_settle() {  # x y what, in thousandths
        settle || fail "the installer kept changing before $3"
        mv "$work/after.png" "$work/page.png"
        # shellcheck disable=SC2046  # the two numbers of at
        xdotool mousemove --window "$window" $(at "$1" "$2") click 1 || fail "could not click $3"
        settle || fail "the installer kept changing after $3"
        [ "$(compare -metric AE "$work/page.png" "$work/after.png" null: 2>&1 || true)" != 0 ] ||
            fail "$3 changed nothing: has the installer's layout moved?"
    }
    next=(727 936)
    click_and_settle "${next[@]}" "Next on the welcome page"
    click_and_settle 207 449 "adding to the PATH for the current user"
    click_and_settle 207 582 "the desktop icon"
    click_and_settle "${next[@]}" "Next on the options page"
    click_and_settle "${next[@]}" "Next on the install folder page"
    click_and_settle "${next[@]}" "Install"
    # The finish page shows the dark banner down its left side, as the welcome page does; the
    # pages between are light there.
    finished=false
    for _ in $(seq 600); do
        alive "$setup_pid" "the installer" "$work/setup.out"
        shot "$work/now.png"
        banner=$(at 10 830)
        if [ "$(convert "$work/now.png" -crop "1x1+${banner/ /+}" -format '%[fx:intensity<0.5]' info: 2>/dev/null)" = 1 ]; then
            finished=true
            break
        fi
        sleep 0.2
    done
    $finished || fail "the installer did not reach its finish page"
    settle || fail "the installer's finish page kept changing"
    # shellcheck disable=SC2046
    xdotool mousemove --window "$window" $(at "${next[@]}") click 1 || fail "could not click Finish"
    for _ in $(seq 600); do
        kill -0 "$setup_pid" 2>/dev/null || break
        sleep 0.1
    done
    check "the installer ends after Finish" bash -c "! kill -0 $setup_pid 2>/dev/null"
    check "installed by clicks: both programs" test -f "$installed/bin/brevantor-update.exe" -a -f "$installed/bin/brevantor-update-tool.exe"
    check "installed by clicks: the Start menu entry leads to the window" start_menu_leads_to_the_window
    check "installed by clicks: the desktop link leads to the window" leads_to_the_window "$WINEPREFIX/drive_c/users"
    check "installed by clicks: the command line's folder is on the user's PATH" \
        bash -c "tr ';' '\n' <<<'$(user_path)' | grep -qxF 'C:\Program Files\Brevantor Update Tool\bin'"
    # A new session reads the PATH from the registry, as a new Command Prompt does.
    wineserver -w
    set +e
    wine cmd /c brevantor-update --version >"$work/out" 2>"$work/err"
    status=$?
    set -e
    tr -d '\r' <"$work/out" >"$work/out.txt"
    tr -d '\r' <"$work/err" >"$work/err.txt"
    check "... and a Command Prompt finds it there" ok_and_says out "brevantor-update $version"
    wine "$installed/Uninstall.exe" /S
    wineserver -w
    check "uninstalled: nothing left in the install folder" test ! -e "$installed"
    check "... nor on the desktop or in the Start menu" test -z "$(find "$WINEPREFIX/drive_c" -name 'Brevantor Update Tool*.lnk' 2>/dev/null)"
    check "... nor on the user's PATH" bash -c "! grep -qF 'Brevantor Update Tool' <<<'$(user_path)'"
fi

if [ "$failures" -gt 0 ]; then
    echo "windows-test.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "Windows checks: all passed"
