#!/bin/bash
# The receiver program in the sandbox, a unit with the front panel and the
# internal radio on UART2 (each with its loader) and the field controller on
# the Bluetooth module: a Bluetooth package holding a radio and a panel image
# flashes both through the UART2 thread, and after the restart the unit
# reports the new versions; then a panel that stops answering part-way through
# the transfer ends in a reported failure, and the unit works on.
#   system_test.sh LAUNCHER TOOLS_DIR VINTO GNSSBOARD PANEL BTMODULE
set -u
launcher=$1 tools=$2 vinto=$3 board=$4 panel=$5 btmodule=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/expect.sh"
. "$here/../../support/sandbox_test.sh"

sandbox_work uart2flash-test
sandbox_console
# Every wait ends well inside the test's time limit (ctest: 600 s).
sandbox_budget 520

# The packages, from the package format alone: a zip archive with the
# manifest cfg.ini naming each image and its MD5. Each image's first line
# names the version the device runs once it is flashed.
python3 - "$run" <<'EOF'
import hashlib, json, os, sys, zipfile
run = sys.argv[1]
def image(version, n, seed):
    head = b"VERSION " + version.encode() + b"\n"
    return head + bytes((i * seed + (i >> 7) + 11) & 0xFF for i in range(n - len(head)))
def package(path, images):
    manifest = {}
    with zipfile.ZipFile(path, "w") as z:
        for key, data in images.items():
            z.writestr(key, data)
            manifest[key] = key
            manifest[key[:-4] + ".md5"] = hashlib.md5(data).hexdigest()
        z.writestr("cfg.ini", json.dumps(manifest))
# A radio image of 2,000 bytes (its last block filled up), a panel image of
# 1,500 bytes (a short last packet).
package(os.path.join(run, "both.zip"),
        {"Radio_Nusk.bin": image("2.2.0", 2000, 7), "Screen_Screen.bin": image("V1.1.0 PNL", 1500, 13)})
package(os.path.join(run, "panel.zip"), {"Screen_Screen.bin": image("V1.2.0 PNL", 1500, 17)})
EOF

timeout -s TERM 560 "$launcher" --tools "$tools" --run "$run" \
    --peer "ttyHSL1=$board --serial SIM0000001 --quiet" \
    --peer "ttyHSL2=$panel --radio" \
    --peer "ttyHS0=$btmodule --console" \
    -- "$identity" S439 - "$vinto" <&7 >"$work/out" 2>&1 &
sandbox_started $!

pstate=$run/panel.state
bstate=$run/gnssboard.state
boots() { grep -c '^reboot' "$run/cmdlog" 2>/dev/null; }
# The controller's update frames of one type, e.g. "SE": their payloads.
# (The program's own output shares the file, so a frame may stand mid-line.)
frames() { grep -ao "\[update frame\] $1 [0-9a-f]*" "$work/out" | cut -d' ' -f4; }
# The component versions of the latest message 1501 on the maintenance port
# after its byte $1: "PID TEXT" lines.
versions_after() {
    python3 - "$run/tty/ttyHSL0.out" "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()[int(sys.argv[2]):]
at = data.rfind(b"\xaa\x44\x12\x1c\xdd\x05")
if at < 0:
    sys.exit(0)
size = struct.unpack_from("<H", data, at + 8)[0]
body = data[at + 28:at + 28 + size]
count, off = body[0], 1
for _ in range(count):
    pid, code, n = struct.unpack_from("<HIH", body, off)
    print(pid, body[off + 8:off + 8 + n].split(b"\0")[0].decode("latin-1"))
    off += 8 + n
EOF
}
# Asks for message 1501 (again every 2 s) until an answer names the radio
# and the panel; prints that answer.
ask_versions() {
    local from seen=-1 size asked=0 got=
    from=$(stat -c %s "$run/tty/ttyHSL0.out" 2>/dev/null || echo 0)
    await 120 "an answer to the version request naming the radio and the panel" \
        'size=$(stat -c %s "$run/tty/ttyHSL0.out" 2>/dev/null || echo 0)
         if [ "$size" != "$seen" ]; then seen=$size; got=$(versions_after "$from"); fi
         { grep -q "^30[0-9][0-9] " <<<"$got" && grep -q "^4006 " <<<"$got"; } ||
         { [ $((asked++ % 20)) = 0 ] && to_com1 compversion; false; }' >&2 || return 1
    echo "$got"
}
# The unit is up: the panel gets its status and the radio has been identified.
unit_up() {
    await 240 "the panel's status (message 904 number $1)" '[ "$(val panel_904 "$pstate")" -ge '"$1"' ] 2>/dev/null' &&
        ask_versions >/dev/null
}
# Waits for start $1 of the program and for the unit to be up again.
started() { grep -aq "vinto-sandbox: restart $1" "$work/out"; }
wait_restart() {
    await 240 "start $1 of the program" "started $1" || return 1
    local n
    n=$(val panel_904 "$pstate")
    unit_up $((n + 2))
}
boots_at_least() { [ "$(boots)" -ge "$1" ]; }

expect "the unit is up" 'unit_up 2'
before=$(ask_versions)
expect "before the update the unit reports the old radio and panel (${before//$'\n'/, })" \
    'grep -q "^30[0-9][0-9] .*2\.1\.3" <<<"$before" && grep -q "^4006 .*1\.0\.4" <<<"$before"'

expect "the controller is connected and answered" 'connect_controller 1'

# 1. Radio and panel images in one package.
console "/update /.sim/run/both.zip"
expect "the update ends in a restart" 'await 240 "the restart after the first update" "boots_at_least 1" && [ "$(boots)" = 1 ]'
se=$(frames SE | cut -c1-2,5-)
radio_id=$(grep -o '^30[0-9][0-9]' <<<"$before")
rid=$(printf '%02x%02x0000' $((radio_id & 255)) $((radio_id >> 8)))
expect "progress: radio started and finished, then the panel (${se//$'\n'/ })" \
    '[ "$se" = "$(printf "0200%s\n0201%s\n0400a60f0000\n0401a60f0000" "$rid" "$rid")" ]'
expect "the controller gets the completion frame" '[ "$(frames SC)" = 8e ]'
expect "both loaders took a whole image" \
    '[ "$(val radio_loader_installed "$pstate")" = 2.2.0 ] && [ "$(val panel_loader_installed "$pstate")" = "V1.1.0 PNL" ]'
expect "the unit is up again after the restart" 'wait_restart 2'
after=$(ask_versions)
expect "after the restart the unit reports the new radio and panel (${after//$'\n'/, })" \
    'grep -q "^$radio_id .*2\.2\.0" <<<"$after" && grep -q "^4006 .*1\.1\.0" <<<"$after"'

# 2. The panel's loader stops answering after the fifth packet of every
# transfer: three attempts, then the failure is reported.
echo "panel-loader silent-after 5" >>"$run/panel.cmd"
expect "the controller is connected again after the restart" 'connect_controller 2'

sc_before=$(frames SC | wc -l)
se_before=$(frames SE | wc -l)
console "/update /.sim/run/panel.zip"
expect "the second update ends in a restart" 'await 240 "the restart after the second update" "boots_at_least 2"'
se=$(frames SE | tail -n +$((se_before + 1)) | cut -c1-2,5-)
expect "progress: the panel started and failed (${se//$'\n'/ })" '[ "$se" = "$(printf "0200a60f0000\n0202a60f0000")" ]'
expect "no completion frame after the failure" '[ "$(frames SC | wc -l)" = "$sc_before" ]'
expect "three transfers, each cut after its fifth packet" \
    '[ "$(val panel_loader_sessions "$pstate")" -ge 4 ] && [ "$(val panel_loader_flashes "$pstate")" = 1 ] &&
     [ "$(val panel_loader_unheard "$pstate")" -ge 3 ]'
expect "the unit is up again after the second restart" 'wait_restart 3'
last=$(ask_versions)
expect "the unit works on and still reports the panel it runs (${last//$'\n'/, })" \
    'grep -q "^4006 .*1\.1\.0" <<<"$last" && grep -q "^$radio_id .*2\.2\.0" <<<"$last"'
expect "the controller is answered again" 'connect_controller 3'

sandbox_stop

# Bytes written just before the routing pins change can reach the other
# device, as on the wire (see the UART2 system test): the radio's set-up and
# information requests, its reset into the loader, and a status message 904
# (which the radio takes as the start of a line). Anything else either device
# or loader refused is a fault.
misrouted='$$01set com3 output\r\n $$01SET COM3 OUTPUT\r\n $$01log radioinfo\r\n $$01radioreset\r\n'
status904='\xAAD\x12\x1C\x88\x03\x00\x00\x89\x00'
unexpected=
while IFS= read -r item; do
    text=${item#line \"}; text=${text#unknown bytes \"}; text=${text%\"}
    case " $misrouted " in *"$text"*) [ -n "$text" ] && continue ;; esac
    case "$text" in "$status904"*) continue ;; esac
    unexpected="$unexpected [$item]"
done < <(sed -n 's/^refused_item //p' "$pstate" 2>/dev/null)
expect "the panel, the radio and their loaders refused nothing else (${unexpected:-none})" '[ -z "$unexpected" ]'
# The module's own answers to the receiver's set-up ("OK") and its
# connection notice reach the board through the controller link at every
# start, update or not; nothing else may.
others=$(sed -n 's/^refused_command //p' "$bstate" | grep -v '^OK$\|^IM_CONN$')
expect "the board refused nothing of the updates (${others:-none})" '[ -z "$others" ]'
if [ $failed -gt 0 ]; then
    grep -a "update\|RADIO\|LCD\|start_flag\|loopCnt\|\[update frame\]" "$work/out" | tail -n 60
    cat "$pstate" 2>/dev/null
fi
expect_summary
