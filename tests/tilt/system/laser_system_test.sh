#!/bin/bash
# A family-1 unit in the sandbox with the simulated laser range finder on
# UART2, the simulated board and a connected field controller behind the
# simulated Bluetooth module: the laser is detected, the controller switches
# it on and asks for continuous ranging, and the "$GNCLR" and "$GNCLC"
# sentences reach the controller well formed, "$GNCLR" carrying the laser's
# distance less the module's 4 mm offset.
#   laser_system_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD LASER BTMODULE
set -u
launcher=$1 tools=$2 vinto=$3 board=$4 laser=$5 btmodule=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/expect.sh"
. "$here/../../support/sandbox_test.sh"

sandbox_work laser-test
sandbox_console # the controller's lines, typed into the module's console

timeout -s TERM 110 "$launcher" --tools "$tools" --run "$run" --power log \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet" \
    --peer "ttyHSL2=$laser --power-pin 'exp 0x22 5' --distance 2345" \
    --peer "ttyHS0=$btmodule --connect --console" \
    -- "$identity" T100 - "$vinto" <&7 >"$work/out" 2>&1 &
pid=$!

lval() { val "$1" "$run/laser.state"; }
controller() { console "$1"; }
# The sentences the controller received, as the module's console shows them
# (CR and LF written as \r and \n).
sentences() { sed -n "s/^\[sentence\] \(\\\$$1,.*\)$/\1/p" "$work/out" | tr -d '\r'; }

# An NMEA sentence "$BODY*HH\r\n": HH the XOR of the bytes of BODY.
nmea_ok() {
    local s=$1
    case $s in
    \$*\*[0-9A-F][0-9A-F]'\r\n') ;;
    *) return 1 ;;
    esac
    local body=${s#\$} sum=0 c
    body=${body%%\**}
    local want=${s##*\*}
    want=${want%'\r\n'}
    for ((i = 0; i < ${#body}; i++)); do
        printf -v c '%d' "'${body:i:1}"
        sum=$((sum ^ c))
    done
    [ "$(printf '%02X' $sum)" = "$want" ]
}

wait_for 400 'grep -aq "Laser_Read_Thread id:" "$work/out"'
expect "the laser is detected as the newer module" \
    'grep -aq "check laser module failed! new" "$work/out" && [ "$(lval kind)" = new ]'

controller "set laser on"
wait_for 100 '[ "$(lval measuring)" = 1 ]'
expect "the controller's command powers the laser and starts its measuring" \
    '[ "$(lval powered)" = 1 ] && [ "$(lval measuring)" = 1 ]'
controller "set laser survey auto"
controller "log gnclr ontime 1"
controller "log gnclc ontime 1"
wait_for 200 'sentences GNCLR | grep -q ",2\.341,00,"'
wait_for 100 '[ "$(sentences GNCLC | wc -l)" -ge 2 ]'
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null

clr=$(sentences GNCLR | grep ",2\.341,00," | tail -n 1)
expect "\$GNCLR carries the simulated distance, 2345 mm less 4 mm (${clr:-none})" \
    '[[ "$clr" =~ ^\$GNCLR,([0-9]{6}\.[0-9]{2})?,2\.341,00,\* ]]'
bad_clr=0
for s in $(sentences GNCLR); do nmea_ok "$s" || bad_clr=$((bad_clr + 1)); done
expect "every \$GNCLR well formed: header, checksum, CR LF ($(sentences GNCLR | wc -l) sent, $bad_clr bad)" \
    '[ "$(sentences GNCLR | wc -l)" -ge 1 ] && [ $bad_clr = 0 ]'
bad_clc=0
for s in $(sentences GNCLC); do nmea_ok "$s" || bad_clc=$((bad_clc + 1)); done
expect "every \$GNCLC well formed ($(sentences GNCLC | wc -l) sent, $bad_clc bad)" \
    '[ "$(sentences GNCLC | wc -l)" -ge 2 ] && [ $bad_clc = 0 ]'
expect "the checksum check refuses a changed sentence" \
    '! nmea_ok "\$GNCLR,,2.341,00,*00\r\n" && ! nmea_ok "\$GNCLR,,2.341,00,*59"'
if [ $failed -gt 0 ]; then
    grep -a "GNCL\|aser" "$work/out" | tail -n 40
    cat "$run/laser.state" 2>/dev/null
fi
expect_summary
