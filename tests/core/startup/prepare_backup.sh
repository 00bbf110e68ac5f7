#!/bin/sh
# Lays a backup of the application files into a backup folder on the first
# start, then runs the program.
#   prepare_backup.sh DIR complete|incomplete PROGRAM [ARG...]
dir=$1 kind=$2
shift 2
if [ "${VINTO_SANDBOX_BOOT:-1}" = 1 ]; then
    mkdir -p "$dir"
    printf 'Config:restored\r\n' >"$dir/ConfigFile.txt"
    printf 'SerialNumber:SIM0000002\r\nHWVersion:S400\r\n' >"$dir/shadow.txt"
    printf 'fusion library\n' >"$dir/libnavfuse.so"
    [ "$kind" = complete ] && printf '#!/bin/sh\necho restored program\n' >"$dir/vinto"
fi
exec "$@"
