#!/bin/bash
# The surveyor's settings on the running program, as a field unit meets a
# damaged flash: a K300 whose controller saved a rod length and a quality
# level; the program killed (kill -9, the sandbox's restart) and started again
# after the configuration file was cut inside a line, then after it went
# missing: the saved settings are in force each time and the user's copies
# keep them. Last, with the flash full, the controller and the maintenance
# port are told that a setting was not stored.
#   system_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1 build=$2
here=$src/tests/core/config
. "$src/tests/support/expect.sh"

scratch config-system
run=$work/run
mkdir -p "$run"
pid=
cleanup() {
    local rc=$?
    exec 7>&- 2>/dev/null
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    scratch_end $rc
}
trap cleanup EXIT

mkfifo "$work/console"
exec 7<>"$work/console"
# The launcher's own limit only ends a run that hangs; every step below waits
# for what it needs. /app is a file system of its own, so that it can be filled.
timeout -s TERM 600 "$src/sim/sandbox/vinto-sandbox" --tools "$build/sim/sandbox" --run "$run" \
    --save-fs --app-size 48m --board "$src/sim/config/unit.board" \
    --peer "ttyHSL1=$build/sim/gnssboard/gnssboard --serial SIM0000001 --quiet" \
    --peer "ttyHS0=$build/sim/btmodule/btmodule-sim --console" -- \
    "$here/boot.sh" "$src/sim/with-identity" "$src/sim/config/rover.txt" "$build/src/vinto" \
    <"$work/console" >"$work/out" 2>&1 &
pid=$!

out=$work/out tty=$run/tty/ttyHSL0.out
# wait_for SECONDS COMMAND...: until the command succeeds or the run ends; the
# seconds only bound a hung program, they are no timing rule.
wait_for() {
    local secs=$1 cmd
    shift
    printf -v cmd '%q ' "$@"
    poll_until "$secs" "$cmd" 'kill -0 $pid 2>/dev/null'
}
count() { grep -ac -- "$1" "${2:-$out}" 2>/dev/null; }
more_than() { [ "$(count "$1" "${3:-$out}")" -gt "$2" ]; }
console() { printf '%s\n' "$*" >&7; }
maintenance() { printf '%s\r\n' "$*" >"$run/tty/ttyHSL0.in"; }

# start N: waits for the N-th start to bring its Bluetooth link up, then
# connects the controller and switches the status events on (their snapshot
# follows).
start() {
    wait_for 240 more_than "BT init success" $(($1 - 1)) || return 1
    frames=$(count '^\[frame 1320, ')
    console /connect
    console "log eventb onchanged"
}
# restart N DAMAGE: the program killed, DAMAGE done to the files while it is
# down, then its N-th start.
restart() {
    printf '%s\n' "$2" >"$run/damage"
    maintenance "sys:reboot"
    start "$1"
}
# The settings in force, as the controller reads them: the rod length the
# tilt solution uses, and the quality level: the last record of the status
# events' snapshot (event 76 with its status, count 0), or of a later event
# of this start.
rod_in_force() {
    local n
    n=$(count "RodLength:$1(mm)")
    console "get insrtk infor"
    wait_for 10 more_than "RodLength:$1(mm)" "$n"
}
quality_in_force() {
    grep -a '^\[frame 1320, ' "$out" | tail -n +$((frames + 1)) | tail -n 1 | grep -q "4c0$1""00\$"
}
in_force() {
    local i
    # The tilt solution takes the rod once its manager has started.
    for ((i = 0; i < 12; i++)); do rod_in_force 2015 && break; done
    expect "$1: the saved rod length is in force" 'rod_in_force 2015'
    expect "$1: the saved quality level is in force" 'wait_for 30 quality_in_force 1'
}

expect "first start" 'start 1'
console "set antheight 2.015"
console "rtkqualitylevel safe"
saved() {
    maintenance "sys:echo saved \$(grep -cE '^(InsRTKRod:2015|RtkFixMode:1)' /app/ConfigFile.txt)"
    wait_for 5 grep -aq '^saved 2' "$out"
}
expect "the controller's settings are saved" 'for ((i = 0; i < 12; i++)); do saved && break; done; saved'
in_force "as saved"

# A restart as it was: the start-up backup now holds the saved settings.
expect "second start" 'restart 2 ":"'
in_force "after a restart"

f=/app/ConfigFile.txt
expect "third start, the file cut inside its line 200" \
    "restart 3 '{ head -n 199 $f; sed -n 200p $f | head -c 9; } >$f.cut && mv $f.cut $f'"
expect "the console names the settings repaired and their copy" \
    'grep -aq "configuration file: from /usrdata/appback/ConfigFile.txt: lines 200-324" "$out"'
in_force "after a cut file"

expect "fourth start, the file missing" "restart 4 'rm -f $f'"
expect "the console says the file was rebuilt from the user's copy" \
    'grep -aq "configuration file missing: repaired from its copies" "$out" &&
     grep -aq "configuration file: from /usrdata/appback/ConfigFile.txt: lines 1-14" "$out"'
in_force "after a missing file"

# The flash full: the setting is in force, not stored, and both ports say so.
maintenance "sys:dd if=/dev/zero of=/app/fill bs=64k 2>&1 | tail -n 1; echo flash filled"
expect "the flash is full" 'wait_for 60 grep -aq "^flash filled" "$out"'
events=$(count '^\[frame 1320, 36 bytes\] 014dff')
console "set antheight 2.222"
expect "the controller is told the setting was not stored" \
    'wait_for 30 more_than "^\[frame 1320, 36 bytes\] 014dff" $events'
maintenance "set antheight 2.333"
expect "the maintenance port is told the setting was not stored" \
    'wait_for 30 grep -aq "setting not stored: configuration file not written (No space left on device)" "$tty"'
expect "the console says why" 'grep -aq "set antheight 2.222: setting not stored (No space left on device)" "$out"'

exec 7>&-
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null
pid=
fs=$run/fs
for copy in app/ConfigFile.txt usrdata/appback/ConfigFile.txt backup/ConfigFile.txt; do
    expect "$copy holds the saved settings" \
        '[ "$(tr -d "\r" <"$fs/$copy" | grep -cE "^(InsRTKRod:2015|RtkFixMode:1)$")" = 2 ]'
done
expect "the board refused no command of the receiver" \
    '! grep "^refused_command " "$run/gnssboard.state" | grep -vxE "refused_command (OK|IM_CONN|IM_READY)"'
[ $failed -gt 0 ] && grep -av '^\[sentence\]\|^\[frame 13[0-9][0-9]\|^\[pass\]\|\$GP' "$out" | tail -n 80
expect_summary
