#!/bin/bash
# Instructions per SINSMain call on the 32-bit ARM target: builds the fusion
# library alone and its SINSMain benchmark for the target (no zlib or json-c
# needed), builds the instruction-counting plugin of the user-mode emulator,
# and runs the benchmark under qemu-arm with it. Prints, per run, stage and
# record type, the calls and the mean and largest instruction count of one
# call (less the markers' own cost), and per 10 ms IMU period.
# Usage: tests/navfuse/arm_insn_count.sh [WORK_DIR] [RUN...]
#   WORK_DIR  the build tree (default build-arm-navfuse)
#   RUN       rod, laser or free (default all three)
# Wrong input is refused with one line and status 2, before anything is built.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
die() { echo "arm_insn_count.sh: $*" >&2; exit 2; }
. "$top/sim/args.sh"
case ${1:-} in -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
work=${1:-$top/build-arm-navfuse}
shift || true
check_dir_arg WORK_DIR "$work"
for run in "$@"; do
  case $run in rod|laser|free) ;; *) die "no run \"$run\" (rod, laser or free)" ;; esac
done
jobs=${VINTO_JOBS:-4}
cmake -S "$top" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/arm-linux-gnueabihf.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DVINTO_NAVFUSE_ONLY=ON >/dev/null
cmake --build "$work" -j"$jobs" --target navfuse_sinsmain_bench >/dev/null
cc -O2 -Wall -Wextra -shared -fPIC -o "$work/arm_insn_count.so" "$top/tests/navfuse/arm_insn_count.c"
# One emulator run per pole run: each starts from a fresh library.
[ $# -gt 0 ] || set -- rod laser free
: >"$work/bench.out"
: >"$work/counts.out"
for run in "$@"; do
  qemu-arm -plugin "$work/arm_insn_count.so" "$work/navfuse_sinsmain_bench" "$run" \
    >>"$work/bench.out" 2>>"$work/counts.out"
done
# The benchmark names its groups; the plugin counts them.
awk '
  FNR == NR { if ($1 == "insn-count") { n[$2] = $3; tot[$2] = $4; mx[$2] = $5 } next }
  $NF ~ /^[0-9]+$/ && $(NF-1) == "group" { g[++k] = $NF; run[k] = $1; st[k] = $2; ty[k] = $3 }
  END {
    base = n[63] ? tot[63] / n[63] : 0
    printf "markers alone: %.0f instructions\n", base
    printf "%-6s %-8s %-4s %7s %12s %12s\n", "run", "stage", "rec", "calls", "mean_insn", "max_insn"
    for (i = 1; i <= k; i++) {
      x = g[i]
      if (!n[x]) continue
      printf "%-6s %-8s %-4s %7d %12.0f %12.0f\n", run[i], st[i], ty[i], n[x], tot[x] / n[x] - base, mx[x] - base
      key = run[i] " " st[i]
      per[key] += tot[x] - n[x] * base
      if (ty[i] == "B") imu[key] = n[x]
      if (!(key in seen)) { seen[key] = 1; order[++m] = key }
    }
    for (j = 1; j <= m; j++)
      if (imu[order[j]])
        printf "%-15s per 10 ms IMU period: %.0f instructions\n", order[j], per[order[j]] / imu[order[j]]
  }' "$work/counts.out" "$work/bench.out"
