#!/bin/bash
# Runs every test of a built tree twice at the same time, to show that no test
# shares anything machine-wide with a second copy of itself (a port, an IPC
# key, a name under /tmp, /run or /dev/shm): two test commands on one machine
# (a CI runner with two jobs, clones measured side by side) must not collide.
# Each test's two copies are started together through ctest; a test passes
# when both copies pass. Prints a line per test and, at the end, the tests
# whose copies did not both pass, with the folder that keeps their output.
#
# Usage: tests/tools/twice_at_once.sh BUILD_DIR [CTEST_SELECTION...]
#   CTEST_SELECTION   ctest's options that choose the tests (default: -LE bench,
#                     the test command's); for instance -L nosan, or for the
#                     AddressSanitizer tree -LE 'bench|nosan'
# VINTO_JOBS=N: processes at once, two per test (default: every processor).
# Exit status 0 when every pair passed, 1 when one did not, 2 for wrong input.
# Ctrl-C ends every test it started.
set -uo pipefail
die() { echo "twice_at_once.sh: $*" >&2; exit 2; }
case ${1:-} in
-h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
"") die "no build tree given (usage: tests/tools/twice_at_once.sh BUILD_DIR [CTEST_SELECTION...])" ;;
-*) die "the build tree comes first, not the option $1" ;;
esac
tree=$(cd "$1" 2>/dev/null && pwd) && [ -f "$tree/CTestTestfile.cmake" ] ||
    die "$1 is no build tree with tests (its CTestTestfile.cmake is missing)"
shift
[ $# -gt 0 ] || set -- -LE bench
jobs=${VINTO_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]{0,3}$ ]] || die "VINTO_JOBS is a number of processes, not \"$jobs\""
pairs=$(((jobs + 1) / 2))

# The chosen tests by their numbers (a name may hold any character).
nums=() names=()
while read -r num name; do nums+=("$num"); names+=("$name"); done < <(
    ctest --test-dir "$tree" -N "$@" | sed -n 's/^ *Test *#\([0-9]*\): \(.*\)$/\1 \2/p')
[ ${#nums[@]} -gt 0 ] || die "no test in $tree is chosen by: $*"

logs=$(mktemp -d /tmp/vinto-twice.XXXXXX)
running=()
# A signal ends every pair still running (each is a process group of its own).
stop() {
    local p
    for p in "${running[@]+"${running[@]}"}"; do kill -TERM -- "-$p" 2>/dev/null; done
    wait
    echo "stopped; the output so far is in $logs" >&2
    exit 130
}
trap stop INT TERM HUP

# pair NUM: both copies of test NUM at once; writes NUM.result ("passed",
# "skipped" or what each copy ended with) and each copy's output to NUM.1.log
# and NUM.2.log.
pair() {
    local num=$1 c rc1 rc2 res
    for c in 1 2; do
        ctest --test-dir "$tree" -I "$num,$num" --output-on-failure >"$logs/$num.$c.log" 2>&1 &
    done
    wait -n
    rc1=$?
    wait -n
    rc2=$?
    res=passed
    if [ $rc1 -ne 0 ] || [ $rc2 -ne 0 ]; then
        res="failed:"
        for c in 1 2; do
            if grep -q "tests passed, 0 tests failed" "$logs/$num.$c.log"; then
                res+=" copy $c passed"
            else
                res+=" copy $c failed"
            fi
        done
    elif grep -q '\*\*\*Skipped\|Not Run' "$logs/$num.1.log" "$logs/$num.2.log"; then
        res=skipped
    fi
    echo "$res" >"$logs/$num.result"
}

echo "${#nums[@]} tests of $tree, each twice at once, $pairs at a time"
start=$SECONDS
for num in "${nums[@]}"; do
    while [ ${#running[@]} -ge $pairs ]; do
        wait -n
        alive=()
        for p in "${running[@]}"; do kill -0 "$p" 2>/dev/null && alive+=("$p"); done
        running=("${alive[@]+"${alive[@]}"}")
    done
    set -m
    pair "$num" &
    running+=($!)
    set +m
done
wait
failed=()
for i in "${!nums[@]}"; do
    num=${nums[$i]}
    res=$(cat "$logs/$num.result" 2>/dev/null || echo "failed: no result")
    printf '%-40s %s\n' "${names[$i]}" "$res"
    case $res in
    passed|skipped) rm -f "$logs/$num".[12].log ;;
    *) failed+=("#$num ${names[$i]}") ;;
    esac
done
printf '%d tests twice at once in %d s: %d failed\n' ${#nums[@]} $((SECONDS - start)) ${#failed[@]}
if [ ${#failed[@]} -gt 0 ]; then
    printf '  %s\n' "${failed[@]}"
    echo "their output (each copy's ctest log, by test number): $logs"
    exit 1
fi
rm -rf "$logs"
