#!/bin/sh
# Starts the unit of the configuration's system test: on the first start with
# its identity and configuration (sim/with-identity), on every later one with
# the files the last run left, after the damage the test laid in the run
# directory (RUN/damage, a shell script run once while the program is down).
#   boot.sh WITH_IDENTITY CONFIG PROGRAM [ARG...]
with_identity=$1 config=$2
shift 2
if [ "${VINTO_SANDBOX_BOOT:-1}" = 1 ]; then
    exec "$with_identity" K300 "$config" "$@"
fi
damage=$VINTO_SANDBOX_RUN/damage
if [ -f "$damage" ]; then
    sh "$damage"
    rm -f "$damage"
fi
exec "$with_identity" K300 - "$@"
