#!/bin/bash
# Runs the interface and WiFi tests in the sandbox and checks that this
# machine's interfaces, routes and the /etc files they touch are unchanged.
#   host_unchanged.sh LAUNCHER TOOLS_DIR NETIF_TEST
set -u
launcher=$1 tools=$2 prog=$3
files="/etc/resolv.conf /etc/hostapd.conf /etc/udhcpd.conf /etc/wpa_supplicant.conf /etc/init.d/wlan_ap /etc/init.d/wlan_sta"
state() {
    ip -o link show | sed -E 's/ +qlen [0-9]+//' | awk '{print $2, $(NF-2), $(NF-1), $NF}'
    ip -o addr show
    ip route show table all
    for f in $files; do
        if [ -e "$f" ]; then echo "$f $(md5sum <"$f" | cut -d' ' -f1)"; else echo "$f absent"; fi
    done
}
before=$(state)
out=$(mktemp /tmp/netif-host-unchanged.XXXXXX)
trap 'rm -f "$out"' EXIT
"$launcher" --tools "$tools" --power log -- "$prog" >"$out" 2>&1
rc=$?
after=$(state)
[ $rc -eq 77 ] && exit 77
if [ $rc -ne 0 ]; then
    echo "the tests failed inside the sandbox:"; tail -n 40 "$out"
    exit 1
fi
if [ "$before" != "$after" ]; then
    echo "this machine changed:"; diff <(printf '%s\n' "$before") <(printf '%s\n' "$after")
    exit 1
fi
echo "host interfaces, routes and /etc files unchanged"
