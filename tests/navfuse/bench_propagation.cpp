// Cost of one covariance propagation of the main filter: the block-sparse
// step against other forms of the same model, from the same covariance:
// - the library's dense Phi P Phi' + G Q G';
// - Eigen's fixed-size 33 x 33 products, Phi P Phi' plus a noise matrix
//   formed beforehand (the least any dense form must do);
// - Eigen written to the model's structure: only the navigation rows of Phi
//   (attitude, velocity, position) full, the rest diagonal (the decaying
//   biases and the constant matrix states), so that only 9 rows of Phi P are
//   formed and the rest of P is scaled; the noise diagonal, as the block step
//   takes it;
// - the same without the accelerometer-matrix states (24 states): a freshly
//   tuned filter keeps them at zero, and the block step skips the rows of
//   blocks that are all zero.
// Before it measures, it checks that every form gives the block step's
// covariance. The times come in rounds in one run, reported as medians with
// their spread; with --insn-counts (tests/support/insn_counts.sh) it counts
// the instructions of one call of each form instead.
#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <math.h>

#include <memory>
#include <string>

#include "../support/bench_rounds.h"
#include "../support/insn_counts.h"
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

// The propagation written to the model's structure, on the first N states:
// Phi = [A; 0 diag(d)] with A its 9 navigation rows.
template <int N>
struct Structured {
    static constexpr int R = N - 9;
    Eigen::Matrix<double, 9, N> A;
    Eigen::Matrix<double, R, 1> d;
    Eigen::Matrix<double, R, R> dd;  // d d'
    Eigen::Matrix<double, N, 1> q;   // the noise of one step, diagonal
    Eigen::Matrix<double, N, N> P;

    void Set(const Mat33 &Phi, const Eigen::Matrix<double, 33, 1> &qd, const Mat33 &P0)
    {
        A = Phi.topLeftCorner<9, N>();
        d = Phi.diagonal().segment<R>(9);
        dd = d * d.transpose();
        q = qd.head<N>();
        P = P0.topLeftCorner<N, N>();
    }
    void Step()
    {
        const Eigen::Matrix<double, 9, N> AP = A * P;
        const Eigen::Matrix<double, 9, R> cross = AP.template rightCols<R>() * d.asDiagonal();
        P.template topLeftCorner<9, 9>().noalias() = AP * A.transpose();
        P.template topRightCorner<9, R>() = cross;
        P.template bottomLeftCorner<R, 9>() = cross.transpose();
        P.template bottomRightCorner<R, R>().array() *= dd.array();
        P.diagonal() += q;
    }
};

struct Fixture {
    CSINS ins;
    std::unique_ptr<CSINSKF> block{new CSINSKF(33, 12)}, dense{new CSINSKF(33, 12)};
    CMat Phi, G;
    Mat33 ePhi, eP, eQd;
    Eigen::Matrix<double, 33, 1> qd;
    Structured<33> s33;
    Structured<24> s24;
    // Why the forms cannot be compared (empty when they can).
    std::string fault;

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
        const Mat33 eG = toEigen(G);
        Eigen::Matrix<double, 33, 1> q;
        for (int i = 0; i < 33; i++)
            q(i) = dense->Qt(i) * 0.01;
        eQd = eG * q.asDiagonal() * eG.transpose();
        qd = eQd.diagonal();
        Check();
        Reset();
    }
    void Reset()
    {
        block->Init(ins);
        dense->Init(ins);
        eP = toEigen(dense->Pk);
        s33.Set(ePhi, qd, eP);
        s24.Set(ePhi, qd, eP);
    }
    // The shapes the structured forms take for granted, and one step of
    // every form against the block step's.
    void Check()
    {
        Reset();
        const Mat33 P0 = eP;
        Mat33 offNav = ePhi;
        offNav.topRows<9>().setZero();
        offNav.diagonal().setZero();
        if (offNav.cwiseAbs().maxCoeff() != 0.0)
            fault = "rows 9 and up of Phi are not diagonal";
        Mat33 offDiag = eQd;
        offDiag.diagonal().setZero();
        if (offDiag.cwiseAbs().maxCoeff() > 1e-12 * eQd.cwiseAbs().maxCoeff())
            fault = "the noise of a step is not diagonal";
        if (P0.bottomRows<9>().cwiseAbs().maxCoeff() != 0.0 || qd.tail<9>().cwiseAbs().maxCoeff() != 0.0)
            fault = "the accelerometer-matrix states are not at zero";
        block->TimeUpdateOptimized33(ins, 0.01);
        dense->TimeUpdate(Phi, G, 0.01);
        const Mat33 ref = toEigen(block->Pk);
        const double scale = ref.cwiseAbs().maxCoeff();
        Mat33 withQd = ePhi * P0 * ePhi.transpose() + eQd;
        s33.Step();
        s24.Step();
        Mat33 p24 = Mat33::Zero();
        p24.topLeftCorner<24, 24>() = s24.P;
        const struct {
            const char *name;
            Mat33 p;
        } forms[] = {{"the library's dense form", toEigen(dense->Pk)},
                     {"Eigen with the noise formed beforehand", withQd},
                     {"Eigen to the structure", s33.P},
                     {"Eigen to the structure, 24 states", p24}};
        for (const auto &f : forms)
            if (!((f.p - ref).cwiseAbs().maxCoeff() <= 1e-9 * scale))
                fault = std::string(f.name) + " differs from the block step";
    }
    // Keeps the covariances at the scale of a working filter.
    void KeepScale()
    {
        if (block->Pk(0, 0) > 1.0 || dense->Pk(0, 0) > 1.0 || eP(0, 0) > 1.0 || s33.P(0, 0) > 1.0 ||
            s24.P(0, 0) > 1.0)
            Reset();
    }

    void BlockStep() { block->TimeUpdateOptimized33(ins, 0.01); }
    void DenseStep() { dense->TimeUpdate(Phi, G, 0.01); }
    void EigenStep() { eP = ePhi * eP * ePhi.transpose() + eQd; }
};

// Calls of one side in a batch: long enough that the clock's own cost does
// not count, short enough that the sides of a round lie close together.
const int kBatch = 200;
const int kRounds = 51;

// Each iteration is one round: a batch of each form, one after the other,
// each form's time against the block-sparse step's of the same round.
void propagation33(benchmark::State &state)
{
    Fixture f;
    if (!f.fault.empty()) {
        state.SkipWithError(f.fault.c_str());
        return;
    }
    BenchRounds rounds;
    for (auto _ : state) {
        const double t0 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++)
            f.BlockStep();
        benchmark::DoNotOptimize(f.block->Pk.elem[0]);
        const double t1 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++)
            f.DenseStep();
        benchmark::DoNotOptimize(f.dense->Pk.elem[0]);
        const double t2 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            f.EigenStep();
            benchmark::DoNotOptimize(f.eP.data());
        }
        const double t3 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            f.s33.Step();
            benchmark::DoNotOptimize(f.s33.P.data());
        }
        const double t4 = BenchRounds::ThreadSeconds();
        for (int k = 0; k < kBatch; k++) {
            f.s24.Step();
            benchmark::DoNotOptimize(f.s24.P.data());
        }
        const double t5 = BenchRounds::ThreadSeconds();
        const double block = t1 - t0;
        rounds.Add("block_us", block / kBatch * 1e6);
        rounds.Add("dense_us", (t2 - t1) / kBatch * 1e6);
        rounds.Add("eigen_us", (t3 - t2) / kBatch * 1e6);
        rounds.Add("eigen_struct_us", (t4 - t3) / kBatch * 1e6);
        rounds.Add("eigen_struct24_us", (t5 - t4) / kBatch * 1e6);
        rounds.Add("dense_over_block", (t2 - t1) / block);
        rounds.Add("eigen_over_block", (t3 - t2) / block);
        rounds.Add("eigen_struct_over_block", (t4 - t3) / block);
        rounds.Add("eigen_struct24_over_block", (t5 - t4) / block);
        f.KeepScale();
    }
    rounds.Report(state, "propagation33");
}

// One call of each form, under callgrind.
int countInstructions()
{
    Fixture f;
    if (!f.fault.empty()) {
        fprintf(stderr, "%s\n", f.fault.c_str());
        return 1;
    }
    const int n = 50;
    // The first call of each form outside the count (lazy binding).
    f.BlockStep();
    f.DenseStep();
    f.EigenStep();
    f.s33.Step();
    f.s24.Step();
    f.Reset();
    using insn_counts::Count;
    Count("block-sparse step", n, "call", [&] { for (int k = 0; k < n; k++) f.BlockStep(); });
    Count("library's dense form", n, "call", [&] { for (int k = 0; k < n; k++) f.DenseStep(); });
    Count("Eigen 33x33, noise formed beforehand", n, "call", [&] { for (int k = 0; k < n; k++) f.EigenStep(); });
    Count("Eigen to the structure, 33 states", n, "call", [&] { for (int k = 0; k < n; k++) f.s33.Step(); });
    Count("Eigen to the structure, 24 states", n, "call", [&] { for (int k = 0; k < n; k++) f.s24.Step(); });
    benchmark::DoNotOptimize(f.eP.data());
    benchmark::DoNotOptimize(f.s33.P.data());
    benchmark::DoNotOptimize(f.s24.P.data());
    return 0;
}

}  // namespace

BENCHMARK(propagation33)->Iterations(kRounds)->UseRealTime();

int main(int argc, char **argv) { return insn_counts::Main(argc, argv, countInstructions); }
