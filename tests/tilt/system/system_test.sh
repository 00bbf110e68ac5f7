#!/bin/bash
# The receiver program in the sandbox with the simulated GNSS board: the INS
# manager sends the board its start-up commands in order, the board starts its
# IMU relay, and the relayed frames pass the queue and reach the conversion
# without one being refused.
#   system_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD
set -u
launcher=$1 tools=$2 vinto=$3 board=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/expect.sh"
. "$here/../../support/sandbox_test.sh"

sandbox_work insrtk-test

timeout -s TERM 90 "$launcher" --tools "$tools" --run "$run" --power log \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet" \
    -- "$identity" S415 - "$vinto" >"$work/out" 2>&1 &
pid=$!
while kill -0 $pid 2>/dev/null; do
    imu=$(sed -n 's/^ins_imu //p' "$run/gnssboard.state" 2>/dev/null)
    [ "${imu:-0}" -ge 300 ] && break
    sleep 0.1
done
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null

state=$run/gnssboard.state
cmds=$(sed -n 's/^ins_cmd //p' "$state" 2>/dev/null | tr -d '\r' | head -3 | paste -sd'|')
expect "start-up commands in order (${cmds:-none})" \
    '[ "$cmds" = "tst insrtk on|set rtkfreq 5|set rtkfreq 5" ]'
imu=$(sed -n 's/^ins_imu //p' "$state" 2>/dev/null)
gnss=$(sed -n 's/^ins_gnss //p' "$state" 2>/dev/null)
expect "the board relayed IMU samples (${imu:-0}) and epochs (${gnss:-0})" \
    '[ "${imu:-0}" -ge 300 ] && [ "${gnss:-0}" -ge 15 ]'
expect "the INS manager started" 'grep -q "INRTK_Manage_Thread id:" "$work/out"'
expect "relayed frames reached the conversion" 'grep -q "fiq_inter_ns :560000" "$work/out"'
expect "no relayed frame refused" '! grep -q "insrtk frame dropped\|insrtk msgrcv err" "$work/out"'
expect "the board refused no command" 'grep -qx "refused 0" "$state"'
if [ $failed -gt 0 ]; then
    tail -n 40 "$work/out"
    cat "$state" 2>/dev/null
fi
expect_summary
