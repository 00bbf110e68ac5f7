// The held poses of the physics pole simulation (pole_physics.h) through the
// shared library's public header, as the receiver runs it: its start-up
// configuration calls, its units and the manager's restart rule.
#ifndef NAVFUSE_POLE_HOLDS_H
#define NAVFUSE_POLE_HOLDS_H

#include <math.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <type_traits>

#include "DR_IF.h"
#include "pole_physics.h"

namespace poleholds {

// A unit as the receiver describes it: IMU, axis texts, count sizes and the
// lever arms of its table (IMU to antenna and to the mount, mm).
struct Unit {
    IMUMODEL imu;
    const char *accAxes;
    double gyroLsb, accLsb;
    int antenna[3], mount[3];
};
extern const Unit kSmi230, kSmi130Sca3300;

// The largest specific force on any axis that the library takes as within
// the accelerometer's range (g).
const double kAccRangeG = 5.95;

// The configuration calls of the receiver's start-up for a unit of no listed
// device family with a 1.8 m rod and no stored rod offsets.
void configureLikeTheReceiver(const Unit &u);

// The pole of a unit: the true tip 12 mm right of and 9 mm behind the
// configured one, the antenna where the table has it.
polephys::Config poleOf(const Unit &u);

// MEMS errors: biases of 0.03 deg/s and 3 mg, white noise, scale factors
// and cross-axis sensitivity of a few thousandths (the accelerometer's
// are not among the filter's states); the receiver's position noise of
// 5 mm horizontally and 8 mm vertically.
void addErrors(polephys::Config &c, unsigned seed);

// The pole of the reports: a unit's pole with the errors of a seed, IMU
// samples 4 ms after the epochs and epochs that reach the program `latency`
// seconds after their instant.
polephys::Config reportPole(const Unit &u, double latency, unsigned seed);

// What a run gives on the hold epochs (the epochs of a held pose).
struct Holds {
    double workingFrom = -1;  // s: the first record in the working stage, or -1
    int restarts = 0;         // by the manager's rule
    uint32_t restartError = 0;  // the error word that brought the first one
    int valid = 0, invalid = 0;
    int over = 0;  // valid ones further from the tip than the bound
    unsigned worstQuality = 0;
    double sum2 = 0, worst = 0, worstAt = -1;  // m^2, m, s
    double rms() const { return valid > 0 ? sqrt(sum2 / valid) : 0.0; }  // m
    // The simulation's largest turning rate (deg/s) and specific force (g)
    // over the whole run and over the poses (moves and holds).
    double maxRateDps = 0, maxForceG = 0, posesRateDps = 0, posesForceG = 0;
    void takePeaks(const polephys::PoleRun &run)
    {
        maxRateDps = run.maxRateDps;
        maxForceG = run.maxForceG;
        posesRateDps = run.posesRateDps;
        posesForceG = run.posesForceG;
    }
};

// Watches a run: called before each record goes to the library (with no
// result) and after it (with the library's result).
using RecordWatch = std::function<void(const polephys::Record &, const NAVI_STATE_OUT *)>;

// Runs the routine through the library, configured and restarted as the
// receiver does; a valid hold epoch's point is the epoch's antenna position
// and the library's correction from the antenna to the tip.
Holds runHolds(const Unit &u, const polephys::Config &c, const polephys::Routine &routine,
               double bound, const RecordWatch &watch = RecordWatch());

// Runs f in a process of its own (the library keeps its state in globals,
// and some calibration survives a restart) and gives back its result;
// false when the child failed or its result did not come whole.
template <class T, class F>
bool inChild(F f, T &result)
{
    static_assert(std::is_trivially_copyable<T>::value, "the result crosses a pipe");
    int fd[2];
    if (pipe(fd) != 0)
        return false;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const T mine = f();
        const char *p = (const char *)&mine;
        size_t left = sizeof mine;
        while (left > 0) {
            const ssize_t n = write(fd[1], p, left);
            if (n <= 0)
                _exit(1);
            p += n;
            left -= (size_t)n;
        }
        _exit(0);
    }
    close(fd[1]);
    size_t got = 0;
    while (pid > 0 && got < sizeof result) {
        const ssize_t n = read(fd[0], (char *)&result + got, sizeof result - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd[0]);
    int status = 0;
    const bool exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
    return got == sizeof result && exited;
}

}  // namespace poleholds

#endif
