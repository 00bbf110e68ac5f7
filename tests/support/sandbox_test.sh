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
#                       $work is removed
#   await SECONDS STEP 'CONDITION'  until the condition holds (checked every
#                       0.1 s), at most SECONDS and never past the budget;
#                       on time-out, or when the run has ended, it names the
#                       step it waited for and fails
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

sandbox_budget() { budget_end=$((SECONDS + $1)); }
sandbox_stop() {
    if [ -n "${sandbox_pid:-}" ] && kill -0 "$sandbox_pid" 2>/dev/null; then
        kill -TERM "$sandbox_pid" 2>/dev/null
        wait "$sandbox_pid" 2>/dev/null
    fi
    sandbox_pid=
}
sandbox_started() {
    sandbox_pid=$1
    pid=$1
    trap 'sandbox_stop; exec 7>&- 2>/dev/null; rm -rf "$work"' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
await() {
    local secs=$1 step=$2 limit=$((SECONDS + $1))
    if [ -n "${budget_end:-}" ] && [ "$limit" -gt "$budget_end" ]; then
        limit=$budget_end
    fi
    while :; do
        eval "$3" && return 0
        if [ -n "${sandbox_pid:-}" ] && ! kill -0 "$sandbox_pid" 2>/dev/null; then
            eval "$3" && return 0
            echo "the run ended while waiting for: $step"
            return 1
        fi
        if [ "$SECONDS" -ge "$limit" ]; then
            echo "TIMED OUT (after at most $secs s) waiting for: $step"
            return 1
        fi
        sleep 0.1
    done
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
