#!/bin/bash
# Builds config_numbers for the 32-bit ARM target (a static program) and runs
# it under qemu-arm, where a long holds 32 bits.
# Usage: arm_numbers.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
mkdir -p "$work"
cxx=arm-linux-gnueabihf-g++
# Each function in a section of its own, and the linker keeps only what the
# check reaches: the configuration modules' other callees need not be built.
flags=(-std=c++17 -O1 -Wall -Wextra -Werror -Wno-psabi -ffunction-sections -fdata-sections -I"$src/src" -I"$src/platform" -I"$src/navfuse/include")
files=(tests/core/config/config_numbers_main.cpp
       src/core/config.cpp src/core/dsline.cpp src/core/sharememory.cpp src/core/filecheck.cpp
       src/core/uart.cpp src/core/sample.cpp src/util/syscall.cpp src/util/mmc_space.cpp
       platform/plat_clock.cpp platform/sim_core.cpp platform/sim_ctl.cpp
       platform/sim_i2c.cpp platform/sim_modem.cpp platform/sim_uart.cpp platform/sim_uevent.cpp)
objs=()
for f in "${files[@]}"; do
  o="$work/$(basename "$f" .cpp).o"
  "$cxx" "${flags[@]}" -c "$src/$f" -o "$o"
  objs+=("$o")
done
"$cxx" -static -Wl,--gc-sections "${objs[@]}" -o "$work/config_numbers" -lpthread
if command -v qemu-arm >/dev/null; then
  qemu-arm "$work/config_numbers" "$src/tests/core/config/golden_config.txt"
else
  echo "qemu-arm not found: the ARM program was built but not run" >&2
  exit 1
fi
