#!/bin/bash
# The whole program in the sandbox as a user runs it: the simulated board, a
# controller connected with the status events on, a raw file recorded on the
# card, the controller still answered at the end; with a capture also the
# NTRIP client on a loopback caster (sim/with-caster) whose corrections bring
# the board to a fixed solution. In the ThreadSanitizer build this is the
# program's race check: any report fails it.
#   program_run_test.sh SOURCE_DIR BUILD_DIR MODEL [CAPTURE]
set -u
src=$1 build=$2 model=$3 capture=${4:-}
. "$src/tests/support/expect.sh"

scratch program-run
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

config=$src/sim/config/rover.txt
program=("$build/src/vinto")
board_opts="--serial SIM0000001 --quiet"
if [ -n "$capture" ]; then
    crlf() { sed "s/^$1:.*/$1:$2\r/"; }
    # Into the run directory: the program's sandbox sees it (as /.sim/run).
    crlf NRPC-EN 1 <"$config" | crlf NRPC-SIP 127.0.0.1 | crlf NRPC-SP 2101 | crlf NRPC-MP MNT |
        crlf NRPC-UN user | crlf NRPC-UP pw >"$run/config.txt"
    config=/.sim/run/config.txt
    program=("$src/sim/with-caster" "$build/sim/ntripcaster/ntripcaster" "$capture" "${program[@]}")
fi
mkfifo "$work/console"
exec 7<>"$work/console"
# The launcher's own limit only ends a run that hangs; every step below waits
# for what it needs.
timeout -s TERM 600 "$src/sim/sandbox/vinto-sandbox" --tools "$build/sim/sandbox" --run "$run" \
    --power log --save-fs --card-size 1g --board "$src/sim/config/unit.board" \
    --peer "ttyHSL1=$build/sim/gnssboard/gnssboard $board_opts" \
    --peer "ttyHS0=$build/sim/btmodule/btmodule-sim --console" -- \
    "$src/sim/with-identity" "$model" "$config" "${program[@]}" <"$work/console" >"$work/out" 2>&1 &
pid=$!

out=$work/out state=$run/gnssboard.state
# wait_for SECONDS COMMAND...: until the command succeeds or the run ends; the
# seconds only bound a hung program, they are no timing rule.
wait_for() {
    local secs=$1 cmd
    shift
    printf -v cmd '%q ' "$@"
    poll_until "$secs" "$cmd" 'kill -0 $pid 2>/dev/null'
}
count() { grep -ac -- "$1" "$out" 2>/dev/null; }
more_than() { [ "$(count "$1")" -gt "$2" ]; }
board() { sed -n "s/^$1 //p" "$state" 2>/dev/null; }
bt_ready() { grep -aqs "BT init success" "$out" "$run/tty/ttyHSL0.out"; }
corrections() { [ "$(board rtcm_rx)" -gt 0 ] 2>/dev/null; }
fixed() { [ "$(board quality)" = 4 ]; }
console() { printf '%s\n' "$*" >&7; }

expect "the program starts its Bluetooth link" 'wait_for 240 bt_ready'
console /connect
console "log eventb onchanged"
console "set datarecord run 0 1 60 1 1 0 0"
starts=$(count 'frame 1313,')
console "set datarecord start"
expect "the controller is told the recording started" 'wait_for 60 more_than "frame 1313," $starts'
# Twenty seconds of the board's positions through to the controller while recording.
gga=$(count '$GPGGA')
expect "the controller receives twenty seconds of positions" 'wait_for 300 more_than "\$GPGGA" $((gga + 19))'
if [ -n "$capture" ]; then
    expect "the board takes the caster's corrections" 'wait_for 120 corrections'
    expect "the board reaches a fixed solution" 'wait_for 120 fixed'
fi
# The controller drops its link and takes it again at once: the module's two
# texts reach the program together.
console /disconnect
console /connect
# Still answered at the end (asked again while no answer comes, as a field
# controller does).
versions=$(count '#VERSIONA')
answered() {
    local i
    for ((i = 0; i < 24; i++)); do
        console "log version"
        wait_for 5 more_than "#VERSIONA" $versions && return 0
    done
    return 1
}
expect "the controller is still answered" answered
oks=$(count 'command datarecord')
console "set datarecord stop"
expect "recording stops" 'wait_for 60 more_than "command datarecord" $oks'
exec 7>&-
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null
pid=

# The raw file on the card, on a model that records static data: the S415
# has no static recording (no recorder runs; the controller learns it from
# the model's feature list), the K300 has.
[ "$model" != S415 ] &&
    expect "a record file on the card" '[ -n "$(find "$run/fs/card" -type f -size +0 2>/dev/null | head -n 1)" ]'
# The Bluetooth module's own texts reach the board too, which refuses them.
expect "the board refused no command of the receiver" \
    '! grep "^refused_command " "$state" | grep -vxE "refused_command (OK|IM_CONN|IM_READY)"'
if [ $failed -gt 0 ]; then
    grep -av '^\[sentence\]\|^\[frame' "$out" | tail -n 40
    cat "$state" 2>/dev/null
fi
# In the ThreadSanitizer build the program (and the peers) report any data
# race they meet.
expect "no data race reported" '! grep -aqs "WARNING: ThreadSanitizer" "$out"'
grep -a -A30 "WARNING: ThreadSanitizer" "$out" | head -n 120
expect_summary
