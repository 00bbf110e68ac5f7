// Cost of one covariance propagation of the main filter: the block-sparse
// step against the dense Phi P Phi' + G Q G' of the same model, measured side
// by side in one run and reported as a ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "INSRTKConfig.h"
#include "SINSKF.h"

namespace {

struct Fixture {
    CSINS ins;
    std::unique_ptr<CSINSKF> block{new CSINSKF(33, 12)}, dense{new CSINSKF(33, 12)};
    CMat Phi, G;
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
    }
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void propagation33(benchmark::State &state)
{
    Fixture f;
    double tBlock = 0.0, tDense = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f.block->TimeUpdateOptimized33(f.ins, 0.01);
        const auto t1 = std::chrono::steady_clock::now();
        f.dense->TimeUpdate(f.Phi, f.G, 0.01);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.block->Pk.elem[0]);
        benchmark::DoNotOptimize(f.dense->Pk.elem[0]);
        tBlock += seconds(t0, t1);
        tDense += seconds(t1, t2);
        // Keep both covariances at the scale of a working filter.
        if (f.block->Pk(0, 0) > 1.0) {
            f.block->Init(f.ins);
            f.dense->Init(f.ins);
        }
    }
    const double n = (double)state.iterations();
    state.counters["block_us"] = tBlock / n * 1e6;
    state.counters["dense_us"] = tDense / n * 1e6;
    state.counters["dense_over_block"] = tDense / tBlock;
}

}  // namespace

BENCHMARK(propagation33);
BENCHMARK_MAIN();
