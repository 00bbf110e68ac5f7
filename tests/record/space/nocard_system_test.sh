#!/bin/bash
# A unit whose data card holds no file system (it cannot be mounted), on the
# simulated instrument with a controller console: the card measures 0 (not
# the figures of the file system beneath its mount point), so the controller's
# staging fails, its start is answered "too little room" (1313 status 1),
# nothing says recording, and the factory self-test reports the card failed.
#   nocard_system_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1 build=$2
. "$src/tests/support/expect.sh"
. "$src/tests/support/sandbox_test.sh"

sandbox_work nocard-test
sandbox_console
sandbox_budget 520

timeout -s TERM 560 "$src/sim/sandbox/vinto-sandbox" --tools "$build/sim/sandbox" --run "$run" \
    --power log --card-size 64m --card-unformatted \
    --peer "ttyHSL1=$build/sim/gnssboard/gnssboard --serial SIM0000001 --quiet" \
    --peer "ttyHS0=$build/sim/btmodule/btmodule-sim --console" -- \
    "$identity" S400 "$src/sim/config/rover.txt" "$build/src/vinto" <&7 >"$work/out" 2>&1 &
sandbox_started $!

frames() { grep -ac "^\[frame $1," "$work/out"; }
last_payload() { grep -a "^\[frame $1," "$work/out" | tail -n 1 | sed 's/.*bytes\] //'; }
# The status report (message 1311), asked for once more.
status_report() {
    local n
    n=$(frames 1311)
    console "log datarecord"
    await 30 "a status report" '[ "$(frames 1311)" -gt "$n" ]' && last_payload 1311
}

expect "the controller is connected" 'connect_controller 1'
expect "the card was not mounted" 'grep -aq "GetMountFlag = 0" "$work/out"'
console "set datarecord nocard 0 1 60 1 0 0 0"
expect "the staging fails" \
    'await 30 "the staging reply" "grep -aq \"command datarecord.*failed\" \"\$work/out\""'
n=$(frames 1313)
console "set datarecord start"
expect "the start is answered: too little room (1313 status 1)" \
    'await 30 "the start answer" "[ \$(frames 1313) -gt $n ]" && [ "$(last_payload 1313 | cut -c1-2)" = 01 ]'

# The factory self-test, from the maintenance port.
to_com1 "log autotest"
expect "the self-test measures no card" \
    'await 120 "the self-test card step" "grep -aq \"emmc Capacity:\" \"\$work/out\"" &&
     grep -aq "emmc Capacity:0M/0M" "$work/out"'
expect "and reports it failed" 'grep -aq "Read emmc infor failed!" "$work/out"'

# Long after the start (the self-test took seconds, the recorder looks every
# 100 ms), nothing records: the report says not recording, with no card
# capacity and no free space.
report=$(status_report)
expect "the status report says not recording (00), 0 MB card, 0 MB free" \
    '[ "$(cut -c1-2 <<<"$report")" = 00 ] && [ "$(cut -c23-38 <<<"$report")" = 0000000000000000 ]'
expect "no recording started and stopped" '! grep -aq "recording 1 stopped" "$work/out"'
sandbox_stop
expect "no sanitizer report" \
    '! grep -qs -e "ERROR: AddressSanitizer" -e "runtime error:" -e "WARNING: ThreadSanitizer" "$work/out"'
expect_summary
