#!/bin/bash
# The simulated Bluetooth module's console writes its output line by line also
# when its standard output is a pipe: the first line is there while it runs.
#   console_lines_test.sh BTMODULE_SIM
set -u
bin=$1
dir=$(mktemp -d)
mkfifo "$dir/in" "$dir/out"
exec 3<>"$dir/in"   # the console's input stays open while it runs
"$bin" --console <&3 >"$dir/out" 2>&1 &
pid=$!
exec 4<"$dir/out"
line=
read -r -t 5 line <&4
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exec 3>&- 4<&-
rm -rf "$dir"
case $line in
"module port:"*)
    echo "ok: the console's first line arrived through a pipe while it ran"
    exit 0 ;;
esac
echo "FAILED: nothing arrived through the pipe within 5 s (got '$line')"
exit 1
