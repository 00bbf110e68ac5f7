# The checks of a run directory given with --run, before anything is made:
# sourced by sim/run-day and tests/soak/soak.sh, whose die() refuses.
#   check_run_dir DIR
. "$top/sim/args.sh"
check_run_dir() {
    check_dir_arg --run "$1"
    # The caster's relay listens on a socket in the run directory
    # (link/caster.sock), and the path of a socket holds at most 108 bytes.
    [ "$(printf %s "$(realpath -m -s -- "$1")/link/caster.sock" | wc -c)" -le 108 ] ||
        die "--run: $1 is too long a path for the caster's socket (at most 91 bytes from /)"
}
