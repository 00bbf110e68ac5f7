// Cost of the dead-reckoning engine's prediction: the packed block
// propagation of KFPredict against the dense Phi P Phi' + Q_d over the full
// 18 x 18 matrices, measured in rounds in one run and reported as the median
// ratio with its spread, and the whole prediction step per sample.
#include <benchmark/benchmark.h>
#include <string.h>

#include "../support/bench_rounds.h"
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

void propagation18(benchmark::State &state)
{
    traj::Generator gen(traj::V3(0.6, 1.0, 30), traj::turnMotion(traj::V3(0.1, 0.05, 0.3), traj::V3(0, 0, 1), 0.4),
                        drtest::normalGravity);
    drtest::freshEngine();
    drtest::SampleFeed feed(gen, 100.0);
    drtest::startFromTruth(feed);
    for (int k = 0; k < 50; k++)
        feed.feed();
    // Q_d of the interval: the propagation of a zero covariance.
    double Pz[171] = {0}, Xz[18] = {0}, Q[324], Pd[324], Pp[171], X[18];
    KFPredict(Xz, Pz, &NavState.local, &GinsParam.par, &ImuMeas, NavState.Cbn, NavState.pos[2], 0.01);
    unpack(Pz, Q);
    double Phi[324];
    memcpy(Phi, KF_PHI, sizeof Phi);
    memcpy(Pp, GinsParam.P, sizeof Pp);
    memcpy(X, GinsParam.X, sizeof X);
    unpack(Pp, Pd);

    // Each iteration is one round: a batch of each form, one after the other.
    BenchRounds rounds;
    for (auto _ : state) {
        const double t0 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            KFPredict(X, Pp, &NavState.local, &GinsParam.par, &ImuMeas, NavState.Cbn, NavState.pos[2], 0.01);
            benchmark::DoNotOptimize(Pp[0]);
        }
        const double t1 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            densePropagate(Phi, Pd, Q);
            benchmark::DoNotOptimize(Pd[0]);
        }
        const double t2 = BenchRounds::ThreadSeconds();
        rounds.Add("block_us", (t1 - t0) / kBatch * 1e6);
        rounds.Add("dense_us", (t2 - t1) / kBatch * 1e6);
        rounds.Add("dense_over_block", (t2 - t1) / (t1 - t0));
    }
    rounds.Report(state, "propagation18");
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
BENCHMARK_MAIN();
