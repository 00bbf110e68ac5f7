#!/bin/bash
# Lists every function of the program's modules (src/) that no path from the
# program's start reaches: the program is built without optimisation, each
# function in a section of its own, and linked with the linker's removal of
# unused sections; the roots are the program's entry, its static initialisers
# and the two symbols the fusion library takes from it (not every symbol, as
# the shipped program exports them all). A function reached only through a
# table of function pointers counts as reached. What the linker removes is
# printed, one function a line with its source file, grouped by file.
# Usage: tests/tools/uncalled.sh [BUILD_DIR]   (default: build-uncalled)
# VINTO_JOBS=N limits the build's processes.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: tests/tools/uncalled.sh [BUILD_DIR]"
case ${1:-} in
-h|--help) echo "$usage"; exit 0 ;;
-*) echo "uncalled.sh: unknown option $1; $usage" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "uncalled.sh: one build directory at most; $usage" >&2; exit 2; }
work=${1:-$top/build-uncalled}
for t in cmake c++ c++filt; do
    command -v "$t" >/dev/null || { echo "uncalled.sh: $t is missing" >&2; exit 1; }
done
flags="-O0 -ffunction-sections"
cmake -S "$top" -B "$work" -DCMAKE_BUILD_TYPE=None -DVINTO_TESTS=OFF -DVINTO_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" >/dev/null
cmake --build "$work" -j"${VINTO_JOBS:-$(nproc)}" --target vinto >/dev/null
# The program's own link line, without the export of every symbol and with the
# removal of unused sections; run from the directory it was made for.
link=$(cat "$work/src/CMakeFiles/vinto.dir/link.txt")
link=${link//-Wl,--export-dynamic/}
link=${link//-rdynamic/}
link=${link/-o vinto/-o vinto-reached -Wl,--gc-sections -Wl,--print-gc-sections}
(cd "$work/src" && eval "$link") 2>"$work/removed.txt"
# The removed code sections of the modules' archive: mangled name and object.
sed -nE "s/.*removing unused section '\.text\.([^']+)' in file '[^']*libvinto_core\.a\(([^)]+)\.o\)'.*/\1 \2/p" \
    "$work/removed.txt" | sort -u >"$work/removed.sym"
cut -d' ' -f1 "$work/removed.sym" | c++filt >"$work/removed.names"
# The objects' sources, by file name (each module's name is unique in src/).
paste -d' ' "$work/removed.names" <(cut -d' ' -f2 "$work/removed.sym") |
while read -r line; do
    obj=${line##* }
    name=${line% *}
    name=${name#(anonymous namespace)::}
    name=${name%%(*}
    # The standard library's inline code, the compiler's own helpers and the
    # instances of templates and lambdas are not functions of the modules.
    case $name in *::*|*'<'*|*' '*|operator*|__*) continue ;; esac
    src=$(cd "$top" && find src -name "$obj" -print -quit)
    printf '%s\t%s\n' "${src:-$obj}" "$name"
done | sort -u | awk -F'\t' '
    $1 != f { if (f != "") printf "\n"; f = $1; printf "%s:", f; n = 0 }
    { printf " %s", $2; n++ }
    END { if (f != "") printf "\n" }'
