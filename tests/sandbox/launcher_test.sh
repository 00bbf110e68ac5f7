#!/bin/bash
# sim/run-receiver as a new user calls it: wrong input is refused with its
# reason before anything is built or started; a second run on a run directory
# in use is refused and the first goes on untouched; a normal start of the
# models the README names prints no error, with a configuration file from a
# folder the sandbox does not show.
#   launcher_test.sh SOURCE_DIR BUILD_DIR
set -u
top=$1 build=$2
. "$(dirname "$0")/../support/expect.sh"
set -m

work=$(mktemp -d /tmp/vinto-launcher-test.XXXXXX)
# Outside every folder the sandbox shows (the project, the working directory).
hidden=$(mktemp -d /var/tmp/vinto-launcher-cfg.XXXXXX)
trap 'rm -rf "$work" "$hidden"' EXIT
cp "$top/sim/config/rover.txt" "$hidden/rover.txt"
: >"$hidden/unreadable.txt"
chmod 000 "$hidden/unreadable.txt"
# A test never builds: the tree is the one the test was given.
rr() { VINTO_BUILD_DIR=$build "$top/sim/run-receiver" --no-build "$@"; }

# Wrong input: status 2, the reason on stderr, no run directory made.
while IFS='|' read -r what args reason; do
    run=$work/refused-$RANDOM
    eval "rr $args --run $run" </dev/null >"$work/out" 2>"$work/err"
    rc=$?
    expect "$what: refused (status $rc)" '[ $rc -eq 2 ] && grep -q -- "$reason" "$work/err"'
    expect "$what: nothing made" '[ ! -e "$run" ]'
done <<EOT
unknown code|--hw XYZ9|no model has the hardware code "XYZ9"; the known codes: T100 .* K300 .* S415
missing file|--hw S415 --config $work/none.txt|--config: $work/none.txt does not exist
missing folder|--hw S415 --config $work/no/such/dir/x.txt|does not exist
a folder|--hw S415 --config $hidden|is not a file
configuration without code|--config $hidden/rover.txt|--config wants --hw
missing capture|--hw K300 --caster $work/none.rtcm3|--caster: .* does not exist
EOT
# A file its user cannot read (root reads every file).
if [ "$(id -u)" -ne 0 ]; then
    run=$work/refused-unreadable
    rr --hw S415 --config "$hidden/unreadable.txt" --run "$run" </dev/null >"$work/out" 2>"$work/err"
    rc=$?
    expect "unreadable: refused (status $rc)" '[ $rc -eq 2 ] && grep -q "cannot be read" "$work/err" && [ ! -e "$run" ]'
fi

# A normal start: no error line, the start-up's cue printed.
errors='error|err!|fail|cannot|can.t|no such|unable'
for hw in S415 K300; do
    run=$work/run-$hw
    rr --hw "$hw" --config "$hidden/rover.txt" --run "$run" </dev/null >"$work/$hw.out" 2>&1 &
    pid=$!
    poll_until 90 'grep -qs "BT init success" "$work/$hw.out"'
    expect "$hw: started (BT init success!)" 'grep -q "BT init success" "$work/$hw.out"'
    expect "$hw: the configuration from a folder the sandbox does not show" \
        'grep -q "StationID:ROVER01" "$run/in/ConfigFile.txt"'
    if [ $hw = K300 ]; then
        # The recorder's first look at its folder (configured "record"), on a
        # card fresh from the sandbox: the folder is made. Seen through the
        # program's own view of the file system.
        card=
        card_made() {
            vp=$(ps -e -o pid=,ppid=,comm= | awk -v top="$pid" '{ up[$1] = $2; name[$1] = $3 }
                END { for (p in name) if (name[p] == "vinto") { q = p
                      while ((q in up) && q != top && q > 1) q = up[q]
                      if (q == top) print p } }')
            card=/proc/${vp:-0}/root/mnt/mmc/mmcblk0
            [ -n "$vp" ] && [ -d "$card/record" ]
        }
        poll_until 90 card_made
        expect "$hw: the recorder made its folder on the card" '[ -d "$card/record" ]'
    fi
    if [ $hw = S415 ]; then
        # A second run on the same directory, while the first runs.
        cp "$run/cmdlog" "$work/cmdlog.before"
        rr --hw S415 --run "$run" </dev/null >"$work/second.out" 2>&1
        rc=$?
        expect "second run: refused (status $rc)" '[ $rc -eq 2 ] && grep -q "is in use by another run" "$work/second.out"'
        expect "second run: the first's command log and control socket untouched" \
            'cmp -s "$run/cmdlog" "$work/cmdlog.before" && [ -S "$run/platform.sock" ]'
        expect "second run: the first still answers" \
            '"$build/sim/sandbox/simtool" ctl "$run/platform.sock" leds 4 | grep -q "^OK"'
    fi
    kill -INT -- "-$pid"
    wait "$pid"
    out=$(grep -aiE "$errors" "$work/$hw.out" "$run"/tty/*.out 2>/dev/null)
    expect "$hw: no error line${out:+: $out}" '[ -z "$out" ]'
done
expect_summary
