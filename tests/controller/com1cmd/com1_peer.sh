#!/bin/bash
# Maintenance-port peer: holds the port's master side as descriptor 3, keeps
# everything the receiver writes in OUT, asks for the versions until they
# come, then runs two shell commands through the port.
#   com1_peer.sh OUT
out=$1
cat <&3 >"$out" &
reader=$!
for _ in $(seq 60); do
    printf 'log do20 version\r\n' >&3
    sleep 1
    grep -q "INSRTK_V:" "$out" && break
done
printf 'sys:echo hi\r\n' >&3
printf 'sys:touch /app/from-shell\r\n' >&3
sleep 2
printf 'peer done\n' >>"$out"
wait $reader
