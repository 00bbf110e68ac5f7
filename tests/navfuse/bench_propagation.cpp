// Cost of one covariance propagation of the main filter: the block-sparse
// step against dense forms of the same model, measured side by side in one
// run and reported as ratios: the library's own dense Phi P Phi' + G Q G',
// and Eigen's fixed-size 33 x 33 products, once in full (Phi P Phi' +
// G diag(q ts) G') and once as Phi P Phi' plus a noise matrix formed
// beforehand (the least any dense form must do).
#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void propagation33(benchmark::State &state)
{
    Fixture f;
    double tBlock = 0.0, tDense = 0.0, tEigen = 0.0, tEigenPhi = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f.block->TimeUpdateOptimized33(f.ins, 0.01);
        const auto t1 = std::chrono::steady_clock::now();
        f.dense->TimeUpdate(f.Phi, f.G, 0.01);
        const auto t2 = std::chrono::steady_clock::now();
        f.eP = f.ePhi * f.eP * f.ePhi.transpose() + f.eG * f.eq.asDiagonal() * f.eG.transpose();
        const auto t3 = std::chrono::steady_clock::now();
        f.eP2 = f.ePhi * f.eP2 * f.ePhi.transpose() + f.eQd;
        const auto t4 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.block->Pk.elem[0]);
        benchmark::DoNotOptimize(f.dense->Pk.elem[0]);
        benchmark::DoNotOptimize(f.eP.data());
        benchmark::DoNotOptimize(f.eP2.data());
        tBlock += seconds(t0, t1);
        tDense += seconds(t1, t2);
        tEigen += seconds(t2, t3);
        tEigenPhi += seconds(t3, t4);
        // Keep the covariances at the scale of a working filter.
        if (f.block->Pk(0, 0) > 1.0) {
            f.block->Init(f.ins);
            f.dense->Init(f.ins);
            f.resetEigen();
        }
    }
    const double n = (double)state.iterations();
    state.counters["block_us"] = tBlock / n * 1e6;
    state.counters["dense_us"] = tDense / n * 1e6;
    state.counters["eigen_us"] = tEigen / n * 1e6;
    state.counters["eigen_phi_us"] = tEigenPhi / n * 1e6;
    state.counters["dense_over_block"] = tDense / tBlock;
    state.counters["eigen_over_block"] = tEigen / tBlock;
    state.counters["eigen_phi_over_block"] = tEigenPhi / tBlock;
}

}  // namespace

BENCHMARK(propagation33);
BENCHMARK_MAIN();
