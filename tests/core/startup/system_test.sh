#!/bin/bash
# The receiver program started in the sandbox: provisioning from a backup,
# factory mode and its prompts on the maintenance port, and a normal start.
#   system_test.sh LAUNCHER TOOLS_DIR VINTO CONFIG_FILE
set -u
launcher=$1 tools=$2 vinto=$3 config=$4
here=$(cd "$(dirname "$0")" && pwd)
prepare=$here/prepare_backup.sh
identity=$here/../../../sim/with-identity
. "$(dirname "$0")/../../support/expect.sh"

scratch startup-test

# run NAME SECONDS LAUNCHER-OPTIONS... -- PROGRAM...: the program's output in
# $work/NAME.out, its run directory $work/NAME; ended after SECONDS.
run() {
    local name=$1 secs=$2
    shift 2
    timeout -s TERM "$secs" "$launcher" --tools "$tools" --run "$work/$name" "$@" \
        >"$work/$name.out" 2>&1
}
# run_bg, as run, for a start in the background (run_bg ... &): the background
# job is the time limit itself, so a TERM to its PID reaches the launcher and
# the wait for it lasts until the sandbox has ended.
run_bg() {
    local name=$1 secs=$2
    shift 2
    exec timeout -s TERM "$secs" "$launcher" --tools "$tools" --run "$work/$name" "$@" \
        >"$work/$name.out" 2>&1
}

# wait_for FILE PATTERN COUNT SECONDS: waits until FILE holds COUNT lines
# matching PATTERN; prints the milliseconds at which each new one appeared.
wait_for() {
    local file=$1 pattern=$2 want=$3 secs=$4 start n last=0
    mono_us
    start=$MONO_US
    while mono_us && [ $(( (MONO_US - start) / 1000000 )) -lt "$secs" ]; do
        n=$(grep -c -- "$pattern" "$file" 2>/dev/null)
        if [ "${n:-0}" -gt "$last" ]; then
            mono_us
            echo $(( (MONO_US - start) / 1000 ))
            last=$n
            [ "$last" -ge "$want" ] && return 0
        fi
        nap 0.1
    done
    return 1
}

# 1. Empty hardware code, complete backup in /usrdata/appback/: restored, then reboot.
run restore 60 --power act --boots 1 --save-fs -- "$prepare" /usrdata/appback complete "$vinto"
r=$work/restore
expect "restore: backup found" 'grep -q "appback file exists!" "$work/restore.out"'
expect "restore: reboot in the command log" 'grep -qx reboot "$r/cmdlog"'
expect "restore: program restored" 'grep -q "restored program" "$r/fs/app/vinto"'
expect "restore: program mode 755" '[ "$(stat -c %a "$r/fs/app/vinto")" = 755 ]'
expect "restore: configuration restored, mode 644" \
    'grep -q "Config:restored" "$r/fs/app/ConfigFile.txt" && [ "$(stat -c %a "$r/fs/app/ConfigFile.txt")" = 644 ]'
expect "restore: identity restored" 'grep -q "HWVersion:S400" "$r/fs/app/shadow.txt"'
expect "restore: no factory prompt" '! grep -q "please input" "$r/tty/ttyHSL0.out" 2>/dev/null'

# 2. Empty code, backup without the program: no restore, factory mode; and
# 3. an unknown non-empty code with a complete backup: factory mode, no restore.
run_bg incomplete 90 --power log -- "$prepare" /usrdata/appback incomplete "$vinto" &
p2=$!
run_bg unknown 90 --power log -- "$prepare" /usrdata/appback complete "$identity" ZZ99 - "$vinto" &
p3=$!
wait_for "$work/incomplete/tty/ttyHSL0.out" "please input" 4 85 >"$work/times"
wait_for "$work/unknown/tty/ttyHSL0.out" "please input" 1 85 >/dev/null
kill -TERM $p2 $p3 2>/dev/null
wait $p2 $p3
expect "incomplete backup: no reboot" '! grep -q "^reboot" "$work/incomplete/cmdlog" 2>/dev/null'
expect "incomplete backup: nothing restored" '! grep -q "backup file exists" "$work/incomplete.out"'
expect "factory mode: hardware-version prompts on the maintenance port" \
    '[ "$(grep -c "please input \"set HWVersion \*\*\*\"" "$work/incomplete/tty/ttyHSL0.out")" -ge 3 ]'
mapfile -t times <"$work/times"
# Prompts are seen by polling from outside, so one seen late shortens the next
# gap: the mean gap must be 4 s, each single gap only roughly so.
gaps_ok=1
for ((i = 1; i < ${#times[@]}; i++)); do
    gap=$((times[i] - times[i - 1]))
    [ $gap -ge 2500 ] && [ $gap -le 5500 ] || gaps_ok=0
done
if [ ${#times[@]} -ge 3 ]; then
    mean=$(((times[${#times[@]} - 1] - times[0]) / (${#times[@]} - 1)))
    [ $mean -ge 3600 ] && [ $mean -le 4400 ] || gaps_ok=0
fi
expect "factory mode: a prompt every 4 s (${times[*]})" '[ ${#times[@]} -ge 3 ] && [ $gaps_ok = 1 ]'
expect "unknown code: no restore, no reboot" \
    '! grep -q "file exists" "$work/unknown.out" && ! grep -q "^reboot" "$work/unknown/cmdlog" 2>/dev/null'
expect "unknown code: factory prompts" 'grep -q "please input" "$work/unknown/tty/ttyHSL0.out"'

# 4. A family-4 unit with a configuration file (board auto-start on) starts and
# stays in its loop.
run_bg family4 90 --power log -- "$identity" S415 "$config" "$vinto" &
p4=$!
wait_for "$work/family4.out" "Com1_Rec_Thread id" 1 85 >/dev/null
sleep 3
alive=0
kill -0 $p4 2>/dev/null && alive=1
# The board's reset line (expander 0x22 pin 2, active low) is released: high.
rst_pin=$("$tools/simtool" ctl "$work/family4/platform.sock" exp pin 0x22 2 2>/dev/null)
kill -TERM $p4 2>/dev/null
wait $p4
out=$work/family4.out
expect "family 4: still running when stopped" '[ $alive = 1 ]'
expect "family 4: START printed" 'grep -q "START\.\.\.\." "$out"'
expect "family 4: configuration loaded (board auto-start)" 'grep -q "auto open dev!" "$out"'
line_of() { grep -n -m1 -- "$1" "$out" | cut -d: -f1; }
start=$(line_of "START\.\.\.\.")
com1=$(line_of "Com1_Rec_Thread id")
expect "family 4: the board's reset released ($rst_pin)" 'case "$rst_pin" in "OK 1 "*) true ;; *) false ;; esac'
expect "family 4: maintenance port started after START" '[ -n "$com1" ] && [ "$com1" -gt "$start" ]'
expect "family 4: no provisioning" '! grep -q "please input\|file exists" "$out"'
expect "family 4: nothing dangerous run" '! grep -qE "^(reboot|shutdown|mkfs)" "$work/family4/cmdlog" 2>/dev/null'
expect "no run of this test left running" \
    '! grep -qas -e "$work/[i]ncomplete" -e "$work/[u]nknown" -e "$work/[f]amily4" /proc/[0-9]*/cmdline'

expect_summary
