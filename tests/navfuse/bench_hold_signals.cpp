// Can the library tell a tilt point that is off? The physics pole simulation
// (pole_holds.h) with the MEMS and receiver errors on, in the cases of the
// limits report whose runs all reach the working stage, watched from inside
// the library: for every valid hold epoch the distance of the point from the
// true tip, the heading error against the library's own heading sigma, and
// the quantities a validity rule could be built from (the normalised
// innovations of the GNSS position update, alone and over the last 5 and 25
// epochs; the heading sigma; the tip's horizontal sigma from the attitude
// covariance; the quality; the heading difference of the side solution; the
// vertical gyro bias estimate). For each quantity: its spread on the epochs
// further than 5 cm from the tip and on the others, and what share of the
// others a threshold that catches every far epoch would take away.
//
// Usage: navfuse_hold_signals_bench [RUNS]   (runs of each case, default 32)
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "SINS.h"
#include "SINSKF.h"
#include "pole_holds.h"

namespace {

using polephys::Config;
using polephys::Mat3;
using polephys::Record;
using polephys::Routine;
using polephys::Vec3;

const double kBound = 0.05;  // m
const double kDeg = 3.14159265358979323846 / 180.0;

struct Case {
    double latency, move;  // s
};
const Case kCases[] = {{0.000, 3.0}, {0.012, 3.0}, {0.020, 3.0},
                       {0.012, 1.5}, {0.012, 0.75}, {0.012, 0.4}};
const int kNormal = 1;  // the routine's speed, the receiver's latency

// The quantities, each larger when the point is more doubtful.
enum { NIS, NIS5, NIS25, SIG_YAW, SIG_TIP, QUALITY, SUB_YAW, GYRO_Z, kSignals };
const char *const kSignalText[kSignals] = {
    "NIS of the position update", "its mean over 5 epochs", "its mean over 25 epochs",
    "heading sigma (deg)",        "tip sigma (cm)",         "quality",
    "side solution heading (deg)", "vertical gyro bias (deg/s)"};

struct Epoch {
    float distance;   // m from the true tip
    float headingZ;   // heading error over the library's heading sigma
    float s[kSignals];
};
const int kMaxEpochs = 160;  // five holds of 4.8 s at 5 Hz, and room
struct RunResult {
    int n = 0, invalid = 0;
    Epoch e[kMaxEpochs];
};

// Small angles of the attitude error (east, north, up) of the library's
// attitude against the true one.
Vec3 attitudeError(const CMat3 &m, const Mat3 &truth)
{
    Mat3 est;
    est << m.m00, m.m01, m.m02, m.m10, m.m11, m.m12, m.m20, m.m21, m.m22;
    const Mat3 d = est * truth.transpose();
    return Vec3(d(2, 1) - d(1, 2), d(0, 2) - d(2, 0), d(1, 0) - d(0, 1)) / 2;
}

// Watches one run from inside the library.
class Watch
{
public:
    Watch(const Routine &r, RunResult &out) : routine(r), res(out) {}
    void operator()(const Record &rec, const NAVI_STATE_OUT *out)
    {
        if (rec.type != 'M')
            return;
        if (!out) {
            prior = kf.Pk;
            priorR = kf.Rt;
            return;
        }
        if (out->SINSState != SINSCustomerUse)
            return;
        // The position rows' innovations against the covariance before
        // the update (rows 3-5).
        double nis = 0;
        for (int row = 3; row < 6; row++) {
            const double *h = &kf.Hk.elem[row * kf.Hk.nClm];
            double hph = 0;
            for (int i = 0; i < kf.nq; i++)
                for (int j = 0; h[i] != 0.0 && j < kf.nq; j++)
                    hph += h[i] * prior(i, j) * h[j];
            const double z = kf.Zk.elem[row];
            nis += z * z / (hph + priorR.elem[row]);
        }
        recent.push_back(nis);
        if (routine.heldPose(rec.t) < 0)
            return;
        if (!out->bvalid) {
            res.invalid++;
            return;
        }
        if (res.n == kMaxEpochs)
            return;
        const Vec3 r(out->Ant2MeasCorrect[0], out->Ant2MeasCorrect[1], out->Ant2MeasCorrect[2]);
        Mat3 rx, pa;
        rx << 0, -r.z(), r.y(), r.z(), 0, -r.x(), -r.y(), r.x(), 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                pa(i, j) = kf.Pk(i, j);
        const Mat3 tip = rx * pa * rx.transpose();
        const double sigYaw = sqrt(kf.Pk(2, 2));
        Epoch &e = res.e[res.n++];
        e.distance = (float)(rec.antennaEnu + r).norm();
        e.headingZ = (float)(attitudeError(ins.Cb2n, rec.Cbn).z() / sigYaw);
        e.s[NIS] = (float)nis;
        e.s[NIS5] = (float)meanOfLast(5);
        e.s[NIS25] = (float)meanOfLast(25);
        e.s[SIG_YAW] = (float)(sigYaw / kDeg);
        e.s[SIG_TIP] = (float)(sqrt(tip(0, 0) + tip(1, 1)) * 100);
        e.s[QUALITY] = (float)out->Quality;
        e.s[SUB_YAW] = (float)(fabs(remainder(ins_sub.att.z - ins.att.z, 360 * kDeg)) / kDeg);
        e.s[GYRO_Z] = (float)(fabs(ins.eb.z) / kDeg);
    }

private:
    double meanOfLast(size_t n) const
    {
        const size_t k = std::min(n, recent.size());
        double sum = 0;
        for (size_t i = recent.size() - k; i < recent.size(); i++)
            sum += recent[i];
        return k ? sum / k : 0.0;
    }
    const Routine &routine;
    RunResult &res;
    CMat prior = CMat(33, 33);
    CVect priorR = CVect(12, 0.0);
    std::vector<double> recent;
};

RunResult runOne(const Case &k, unsigned seed)
{
    Routine routine;
    routine.move = k.move;
    const Config c = poleholds::reportPole(poleholds::kSmi230, k.latency, seed);
    RunResult res;
    Watch watch(routine, res);
    poleholds::runHolds(poleholds::kSmi230, c, routine, kBound,
                        [&](const Record &rec, const NAVI_STATE_OUT *o) { watch(rec, o); });
    return res;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(q * v.size()))];
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 32;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("Valid hold epochs of the pole simulation (the limits report's unit and errors, "
           "IMU samples 4 ms after the epochs), %d runs of each case, seen from inside the "
           "library.\nfar: further than %.0f cm from the true tip; heading z: the heading "
           "error over the library's heading sigma.\n",
           runs, kBound * 100);
    printf("%6s %6s %6s %7s %5s %5s %8s %10s %9s\n", "lat_ms", "move_s", "valid", "invalid",
           "far", "runs", "worst_cm", "heading_z", "rms_z");
    // Per epoch: far or not, the case, the signals.
    std::vector<Epoch> far, near, nearNormal;
    int rc = 0;
    for (int ci = 0; ci < (int)(sizeof kCases / sizeof kCases[0]); ci++) {
        const Case &k = kCases[ci];
        int valid = 0, invalid = 0, nFar = 0, runsFar = 0, failed = 0;
        double worst = 0, worstZ = 0, sumZ2 = 0;
        for (int s = 1; s <= runs; s++) {
            RunResult r;
            if (!poleholds::inChild([&] { return runOne(k, (unsigned)s); }, r)) {
                failed++;
                continue;
            }
            valid += r.n;
            invalid += r.invalid;
            int runFar = 0;
            for (int i = 0; i < r.n; i++) {
                const Epoch &e = r.e[i];
                worst = std::max(worst, (double)e.distance);
                worstZ = std::max(worstZ, fabs((double)e.headingZ));
                sumZ2 += e.headingZ * e.headingZ;
                if (e.distance > kBound) {
                    runFar++;
                    far.push_back(e);
                } else {
                    near.push_back(e);
                    if (ci == kNormal)
                        nearNormal.push_back(e);
                }
            }
            nFar += runFar;
            runsFar += runFar > 0;
        }
        printf("%6.0f %6.2f ", k.latency * 1000, k.move);
        if (failed) {
            printf("%d of %d runs failed\n", failed, runs);
            rc = 1;
            continue;
        }
        printf("%6d %7d %5d %5d %8.2f %10.2f %9.2f\n", valid, invalid, nFar, runsFar,
               worst * 100, worstZ, valid ? sqrt(sumZ2 / valid) : 0.0);
    }
    printf("\n%-28s %28s   %28s   %s\n", "quantity", "far epochs: min/median/max",
           "the others: median/p90/max", "catching every far epoch costs");
    for (int q = 0; q < kSignals; q++) {
        std::vector<double> f, n;
        for (const Epoch &e : far)
            f.push_back(e.s[q]);
        for (const Epoch &e : near)
            n.push_back(e.s[q]);
        printf("%-28s ", kSignalText[q]);
        if (f.empty()) {
            printf("%28s   %8.3g/%8.3g/%8.3g   no far epoch\n", "-", quantile(n, 0.5),
                   quantile(n, 0.9), quantile(n, 1.0));
            continue;
        }
        const double thr = quantile(f, 0.0);
        int lost = 0, lostNormal = 0;
        for (double x : n)
            lost += x >= thr;
        for (const Epoch &e : nearNormal)
            lostNormal += e.s[q] >= thr;
        printf("%8.3g/%8.3g/%8.3g   %8.3g/%8.3g/%8.3g   %5.1f%% of the others (%.1f%% at the "
               "routine's speed)\n",
               thr, quantile(f, 0.5), quantile(f, 1.0), quantile(n, 0.5), quantile(n, 0.9),
               quantile(n, 1.0), n.empty() ? 0.0 : 100.0 * lost / n.size(),
               nearNormal.empty() ? 0.0 : 100.0 * lostNormal / nearNormal.size());
    }
    return rc;
}
