#!/bin/sh
# Gives the unit a hardware code (the identity file) and, unless CONFIG is "-",
# a configuration file, then runs the program.
#   with_identity.sh HWCODE CONFIG PROGRAM [ARG...]
code=$1 config=$2
shift 2
printf 'SerialNumber:SIM0000001\r\nHWVersion:%s\r\n' "$code" >/app/shadow.txt
[ "$config" = - ] || cp "$config" /app/ConfigFile.txt
exec "$@"
