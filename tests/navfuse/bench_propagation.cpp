// Cost of one covariance propagation of the main filter: the block-sparse
// step against dense forms of the same model, measured in rounds in one run
// and reported as the median ratio with its spread: the library's own dense
// Phi P Phi' + G Q G', and Eigen's fixed-size 33 x 33 products, once in full
// (Phi P Phi' + G diag(q ts) G') and once as Phi P Phi' plus a noise matrix
// formed beforehand (the least any dense form must do).
#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <memory>

#include "../support/bench_rounds.h"
#include "INSRTKConfig.h"
#include "SINSKF.h"

namespace {

using Mat33 = Eigen::Matrix<double, 33, 33>;

Mat33 toEigen(const CMat &m)
{
    Mat33 e;
    for (int r = 0; r < 33; r++)
        for (int c = 0; c < 33; c++)
            e(r, c) = m(r, c);
    return e;
}

struct Fixture {
    CSINS ins;
    std::unique_ptr<CSINSKF> block{new CSINSKF(33, 12)}, dense{new CSINSKF(33, 12)};
    CMat Phi, G;
    Mat33 ePhi, eG, eP, eP2, eQd;
    Eigen::Matrix<double, 33, 1> eq;
    Fixture()
    {
        INSRTKConfigInfo.ImuModel = SMI230;
        ins.Init(CVect3(0.1, -0.2, 0.7), CVect3(1.5, -0.8, 0.2), CVect3(0.6, 2.0, 80.0));
        for (int k = 0; k < 20; k++)
            ins.Update(CVect3(0.3, -0.2, 0.5), CVect3(0.4, -0.3, 9.9), 0.01);
        block->Init(ins);
        dense->Init(ins);
        Phi = dense->FkUpdata(ins, 0.01);
        G = dense->GkUpdata(ins);
        ePhi = toEigen(Phi);
        eG = toEigen(G);
        for (int i = 0; i < 33; i++)
            eq(i) = dense->Qt(i) * 0.01;
        eQd = eG * eq.asDiagonal() * eG.transpose();
        resetEigen();
    }
    void resetEigen()
    {
        eP = toEigen(dense->Pk);
        eP2 = eP;
    }
};

// Calls of one side in a batch: long enough that the clock's own cost does
// not count, short enough that the four sides of a round lie close together.
const int kBatch = 200;
const int kRounds = 51;

// Each iteration is one round: a batch of each form, one after the other,
// each form's time against the block-sparse step's of the same round.
void propagation33(benchmark::State &state)
{
    Fixture f;
    BenchRounds rounds;
    for (auto _ : state) {
        const double t0 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++)
            f.block->TimeUpdateOptimized33(f.ins, 0.01);
        benchmark::DoNotOptimize(f.block->Pk.elem[0]);
        const double t1 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++)
            f.dense->TimeUpdate(f.Phi, f.G, 0.01);
        benchmark::DoNotOptimize(f.dense->Pk.elem[0]);
        const double t2 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            f.eP = f.ePhi * f.eP * f.ePhi.transpose() + f.eG * f.eq.asDiagonal() * f.eG.transpose();
            benchmark::DoNotOptimize(f.eP.data());
        }
        const double t3 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            f.eP2 = f.ePhi * f.eP2 * f.ePhi.transpose() + f.eQd;
            benchmark::DoNotOptimize(f.eP2.data());
        }
        const double t4 = BenchRounds::ThreadSeconds();
        const double block = t1 - t0;
        rounds.Add("block_us", block / kBatch * 1e6);
        rounds.Add("dense_us", (t2 - t1) / kBatch * 1e6);
        rounds.Add("eigen_us", (t3 - t2) / kBatch * 1e6);
        rounds.Add("eigen_phi_us", (t4 - t3) / kBatch * 1e6);
        rounds.Add("dense_over_block", (t2 - t1) / block);
        rounds.Add("eigen_over_block", (t3 - t2) / block);
        rounds.Add("eigen_phi_over_block", (t4 - t3) / block);
        // Keep the covariances at the scale of a working filter.
        if (f.block->Pk(0, 0) > 1.0 || f.dense->Pk(0, 0) > 1.0) {
            f.block->Init(f.ins);
            f.dense->Init(f.ins);
            f.resetEigen();
        }
    }
    rounds.Report(state, "propagation33");
}

}  // namespace

BENCHMARK(propagation33)->Iterations(kRounds)->UseRealTime();
BENCHMARK_MAIN();
