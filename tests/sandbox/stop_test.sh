#!/bin/bash
# Ctrl-C, kill or a closed terminal stop a run of the receiver: SIGINT, SIGTERM
# and SIGHUP to sim/run-receiver, started in a process group of its own as a
# terminal starts it, end the program, its peers and the sandbox within a few
# seconds, and the exit status names the signal.
#   stop_test.sh SOURCE_DIR BUILD_DIR
set -u
top=$1 build=$2
. "$(dirname "$0")/../support/expect.sh"
. "$(dirname "$0")/../support/signal_stop.sh"
set -m   # each background job in a process group of its own, signals not ignored

scratch vinto-stop-test

# Processes of a run carry its run directory in their environment (see left).

for sig in INT TERM HUP; do
    run=$work/run-$sig-$RANDOM$RANDOM
    # As from a terminal: the signals not ignored, however this test was started.
    VINTO_BUILD_DIR=$build env --default-signal=INT,TERM,HUP \
        "$top/sim/run-receiver" --no-build --hw S415 --run "$run" \
        </dev/null >"$work/$sig.out" 2>&1 &
    pid=$!
    # Running once the program has started and the simulated board is up; a
    # run that ends before is a failure (the test's own time limit bounds the wait).
    running() { grep -qs "^main id" "$work/$sig.out" && [ -s "$run/gnssboard.state" ]; }
    poll_until 600 running 'kill -0 "$pid" 2>/dev/null'
    expect "SIG$sig: the receiver runs" running
    signal_stop "$sig" "$pid" "$run" 300 run sandbox
    expect "SIG$sig: the simulated board refused no command" 'grep -qx "refused 0" "$run/gnssboard.state"'
    [ $rc -eq $want ] || cat "$work/$sig.out"
done
# A run that saves its file systems (--save-fs) keeps its card whole when a
# signal ends it, however long the copy takes (here 8 s, longer than the grace
# a sandbox gets to end).
run=$work/run-save
VINTO_SANDBOX_SAVE_PAUSE=8 "$top/sim/sandbox/vinto-sandbox" --tools "$build/sim/sandbox" --run "$run" \
    --save-fs -- /bin/sh -c 'echo recorded >/.sim/card/kept; : >"$VINTO_SANDBOX_RUN/started"; exec sleep 600' \
    </dev/null >"$work/save.out" 2>&1 &
pid=$!
poll_until 600 '[ -e "$run/started" ]' 'kill -0 "$pid" 2>/dev/null'
expect "save: the program runs" '[ -e "$run/started" ]'
# As the survey day's runner ends a unit: SIGTERM to the launcher alone.
kill -TERM "$pid"
wait "$pid"
rc=$?
expect "save: the run ends with status 143 ($rc)" '[ $rc -eq 143 ]'
expect "save: the card was saved whole" '[ "$(cat "$run/fs/card/kept" 2>/dev/null)" = recorded ]'
expect_summary
