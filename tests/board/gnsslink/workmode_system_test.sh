#!/bin/bash
# The receiver program in the sandbox with the simulated GNSS board, started
# with the shipped rover and base configurations, and a rover switched to a
# base at its configured position by the web side: the board ends in the work
# mode asked for and refused none of the commands the receiver sent it.
#   workmode_system_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD GGA_PROBE SOURCE_DIR
set -u
launcher=$1 tools=$2 vinto=$3 board=$4 probe=$5 src=$6
identity=$src/sim/with-identity
. "$src/tests/support/expect.sh"

scratch workmode-test

# run NAME CONFIG 'DONE' [PROBE ARGS...]: one start of the receiver until the
# probe has done its part and the condition DONE holds (what the start-up ends
# in); the board's state is left in $work/NAME/gnssboard.state.
run() {
    local name=$1 config=$2 done=$3
    shift 3
    local dir=$work/$name
    mkdir -p "$dir"
    timeout -s TERM 300 "$launcher" --tools "$tools" --run "$dir" --power log \
        --peer "ttyHSL1=$board --serial SIM0000001" --peer "ttyHSL2=$probe $*" \
        -- "$identity" S415 "$config" "$vinto" >"$work/$name.out" 2>&1 &
    local pid=$!
    local want=$dir/gga.txt
    [ $# -gt 0 ] && want=$dir/switch.txt
    poll_until 300 '[ -s "$want" ] && eval "$done"' 'kill -0 $pid 2>/dev/null'
    kill -TERM $pid 2>/dev/null
    wait $pid 2>/dev/null
}

show() {
    tail -n 30 "$work/$1.out"
    cat "$work/$1/gnssboard.state" 2>/dev/null
}

state=$work/rover/gnssboard.state
run rover "$src/sim/config/rover.txt" \
    'grep -q "^log com2 gpgga" "$state" && grep -qx "base 0" "$state" && grep -q "gnssboard: < fix none" "$work/rover.out"'
expect "rover: the board logs GGA on com2" 'grep -q "^log com2 gpgga" "$state"'
expect "rover: the board is not a base" 'grep -qx "base 0" "$state"'
expect "rover: the base station was cancelled" 'grep -q "gnssboard: < fix none" "$work/rover.out"'
expect "rover: no command refused" 'grep -qx "refused 0" "$state"'
[ $failed -gt 0 ] && show rover

before=$failed
state=$work/base/gnssboard.state
# The start-up's last board settings (the board's rate for the fusion data)
# are through, and the board link's set-up, which runs beside them, has put
# the board port in the board's protocol.
run base "$src/sim/config/base.txt" 'grep -q "gnssboard: < set rtkfreq" "$work/base.out" &&
    grep -q "gnssboard: < interfacemode com2 compass compass on" "$work/base.out"'
# Without a position given since the last save, the base waits for one: the
# board port speaks the board's protocol and the station is not cancelled.
expect "base: the board port in the board's own protocol" \
    'grep -q "gnssboard: < interfacemode com2 compass compass on" "$work/base.out"'
expect "base: the station is not cancelled" '! grep -q "gnssboard: < fix none" "$work/base.out"'
expect "base: no command refused" 'grep -qx "refused 0" "$state"'
[ $failed -gt $before ] && show base

before=$failed
state=$work/switch/gnssboard.state
run switch "$src/sim/config/rover.txt" 'grep -qx "base 1" "$state"' --switch 1
expect "switch: the web side's operation ran ($(cat "$work/switch/switch.txt" 2>/dev/null))" \
    'grep -qx "switched 0" "$work/switch/switch.txt"'
expect "switch: the rover became a base" 'grep -qx "base 1" "$state"'
expect "switch: no command refused" 'grep -qx "refused 0" "$state"'
[ $failed -gt $before ] && show switch
# In the ThreadSanitizer build the program reports any data race it meets.
expect "no data race reported" '! grep -qs "WARNING: ThreadSanitizer" "$work"/*.out'
expect_summary
