#!/bin/bash
# A long run of the receiver on the simulated instrument, to see whether it
# drifts: its resident memory, open descriptors and threads sampled every
# 10 s while it works as in the field. Not a test (it reports figures): run it
# by hand, for an hour by default.
#
# The unit (K300, a rover with networking and recording) runs in one sandbox,
# the loopback NTRIP caster in another (sim/day/caster-unit, playing the RTCM 3
# capture to mount point MNT), joined as in sim/run-day. Meanwhile:
#   - a controller is connected on the Bluetooth port (sim/btmodule) with the
#     status events on, and records a raw file on the card;
#   - the NTRIP client takes the caster's corrections; the caster is killed
#     and started again every minute;
#   - the board's line carries a burst of noise every 7 s;
#   - the controller disconnects and connects again every 15 minutes.
# At the end the controller asks for the board's version and stops the
# recording (the program must still answer both), the configuration file is
# compared with the one of the start
# and the growth per hour after the warm-up is printed (a least-squares line
# through the samples).
#
# tests/soak/soak.sh [options]
#   --minutes N    length of the run (default 60)
#   --warmup N     minutes left out of the growth figures (default 10; less
#                  than the run)
#   --run DIR      keep everything in DIR (default: a temporary directory,
#                  removed at the end): DIR/samples (seconds, RSS in KiB,
#                  descriptors, threads), DIR/unit, DIR/caster the sandboxes'
#                  run directories, DIR/unit.out what the controller received
#   --hw CODE      the unit's hardware code (default K300)
#   --wrap CMD     run the program under CMD inside the sandbox (a profiler,
#                  e.g. "heaptrack -o /.sim/run/heap"; split at blanks)
#   --no-build     use the build tree as it is (VINTO_BUILD_DIR, default build)
# Ctrl-C (or SIGTERM, SIGHUP) stops both sandboxes, as does a step that fails
# (a sandbox that does not start, or ends early); nothing is left running.
# Exit status 0 when the run reached its end with the program still
# answering, its process the same as at the start and its configuration
# unchanged; 1 when it did not or a step failed; 2 for a wrong option or
# value (one line says which; nothing is built or started); 77 when this
# machine lacks socat or the namespaces of the sandbox.
set -euo pipefail
# mono: whole seconds since boot into MONO, read without starting a process.
# Deadlines use it: $SECONDS and $EPOCHREALTIME follow the wall clock, which a
# step moves.
mono() { local up _; read -r up _ </proc/uptime; MONO=${up%.*}; }
top=$(cd "$(dirname "$0")/../.." && pwd)
die() { echo "soak: $*" >&2; exit 2; }
minutes=60 warmup=10 run= hw=K300 wrap= build_it=1
while [ $# -gt 0 ]; do
    case $1 in
    --minutes|--warmup|--run|--hw|--wrap) [ $# -ge 2 ] && [ -n "$2" ] || die "$1 wants a value" ;;
    esac
    case $1 in
    --minutes) minutes=$2; shift ;;
    --warmup) warmup=$2; shift ;;
    --run) run=$2; shift ;;
    --hw) hw=$2; shift ;;
    --wrap) wrap=$2; shift ;;
    --no-build) build_it=0 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (tests/soak/soak.sh --help lists the options)" ;;
    esac
    shift
done
# Whole minutes, read as decimal (a leading zero is no octal).
for o in minutes warmup; do
    v=${!o}
    [[ $v =~ ^[0-9]{1,5}$ ]] || die "--$o: durations are whole minutes, not \"$v\""
    printf -v "$o" %d $((10#$v))
done
[ "$minutes" -gt 0 ] || die "--minutes: the run lasts at least 1 minute"
# The growth is a line through the samples after the warm-up.
[ "$warmup" -lt "$minutes" ] ||
    die "--warmup: the warm-up ($warmup min) must be shorter than the run ($minutes min)"
. "$top/sim/day/run-dir.sh"
check_hw_code "$hw"
[ -z "$run" ] || check_run_dir "$run"
command -v socat >/dev/null || { echo "soak: socat is not installed" >&2; exit 77; }

build=${VINTO_BUILD_DIR:-$top/build}
if [ $build_it -eq 1 ]; then
    # A tree already configured keeps its build type and options.
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"${VINTO_JOBS:-4}" --target vinto sim_all >/dev/null
fi
launcher=$top/sim/sandbox/vinto-sandbox
tools=$build/sim/sandbox
capture=$top/tests/data/rtklib/GMSD7_20121014.rtcm3

keep=1
if [ -z "$run" ]; then
    run=$(mktemp -d /tmp/vinto-soak.XXXXXX)
    keep=0
fi
mkdir -p "$run"
run=$(cd "$run" && pwd)
rm -rf "$run/unit" "$run/caster" "$run/link"
mkdir -p "$run/unit" "$run/caster" "$run/link"
rm -f "$run"/*.out "$run/console.in" "$run/samples" "$run/soak.log"
sock=$run/link/caster.sock
log() { echo "$(date +%T) $*" >>"$run/soak.log"; }

# The shipped rover with its NTRIP client on the caster's mount point.
crlf() { sed "s/^$1:.*/$1:$2\r/"; }
crlf NRPC-EN 1 <"$top/sim/config/rover.txt" | crlf NRPC-SIP 127.0.0.1 | crlf NRPC-SP 2101 |
    crlf NRPC-MP MNT | crlf NRPC-UN soak | crlf NRPC-UP soak >"$run/unit.txt"

pids=()
stopping=0
# Ends both sandboxes (each cleans up after itself on SIGTERM) and waits for
# them; the run directory goes too unless it was given.
stop_all() {
    [ $stopping -eq 1 ] && return 0
    stopping=1
    exec 7>&- 2>/dev/null || true
    local p
    for p in "${pids[@]+"${pids[@]}"}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]+"${pids[@]}"}"; do wait "$p" 2>/dev/null || true; done
    [ $keep -eq 1 ] || rm -rf "$run"
}
scenario_pid=
# A signal ends the run: the scenario, then both sandboxes.
on_signal() {
    [ -z "$scenario_pid" ] || kill -TERM "$scenario_pid" 2>/dev/null || true
    log "stopped by a signal"
    stop_all
    trap - EXIT
    exit "$1"
}
# Whatever else ends this shell (a failed step, an error) ends them too.
trap 'stop_all' EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP
# A step that failed: its reason, and the output that tells more (shown here
# when the run directory goes at the end).
fail() {
    echo "soak: $1" >&2
    if [ $keep -eq 1 ]; then echo "soak: see $run/$2" >&2; else tail -n 20 "$run/$2" >&2 || true; fi
    exit 1
}

# Each sandbox in its own process group, so that Ctrl-C reaches them only
# through stop_all.
set -m
"$launcher" --tools "$tools" --run "$run/caster" --rw "$run/link" --power log -- \
    "$top/sim/day/caster-unit" "$build/sim/ntripcaster/ntripcaster" "$sock" MNT "$capture" \
    </dev/null >"$run/caster.out" 2>&1 &
pids+=($!)
# Until the caster's relay listens, or its sandbox ends. A loaded machine may
# take long to start a sandbox: five minutes at most.
mono
limit=$((MONO + 300))
until [ -S "$sock" ] || ! kill -0 "${pids[0]}" 2>/dev/null || { mono && [ $MONO -ge $limit ]; }; do sleep 0.1; done
if [ ! -S "$sock" ]; then
    if ! kill -0 "${pids[0]}" 2>/dev/null; then
        status=0
        wait "${pids[0]}" || status=$?
        pids=()
        # 77: this machine offers no namespaces for the sandbox.
        [ $status -eq 77 ] && { cat "$run/caster.out" >&2; exit 77; }
        fail "the caster's sandbox ended at its start (status $status)" caster.out
    fi
    fail "the caster did not start within 5 minutes" caster.out
fi

read -r -a wrapper <<<"$wrap"
mkfifo "$run/console.in"
exec 7<>"$run/console.in"
"$launcher" --tools "$tools" --run "$run/unit" --rw "$run/link" --power log --card-size 256m \
    --board "$top/sim/config/unit.board" \
    --peer "ttyHSL1=$build/sim/gnssboard/gnssboard --serial SIM0000001 --quiet --rtk-from-rtcm --noise 7" \
    --peer "ttyHS0=$build/sim/btmodule/btmodule-sim --console" -- \
    "$top/sim/with-identity" "$hw" "$run/unit.txt" "$top/sim/day/with-link" "$sock" \
    "${wrapper[@]+"${wrapper[@]}"}" "$build/src/vinto" \
    <"$run/console.in" >"$run/unit.out" 2>&1 &
pids+=($!)
set +m
log "caster and unit started"

# The run itself goes in a process of its own and this shell only waits for
# it: a signal is then always taken here, in a wait, whatever the run is doing.
scenario() {
    alive() {
        local p
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || fail "a sandbox ended early" unit.out; done
    }
    console() { log "console: $*"; printf '%s\n' "$*" >&7; }
    # The program's process (seen from here: the sandbox's processes are this
    # machine's too), found below the unit's launcher by its name.
    program_pid() {
        local todo=("${pids[1]}") p c
        while [ ${#todo[@]} -gt 0 ]; do
            p=${todo[0]}
            todo=("${todo[@]:1}")
            if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = vinto ]; then
                echo "$p"
                return 0
            fi
            for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do todo+=("$c"); done
        done
        return 1
    }
    bt_ready() { grep -q "BT init success" "$run/unit.out" "$run/unit/tty/ttyHSL0.out" 2>/dev/null; }

    mono
    limit=$((MONO + 180))
    until bt_ready; do
        alive
        mono
        [ $MONO -lt $limit ] || fail "the unit did not start within 3 minutes" unit.out
        sleep 1
    done
    pid=$(program_pid) || fail "no program process in the unit's sandbox" unit.out
    console /connect
    sleep 1
    console "log eventb onchanged"
    console "set datarecord soak 0 1 60 1 1 0 0"
    console "set datarecord start"
    sleep 5
    cp "/proc/$pid/root/app/ConfigFile.txt" "$run/config.start"

    mono
    start=$MONO
    end=$((start + minutes * 60))
    next_sample=$start next_caster=$((start + 60)) next_reconnect=$((start + 900))
    restarts=0 reconnects=0 crashed=0
    printf '# seconds rss_kib descriptors threads\n' >"$run/samples"
    while mono && [ $MONO -lt $end ]; do
        alive
        now=$MONO
        if [ $now -ge $next_sample ]; then
            next_sample=$((next_sample + 10))
            if [ ! -d "/proc/$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != vinto ]; then
                log "the program's process $pid is gone"
                crashed=1
                pid=$(program_pid) || fail "the program is gone" unit.out
            fi
            rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
            thr=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
            fds=$(ls "/proc/$pid/fd" | wc -l)
            printf '%d %s %s %s\n' $((now - start)) "$rss" "$fds" "$thr" >>"$run/samples"
            printf '\r%5ds of %ds  RSS %s KiB  descriptors %s  threads %s  caster restarts %d  ' \
                $((now - start)) $((minutes * 60)) "$rss" "$fds" "$thr" $restarts
        fi
        if [ $now -ge $next_caster ]; then
            next_caster=$((next_caster + 60))
            downs=$(grep -c "caster down" "$run/caster/caster.events" 2>/dev/null || true)
            : >"$run/caster/caster.down"
            for _ in $(seq 50); do
                [ "$(grep -c "caster down" "$run/caster/caster.events" 2>/dev/null || true)" -gt "${downs:-0}" ] && break
                sleep 0.1
            done
            rm -f "$run/caster/caster.down"
            restarts=$((restarts + 1))
            log "caster restarted"
        fi
        if [ $now -ge $next_reconnect ]; then
            next_reconnect=$((next_reconnect + 900))
            console /disconnect
            sleep 3
            console /connect
            sleep 1
            console "log eventb onchanged"
            reconnects=$((reconnects + 1))
        fi
        sleep 1
    done
    printf '\n'

    # Still answering: the controller's version request and its stop of the
    # recording get their replies.
    cp "/proc/$pid/root/app/ConfigFile.txt" "$run/config.end" 2>/dev/null || true
    before=$(grep -ac "#VERSIONA" "$run/unit.out" || true)
    console "log version"
    version=0
    for _ in $(seq 100); do
        [ "$(grep -ac "#VERSIONA" "$run/unit.out" || true)" -gt "$before" ] && { version=1; break; }
        sleep 0.1
    done
    before=$(grep -ac "command datarecord" "$run/unit.out" || true)
    console "set datarecord stop"
    answered=0
    for _ in $(seq 100); do
        [ "$(grep -ac "command datarecord" "$run/unit.out" || true)" -gt "$before" ] && { answered=1; break; }
        sleep 0.1
    done
    # The card's free space is a measurement the program keeps in the file.
    config_same=0
    diff <(grep -v "RecFreeSpace:" "$run/config.start") <(grep -v "RecFreeSpace:" "$run/config.end") \
        >"$run/config.diff" && config_same=1

    awk -v w=$((warmup * 60)) -v minutes="$minutes" -v warmup="$warmup" '
        /^#/ { next }
        { if (n0 == 0) { r0 = $2; f0 = $3; t0 = $4 } n0++
          rl = $2; fl = $3; tl = $4
          if (fmin == "" || $3 < fmin) fmin = $3; if ($3 > fmax) fmax = $3
          if (tmin == "" || $4 < tmin) tmin = $4; if ($4 > tmax) tmax = $4
          if ($1 >= w) { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2
                         if (n == 1) rw = $2 } }
        END {
          printf "run: %d min (warm-up %d min), %d samples\n", minutes, warmup, n0
          printf "RSS: %d KiB at the start, %d KiB after the warm-up, %d KiB at the end\n", r0, rw, rl
          if (n > 1 && n * sxx - sx * sx > 0) {
              slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
              printf "RSS growth after the warm-up: %.0f KiB per hour\n", slope * 3600
          } else print "RSS growth after the warm-up: too few samples"
          printf "descriptors: %d to %d (start %d, end %d)\n", fmin, fmax, f0, fl
          printf "threads: %d to %d (start %d, end %d)\n", tmin, tmax, t0, tl
        }' "$run/samples" | tee "$run/summary"
    {
        echo "caster restarts: $restarts, controller reconnections: $reconnects"
        echo "board noise bursts: $(sed -n 's/^noise_bursts //p' "$run/unit/gnssboard.state" 2>/dev/null)"
        echo "corrections taken by the board: $(sed -n 's/^rtcm_rx //p' "$run/unit/gnssboard.state" 2>/dev/null)"
        echo "restarts or shutdowns the program asked for: $(grep -cE '^(reboot|shutdown|halt|poweroff)' "$run/unit/cmdlog" 2>/dev/null || true)"
        echo "the program's process the same throughout: $([ $crashed -eq 0 ] && echo yes || echo NO)"
        echo "the controller's version request answered at the end: $([ $version -eq 1 ] && echo yes || echo NO)"
        echo "the controller's stop of the recording answered at the end: $([ $answered -eq 1 ] && echo yes || echo NO)"
        echo "configuration file unchanged: $([ $config_same -eq 1 ] && echo yes || echo NO)"
    } | tee -a "$run/summary"
    [ $crashed -eq 0 ] && [ $version -eq 1 ] && [ $answered -eq 1 ] && [ $config_same -eq 1 ]
}
scenario &
scenario_pid=$!
status=0
wait "$scenario_pid" || status=$?
scenario_pid=
stop_all
trap - EXIT
[ $keep -eq 1 ] && echo "soak: results in $run"
exit $status
