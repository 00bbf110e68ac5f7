#!/bin/bash
# The sandbox keeps everything a program does away from this machine.
#   sandbox_test.sh LAUNCHER TOOLS_DIR PROBE PEER
set -u
launcher=$1 tools=$2 probe=$3 peer=$4
. "$(dirname "$0")/../support/expect.sh"

scratch sandbox-test

host_state() {
    ipcs -m -s -q | awk '$1 ~ /^0x/ {print $1, $2}' | sort
    find /etc -xdev -printf '%p %s %T@\n' 2>/dev/null | sort
    [ -e /app ] && echo "/app exists"
}
host_state >"$work/before"

# Every dangerous command is logged and stays inside; the peer holds the port.
marker=probe-marker-$$-$RANDOM
PROBE_MARKER=$marker "$launcher" --tools "$tools" --run "$work/r1" --power log \
    --peer "ttyHSL1=$peer" -- "$probe" commands
expect "probe inside the sandbox succeeded" '[ $? -eq 0 ]'
for line in "reboot" "shutdown -h now" "mkfs.vfat -n X /dev/mmcblk0" "mount /dev/mmcblk0 /mnt/mmc/mmcblk0"; do
    expect "command log holds \"$line\"" 'grep -qFx "$line" "$work/r1/cmdlog"'
done
host_state >"$work/after"
expect "host IPC keys, /etc and /app unchanged" 'cmp -s "$work/before" "$work/after"'
# (the bracket keeps grep from finding its own command line)
still_running() { grep -qs "${1/marker/marke[r]}" /proc/[0-9]*/cmdline; }
expect "no process of the sandbox outlives it" '! still_running "$marker"'

# Two sandboxes at once see neither each other's keys nor files.
"$launcher" --tools "$tools" --power log -- "$probe" isolate A &
a=$!
"$launcher" --tools "$tools" --power log -- "$probe" isolate B &
b=$!
wait $a; ra=$?
wait $b; rb=$?
expect "two sandboxes at once keep their own key 3456 and /app" '[ $ra -eq 0 ] && [ $rb -eq 0 ]'

# A restart starts the program again with the disks kept; a shutdown ends the run.
"$launcher" --tools "$tools" --run "$work/r2" --boots 3 -- "$probe" reboot
expect "restart keeps /app and the card, shutdown ends the run" '[ $? -eq 0 ]'
expect "restart and shutdown logged in order" \
    '[ "$(grep -E "^(reboot|shutdown)" "$work/r2/cmdlog" | tr "\n" ,)" = "reboot,shutdown -h now," ]'

# The clock is the host's: setting it is logged and shown, never done, and
# nothing inside can set it even past the stand-in. A peer reads the
# launcher's standard input.
before=$(date +%s)
echo "typed" | "$launcher" --tools "$tools" --run "$work/r3" --power log \
    --peer "ttyHSL2=head -n 1 >\"\$VINTO_SANDBOX_RUN/peer-read\"" -- sh -c '
    set -e
    [ "$(TZ=utc date -s "2001-02-03 04:05:06" +%Y)" = 2001 ]
    [ "$(date +%Y)" != 2001 ]
    ! /.sim/real/date -s "2001-02-03 04:05:06" 2>/dev/null
    for i in $(seq 50); do [ -s "$VINTO_SANDBOX_RUN/peer-read" ] && break; sleep 0.1; done'
expect "setting the date is simulated and the clock is out of reach" '[ $? -eq 0 ]'
expect "the date setting is in the command log" 'grep -qFx "date -s 2001-02-03\\ 04:05:06 +%Y" "$work/r3/cmdlog"'
expect "the host clock is unchanged" '[ $(( $(date +%s) - before )) -lt 60 ] && [ "$(date +%Y)" != 2001 ]'
expect "a peer reads the launcher's standard input" '[ "$(cat "$work/r3/peer-read" 2>/dev/null)" = typed ]'

# A project under /tmp (or /root, /home) runs; its working directory is
# read-only unless given with --rw; the rest of the host's /tmp stays out of
# sight.
mkdir -p "$work/project"
other=$(mktemp -d /tmp/sandbox-other.XXXXXX)
printf '#!/bin/sh\n[ ! -e "%s" ] && echo here >"$PWD/mark"\n' "$other" >"$work/project/prog"
chmod +x "$work/project/prog"
(cd "$work/project" && "$launcher" --tools "$tools" --power log -- "$work/project/prog" 2>/dev/null)
expect "a program under /tmp runs and cannot write its working directory" '[ $? -ne 0 ] && [ ! -e "$work/project/mark" ]'
(cd "$work/project" && "$launcher" --tools "$tools" --power log --rw "$work/project" -- "$work/project/prog")
expect "with --rw it writes its working directory" '[ "$(cat "$work/project/mark" 2>/dev/null)" = here ]'
rmdir "$other"

# Wrong use is refused before anything runs.
"$launcher" --tools "$tools" -- /nonexistent/program 2>/dev/null
expect "a missing program is refused" '[ $? -eq 2 ]'

expect_summary
