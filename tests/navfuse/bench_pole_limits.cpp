// The limits of the tilt-compensated point: the physics pole simulation
// (pole_holds.h) with the MEMS and receiver errors on, swept over the GNSS
// latency (how long after its instant an epoch reaches the program) at the
// routine's move time, and over the move time (how quickly the user turns
// the pole from one held pose to the next) at 12 ms latency. For each case,
// over runs with different noise: the share of hold epochs the library
// marks valid, the RMS and worst distance of the valid ones from the true
// tip, how many of them (and in how many runs) are further than 5 cm, and
// the restarts of the manager's rule with the error word of the first. A
// move that takes the accelerometer or the gyro beyond its range is
// reported as such and not run.
//
// Usage: navfuse_pole_limits_bench [RUNS]   (runs of each case, default 32)
// Each run goes in a process of its own: the library keeps its state in
// globals, and some calibration survives a restart.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "pole_holds.h"

namespace {

using polephys::Config;
using polephys::Routine;
using poleholds::Holds;

const double kBound = 0.05;          // m
const double kGyroRangeDps = 995.0;  // the library's gyro range for this unit

struct Case {
    const char *sweep;
    double latency;  // s
    double move;     // s
};
const Case kCases[] = {
    {"latency", 0.000, 3.0}, {"latency", 0.012, 3.0}, {"latency", 0.020, 3.0},
    {"latency", 0.025, 3.0}, {"latency", 0.050, 3.0}, {"latency", 0.100, 3.0},
    {"latency", 0.200, 3.0}, {"move", 0.012, 3.0},    {"move", 0.012, 1.5},
    {"move", 0.012, 0.75},   {"move", 0.012, 0.4},    {"move", 0.012, 0.3},
    {"move", 0.012, 0.25},
};

struct RunResult {
    bool ran = false;  // false: a sensor beyond its range, not run
    Holds holds;
};

// One run: the routine alone first, for the sensors' peaks, then (within
// their ranges) through the library.
RunResult runOne(const Case &k, unsigned seed)
{
    Routine routine;
    routine.move = k.move;
    const Config c = poleholds::reportPole(poleholds::kSmi230, k.latency, seed);
    RunResult r;
    polephys::PoleRun dry(c, routine);
    while (dry.next().t <= routine.end()) {
    }
    r.holds.takePeaks(dry);
    if (dry.maxForceG >= poleholds::kAccRangeG || dry.maxRateDps >= kGyroRangeDps)
        return r;
    r.ran = true;
    r.holds = poleholds::runHolds(poleholds::kSmi230, c, routine, kBound);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 32;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("Tilt-compensated point: the pole tests' unit on a 1.8 m rod, MEMS and receiver "
           "errors on, IMU samples 4 ms after the epochs; %d runs of each case.\n"
           "peak: the moves' (and holds') largest turning rate and specific force on an axis; "
           "aligned: runs in the working stage before the poses;\n"
           "holds: hold epochs, valid%%/rms/worst/>5cm of them as the library marks them "
           "valid (runs: runs with one over 5 cm); restarts: the manager's, the error word "
           "of the first.\n",
           runs);
    printf("%-8s %6s %6s %8s %6s %7s %6s %6s %6s %8s %5s %5s %8s %6s\n", "sweep", "lat_ms",
           "move_s", "peak_dps", "peak_g", "aligned", "holds", "valid%", "rms_cm", "worst_cm",
           ">5cm", "runs", "restarts", "error");
    int rc = 0;
    for (const Case &k : kCases) {
        int aligned = 0, valid = 0, invalid = 0, over = 0, runsOver = 0, restarts = 0, ran = 0,
            failed = 0;
        uint32_t error = 0;
        double sum2 = 0, worst = 0, rateDps = 0, forceG = 0;
        for (int s = 1; s <= runs; s++) {
            RunResult r;
            if (!poleholds::inChild([&] { return runOne(k, (unsigned)s); }, r)) {
                failed++;
                continue;
            }
            const Holds &h = r.holds;
            rateDps = std::max(rateDps, h.posesRateDps);
            forceG = std::max(forceG, h.posesForceG);
            if (!r.ran)
                continue;
            ran++;
            aligned += h.workingFrom >= 0 && h.workingFrom < Routine().posesStart() ? 1 : 0;
            valid += h.valid;
            invalid += h.invalid;
            over += h.over;
            runsOver += h.over > 0 ? 1 : 0;
            restarts += h.restarts;
            error |= h.restartError;
            sum2 += h.sum2;
            worst = std::max(worst, h.worst);
        }
        printf("%-8s %6.0f %6.2f %8.0f %6.2f ", k.sweep, k.latency * 1000, k.move, rateDps,
               forceG);
        if (failed) {
            printf("%d of %d runs failed\n", failed, runs);
            rc = 1;
        } else if (ran < runs) {
            printf("beyond the range (%.2f g or %.0f deg/s on an axis) in %d of %d runs: "
                   "not run\n",
                   poleholds::kAccRangeG, kGyroRangeDps, runs - ran, runs);
        } else {
            const int holds = valid + invalid;
            char errorText[16] = "-";
            if (restarts)
                snprintf(errorText, sizeof errorText, "0x%04x", (unsigned)error);
            printf("%3d/%-3d %6d %6.1f %6.2f %8.2f %5d %5d %8d %6s\n", aligned, runs, holds,
                   holds ? 100.0 * valid / holds : 0.0, valid ? 100 * sqrt(sum2 / valid) : 0.0,
                   100 * worst, over, runsOver, restarts, errorText);
        }
    }
    return rc;
}
