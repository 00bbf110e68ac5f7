#!/bin/bash
# The receiver program in the sandbox with the simulated front panel behind
# UART2 and the simulated board: the panel is asked for its version and shows
# the unit's status each second, the board gets the host-information frame,
# and a panel "freset" is acted on only while the line is on the panel.
#   system_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD PANEL
set -u
launcher=$1 tools=$2 vinto=$3 board=$4 panel=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/expect.sh"
. "$here/../../support/sandbox_test.sh"

sandbox_work uart2-test

timeout -s TERM 100 "$launcher" --tools "$tools" --run "$run" --power log \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet" \
    --peer "ttyHSL2=$panel --radio" \
    -- "$identity" S439 - "$vinto" >"$work/out" 2>&1 &
pid=$!

pstate=$run/panel.state
bstate=$run/gnssboard.state
freset_seen() { grep -aq "system freset\|can't find initial configuration file" "$work/out"; }

wait_for -1 '[ "$(val panel_904 "$pstate")" -ge 3 ] 2>/dev/null'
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
to_com1 "tst connect lemo uhfcmd"
wait_for 50 '[ "$(val line "$pstate")" = radio ]'
expect "the routing pins switch the line to the radio" '[ "$(val line "$pstate")" = radio ]'
r1=$(val panel_904 "$pstate")
echo "radio-line freset" >>"$run/panel.cmd"
sleep 2
r2=$(val panel_904 "$pstate")
expect "no status to the panel while the line is on the radio (${r1:-0}, ${r2:-0})" '[ "$r1" = "$r2" ]'
expect "a radio line holding freset does nothing" '! freset_seen'
to_com1 "tst connect lemo do20" # back to the panel, bridge off
wait_for 50 '[ "$(val line "$pstate")" = panel ]'
wait_for 30 '[ "$(val panel_904 "$pstate")" -gt "$r2" ] 2>/dev/null'
expect "back on the panel, its status resumes" '[ "$(val panel_904 "$pstate")" -gt "$r2" ] 2>/dev/null'
echo "panel freset" >>"$run/panel.cmd"
wait_for 60 freset_seen
expect "the panel's freset restores the factory settings" freset_seen
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null

# Bytes written just before the routing pins change can reach the other
# device, as on the wire: the radio's identification poll (sent while the line
# is on the radio, switched to the panel when the radio answers) and the
# maintenance command that ends the bridge (copied to UART2 before it acts).
# Anything else either device refused is a fault.
# Items are 'line "TEXT"' or 'unknown bytes "TEXT"' (CR and LF as \r, \n):
# a misrouted text, whole or a piece of it, is one of those just named.
misrouted='$$01set com3 output\r\n $$01SET COM3 OUTPUT\r\n $$01log radioinfo\r\n tst connect lemo do20\r\n'
unexpected=
while IFS= read -r item; do
    text=${item#line \"}; text=${text#unknown bytes \"}; text=${text%\"}
    case " $misrouted " in *"$text"*) [ -n "$text" ] && continue ;; esac
    unexpected="$unexpected [$item]"
done < <(sed -n 's/^refused_item //p' "$pstate" 2>/dev/null)
expect "the panel and the radio refused nothing else (${unexpected:-none})" '[ -z "$unexpected" ]'
expect "the board refused nothing" '[ "$(val refused "$bstate")" = 0 ]'
if [ $failed -gt 0 ]; then
    tail -n 40 "$work/out"
    cat "$pstate" "$bstate" 2>/dev/null
fi
expect_summary
