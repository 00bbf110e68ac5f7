// Cost of the dead-reckoning engine's prediction: the packed block
// propagation of KFPredict (which also forms the transition and the noise of
// the interval) against the dense Phi P Phi' + Q_d over the full 18 x 18
// matrices, the transition and the noise formed beforehand, written as plain
// loops and with Eigen's fixed-size 18 x 18 products. Before it measures, it
// checks that the three give the same covariance. The times come in rounds
// in one run, reported as medians with their spread, and the whole
// prediction step per sample; with --insn-counts
// (tests/support/insn_counts.sh) it counts the instructions of one
// propagation of each form instead.
#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "../support/bench_rounds.h"
#include "../support/insn_counts.h"
#include "DRKF.h"
#include "DRNav.h"
#include "dr_test_util.h"

namespace {

const int kBatch = 500;
const int kRounds = 51;

// Dense P := Phi P Phi' + Q over full matrices.
void densePropagate(const double *Phi, double *P, const double *Q)
{
    static double A[18 * 18];
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++) {
            double s = 0;
            for (int k = 0; k < 18; k++)
                s += Phi[i * 18 + k] * P[k * 18 + j];
            A[i * 18 + j] = s;
        }
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++) {
            double s = 0;
            for (int k = 0; k < 18; k++)
                s += A[i * 18 + k] * Phi[j * 18 + k];
            P[i * 18 + j] = s + Q[i * 18 + j];
        }
}

void unpack(const double *Pp, double *P)
{
    for (int i = 0; i < 18; i++)
        for (int j = 0; j <= i; j++)
            P[i * 18 + j] = P[j * 18 + i] = Pp[PIndex(i, j)];
}

using Mat18 = Eigen::Matrix<double, 18, 18, Eigen::RowMajor>;

// The three forms from the same covariance, on an engine moving along a
// turn.
struct Propagation {
    double Q[324], Phi[324], Pd[324], Pp[171], X[18];
    Mat18 ePhi, eQ, eP;
    bool same = false;  // the three forms agree

    Propagation()
    {
        traj::Generator gen(traj::V3(0.6, 1.0, 30),
                            traj::turnMotion(traj::V3(0.1, 0.05, 0.3), traj::V3(0, 0, 1), 0.4),
                            drtest::normalGravity);
        drtest::freshEngine();
        drtest::SampleFeed feed(gen, 100.0);
        drtest::startFromTruth(feed);
        for (int k = 0; k < 50; k++)
            feed.feed();
        // Q_d of the interval: the propagation of a zero covariance.
        double Pz[171] = {0}, Xz[18] = {0};
        KFPredict(Xz, Pz, &NavState.local, &GinsParam.par, &ImuMeas, NavState.Cbn, NavState.pos[2], 0.01);
        unpack(Pz, Q);
        memcpy(Phi, KF_PHI, sizeof Phi);
        ePhi = Eigen::Map<const Mat18>(Phi);
        eQ = Eigen::Map<const Mat18>(Q);
        Reset();
        // One step of each.
        Block();
        Dense();
        Eigen18();
        double Pb[324], scale = 0, diff = 0;
        unpack(Pp, Pb);
        for (int i = 0; i < 324; i++) {
            scale = fmax(scale, fabs(Pb[i]));
            diff = fmax(diff, fmax(fabs(Pd[i] - Pb[i]), fabs(eP.data()[i] - Pb[i])));
        }
        same = diff <= 1e-9 * scale;
        Reset();
    }
    void Reset()
    {
        memcpy(Pp, GinsParam.P, sizeof Pp);
        memcpy(X, GinsParam.X, sizeof X);
        unpack(Pp, Pd);
        eP = Eigen::Map<const Mat18>(Pd);
    }
    void Block() { KFPredict(X, Pp, &NavState.local, &GinsParam.par, &ImuMeas, NavState.Cbn, NavState.pos[2], 0.01); }
    void Dense() { densePropagate(Phi, Pd, Q); }
    void Eigen18() { eP = ePhi * eP * ePhi.transpose() + eQ; }
};

void propagation18(benchmark::State &state)
{
    Propagation f;
    if (!f.same) {
        state.SkipWithError("the forms do not give the same covariance");
        return;
    }
    // Each iteration is one round: a batch of each form, one after the other.
    BenchRounds rounds;
    for (auto _ : state) {
        const double t0 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            f.Block();
            benchmark::DoNotOptimize(f.Pp[0]);
        }
        const double t1 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            f.Dense();
            benchmark::DoNotOptimize(f.Pd[0]);
        }
        const double t2 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            f.Eigen18();
            benchmark::DoNotOptimize(f.eP.data());
        }
        const double t3 = BenchRounds::ThreadSeconds();
        rounds.Add("block_us", (t1 - t0) / kBatch * 1e6);
        rounds.Add("dense_us", (t2 - t1) / kBatch * 1e6);
        rounds.Add("eigen_us", (t3 - t2) / kBatch * 1e6);
        rounds.Add("dense_over_block", (t2 - t1) / (t1 - t0));
        rounds.Add("eigen_over_block", (t3 - t2) / (t1 - t0));
    }
    rounds.Report(state, "propagation18");
}

// One propagation of each form, under callgrind.
int countInstructions()
{
    Propagation f;
    if (!f.same) {
        fprintf(stderr, "the forms do not give the same covariance\n");
        return 1;
    }
    const int n = 200;
    using insn_counts::Count;
    Count("block propagation (KFPredict)", n, "call", [&] { for (int k = 0; k < n; k++) f.Block(); });
    Count("dense loops, Phi and Q_d formed beforehand", n, "call", [&] { for (int k = 0; k < n; k++) f.Dense(); });
    Count("Eigen 18x18, Phi and Q_d formed beforehand", n, "call", [&] { for (int k = 0; k < n; k++) f.Eigen18(); });
    benchmark::DoNotOptimize(f.Pp[0]);
    benchmark::DoNotOptimize(f.Pd[0]);
    benchmark::DoNotOptimize(f.eP.data());
    return 0;
}

// The whole prediction step of one sample (intake, mechanization, noise,
// propagation).
void predictionStep(benchmark::State &state)
{
    traj::Generator gen(traj::V3(0.6, 1.0, 30), traj::turnMotion(traj::V3(0.1, 0.05, 0.3), traj::V3(0, 0, 1), 0.4),
                        drtest::normalGravity);
    drtest::freshEngine();
    drtest::SampleFeed feed(gen, 100.0);
    drtest::startFromTruth(feed);
    static IMU_MEASUREMENT_DR samples[1000];
    for (IMU_MEASUREMENT_DR &s : samples)
        s = feed.nextSample();
    DR_NAVI_STATE_OUT out;
    size_t k = 0;
    for (auto _ : state) {
        if (k == 1000) {
            state.PauseTiming();
            drtest::freshEngine();
            drtest::SampleFeed again(gen, 100.0);
            drtest::startFromTruth(again);
            k = 0;
            state.ResumeTiming();
        }
        DRPredict_Proc(&samples[k++], &out);
        benchmark::DoNotOptimize(NavState.pos[0]);
    }
}

}  // namespace

BENCHMARK(propagation18)->Iterations(kRounds)->UseRealTime();
BENCHMARK(predictionStep);

int main(int argc, char **argv) { return insn_counts::Main(argc, argv, countInstructions); }
