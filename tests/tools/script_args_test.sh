#!/bin/bash
# The scripts a user runs, called with wrong input: each refuses it with one
# line on standard error naming what is wrong and status 2, before anything
# is built or made. Every build tool they could reach is a stand-in first on
# PATH that leaves a mark; the build tree they are pointed at, their
# temporary folder and the run directories named must stay as they were.
# --help prints the script's usage with status 0, also without building.
#   script_args_test.sh SOURCE_DIR
set -u
top=$1
. "$top/tests/support/expect.sh"

scratch script-args-test
mkdir "$work/bin" "$work/tmp"
for t in cmake ctest make ninja cc gcc g++ clang clang++ arm-linux-gnueabihf-g++ qemu-arm; do
    printf '#!/bin/sh\necho "$0 $*" >>"%s/built"\nexit 1\n' "$work" >"$work/bin/$t"
    chmod +x "$work/bin/$t"
done
echo "a file" >"$work/file"

declare -A path=(
    [run_all]=tests/run_all.sh [run-receiver]=sim/run-receiver [vinto-sandbox]=sim/sandbox/vinto-sandbox
    [run-day]=sim/run-day [soak]=tests/soak/soak.sh [arm_insn_count.sh]=tests/navfuse/arm_insn_count.sh
    [uncalled.sh]=tests/tools/uncalled.sh [twice_at_once.sh]=tests/tools/twice_at_once.sh)
# call SCRIPT [VAR=VALUE...] -- [ARG...]: the script from the scratch folder,
# with the stand-ins, a build tree and a temporary folder that must not be
# made. The test command's own /tmp (a mount namespace, as root) is left out:
# it would hide the stand-ins, and a test command that took wrong input for
# a run would build this tree for real.
call() {
    local s=$1 env=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    (cd "$work" && env PATH="$work/bin:$PATH" VINTO_BUILD_DIR="$work/build" TMPDIR="$work/tmp" \
        VINTO_RUN_ALL_TMP=own "${env[@]}" "$top/${path[$s]}" "$@" </dev/null >"$work/out" 2>"$work/err")
}
untouched() {
    [ ! -e "$work/built" ] && [ ! -e "$work/build" ] && [ ! -e "$work/run" ] &&
        [ -z "$(ls -A "$work/tmp")" ] && [ "$(cat "$work/file")" = "a file" ]
}

# Each case: the script, its environment, its arguments and the reason it
# gives (after "SCRIPT: ", run_all.sh's as "run_all.sh: ").
cases=$(cat <<EOT
run_all||--bogus|unknown argument "--bogus" (usage: tests/run_all.sh \[quick\], or --help)
run_all||full|unknown argument "full"
run_all||quick extra|unknown arguments "quick extra"
run_all|VINTO_JOBS=all|quick|VINTO_JOBS is a number of jobs, not "all"
run_all|VINTO_FUZZ_SECONDS=10s||VINTO_FUZZ_SECONDS is a number of seconds
run-receiver||--bogus|unknown option --bogus
run-receiver||--peer|--peer wants a value
run-receiver||--peer ttyS0=cat|--peer: no port ttyS0
run-receiver||--run /proc/sys|--run: cannot write in /proc/sys
run-receiver||--run $work/file|--run: $work/file is not a directory
run-receiver||--card-size|--card-size wants a value
run-receiver||--card-size --run $work/run|--card-size wants a value, not the option --run
run-receiver||--card-size big|--card-size wants a size such as 64m, not "big"
run-receiver||--app-size 1x|--app-size wants a size such as 8m, not "1x"
run-receiver||--hw|--hw wants a value
run-receiver||--hw XYZ9 --run $work/run|no model has the hardware code "XYZ9"; the known codes: T100 .*K300 .*S415
run-receiver||--config $work/file|--config wants --hw
run-receiver||--run $work/run vinto|unknown argument vinto
run-receiver||-- vinto|unknown argument --
vinto-sandbox||--bogus true|unknown option --bogus
vinto-sandbox||--run $work/run --power maybe true|--power is act or log, not "maybe"
vinto-sandbox||--run $work/run --boots 0 true|--boots wants a positive number, not "0"
vinto-sandbox||--run $work/run --rw $work/none true|--rw: $work/none is not a directory
vinto-sandbox||--run $work/run --copy $work/none=x true|--copy: $work/none does not exist
vinto-sandbox||--run $work/run|no program given
run-day||--bogus|unknown option --bogus
run-day||--run $work/run --phase 0|--phase: a recording lasts at least 1 second
soak||--minutes 0|--minutes: the run lasts at least 1 minute
soak||--minutes 10|--warmup: the warm-up (10 min) must be shorter than the run (10 min)
soak||--minutes 5 --warmup 7 --run $work/run|--warmup: the warm-up (7 min) must be shorter
soak||--hw XYZ9|no model has the hardware code "XYZ9"
soak||--minutes|--minutes wants a value
arm_insn_count.sh||--bogus|WORK_DIR wants a directory, not the option --bogus
arm_insn_count.sh||$work/build fast|no run "fast" (rod, laser or free)
uncalled.sh||--bogus|unknown option --bogus
uncalled.sh||$work/build $work/other|one build directory at most
twice_at_once.sh|||no build tree given
twice_at_once.sh||--bogus|the build tree comes first, not the option --bogus
twice_at_once.sh||$work/build|$work/build is no build tree with tests
EOT
)
# Each of the launcher's options that takes a value, given none.
for o in --run --tools --peer --board --copy --card-size --app-size --power --boots --rw; do
    cases+=$'\n'"vinto-sandbox||$o|$o wants a value"
done

while IFS='|' read -r script env args reason; do
    # Paths and options as the user types them: split at blanks.
    read -r -a argv <<<"$args"
    read -r -a envv <<<"$env"
    call "$script" "${envv[@]+"${envv[@]}"}" -- "${argv[@]+"${argv[@]}"}"
    rc=$?
    prefix=$script
    [ "$script" = run_all ] && prefix=run_all.sh
    expect "$script $args: one line, status 2 (status $rc: $(head -c 300 "$work/err"))" \
        '[ $rc -eq 2 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
         grep -q -- "^$prefix: $reason" "$work/err"'
    expect "$script $args: nothing built or made" untouched
    rm -f "$work/built"
done <<<"$cases"

for script in "${!path[@]}"; do
    call "$script" -- --help
    rc=$?
    expect "$script --help: its usage, status 0 (status $rc)" \
        '[ $rc -eq 0 ] && [ -s "$work/out" ] && [ ! -s "$work/err" ] && untouched'
    rm -f "$work/built"
done
expect_summary
