#!/bin/bash
# The soak run (tests/soak/soak.sh), started in a process group of its own as
# a terminal starts it, ends what it started however it ends: a run directory
# too long for the caster's socket is refused before anything starts; a step
# that fails (the unit's program ends at once), a run that reaches its end,
# SIGTERM while the sandboxes start and SIGINT while it samples each leave no
# process of it running, with the status that says how it ended.
#   soak_stop_test.sh SOURCE_DIR BUILD_DIR
set -u
top=$1 build=$2
. "$top/tests/support/expect.sh"
. "$top/tests/support/signal_stop.sh"
command -v socat >/dev/null || { echo "socat is not installed"; exit 77; }
set -m   # each background job in a process group of its own, signals not ignored

work=$(mktemp -d /tmp/vinto-soak-stop-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
# As from a terminal: the signals not ignored, however this test was started.
soak() {
    VINTO_BUILD_DIR=$build env --default-signal=INT,TERM,HUP "$top/tests/soak/soak.sh" --no-build "$@" </dev/null
}
# Processes of a run carry its run directory in their environment (see left).
none_left() {
    local n of=$1
    poll_until 30 'n=$(left "$of"); [ "$n" -eq 0 ]'
}

# Refused before anything starts.
long=$work/$(printf 'd%.0s' {1..80})
soak --run "$long" >"$work/long.out" 2>&1
rc=$?
expect "a run directory too long for the socket: refused (status $rc)" \
    '[ $rc -eq 2 ] && grep -q "too long a path for the caster.s socket" "$work/long.out"'
expect "a run directory too long for the socket: nothing made or left" '[ ! -e "$long" ] && none_left "$long"'

# A step that fails: the unit's program ends at once.
run=$work/fails
soak --minutes 1 --warmup 0 --wrap false --run "$run" >"$work/fails.out" 2>&1
rc=$?
[ $rc -eq 77 ] && { cat "$work/fails.out"; exit 77; }
expect "a failed step: status 1 (status $rc)" '[ $rc -eq 1 ] && grep -q "a sandbox ended early" "$work/fails.out"'
expect "a failed step: nothing left" 'none_left "$run"'

# To its end (a minute of sampling, the shortest run): the program still
# answers.
run=$work/whole
soak --minutes 1 --warmup 0 --run "$run" >"$work/whole.out" 2>&1
rc=$?
expect "a whole run: status 0 (status $rc)" \
    '[ $rc -eq 0 ] && grep -q "version request answered at the end: yes" "$work/whole.out"'
expect "a whole run: nothing left" 'none_left "$run"'

# SIGTERM once the caster listens, while the unit starts.
run=$work/term
soak --minutes 5 --warmup 1 --run "$run" >"$work/term.out" 2>&1 &
pid=$!
until [ -S "$run/link/caster.sock" ] || ! kill -0 $pid 2>/dev/null; do nap 0.1; done
expect "SIGTERM: the caster listens" '[ -S "$run/link/caster.sock" ]'
signal_stop TERM "$pid" "$run" 300 soak "sandboxes"

# SIGINT while it samples.
run=$work/int
soak --minutes 5 --warmup 1 --run "$run" >"$work/int.out" 2>&1 &
pid=$!
sampling() { grep -qs "^[0-9]" "$run/samples"; }
until sampling || ! kill -0 $pid 2>/dev/null; do nap 0.1; done
expect "SIGINT: the soak samples" sampling
signal_stop INT "$pid" "$run" 300 soak "sandboxes"
expect "SIGINT: no error on the terminal" '! grep -q "line [0-9]*:" "$work/int.out"'
expect_summary
