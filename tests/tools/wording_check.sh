#!/bin/sh
# Fails when a tracked file, or a file name, refers to the design documents by
# section number or by name. Code and tests describe the receiver itself.
top=${1:-.}
cd "$top" || exit 2
# Pattern assembled from pieces so this script does not match itself.
w1='Pa''rt'; w2='spec''ification'; w3='pie''ce-0'
pat="(\\b${w1}s? [0-9]+\\.[0-9]+|\\b${w2}\\b|\\b${w3}[0-9])"
if git rev-parse --git-dir >/dev/null 2>&1; then
    files=$(git ls-files --cached --others --exclude-standard)
else
    files=$(find . -type f ! -path './build*' ! -path './.git/*')
fi
bad=0
names=$(printf '%s\n' "$files" | grep -Ei "$pat")
if [ -n "$names" ]; then
    echo "file names referring to the design documents:"; echo "$names"; bad=1
fi
# One grep over every file (the first three hits of each); the captures under
# tests/data are data, not wording.
hits=$(printf '%s\n' "$files" | grep -v '^tests/data/' | tr '\n' '\0' |
    xargs -0 -r grep -IHnEi -m 3 -s "$pat" --)
if [ -n "$hits" ]; then
    echo "wording referring to the design documents:"; echo "$hits"; bad=1
fi
[ $bad -eq 0 ] && echo "wording check passed"
exit $bad
