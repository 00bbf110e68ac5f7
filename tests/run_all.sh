#!/bin/bash
# Builds everything and runs the whole test suite, each test once:
#   1. release build (-O2, warnings as errors) of the program, the fusion library
#      and the simulated instrument; the tests of the scripts ("nosan") run on it;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build (clang), every other
#      test; the same build, instrumented for libFuzzer too, makes the fuzz
#      targets of step 5;
#   3. ThreadSanitizer build, the tests labelled "threads" (every threaded module);
#   4. the 32-bit ARM target: the shared record headers compiled for it, the
#      configuration file's numbers checked there under qemu-arm, and the
#      whole program built for it (warnings as errors);
#   5. every libFuzzer target for a bounded time, in the sandbox, from its seed
#      corpus if it has one.
# Usage: tests/run_all.sh [quick]   ("quick": the release build of everything and
# every test on it, nothing else; --help: this text)
# VINTO_JOBS=N limits the parallel jobs, VINTO_FUZZ_SECONDS the time of each fuzz target.
# Tests whose independent check needs a missing tool fail here (they skip when
# run alone). However the run ends (a failed stage, Ctrl-C), what it started is
# ended and its temporary files removed.
set -euo pipefail
# Wrong input is refused before anything is built or made.
case $#:${1:-} in
0:|1:quick) ;;
1:-h|1:--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
*) echo "run_all.sh: unknown argument${2+s} \"$*\" (usage: tests/run_all.sh [quick], or --help)" >&2; exit 2 ;;
esac
# VINTO_JOBS: parallel jobs (default: every processor).
jobs=${VINTO_JOBS:-$(nproc)}
fuzz_seconds=${VINTO_FUZZ_SECONDS:-10}
[[ $jobs =~ ^[1-9][0-9]{0,3}$ ]] || { echo "run_all.sh: VINTO_JOBS is a number of jobs, not \"$jobs\"" >&2; exit 2; }
[[ $fuzz_seconds =~ ^[1-9][0-9]{0,4}$ ]] ||
  { echo "run_all.sh: VINTO_FUZZ_SECONDS is a number of seconds, not \"$fuzz_seconds\"" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$top"
# The run has a /tmp of its own, which goes with it: what a test stopped
# half-way (by Ctrl-C, by a time limit) leaves there cannot stay on this
# machine. This takes a mount namespace of its own (root); without one the
# run shares this machine's /tmp. A project under /tmp stays where it is.
if [ -z "${VINTO_RUN_ALL_TMP:-}" ] && [ "$(id -u)" -eq 0 ] &&
  unshare -m --propagation private true 2>/dev/null; then
  export VINTO_RUN_ALL_TMP=own
  exec unshare -m --propagation private bash -c '
    set -e
    top=$1
    shift
    hold=$(mktemp -d /run/vinto-run-all.XXXXXX)
    mount --rbind /tmp "$hold"
    mount -t tmpfs -o mode=1777 vinto-run-all-tmp /tmp
    case $top in /tmp/*)
      mkdir -p "$top"
      mount --rbind "$hold/${top#/tmp/}" "$top" ;;
    esac
    umount -l "$hold"
    rmdir "$hold"
    cd "$top"
    exec bash "$top/tests/run_all.sh" "$@"' run_all "$top" "$@"
fi

# Everything this run writes outside the build trees lives in one temporary
# directory, removed at the end whatever ends the run.
tmp=$(mktemp -d /tmp/vinto-run-all.XXXXXX)
# Every process this run starts (tests, sandboxes, peers, builds) carries this
# mark in its environment, so that whatever is left when the run ends, by a
# failed stage or by Ctrl-C, can be found and ended.
export VINTO_RUN_MARK=run-all-$$-$RANDOM$RANDOM
# The tests that check against a tool no one here wrote (rtklib, dosfstools,
# ...) fail rather than skip when it is missing: a skipped check reported as
# passed hides that it never ran.
export VINTO_REQUIRE_ORACLES=1

# Each stage's name and duration, printed at the end (also when a stage fails).
stages=() stage_name= stage_start=$SECONDS
# The builds running behind the tests (see builds_behind below).
behind_pid= builds=()
stage_end() {
  [ -n "$stage_name" ] && stages+=("$(printf '%6ds  %s' $((SECONDS - stage_start)) "$stage_name")")
  stage_name=
}
# The processes of this run still there, this shell apart: one grep, started
# without the mark, over every process's environment (a process or two for
# each process would take tens of seconds on a busy machine).
run_left() {
  local f pid
  left_pids=()
  while IFS= read -r f; do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || left_pids+=("$pid")
  done < <(env -u VINTO_RUN_MARK grep -lsxzF "VINTO_RUN_MARK=$VINTO_RUN_MARK" /proc/[0-9]*/environ)
  [ ${#left_pids[@]} -gt 0 ]
}
# Seconds since boot, in hundredths (a clock that a step of the date leaves alone).
uptime_cs() {
  local up _
  read -r up _ </proc/uptime
  echo $((10#${up%.*} * 100 + 10#${up#*.}))
}
# Ends what is left of the run: first asked (each test, sandbox and peer
# cleans up after itself on SIGTERM), then, what is still there after 6 s,
# killed: a signal ends the whole run within 10 s.
end_run() {
  local until
  run_left || return 0
  echo "ending ${#left_pids[@]} processes of this run" >&2
  kill -TERM "${left_pids[@]}" 2>/dev/null || true
  until=$(($(uptime_cs) + 600))
  while [ "$(uptime_cs)" -lt $until ]; do
    run_left || return 0
    sleep 0.1
  done
  kill -KILL "${left_pids[@]}" 2>/dev/null || true
  until=$(($(uptime_cs) + 300))
  while [ "$(uptime_cs)" -lt $until ]; do
    run_left || return 0
    sleep 0.1
  done
}
summary() {
  local rc=$?
  trap '' INT TERM HUP
  stage_end
  # The builds still running behind a failed stage end with it.
  [ -z "$behind_pid" ] || kill -TERM -- -"$behind_pid" 2>/dev/null || true
  end_run
  rm -rf --one-file-system "$tmp"
  printf '\n==== stage durations ====\n'
  printf '%s\n' "${stages[@]+"${stages[@]}"}"
  printf '%6ds  in all\n' "$SECONDS"
  if [ ${#builds[@]} -gt 0 ]; then
    printf 'the builds that ran behind the tests (their times overlap the stages above):\n'
    printf '%s\n' "${builds[@]}"
  fi
  return $rc
}
trap summary EXIT
# Ctrl-C, kill or a closed terminal end the run through the same summary.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# Runs a stage's command in the background and waits for it: a signal to this
# script (Ctrl-C, kill) is then taken at once, in the wait, and ends the run,
# not only once the command is over (a build holds INT and TERM back while it
# runs). "run --quiet COMMAND..." sends the command's output to /dev/null: the
# command's alone, never the wait's, in which a signal's summary is printed.
run() {
  if [ "$1" = --quiet ]; then
    shift
    "$@" >/dev/null &
  else
    "$@" &
  fi
  wait $!
}
step() {
  stage_end
  stage_name=$*
  stage_start=$SECONDS
  printf '\n==== %s ====\n' "$*"
}

# The other builds (AddressSanitizer, ThreadSanitizer, the ARM target) run one
# after the other behind the release stage, from its start: the tests mostly
# wait (on the sandboxed peers, on the program's own timers), and the builds
# take the idle processors. They run at the lowest priority, so the tests get a
# processor whenever they need one and their timing stays as it was. The
# AddressSanitizer build comes first, as its stage does. Each build's output is
# printed when its stage begins.
builds_behind() {  # builds_behind NAME:FUNCTION...
  local spec
  for spec in "$@"; do export -f "${spec#*:}"; done
  # A process group of its own (job control on for this one start), so that a
  # failing stage can end every build; the same session as the tests, though:
  # a session of its own would make it a scheduling group of its own wherever
  # the kernel groups by session (autogroup), and its niceness would then count
  # only inside it, leaving the builds an equal share beside the tests.
  set -m
  nice -n 19 bash -c '
    tmp=$1
    shift
    for spec in "$@"; do
      name=${spec%%:*} start=$SECONDS
      "${spec#*:}" >"$tmp/build-$name.log" 2>&1
      rc=$?
      echo "$rc $((SECONDS - start))" >"$tmp/build-$name.end"
      [ $rc -eq 0 ] || exit $rc
    done' builds "$tmp" "$@" </dev/null >/dev/null 2>&1 &
  behind_pid=$!
  set +m
}
build_wait() {  # build_wait NAME TITLE: the build's output; its status
  local rc took
  until [ -e "$tmp/build-$1.end" ]; do
    kill -0 "$behind_pid" 2>/dev/null || { echo "the builds behind the tests ended before the $2" >&2; return 1; }
    run sleep 1
  done
  cat "$tmp/build-$1.log"
  read -r rc took <"$tmp/build-$1.end"
  builds+=("$(printf '%6ds  %s' "$took" "$2")")
  return "$rc"
}

# What the suite needs of this machine (each with its Debian package); .ci/run
# installs it on Debian 12.
missing=()
need_tool() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (${2:-$1})"); }
need_file() { [ -e "$1" ] || missing+=("$2"); }
armhf_pc=/usr/lib/arm-linux-gnueabihf/pkgconfig
need_tool cmake; need_tool g++; need_tool pkg-config; need_tool unshare util-linux
need_file /usr/include/gtest/gtest.h libgtest-dev
need_file /usr/include/gmock/gmock.h libgmock-dev
need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
need_file /usr/include/zlib.h zlib1g-dev
need_file /usr/include/openssl/evp.h libssl-dev
pkg-config --exists json-c 2>/dev/null || missing+=(libjson-c-dev)
need_file /usr/include/eigen3/Eigen/Core libeigen3-dev
# The independent checks and the simulated instrument's tools.
need_tool convbin rtklib; need_tool rnx2rtkp rtklib; need_tool str2str rtklib
need_tool CartConvert geographiclib-tools
need_tool mkfs.fat dosfstools; need_tool fatlabel dosfstools
need_tool socat; need_tool busybox; need_tool unzip; need_tool zip
need_tool ip iproute2; need_tool ss iproute2; need_tool ifconfig net-tools; need_tool ps procps
# The tests run the system's Python (/usr/bin/python3) for its packages.
need_file /usr/bin/python3 python3
for m in cryptography pyftpdlib; do
  /usr/bin/python3 -c "import $m" >/dev/null 2>&1 || missing+=("Python's $m (python3-$m)")
done
if [ "${1:-}" != quick ]; then
  need_tool clang; need_tool arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf; need_tool qemu-arm qemu-user
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
    missing+=("libFuzzer (libclang-rt-14-dev)")
  # The target's own libraries, for the program built for it.
  need_file "$armhf_pc/json-c.pc" libjson-c-dev:armhf
  need_file "$armhf_pc/zlib.pc" zlib1g-dev:armhf
  need_file "$armhf_pc/openssl.pc" libssl-dev:armhf
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "This machine lacks:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "Run .ci/run (as root, or with sudo) to install what a Debian 12 machine lacks and run the tests." >&2
  exit 1
fi

# One clang build: every object carries the address and undefined-behaviour
# checks and libFuzzer's coverage instrumentation; the tests run in step 2, the
# fuzz targets (which alone link libFuzzer) in step 5.
asan_build() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DVINTO_WERROR=ON \
        -DVINTO_SANITIZE=address,undefined,fuzzer -DVINTO_BENCH=OFF >/dev/null &&
    cmake --build build-asan -j"$jobs"
}
# Only the tests labelled "threads" (every module that runs threads, and the
# program's own runs in the sandbox) run under ThreadSanitizer, so only what
# they need is built.
tsan_build() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DVINTO_WERROR=ON -DVINTO_SANITIZE=thread \
        -DVINTO_BENCH=OFF >/dev/null &&
    cmake --build build-tsan -j"$jobs" --target sim_all threads_all
}
# The ARM target: the shared record headers compiled for it, the configuration
# numbers checked there under qemu-arm (where a long holds 32 bits), and the
# whole program with the target's libraries (the tests are not built).
arm_build() {
  local f
  shopt -s nullglob
  for f in tests/layout/*.cpp; do
    arm-linux-gnueabihf-g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only \
      -Isrc -Iplatform -Inavfuse/include "$f" || return
    echo "armhf: $f"
  done
  tests/core/config/arm_numbers.sh "$top" build-arm-numbers &&
    PKG_CONFIG_LIBDIR=$armhf_pc:/usr/share/pkgconfig \
      cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
        -DCMAKE_BUILD_TYPE=Release -DVINTO_WERROR=ON -DVINTO_TESTS=OFF >/dev/null &&
    cmake --build build-armhf -j"$jobs" --target vinto &&
    arm-linux-gnueabihf-readelf -h build-armhf/src/vinto | grep -E '^ *(Class|Machine):'
}
export jobs top armhf_pc

if [ "${1:-}" = quick ]; then
  step "release build and tests"
  run --quiet cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVINTO_WERROR=ON
  run cmake --build build -j"$jobs"
  run ctest --test-dir build --output-on-failure -j"$jobs" -LE bench
  exit 0
fi

# Each test runs once: the sanitized build runs every test of the program's
# code (step 2), the release tree only what the program ships with and the
# tests of the scripts, which run the same with or without the sanitizers.
# Building and running every test twice took a third of the command's time on
# 2 processors.
step "release build (program, library, simulated instrument) and the scripts' tests"
builds_behind asan:asan_build tsan:tsan_build arm:arm_build
run --quiet cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVINTO_WERROR=ON
run cmake --build build -j"$jobs" --target vinto navfuse sim_all nosan_all
run ctest --test-dir build --output-on-failure -j"$jobs" -L nosan

step "AddressSanitizer + UndefinedBehaviorSanitizer (and the fuzz targets)"
build_wait asan "AddressSanitizer + UndefinedBehaviorSanitizer build"
run env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'bench|nosan'

step "ThreadSanitizer (threaded modules)"
build_wait tsan "ThreadSanitizer build"
run env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threads

step "32-bit ARM target: shared record headers, configuration numbers, the program"
build_wait arm "ARM target build and checks"

step "fuzz targets (${fuzz_seconds}s each, $jobs at a time, in the sandbox)"
if grep -rqs --include=CMakeLists.txt 'vinto_add_fuzzer(' tests; then
  # Built with the sanitized tests (step 2); this only checks they are there.
  run cmake --build build-asan -j"$jobs" --target fuzz_all simtool
  # Every target runs in the sandbox: those that need the shared segments get
  # private IPC keys, and nothing a target does reaches this machine. As many
  # targets run at once as there are jobs; each has its own log.
  fuzz_logs=$(mktemp -d "$tmp/fuzz-logs.XXXXXX")
  fuzz_one() {
    local f=$1 name corpus seeds rc=0
    name=$(basename "$f")
    corpus=$(mktemp -d "$tmp/corpus.XXXXXX")
    # Seeds kept in the tree (tests/.../corpus/<target>) are read, never written.
    seeds=$(find tests -type d -path "*/corpus/$name" | head -n 1)
    sim/sandbox/vinto-sandbox --tools build-asan/sim/sandbox --power log --rw "$corpus" -- \
      "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" $seeds \
      >"$fuzz_logs/$name.log" 2>&1 || rc=$?
    echo $rc >"$fuzz_logs/$name.rc"
    rm -rf "$corpus"
  }
  targets=$(find build-asan/tests -type f -name 'fuzz_*' -perm -u+x | sort)
  for f in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_one "$f" &
  done
  wait
  failed_fuzz=
  for f in $targets; do
    name=$(basename "$f")
    log=$fuzz_logs/$name.log
    # libFuzzer's own summary: the last status line, the run count, the final stats.
    printf '%s: ' "$name"
    grep -a -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1
    grep -a -E '^Done [0-9]+ runs|^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$log" |
      sed 's/^/    /'
    rc=$(cat "$fuzz_logs/$name.rc" 2>/dev/null || echo 1)
    if [ "$rc" -ne 0 ]; then
      grep -a -E 'ERROR|SUMMARY|^    #[0-9]+ ' "$log" | head -n 30
      echo "fuzz target $name failed (status $rc)" >&2
      failed_fuzz+=" $name"
    fi
  done
  rm -rf "$fuzz_logs"
  [ -z "$failed_fuzz" ] || exit 1
else
  echo "no fuzz targets yet"
fi

step "all tests passed"
