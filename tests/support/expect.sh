# Checks of the shell-level system tests. Source it, check with
#   expect "what is checked" 'condition'
# and end the script with expect_summary (its status is the script's).
passed=0 failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
bad() { echo "FAILED: $*"; failed=$((failed + 1)); }
expect() { if eval "$2"; then ok "$1"; else bad "$1"; fi; }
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
