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

work=$(mktemp -d /tmp/vinto-stop-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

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
    until running || ! kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    expect "SIG$sig: the receiver runs" running
    signal_stop "$sig" "$pid" "$run" 300 run sandbox
    expect "SIG$sig: the simulated board refused no command" 'grep -qx "refused 0" "$run/gnssboard.state"'
    [ $rc -eq $want ] || cat "$work/$sig.out"
done
expect_summary
