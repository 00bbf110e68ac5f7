// Cost of the dead-reckoning engine's prediction: the packed block
// propagation of KFPredict against the dense Phi P Phi' + Q_d over the full
// 18 x 18 matrices, measured side by side in one run and reported as a
// ratio, and the whole prediction step per sample.
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>

#include "DRKF.h"
#include "DRNav.h"
#include "dr_test_util.h"

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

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

    double tBlock = 0.0, tDense = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        KFPredict(X, Pp, &NavState.local, &GinsParam.par, &ImuMeas, NavState.Cbn, NavState.pos[2], 0.01);
        const auto t1 = std::chrono::steady_clock::now();
        densePropagate(Phi, Pd, Q);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Pp[0]);
        benchmark::DoNotOptimize(Pd[0]);
        tBlock += seconds(t0, t1);
        tDense += seconds(t1, t2);
    }
    const double n = (double)state.iterations();
    state.counters["block_us"] = tBlock / n * 1e6;
    state.counters["dense_us"] = tDense / n * 1e6;
    state.counters["dense_over_block"] = tDense / tBlock;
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

BENCHMARK(propagation18);
BENCHMARK(predictionStep);
BENCHMARK_MAIN();
