#!/bin/bash
# The receiver program in the sandbox, its maintenance port flooded with 10,000
# lines in one write: every line is answered on the port, or refused with a
# line of its own on the program's output, and the program keeps serving.
#   flood_test.sh LAUNCHER TOOLS_DIR VINTO
set -u
launcher=$1 tools=$2 vinto=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/expect.sh"
. "$here/../../support/sandbox_test.sh"

sandbox_work com1-flood

timeout -s TERM 140 "$launcher" --tools "$tools" --run "$run" --power log \
    -- "$identity" S400 - "$vinto" >"$work/vinto.out" 2>&1 &
pid=$!

# count PATTERN FILE: lines of FILE holding PATTERN.
count() { grep -ac -- "$1" "$2" 2>/dev/null || true; }
ack="DO20 command ok!"
com1=$run/tty/ttyHSL0.out

# The port is served once its thread runs; one command shows it answers.
wait_for 600 'grep -aq "Com1_Rec_Thread id:" "$work/vinto.out"'
to_com1 "do20 debug close"
wait_for 300 '[ "$(count "$ack" "$com1")" -ge 1 ]'
expect "the port answers before the flood" '[ "$(count "$ack" "$com1")" = 1 ]'

# 10,000 lines: reports whose answers are longer than the lines asking for
# them (so both directions of the port fill at once), commands whose numbers
# are missing (refused on the output), and now and then a line longer than the
# port takes (dropped, with a line saying so).
long=$(printf 'x%.0s' $(seq 3000))
awk -v long="$long" 'BEGIN {
    for (i = 0; i < 10000; i++) {
        if (i % 1000 == 999) printf "%s\r\n", long
        else if (i % 3 == 0) printf "beep debug x\r\n"
        else if (i % 2 == 0) printf "log do20 version\r\n"
        else printf "log do20 sn\r\n"
    }
}' >"$work/flood"
versions=$(count "version" "$work/flood")
sns=$(count " sn" "$work/flood")
acks=$((versions + sns + 1))
beeps=$(count "beep debug" "$work/flood")
longs=$(count "xxxxxxxxxx" "$work/flood")
dd if="$work/flood" of="$run/tty/ttyHSL0.in" bs=4M iflag=fullblock status=none
dropped="COM1: line \\(of 3002\\|longer than [0-9]*\\) bytes dropped"
refused() { echo $(( $(count "beep debug: three numbers wanted" "$work/vinto.out") + $(count "$dropped" "$work/vinto.out") )); }
wait_for 1000 '[ "$(count "$ack" "$com1")" -ge $acks ] && [ "$(refused)" -ge $((beeps + longs)) ]'
expect "every command acknowledged ($(count "$ack" "$com1") of $acks)" '[ "$(count "$ack" "$com1")" = $acks ]'
expect "every version report whole ($versions)" \
    '[ "$(count "^INSRTK_V:" "$com1")" = $versions ] && [ "$(count "^DO20_.*_V[0-9.]*bin /" "$com1")" = $versions ]'
expect "every serial number report ($sns)" '[ "$(count "^SN:.*\*HWV:S400" "$com1")" = $sns ]'
expect "every line without its numbers refused ($beeps)" \
    '[ "$(count "beep debug: three numbers wanted" "$work/vinto.out")" = $beeps ]'
expect "every over-long line dropped with a line saying so ($longs)" \
    '[ "$(count "$dropped" "$work/vinto.out")" = $longs ]'

# Still serving: one more command, one more acknowledgement.
to_com1 "do20 debug close"
wait_for 300 '[ "$(count "$ack" "$com1")" -ge $((acks + 1)) ]'
expect "the port answers after the flood" '[ "$(count "$ack" "$com1")" = $((acks + 1)) ]'
expect "the program still runs" 'kill -0 $pid 2>/dev/null'
kill -TERM $pid 2>/dev/null
wait $pid
rc=$?
expect "ended by the stop, not by a fault (status $rc)" '[ $rc = 143 ]'
if [ $failed -gt 0 ]; then
    tail -n 30 "$work/vinto.out"
fi
expect_summary
