#!/bin/bash
# sim/run-day as a new user calls it: wrong input is refused with one line
# naming what is wrong and status 2, before anything is made, built or
# started; a day on a run directory in use is refused and that directory left
# as it is. It never builds and never starts a day: the build tree it names
# holds stand-ins that fail at once, so a refusal that went missing fails here
# quickly.
#   day_args_test.sh SOURCE_DIR
set -u
top=$1
. "$top/tests/support/expect.sh"

work=$(mktemp -d /tmp/vinto-day-args-test.XXXXXX)
trap 'exec 9>&-; chmod -R u+w "$work"; rm -rf "$work"' EXIT
tree=$work/tree
for p in src/vinto sim/ntripcaster/ntripcaster sim/gnssboard/gnssboard sim/btmodule/btmodule-sim \
    sim/sandbox/simtool; do
    mkdir -p "$tree/${p%/*}"
    printf '#!/bin/sh\nexit 1\n' >"$tree/$p"
    chmod +x "$tree/$p"
done
# A day without --run makes its directory here.
mkdir "$work/tmp"
echo "a file" >"$work/file"
day() { TMPDIR=$work/tmp VINTO_BUILD_DIR=$tree "$top/sim/run-day" "$@" </dev/null >"$work/out" 2>"$work/err"; }

# Each case: its arguments (after --no-build) and the reason on stderr.
while IFS='|' read -r what args reason; do
    run=$work/run-$RANDOM
    eval "set -- $args"
    day --no-build "$@"
    rc=$?
    expect "$what: refused with status 2 (status $rc: $(head -c 200 "$work/err"))" \
        '[ $rc -eq 2 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
         grep -q -- "^run-day: .*$reason" "$work/err"'
    expect "$what: nothing made" \
        '[ ! -e "$run" ] && [ -z "$(ls -A "$work/tmp")" ] && [ "$(cat "$work/file")" = "a file" ]'
done <<'EOT'
unknown option|--fast|unknown option --fast
a word for a directory|day1|unknown option day1
--run without its value|--run|--run wants a value
--run with an empty value|--run ""|--run wants a value
--run before another option|--run --quiet|--run wants a directory, not the option --quiet
--run on a file|--run "$work/file"|--run: .*/file is not a directory
--run below a file|--run "$work/file/day"|--run: .*/file is not a directory
--run too long for a socket|--run "$work/$(printf 'd%.0s' {1..60})"|--run: .* is too long a path for the caster's socket
--phase without its value|--run "$run" --phase|--phase wants a value
--phase in minutes|--run "$run" --phase 2m|--phase: durations are whole seconds
--phase of zero|--run "$run" --phase 0|--phase: a recording lasts at least 1 second
--outage below zero|--run "$run" --outage -5|--outage: durations are whole seconds
--settle beyond a day|--run "$run" --settle 90000|--settle: durations are whole seconds up to 86400
--settle past the integers|--run "$run" --settle 99999999999999999999|--settle: durations are whole seconds
EOT

# No build tree where --no-build looks.
VINTO_BUILD_DIR=$work/none TMPDIR=$work/tmp "$top/sim/run-day" --no-build --run "$work/run-nb" \
    </dev/null >"$work/out" 2>"$work/err"
rc=$?
expect "--no-build without a build: refused (status $rc)" \
    '[ $rc -eq 2 ] && grep -q "^run-day: --no-build: .*/none has no src/vinto" "$work/err" && [ ! -e "$work/run-nb" ]'

# A directory its user cannot write in (root writes in every one).
if [ "$(id -u)" -ne 0 ]; then
    mkdir "$work/locked"
    chmod 555 "$work/locked"
    day --no-build --run "$work/locked"
    rc=$?
    expect "--run in a directory that cannot be written: refused (status $rc)" \
        '[ $rc -eq 2 ] && grep -q "cannot write in" "$work/err"'
    day --no-build --run "$work/locked/day"
    rc=$?
    expect "--run below a directory that cannot be written: refused (status $rc)" \
        '[ $rc -eq 2 ] && grep -q "cannot make" "$work/err" && [ ! -e "$work/locked/day" ]'
fi

# A run directory in use (its lock held, as a running day holds it): refused,
# its files left as they are. (Without socat a day stops before it looks.)
command -v socat >/dev/null || { expect_summary; exit; }
busy=$work/busy
mkdir -p "$busy/rover"
echo first >"$busy/rover/kept"
echo first >"$busy/rover.out"
exec 9>>"$busy/lock"
flock -n 9
day --no-build --run "$busy"
rc=$?
expect "a run directory in use: refused (status $rc)" \
    '[ $rc -eq 2 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "is in use by another run" "$work/err"'
expect "a run directory in use: the first day's files untouched" \
    '[ "$(cat "$busy/rover/kept" "$busy/rover.out")" = "$(printf "first\nfirst")" ] &&
     [ "$(ls -A "$busy" | tr "\n" " ")" = "lock rover rover.out " ]'
exec 9>&-
expect_summary
