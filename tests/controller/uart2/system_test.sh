#!/bin/bash
# The receiver program in the sandbox with the simulated front panel behind
# UART2 and the simulated board: the panel is asked for its version and shows
# the unit's status each second, the board gets the host-information frame,
# and a panel "freset" is acted on only while the line is on the panel.
#   system_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD PANEL
set -u
launcher=$1 tools=$2 vinto=$3 board=$4 panel=$5
here=$(cd "$(dirname "$0")" && pwd)
identity=$here/../../../sim/with-identity
. "$here/../../support/expect.sh"

work=$(mktemp -d /tmp/uart2-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
run=$work/run
mkdir -p "$run"

timeout -s TERM 100 "$launcher" --tools "$tools" --run "$run" --power log \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet" \
    --peer "ttyHSL2=$panel" \
    -- "$identity" S439 - "$vinto" >"$work/out" 2>&1 &
pid=$!

val() { sed -n "s/^$1 //p" "$2" 2>/dev/null | tail -n 1; }
# Waits up to $1 tenths of a second for condition $2.
wait_for() {
    local n=$1
    while [ "$n" -gt 0 ]; do
        eval "$2" && return 0
        kill -0 $pid 2>/dev/null || return 1
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}
pstate=$run/panel.state
bstate=$run/gnssboard.state
freset_seen() { grep -aq "system freset\|can't find initial configuration file" "$work/out"; }
to_com1() { printf '%s\r\n' "$1" >"$run/tty/ttyHSL0.in"; }

wait_for 600 '[ "$(val panel_904 "$pstate")" -ge 3 ] 2>/dev/null'
n1=$(val panel_904 "$pstate")
sleep 3
n2=$(val panel_904 "$pstate")
expect "the panel was asked for its version" '[ "$(val panel_version_queries "$pstate")" -ge 1 ] 2>/dev/null'
expect "status each second (${n1:-0} then ${n2:-0} after 3 s)" \
    '[ -n "$n1" ] && [ $((n2 - n1)) -ge 2 ] && [ $((n2 - n1)) -le 5 ]'
expect "the panel shows the unit: family 4, started, the board's fix and time" \
    '[ "$(val dev_type "$pstate")" = 4 ] && [ "$(val open_dev "$pstate")" = 1 ] &&
     [ "$(val quality "$pstate")" = "$(val quality "$bstate")" ] && [ "$(val utc "$pstate")" != 00:00:00 ]'
expect "a small card shows as 7.4 GB" '[ "$(val total_gb "$pstate")" = 7.4 ]'
expect "the board takes the host frame" \
    '[ "$(val host_ok "$bstate")" -ge 3 ] && [ "$(val host_bad "$bstate")" = 0 ] &&
     [ "$(val host_sn "$bstate")" = SIM000000000000 ] && [ "$(val host_version "$bstate")" = V1.1.8_00 ] &&
     [ "$(val host_dev_type "$bstate")" = "EC_Seppa " ]'

# The line switched to the radio (bridge on): the panel hears nothing more;
# back to the panel (bridge off): its status resumes.
handler=1
grep -aq "\[placeholder\] Radio_Handle_Thread" "$work/out" && handler=0
to_com1 "tst connect lemo uhfcmd"
wait_for 50 '[ "$(val line "$pstate")" = radio ]'
expect "the routing pins switch the line to the radio" '[ "$(val line "$pstate")" = radio ]'
r1=$(val panel_904 "$pstate")
if [ $handler = 1 ]; then
    echo "radio-line freset" >>"$run/panel.cmd"
fi
sleep 2
r2=$(val panel_904 "$pstate")
expect "no status to the panel while the line is on the radio (${r1:-0}, ${r2:-0})" '[ "$r1" = "$r2" ]'
if [ $handler = 1 ]; then
    expect "a radio line holding freset does nothing" '! freset_seen'
fi
to_com1 "tst connect lemo do20" # back to the panel, bridge off
wait_for 50 '[ "$(val line "$pstate")" = panel ]'
wait_for 30 '[ "$(val panel_904 "$pstate")" -gt "$r2" ] 2>/dev/null'
expect "back on the panel, its status resumes" '[ "$(val panel_904 "$pstate")" -gt "$r2" ] 2>/dev/null'
if [ $handler = 1 ]; then
    echo "panel freset" >>"$run/panel.cmd"
    wait_for 60 freset_seen
    expect "the panel's freset restores the factory settings" freset_seen
else
    echo "skipped: panel commands (the UART2 line handler is not built in this version)"
fi
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null

expect "the panel refused nothing" '[ "$(val refused "$pstate")" = 0 ]'
expect "the board refused nothing" '[ "$(val refused "$bstate")" = 0 ]'
if [ $failed -gt 0 ]; then
    tail -n 40 "$work/out"
    cat "$pstate" "$bstate" 2>/dev/null
fi
expect_summary
