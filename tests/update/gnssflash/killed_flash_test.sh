#!/bin/bash
# The receiver program in the sandbox flashes the simulated board from a
# Bluetooth package and is killed (kill -9) part-way through the transfer;
# then it starts again as after the unit is switched on. The board's loader
# writes each block over its firmware, so it is left without one.
#   killed_flash_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD BTMODULE
set -u
launcher=$1 tools=$2 vinto=$3 board=$4 btmodule=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/expect.sh"
. "$here/../../support/sandbox_test.sh"

sandbox_work killed-flash-test
sandbox_console

# A package holding a board image of 64 KiB, from the package format alone.
python3 - "$run" <<'EOF'
import hashlib, json, os, sys, zipfile
image = bytes((i * 29 + (i >> 7) + 5) & 0xFF for i in range(65536))
with zipfile.ZipFile(os.path.join(sys.argv[1], "board.zip"), "w") as z:
    z.writestr("Gnss_ZelnaM.bin", image)
    z.writestr("cfg.ini", json.dumps({"Gnss_ZelnaM.bin": "Gnss_ZelnaM.bin",
                                      "Gnss_ZelnaM.md5": hashlib.md5(image).hexdigest()}))
EOF

# The program of the first start is killed once the board's loader has taken
# 100 packets; the unit is then started again (the same disk, the same board,
# the shared segments gone as after switching the unit off and on).
cat >"$run/unit" <<EOF
#!/bin/sh
state=\$VINTO_SANDBOX_RUN/gnssboard.state
packets() { sed -n 's/^loader_packets //p' "\$state" 2>/dev/null; }
if [ "\$VINTO_SANDBOX_BOOT" = 1 ] && [ ! -e \$VINTO_SANDBOX_RUN/killed ]; then
    "$identity" S439 - "$vinto" &
    pid=\$!
    until [ "\$(packets)" -ge 100 ] 2>/dev/null; do
        kill -0 \$pid 2>/dev/null || exit 1
        sleep 0.05
    done
    kill -9 \$pid
    wait \$pid
    touch \$VINTO_SANDBOX_RUN/killed
    echo "unit: program killed during the board flashing"
    for k in \$(ipcs -m | awk '/^0x/ {print \$2}'); do ipcrm -m \$k; done
    for k in \$(ipcs -q | awk '/^0x/ {print \$2}'); do ipcrm -q \$k; done
    for k in \$(ipcs -s | awk '/^0x/ {print \$2}'); do ipcrm -s \$k; done
fi
exec "$identity" S439 - "$vinto"
EOF
chmod +x "$run/unit"

timeout -s TERM 560 "$launcher" --tools "$tools" --run "$run" \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet --loader-overwrites" \
    --peer "ttyHS0=$btmodule --console" \
    -- /bin/sh /.sim/run/unit <&7 >"$work/out" 2>&1 &
pid=$!

bstate=$run/gnssboard.state

expect "the controller is connected and answered" 'connect_controller 1'
console "/update /.sim/run/board.zip"
wait_for 900 'grep -aq "program killed during the board flashing" "$work/out"'
expect "the program was killed part-way through the board flashing" \
    'grep -aq "program killed during the board flashing" "$work/out"'
# The board is left in its loader without a firmware to start: the unit says
# so on the maintenance port and flashes it again from the kept image.
com1() { grep -aq "$1" "$run/tty/ttyHSL0.out" 2>/dev/null; }
wait_for 1200 'com1 "board flashing was interrupted"'
expect "the interrupted flashing is reported on the maintenance port, and the board flashed again" \
    'com1 "board flashing was interrupted: board flashed again"'
expect "the board runs a whole firmware again" \
    '[ "$(val no_firmware "$bstate")" = 0 ] && [ "$(val loader "$bstate")" = 0 ]'
hosts=$(val host_ok "$bstate")
wait_for 600 '[ "$(val host_ok "$bstate")" -gt "$((hosts + 2))" ]'
expect "the unit works with the board again (its host frames taken)" '[ "$(val host_ok "$bstate")" -gt "$((hosts + 2))" ]'
expect "the controller is answered after the restart" 'connect_controller 2'
kill -TERM $pid 2>/dev/null
wait $pid 2>/dev/null
# Besides the module's own texts (see the UART2 flashing system test), only
# what the unit sends the board at start-up before it finds the interrupted
# flashing reaches the loader, which takes none of it.
others=$(sed -n 's/^refused_command //p' "$bstate" | grep -v '^OK$\|^IM_CONN$\|^loader: [0-9]* unknown bytes$')
expect "the board refused nothing of the flashing (${others:-none})" '[ -z "$others" ]'
expect "the board left its loader only once the image was whole" '[ "$(val loader_packets "$bstate")" = 512 ]'
if [ $failed -gt 0 ]; then
    grep -a "GNSS\|OEM\|board flashing\|unit:" "$work/out" | tail -n 40
    cat "$bstate"
fi
expect_summary
