# Set-up and waits shared by the shell system tests that run the program in
# the sandbox. Source it after expect.sh:
#   sandbox_work NAME   a scratch folder $work (/tmp/NAME.XXXXXX, see scratch in
#                       expect.sh) holding the sandbox's run folder $run
#   sandbox_console     the FIFO $work/console on descriptor 7, to feed the
#                       launched program's input (console LINE writes to it)
# Once the launcher runs in the background with its process id in $pid:
#   wait_for TENTHS 'CONDITION'   until the condition holds, the program ends
#                       or TENTHS tenths of a second pass (-1: while it runs)
# With the program's output in $work/out and the controller's lines on the
# console (the simulated Bluetooth module's):
#   connect_controller N  the controller connects once the module has been set
#                       up N times (again after each restart) and is answered
# Tests that must fit a time limit and end cleanly however they end:
#   sandbox_budget SECONDS  every await below ends by then (from now)
#   sandbox_started PID  the launcher runs as PID (its process, or the timeout
#                       command's that runs it): on exit, by the end of the
#                       script, an error or a signal, it is stopped before
#                       $work goes (scratch_end); a script killed outright
#                       (SIGKILL, as ctest's time limit ends a test) runs no
#                       trap, so a guard outside its process tree then stops
#                       the launcher and ends $work the same way
#   await SECONDS STEP 'CONDITION'  until the condition holds (poll_until), at
#                       most SECONDS and never past the budget; on time-out,
#                       or when the run has ended, it names the step it waited
#                       for and fails
identity=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../sim" && pwd)/with-identity

sandbox_work() {
    scratch "$1"
    run=$work/run
    mkdir -p "$run"
}
sandbox_console() {
    mkfifo "$work/console"
    exec 7<>"$work/console"
}
console() { printf '%s\n' "$*" >&7; }

sandbox_budget() {
    mono_us
    budget_end=$((MONO_US + $1 * 1000000))
}
sandbox_stop() {
    if [ -n "${sandbox_pid:-}" ] && kill -0 "$sandbox_pid" 2>/dev/null; then
        kill -TERM "$sandbox_pid" 2>/dev/null
        wait "$sandbox_pid" 2>/dev/null
    fi
    sandbox_pid=
}
# started_at PID: the start time of a process (its clock ticks since boot)
# into STARTED_AT, "" when it is gone; read without starting a process, so
# that a process id used again is told apart.
started_at() {
    local f
    STARTED_AT=
    read -r -a f 2>/dev/null </proc/"$1"/stat && STARTED_AT=${f[21]}
}
sandbox_guard() {
    local me=$BASHPID mine launcher=$1 theirs
    started_at "$me"
    mine=$STARTED_AT
    started_at "$launcher"
    theirs=$STARTED_AT
    # Twice in the background: the guard's parent ends at once, so the guard
    # is nobody's child here and a kill of this process tree misses it. It
    # holds none of the script's descriptors (ctest reads its output to EOF).
    (
        (
            exec </dev/null >/dev/null 2>&1 7>&-
            while started_at "$me" && [ "$STARTED_AT" = "$mine" ]; do nap 1; done
            [ -d "$work" ] || exit 0
            started_at "$launcher"
            if [ -n "$STARTED_AT" ] && [ "$STARTED_AT" = "$theirs" ]; then
                kill -TERM "$launcher"
                poll_until 60 'started_at "$launcher"; [ "$STARTED_AT" != "$theirs" ]'
            fi
            failed=1
            scratch_end 137
        ) &
    )
}
sandbox_started() {
    sandbox_pid=$1
    pid=$1
    sandbox_guard "$1"
    trap 'rc=$?; sandbox_stop; scratch_end $rc' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
await() {
    local secs=$1 step=$2
    if [ -n "${budget_end:-}" ]; then
        mono_us
        [ $((budget_end - MONO_US)) -ge $((secs * 1000000)) ] || secs=$(((budget_end - MONO_US) / 1000000))
        [ "$secs" -ge 0 ] || secs=0
    fi
    poll_until "$secs" "$3" '[ -z "${sandbox_pid:-}" ] || kill -0 "$sandbox_pid" 2>/dev/null' && return 0
    if [ -n "${sandbox_pid:-}" ] && ! kill -0 "$sandbox_pid" 2>/dev/null; then
        echo "the run ended while waiting for: $step"
    else
        echo "TIMED OUT (after $secs s) waiting for: $step"
    fi
    return 1
}

wait_for() {
    local tenths=$1
    # -1: for as long as the program runs (a day, for the bound).
    [ "$tenths" -ge 0 ] || tenths=864000
    poll_until $(((tenths + 9) / 10)) "$2" 'kill -0 $pid 2>/dev/null'
}
# val KEY FILE: the last value of KEY in a simulated peer's state file.
val() { sed -n "s/^$1 //p" "$2" 2>/dev/null | tail -n 1; }
# to_com1 LINE: a line typed on the maintenance port (given up after 10 s
# when the run, which reads the port's pipe, has ended).
to_com1() { timeout 10 sh -c 'printf "%s\r\n" "$1" >"$2"' to_com1 "$1" "$run/tty/ttyHSL0.in"; }

# The controller's component-version answers (message 1501) so far.
answers_1501() { grep -ao "\[frame 1501," "$work/out" | wc -l; }
connect_controller() {
    local setups=$1 answers asked=0
    await 240 "the Bluetooth module set up (start $setups)" \
        '[ "$(grep -ac "BT init success" "$work/out")" -ge "$setups" ]' || return 1
    console /connect
    answers=$(answers_1501)
    # The controller asks again each second until the receiver answers.
    await 60 "an answer to the controller's version request" \
        '[ "$(answers_1501)" -gt "$answers" ] || { [ $((asked++ % 10)) = 0 ] && console "log compversion" && false; }'
}
