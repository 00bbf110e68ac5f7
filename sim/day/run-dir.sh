# The checks of a run directory given with --run, before anything is made:
# sourced by sim/run-day and tests/soak/soak.sh, whose die() refuses.
#   check_run_dir DIR
check_run_dir() {
    local run=$1 up
    [[ $run != -* ]] || die "--run wants a directory, not the option $run"
    if [ -e "$run" ]; then
        [ -d "$run" ] || die "--run: $run is not a directory"
        [ -w "$run" ] && [ -x "$run" ] || die "--run: cannot write in $run"
    else
        # The nearest folder that exists must take the new ones.
        up=$(dirname "$run")
        while [ ! -e "$up" ]; do up=$(dirname "$up"); done
        [ -d "$up" ] || die "--run: $up is not a directory"
        [ -w "$up" ] && [ -x "$up" ] || die "--run: cannot make $run (cannot write in $up)"
    fi
    # The caster's relay listens on a socket in the run directory
    # (link/caster.sock), and the path of a socket holds at most 108 bytes.
    [ "$(printf %s "$(realpath -m -s -- "$run")/link/caster.sock" | wc -c)" -le 108 ] ||
        die "--run: $run is too long a path for the caster's socket (at most 91 bytes from /)"
}
