// The calibration estimators: the least-squares kit against Eigen, the laser,
// heading and rod estimators on synthetic observations, and the rod-tip
// filter against a dense Kalman update and a pole shaken about its tip.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <Eigen/Dense>
#include <random>
#include <unsupported/Eigen/NonLinearOptimization>

#include "CRCKF.h"
#include "INSRTKConfig.h"
#include "LSQHeadingInitNew.h"
#include "LSQLaserMisAngle.h"
#include "SINSLogic.h"
#include "pole_synth.h"

namespace {

// A bare estimator record of N parameters, for the kit alone.
template <int N>
struct Bare : LSQKit<Bare<N>, N, 20> {
    // Number of rows in use. The kit reads it to know how far to sum, and it must not exceed the
    // 20 rows the arrays hold.
    int32_t nRow = 0;
    double W[20] = {};
    // The design matrix is stored transposed: the first index is the parameter and the second the
    // observation row.
    double Ht[N][20] = {};
    uint32_t nFill = 0;
    double Z[20] = {};
};

// Inverts a random matrix of size N with the kit and compares it with Eigen. M times its transpose
// plus half the identity has no eigenvalue below 0.5, so the decomposition cannot meet a zero
// pivot.
template <int N>
void checkInverse(std::mt19937_64 &g)
{
    std::normal_distribution<double> n(0.0, 1.0);
    Eigen::MatrixXd M(N, N);
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++)
            M(i, j) = n(g);
    const Eigen::MatrixXd A = M * M.transpose() + Eigen::MatrixXd::Identity(N, N) * 0.5;
    // Symmetric matrices are packed as the lower triangle, row by row, in N * (N + 1) / 2 values.
    // Element (i, j) with j <= i sits at line_start[i] + j, so (2, 1) is at 3 + 1 = 4.
    double packed[N * (N + 1) / 2], S[N * (N + 1) / 2];
    for (int i = 0; i < N; i++)
        for (int j = 0; j <= i; j++)
            packed[line_start[i] + j] = A(i, j);
    Bare<N> kit;
    ASSERT_TRUE(kit.SymMatrixInv(packed, S));
    const Eigen::MatrixXd inv = A.ldlt().solve(Eigen::MatrixXd::Identity(N, N));
    // Only the lower triangle exists in S. The tolerance scales with the largest element of the
    // inverse, so a poorly conditioned draw is not held to an absolute limit.
    for (int i = 0; i < N; i++)
        for (int j = 0; j <= i; j++)
            EXPECT_NEAR(S[line_start[i] + j], inv(i, j), 1e-12 * inv.cwiseAbs().maxCoeff())
                << N << " " << i << " " << j;
}

// Five sightings of the downward laser with known angles.
void bottomPoints(double x0, double x1, double a[5][3], double b[3], double c[5])
{
    b[0] = 0.012;
    b[1] = -0.021;
    b[2] = 0.0;
    const double dist[5] = {1.2, 1.5, 2.0, 2.6, 3.1};
    // Each lateral offset is the distance times the sine of its angle, plus the offset b. Five
    // different distances are used, all with the same two angles, so the solution must fit all ten
    // rows at once.
    for (int p = 0; p < 5; p++) {
        c[p] = dist[p];
        a[p][0] = c[p] * sin(x0) + b[0];
        a[p][1] = c[p] * sin(x1) + b[1];
        a[p][2] = -c[p];
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Kit

TEST(LsqKit, TwoByTwoExample)
{
    Bare<2> kit;
    // Packed form of the matrix with rows (4, 2) and (2, 3).
    const double A[3] = {4, 2, 3};
    double U[3], V[3], S[3];
    ASSERT_TRUE(kit.LDLTDecompose(A, U));
    // The pivots are 4 and 3 - 2 * 2 / 4 = 2. The off-diagonal stays unscaled: 2 is the factor 0.5
    // times the pivot 4.
    EXPECT_EQ(U[0], 4.0);
    EXPECT_EQ(U[1], 2.0);
    EXPECT_EQ(U[2], 2.0);
    kit.InvL(U, V);
    // Each row of the inverted unit factor is already divided by its pivot. Row 1 is (-0.5, 1) /
    // 2, which gives -0.25 and 0.5; row 0 is 1 / 4.
    EXPECT_EQ(V[0], 0.25);
    EXPECT_EQ(V[1], -0.25);
    EXPECT_EQ(V[2], 0.5);
    kit.LTDLMultiply(V, S);
    // The determinant is 8, so the inverse is 3/8, -2/8 and 4/8. The first element builds up as
    // 0.25 + 0.5 * 0.25 = 0.375.
    EXPECT_EQ(S[0], 0.375);
    EXPECT_EQ(S[1], -0.25);
    EXPECT_EQ(S[2], 0.5);
    double v[2] = {1.0, 2.0}, y[2];
    kit.SymMatrixMultiply(y, S, v);
    // The packed off-diagonal value -0.25 serves both rows, as the upper triangle is not stored.
    EXPECT_DOUBLE_EQ(y[0], 0.375 - 0.5);
    EXPECT_DOUBLE_EQ(y[1], -0.25 + 1.0);
    // Row 10 starts after 1 + 2 + ... + 10 = 55 elements, which is what the ten-parameter case
    // needs at most.
    EXPECT_EQ(line_start[10], 55);
}

TEST(LsqKit, InversesAgreeWithEigen)
{
    // A fixed seed keeps the matrices the same from run to run, so a failure can be repeated.
    std::mt19937_64 g(3);
    for (int rep = 0; rep < 5; rep++) {
        checkInverse<1>(g);
        checkInverse<2>(g);
        checkInverse<3>(g);
        checkInverse<5>(g);
        checkInverse<7>(g);
        checkInverse<10>(g);
    }
}

TEST(LsqKit, NormalEquationsAndResidual)
{
    Bare<2> kit;
    kit.nRow = 3;
    // The weights differ and are perfect squares, so that a missing weight, a squared one and a
    // square root all give different numbers below.
    const double h0[3] = {1, 2, 0}, h1[3] = {0, 1, 3}, w[3] = {1, 4, 0.25}, z[3] = {1, -1, 2};
    for (int k = 0; k < 3; k++) {
        kit.Ht[0][k] = h0[k];
        kit.Ht[1][k] = h1[k];
        kit.W[k] = w[k];
    }
    double d[2], A[3];
    kit.ComposeDelta(d, z);
    kit.GetHtH(A);
    // The right-hand side is the sum of z * h * w over the rows: 1 - 8 = -7 for the first
    // parameter and -4 + 1.5 = -2.5 for the second.
    EXPECT_DOUBLE_EQ(d[0], 1 * 1 * 1 + (-1) * 2 * 4);
    EXPECT_DOUBLE_EQ(d[1], (-1) * 1 * 4 + 2 * 3 * 0.25);
    // The normal matrix carries each weight once. Row 1 adds 2 * 2 * 4 = 16 to the first element,
    // so it is 17; the packed order is (0,0), (1,0), (1,1).
    EXPECT_DOUBLE_EQ(A[0], 1 + 4 * 4);
    EXPECT_DOUBLE_EQ(A[1], 2 * 4);
    EXPECT_DOUBLE_EQ(A[2], 4 + 9 * 0.25);
    const double x[2] = {0.5, -0.5};
    // Without a buffer for the residuals the function returns 0 and does no sum, so a caller must
    // not read that 0 as a perfect fit.
    EXPECT_EQ(kit.LSQResidual(x, z, nullptr), 0.0);
    // The 7s are placeholders that must be overwritten.
    double v[3] = {7, 7, 7};
    const double r = kit.LSQResidual(x, z, v);
    // Residuals are model minus observation. Row 1 gives 2 * 0.5 - 0.5 + 1 = 1.5.
    EXPECT_DOUBLE_EQ(v[0], 0.5 - 1);
    EXPECT_DOUBLE_EQ(v[2], -1.5 - 2);
    // The squares are summed with the square root of each weight, here 1, 2 and 0.5, not with the
    // weight itself: 0.25 + 4.5 + 6.125 = 10.875.
    EXPECT_DOUBLE_EQ(r, 0.25 * 1 + v[1] * v[1] * 2 + 3.5 * 3.5 * 0.5);
    // A singular system is refused.
    const double Z0[3] = {0, 0, 0};
    double B[3];
    EXPECT_FALSE(kit.LDLTDecompose(Z0, B));
}

// ---------------------------------------------------------------------------
// Laser estimators

TEST(LaserEstimators, RecoverKnownAnglesFromFivePoints)
{
    // Angles are in radians; the last row, 0.0349, is about 2 degrees about one axis only.
    const double cases[][2] = {{0.0, 0.0}, {0.02, -0.03}, {-0.05, 0.04}, {0.0349, 0.0}};
    for (const auto &cs : cases) {
        LSQLaserMisAngle e;
        double a[5][3], b[3], c[5];
        bottomPoints(cs[0], cs[1], a, b, c);
        int r = 0;
        double x[2];
        for (int p = 0; p < 5; p++) {
            // The angles are cleared before each call, so what is checked after the loop was
            // written by the fifth call alone.
            x[0] = x[1] = 0.0;
            r = e.LSQMisAngle(a[p], b, &c[p], x);
            // Each point adds two rows, so the fifth one completes the ten rows and triggers the
            // solve. Until then the return value is 0 and nFill counts 2, 4, 6, 8.
            EXPECT_EQ(r, p < 4 ? 0 : 1);
            if (p < 4) {
                EXPECT_EQ(e.nFill, (uint32_t)(2 * p + 2));
            }
        }
        EXPECT_NEAR(x[0], cs[0], 1e-9);
        EXPECT_NEAR(x[1], cs[1], 1e-9);

        // The side laser: component 1 of a is not read, b counts by length.
        LSQLaserSideMisAngle s;
        const double L = 0.8;
        for (int p = 0; p < 5; p++) {
            // The middle component grows by 1000 per point. If the estimator read it, the result
            // would be far off.
            double as[3] = {L * sin(cs[0]), 1000.0 * p, L * sin(cs[1])};
            const double dir = 0.3 * p;
            // The direction of b turns from point to point, but its length stays L, because 0.6
            // and 0.8 squared add up to 1. Equal answers therefore prove that only the length is
            // used.
            double bs[3] = {L * cos(dir) * 0.6, L * sin(dir) * 0.6, L * 0.8};
            x[0] = x[1] = 0.0;
            r = s.LSQMisAngle(as, bs, x);
        }
        EXPECT_EQ(r, 1);
        EXPECT_NEAR(x[0], cs[0], 1e-9);
        EXPECT_NEAR(x[1], cs[1], 1e-9);
    }
}

TEST(LaserEstimators, RestartsThenTheErrorBit)
{
    // Pass 0 drives the downward estimator and pass 1 the side one with the same observations, as
    // both must follow the same restart rule.
    for (int side = 0; side < 2; side++) {
        InsRtkErrorState = 0;
        LSQLaserMisAngle e;
        LSQLaserSideMisAngle s;
        // Offsets beyond the distance: no angle fits, the iteration does not
        // settle; and the zero distance of the second table row.
        for (double dist : {1.0, 0.0}) {
            // The estimators outlive this loop, so the retry counter left by the first distance
            // has to be cleared before the second.
            e.Reset();
            s.Reset();
            InsRtkErrorState = 0;
            int results[4] = {-1, -1, -1, -1};
            double x[2] = {0.0, 0.0};
            for (int attempt = 0; attempt < 4; attempt++) {
                for (int p = 0; p < 5; p++) {
                    // With distance 1 the sine would have to be 1.7 or more, which no angle gives.
                    // With distance 0 the angles have no effect on the model at all.
                    double a[3] = {dist > 0 ? 1.7 + 0.1 * p : 0.3, -1.9 + 0.05 * p,
                                   dist > 0 ? 1.5 : 0.2};
                    double b[3] = {0.0, 0.0, dist};
                    double c = dist;
                    x[0] = x[1] = 0.0;
                    results[attempt] = side ? s.LSQMisAngle(a, b, x) : e.LSQMisAngle(a, b, &c, x);
                    // Even a failed solve must leave finite angles, since the caller may go on to
                    // use them.
                    ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
                    if (p < 4) {
                        ASSERT_EQ(results[attempt], 0);
                    }
                }
                // The counter reads 1, 2, 3 after the first three failed sets and stays at 3 after
                // the fourth.
                EXPECT_EQ((side ? s.nRetry : e.nRetry), (uint8_t)std::min(attempt + 1, 3));
            }
            // A failed set returns 0, just like an incomplete one, and collection starts again.
            // Only the fourth failure returns 1, and the error bit is then what tells it from a
            // success.
            EXPECT_EQ(results[0], 0);
            EXPECT_EQ(results[2], 0);
            EXPECT_EQ(results[3], 1) << side << " " << dist;
            EXPECT_TRUE(InsRtkErrorState & ERROR_MISANGLE_CORRECTED);
        }
    }
}

TEST(LaserEstimators, AfterThreeRestartsEvenAConvergedSetRaisesTheBit)
{
    LSQLaserMisAngle e;
    // Setting the counter by hand stands for three failed sets. The good data still gives the
    // right angles, but the bit is raised all the same.
    e.nRetry = 3;
    InsRtkErrorState = 0;
    double a[5][3], b[3], c[5], x[2];
    bottomPoints(0.01, 0.02, a, b, c);
    int r = 0;
    for (int p = 0; p < 5; p++) {
        x[0] = x[1] = 0.0;
        r = e.LSQMisAngle(a[p], b, &c[p], x);
    }
    EXPECT_EQ(r, 1);
    EXPECT_NEAR(x[0], 0.01, 1e-9);
    EXPECT_TRUE(InsRtkErrorState & ERROR_MISANGLE_CORRECTED);
}

TEST(LaserEstimators, NothingStoredWhileRestarting)
{
    LSQLaserMisAngle e;
    LSQLaserSideMisAngle s;
    double a[3] = {0.1, 0.1, 0.1}, b[3] = {0, 0, 1}, c = 1.0, x[2] = {0, 0};
    // While a restart is pending, both estimators return before they store anything, so old
    // observations cannot mix with those after the restart. The flag is global and is cleared
    // again at the end.
    ResetSINSLogic = 1;
    EXPECT_EQ(e.LSQMisAngle(a, b, &c, x), 0);
    EXPECT_EQ(s.LSQMisAngle(a, b, x), 0);
    EXPECT_EQ(e.nFill, 0u);
    EXPECT_EQ(s.nFill, 0u);
    ResetSINSLogic = 0;
}

// ---------------------------------------------------------------------------
// Heading estimator

namespace {

// Five epochs of horizontal data: a is the antenna position, b the lever as the INS sees it, c the
// reference position and w the variance of each epoch.
struct HeadingEpochs {
    double a[5][2], b[5][2], c[2];
    double w[5];
};

// The antenna swings about the tip at (c + o); the INS sees the lever turned
// by -psi.
HeadingEpochs headingEpochs(double psi, double o0, double o1, bool equalW)
{
    HeadingEpochs h;
    h.c[0] = 100.0;
    h.c[1] = -50.0;
    for (int e = 0; e < 5; e++) {
        // Tilt and direction change with every epoch. With the same lever each time, a turn by psi
        // could not be told from a shift by the offsets; here its length grows from 0.285 m to
        // 0.665 m while its direction swings through 4.4 rad.
        const double tilt = 0.15 + 0.05 * e, dir = 1.1 * e;
        const double tb0 = 1.9 * tilt * cos(dir), tb1 = 1.9 * tilt * sin(dir);  // true lever
        // Turning b by psi gives the true lever again, so each row satisfies a - c = R(psi) b + o
        // exactly when no noise is added.
        h.b[e][0] = cos(-psi) * tb0 - sin(-psi) * tb1;
        h.b[e][1] = sin(-psi) * tb0 + cos(-psi) * tb1;
        h.a[e][0] = h.c[0] + o0 + tb0;
        h.a[e][1] = h.c[1] + o1 + tb1;
        h.w[e] = equalW ? 4e-4 : 1e-4 * (1 + e);
    }
    return h;
}

// The same rows solved by Eigen's Levenberg-Marquardt, weights VarScale / w.
struct HeadingFunctor {
    // Held by reference, so the epochs must outlive the functor and the solver that copies it.
    const HeadingEpochs &h;
    int inputs() const { return 3; }
    // Two rows for each of five epochs, against three unknowns: the heading and two offsets.
    int values() const { return 10; }
    int operator()(const Eigen::VectorXd &p, Eigen::VectorXd &f) const
    {
        for (int e = 0; e < 5; e++) {
            // Residuals are scaled by the inverse standard deviation, so their squares are
            // weighted by 1 / w. A common factor such as VarScale would not move the minimum and
            // is left out.
            const double s = 1.0 / sqrt(h.w[e]);
            const double cp = cos(p[0]), sp = sin(p[0]);
            f[2 * e] = s * ((h.a[e][0] - h.c[0]) - (h.b[e][0] * cp - h.b[e][1] * sp + p[1]));
            f[2 * e + 1] = s * ((h.a[e][1] - h.c[1]) - (h.b[e][0] * sp + h.b[e][1] * cp + p[2]));
        }
        return 0;
    }
    int df(const Eigen::VectorXd &p, Eigen::MatrixXd &J) const
    {
        for (int e = 0; e < 5; e++) {
            const double s = 1.0 / sqrt(h.w[e]);
            const double cp = cos(p[0]), sp = sin(p[0]);
            // Derivatives of the scaled residual, whose model part enters with a minus sign. They
            // must be kept in step with operator(), or the solver would step in a wrong direction.
            J(2 * e, 0) = -s * (-h.b[e][0] * sp - h.b[e][1] * cp);
            J(2 * e, 1) = -s;
            J(2 * e, 2) = 0;
            J(2 * e + 1, 0) = -s * (h.b[e][0] * cp - h.b[e][1] * sp);
            J(2 * e + 1, 1) = 0;
            J(2 * e + 1, 2) = -s;
        }
        return 0;
    }
};

// Feeds one full set of epochs and returns the answer to the last. The heading is zeroed before
// each epoch, so *psi afterwards comes from the last call; a return of 0 means the set did not
// yield a solution.
int runHeading(LSQHeadingInitNew &est, const HeadingEpochs &h, double *psi)
{
    int r = 0;
    for (int e = 0; e < 5; e++) {
        double a[3] = {h.a[e][0], h.a[e][1], 0}, b[3] = {h.b[e][0], h.b[e][1], 0},
               c[3] = {h.c[0], h.c[1], 0};
        *psi = 0.0;
        r = est.LSQHeadingInit(a, b, c, h.w[e], psi);
    }
    return r;
}

}  // namespace

TEST(HeadingEstimator, KnownHeadingsAndOffsets)
{
    // Headings near plus and minus 180 degrees test the wrap, and 150 and 179 lie far from the
    // zero start value.
    for (double deg : {-179.0, -90.0, 0.0, 45.0, 179.0, 150.0}) {
        const double psi0 = deg * M_PI / 180;
        const HeadingEpochs h = headingEpochs(psi0, 0.004, -0.003, false);
        LSQHeadingInitNew est;
        InsRtkProgress = 0;
        InsRtkErrorState = 0;
        double psi = 0;
        int r = runHeading(est, h, &psi);
        // A far heading may need the restarts the estimator allows.
        for (int tries = 0; r == 0 && tries < 3; tries++)
            r = runHeading(est, h, &psi);
        ASSERT_EQ(r, 1) << deg;
        // remainder folds the difference into plus or minus pi, so that an answer of -181 degrees
        // counts as equal to 179.
        EXPECT_NEAR(remainder(psi - psi0, 2 * M_PI), 0.0, 1e-3) << deg;
        // Eigen's Levenberg-Marquardt on the same rows, started 0.3 rad away
        // from the estimator's answer, finds the same heading and the offsets.
        HeadingFunctor f{h};
        Eigen::LevenbergMarquardt<HeadingFunctor> lm(f);
        lm.parameters.ftol = lm.parameters.xtol = 1e-14;
        Eigen::VectorXd p(3);
        p << psi + 0.3, 0.0, 0.0;
        lm.minimize(p);
        Eigen::VectorXd res(10);
        f(p, res);
        // The rows are free of noise, so a residual near zero proves that Eigen reached the true
        // solution and not a local minimum, before its heading is used as a reference.
        EXPECT_LT(res.norm(), 1e-6) << deg;
        EXPECT_NEAR(remainder(psi - p[0], 2 * M_PI), 0.0, 1e-6) << deg;
        EXPECT_NEAR(p[1], 0.004, 1e-3);
        EXPECT_NEAR(p[2], -0.003, 1e-3);
        EXPECT_EQ(InsRtkErrorState & ERROR_HEADING_INITIALFAILED, 0u);
    }
}

TEST(HeadingEstimator, EqualWeightsGiveTheUnitWeightSolution)
{
    // Noisy rows, so that weights matter: equal w must match unit weights,
    // and unequal w must match Eigen with those weights.
    HeadingEpochs h = headingEpochs(0.3, 0.01, 0.02, true);
    std::mt19937_64 g(5);
    std::normal_distribution<double> n(0.0, 0.005);
    // Only the antenna positions are disturbed, with 5 mm of noise; the levers stay exact.
    for (auto &e : h.a) {
        e[0] += n(g);
        e[1] += n(g);
    }
    LSQHeadingInitNew est;
    double psi = 0;
    ASSERT_EQ(runHeading(est, h, &psi), 1);
    // A copy with the same noisy rows, so that the weights are the only difference between the two
    // problems.
    HeadingEpochs unit = h;
    for (double &w : unit.w)
        w = 1.0;
    HeadingFunctor f{unit};
    Eigen::VectorXd p(3);
    p << 0.0, 0.0, 0.0;
    Eigen::LevenbergMarquardt<HeadingFunctor> lm(f);
    lm.parameters.ftol = lm.parameters.xtol = 1e-14;
    lm.minimize(p);
    EXPECT_NEAR(psi, p[0], 2e-3);

    HeadingEpochs weighted = h;
    // The variances run from 1e-5 to 1.3e-4, so the first epoch weighs 13 times as much as the
    // last and ignoring the weights would change the result.
    for (int e = 0; e < 5; e++)
        weighted.w[e] = 1e-5 * (1 + 3 * e);
    LSQHeadingInitNew est2;
    double psi2 = 0;
    ASSERT_EQ(runHeading(est2, weighted, &psi2), 1);
    HeadingFunctor f2{weighted};
    Eigen::VectorXd p2(3);
    p2 << 0.0, 0.0, 0.0;
    Eigen::LevenbergMarquardt<HeadingFunctor> lm2(f2);
    lm2.parameters.ftol = lm2.parameters.xtol = 1e-14;
    lm2.minimize(p2);
    EXPECT_NEAR(psi2, p2[0], 2e-3);
}

TEST(HeadingEstimator, RowsProgressAndRestartRules)
{
    LSQHeadingInitNew est;
    InsRtkProgress = 0;
    double a[3] = {3, 4, 0}, b[3] = {0.2, -0.1, 0}, c[3] = {1, 1, 0}, psi = 0;
    EXPECT_EQ(est.LSQHeadingInit(a, b, c, 1e-4, &psi), 0);
    // At psi = 0 the derivative of the first model row with respect to the heading is -b1 and that
    // of the second is b0.
    EXPECT_EQ(est.Ht[0][0], 0.1);  // -b1 at psi 0
    EXPECT_EQ(est.Ht[0][1], 0.2);  // b0
    // The stored observation is a - c minus the lever turned by the start heading: 3 - 1 - 0.2 =
    // 1.8 and 4 - 1 + 0.1 = 3.1.
    EXPECT_DOUBLE_EQ(est.Z[0], 2 - 0.2);
    EXPECT_DOUBLE_EQ(est.Z[1], 3 + 0.1);
    // Each of the five epochs is worth 20 points of progress, which makes 100 for a full set.
    EXPECT_EQ(InsRtkProgress, 20u);
    ResetSINSLogic = 1;
    EXPECT_EQ(est.LSQHeadingInit(a, b, c, 1e-4, &psi), 0);
    // Still the two rows of the first call: the refused epoch left nothing behind.
    EXPECT_EQ(est.nFill, 2u);
    ResetSINSLogic = 0;

    // Exactly consistent epochs with w = 0: the weights stay finite.
    const HeadingEpochs h = headingEpochs(0.5, 0.0, 0.0, true);
    // With zero variance and an exact fit, a plain 1 / w would be infinite and spoil the normal
    // matrix.
    HeadingEpochs zero = h;
    for (double &w : zero.w)
        w = 0.0;
    LSQHeadingInitNew z;
    InsRtkProgress = 0;
    double p = 0;
    EXPECT_EQ(runHeading(z, zero, &p), 1);
    EXPECT_EQ(InsRtkProgress, 100u);
    EXPECT_NEAR(p, 0.5, 1e-3);
    for (double w : z.W)
        EXPECT_TRUE(std::isfinite(w));

    // A zero lever: no heading in the rows; restarts, then the bit unless
    // both switches are on.
    for (int both = 0; both < 2; both++) {
        // bInitFast is on in both passes, so bFreeAlignment alone decides whether the final
        // failure raises the bit.
        bFreeAlignment = both;
        bInitFast = 1;
        InsRtkErrorState = 0;
        LSQHeadingInitNew f;
        HeadingEpochs flat = h;
        // With b at zero the heading column of the design matrix is zero too, so the normal
        // equations are singular in the heading.
        for (auto &e : flat.b)
            e[0] = e[1] = 0.0;
        int results[4];
        double q = 0;
        for (int attempt = 0; attempt < 4; attempt++) {
            results[attempt] = runHeading(f, flat, &q);
            ASSERT_TRUE(std::isfinite(q));
        }
        // The first three failed sets return 0 and start over; the fourth returns 1 in either
        // case, so the return value alone does not say that the heading is good.
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[2], 0);
        EXPECT_EQ(results[3], 1);
        EXPECT_EQ((InsRtkErrorState & ERROR_HEADING_INITIALFAILED) != 0, both == 0);
    }
    // The switch is global, so it is put back for the tests that follow.
    bFreeAlignment = 0;
}

// ---------------------------------------------------------------------------
// Rod-tip filter

TEST(RodTipFilter, RowsNoiseAndTimeUpdate)
{
    CSINS s;
    // Three different magnitudes with mixed signs, so that a swapped element or a wrong sign in
    // the rows shows up.
    s.web = CVect3(0.1, -0.2, 0.3);
    CCRCKF f(3, 3);
    f.HkUpdata(s);
    unsigned row, el;
    // The measurement code counts from 1, while the returned row counts from 0. Row 0 of the
    // negated cross-product matrix of web is (0, wz, -wy) = (0, 0.3, 0.2).
    CVect3 h1 = f.Hchoose(1, row, el);
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(el, 0u);
    EXPECT_EQ(h1.x, 0.0);
    EXPECT_EQ(h1.y, 0.3);
    EXPECT_EQ(h1.z, -(-0.2));
    CVect3 h2 = f.Hchoose(2, row, el);
    EXPECT_EQ(row, 1u);
    EXPECT_EQ(h2.x, -0.3);
    EXPECT_EQ(h2.y, 0.0);
    EXPECT_EQ(h2.z, 0.1);

    // q and r are standard deviations and depend on both part and survey mode: the first two rows
    // differ only in the mode, yet both values change.
    const struct {
        PARTNUMBER part;
        SURVEYMODEL mode;
        double q, r;
    } rows[] = {{Laser, ROD, 0.001, 0.3},   {Laser, LASER, 0.003, 0.1}, {Quenn, LASER, 0.001, 0.5},
                {Quenn, ROD, 0.001, 0.5},   {Vinto, ROD, 0.003, 0.1}};
    for (const auto &r : rows) {
        INSRTKConfigInfo.PartNumber = r.part;
        INSRTKConfigInfo.SurveyModel = r.mode;
        s.lvrPole = CVect3(0.01, 0.02, -1.8);
        f.Init(s);
        // The filter holds variances, so the table values are squared: 0.003 becomes 9e-6.
        EXPECT_DOUBLE_EQ(f.Qt.y, r.q * r.q);
        EXPECT_DOUBLE_EQ(f.Rt.z, r.r * r.r);
        EXPECT_EQ(f.RodVector.z, -1.8);
        // The start variance is 0.03 squared, that is 3 cm for each component of the rod vector.
        EXPECT_DOUBLE_EQ(f.Pk.m11, 0.0009);
        // Nonzero off-diagonals and a nonzero state are planted to show that the time update
        // leaves them alone.
        f.Pk.m01 = f.Pk.m10 = 1e-5;
        f.Xk = CVect3(1, 2, 3);
        f.TimeUpdate(0.5);
        // Process noise grows with the time step and is added to the diagonal only: for q = 0.001
        // and 0.5 s, 0.0009 becomes 0.0009005.
        EXPECT_DOUBLE_EQ(f.Pk.m00, 0.0009 + r.q * r.q * 0.5);
        EXPECT_EQ(f.Pk.m01, 1e-5);
        EXPECT_EQ(f.Xk.y, 2.0);
    }

    // No rotation: a zero row, nothing moves.
    s.web = CVect3(0, 0, 0);
    // The velocity is not zero, so there is an innovation, but a zero row makes the gain zero. The
    // state (1, 2, 3) left by the last table row and its covariance must therefore stay as they
    // are.
    s.vn = CVect3(0.1, 0.2, 0.0);
    f.HkUpdata(s);
    f.ZkUpdata(s);
    const CMat3 P = f.Pk;
    f.MeasUpdate(1, 1.0);
    f.MeasUpdate(2, 1.0);
    EXPECT_EQ(f.Xk.x, 1.0);
    EXPECT_EQ(f.Xk.z, 3.0);
    EXPECT_DOUBLE_EQ(f.Pk.m00, P.m00);
}

TEST(RodTipFilter, OneUpdateEqualsADenseKalmanUpdate)
{
    std::mt19937_64 g(11);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (unsigned code : {1u, 2u, 3u}) {
        CSINS s;
        s.web = CVect3(u(g), u(g), u(g));
        s.vn = CVect3(u(g), u(g), u(g));
        // The third angle gets a range of plus or minus 3 rad, so that nearly all headings are
        // covered, while the tilts stay within 0.5 rad.
        s.Cn2b = a2mat(CVect3(u(g), u(g), u(g) * 6));
        CCRCKF f(3, 3);
        s.lvrPole = CVect3(0.02, -0.01, -1.9);
        f.Init(s);
        // The covariance must be symmetric; its off-diagonals couple the components, so one scalar
        // update moves all three.
        f.Pk = CMat3(4e-4, 1e-5, -2e-5, 1e-5, 9e-4, 3e-5, -2e-5, 3e-5, 6e-4);
        f.Xk = CVect3(0.003, -0.002, 0.001);
        f.HkUpdata(s);
        f.ZkUpdata(s);
        Eigen::Matrix3d P;
        P << f.Pk.m00, f.Pk.m01, f.Pk.m02, f.Pk.m10, f.Pk.m11, f.Pk.m12, f.Pk.m20, f.Pk.m21,
            f.Pk.m22;
        // r repeats the lever given to the filter by Init; the two must be changed together.
        const Eigen::Vector3d w(s.web.x, s.web.y, s.web.z), r(0.02, -0.01, -1.9);
        Eigen::Matrix3d Wx;
        Wx << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
        const Eigen::Matrix3d H = -Wx;
        Eigen::Matrix3d Cnb;
        Cnb << s.Cn2b.m00, s.Cn2b.m01, s.Cn2b.m02, s.Cn2b.m10, s.Cn2b.m11, s.Cn2b.m12, s.Cn2b.m20,
            s.Cn2b.m21, s.Cn2b.m22;
        // A tip at rest means Cnb * v + w x (r - x) = 0, where x is the error of the rod vector.
        // Rearranged, -Cnb * v - w x r equals -w x x, which is H * x.
        const Eigen::Vector3d z = -Cnb * Eigen::Vector3d(s.vn.x, s.vn.y, s.vn.z) - Wx * r;
        const int i = (int)code - 1;
        const Eigen::RowVector3d h = H.row(i);
        Eigen::Vector3d x(0.003, -0.002, 0.001);
        const double sInn = (h * P * h.transpose())(0) + f.Rt.x;
        const Eigen::Vector3d K = P * h.transpose() / sInn;
        x += K * (z[i] - h.dot(x));
        Eigen::Matrix3d Pn = (Eigen::Matrix3d::Identity() - K * h) * P;
        // The plain form (I - K h) P loses symmetry by rounding, so it is averaged with its
        // transpose before the comparison.
        Pn = (Pn + Pn.transpose()) / 2;
        f.MeasUpdate(code, 1.0);
        EXPECT_NEAR(f.Xk.x, x[0], 1e-12);
        EXPECT_NEAR(f.Xk.y, x[1], 1e-12);
        EXPECT_NEAR(f.Xk.z, x[2], 1e-12);
        EXPECT_NEAR(f.Pk.m01, Pn(0, 1), 1e-12);
        EXPECT_NEAR(f.Pk.m22, Pn(2, 2), 1e-12);
        // The tolerance is zero: the filter must leave its covariance exactly symmetric, not just
        // nearly so.
        EXPECT_NEAR(f.Pk.m12, f.Pk.m21, 0.0);
    }
}

TEST(RodTipFilter, ShakenPoleGivesTheRodVector)
{
    INSRTKConfigInfo.PartNumber = Vinto;
    INSRTKConfigInfo.SurveyModel = ROD;
    const synth::ProductArms *arms = synth::findArms(Vinto, SMI230);
    // The arm table is in millimetres and is divided by 1000. The tip lies 1.8 m below that point,
    // shifted sideways by 6 mm and -4 mm.
    const synth::V3 tip(arms->arp[0] / 1000.0L + 0.006L, arms->arp[1] / 1000.0L - 0.004L,
                        arms->arp[2] / 1000.0L - 1.8L);
    synth::Config c;
    c.refPos = synth::V3(30 * M_PI / 180, 2.0, 50.0);
    synth::PoleSynth syn(c, synth::shakeAndTurn(synth::V3(0.02, -0.03, 0.4), tip, 1.5L));
    CSINS s;
    // The start value is wrong by 20 to 30 mm per axis, which is within the 3 cm start deviation
    // of the filter.
    s.lvrPole = CVect3((double)tip.x - 0.02, (double)tip.y + 0.02, (double)tip.z + 0.03);
    CCRCKF f(3, 3);
    f.Init(s);
    // 3000 steps of 0.01 s make 30 s of motion.
    for (int k = 0; k < 3000; k++) {
        const traj::Motion m = syn.truth(k * 0.01L);
        s.vn = CVect3((double)m.vn.x, (double)m.vn.y, (double)m.vn.z);
        // The truth gives body to navigation, but the filter expects the reverse, which for a
        // rotation is the transpose.
        const traj::M3 Cnb = traj::transpose(m.Cbn);
        s.Cn2b = CMat3((double)Cnb.a[0][0], (double)Cnb.a[0][1], (double)Cnb.a[0][2],
                       (double)Cnb.a[1][0], (double)Cnb.a[1][1], (double)Cnb.a[1][2],
                       (double)Cnb.a[2][0], (double)Cnb.a[2][1], (double)Cnb.a[2][2]);
        s.web = CVect3((double)m.wnb.x, (double)m.wnb.y, (double)m.wnb.z);
        // An IMU record, and every 20th a GNSS epoch too (without the time
        // update), as the rod correction drives the filter.
        for (int rec = 0; rec < (k % 20 == 0 ? 2 : 1); rec++) {
            if (rec == 0)
                f.TimeUpdate(0.01);
            // The row and the observation have to be formed anew for every record, because
            // RodVector was corrected at the end of the one before.
            f.HkUpdata(s);
            f.ZkUpdata(s);
            f.MeasUpdate(1, 1.0);
            f.MeasUpdate(2, 1.0);
            // The estimated error moves into the rod vector and the state is then zeroed. If it
            // were kept, the next record would subtract the same error again.
            f.RodVector -= f.Xk;
            f.Xk = CVect3(0, 0, 0);
        }
    }
    EXPECT_NEAR(f.RodVector.x, (double)tip.x, 0.005);
    EXPECT_NEAR(f.RodVector.y, (double)tip.y, 0.005);
    EXPECT_NEAR(f.RodVector.z, (double)tip.z, 0.005);
    // The filter's own deviations must be as small as the errors allowed above, so a good result
    // with a covariance that never shrank does not pass.
    EXPECT_LT(sqrt(f.Pk.m00), 0.005);
    EXPECT_LT(sqrt(f.Pk.m11), 0.005);
    EXPECT_LT(sqrt(f.Pk.m22), 0.005);
}

// ---------------------------------------------------------------------------
// Rod misalignment estimator

TEST(RodMisalignment, HundredEpochsThenTheSolve)
{
    const double x0 = 0.5 * M_PI / 180, x1 = -1.2 * M_PI / 180, L = 1.8;
    // This is the library's global estimator, so rows left by other tests have to be cleared
    // first.
    CCRCLSQ &e = CRClsq;
    e.Reset();
    std::mt19937_64 g(2);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    // progress starts at 200, so that the 0 expected after the first epoch must have been written
    // by the call.
    uint8_t progress = 200, last = 0;
    double x[2];
    for (int ep = 0; ep < 100; ep++) {
        double b[3] = {u(g), u(g), 0.0};
        // The offset b - a equals L times the sine of each angle: 1.8 * sin(0.5 deg) is about 15.7
        // mm, and the second is about -37.7 mm.
        double a[3] = {b[0] - L * sin(x0), b[1] - L * sin(x1), 0.0};
        x[0] = x[1] = 0.0;
        const int r = e.LSQCRCMisAngle(a, b, L, x, &progress);
        if (ep < 99) {
            ASSERT_EQ(r, 0);
            // Progress may stand still from one epoch to the next but must not fall back. It
            // starts at 0 and has reached 89 when 99 epochs are in; the hundredth runs the solve.
            EXPECT_GE(progress, last);
            last = progress;
            if (ep == 0) {
                EXPECT_EQ(progress, 0);
            }
        } else {
            EXPECT_EQ(r, 1);
        }
    }
    EXPECT_EQ(last, 89);
    // b of the last call is used in the rebuild: only a common b is exact,
    // so the angles are checked with the same b for every epoch below.
    e.Reset();
    InsRtkErrorState = 0;
    for (int ep = 0; ep < 100; ep++) {
        double b[3] = {0.01, -0.02, 0.0};
        double a[3] = {b[0] - L * sin(x0), b[1] - L * sin(x1), 0.0};
        x[0] = x[1] = 0.0;
        e.LSQCRCMisAngle(a, b, L, x, &progress);
    }
    EXPECT_NEAR(x[0], x0, 0.01 * M_PI / 180);
    EXPECT_NEAR(x[1], x1, 0.01 * M_PI / 180);
    EXPECT_EQ(InsRtkErrorState & ERROR_MISALIGNMENTANGLE, 0u);
}

TEST(RodMisalignment, FailuresReturnOneWithTheBit)
{
    // With length 1 the offsets of 1.5 and 1.7 ask for a sine above 1; with length 0 the angles
    // have no effect on the model. Both must end in the same way.
    for (double L : {1.0, 0.0}) {
        CCRCLSQ &e = CRClsq;
        e.Reset();
        InsRtkErrorState = 0;
        double x[2];
        int r = 0;
        for (int ep = 0; ep < 100; ep++) {
            // Offsets no angle can explain (beyond the rod length).
            double b[3] = {0.0, 0.0, 0.0}, a[3] = {-1.5 - 0.01 * (ep % 7), 1.7, 0.0};
            x[0] = x[1] = 0.0;
            uint8_t p;
            r = e.LSQCRCMisAngle(a, b, L, x, &p);
        }
        // Unlike the laser and heading estimators, this one has no further attempts: the first
        // full set returns 1 even when it fails, so a caller must look at the error bit.
        EXPECT_EQ(r, 1) << L;
        EXPECT_TRUE(InsRtkErrorState & ERROR_MISALIGNMENTANGLE) << L;
        EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1])) << L;
    }
    ResetSINSLogic = 1;
    CRClsq.Reset();
    double a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, x[2] = {0, 0};
    // The call is refused while a restart is pending, and the null progress pointer does no harm
    // on that path.
    EXPECT_EQ(CRClsq.LSQCRCMisAngle(a, b, 1.8, x, nullptr), 0);
    EXPECT_EQ(CRClsq.nFill, 0u);
    ResetSINSLogic = 0;
}

TEST(RodMisalignment, LibraryResetRebuildsTheEstimators)
{
    // Each estimator, whether global or a member of mainloop, gets a leftover value. One that
    // survived the reset would mix old observations or used-up retries into the next calibration.
    CRCkf.Pk.m00 = 5.0;
    CRCkf.RodVector = CVect3(1, 2, 3);
    CRClsq.nFill = 40;
    mainloop.HeadingLSQ.nFill = 4;
    mainloop.SideLaserLSQ.nRetry = 2;
    mainloop.BottomLaserLSQ.nFill = 6;
    mainloop.Reset();
    EXPECT_EQ(CRCkf.Pk.m00, 0.0);
    EXPECT_EQ(CRCkf.RodVector.y, 0.0);
    EXPECT_EQ(CRClsq.nFill, 0u);
    EXPECT_EQ(mainloop.HeadingLSQ.nFill, 0u);
    EXPECT_EQ(mainloop.SideLaserLSQ.nRetry, 0);
    EXPECT_EQ(mainloop.BottomLaserLSQ.nFill, 0u);
}
