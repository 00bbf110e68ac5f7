#!/bin/bash
# The simulated Bluetooth module's console as a script reads it:
#   - it writes its output line by line also when its standard output is a
#     pipe: the first line is there while it runs;
#   - every item the receiver sends the connected controller is printed once,
#     also while the receiver keeps sending during the printing.
#   console_lines_test.sh BTMODULE_SIM
set -u
bin=$1
dir=$(mktemp -d)
failed=0
pid=
cleanup() {
    exec 3>&- 4<&- 5>&- 2>/dev/null
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/in" "$dir/out"
exec 3<>"$dir/in"   # the console's input stays open while it runs
"$bin" --console <&3 >"$dir/out" 2>&1 &
pid=$!
exec 4<"$dir/out"
line=
read -r -t 5 line <&4
case $line in
"module port:"*)
    echo "ok: the console's first line arrived through a pipe while it ran" ;;
*)
    echo "FAILED: nothing arrived through the pipe within 5 s (got '$line')"
    exit 1 ;;
esac

# The receiver's side of the module port at the module's rate.
port=${line#module port: }
stty -F "$port" 921600 raw -echo || { echo "FAILED: cannot set up $port"; exit 1; }
exec 5<>"$port"
echo /connect >&3
conn=
read -r -t 10 -u 5 conn
[ "${conn%$'\r'}" = IM_CONN ] || { echo "FAILED: the module did not connect (got '$conn')"; exit 1; }
sentences() {
    local i
    for ((i = $1; i < $2; i++)); do printf '$PTEST,%d*00\r\n' $i >&5; done
}
# More than the output pipe holds while nobody reads it: the console stops in
# its printing; what the receiver sends meanwhile must still come out.
n=4000
sentences 0 3000
for ((t = 0; t < 100; t++)); do
    grep -qs pipe_write /proc/$pid/task/*/wchan && break
    sleep 0.1
done
sentences 3000 $n
cat <&4 >"$dir/printed" &
reader=$!
last="\$PTEST,$((n - 1))\*00"
for ((t = 0; t < 300; t++)); do
    grep -q "$last" "$dir/printed" && break
    sleep 0.1
done
got=$(grep -c '^\[sentence\] \$PTEST,' "$dir/printed")
if [ "$got" -eq $n ] && [ "$(grep -o '\$PTEST,[0-9]*' "$dir/printed" | sort -u | wc -l)" -eq $n ]; then
    echo "ok: all $n sentences of the receiver printed once"
else
    echo "FAILED: $got of $n sentences of the receiver printed"
    failed=1
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
wait "$reader" 2>/dev/null
exit $failed
