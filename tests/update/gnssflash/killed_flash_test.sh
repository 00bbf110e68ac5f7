#!/bin/bash
# The receiver program in the sandbox flashes the simulated board from a
# Bluetooth package and is killed (kill -9) part-way through the transfer;
# then it starts again as after the unit is switched on. The board's loader
# writes each block over its firmware, so it is left without one: the unit
# flashes it again, with exactly the image it was sending. A board image that
# merely lies in the update folder at the first start (left by something the
# program never began to flash) is never flashed.
#   killed_flash_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD BTMODULE
set -u
launcher=$1 tools=$2 vinto=$3 board=$4 btmodule=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/expect.sh"
. "$here/../../support/sandbox_test.sh"

sandbox_work killed-flash-test
sandbox_console
# Every wait ends well inside the test's time limit (ctest: 600 s).
sandbox_budget 500

# A package holding a board image of 64 KiB, from the package format alone;
# another image of the same size lies in the update folder at the first
# start. The CRC-32 (zlib's) of each tells them apart on the board.
python3 - "$run" <<'EOF'
import hashlib, json, os, sys, zipfile, zlib
run = sys.argv[1]
image = bytes((i * 29 + (i >> 7) + 5) & 0xFF for i in range(65536))
stray = bytes((i * 31 + 7) & 0xFF for i in range(65536))
with zipfile.ZipFile(os.path.join(run, "board.zip"), "w") as z:
    z.writestr("Gnss_ZelnaM.bin", image)
    z.writestr("cfg.ini", json.dumps({"Gnss_ZelnaM.bin": "Gnss_ZelnaM.bin",
                                      "Gnss_ZelnaM.md5": hashlib.md5(image).hexdigest()}))
open(os.path.join(run, "stray.bin"), "wb").write(stray)
open(os.path.join(run, "crc32"), "w").write("%x %x\n" % (zlib.crc32(image), zlib.crc32(stray)))
EOF
read -r image_crc stray_crc <"$run/crc32"

# The first start finds the stray image in the update folder. The program of
# that start is killed once the board's loader has taken 20 of the 512
# packets; the unit is then started again (the same disk, the same board,
# the shared segments gone as after switching the unit off and on).
cat >"$run/unit" <<EOF
#!/bin/sh
state=\$VINTO_SANDBOX_RUN/gnssboard.state
packets() { sed -n 's/^loader_packets //p' "\$state" 2>/dev/null; }
if [ "\$VINTO_SANDBOX_BOOT" = 1 ] && [ ! -e \$VINTO_SANDBOX_RUN/killed ]; then
    mkdir -p /usrdata/update
    cp \$VINTO_SANDBOX_RUN/stray.bin /usrdata/update/GNSS.bin
    "$identity" S439 - "$vinto" &
    pid=\$!
    until [ "\$(packets)" -ge 20 ] 2>/dev/null; do
        kill -0 \$pid 2>/dev/null || exit 1
        sleep 0.02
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

timeout -s TERM 540 "$launcher" --tools "$tools" --run "$run" \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet --loader-overwrites" \
    --peer "ttyHS0=$btmodule --console" \
    -- /bin/sh /.sim/run/unit <&7 >"$work/out" 2>&1 &
sandbox_started $!

bstate=$run/gnssboard.state
com1() { grep -aq "$1" "$run/tty/ttyHSL0.out" 2>/dev/null; }
killed() { grep -aq "program killed during the board flashing" "$work/out"; }
out_of_loader() { [ "$(val no_firmware "$bstate")" = 0 ] && [ "$(val loader "$bstate")" = 0 ]; }
hosts_after() { [ "$(val host_ok "$bstate")" -gt "$1" ] 2>/dev/null; }

expect "the controller is connected and answered" 'connect_controller 1'
# The start-up, which takes up a flashing cut short, is over by now.
expect "the image the program never began to flash was not flashed" \
    '! com1 "board flashing was interrupted" && [ "$(val loader_entries "$bstate")" = 0 ] &&
     [ "$(val flashes "$bstate")" = 0 ]'
console "/update /.sim/run/board.zip"
expect "the program was killed part-way through the board flashing" \
    'await 180 "the kill during the board flashing" killed'
# The board is left in its loader without a firmware to start: the unit says
# so on the maintenance port and flashes it again from the kept image.
expect "the interrupted flashing is reported on the maintenance port, and the board flashed again" \
    'await 240 "the flashing taken up at the next start" "com1 \"board flashing was interrupted: \"" &&
     com1 "board flashing was interrupted: board flashed again"'
expect "the board runs a whole firmware again" 'await 30 "the board out of its loader" out_of_loader'
expect "the board took exactly the image the interrupted flashing was sending (crc32 $image_crc, the stray one's $stray_crc)" \
    '[ "$(val flashes "$bstate")" = 1 ] && [ "$(val flashed_size "$bstate")" = 65536 ] &&
     [ "$(val flashed_crc32 "$bstate")" = "$image_crc" ]'
expect "the board left its loader only once the image was whole" '[ "$(val loader_packets "$bstate")" = 512 ]'
hosts=$(val host_ok "$bstate")
expect "the unit works with the board again (its host frames taken)" \
    'await 120 "the host frames after the flashing" "hosts_after $((hosts + 2))"'
expect "the controller is answered after the restart" 'connect_controller 2'
# Besides the module's own texts (see the UART2 flashing system test), only
# what the unit sends the board at start-up before it finds the interrupted
# flashing reaches the loader, which takes none of it.
others=$(sed -n 's/^refused_command //p' "$bstate" | grep -v '^OK$\|^IM_CONN$\|^loader: [0-9]* unknown bytes$')
expect "the board refused nothing of the flashing (${others:-none})" '[ -z "$others" ]'
if [ $failed -gt 0 ]; then
    grep -a "GNSS\|OEM\|board flashing\|unit:\|update:" "$work/out" | tail -n 40
    cat "$bstate"
fi
expect_summary
