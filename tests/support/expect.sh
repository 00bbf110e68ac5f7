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
