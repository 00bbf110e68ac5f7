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

wait_for() {
    local tenths=$1
    # -1: for as long as the program runs (a day, for the bound).
    [ "$tenths" -ge 0 ] || tenths=864000
    poll_until $(((tenths + 9) / 10)) "$2" 'kill -0 $pid 2>/dev/null'
}
# val KEY FILE: the last value of KEY in a simulated peer's state file.
val() { sed -n "s/^$1 //p" "$2" 2>/dev/null | tail -n 1; }
# to_com1 LINE: a line typed on the maintenance port.
to_com1() { printf '%s\r\n' "$1" >"$run/tty/ttyHSL0.in"; }

# The controller's component-version answers (message 1501) so far.
answers_1501() { grep -ao "\[frame 1501," "$work/out" | wc -l; }
connect_controller() {
    local answers n=0
    wait_for 300 '[ "$(grep -ac "BT init success" "$work/out")" -ge "$1" ]'
    console /connect
    answers=$(answers_1501)
    until [ "$(answers_1501)" -gt "$answers" ] || [ $n -ge 30 ]; do
        console "log compversion"
        wait_for 10 '[ "$(answers_1501)" -gt "$answers" ]'
        n=$((n + 1))
    done
    [ "$(answers_1501)" -gt "$answers" ]
}
