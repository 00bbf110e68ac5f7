# Checks of the shell-level system tests. Source it, check with
#   expect "what is checked" 'condition'
# and end the script with expect_summary (its status is the script's).
passed=0 failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
bad() { echo "FAILED: $*"; failed=$((failed + 1)); }
expect() { if eval "$2"; then ok "$1"; else bad "$1"; fi; }
# nap SECONDS: a pause that starts no process (a read that times out on a
# pipe no one writes). Starting a process costs a loaded machine far more than
# the check it runs: waits poll with nap, never with sleep.
nap() {
    [ -n "${_nap_fd:-}" ] || exec {_nap_fd}<> <(:)
    read -rt "$1" -u "$_nap_fd" _ || :
}
# mono_us: microseconds since boot (in steps of 10 ms) into MONO_US, read
# without starting a process. Deadlines use it: $EPOCHREALTIME and $SECONDS
# follow the wall clock, which a step moves.
mono_us() { local up _; read -r up _ </proc/uptime; MONO_US=$((10#${up/./} * 10000)); }
# poll_until SECONDS 'CONDITION' ['WHILE']: until the condition holds (true),
# WHILE no longer holds or the seconds pass (false, unless the condition holds
# at that last look). The pauses between looks grow from 0.05 s to 0.5 s, so a
# long wait costs a few looks a second. The seconds only bound a step that
# hangs: they are no timing rule.
poll_until() {
    mono_us
    local end=$((MONO_US + $1 * 1000000)) pause=0.05
    while :; do
        eval "$2" && return 0
        [ -z "${3:-}" ] || eval "$3" || { eval "$2"; return; }
        mono_us
        [ "$MONO_US" -lt "$end" ] || { eval "$2"; return; }
        nap "$pause"
        case $pause in 0.05) pause=0.1 ;; 0.1) pause=0.2 ;; 0.2) pause=0.3 ;; 0.3) pause=0.5 ;; esac
    done
}
expect_summary() {
    echo "$passed passed, $failed failed"
    [ $failed -eq 0 ]
}

# scratch NAME: a scratch folder $work (/tmp/NAME.XXXXXX) for the test's runs.
# It goes when the script ends, unless the test failed: then it is moved into
# the test's folder of the build tree, where ctest runs it (failed-NAME.XXXXXX),
# so that the runs' logs and cards can be read afterwards. scratch_end is the
# script's exit trap; a script with more to end calls it from its own trap.
scratch() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    trap 'scratch_end $?' EXIT
}
scratch_end() {
    local rc=$1 keep
    exec 7>&- 2>/dev/null
    [ -n "${work:-}" ] && [ -d "$work" ] || return 0
    if { [ "$rc" -ne 0 ] || [ "$failed" -gt 0 ]; } && [ -f CTestTestfile.cmake ] && [ -w . ]; then
        keep=$PWD/failed-${work##*/}
        cp -a "$work" "$keep" 2>/dev/null
        echo "the runs of this failed test are kept in $keep"
    fi
    rm -rf "$work"
}
