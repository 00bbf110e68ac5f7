// Main filter: block-sparse propagation against the dense product, the
// sequential scalar update against the batch update, adaptive noise,
// feedback and the state and covariance bounds.
#include <Eigen/Dense>

#include <cmath>

#include "filter_test_util.h"

namespace {

// ---------------------------------------------------------------------------
// Block-sparse propagation

struct PropagationForm {
    // Number of leading states the step propagates; in the 33-state filter, rows and columns from
    // this index on must keep their values.
    int states;
    void (CSINSKF::*step)(CSINS &, double);
};

const PropagationForm kForms[] = {{33, &CSINSKF::TimeUpdateOptimized33},
                                  {18, &CSINSKF::TimeUpdateOptimized18},
                                  {15, &CSINSKF::TimeUpdateOptimized15}};

TEST(BlockPropagation, EqualsTheDenseProduct)
{
    ConfigGuard guard;
    for (const IMUMODEL imu : {SMI230, ICM42688})
        for (const PropagationForm &form : kForms) {
            SCOPED_TRACE(testing::Message() << "imu " << imu << " states " << form.states);
            configure(imu);
            TestRng rng(11 + form.states);
            CSINS s = movingState();
            auto kf = newMainFilter();
            kf->Init(s);
            for (int trial = 0; trial < 5; trial++) {
                kf->Pk = randomCovariance(rng);
                kf->Xk(3) = 0.25;
                const CMat before = kf->Pk;
                s.etm();
                // The reference is computed before the step, because the step overwrites Pk in
                // place. Only the leading corner goes in, since a shorter form must give the same
                // result whatever lies beyond it.
                const LMat want = denseStep(s, kf->markovG, kf->markovA, kf->Qt, toLD(before).topLeftCorner(form.states, form.states),
                                            form.states, 0.01);
                (kf.get()->*form.step)(s, 0.01);
                expectCovNear(kf->Pk, want, form.states, 1e-12L);
                // Exact transposes below the diagonal; nothing else touched.
                for (int i = 0; i < 33; i++)
                    for (int j = 0; j < 33; j++) {
                        if (i < form.states && j < form.states) {
                            // Integer division by 3 gives the block number. (4, 3) lies inside
                            // block 1 and is left out, while (7, 3) pairs blocks 2 and 1 and must
                            // equal (3, 7) bit for bit.
                            if (i / 3 != j / 3) {
                                ASSERT_EQ(kf->Pk(i, j), kf->Pk(j, i)) << i << "," << j;
                            }
                        } else {
                            ASSERT_EQ(kf->Pk(i, j), before(i, j)) << i << "," << j;
                        }
                    }
                EXPECT_EQ(kf->Xk(3), 0.25);
                // The scale-factor blocks among themselves only gain noise.
                for (int i = 15; i < form.states; i++)
                    for (int j = 15; j < form.states; j++) {
                        // With 15 states these loops are empty and with 18 they cover a single
                        // block, so there are pairs to compare only in the 33-state form, for
                        // example (18, 15).
                        if (i / 3 != j / 3) {
                            ASSERT_EQ(kf->Pk(i, j), before(i, j));
                        }
                    }
            }
        }
}

// States that a tuning leaves out keep all-zero rows, and the step skips
// them: an interior and the trailing zero rows still give the dense product,
// stay zero, and get the transposes of their (zero) upper blocks below the
// diagonal; a row whose variances are zero but which is not all zero is not
// skipped.
TEST(BlockPropagation, ZeroStateRowsAreSkippedExactly)
{
    ConfigGuard guard;
    configure(SMI230);
    TestRng rng(23);
    CSINS s = movingState();
    auto kf = newMainFilter();
    kf->Init(s);
    CMat P = randomCovariance(rng);
    // Blocks 6 and 8 to 10 are cleared in rows and columns. Block 6 lies between used blocks, so
    // stopping at the last used state would not be enough to skip it.
    for (int i = 0; i < 33; i++)
        for (int j = 0; j < 33; j++)
            if ((i >= 18 && i < 21) || i >= 24 || (j >= 18 && j < 21) || j >= 24)
                P(i, j) = 0.0;
    // Block row 7 (states 21-23): zero variances, one nonzero covariance.
    for (int i = 21; i < 24; i++)
        for (int j = 0; j < 33; j++)
            P(i, j) = P(j, i) = 0.0;
    // State 21 keeps a covariance with state 5 although its own variance is zero. A skip test that
    // looked at the diagonal alone would take this row for an unused one.
    P(21, 5) = P(5, 21) = 1e-3;
    s.etm();
    // Taken from the symmetric matrix, before the odd values below go in, so it is the result a
    // step reaches when it reads the upper blocks.
    const LMat want = denseStep(s, kf->markovG, kf->markovA, kf->Qt, toLD(P), 33, 0.01);
    // Below the diagonal of the zero rows: values the step must overwrite.
    P(30, 2) = 7.0;
    P(19, 1) = -3.0;
    P(30, 12) = 5.0;
    P(19, 10) = -2.0;
    kf->Pk = P;
    kf->TimeUpdateOptimized33(s, 0.01);
    for (int i = 0; i < 33; i++)
        for (int j = 0; j < 33; j++) {
            // Row 21 has no variance to scale by: its elements are held to
            // their own size.
            const long double tol = 1e-12L * (sqrtl(fabsl(want(i, i) * want(j, j))) + fabsl(want(i, j)));
            // For a zero row both terms of the tolerance vanish, so those elements must match with
            // no error at all.
            ASSERT_LE(fabsl(kf->Pk(i, j) - want(i, j)), tol) << i << "," << j;
            if (i / 3 != j / 3) {
                ASSERT_EQ(kf->Pk(i, j), kf->Pk(j, i)) << i << "," << j;
            }
            // Rows 18-20 gain only their own noise, rows 24 and up none.
            if (((i >= 18 && i < 21) || i >= 24) && (i != j || i >= 24)) {
                ASSERT_EQ(kf->Pk(i, j), 0.0) << i << "," << j;
            }
        }
    EXPECT_NE(kf->Pk(21, 5), 0.0);
}

TEST(BlockPropagation, DenseModelOfTheFilterAgrees)
{
    // The filter's own dense update with its transition and noise matrices
    // gives the same covariance.
    ConfigGuard guard;
    configure(SMI130_SCA3300, Crale);
    TestRng rng(5);
    CSINS s = movingState();
    auto blockKf = newMainFilter(), denseKf = newMainFilter();
    blockKf->Init(s);
    denseKf->Init(s);
    blockKf->Pk = denseKf->Pk = randomCovariance(rng);
    // FkUpdata, TimeUpdate and the block step must all get the same 0.01 s, or the two covariances
    // would differ for a reason other than the method.
    CMat Phi = denseKf->FkUpdata(s, 0.01), G = denseKf->GkUpdata(s);
    denseKf->TimeUpdate(Phi, G, 0.01);
    blockKf->TimeUpdateOptimized33(s, 0.01);
    expectCovNear(blockKf->Pk, toLD(denseKf->Pk), 33, 1e-12L);
}

TEST(BlockPropagation, ZeroIntervalMirrorsTheUpperTriangle)
{
    TestRng rng(9);
    CSINS s = movingState();
    for (const PropagationForm &form : kForms) {
        auto kf = newMainFilter();
        kf->SetTauGA(CVect3(100.0), CVect3(100.0));
        // Unit noise blocks: a step that added them without multiplying by the interval would
        // change Pk visibly.
        for (int i = 0; i < 10; i++)
            kf->QtBlk[i] = I33;
        kf->Pk = randomCovariance(rng);
        const CMat sym = kf->Pk;
        (kf.get()->*form.step)(s, 0.0);
        for (int i = 0; i < 33 * 33; i++)
            ASSERT_EQ(kf->Pk.elem[i], sym.elem[i]) << form.states << " " << i;

        CMat asym = sym;
        for (int i = 0; i < 33; i++)
            for (int j = 0; j < i; j++)
                asym(i, j) = rng.uni(-1, 1);
        kf->Pk = asym;
        (kf.get()->*form.step)(s, 0.0);
        for (int i = 0; i < 33; i++)
            for (int j = 0; j < 33; j++) {
                double want = asym(i, j);
                // A lower block takes the transpose of its upper partner, while elements inside a
                // diagonal block keep their random value. With 18 states (16, 3) becomes asym(3,
                // 16); with 15 states it stays, since 16 is outside the form.
                if (i < form.states && j < form.states && i / 3 > j / 3)
                    want = asym(j, i);
                ASSERT_EQ(kf->Pk(i, j), want) << form.states << " " << i << "," << j;
            }
    }
}

// The time constants differ by axis, yet all three variances must shrink by the x value: 1 / 100
// per second over 0.01 s gives the factor 1 - 0.0001, squared for a variance, so 1 becomes
// 0.99980001. The y constant of 50 s would give 0.99960004.
TEST(BlockPropagation, BiasesDecayWithTheFirstAxisCoefficient)
{
    CSINS s = movingState();
    auto kf = newMainFilter();
    kf->SetTauGA(CVect3(100.0, 50.0, 1.0 / 0.03), CVect3(100.0));
    for (int i = 0; i < 33; i++)
        kf->Pk(i, i) = 1.0;
    kf->TimeUpdateOptimized33(s, 0.01);
    for (int i = 9; i < 12; i++)
        EXPECT_EQ(kf->Pk(i, i), (1 - 0.01 * 0.01) * (1 - 0.01 * 0.01)) << i;
    // No process noise on the position block.
    EXPECT_EQ(kf->QtBlk[0].m00, 0.0);
}

// ---------------------------------------------------------------------------
// Measurement update

// A filter in working order: tuned, covariance spread, a small estimate,
// measurement rows and innovations of a moving state.
std::unique_ptr<CSINSKF> workingFilter(TestRng &rng, const CSINS &s)
{
    auto kf = newMainFilter();
    kf->Init(s);
    kf->Pk = randomCovariance(rng);
    for (int i = 0; i < 33; i++)
        kf->Xk(i) = 0.1 * sqrt(kf->Pk(i, i)) * rng.uni(-1, 1);
    kf->HkUpdata(s);
    // GNSS values slightly off the state give small innovations. They must be in place before
    // ZkUpdata forms Zk.
    kf->vnGNSS = s.vnL + CVect3(0.02, -0.03, 0.01);
    kf->posGNSS = s.posL + CVect3(3e-8, -2e-8, 0.4);
    kf->ZkUpdata(s);
    return kf;
}

// Taking rows one at a time equals the joint update when their noises are uncorrelated. The three
// position rows are solved together in long double and compared with three MeasUpdate calls.
TEST(MeasurementUpdate, SequentialRowsEqualTheBatchUpdate)
{
    ConfigGuard guard;
    configure(SMI230);
    TestRng rng(21);
    const CSINS s = movingState();
    for (int trial = 0; trial < 5; trial++) {
        auto kf = workingFilter(rng, s);
        // Adaptation would change Rt during the calls, while the batch gain uses the noise read
        // beforehand, so it is switched off for all twelve rows.
        for (int i = 0; i < 12; i++)
            kf->adaptEnable(i) = 0.0;
        const unsigned codes[3] = {7, 8, 9};
        const int rows[3] = {3, 4, 5};
        const LMat P = toLD(kf->Pk), X = toLD(kf->Xk);
        LMat H(3, 33), R = LMat::Zero(3, 3), Z(3, 1);
        for (int k = 0; k < 3; k++) {
            for (int c = 0; c < 33; c++)
                H(k, c) = kf->Hk(rows[k], c);
            R(k, k) = kf->Rt(rows[k]);
            Z(k, 0) = kf->Zk(rows[k]);
        }
        const LMat K = P * H.transpose() * (H * P * H.transpose() + R).inverse();
        const LMat Xb = X + K * (Z - H * X);
        // The short form (I - K * H) * P holds for this optimal gain. It is symmetric only up to
        // rounding, hence the averaging with its transpose below.
        const LMat Pb = (LMat::Identity(33, 33) - K * H) * P;
        for (unsigned c : codes)
            kf->MeasUpdate(c, 1.0);
        const LMat Pbs = (Pb + Pb.transpose()) / 2;
        expectCovNear(kf->Pk, Pbs, 33, 1e-10L);
        for (int i = 0; i < 33; i++)
            EXPECT_LE(fabsl(kf->Xk(i) - Xb(i, 0)), 1e-10L * sqrtl(P(i, i))) << i;
        // Exactly symmetric and positive semi-definite.
        for (int i = 0; i < 33; i++)
            for (int j = 0; j < 33; j++)
                ASSERT_EQ(kf->Pk(i, j), kf->Pk(j, i));
        // Scaling to correlations gives a unit diagonal, so one eigenvalue limit suits states
        // whose variances differ by many orders of magnitude.
        LMat Corr(33, 33);
        for (int i = 0; i < 33; i++)
            for (int j = 0; j < 33; j++)
                Corr(i, j) = kf->Pk(i, j) / sqrtl(kf->Pk(i, i) * kf->Pk(j, j));
        Eigen::SelfAdjointEigenSolver<LMat> eig(Corr);
        EXPECT_GE(eig.eigenvalues().minCoeff(), -1e-12L);
    }
}

// Drives row 3 (code 7) alone: h = e6, Xk = 0, so the innovation is Zk[3].
struct AdaptiveRow {
    std::unique_ptr<CSINSKF> kf = newMainFilter();
    explicit AdaptiveRow(double p66)
    {
        kf->Hk(3, 6) = 1.0;
        kf->Pk(6, 6) = p66;
        kf->Rt(3) = 1e-4;
        kf->Rmin(3) = 1e-4;
        kf->Rmax(3) = 1e-2;
    }
    void update(double innovation, double s = 1.0)
    {
        // Clearing the estimate removes the effect of earlier calls on the innovation. Pk is kept,
        // so its element (6, 6) shrinks from call to call when it starts above zero.
        kf->Xk = 0.0;
        kf->Zk(3) = innovation;
        kf->MeasUpdate(7, s);
    }
};

// Follows Rt and beta with a separate long double recursion through steps below, between and above
// the bounds. For p66 = 0 the first sample, 9e-4, replaces Rt; the second is raised to 1e-4 and
// blended with weight 1 / 1.9, giving about 4.79e-4.
TEST(MeasurementUpdate, AdaptiveNoiseAndItsBounds)
{
    struct Step {
        double innovation, s;
    };
    const Step steps[] = {{0.03, 1.0}, {0.0, 1.0}, {0.02, 2.0}, {1.0, 1.0}, {0.015, 1.0}, {0.01, 1.0}};
    for (double p66 : {0.0, 5e-5}) {
        AdaptiveRow row(p66);
        long double R = 1e-4L, beta = 1.0L;
        for (const Step &st : steps) {
            const long double HPH = row.kf->Pk(6, 6);
            row.update(st.innovation, st.s);
            // The squared innovation estimates HPH + R, so taking off the predicted part leaves
            // the noise. The factor s scales the square: 0.02 with s = 2 counts as 8e-4.
            long double sample = st.s * (long double)st.innovation * st.innovation - HPH;
            if (sample < 1e-4L)
                sample = 1e-4L;
            // Above the upper bound the noise jumps straight to 1e-2 without blending, as for the
            // innovation 1.0. A low sample is raised first and then blended.
            R = sample > 1e-2L ? 1e-2L : (1 - beta) * R + beta * sample;
            // The weight moves on in every step, also when a bound applied. Its fixed point solves
            // beta + 0.9 = 1, which is 0.1.
            beta = beta / (beta + 0.9L);
            EXPECT_NEAR(row.kf->Rt(3), (double)R, 1e-15) << st.innovation;
            EXPECT_NEAR(row.kf->beta(3), (double)beta, 1e-15);
        }
    }
    // The weights: 1, 1/1.9, ... towards 1 - betaDecay.
    AdaptiveRow row(0.0);
    row.update(0.03);
    EXPECT_DOUBLE_EQ(row.kf->beta(3), 1 / 1.9);
    EXPECT_DOUBLE_EQ(row.kf->Rt(3), 0.03 * 0.03);  // the first sample replaces Rt
    for (int k = 0; k < 200; k++)
        row.update(0.0);
    EXPECT_NEAR(row.kf->beta(3), 0.1, 1e-6);
    EXPECT_NEAR(row.kf->Rt(3), 1e-4, 1e-12);

    // A row that does not adapt keeps its noise and weight.
    AdaptiveRow fixed(5e-5);
    fixed.kf->adaptEnable(3) = 0.0;
    // With adaptation on, this innovation would give a sample near 0.25 and push Rt to 1e-2. With
    // it off the gain is 5e-5 / 1.5e-4, one third, and the state becomes about 0.167.
    fixed.update(0.5);
    EXPECT_EQ(fixed.kf->Rt(3), 1e-4);
    EXPECT_EQ(fixed.kf->beta(3), 1.0);
    EXPECT_DOUBLE_EQ(fixed.kf->Xk(6), 5e-5 / (1e-4 + 5e-5) * 0.5);
}

// The codes form two runs of six. Codes 4 to 9 select state code - 1 and row code - 4; codes 19 to
// 24 select the same states through row code - 13, so 22 means state 6 and row 9.
TEST(MeasurementUpdate, CodesAndRows)
{
    auto kf = newMainFilter();
    struct {
        unsigned code, state, row;
    } known[] = {{4, 3, 0}, {5, 4, 1}, {6, 5, 2}, {7, 6, 3}, {8, 7, 4}, {9, 8, 5},
                 {19, 3, 6}, {20, 4, 7}, {21, 5, 8}, {22, 6, 9}, {23, 7, 10}, {24, 8, 11}};
    for (const auto &k : known) {
        // 99 is neither a state nor a row index, so it shows whether Hchoose wrote its reference
        // arguments.
        unsigned state = 99, row = 99;
        EXPECT_EQ(kf->Hchoose(k.code, state, row), 33u);
        EXPECT_EQ(state, k.state);
        EXPECT_EQ(row, k.row);
    }
    for (unsigned code : {0u, 3u, 10u, 18u, 25u, 1000u}) {
        unsigned state = 99, row = 99;
        kf->Hchoose(code, state, row);
        EXPECT_EQ(state, 99u);
        EXPECT_EQ(row, 99u);
    }
    // An unknown code updates nothing.
    TestRng rng(4);
    ConfigGuard guard;
    configure(SMI230);
    auto w = workingFilter(rng, movingState());
    const CMat P = w->Pk;
    const CVect X = w->Xk, R = w->Rt, B = w->beta;
    // Codes 12 and 30 lie outside both runs. Neither method may touch the estimate, covariance,
    // adaptive noise or weight, which are compared byte by byte.
    w->MeasUpdate(12, 1.0);
    w->MeasVelUpdate(30, 1.0);
    EXPECT_EQ(memcmp(w->Pk.elem, P.elem, sizeof(double) * 33 * 33), 0);
    EXPECT_EQ(memcmp(w->Xk.elem, X.elem, sizeof(double) * 33), 0);
    EXPECT_EQ(memcmp(w->Rt.elem, R.elem, sizeof(double) * 12), 0);
    EXPECT_EQ(memcmp(w->beta.elem, B.elem, sizeof(double) * 12), 0);
}

TEST(MeasurementUpdate, DelayedVelocityForm)
{
    ConfigGuard guard;
    configure(SMI230, Laser, LASER);
    TestRng rng(8);
    CSINS s = movingState();
    auto kf = workingFilter(rng, s);
    kf->Phik = kf->FkUpdata(s, 0.01);
    // With Phik = I the referred-back matrix stays.
    auto same = newMainFilter();
    same->HkPhiInv = kf->HkPhiInv;
    same->HkPhiInvUpdate();
    for (int i = 0; i < 12 * 33; i++)
        ASSERT_EQ(same->HkPhiInv.elem[i], kf->HkPhiInv.elem[i]) << i;

    // For a short step Phik is I + F, so 2 * I - Phik is I - F, the inverse to first order: 1.01
    // on the diagonal gives 0.99 against an exact 0.990099.
    const LMat want = toLD(kf->HkPhiInv) * (2 * LMat::Identity(33, 33) - toLD(kf->Phik));
    kf->HkPhiInvUpdate();
    for (int r = 0; r < 12; r++)
        for (int c = 0; c < 33; c++)
            ASSERT_NEAR(kf->HkPhiInv(r, c), (double)want(r, c), 1e-15 * (1 + fabsl(want(r, c))));

    // The update with the referred-back row, the east and north attitude
    // errors left at 0.
    for (int i = 0; i < 12; i++)
        kf->adaptEnable(i) = 0.0;
    // Code 4 uses row 0. Gain and innovation are built with the referred-back row, read after its
    // update, in place of the Hk row.
    const LMat P = toLD(kf->Pk), h = toLD(kf->HkPhiInv).row(0);
    const long double r = kf->Zk(0) - (h * toLD(kf->Xk))(0, 0);
    const LMat K = P * h.transpose() / ((h * P * h.transpose())(0, 0) + kf->Rt(0));
    const LMat Xw = toLD(kf->Xk) + K * r;
    kf->MeasVelUpdate(4, 1.0);
    // workingFilter gave these states a random estimate, so the zeros come from the update itself.
    EXPECT_EQ(kf->Xk(0), 0.0);
    EXPECT_EQ(kf->Xk(1), 0.0);
    for (int i = 2; i < 33; i++)
        EXPECT_NEAR(kf->Xk(i), (double)Xw(i, 0), 1e-12 * sqrt(P(i, i)) + 1e-300) << i;
    const LMat Pw = P - K * (h * P.transpose());
    expectCovNear(kf->Pk, (Pw + Pw.transpose()) / 2, 33, 1e-11L);
}

// ---------------------------------------------------------------------------
// Feedback

TEST(Feedback, LetterTable)
{
    const CSINS base = movingState();
    CVect x(33, 0.0);
    // Each state gets its own magnitude and an alternating sign: 0.001, -0.002, 0.003 and so on.
    // Reading a wrong state or sign therefore changes the result.
    for (int i = 0; i < 33; i++)
        x(i) = 1e-3 * (i + 1) * (i % 2 ? -1 : 1);
    const CVect3 phi(x(0), x(1), x(2));
    // The error matrix is filled by columns: states b to b + 2 form the first one. For b = 15,
    // state 16 lands in row 1, column 0.
    auto E = [&](int b) {
        return CMat3(x(b), x(b + 3), x(b + 6), x(b + 1), x(b + 4), x(b + 7), x(b + 2), x(b + 5), x(b + 8));
    };
    // Each string with its effect written out. A repeated letter applies the estimate again, since
    // Xk is cleared after the whole string and not after each letter; unknown letters leave the
    // state alone.
    struct {
        const char *letters;
        std::function<void(CSINS &)> want;
    } cases[] = {
        {"", [](CSINS &) {}},
        {"a", [&](CSINS &w) {
             w.qb2n = normlize(rv2q(phi) * w.qb2n);
             w.Cb2n = q2mat(w.qb2n);
             w.att = m2att(w.Cb2n);
             w.Cn2b = ~w.Cb2n;
         }},
        {"v", [&](CSINS &w) { w.vn = w.vn - CVect3(x(3), x(4), x(5)); }},
        {"vv", [&](CSINS &w) { w.vn = w.vn - CVect3(x(3), x(4), x(5)) - CVect3(x(3), x(4), x(5)); }},
        {"p", [&](CSINS &w) { w.pos = w.pos - CVect3(x(6), x(7), x(8)); }},
        {"e", [&](CSINS &w) { w.eb = w.eb + CVect3(x(9), x(10), x(11)); }},
        {"d", [&](CSINS &w) { w.db = w.db + CVect3(x(12), x(13), x(14)); }},
        {"G", [&](CSINS &w) { w.Kg = (I33 - E(15)) * w.Kg; }},
        {"C", [&](CSINS &w) { w.Ka = (I33 - E(24)) * w.Ka; }},
        {"S", [&](CSINS &w) { w.Kg = (I33 - diag(CVect3(x(15), x(16), x(17)))) * w.Kg; }},
        {"T", [&](CSINS &w) { w.Ka = (I33 - diag(CVect3(x(18), x(19), x(20)))) * w.Ka; }},
        {"xyz?", [](CSINS &) {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letters);
        CSINS got = base, want = base;
        // A Ka other than the identity makes the side of the multiplication count: the correction
        // has to come from the left.
        got.Ka = want.Ka = CMat3(1.01, 0.02, 0.0, -0.01, 0.99, 0.03, 0.0, 0.01, 1.0);
        auto kf = newMainFilter();
        kf->Xk = x;
        kf->KFFeedback(got, c.letters);
        c.want(want);
        // Comparing the whole object also catches a change to a member that the letter should
        // leave alone.
        EXPECT_EQ(memcmp(&got, &want, sizeof(CSINS)), 0);
        for (int i = 0; i < 33; i++)
            ASSERT_EQ(kf->Xk(i), 0.0);
    }

    // The documented matrix examples.
    CSINS s;
    auto kf = newMainFilter();
    kf->Xk(15) = 0.001;
    kf->KFFeedback(s, "G");
    EXPECT_DOUBLE_EQ(s.Kg.m00, 0.999);
    CSINS t;
    kf->Xk(16) = 0.001;
    kf->KFFeedback(t, "G");
    EXPECT_DOUBLE_EQ(t.Kg.m10, -0.001);
    // A zero attitude error only normalises the quaternion.
    CSINS u;
    u.qb2n = CQuat(2.0, 0.0, 0.0, 0.0);
    kf->KFFeedback(u, "a");
    EXPECT_VEC_NEAR(u.qb2n, qI, 0.0);
}

TEST(Feedback, ClosesTheLoopOnAKnownError)
{
    // A state with known errors, the filter told them exactly: feedback puts
    // the state back.
    const CSINS truth = movingState();
    CSINS s = truth;
    const CVect3 phi(2e-3, -1e-3, 5e-3);
    // Errors go in with the sign opposite to the correction. Feedback rotates by phi and subtracts
    // velocity and position errors, but adds the bias estimates, so the biases are lowered here.
    s.qb2n = rv2q(-phi) * s.qb2n;
    s.vn += CVect3(0.1, -0.2, 0.05);
    s.pos += CVect3(1e-7, -2e-7, 0.3);
    s.eb -= CVect3(1e-4, 2e-4, -3e-4);
    s.db -= CVect3(0.01, -0.02, 0.03);
    auto kf = newMainFilter();
    const double x[15] = {phi.x, phi.y, phi.z, 0.1, -0.2, 0.05, 1e-7, -2e-7, 0.3, 1e-4, 2e-4, -3e-4, 0.01, -0.02, 0.03};
    for (int i = 0; i < 15; i++)
        kf->Xk(i) = x[i];
    kf->KFFeedback(s, "avpedGC");
    // Compared as matrices, because a quaternion and its negative describe the same attitude.
    EXPECT_VEC_NEAR(q2mat(s.qb2n), truth.Cb2n, 1e-12);
    EXPECT_VEC_NEAR(s.vn, truth.vn, 1e-15);
    EXPECT_VEC_NEAR(s.pos, truth.pos, 1e-15);
    EXPECT_VEC_NEAR(s.eb, truth.eb, 1e-18);
    EXPECT_VEC_NEAR(s.db, truth.db, 1e-17);
}

// ---------------------------------------------------------------------------
// State and covariance bounds

TEST(Bounds, StatesAndStandardDeviations)
{
    auto kf = newMainFilter();
    for (int i = 0; i < 33; i++) {
        kf->Pmax(i) = 0.1;  // standard deviations
        kf->Pmin(i) = 0.01;
        kf->Xmax(i) = 1.0;
        kf->Pk(i, i) = 0.003;  // sd 0.055: within the bounds
        for (int j = 0; j < i; j++)
            kf->Pk(i, j) = kf->Pk(j, i) = 1e-4;
    }
    // The cut aims at 0.95 of Pmax, not at Pmax itself: the factor is 0.095 / 0.2 = 0.475. Row and
    // column are both scaled, so the variance takes it twice, 0.04 * 0.225625 = 0.009025, and a
    // covariance with an unscaled state once.
    kf->Pk(4, 4) = 4 * 0.1 * 0.1;  // sd twice Pmax
    kf->Pk(7, 7) = 5e-5;           // sd 0.007 below Pmin
    kf->Pk(9, 9) = 0.02;           // sd 0.14, just above Pmax
    kf->Xk(0) = 2.0;
    kf->Xk(1) = -3.0;
    kf->Xk(2) = 0.5;
    const CMat before = kf->Pk;
    kf->XPConstrain();
    EXPECT_EQ(kf->Xk(0), 1.0);
    EXPECT_EQ(kf->Xk(1), -1.0);
    EXPECT_EQ(kf->Xk(2), 0.5);
    EXPECT_NEAR(kf->Pk(4, 4), 0.9025 * 0.01, 1e-17);
    EXPECT_NEAR(kf->Pk(4, 0), 0.475 * 1e-4, 1e-18);
    EXPECT_NEAR(kf->Pk(0, 4), 0.475 * 1e-4, 1e-18);
    EXPECT_EQ(kf->Pk(7, 7), 0.01 * 0.01);
    EXPECT_NEAR(kf->Pk(9, 9), 0.9025 * 0.01, 1e-17);
    EXPECT_EQ(kf->Pk(3, 3), before(3, 3));
    EXPECT_EQ(kf->Pk(3, 5), before(3, 5));
}

}  // namespace
