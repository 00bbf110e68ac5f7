#!/bin/bash
# A signal to a survey day (sim/run-day), started in a process group of its
# own as a terminal starts it, while its progress display runs: the day ends
# with 128 + the signal's number and leaves no process of it running.
#   day_stop_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1 build=$2
. "$src/tests/support/expect.sh"
. "$src/tests/support/signal_stop.sh"
command -v socat >/dev/null || { echo "socat is not installed"; exit 77; }
set -m   # each background job in a process group of its own, signals not ignored

scratch day-stop-test
# Processes of a day carry its run directory in their environment (see left).

for sig in HUP INT; do
    run=$work/day-$sig
    VINTO_BUILD_DIR=$build "$src/sim/run-day" --run "$run" --no-build >"$work/$sig.out" 2>&1 </dev/null &
    pid=$!
    # Running once the rover's program has started and the display has shown
    # a few lines.
    running() { grep -qs "^main id" "$run/rover.out" && [ "$(grep -o 's  base q=' "$work/$sig.out" | wc -l)" -ge 3 ]; }
    poll_until 120 running 'kill -0 $pid 2>/dev/null'
    [ -s "$work/$sig.out" ] && grep -q "exit 77\|is not installed\|NOT run" "$work/$sig.out" && exit 77
    expect "SIG$sig: the day runs" running
    signal_stop "$sig" "$pid" "$run" 100 day day
    expect "SIG$sig: no error on the terminal" '! grep -q "line [0-9]*:" "$work/$sig.out"'
    [ $rc -eq $want ] || { echo "status $rc"; cat "$work/$sig.out"; }
done
expect_summary
