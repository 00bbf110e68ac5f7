#!/bin/bash
# Restart, shutdown and factory restore seen from outside the sandbox: the
# command log, the starts of the program, the card and the files kept.
#   sandbox_ends.sh LAUNCHER TOOLS_DIR BOOT_PROGRAM WEB_POSTER VINTO CONFIG_FILE
set -u
launcher=$1 tools=$2 boot=$3 web=$4 vinto=$5 config=$6
identity=$(cd "$(dirname "$0")/../../../sim" && pwd)/with-identity
. "$(dirname "$0")/../../support/expect.sh"

scratch executor-sandbox

# Runs the stand-in with one operation in a sandbox of its own that allows
# three starts.
declare -A codes
run() {
    local name=$1 op=$2
    "$launcher" --tools "$tools" --run "$work/$name" --boots 3 --save-fs -- "$boot" "$op" \
        >"$work/$name.out" 2>&1
    codes[$name]=$?
}
status() { return "${codes[$1]}"; }
cmds() { grep -vE '^(df)( |$)' "$work/$1/cmdlog" | tr '\n' ','; }
boots() { tr '\n' ',' <"$work/$1/fs/app/boots"; }
record() { head -c 40 "$work/$1/fs/card/rec.vmb"; }

run restart restart
run stuck restart-stuck
run shutdown shutdown
run restore restore

status restart
expect "restart: run ends well" '[ $? -eq 0 ]'
expect "restart: card unmounted while the recorder has closed its file, then reboot" \
    '[ "$(cmds restart)" = "mount /dev/mmcblk0 /mnt/mmc/mmcblk0,umount /dev/mmcblk0,reboot," ]'
expect "restart: the launcher starts the program again" '[ "$(boots restart)" = "boot 1 config=,boot 2 config=," ]'
expect "restart: the record file is on the card" \
    '[ "$(record restart)" = "DAZARUR COLLECTED DATA FILE 0
DAZARUR CO" ]'

status stuck
expect "restart with a file held open: normal unmounts, then a lazy one, then reboot" \
    '[ "$(cmds stuck)" = "mount /dev/mmcblk0 /mnt/mmc/mmcblk0,umount /dev/mmcblk0,umount /dev/mmcblk0,umount /dev/mmcblk0,umount /dev/mmcblk0,umount /dev/mmcblk0,umount -lf /dev/mmcblk0,reboot," ]'
expect "restart with a file held open: started again" '[ "$(boots stuck)" = "boot 1 config=,boot 2 config=," ]'

status shutdown
expect "shutdown: run ends well" '[ $? -eq 0 ]'
expect "shutdown: card unmounted, then shutdown" \
    '[ "$(cmds shutdown)" = "mount /dev/mmcblk0 /mnt/mmc/mmcblk0,umount /dev/mmcblk0,shutdown -h now," ]'
expect "shutdown: no second start" '[ "$(boots shutdown)" = "boot 1 config=," ]'

status restore
expect "restore: card unmounted, then reboot" \
    '[ "$(cmds restore)" = "mount /dev/mmcblk0 /mnt/mmc/mmcblk0,umount /dev/mmcblk0,reboot," ]'
expect "restore: the board got its factory reset, 16 bytes" \
    '[ "$(od -An -c "$work/restore/tty/ttyHSL1.out" | tr -s " ")" = "$(printf "freset\r\nfreset\r\n" | od -An -c | tr -s " ")" ]'
expect "restore: the next start reads the initial configuration" \
    '[ "$(boots restore)" = "boot 1 config=,boot 2 config=initial," ]'

# The receiver program itself: the web side posts a restart, the launcher
# starts the program again, and a posted shutdown ends the run.
"$launcher" --tools "$tools" --run "$work/vinto" --boots 3 --power act -- \
    "$identity" S415 "$config" "$web" "$vinto" >"$work/vinto.out" 2>&1
expect "receiver: the run ends with the shutdown" '[ $? -eq 0 ]'
# Each start mounts the card twice: the receiver's start-up, then the web side's
# program (refused there: already mounted).
expect "receiver: restart, start again, shutdown, the card unmounted each time" \
    '[ "$(cmds vinto)" = "mount /dev/mmcblk0 /mnt/mmc/mmcblk0,mount /dev/mmcblk0 /mnt/mmc/mmcblk0,umount /dev/mmcblk0,reboot,mount /dev/mmcblk0 /mnt/mmc/mmcblk0,mount /dev/mmcblk0 /mnt/mmc/mmcblk0,umount /dev/mmcblk0,shutdown -h now," ]'
expect "receiver: started twice" '[ "$(grep -c "START\.\.\.\." "$work/vinto.out")" = 2 ]'

# In the ThreadSanitizer build the program reports any data race it meets.
expect "no data race reported" '! grep -qs "WARNING: ThreadSanitizer" "$work"/*.out'
expect_summary
