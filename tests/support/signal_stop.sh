# A run stopped by a signal to its process group, as a terminal sends it.
# Source it after expect.sh.
#   left RUN   how many processes (not this shell) carry RUN in their environment
#   signal_stop SIG PID RUN TENTHS RUN_NAME GROUP_NAME
#              sends SIG to PID's process group and checks that PID ends with
#              128 + the signal's number (its status in $rc, the wanted one in
#              $want) and that within TENTHS tenths of a second no process of
#              RUN is left
left() { grep -ls "$1" /proc/[0-9]*/environ 2>/dev/null | grep -v "/proc/$$/" | grep -vc self; }

signal_stop() {
    local sig=$1 target=$2 of=$3 tenths=$4 n=0
    kill -"$sig" -- "-$target"
    wait "$target"
    rc=$?
    want=$((128 + $(kill -l "$sig")))
    expect "SIG$sig: the $5 ends with status $want ($rc)" '[ $rc -eq $want ]'
    poll_until $(((tenths + 9) / 10)) 'n=$(left "$of"); [ "$n" -eq 0 ]'
    expect "SIG$sig: no process of the $6 is left" '[ "$n" -eq 0 ]'
}
