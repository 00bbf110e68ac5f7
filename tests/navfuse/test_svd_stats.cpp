// Singular-value decomposition (against Eigen's JacobiSVD and by
// reconstruction) and the sliding-window statistics.
//
// This executable replaces the global array allocation so that tests can
// count the decomposition's allocations and make one of them fail.
#include <Eigen/SVD>

#include <stdlib.h>

#include <cmath>
#include <new>
#include <vector>

#include "SINS.h"
#include "navfuse_test_util.h"

// ---------------------------------------------------------------------------
// Array allocation with a counter and an injectable failure.
static int g_arrayAllocs = 0;
static int g_failAt = -1;  // fail the allocation with this count (-1: never)

static void *arrayAlloc(size_t n)
{
    const int k = g_arrayAllocs++;
    if (k == g_failAt)
        return nullptr;
    return malloc(n ? n : 1);
}

void *operator new[](size_t n)
{
    void *p = arrayAlloc(n);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return arrayAlloc(n); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

namespace {

struct SvdResult {
    int rc = 0;
    double *w = nullptr, *u = nullptr, *v = nullptr;
    ~SvdResult()
    {
        delete[] w;
        delete[] u;
        delete[] v;
    }
};

typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> EMat;

// Checks a = u diag(w) v, orthonormal u (m x m) and v (n x n), descending w.
void checkDecomposition(const std::vector<double> &a, const SvdResult &r, int m, int n, double tol)
{
    ASSERT_EQ(r.rc, 1);
    const int k = std::min(m, n);
    const Eigen::Map<const EMat> A(a.data(), m, n), U(r.u, m, m), V(r.v, n, n);
    const Eigen::Map<const Eigen::VectorXd> W(r.w, k);
    const EMat rebuilt = U.leftCols(k) * W.asDiagonal() * V.topRows(k);
    EXPECT_LT((rebuilt - A).cwiseAbs().maxCoeff(), tol);
    EXPECT_LT((U.transpose() * U - EMat::Identity(m, m)).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((V * V.transpose() - EMat::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-12);
    for (int i = 1; i < k; i++)
        EXPECT_GE(r.w[i - 1], r.w[i]);
}

TEST(Svd, WorkedExample)
{
    const std::vector<double> a = {1, 2, 3, 4, 5, 6};
    SVD s;
    SvdResult r;
    r.rc = s.svd(a.data(), &r.w, &r.u, &r.v, 3, 2);
    checkDecomposition(a, r, 3, 2, 1e-12);
    EXPECT_NEAR(r.w[0], 9.52551809156511, 1e-13);
    EXPECT_NEAR(r.w[1], 0.5143005806586441, 1e-13);
    // The rotation order fixes the signs of the singular vectors.
    const double want_u0[3] = {0.2298, 0.5247, 0.8196}, want_v[4] = {0.6196, 0.7849, -0.7849, 0.6196};
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(r.u[3 * i], want_u0[i], 1e-4);
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(r.v[i], want_v[i], 1e-4);
    // The third column of u completes the basis.
    const double dot0 = r.u[2] * r.u[0] + r.u[5] * r.u[3] + r.u[8] * r.u[6];
    const double dot1 = r.u[2] * r.u[1] + r.u[5] * r.u[4] + r.u[8] * r.u[7];
    EXPECT_NEAR(dot0, 0.0, 1e-14);
    EXPECT_NEAR(dot1, 0.0, 1e-14);
    EXPECT_NEAR(r.u[2] * r.u[2] + r.u[5] * r.u[5] + r.u[8] * r.u[8], 1.0, 1e-14);
}

TEST(Svd, RandomMatricesAgainstEigen)
{
    TestRng rng(51);
    const int shapes[][2] = {{1, 1}, {3, 3}, {6, 3}, {3, 6}, {12, 5}, {5, 12}, {33, 33}, {40, 7}};
    SVD s;
    for (const auto &sh : shapes) {
        const int m = sh[0], n = sh[1];
        for (int rep = 0; rep < 3; rep++) {
            std::vector<double> a(m * n);
            for (double &x : a)
                x = rng.uni(-10, 10);
            SvdResult r;
            r.rc = s.svd(a.data(), &r.w, &r.u, &r.v, m, n);
            checkDecomposition(a, r, m, n, 1e-12 * 100);
            const Eigen::JacobiSVD<EMat> ref(Eigen::Map<const EMat>(a.data(), m, n));
            for (int i = 0; i < std::min(m, n); i++)
                EXPECT_NEAR(r.w[i], ref.singularValues()(i), 1e-12 * ref.singularValues()(0)) << m << "x" << n;
        }
    }
}

TEST(Svd, RankDeficientAndZeroMatricesGetOrthonormalCompletions)
{
    SVD s;
    // Rank 2: the third column is the sum of the first two.
    const std::vector<double> a = {1, 2, 3, 4, 5, 9, 7, 8, 15, 1, 0, 1, 2, 2, 4};
    SvdResult r;
    r.rc = s.svd(a.data(), &r.w, &r.u, &r.v, 5, 3);
    checkDecomposition(a, r, 5, 3, 1e-12);
    EXPECT_LT(r.w[2], 1e-12);

    for (const auto &sh : {std::make_pair(4, 3), std::make_pair(3, 3), std::make_pair(2, 5)}) {
        const int m = sh.first, n = sh.second;
        const std::vector<double> z(m * n, 0.0);
        SvdResult rz;
        rz.rc = s.svd(z.data(), &rz.w, &rz.u, &rz.v, m, n);
        checkDecomposition(z, rz, m, n, 1e-15);
        for (int i = 0; i < std::min(m, n); i++)
            EXPECT_EQ(rz.w[i], 0.0);
        if (m >= n) {
            const Eigen::Map<const EMat> V(rz.v, n, n);
            EXPECT_EQ((V - EMat::Identity(n, n)).cwiseAbs().maxCoeff(), 0.0);
        }
    }
}

TEST(Svd, LeavesTheProcessRandomSequenceAlone)
{
    srand(4242);
    const int first = rand(), second = rand();
    srand(4242);
    EXPECT_EQ(rand(), first);
    SVD s;
    const std::vector<double> z(16, 0.0);  // all-zero: every row is drawn at random
    SvdResult r;
    r.rc = s.svd(z.data(), &r.w, &r.u, &r.v, 4, 4);
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(rand(), second);
}

TEST(Svd, BadArgumentsAndFailedAllocations)
{
    SVD s;
    const double a[6] = {1, 2, 3, 4, 5, 6};
    double *w = nullptr, *u = nullptr, *v = nullptr;
    g_arrayAllocs = 0;
    EXPECT_EQ(s.svd(a, nullptr, &u, &v, 3, 2), 255);
    EXPECT_EQ(s.svd(a, &w, nullptr, &v, 3, 2), 255);
    EXPECT_EQ(s.svd(a, &w, &u, nullptr, 3, 2), 255);
    EXPECT_EQ(s.svd(nullptr, &w, &u, &v, 3, 2), 255);
    EXPECT_EQ(s.svd(a, &w, &u, &v, 0, 2), 255);
    EXPECT_EQ(g_arrayAllocs, 0);

    // A successful call makes seven allocations: three results, three work
    // arrays and the row norms. Each may fail; nothing may leak.
    g_arrayAllocs = 0;
    {
        SvdResult ok;
        ok.rc = s.svd(a, &ok.w, &ok.u, &ok.v, 3, 2);
        EXPECT_EQ(ok.rc, 1);
    }
    const int total = g_arrayAllocs;
    EXPECT_EQ(total, 7);
    for (int k = 0; k < total; k++) {
        g_arrayAllocs = 0;
        g_failAt = k;
        w = u = v = reinterpret_cast<double *>(1);  // stale values must be replaced
        EXPECT_EQ(s.svd(a, &w, &u, &v, 3, 2), 255) << k;
        g_failAt = -1;
        EXPECT_EQ(w, nullptr);
        EXPECT_EQ(u, nullptr);
        EXPECT_EQ(v, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Sliding-window statistics

TEST(WindowStats, SingleChannelVariance)
{
    CVAR v(3, 1.0f);
    EXPECT_EQ(v.mean, 1.0f);
    EXPECT_EQ(v.var, 0.0f);
    EXPECT_EQ(v.Update(4.0f), 3.0f);
    EXPECT_EQ(v.mean, 2.0f);
    EXPECT_EQ(CVAR(80, 0.0f).len, 50);
    EXPECT_EQ(CVAR(1, 0.0f).len, 2);  // shortest window with a sample variance

    // Against a direct computation over the newest samples.
    TestRng rng(52);
    CVAR w(7, 0.0f);
    std::vector<float> hist(7, 0.0f);
    for (int i = 0; i < 30; i++) {
        const float x = (float)rng.uni(-5, 5);
        hist.push_back(x);
        const float got = w.Update(x);
        double m = 0, s = 0;
        for (size_t k = hist.size() - 7; k < hist.size(); k++)
            m += hist[k];
        m /= 7;
        for (size_t k = hist.size() - 7; k < hist.size(); k++)
            s += (hist[k] - m) * (hist[k] - m);
        EXPECT_NEAR(w.mean, m, 1e-5);
        EXPECT_NEAR(got, s / 6, 1e-4);
    }
}

TEST(WindowStats, MultiChannelPassesAndLimits)
{
    CVARn s(5, 2);
    const int want[] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(s.Update(1.0 * i, -1.0 * i), want[i]) << i;

    CVARn lim(5, 2);
    lim.Update(250000.0, -1e9);
    EXPECT_EQ(lim.rows[0][0], 100000.0);
    EXPECT_EQ(lim.rows[1][0], -100000.0);
    EXPECT_EQ(lim.sum[0], 100000.0);

    CVARn none;
    const double x[1] = {1.0};
    EXPECT_EQ(none.Update(x), 0);
    EXPECT_EQ(none.Update(2.0), 0);
    CVARn tooShort(2, 1);
    EXPECT_EQ(tooShort.Update(x), 0);

    // Reset starts a new pass.
    s.Update(3.0, 3.0);
    s.Reset();
    EXPECT_EQ(s.idx, 0);
    EXPECT_EQ(s.sum[0], 0.0);
}

TEST(WindowStats, MultiChannelMeanIsOverTheSamplesHeld)
{
    // Once the window has filled, the sums hold the newest n - 1 samples and
    // the mean and deviation describe exactly those.
    const int n = 6;
    CVARn s(n, 1);
    TestRng rng(53);
    std::vector<double> hist;
    for (int i = 0; i < 40; i++) {
        const double x = rng.uni(-100, 100);
        hist.push_back(x);
        s.Update(x);
        const size_t held = std::min<size_t>(hist.size(), n - 1);
        double m = 0, q = 0;
        for (size_t k = hist.size() - held; k < hist.size(); k++)
            m += hist[k];
        m /= held;
        EXPECT_NEAR(s.mean[0], m, 1e-11) << i;
        if (hist.size() >= (size_t)n) {
            for (size_t k = hist.size() - held; k < hist.size(); k++)
                q += (hist[k] - m) * (hist[k] - m);
            EXPECT_NEAR(s.std[0], std::sqrt(q / (held - 1)), 1e-9) << i;
        }
    }

    // A constant signal has its own value as mean and no spread, never NaN.
    for (double c : {3.0, 0.1, 12345.678, -0.3}) {
        CVARn k(5, 1);
        for (int i = 0; i < 12; i++) {
            k.Update(c);
            EXPECT_NEAR(k.mean[0], c, 1e-12 * std::fabs(c)) << c;
            EXPECT_FALSE(std::isnan(k.std[0])) << c << " " << i;
            EXPECT_LT(k.std[0], 1e-5 * std::fabs(c)) << c;
        }
    }
}

}  // namespace
