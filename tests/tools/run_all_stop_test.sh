#!/bin/bash
# A SIGTERM to tests/run_all.sh while a stage's command runs with its output
# discarded (the configure step): the run ends with status 143 and its stage
# summary still reaches the run's standard output, and nothing it started is
# left. cmake is a stand-in first on PATH that says it started and waits to
# be ended; nothing is built.
#   run_all_stop_test.sh SOURCE_DIR
set -u
top=$1
. "$top/tests/support/expect.sh"
. "$top/tests/support/signal_stop.sh"

scratch run-all-stop-test
mkdir "$work/bin"
printf '#!/bin/bash\n: >"%s/cmake-started"\nexec sleep infinity\n' "$work" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
mark=run-all-stop-test-$$-$RANDOM
# In a process group of its own, as from a terminal. The run's own /tmp (a
# mount namespace, as root) is left out: it would hide this test's stand-in.
set -m
RUN_ALL_STOP_TEST=$mark VINTO_RUN_ALL_TMP=own PATH="$work/bin:$PATH" \
    "$top/tests/run_all.sh" quick </dev/null >"$work/out" 2>"$work/err" &
pid=$!
set +m
poll_until 120 '[ -e "$work/cmake-started" ]' 'kill -0 $pid 2>/dev/null'
if grep -q "This machine lacks" "$work/err"; then
    cat "$work/err"
    exit 77
fi
expect "the configure step runs (the stand-in)" '[ -e "$work/cmake-started" ]'
kill -TERM "$pid"
wait "$pid"
rc=$?
expect "SIGTERM ends the run with status 143 ($rc)" '[ $rc -eq 143 ]'
expect "the stage summary reaches the run's output" \
    'grep -q "^==== stage durations ====" "$work/out" && grep -q "s  release build and tests$" "$work/out" &&
     grep -q "s  in all$" "$work/out"'
n=1
poll_until 30 'n=$(left "RUN_ALL_STOP_TEST=$mark"); [ "$n" -eq 0 ]'
expect "nothing the run started is left ($n)" '[ "$n" -eq 0 ]'
[ $failed -eq 0 ] || cat "$work/out" "$work/err"
expect_summary
