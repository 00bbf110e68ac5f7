// Main filter: tuning, transition, noise and measurement matrices,
// innovations and the 15-state block copies.
#include <cmath>

#include "filter_test_util.h"

namespace {

// ---------------------------------------------------------------------------
// Tuning

struct TuningCase {
    const char *name;
    IMUMODEL imu;
    PARTNUMBER part;
    SURVEYMODEL survey;
    uint8_t freeAlign, initFast;
    // One value per axis, as some cases start the z gyro tighter than x and y; the accelerometer
    // value serves all three axes.
    double gyroBias[3], accBias;  // deg/h, mg
    double gyroMat;
    // False puts gyroMat on the three diagonal elements alone and leaves the other six at zero;
    // true puts it on all nine.
    bool gyroMatAll;
    // The two steady values are standard deviations of the bias processes, not noise densities;
    // the test turns them into process noise with the 100 s time constant.
    double qAtt, qVel, gyroSteady, accSteady, qGyroMat;  // deg/sqrt(h), mg/sqrt(Hz), deg/h, ug
    bool qGyroMatAll;
    // Standard deviations. The test divides the two horizontal position values by the Earth
    // radius, since those states are in radians.
    double r[6];  // antenna rows: m/s, then m
};

// After the name come five inputs for configure, then the expected tuning in the units given in
// the struct. A deliberate change of the filter's tuning needs the same change in the row here.
const TuningCase kCases[] = {
    {"A Pyrr", SMI130_SCA3300, Pyrr, ROD, 1, 1, {500, 500, 500}, 5, 0, false, 3, 10, 100, 100, 0, false,
     {0.06, 0.06, 0.06, 0.005, 0.005, 0.005}},
    {"A Wexo", SMI130_SCA3300, Wexo, LASER, 1, 1, {500, 500, 500}, 5, 0, false, 3, 10, 100, 100, 0, false,
     {0.06, 0.06, 0.06, 0.005, 0.005, 0.01}},
    {"B", SMI130_SCA3300, Crale, ROD, 1, 1, {500, 500, 500}, 20, 0.01, false, 5, 5, 100, 100, 0.001, false,
     {0.06, 0.06, 0.06, 0.002, 0.002, 0.002}},
    {"C", SMI130_SCA3300, Laser, LASER, 0, 1, {2000, 2000, 2000}, 20, 0.01, true, 5, 5, 100, 100, 0.001, false,
     {0.06, 0.06, 0.06, 0.005, 0.005, 0.01}},
    {"D", SMI130_SCA3300, Crale, ROD, 0, 1, {2000, 2000, 500}, 20, 0.01, false, 5, 5, 100, 100, 0.001, false,
     {0.06, 0.06, 0.06, 0.005, 0.005, 0.01}},
    {"D laser slow", SMI130_SCA3300, Laser, LASER, 1, 0, {2000, 2000, 500}, 20, 0.01, false, 5, 5, 100, 100, 0.001,
     false, {0.06, 0.06, 0.06, 0.005, 0.005, 0.01}},
    {"E", SMI230, Lundra, ROD, 1, 1, {2000, 2000, 2000}, 20, 0.001, false, 5, 10, 100, 100, 0.001, true,
     {0.06, 0.06, 0.06, 0.003, 0.003, 0.003}},
    {"F laser", SMI230, Crale, LASER, 1, 1, {1000, 1000, 500}, 5, 0.01, false, 5, 5, 100, 100, 0.001, false,
     {0.05, 0.05, 0.06, 0.005, 0.005, 0.005}},
    {"G", SMI230, Crale, LASER, 0, 1, {2000, 2000, 2000}, 20, 0.01, true, 5, 10, 100, 100, 0.001, false,
     {0.05, 0.05, 0.06, 0.005, 0.005, 0.005}},
    {"H", SMI230, CUSTOMER_HARLO, ROD, 0, 1, {2000, 2000, 2000}, 20, 0.01, false, 5, 10, 100, 100, 0.001, false,
     {0.05, 0.05, 0.06, 0.005, 0.005, 0.005}},
    {"I", ICM42688, Crale, ROD, 0, 1, {2000, 2000, 2000}, 20, 0.01, false, 1.5, 1.5, 50, 100, 0.0001, false,
     {0.05, 0.05, 0.06, 0.005, 0.005, 0.01}},
    {"I free-fast", ICM42688_500, Pyrr, ROD, 1, 1, {2000, 2000, 2000}, 20, 0.01, false, 1.5, 1.5, 50, 100, 0.0001,
     false, {0.05, 0.05, 0.06, 0.005, 0.005, 0.01}},
    {"J", SCA1633, Crale, LASER, 1, 1, {2000, 2000, 2000}, 20, 0.01, false, 0.5, 0.5, 50, 50, 0, false,
     {0.05, 0.05, 0.06, 0.005, 0.005, 0.005}},
};

// k counts the nine elements of a 3x3 matrix, so k % 4 == 0 picks 0, 4 and 8, the diagonal.
double matrixState(int k, double v, bool all) { return (all || k % 4 == 0) ? v : 0.0; }

TEST(MainFilterTuning, EveryCase)
{
    for (const TuningCase &c : kCases) {
        SCOPED_TRACE(c.name);
        ConfigGuard guard;
        configure(c.imu, c.part, c.survey, c.freeAlign, c.initFast);
        auto kf = newMainFilter();
        // Odd values planted before Init in members it must leave alone; they are checked again at
        // the end of the case.
        kf->Xk(4) = 0.5;
        kf->beta(2) = 0.25;
        kf->adaptEnable(7) = 0.0;
        kf->Hk(1, 1) = 3.0;
        kf->Init(movingState());

        // The first nine are common to all cases: attitude, velocity, then position with half a
        // metre turned into radians for latitude and longitude. The rest start at zero, and states
        // 24 to 32 stay there.
        double sigma[33] = {5 * glv.deg, 5 * glv.deg, 15 * glv.deg, 0.3, 0.3, 0.3, 0.5 / glv.Re, 0.5 / glv.Re, 0.5};
        double q[33] = {};
        for (int i = 0; i < 3; i++) {
            sigma[9 + i] = c.gyroBias[i] * glv.degPerHour;
            sigma[12 + i] = c.accBias * glv.mg;
            q[i] = pow(c.qAtt * glv.degPerSqrtHour, 2);
            q[3 + i] = pow(c.qVel * glv.mgPerSqrtHz, 2);
            // A first-order Markov process with steady deviation s and time constant T needs
            // driving noise 2 s^2 / T; T is the 100 s checked below as tauG and tauA.
            q[9 + i] = 2 * pow(c.gyroSteady * glv.degPerHour, 2) / 100;
            q[12 + i] = 2 * pow(c.accSteady * glv.ug, 2) / 100;
        }
        for (int k = 0; k < 9; k++) {
            sigma[15 + k] = matrixState(k, c.gyroMat, c.gyroMatAll);
            q[15 + k] = pow(matrixState(k, c.qGyroMat, c.qGyroMatAll), 2);
        }
        for (int i = 0; i < 33; i++) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(kf->Pk(i, i), sigma[i] * sigma[i]);
            // Pmax and Pmin are compared with the deviation, not the variance: Pk holds sigma
            // squared, while the limits are sigma and a thousandth of it. A state with sigma zero
            // has both limits at zero.
            EXPECT_DOUBLE_EQ(kf->Pmax(i), sigma[i]);
            EXPECT_DOUBLE_EQ(kf->Pmin(i), 0.001 * sigma[i]);
            EXPECT_DOUBLE_EQ(kf->Qt(i), q[i]);
            for (int j = 0; j < 33; j++) {
                if (j != i) {
                    // ASSERT ends the test at the first stray element instead of printing up to
                    // 1056 failures.
                    ASSERT_EQ(kf->Pk(i, j), 0.0);
                }
            }
            double xmax = INS_INF;
            // The first nine states have no limit. From 15 on there are two 3x3 matrices of nine
            // states; for i = 28, 13 % 9 = 4 and 4 % 4 = 0, a diagonal element with the tighter
            // 0.01.
            if (i >= 9)
                xmax = i < 12 ? 0.1 * glv.degPerSec : i < 15 ? 200 * glv.ug : ((i - 15) % 9 % 4 == 0 ? 0.01 : 0.1);
            EXPECT_EQ(kf->Xmax(i), xmax);
        }
        // Block 2, the position states, carries no process noise and has no entry in QtBlk. The
        // list is therefore shifted from there on: QtBlk[2] belongs to block 3, states 9 to 11.
        const int noiseBlocks[10] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10};
        for (int k = 0; k < 10; k++) {
            const int b = noiseBlocks[k];
            EXPECT_VEC_NEAR(kf->QtBlk[k], diag(CVect3(kf->Qt(3 * b), kf->Qt(3 * b + 1), kf->Qt(3 * b + 2))), 0.0) << k;
        }
        // The six antenna rows depend on the case; the six rows of the second point are the same
        // in all of them.
        const double r[12] = {c.r[0], c.r[1], c.r[2], c.r[3] / glv.Re, c.r[4] / glv.Re, c.r[5],
                              0.1, 0.1, 0.1, 0.1 / glv.Re, 0.1 / glv.Re, 1.0};
        for (int i = 0; i < 12; i++) {
            EXPECT_DOUBLE_EQ(kf->Rt(i), r[i] * r[i]) << i;
            // A factor of 1e6 in variance is 1000 in standard deviation. The lower limit is the
            // starting value itself.
            EXPECT_DOUBLE_EQ(kf->Rmax(i), 1e6 * r[i] * r[i]) << i;
            EXPECT_EQ(kf->Rmin(i), kf->Rt(i)) << i;
        }
        EXPECT_VEC_NEAR(kf->tauG, CVect3(100.0), 0.0);
        EXPECT_VEC_NEAR(kf->tauA, CVect3(100.0), 0.0);
        // The Markov coefficient is -1/T, here -1/100.
        EXPECT_VEC_NEAR(kf->markovG, CVect3(-0.01), 0.0);
        EXPECT_VEC_NEAR(kf->markovA, CVect3(-0.01), 0.0);
        // What the tuning does not own stays as it was.
        EXPECT_EQ(kf->Xk(4), 0.5);
        EXPECT_EQ(kf->beta(2), 0.25);
        EXPECT_EQ(kf->adaptEnable(7), 0.0);
        EXPECT_EQ(kf->Hk(1, 1), 3.0);
        EXPECT_EQ(kf->betaDecay, 0.9);
        EXPECT_EQ(kf->fading, 1.0);
    }
}

TEST(MainFilterTuning, PublishedNumbersOfTheDefaultRodCase)
{
    ConfigGuard guard;
    // The same configuration as row D of the table. The literals below do not pass through the glv
    // constants, so a changed constant shows up here even though the table test would follow it.
    configure(SMI130_SCA3300, Crale, ROD, 0, 1);
    auto kf = newMainFilter();
    // A default state will do here, because the tuning comes from the configuration and not from
    // the navigation solution.
    kf->Init(CSINS());
    // Five degrees is 0.0872665 rad, and its square is this variance; the heading value below is
    // 15 degrees squared.
    EXPECT_DOUBLE_EQ(kf->Pk(0, 0), 0.007615435494667699);
    EXPECT_DOUBLE_EQ(kf->Pk(2, 2), 0.06853891945200931);
    EXPECT_DOUBLE_EQ(kf->Qt(0), 2.115398748518806e-06);
    EXPECT_DOUBLE_EQ(kf->Qt(3), 0.0023913697938840886);
    EXPECT_DOUBLE_EQ(kf->Qt(9), 4.700886107819568e-09);
    EXPECT_DOUBLE_EQ(kf->Qt(12), 1.9130958351072705e-08);
    EXPECT_DOUBLE_EQ(kf->Qt(15), 1e-6);
    EXPECT_EQ(kf->Qt(6), 0.0);
    EXPECT_EQ(kf->Pk(16, 16), 0.0);
    EXPECT_DOUBLE_EQ(kf->Pk(15, 15), 1e-4);
    EXPECT_DOUBLE_EQ(kf->Rt(5), 1e-4);
}

TEST(MainFilter, ConstructionAndTimeConstants)
{
    auto kf = newMainFilter();
    EXPECT_EQ(kf->nq, 33);
    EXPECT_EQ(kf->nr, 12);
    EXPECT_EQ(kf->Pk.nRow, 33);
    EXPECT_EQ(kf->Hk.nRow, 12);
    EXPECT_EQ(kf->Hk.nClm, 33);
    EXPECT_EQ(kf->Rt.nRow, 12);
    // Before Init the filter is unbounded, with no limit on the states, their covariance or the
    // measurement noise.
    for (int i = 0; i < 33; i++) {
        EXPECT_EQ(kf->Xmax(i), INS_INF);
        EXPECT_EQ(kf->Pmax(i), INS_INF);
    }
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(kf->adaptEnable(i), 1.0);
        EXPECT_EQ(kf->beta(i), 1.0);
        EXPECT_EQ(kf->Rmax(i), INS_INF);
    }

    // Up to and including about 1.7e30 the coefficient is -1/tau; just above that the time
    // constant counts as infinite and the coefficient is 0, a constant bias. A tau of zero gives
    // minus infinity.
    struct {
        double tau, markov;
    } taus[] = {{100.0, -0.01}, {INS_INF, 0.0}, {1.7014116731486838e30, -1.0 / 1.7014116731486838e30},
                {1.7014116731486839e30 * 1.0000001, 0.0}, {0.0, -INFINITY}};
    for (const auto &t : taus) {
        // The tested value sits on x for the gyro and on y for the accelerometer, between ordinary
        // neighbours, so an axis or sensor mixed up would show.
        kf->SetTauGA(CVect3(t.tau, 1.0, 2.0), CVect3(4.0, t.tau, 5.0));
        EXPECT_EQ(kf->markovG.x, t.markov) << t.tau;
        EXPECT_EQ(kf->markovA.y, t.markov) << t.tau;
        EXPECT_EQ(kf->markovG.y, -1.0);
        EXPECT_EQ(kf->markovA.z, -0.2);
        EXPECT_EQ(kf->tauG.x, t.tau);
    }
}

// ---------------------------------------------------------------------------
// System model

TEST(MainFilterModel, TransitionBlockPlacements)
{
    CSINS s = movingState();
    auto kf = newMainFilter();
    // Six different time constants, so that no two diagonal elements of the bias blocks can be
    // exchanged unnoticed.
    kf->SetTauGA(CVect3(100.0, 200.0, 300.0), CVect3(50.0, 60.0, 70.0));
    s.Maa = s.Mvp = I33 * 7.0;  // stale blocks: FkUpdata refreshes them
    const double ts = 0.01;
    // The call refreshes the blocks inside s, so the expected matrix below must be built after it,
    // from the updated state.
    const CMat Phi = kf->FkUpdata(s, ts);
    EXPECT_VEC_NEAR(s.Maa, -askew(s.earth.wnin), 0.0);

    const CMat3 &C = s.Cb2n;
    // Block i stands for states 3i to 3i + 2: attitude, velocity, position, gyro bias,
    // accelerometer bias, then three columns each of the gyro and the accelerometer matrix. Pairs
    // not assigned here are expected to be zero.
    CMat3 F[11][11];
    F[0][0] = s.Maa, F[0][1] = s.Mav, F[0][2] = s.Map, F[0][3] = -C;
    F[1][0] = s.Mva, F[1][1] = s.Mvv, F[1][2] = s.Mvp, F[1][4] = C;
    F[2][1] = s.Mpv, F[2][2] = s.Mpp;
    // A matrix error times a vector is the sum of its columns weighted by the components, so
    // column c enters through component c of the rate or the specific force. The signs follow the
    // bias blocks, minus for gyro and plus for accelerometer.
    for (int c = 0; c < 3; c++) {
        F[0][5 + c] = C * -s.wib(c);
        F[1][8 + c] = C * s.fb(c);
    }
    F[3][3] = diag(kf->markovG);
    F[4][4] = diag(kf->markovA);
    for (int i = 0; i < 11; i++)
        for (int j = 0; j < 11; j++) {
            // First-order transition, I + F * ts; the identity goes on the diagonal blocks only.
            CMat3 want = F[i][j] * ts;
            if (i == j)
                ++want;
            EXPECT_VEC_NEAR(Phi.GetMat3(3 * i, 3 * j), want, 0.0) << i << "," << j;
        }
    EXPECT_EQ(memcmp(Phi.elem, kf->Phik.elem, sizeof(double) * 33 * 33), 0);

    // With a zero step nothing may remain of the previous transition, only the identity.
    const CMat I = kf->FkUpdata(s, 0.0);
    for (int i = 0; i < 33; i++)
        for (int j = 0; j < 33; j++)
            ASSERT_EQ(I(i, j), i == j ? 1.0 : 0.0) << i << "," << j;

    const CMat G = kf->GkUpdata(s);
    for (int i = 0; i < 11; i++)
        for (int j = 0; j < 11; j++) {
            // Noise on attitude and velocity arises in the body frame and is rotated by C,
            // position takes none, and the remaining blocks take theirs directly.
            const CMat3 want = i != j ? O33 : i < 2 ? C : i == 2 ? O33 : I33;
            EXPECT_VEC_NEAR(G.GetMat3(3 * i, 3 * j), want, 0.0) << i << "," << j;
        }
}

TEST(MainFilterModel, DenseTimeUpdateAgainstEigen)
{
    TestRng rng(7);
    CSINS s = movingState();
    auto kf = newMainFilter();
    ConfigGuard guard;
    configure(SMI230);
    kf->Init(s);
    for (int i = 0; i < 33; i++)
        kf->Xk(i) = rng.uni(-1e-3, 1e-3);
    CMat Phi = kf->FkUpdata(s, 0.01), G = kf->GkUpdata(s);
    // Long double copies of the covariance and the state, taken before TimeUpdate overwrites both.
    const LMat P0 = toLD(kf->Pk), X0 = Eigen::Map<Eigen::VectorXd>(kf->Xk.elem, 33).cast<long double>();
    LMat Q = LMat::Zero(33, 33);
    for (int i = 0; i < 33; i++)
        Q(i, i) = kf->Qt(i) * 0.01L;
    const LMat P1 = toLD(Phi) * P0 * toLD(Phi).transpose() + toLD(G) * Q * toLD(G).transpose();
    const LMat X1 = toLD(Phi) * X0;
    kf->TimeUpdate(Phi, G, 0.01);
    for (int i = 0; i < 33; i++) {
        EXPECT_NEAR(kf->Xk(i), (double)X1(i), 1e-18);
        // The bound scales with the deviations of both states, because the variances differ by
        // many orders of magnitude. The tiny constant keeps it above zero where a variance is
        // zero.
        for (int j = 0; j < 33; j++)
            ASSERT_LE(fabsl(kf->Pk(i, j) - P1(i, j)), 1e-14L * sqrtl(P1(i, i) * P1(j, j)) + 1e-300L)
                << i << "," << j;
    }
}

// The antenna and second-point quantities of a state, as the innovations see
// them when the references are zero.
CVect zOf(const CSINS &s)
{
    // A new filter on each call, with references still at zero, so Zk holds the modelled quantity
    // itself instead of a difference.
    CSINSKF probe(33, 12);
    probe.ZkUpdata(s);
    return probe.Zk;
}

// A copy of `truth` carrying the errors x (state layout of the filter), with
// its derived members refreshed as an update would.
CSINS withErrors(const CSINS &truth, const CVect &x, const CVect3 &wmRaw)
{
    CSINS s = truth;
    // The small rotation multiplies from the left, which makes it an error in the navigation
    // frame. Velocity and position errors are estimate minus truth, while the gyro bias error
    // below is truth minus estimate.
    s.qb2n = rv2q(-CVect3(x(0), x(1), x(2))) * s.qb2n;
    s.Cb2n = q2mat(s.qb2n);
    s.Cn2b = ~s.Cb2n;
    s.vn += CVect3(x(3), x(4), x(5));
    s.pos += CVect3(x(6), x(7), x(8));
    s.eb -= CVect3(x(9), x(10), x(11));
    CMat3 dKg;
    double *k = &dKg.m00;
    // The states run down the columns while dKg is stored by rows: state 16 is column 0, row 1,
    // and lands in k[3].
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            k[3 * r + c] = x(15 + 3 * c + r);
    // Chosen so that (I - dKg) times the new Kg gives back the true one. The order from here
    // matters: wib needs the new Kg and eb, web needs that wib and the new Cn2b, and lever comes
    // when all are set.
    s.Kg = inv(I33 - dKg) * s.Kg;
    s.wib = s.Kg * wmRaw - s.eb;
    s.web = s.wib - s.Cn2b * s.earth.wnie;
    s.lever(s.lvr);
    return s;
}

TEST(MainFilterModel, MeasurementMatrixIsTheDerivativeOfTheInnovations)
{
    // Full form: each row of Hk against the change of the modelled quantity
    // under a small error of each state.
    ConfigGuard guard;
    configure(SMI230, Crale, ROD);
    CSINS truth = movingState();
    const CVect3 wmRaw = truth.wib;  // with eb = 0, Kg wmRaw ~ wib is all that matters
    truth.eb = CVect3();
    truth.Kg = I33;
    truth.wib = wmRaw;
    truth.web = truth.wib - truth.Cn2b * truth.earth.wnie;
    truth.lever(truth.lvr);
    auto kf = newMainFilter();
    kf->HkUpdata(truth);
    const CVect z0 = zOf(truth);
    // One step per group of three states, sized to its unit: 1e-9 rad of latitude is about 6 mm. A
    // zero skips the group, as for the accelerometer bias.
    const double steps[11] = {1e-6, 1e-4, 1e-9, 1e-6, 0, 1e-6, 1e-6, 1e-6, 0, 0, 0};
    for (int st = 0; st < 24; st++) {
        const double h = steps[st / 3];
        if (h == 0)
            continue;
        CVect xp(33, 0.0), xm(33, 0.0);
        xp(st) = h;
        xm(st) = -h;
        // Central difference: the even-order terms of the two sides cancel, and 0.5 / h divides by
        // the full distance 2h.
        const CVect dz = (zOf(withErrors(truth, xp, wmRaw)) - zOf(withErrors(truth, xm, wmRaw))) * (0.5 / h);
        // The second point's rows model no gyro-matrix error.
        for (int r = 0; r < (st < 15 ? 12 : 6); r++) {
            // Rounding of the quantity itself, then what the matrix leaves
            // out: the Earth rate in web seen through the lever arm under an
            // attitude error, and the change of M with the position.
            const double arm = norm(r < 6 ? truth.lvr : truth.lvrPole);
            // The middle term is the rounding of the quantity, magnified by the division by h; it
            // dominates where a large value such as a position meets a small step.
            double tol = 1e-8 * fabs(kf->Hk(r, st)) + 8 * INS_EPS * fabs(z0(r)) / h + 1e-18;
            if (st < 3 && r % 6 < 3)
                tol += 2 * glv.wie * arm;
            // The longitude scale goes with 1/cos(latitude), whose derivative carries 1/cos^2,
            // hence the two cosines in the bound.
            if (st >= 6 && st < 9 && r % 6 >= 3)
                tol += 4 * arm / (glv.Re * cos(truth.pos.x) * cos(truth.pos.x));
            EXPECT_NEAR(kf->Hk(r, st), dz(r), tol) << "row " << r << " state " << st;
        }
    }
    // In the full form HkPhiInv is left as an exact copy of Hk.
    EXPECT_EQ(memcmp(kf->Hk.elem, kf->HkPhiInv.elem, sizeof(double) * 12 * 33), 0);
}

TEST(MainFilterModel, ReducedAndFullMeasurementMatrices)
{
    ConfigGuard guard;
    const CSINS s = movingState();
    struct {
        IMUMODEL imu;
        SURVEYMODEL survey;
        bool full;
    } cases[] = {{SMI130_SCA3300, ROD, false}, {SMI130_SCA3300, LASER, true}, {SMI230, ROD, true},
                 {ICM42688, ROD, true}, {SCA1633, LASER, true}};
    auto reduced = newMainFilter();
    configure(SMI130_SCA3300, CUSTOMER_HARLO, ROD);
    // A marker value: the reduced form must not write HkPhiInv, so 42 has to survive the call.
    reduced->HkPhiInv(0, 0) = 42.0;
    reduced->HkUpdata(s);
    EXPECT_EQ(reduced->HkPhiInv(0, 0), 42.0);
    // Reduced antenna rows read velocity and position directly: row r picks state r + 3, with no
    // terms for the lever arm.
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 33; c++)
            ASSERT_EQ(reduced->Hk(r, c), c == r + 3 ? 1.0 : 0.0) << r << "," << c;

    for (const auto &c : cases) {
        // The form follows the global configuration when HkUpdata runs, so configure has to come
        // before it. Of these cases only SMI130_SCA3300 with ROD gives the reduced form.
        configure(c.imu, CUSTOMER_HARLO, c.survey);
        auto kf = newMainFilter();
        kf->HkUpdata(s);
        bool same = memcmp(kf->Hk.elem, reduced->Hk.elem, sizeof(double) * 12 * 33) == 0;
        EXPECT_EQ(same, !c.full) << c.imu << " " << c.survey;
        // The offset 6 * 33 skips the antenna rows; the rows of the second point are the same in
        // both forms.
        EXPECT_EQ(memcmp(kf->Hk.elem + 6 * 33, reduced->Hk.elem + 6 * 33, sizeof(double) * 6 * 33), 0);

        // Without an antenna lever arm the full form's antenna rows are the
        // reduced ones.
        CSINS noArm = s;
        noArm.lvr = CVect3();
        auto k0 = newMainFilter();
        k0->HkUpdata(noArm);
        for (int i = 0; i < 6 * 33; i++)
            ASSERT_EQ(k0->Hk.elem[i], reduced->Hk.elem[i]) << i;
    }
}

TEST(MainFilterModel, InnovationsOfAStateOnItsEpoch)
{
    CSINS s = movingState();
    auto kf = newMainFilter();
    // The references equal the state's own antenna velocity and position, so the first six
    // innovations must be exactly zero.
    kf->vnGNSS = s.vnL;
    kf->posGNSS = s.posL;
    kf->posRef = CVect3(0.6, 2.0, 78.0);
    kf->ZkUpdata(s);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(kf->Zk(i), 0.0) << i;
    // The second point written out by hand, carried over from the navigation point by lvrPole. Its
    // velocity has no reference taken off, while its position is relative to posRef.
    const CVect3 v2 = s.vn - s.Cb2n * (askew(s.web) * s.lvrPole);
    const CVect3 p2 = s.pos - s.Mpv * (s.Cb2n * s.lvrPole) - kf->posRef;
    EXPECT_VEC_NEAR(CVect3(kf->Zk(6), kf->Zk(7), kf->Zk(8)), v2, 1e-15);
    EXPECT_VEC_NEAR(CVect3(kf->Zk(9), kf->Zk(10), kf->Zk(11)), p2, 1e-15);
}

// ---------------------------------------------------------------------------
// Block copies

TEST(MainFilterBlocks, PackedIndex)
{
    // Only blocks on or above the diagonal are stored, row after row. Row i holds 11 - i of them,
    // so the starts go 0, 11, 21 and so on, and the total is 11 * 12 / 2 = 66.
    const int rowStart[11] = {0, 11, 21, 30, 38, 45, 51, 56, 60, 63, 65};
    int next = 0;
    for (int i = 0; i < 11; i++)
        for (int j = i; j < 11; j++) {
            EXPECT_EQ(PkBlkIndex(i, j, 11), next++) << i << "," << j;
            if (j == i) {
                EXPECT_EQ(PkBlkIndex(i, i, 11), rowStart[i]);
            }
        }
    EXPECT_EQ(next, 66);
    next = 0;
    for (int i = 0; i < 6; i++)
        for (int j = i; j < 6; j++)
            EXPECT_EQ(PkBlkIndex(i, j, 6), next++);
    EXPECT_EQ(next, 21);
}

TEST(MainFilterBlocks, DeleaveAndGather15)
{
    TestRng rng(3);
    auto kf = newMainFilter();
    for (int i = 0; i < 33 * 33; i++)
        kf->Pk.elem[i] = rng.uni(-1, 1);
    // Gathering rebuilds the lower blocks from the upper ones, so only a symmetric matrix can come
    // back bit for bit.
    symmetry(kf->Pk);
    const CMat sym = kf->Pk;
    kf->PkDeleave15();
    kf->PkGather15();
    EXPECT_EQ(memcmp(kf->Pk.elem, sym.elem, sizeof(double) * 33 * 33), 0);

    // An asymmetric covariance: the lower blocks of the first 15 states
    // become the transposes of the upper ones; the rest is not touched.
    kf->Pk(10, 2) = 99.0;   // lower block (3, 0)
    kf->Pk(1, 0) = -5.0;    // inside a diagonal block: kept as stored
    kf->Pk(20, 3) = 77.0;   // outside the 15 states
    kf->PkDeleave15();
    // Block (0, 3) covers rows 0 to 2 and columns 9 to 11, so element (2, 10) of the covariance is
    // its m21.
    EXPECT_EQ(kf->PkBlk[PkBlkIndex(0, 3, 11)].m21, sym(2, 10));
    kf->PkGather15();
    // The 99 is gone: the lower element now mirrors (2, 10).
    EXPECT_EQ(kf->Pk(10, 2), sym(2, 10));
    EXPECT_EQ(kf->Pk(1, 0), -5.0);
    EXPECT_EQ(kf->Pk(20, 3), 77.0);
}

}  // namespace
