#!/bin/bash
# Instructions each side of a benchmark costs (tests/support/insn_counts.h),
# counted by callgrind: exact for the program as built, whatever else the
# machine runs. Prints one line per side: its instructions per call or per
# byte, and their multiple of the first side's of its group (the sides named
# "GROUP: ..." alike, or all the others).
#   insn_counts.sh PROGRAM [ARG...]   (the program gets --insn-counts first)
# Exit status 77 when valgrind is not installed.
set -euo pipefail
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 77; }
prog=$1
shift
work=$(mktemp -d /tmp/vinto-insn.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$work/scratch"
INSN_COUNTS_DIR=$work/scratch valgrind --tool=callgrind --callgrind-out-file="$work/cg" \
    --zero-before=insn_region --dump-after=insn_region "$prog" --insn-counts "$@" >"$work/out" 2>"$work/err" || {
    cat "$work/out" "$work/err" >&2
    exit 1
}
# The instructions of a whole command (its words split at blanks).
command_count() {
    local words
    read -r -a words <<<"$1"
    rm -f "$work/cmd"
    valgrind --tool=callgrind --callgrind-out-file="$work/cmd" "${words[@]}" </dev/null >/dev/null 2>"$work/err" ||
        true  # (a tool may crash on exit after its work: the count stands)
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$work/cmd" 2>/dev/null
}
declare -A first
report() {
    local group=${1%%: *} v
    [ "$group" != "$1" ] || group=
    v=$(awk -v t="$2" -v p="$3" 'BEGIN { printf "%.6f", t / p }')
    [ -n "${first[x$group]:-}" ] || first[x$group]=$v
    awk -v s="$1" -v v="$v" -v u="$4" -v f="${first[x$group]}" \
        'BEGIN { printf "%-46s %12.1f instructions per %-4s %8.2fx\n", s, v, u, v / f }'
}
# The n-th region's count is in dump n.
n=0 sides=0
while IFS= read -r line; do
    case $line in
    insn-region\|*)
        IFS='|' read -r _ side per unit <<<"$line"
        n=$((n + 1)) sides=$((sides + 1))
        total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$work/cg.$n" 2>/dev/null)
        [ -n "$total" ] || { echo "insn_counts: no count for $side" >&2; exit 1; }
        report "$side" "$total" "$per" "$unit" ;;
    insn-command\|*)
        IFS='|' read -r _ side per unit start cmd <<<"$line"
        sides=$((sides + 1))
        base=$(command_count "$start")
        total=$(command_count "$cmd")
        [ -n "$base" ] && [ -n "$total" ] || { cat "$work/err" >&2; echo "insn_counts: no count for $side" >&2; exit 1; }
        report "$side" $((total - base)) "$per" "$unit" ;;
    *) printf '%s\n' "$line" ;;
    esac
done <"$work/out"
[ "$sides" -gt 0 ] || { echo "insn_counts: the program counted nothing" >&2; exit 1; }
