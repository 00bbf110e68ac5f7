#!/bin/bash
# Restarts inside the sandbox never reach this machine: with the working
# directory, the program and the run directory under /tmp, under /root and
# elsewhere, every host file the sandbox can see is the same afterwards, the
# working directory cannot be written, a --rw directory keeps what was written
# to it across restarts, and the build tree is intact.
# The test command's own layout is one of the cases: a private /tmp with the
# project bound back two levels down (a file system mounted below the directory
# the sandbox binds).
#   host_safety_test.sh LAUNCHER TOOLS_DIR BUILD_DIR
set -u
private_tmp=0
if [ "${1:-}" = --private-tmp ]; then private_tmp=1; shift; fi
launcher=$1 tools=$2 build=$3
. "$(dirname "$0")/../support/expect.sh"

# Every entry below a directory with its type and mode, and every file's digest.
listing() {
    (cd "$1" && find . -printf '%y %m %p -> %l\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0 -r md5sum)
}

# The program: at each start it tries the working directory, checks that the
# restart emptied the RAM file systems and fills them again, notes the start
# in the --rw directory and asks for a restart, four starts in all.
program_text='#!/bin/sh
rw=$1
echo written >"$PWD/written-by-sandbox" 2>/dev/null && echo yes >"$rw/pwd-writable"
rm -rf "$PWD/tree" 2>/dev/null
for d in /tmp /run /dev/shm; do
    [ -e "$d/junk" ] && echo "$d" >>"$rw/kept-over-a-restart"
    mkdir -p "$d/junk/deep" && echo x >"$d/junk/deep/f"
done
echo "$VINTO_SANDBOX_BOOT" >"$rw/boot-$VINTO_SANDBOX_BOOT"
[ -e /tmp/junk/deep/f ] || exit 1
if [ "$VINTO_SANDBOX_BOOT" -lt 4 ]; then reboot; sleep 30; fi
exit 0'

# The built programs: the sandbox's tools and the test executables (other
# tests may make and remove scripts of their own meanwhile).
build_state() {
    { find "$tools" -maxdepth 1 -type f -perm -u+x -printf '%p %s\n'
      find "$build/tests" -maxdepth 3 -type f -perm -u+x -name '*_test' -printf '%p %s\n'; } | sort
}
[ $private_tmp -eq 1 ] || build_state >"$build/host-safety.before.$$"

one_case() {
    local base=$1 name=$2 c
    c=$(mktemp -d "$base/vinto-host-safety.XXXXXX") || { bad "$name: no scratch directory"; return; }
    mkdir -p "$c/work/tree/deep" "$c/prog" "$c/run" "$c/rw"
    echo precious >"$c/work/keep.txt"
    echo deeper >"$c/work/tree/deep/keep2.txt"
    ln -s keep.txt "$c/work/link"
    echo kept >"$c/run/mine.txt"
    echo kept >"$c/rw/mine.txt"
    printf '%s\n' "$program_text" >"$c/prog/prog"
    chmod 755 "$c/prog/prog"
    listing "$c/work" >"$c/work.before"
    listing "$c/prog" >"$c/prog.before"
    (cd "$c/work" && "$launcher" --tools "$tools" --run "$c/run" --rw "$c/rw" --boots 6 \
        -- "$c/prog/prog" "$c/rw") >"$c/out" 2>&1
    local rc=$?
    expect "$name: four starts, the run ends well" \
        '[ $rc -eq 0 ] && [ "$(ls "$c/rw" | grep -c "^boot-")" -eq 4 ] && [ "$(grep -c "^reboot" "$c/run/cmdlog")" -eq 3 ]'
    expect "$name: working directory and program unchanged, the working directory not writable" \
        'listing "$c/work" | cmp -s - "$c/work.before" && listing "$c/prog" | cmp -s - "$c/prog.before" && [ ! -e "$c/rw/pwd-writable" ]'
    expect "$name: a restart empties /tmp, /run and /dev/shm" '[ ! -e "$c/rw/kept-over-a-restart" ]'
    expect "$name: run and --rw directories keep their files" \
        '[ "$(cat "$c/run/mine.txt")" = kept ] && [ "$(cat "$c/rw/mine.txt")" = kept ]'
    [ $failed -eq 0 ] && rm -rf "$c" || { echo "--- $name output"; cat "$c/out"; }
}

if [ $private_tmp -eq 1 ]; then
    # In a mount namespace of our own: a fresh /tmp, the project's files this
    # test uses bound back where they were, and the cases' directory bound in
    # two levels down, as the test command lays out a project under /tmp.
    set -e
    src_top=$(cd "$(dirname "$launcher")/../.." && pwd -P)
    hold=$(mktemp -d /run/vinto-host-safety.XXXXXX)
    mount --rbind /tmp "$hold"
    mount -t tmpfs -o mode=1777 vinto-host-safety-tmp /tmp
    for p in "$src_top" "$tools" "$build"; do
        case $p in /tmp/*) [ -e "$p" ] || { mkdir -p "$p"; mount --rbind "$hold/${p#/tmp/}" "$p"; } ;; esac
    done
    umount -l "$hold"
    rmdir "$hold"
    mkdir -p /tmp/.cases /tmp/a/b/proj
    mount --bind /tmp/.cases /tmp/a/b/proj
    set +e
    one_case /tmp/a/b/proj "two levels under a private /tmp"
    expect_summary
    exit
fi

one_case /tmp "under /tmp"
if [ -d /root ] && [ -w /root ]; then
    one_case /root "under /root"
else
    echo "skip: /root cannot be written here"
fi
# Outside /tmp, /root and /home: the build tree's own directory.
one_case "$build" "in the build tree"
if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
    unshare -m --propagation private bash "$0" --private-tmp "$launcher" "$tools" "$build"
    rc=$?
    expect "two levels under a private /tmp: every check" '[ $rc -eq 0 ]'
else
    echo "skip: no mount namespace of our own here (root only): no private /tmp case"
fi

# Other tests may add files to the build tree meanwhile: none may go or change.
gone=$(build_state | comm -23 "$build/host-safety.before.$$" -)
expect "the build tree and the sandbox tools are intact" '[ -z "$gone" ]'
[ -z "$gone" ] || printf 'gone or changed:\n%s\n' "$gone"
rm -f "$build/host-safety.before.$$"
expect_summary
