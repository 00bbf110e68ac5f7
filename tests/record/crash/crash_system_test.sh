#!/bin/bash
# Power cuts while recording, on the simulated instrument: a unit (the shipped
# rover configuration, a 64 MB card) replaying the board's capture, a
# controller console that records a raw file and then RINEX files, the
# program killed (SIGKILL) at a random moment of each recording and started
# again (once by its supervisor, once after a power cut), then a recording
# that ends normally. The card's files are checked against the board's own log of the range
# frames it sent, and with rtklib's convbin.
#   crash_system_test.sh SOURCE_DIR BUILD_DIR [KEEP_DIR]
set -u
src=$1 build=$2
. "$src/tests/support/expect.sh"
for t in convbin python3; do
    command -v $t >/dev/null || { echo "$t is not installed"; exit 77; }
done
here=$src/tests/record/crash
work=${3:-}
if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/rec-crash.XXXXXX)
    trap 'stop; rm -rf "$work"' EXIT
else
    rm -rf "$work"; mkdir -p "$work"
    trap 'stop' EXIT
fi
mark=rec-crash-$$-$RANDOM
run=$work/unit
mkdir -p "$run"
mkfifo "$work/console.in"
exec 7<>"$work/console.in"
board=$build/sim/gnssboard/gnssboard
set -m
VINTO_REC_MARK=$mark "$src/sim/sandbox/vinto-sandbox" --tools "$build/sim/sandbox" --run "$run" --power log \
    --card-size 64m --save-fs \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet --timed-replay --frame-log \$VINTO_SANDBOX_RUN/frames.log" \
    --peer "ttyHS0=$build/sim/btmodule/btmodule-sim --console" -- \
    "$src/sim/with-identity" K300 "$src/sim/config/rover.txt" "$here/with-power-cuts" "$build/src/vinto" \
    <"$work/console.in" >"$work/unit.out" 2>&1 &
sandbox=$!
set +m
stop() {
    exec 7>&- 2>/dev/null
    kill -TERM "$sandbox" 2>/dev/null && wait "$sandbox" 2>/dev/null
}

# wait_for SECONDS COMMAND...: until the command succeeds (an event), or false.
wait_for() {
    local limit=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $limit ] || return 1
        kill -0 "$sandbox" 2>/dev/null || return 1
        sleep 0.2
    done
}
console() { printf '%s\n' "$*" >&7; }
# The program's host process id, by the mark in its environment.
program_pid() {
    local p
    for p in $(grep -l "VINTO_REC_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null); do
        p=${p#/proc/}; p=${p%/environ}
        [ "$(cat /proc/$p/comm 2>/dev/null)" = vinto ] && { echo "$p"; return 0; }
    done
    return 1
}
card() { echo "/proc/$(program_pid)/root/mnt/mmc/mmcblk0"; }
bt_ready() { grep -q "BT init success" "$work/unit.out" "$run/tty/ttyHSL0.out" 2>/dev/null; }
frames_seen() { [ "$(grep -c "^\[frame $1," "$work/unit.out")" -ge "$2" ]; }
last_payload() { grep "^\[frame $1," "$work/unit.out" | tail -n 1 | sed 's/.*bytes\] //'; }
ranges_in() { python3 "$here/crash_check.py" count "$1" 2>/dev/null || echo 0; }

connect() {
    wait_for 120 bt_ready || return 1
    console /connect
    wait_for 20 grep -q "CONNECTED\|connected" "$work/unit.out"
    console "log eventb onchanged"
}
# The controller link after a start of the program: connected, and the
# status report answered.
link_up() {
    wait_for 120 bt_up "$1" || return 1
    console /connect
    local n
    n=$(grep -c "^\[frame 1311," "$work/unit.out")
    for _ in $(seq 60); do
        console "log datarecord"
        wait_for 1 frames_seen 1311 $((n + 1)) && return 0
    done
    return 1
}
bt_up() { [ "$(cat "$run/tty/ttyHSL0.out" "$work/unit.out" 2>/dev/null | grep -c "BT init success")" -ge "$1" ]; }
# reported_state XX: a status report (asked for again while it differs)
# gives record state XX.
reported_state() {
    local n
    for _ in $(seq 20); do
        n=$(grep -c "^\[frame 1311," "$work/unit.out")
        console "log datarecord"
        wait_for 5 frames_seen 1311 $((n + 1)) && [ "$(rec_state)" = "$1" ] && return 0
    done
    return 1
}
# Status byte of the last 1313, record state (byte 0) of the last 1311.
rec_state() { last_payload 1311 | cut -c1-2; }
sent_ranges() { grep -c "^bin 140 " "$run/frames.log" 2>/dev/null || echo 0; }
newest() { ls -t "$(card)"/record/"$1"/*"$2" 2>/dev/null | head -n 1; }
holds() { local f; f=$(newest "$1" "$2"); [ -n "$f" ] && [ "$(ranges_in "$f")" -ge "$3" ]; }

# record NAME TYPE: stages and starts a recording; the 1313 status that
# answers it in $started ("none" when none came).
record() {
    local n
    started=none
    n=$(grep -c "^\[frame 1313," "$work/unit.out")
    console "set datarecord $1 0 1 60 $2 0 0 0"
    console "set datarecord start"
    wait_for 20 frames_seen 1313 $((n + 1)) && started=$(last_payload 1313 | cut -c1-2)
}

# cut_at NAME ENDING KIND: kills the program at a random moment once its file
# holds 3 to 20 records, as a power cut (KIND power: the unit loses its shared
# records and the card's mount) or as a crash its supervisor restarts (KIND
# kill); keeps the board's log as it was at the cut.
cut_at() {
    local want=$((3 + RANDOM % 18)) pid
    wait_for 120 holds "$1" "$2" $want || return 1
    pid=$(program_pid) || return 1
    [ "$3" = power ] && : >"$run/power-cut"
    kill -KILL "$pid"
    cp "$run/frames.log" "$work/$1.frames"
    echo "$3 cut after $want records" >>"$work/steps"
}

expect "the controller is linked to the unit" 'link_up 1'
expect "and told it is not recording" 'reported_state 00'

# A raw recording, cut.
sent0=$(sent_ranges)
record crashraw 1
expect "the raw recording starts (1313 status $started)" '[ "$started" = 00 ]'
expect "and told it records" 'reported_state 01'
cut_at crashraw .vmb kill
expect "the program was killed during the raw recording" '[ -f "$work/crashraw.frames" ]'

# Started again with the shared records of the killed program: a RINEX
# recording, cut by a power cut.
expect "the controller is linked again after the restart" 'link_up 2'
expect "and told the unit is not recording" 'reported_state 00'
rx0=$(sent_ranges)
record crashrnx 3
expect "the RINEX recording starts (1313 status $started)" '[ "$started" = 00 ]'
cut_at crashrnx .26O power
expect "the power was cut during the RINEX recording" '[ -f "$work/crashrnx.frames" ]'
rx1=$(grep -c "^bin 140 " "$work/crashrnx.frames" 2>/dev/null)

# After the second restart: a raw recording that ends normally.
expect "the controller is linked after the second restart" 'link_up 3'
record after 1
expect "a recording started after the restarts (1313 status $started)" '[ "$started" = 00 ]'
wait_for 60 holds after .vmb 5
expect "the controller is told the unit records" 'reported_state 01'
console "set datarecord stop"
expect "and that it stopped" 'reported_state 00'
stop
saved=$run/fs/card/record

vmb=$(ls "$saved"/crashraw/*.vmb 2>/dev/null | head -n 1)
expect "the raw file open at the cut is whole and lost at most 10 s of the board's range frames" \
    'python3 "$here/crash_check.py" raw "$vmb" "$work/crashraw.frames" 11'
obs=$(ls "$saved"/crashrnx/*.26O 2>/dev/null | head -n 1)
expect "the observation file open at the cut holds whole epochs, at most 10 s short" \
    'python3 "$here/crash_check.py" obs "$obs" $((rx1 - rx0)) 12'
after=$(ls "$saved"/after/*.vmb 2>/dev/null | head -n 1)
expect "the recording after the restarts wrote its file" \
    '[ -n "$after" ] && python3 "$here/crash_check.py" raw "$after" "$run/frames.log" 100000'
mkdir -p "$work/cv"
(cd "$work/cv" && timeout 60 convbin -r nov -v 3.02 -od -os -o raw.obs "$after" >/dev/null 2>&1)
expect "convbin reads it" 'grep -q "^>" "$work/cv/raw.obs" 2>/dev/null'
# In the sanitizer builds the programs report what they find on their output.
expect "no sanitizer report" \
    '! grep -qs -e "ERROR: AddressSanitizer" -e "runtime error:" -e "WARNING: ThreadSanitizer" "$work/unit.out"'
expect "the program started three times" '[ "$(grep -c ^start "$run/starts" 2>/dev/null)" -eq 3 ]'
if [ $failed -gt 0 ]; then
    cat "$work/steps" 2>/dev/null
    grep -a -i "record\|1313\|datarecord" "$work/unit.out" | tail -n 40
fi
expect_summary
