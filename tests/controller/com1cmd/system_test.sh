#!/bin/bash
# The receiver program in the sandbox with a terminal on the maintenance port:
# the version report, and the shell of "sys:" kept inside the sandbox.
#   system_test.sh LAUNCHER TOOLS_DIR VINTO
set -u
launcher=$1 tools=$2 vinto=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/expect.sh"
. "$here/../../support/sandbox_test.sh"

sandbox_work com1cmd-test

timeout -s TERM 90 "$launcher" --tools "$tools" --run "$run" --power log --save-fs --rw "$work" \
    --peer "ttyHSL0=bash $here/com1_peer.sh $work/com1.out" \
    -- "$identity" S400 - "$vinto" >"$work/vinto.out" 2>&1 &
pid=$!
wait_for -1 'grep -q "peer done" "$work/com1.out" 2>/dev/null'
kill -TERM $pid 2>/dev/null
wait $pid

expect "the versions on the maintenance port" \
    'grep -aq "^DO20_.*_V1\.1\.8\.12\.bin /[A-Z][a-z][a-z] [ 0-9][0-9] [0-9]\{4\}/[0-9:]\{8\}" "$work/com1.out" &&
     grep -aq "^INSRTK_V:2\.3\.004\.03\.251211" "$work/com1.out"'
expect "acknowledged" 'grep -aq "DO20 command ok!" "$work/com1.out"'
expect "sys: prints the shell output" 'grep -aqx "hi" "$work/vinto.out"'
expect "sys: its file stays in the sandbox" \
    '[ -e "$work/run/fs/app/from-shell" ] && [ ! -e /app/from-shell ]'
expect_summary
