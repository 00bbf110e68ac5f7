// Cost of one SINSMain call on the synthetic pole runs (speed_runs.h), by run,
// process stage and record type: on this machine the time per call (median,
// 99th percentile, mean) and the time the records of one 10 ms IMU period
// take; built for the 32-bit ARM target and run under the emulator with the
// instruction-counting plugin (arm_insn_count.c), each call is bracketed by
// markers and the plugin counts the instructions between them.
//
// Usage: navfuse_sinsmain_bench [RUN...]   (rod, laser, free; default all)
// Without arguments each run goes in a process of its own (the library
// carries some calibration over a restart); runs named together share one.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#if defined(__arm__)
#include <sys/syscall.h>
#endif

#include "SINSLogic.h"
#include "speed_runs.h"

namespace {

const char *kStage[] = {"waiting", "coarse", "dynamic", "working"};

// Group of a call: run, stage, record type (IMU or GNSS).
int groupOf(speedruns::Run run, int stage, char type)
{
    if (stage < 0 || stage > 3)
        stage = 0;
    return run * 8 + stage * 2 + (type == 'M');
}
const int kGroups = speedruns::RunCount * 8;
const int kEmptyGroup = 63;  // two markers back to back: the markers' own cost

// The emulator plugin watches for this call (getpid with a tag in its
// arguments, harmless everywhere) and counts the instructions between a
// start and a stop of the same group.
inline void marker(int op, int group)
{
#if defined(__arm__)
    syscall(SYS_getpid, 0x6e617666, op, group);
#else
    (void)op;
    (void)group;
#endif
}

double nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct Times {
    std::vector<double> ns;
};

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t k = std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5));
    return v[k];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 1) {
        setvbuf(stdout, nullptr, _IOLBF, 0);
        int rc = 0;
        for (int r = 0; r < speedruns::RunCount; r++) {
            fflush(stdout);
            const pid_t pid = fork();
            if (pid == 0) {
                char *args[] = {argv[0], (char *)speedruns::runName((speedruns::Run)r), nullptr};
                execv("/proc/self/exe", args);
                _exit(127);
            }
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
                rc = 1;
        }
        return rc;
    }
    std::vector<speedruns::Run> runs;
    for (int i = 1; i < argc; i++)
        for (int r = 0; r < speedruns::RunCount; r++)
            if (strcmp(argv[i], speedruns::runName((speedruns::Run)r)) == 0)
                runs.push_back((speedruns::Run)r);
    if (runs.empty())
        for (int r = 0; r < speedruns::RunCount; r++)
            runs.push_back((speedruns::Run)r);

    for (int k = 0; k < 1000; k++) {
        marker(1, kEmptyGroup);
        marker(2, kEmptyGroup);
    }

    printf("%-6s %-8s %-4s %7s %9s %9s %9s\n", "run", "stage", "rec", "calls", "median_us", "p99_us",
           "mean_us");
    for (speedruns::Run run : runs) {
        std::vector<Times> times(kGroups);
        speedruns::drive(
            run,
            [&](const speedruns::Record &rec, IMU_MEASUREMENT &imu, GNSS_MEASUREMENT &gnss) {
                NAVI_STATE_OUT out;
                const int g = groupOf(run, rec.stage, rec.type);
                marker(1, g);
                const double t0 = nowNs();
                SINSMain(&out, &imu, &gnss, nullptr, nullptr, rec.type, 0);
                const double t1 = nowNs();
                marker(2, g);
                times[g].ns.push_back(t1 - t0);
            },
            [](const speedruns::Record &) {});
        for (int stage = 0; stage < 4; stage++) {
            double periodNs = 0.0;
            size_t imuCalls = 0;
            for (char type : {'B', 'M'}) {
                const int g = groupOf(run, stage, type);
                const std::vector<double> &v = times[g].ns;
                if (v.empty())
                    continue;
                double sum = 0.0;
                for (double x : v)
                    sum += x;
                periodNs += sum;
                if (type == 'B')
                    imuCalls = v.size();
                printf("%-6s %-8s %-4c %7zu %9.2f %9.2f %9.2f   group %d\n", speedruns::runName(run),
                       kStage[stage], type, v.size(), quantile(v, 0.5) / 1e3, quantile(v, 0.99) / 1e3,
                       sum / (double)v.size() / 1e3, g);
            }
            if (imuCalls)
                printf("%-6s %-8s %-4s %7zu %29.2f   per 10 ms IMU period (both record types)\n",
                       speedruns::runName(run), kStage[stage], "all", imuCalls, periodNs / (double)imuCalls / 1e3);
        }
    }
    return 0;
}
