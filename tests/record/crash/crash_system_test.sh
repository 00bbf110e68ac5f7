#!/bin/bash
# Restarts and power cuts while recording, on the simulated instrument: a unit
# (the shipped rover configuration, a 64 MB card) replaying the board's
# capture and a controller console. A raw recording is cut by killing the
# program (SIGKILL, its supervisor starts it again with the shared records
# kept); three starts without staging then record with the settings the unit
# kept. An automatic RINEX recording is cut by a power cut (the shared records
# gone); it goes on by itself after the restart, and three starts without
# staging follow. The card's files are checked against the board's own log of
# the range frames it sent and with rtklib's convbin, the controller's reports
# against the card, no file of 0 bytes left on it, and the board refused
# nothing.
#   crash_system_test.sh SOURCE_DIR BUILD_DIR [KEEP_DIR]
set -u
src=$1 build=$2
. "$src/tests/support/expect.sh"
# A missing tool skips the test, except under tests/run_all.sh, which needs
# every check to run (VINTO_REQUIRE_ORACLES).
for t in convbin python3; do
    command -v $t >/dev/null && continue
    echo "$t is not installed"
    [ "${VINTO_REQUIRE_ORACLES:-0}" != 0 ] && exit 1
    exit 77
done
here=$src/tests/record/crash
work=${3:-}
if [ -z "$work" ]; then
    scratch rec-crash
    trap 'rc=$?; stop; scratch_end $rc' EXIT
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
    local secs=$1 cmd
    shift
    printf -v cmd '%q ' "$@"
    poll_until "$secs" "$cmd" 'kill -0 "$sandbox" 2>/dev/null'
}
console() { printf '%s\n' "$*" >&7; }
# The program's host process id, by the mark in its environment (the last one
# found is tried first: looking through every process takes long on a busy
# machine).
pid_file=$work/program.pid
is_program() {
    [ "$(cat /proc/$1/comm 2>/dev/null)" = vinto ] && grep -q "VINTO_REC_MARK=$mark" /proc/$1/environ 2>/dev/null
}
program_pid() {
    local p
    p=$(cat "$pid_file" 2>/dev/null)
    [ -n "$p" ] && is_program "$p" && { echo "$p"; return 0; }
    for p in $(grep -l "VINTO_REC_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null); do
        p=${p#/proc/}; p=${p%/environ}
        is_program "$p" && { echo "$p" >"$pid_file"; echo "$p"; return 0; }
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

# started: the 1313 status that answers the last start ("none" when none came).
answer() {
    started=none
    wait_for 20 frames_seen 1313 $(($1 + 1)) && started=$(last_payload 1313 | cut -c1-2)
}
# record NAME TYPE MODE: stages and starts a recording (MODE 1: automatic).
record() {
    local n
    n=$(grep -c "^\[frame 1313," "$work/unit.out")
    console "set datarecord $1 0 1 60 $2 0 0 ${3:-0}"
    console "set datarecord start"
    answer "$n"
}

# cut_at NAME ENDING KIND: kills the program at a random moment once its file
# holds 3 to 8 records, as a power cut (KIND power: the unit loses its shared
# records and the card's mount) or as a crash its supervisor restarts (KIND
# kill); keeps the board's log as it was at the cut, and the file's path below
# the card in $cutfile.
cut_at() {
    local want=$((3 + RANDOM % 6)) pid
    wait_for 120 holds "$1" "$2" $want || return 1
    cutfile=$(card_files "$2" | head -n 1)
    pid=$(program_pid) || return 1
    [ "$3" = power ] && : >"$run/power-cut"
    kill -KILL "$pid"
    cp "$run/frames.log" "$work/$1.frames"
    echo "$3 cut after $want records" >>"$work/steps"
}

# The record files on the card (paths below the card), newest first.
card_files() { (cd "$(card)" 2>/dev/null && ls -t record/*/*"$1" 2>/dev/null); }
# new_file ENDING: the newest file with that ending that is not in $before.
new_file() {
    local f
    for f in $(card_files "$1"); do
        grep -qxF "$f" <<<"$before" || { echo "$f"; return 0; }
    done
    return 1
}
file_holds() { [ "$(ranges_in "$(card)/$1")" -ge "$2" ]; }
# The status report while recording agrees with what the card gets: recording
# (01), the file type (01 raw, 02 RINEX 3.02) and one record a second (the
# float 1.0).
reports_recording() { reported_state 01 && [ "$(last_payload 1311 | cut -c3-12)" = "${1}0000803f" ]; }
# saved PATH: a card file (path below the card) in the card kept after the run.
saved() { echo "$run/fs/card/$1"; }

# plain_start TYPE ENDING: a start without staging, with the settings the
# unit keeps; it records until the board has sent 5 range frames since its new
# file was opened, then stops. The new file's path in $made.
plain_start() {
    local n f= ending=$2 sent
    before=$(card_files "$ending")
    n=$(grep -c "^\[frame 1313," "$work/unit.out")
    console "set datarecord start"
    answer "$n"
    expect "a start without staging records (1313 status $started)" '[ "$started" = 00 ]'
    wait_for 60 eval 'f=$(new_file "$ending")'
    sent=$(sent_ranges)
    wait_for 30 eval '[ "$(sent_ranges)" -ge $((sent + 5)) ]'
    expect "the controller is told the unit records one record a second" "reports_recording $1"
    console "set datarecord stop"
    expect "and that it stopped" 'reported_state 00'
    made=$f
    expect "its new file ${f##*/} holds records" '[ -n "$f" ] && file_holds "$f" 3'
}

expect "the controller is linked to the unit" 'link_up 1'
expect "and told it is not recording" 'reported_state 00'

# A raw recording, cut.
record crashraw 1
expect "the raw recording starts (1313 status $started)" '[ "$started" = 00 ]'
expect "and told it records" 'reported_state 01'
cut_at crashraw .vmb kill
expect "the program was killed during the raw recording" '[ -f "$work/crashraw.frames" ]'

# Started again with the shared records of the killed program: starts without
# staging record with the settings the unit kept, also once the board's range
# log was stopped by the stop before.
expect "the controller is linked again after the restart" 'link_up 2'
expect "and told the unit is not recording" 'reported_state 00'
raws=
for _ in 1 2 3; do
    plain_start 01 .vmb
    raws="$raws $made"
done

# A RINEX recording that goes on by itself after a power cut, cut.
rx0=$(sent_ranges)
record crashrnx 3 1
expect "the automatic RINEX recording starts (1313 status $started)" '[ "$started" = 00 ]'
cut_at crashrnx .26O power
expect "the power was cut during the RINEX recording" '[ -f "$work/crashrnx.frames" ]'
rx1=$(grep -c "^bin 140 " "$work/crashrnx.frames" 2>/dev/null)
cut=$cutfile

# After the power cut (the shared records gone) the recording goes on by
# itself in new files, and starts without staging record as before.
expect "the controller is linked after the power cut" 'link_up 3'
before=$cut
resumed=
wait_for 60 eval 'resumed=$(new_file .26O)'
n=$(sent_ranges)
wait_for 30 eval '[ "$(sent_ranges)" -ge $((n + 5)) ]'
expect "the controller is told the unit records one record a second" 'reports_recording 02'
console "set datarecord stop"
expect "and that it stopped" 'reported_state 00'
expect "the recording went on by itself in ${resumed##*/}" '[ -n "$resumed" ] && file_holds "$resumed" 3'
rinex="$resumed"
for _ in 1 2 3; do
    plain_start 02 .26O
    rinex="$rinex $made"
done
stop

vmb=$(ls "$run"/fs/card/record/crashraw/*.vmb 2>/dev/null | head -n 1)
expect "the raw file open at the cut is whole and lost at most 10 s of the board's range frames" \
    'python3 "$here/crash_check.py" raw "$vmb" "$work/crashraw.frames" 11'
obs=$(saved "$cut")
expect "the observation file open at the cut holds whole epochs, at most 10 s short" \
    'python3 "$here/crash_check.py" obs "$obs" $((rx1 - rx0)) 12'
expect "the files of the starts without staging and of the recording that went on hold records, none missing" \
    '(cd "$run/fs/card" && python3 "$here/crash_check.py" runs "$run/frames.log" 3 $raws $rinex)'
mkdir -p "$work/cv"
last=$(saved "${raws##* }")
(cd "$work/cv" && timeout 60 convbin -r nov -v 3.02 -od -os -o raw.obs "$last" >/dev/null 2>&1)
expect "convbin reads the last raw file" 'grep -q "^>" "$work/cv/raw.obs" 2>/dev/null'
# The Bluetooth module's own texts ("OK" to its set-up, "IM_CONN") reach the
# board as controller lines, which it refuses as the unknown commands they are.
expect "the board refused no command of the receiver" \
    '! grep "^refused_command " "$run/gnssboard.state" | grep -vxE "refused_command (OK|IM_CONN|IM_READY)"'
expect "the program reported no failed card write" '! grep -aq " errno:" "$work/unit.out"'
# The navigation files that got nothing before the power cut were left at 0
# bytes; the start after it removed them.
expect "no record file of 0 bytes is left on the card" \
    '[ -d "$run/fs/card/record" ] && [ -z "$(find "$run/fs/card/record" -type f -size 0)" ]'
# In the sanitizer builds the programs report what they find on their output.
expect "no sanitizer report" \
    '! grep -qs -e "ERROR: AddressSanitizer" -e "runtime error:" -e "WARNING: ThreadSanitizer" "$work/unit.out"'
expect "the program started three times" '[ "$(grep -c ^start "$run/starts" 2>/dev/null)" -eq 3 ]'
if [ $failed -gt 0 ]; then
    cat "$work/steps" 2>/dev/null
    grep "^refused_command " "$run/gnssboard.state"
    grep -a -i "record\|1313\|datarecord" "$work/unit.out" | tail -n 40
fi
expect_summary
