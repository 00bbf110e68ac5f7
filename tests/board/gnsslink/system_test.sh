#!/bin/bash
# The receiver program in the sandbox with the simulated GNSS board on its
# board port: the link comes up at 460800, the board logs what the start-up
# asks for, and the GGA record of the GNSS-information segment fills within
# 3 s of the board link's start-up (the board's first command).
#   system_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD GGA_PROBE
set -u
launcher=$1 tools=$2 vinto=$3 board=$4 probe=$5
here=$(cd "$(dirname "$0")" && pwd)
identity=$here/../../../sim/with-identity
. "$(dirname "$0")/../../support/expect.sh"

scratch gnsslink-test
run=$work/run
mkdir -p "$run"

timeout -s TERM 300 "$launcher" --tools "$tools" --run "$run" --power log \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet" --peer "ttyHSL2=$probe" \
    -- "$identity" S415 - "$vinto" >"$work/out" 2>&1 &
pid=$!
# Until the probe has its GGA and the board its log request and its version
# answered, or the run ended.
poll_until 300 '[ -s "$run/gga.txt" ] && grep -q "^log com2 gpgga" "$run/gnssboard.state" 2>/dev/null &&
    grep -q "^version_replies [1-9]" "$run/gnssboard.state"' 'kill -0 $pid 2>/dev/null'
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null

state=$run/gnssboard.state
expect "board link at 460800 on the board's side" 'grep -qx "rate com2 460800" "$state"'
expect "the board logs GGA on com2" 'grep -q "^log com2 gpgga ontime 1.00" "$state"'
expect "the board answered the version query" 'grep -q "^version_replies [1-9]" "$state"'
# The start-up holds the board in reset and releases it once; the link's own
# reset path would pulse the line again.
resets=$(sed -n 's/^resets //p' "$state")
expect "no reset of an answering board beyond the start-up's release (${resets:-?})" '[ "${resets:-9}" -le 1 ]'
expect "the board refused no command" 'grep -qx "refused 0" "$state"'
first=$(sed -n 's/^first_command_ms //p' "$state")
read -r _ gga sats _ <"$run/gga.txt" 2>/dev/null
expect "GGA record filled (${sats:-no} satellites)" '[ "${sats:-0}" -gt 0 ]'
expect "GGA record within 3 s of the link's start-up ($(( ${gga:-0} - ${first:-0} )) ms)" \
    '[ -n "${gga:-}" ] && [ -n "${first:-}" ] && [ $(( gga - first )) -le 3000 ]'
if [ $failed -gt 0 ]; then
    tail -n 40 "$work/out"
    cat "$state" 2>/dev/null
fi
# In the ThreadSanitizer build the program reports any data race it meets.
expect "no data race reported" '! grep -qs "WARNING: ThreadSanitizer" "$work/out"'
expect_summary
