#!/bin/bash
# A survey day, shortened (sim/run-day): base and rover units, the loopback
# caster, the rover's controller console and a caster outage of a few seconds.
# The NTRIP server retries a lost caster only after a minute, so the outage
# need not last longer to show both units reconnecting. Checked with tools
# that no one here wrote (rtklib's convbin and rnx2rtkp) and with the
# simulated peers' own records, and this machine is left as it was.
#   day_system_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1 build=$2
. "$src/tests/support/expect.sh"
# A missing tool skips the test, except under tests/run_all.sh, which needs
# every check to run (VINTO_REQUIRE_ORACLES).
for t in socat convbin rnx2rtkp python3 ip; do
    command -v $t >/dev/null && continue
    echo "$t is not installed"
    [ "${VINTO_REQUIRE_ORACLES:-0}" != 0 ] && exit 1
    exit 77
done
check=$src/tests/day/day_check.py

scratch day-test
mark=day-test-$$-$RANDOM
# What a run could leave on this machine: interfaces, addresses, routes,
# System V objects, listening sockets, the name files
# and mounts.
host_state() {
    ip -o link show | sed -E 's/ +qlen [0-9]+//' | awk '{print $2, $(NF-2), $(NF-1), $NF}'
    ip -o addr show
    ip route show table all
    ipcs -m -s 2>/dev/null | awk '$1 ~ /^0x/ {print $1, $2}'
    ss -ltnH 2>/dev/null | awk '{print $4}' | grep -E ':(2101)$'
    md5sum /etc/hosts /etc/resolv.conf 2>/dev/null
    grep -c " $work" /proc/self/mountinfo
}
before=$(host_state)

day=$work/day
VINTO_DAY_MARK=$mark VINTO_BUILD_DIR=$build timeout -s TERM 420 \
    "$src/sim/run-day" --run "$day" --no-build --quiet --phase 15 --outage 5 --settle 90 \
    >"$work/run.out" 2>&1
rc=$?
[ $rc -eq 77 ] && { cat "$work/run.out"; exit 77; }
expect "the day ran to its end (status $rc)" '[ $rc -eq 0 ]'

# Corrections: base board -> NTRIP server -> caster -> NTRIP client -> rover board.
# A caster keeps nothing for a client that is away: frames are lost while the
# rover or the base is disconnected (before the rover first connects, and
# after the outage until both are back, in whichever order they come), never
# while both are connected. When each was connected is the caster's log.
expect "every RTCM 3 frame taken by the rover's board was sent by the base's, in order, and none was lost while both units were connected" \
    'python3 "$check" frames "$day/base/frames.log" "$day/rover/frames.log" \
         "$day/caster/ntripcaster.log" "$day/caster/caster.events" BASE01 2000'
rx=$(sed -n 's/^rtcm_rx //p' "$day/rover/gnssboard.state")
expect "the rover's board took ${rx:-no} frames, none with a broken CRC-24Q" \
    '[ "${rx:-0}" -gt 50 ] && grep -qx "rtcm_bad 0" "$day/rover/gnssboard.state"'
expect "the rover reached a fixed solution, and again after the outage" \
    'grep -q "rover fixed$" "$day/day.log" && grep -q "rover fixed again" "$day/day.log"'
expect "the controller saw the rover's fixed positions" \
    'grep -Eq "^\[sentence\] \\\$G[PN]GGA,([^,]*,){5}4," "$day/rover.out"'
# The receiver hands the Bluetooth module's own texts ("OK" to its set-up, "IM_CONN") to
# the board as controller lines; the board answers them as the unknown commands they are.
expect "the boards refused no command of the receiver" \
    'grep -qx "refused 0" "$day/base/gnssboard.state" &&
     ! grep "^refused_command " "$day/rover/gnssboard.state" | grep -vxE "refused_command (OK|IM_CONN|IM_READY)"'
expect "the caster refused nothing" \
    '! grep -h "^refused " "$day/caster"/ntripcaster.state* | grep -vx "refused 0"'

# The card.
vmb=$(ls "$day"/rover/fs/card/record/dayraw/ROVER01[0-9][0-9][0-9][0-9][0-9][0-9][0-9].vmb 2>/dev/null | head -n 1)
yy=$(date -u +%y)
obs=$(ls "$day"/rover/fs/card/record/dayrinex/ROVER01[0-9][0-9][0-9][0-9][0-9][0-9][0-9].${yy}O 2>/dev/null | head -n 1)
nav=${obs%O}N
expect "the rover's card holds the raw file (${vmb##*/})" '[ -s "$vmb" ]'
expect "and the RINEX observation and navigation files (${obs##*/})" '[ -s "$obs" ] && [ -s "$nav" ]'
mkdir -p "$work/cv"
(cd "$work/cv" && timeout 60 convbin -r nov -v 3.02 -od -os -o raw.obs -n raw.nav "$vmb" >/dev/null 2>&1)
expect "convbin reads the raw file" 'grep -q "^>" "$work/cv/raw.obs" 2>/dev/null'
expect "our RINEX observations equal convbin's from the raw file" \
    'python3 "$check" obs "$obs" "$work/cv/raw.obs"'
(cd "$work/cv" && timeout 60 rnx2rtkp -p 0 -o ours.pos "$obs" "$nav" >/dev/null 2>&1)
positions=$(grep -vc '^%' "$work/cv/ours.pos" 2>/dev/null)
expect "rnx2rtkp solves ${positions:-no} positions from our observation and navigation files" \
    '[ "${positions:-0}" -gt 10 ]'
expect "the RINEX recording has no gap, the outage included" 'python3 "$check" epochs "$obs" 1.5'

# The controller console.
expect "the console received the record reports (1313 start, 1311 status, 1312 file list)" \
    'grep -q "^\[frame 1313," "$day/rover.out" && grep -q "^\[frame 1311," "$day/rover.out" &&
     grep -q "^\[frame 1312," "$day/rover.out"'
expect "and status events (1320)" 'grep -q "^\[frame 1320," "$day/rover.out"'

# The outage.
expect "the caster went down and came back" \
    'grep -q "caster down" "$day/caster/caster.events" && [ "$(grep -c "caster up" "$day/caster/caster.events")" -eq 2 ]'
expect "both units are connected to the new caster" \
    'grep -qx "sources 1" "$day/caster/ntripcaster.state.day-end" &&
     grep -qx "clients 1" "$day/caster/ntripcaster.state.day-end"'
tries=$(grep -c "Connection refused" "$day/caster/link.log" 2>/dev/null)
expect "the units tried the missing caster with back-off (${tries:-0} tries in 5 s)" \
    '[ "${tries:-0}" -ge 1 ] && [ "${tries:-0}" -le 8 ]'
expect "no unit restarted" '! grep -q "vinto-sandbox: restart" "$day/base.out" "$day/rover.out"'
# In the sanitizer builds the programs report what they find on their output.
expect "no sanitizer report from the units, their peers or the caster" \
    '! grep -qs -e "ERROR: AddressSanitizer" -e "runtime error:" -e "WARNING: ThreadSanitizer" \
        "$day"/*.out "$day"/caster/ntripcaster.log'

# Ctrl-C in the middle of a day, as a terminal sends it to the runner's
# process group: every sandbox and peer ends. The runner starts as from a
# terminal, with SIGINT not ignored, however this test was started (a shell
# ignores it in what it starts in the background).
set -m
VINTO_DAY_MARK=$mark-int VINTO_BUILD_DIR=$build env --default-signal=INT \
    "$src/sim/run-day" --run "$work/int" --no-build --quiet \
    </dev/null >"$work/int.out" 2>&1 &
pid=$!
set +m
poll_until 600 'grep -qs "datarecord start" "$work/int/day.log"' 'kill -0 $pid 2>/dev/null'
expect "a second day is recording" 'grep -qs "datarecord start" "$work/int/day.log"'
kill -INT -- -$pid
wait $pid
rc=$?
expect "Ctrl-C ends it with status 130 ($rc)" '[ $rc -eq 130 ]'
left=1
poll_until 30 'left=$(grep -l "VINTO_DAY_MARK=$mark-int" /proc/[0-9]*/environ 2>/dev/null | wc -l); [ "$left" -eq 0 ]'
expect "and leaves no process ($left)" '[ "$left" -eq 0 ]'

# This machine.
left=$(grep -l "VINTO_DAY_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null | wc -l)
expect "no process of the run is left ($left)" '[ "$left" -eq 0 ]'
after=$(host_state)
expect "this machine's interfaces, routes, IPC objects, ports and mounts are as before" \
    '[ "$before" = "$after" ] || { diff <(printf "%s\n" "$before") <(printf "%s\n" "$after"); false; }'

if [ $failed -gt 0 ]; then
    tail -n 20 "$day/day.log" "$work/run.out"
    cat "$day/rover/gnssboard.state" "$day/caster/ntripcaster.state" 2>/dev/null
fi
expect_summary
