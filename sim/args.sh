# The checks of the simulated instrument's scripts' arguments, made before
# anything is built, made or started. Sourced by the sandbox launcher, by
# sim/run-receiver (which passes the launcher's options on and refuses wrong
# ones before it builds), sim/run-day, tests/soak/soak.sh and
# tests/navfuse/arm_insn_count.sh. The sourcing script defines die(), which
# prints its one line and ends the script with status 2, and top, the source
# tree.

# check_value OPTION ARG...: OPTION has a value in the first ARG, and one
# that is no option.
check_value() {
    [ $# -ge 2 ] && [ -n "$2" ] || die "$1 wants a value"
    [[ $2 != -* ]] || die "$1 wants a value, not the option $2"
}

# check_file_arg OPTION FILE: FILE is a file that can be read.
check_file_arg() {
    [ -e "$2" ] || die "$1: $2 does not exist"
    [ -f "$2" ] || die "$1: $2 is not a file"
    [ -r "$2" ] || die "$1: $2 cannot be read"
}

# check_dir_arg OPTION DIR: DIR is a folder that can be written, or the
# nearest folder above it that exists takes new ones.
check_dir_arg() {
    local up
    [[ $2 != -* ]] || die "$1 wants a directory, not the option $2"
    if [ -e "$2" ]; then
        [ -d "$2" ] || die "$1: $2 is not a directory"
        [ -w "$2" ] && [ -x "$2" ] || die "$1: cannot write in $2"
    else
        up=$(dirname "$2")
        while [ ! -e "$up" ]; do up=$(dirname "$up"); done
        [ -d "$up" ] || die "$1: $up is not a directory"
        [ -w "$up" ] && [ -x "$up" ] || die "$1: cannot make $2 (cannot write in $up)"
    fi
}

# check_hw_code CODE: CODE is the hardware code of a model of the device table.
check_hw_code() {
    local codes
    codes=$(sed -n 's/^ *MODEL([0-9]*, *"[^"]*", *"\([^"]*\)".*/\1/p' "$top/src/core/device.cpp" | tr '\n' ' ')
    case " $codes" in
    *" $1 "*) ;;
    *) die "no model has the hardware code \"$1\"; the known codes: ${codes% }" ;;
    esac
}

# sandbox_options ARG...: reads the launcher's options (see its --help) into
# run tools board card_size app_size card_part card_unfmt power boots save_fs peers rws
# copies, checking each; what follows them (from "--" or the first word that
# is no option) is left in sb_rest. --help prints the launcher's help.
sandbox_options() {
    run= tools=$top/build/sim/sandbox board= card_size=64m app_size= card_part=0 card_unfmt=0
    power=act boots=100 save_fs=0
    peers=() rws=() copies=() sb_rest=()
    while [ $# -gt 0 ]; do
        case $1 in
        --run|--tools|--peer|--board|--copy|--card-size|--app-size|--power|--boots|--rw) check_value "$@" ;;
        esac
        case $1 in
        --run)
            check_dir_arg "$1" "$2"
            # One run at a time in a run directory (the launcher holds its lock).
            if [ -f "$2/lock" ] && ! flock -n "$2/lock" true 2>/dev/null; then
                die "the run directory $2 is in use by another run (left as it is)"
            fi
            run=$2; shift ;;
        --tools) tools=$2; shift ;;
        --peer)
            [[ $2 == ?*=?* ]] || die "--peer wants NAME=COMMAND"
            case ${2%%=*} in
            ttyHSL0|ttyHSL1|ttyHSL2|ttyHS0) ;;
            *) die "--peer: no port ${2%%=*} (ttyHSL0, ttyHSL1, ttyHSL2, ttyHS0)" ;;
            esac
            peers+=("$2"); shift ;;
        --board) check_file_arg "$1" "$2"; board=$2; shift ;;
        --copy)
            [[ $2 == ?*=?* ]] && [[ ${2##*=} != */* ]] || die "--copy wants FILE=NAME"
            check_file_arg "$1" "${2%=*}"
            copies+=("$2"); shift ;;
        --card-size)
            [[ $2 =~ ^[1-9][0-9]{0,5}[kKmMgG]?$ ]] || die "--card-size wants a size such as 64m, not \"$2\""
            card_size=$2; shift ;;
        --app-size)
            [[ $2 =~ ^[1-9][0-9]{0,5}[kKmMgG]?$ ]] || die "--app-size wants a size such as 8m, not \"$2\""
            app_size=$2; shift ;;
        --card-partition) card_part=1 ;;
        --card-unformatted) card_unfmt=1 ;;
        --power)
            case $2 in act|log) ;; *) die "--power is act or log, not \"$2\"" ;; esac
            power=$2; shift ;;
        --boots)
            [[ $2 =~ ^[1-9][0-9]{0,5}$ ]] || die "--boots wants a positive number, not \"$2\""
            boots=$2; shift ;;
        --rw)
            [ -d "$2" ] || die "--rw: $2 is not a directory"
            rws+=("$(readlink -f "$2")"); shift ;;
        --save-fs) save_fs=1 ;;
        --) break ;;
        -h|--help) sed -n '2,/^set -e/p' "$top/sim/sandbox/vinto-sandbox" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) die "unknown option $1" ;;
        *) break ;;
        esac
        shift
    done
    sb_rest=("$@")
}
