#!/bin/bash
# The whole program in the sandbox (a K300: radio, network, tilt, recording)
# driven by a controller through every command of its command list that the
# sandbox can take, while a terminal on the maintenance port keeps changing
# the work mode and the tilt and sentence settings. Every controller line is
# answered, every maintenance command acknowledged, the board refuses only the
# lines it does not speak; in the ThreadSanitizer build this is the race check
# of the command paths: any report fails it.
# Left out: the commands that restore, restart or shut the receiver down or
# reset the board ("freset", "debug", "reset", "do20 rewrite done"; "$$SG" is
# sent with bytes that are not the shut-down), the laser lines (a K300 has no
# laser: their handlers do not take them, and "set insmode laser" would switch
# a laser on through UART2, where this unit has its radio), and "testupgrade
# os" (a fetch that cannot succeed here, then a fixed 8 s wait of the link's
# thread; its own tests drive it).
#   controller_race_test.sh SOURCE_DIR BUILD_DIR CAPTURE
set -u
src=$1 build=$2 capture=$3
. "$src/tests/support/expect.sh"

scratch controller-race
run=$work/run
mkdir -p "$run"
pid= com1_pid=
cleanup() {
    local rc=$?
    exec 7>&- 2>/dev/null
    [ -n "$com1_pid" ] && kill "$com1_pid" 2>/dev/null && wait "$com1_pid" 2>/dev/null
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    scratch_end $rc
}
trap cleanup EXIT

mkfifo "$work/console"
exec 7<>"$work/console"
# The launcher's own limit only ends a run that hangs; every step below waits
# for what it needs.
timeout -s TERM 600 "$src/sim/sandbox/vinto-sandbox" --tools "$build/sim/sandbox" --run "$run" \
    --power log --card-size 256m --board "$src/sim/config/unit.board" \
    --peer "ttyHSL1=$build/sim/gnssboard/gnssboard --serial SIM0000001 --quiet" \
    --peer "ttyHSL2=$build/sim/radio/radio" \
    --peer "ttyHS0=$build/sim/btmodule/btmodule-sim --console" -- \
    "$src/sim/with-identity" K300 "$src/sim/config/rover.txt" \
    "$src/sim/with-caster" "$build/sim/ntripcaster/ntripcaster" "$capture" \
    "$build/src/vinto" <"$work/console" >"$work/out" 2>&1 &
pid=$!

out=$work/out com1_out=$run/tty/ttyHSL0.out state=$run/gnssboard.state radio_state=$run/radio.state
# wait_for SECONDS COMMAND...: until the command succeeds or the run ends; the
# seconds only bound a hung program, they are no timing rule.
wait_for() {
    local secs=$1 cmd
    shift
    printf -v cmd '%q ' "$@"
    poll_until "$secs" "$cmd" 'kill -0 $pid 2>/dev/null'
}
count() { grep -ac -- "$1" "$2" 2>/dev/null; }
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }
console() { printf '%s\n' "$1" >&7; }
oks() { count '^\[ok\]' "$out"; }
acks() { count 'DO20 command ok!' "$com1_out"; }

# The controller's lines, one for each command of the list it may send here,
# in an order that leaves the receiver as it found it where that matters. All
# but the correction frame are answered with the OK text.
vd=$'$$VD\x18 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF6'
lines=(
    "set datalink com3 on" "set datalink com3 off" "set datalink com2 on" "saveconfig"
    "log do20 version" "tst connect lemo uhfcmd" "tst connect lemo lcd" "tst connect lemo com1"
    "tst connect lemo do20" "log autotest" "gnss off" "gnss on" "set sys on"
    "log rawephemb onchanged" "unlog rawephemb" "unlog galephemerisb" "fix auto" "fix none"
    "fix position 31.5 120.25 12.5" "fix none" "tst setcors disconn"
    "log gprs rtcm1074b ontime 1" "log bluetooth cmrobsb ontime 1" "log radio rtcm1074b ontime 1"
    "log radio cmrobsb ontime 1"
    "TCP Server a b c d 127.0.0.1 2101" "cors srctable a b c BASE user srcpw"
    "\$\$01set repet mode" "\$\$01cancel repet mode" "\$\$01set airbt 52000"
    "\$\$0000A4550000111*44" "\$\$00118readpara*28" $'$$RSx\t012345678H' "\$\$RAx12" "\$\$SGxxx" "\$\$RJx0"
    "$vd" "set cpufreq 1" "log modelfeaturesb" "brevacloud 127.0.0.1 59510" "smartbase on" "smartbase off"
    "log tiltcompensationparab ontime 1" "unlog tiltcompensationparab"
    "log inscalculationresultb ontime 1" "unlog inscalculationresultb" "log tiltsensorstatusb"
    "log insrtkstatusb ontime 1" "unlog insrtkstatusb" "get insrtk infor" "com2 auto auto on"
    "interfacemode radio auto auto on" "unlog laserrangingb" "log laserrangingb ontime 1 0 0"
    "tst laser cntinus auto" "set anthigh 1" "set antheight 1.8" "insrtk reset" "insrtk init"
    "set insmode rod" "set rtkfreq 5" "rtkdynamics foot"
    "set insrtk check quality time 3" "set insrtk on" "insrtk debug on" "set insrtk spath 2 2" "set insrtk fastinit on"
    "set freealignment 1" "tst setcom2 apn user pw" "tst readapn" "unlog eventb" "log eventb onchanged"
    "insrtk debug 2" "insrtk debug off" "tst ins fake off" "tst ins sam 1" "tst ins stat 1" "unlogall"
    "unlogall gprs" "set rtkdeadreckon 32" "log datarecord" "log recordfile 2024-01-01 2024-12-31"
    "set datarecord race 0 1 60 1 0 0 0" "set datarecord start" "log antenna" "set antenna 1.5 0"
    "set datarecord stop" "delfile race nothing" "set lemo usb" "set cp2102n on" "set cp2102n off"
    "bt test" "unlog compversion" "log compversion" "unlog gpgga" "set ionodelay high"
    "set ionodelay auto" "do20 rewrite" "set sn SIM0000001" "set hwversion K300" "set rtcmforward off"
    "set ppp off" "set sbassys waas" "\$\$01SET LORA" "\$\$01set fsk" "rtkqualitylevel normal"
    "log gnetc ontime 1" "unlog gnetc" "log gnclc ontime 1" "unlog gnclc" "log gnclr ontime 1"
    "unlog gnclr" "unlog rangecmpb" "log rangecmpb ontime 1" "log version"
    "TCP Client a b c d 127.0.0.1 2101" "cors srctable a b c MNT user pw"
)
unanswered=1

# The maintenance port's rounds: work mode, tilt and sentence settings, each
# line acknowledged ("set insrtk check quality time " and "set rtkdeadreckon "
# are silent).
com1_lines=(
    "fix position 31.5 120.25 12.5" "fix none"
    "set antheight 1.8" "set rtkfreq 5" "rtkdynamics foot" "set insmode rod" "set insrtk spath 2 2"
    "set insrtk check quality time 3" "set rtkdeadreckon 32" "tst ins sam 1" "tst ins stat 1"
    "tst ins fake off" "insrtk debug 2" "set freealignment on" "set datalink radio on"
    "set datalink radio off" "log gnetc ontime 1" "log gnclc ontime 2" "log gnclr ontime 2" "unlog gnclr"
    "unlog gnetc" "log eventb onchanged" "set statevent debug off"
)
com1_silent=2
com1_round() {
    local l
    for l in "${com1_lines[@]}"; do
        printf '%s\r\n' "$l"
    done >"$run/tty/ttyHSL0.in"
}

bt_ready() { grep -aqs "BT init success" "$out"; }
com1_ready() { grep -aqs "Com1_Rec_Thread id:" "$out"; }
expect "the program starts its Bluetooth link and its maintenance port" 'wait_for 300 bt_ready && wait_for 60 com1_ready'
console /connect
# Answered once connected (asked again while no answer comes).
answered() {
    local i n
    for ((i = 0; i < 30; i++)); do
        n=$(oks)
        console "log eventb onchanged"
        wait_for 5 at_least '^\[ok\]' "$out" $((n + 1)) && return 0
    done
    return 1
}
# The identity request has no OK text: its answer shows that every line sent
# before it has been answered.
identity='^\[\$\$frame\] \$\$SI.*#'
all_answered() {
    local n
    n=$(count "$identity" "$out")
    console '$$SI'
    wait_for "$1" at_least "$identity" "$out" $((n + 1))
}
expect "the controller is answered" 'answered && all_answered 60'

# The maintenance port's rounds run until the controller's lines are done,
# each round waiting for its acknowledgements.
rounds_file=$work/rounds
echo 0 >"$rounds_file"
(
    rounds=0
    per_round=$((${#com1_lines[@]} - com1_silent))
    until [ -e "$work/controller-done" ] && [ $rounds -ge 1 ]; do
        com1_round
        rounds=$((rounds + 1))
        wait_for 120 at_least 'DO20 command ok!' "$com1_out" $((rounds * per_round)) || exit 1
        echo $rounds >"$rounds_file"
    done
) &
com1_pid=$!

start=$(oks)
for l in "${lines[@]}"; do
    console "$l"
done
expect "every controller line taken (${#lines[@]} lines)" 'all_answered 300'
touch "$work/controller-done"
wait "$com1_pid"
com1_rc=$?
com1_pid=
rounds=$(cat "$rounds_file")
expect "every maintenance command acknowledged ($rounds rounds)" \
    '[ $com1_rc = 0 ] && [ "$(acks)" = $((rounds * (${#com1_lines[@]} - com1_silent))) ]'
# A command carried out by another thread of the program is answered from
# there, and its OK text may come after the identity's answer: wait for the
# count (all came in every run), then check that no line was answered twice.
wait_for 60 at_least '^\[ok\]' "$out" $((start + ${#lines[@]} - unanswered))
expect "every controller line answered once ($(($(oks) - start)) OK texts)" \
    '[ "$(oks)" = $((start + ${#lines[@]} - unanswered)) ]'
expect "the self-test ran to its end" 'wait_for 120 grep -aqs "TESTINFOR end" "$out"'
expect "the NTRIP client takes the caster's corrections" \
    'wait_for 120 grep -aqs "^rtcm_rx [1-9]" "$state"'
exec 7>&-
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null
pid=

# The Bluetooth module's own texts reach the board too, which refuses them.
expect "the board refused no command of the receiver" \
    '! grep "^refused_command " "$state" | grep -vxE "refused_command (OK|IM_CONN|IM_READY)"'
# While the maintenance port is bridged to UART2 (a controller command turns
# the bridge on, another off), the radio hears the terminal's lines too.
from_terminal() {
    local r l
    while read -r r; do
        for l in "${com1_lines[@]}"; do
            [ "$r" = "refused_item $l" ] && continue 2
        done
        echo "the radio refused: $r"
        return 1
    done < <(grep "^refused_item " "$radio_state")
}
expect "the radio refused only the terminal's lines it heard over the bridge" from_terminal
if [ $failed -gt 0 ]; then
    grep -av '^\[sentence\]\|^\[frame\|^\[pass' "$out" | tail -n 60
    cat "$state" 2>/dev/null
fi
# In the ThreadSanitizer build the program (and the peers) report any data
# race they meet.
expect "no data race reported" '! grep -aqs "WARNING: ThreadSanitizer" "$out"'
grep -a -A40 "WARNING: ThreadSanitizer" "$out" | head -n 400
expect_summary
