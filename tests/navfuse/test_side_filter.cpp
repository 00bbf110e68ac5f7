// Side filter: tuning, 18-state propagation, measurement rows, scalar update
// and feedback; and the untuned IMU models, whose updates must leave both
// filters finite.
#include <cmath>

#include "filter_test_util.h"

namespace {

std::unique_ptr<CSINSKF_SUB> newSideFilter() { return std::unique_ptr<CSINSKF_SUB>(new CSINSKF_SUB(21, 12)); }

// One configuration and the tuning expected from it. The values are standard deviations, which the
// test squares. With tuned false the expected Pk, Qt and Rt are zero throughout.
struct SideTuning {
    const char *name;
    IMUMODEL imu;
    SURVEYMODEL survey;
    uint8_t freeAlign;
    bool tuned;
    double gyroBias[3], accBias, qVel;  // deg/h, mg, mg/sqrt(Hz)
    double r[6];                        // antenna rows: m/s, then m
};

// With freeAlign set, LASER keeps the bias figures of the ROD row but takes the looser antenna
// position figures of the row without freeAlign.
const SideTuning kSide[] = {
    {"SMI130", SMI130_SCA3300, ROD, 0, true, {2000, 2000, 500}, 20, 5, {0.06, 0.06, 0.06, 0.005, 0.005, 0.01}},
    {"SMI130 free-fast", SMI130_SCA3300, ROD, 1, true, {500, 500, 500}, 20, 5, {0.06, 0.06, 0.06, 0.002, 0.002, 0.002}},
    {"SMI130 free-fast laser", SMI130_SCA3300, LASER, 1, true, {500, 500, 500}, 20, 5,
     {0.06, 0.06, 0.06, 0.005, 0.005, 0.01}},
    {"SMI230", SMI230, ROD, 0, true, {2000, 2000, 2000}, 20, 10, {0.06, 0.06, 0.06, 0.005, 0.005, 0.005}},
    {"SMI230 free-fast", SMI230, ROD, 1, true, {1000, 1000, 500}, 5, 5, {0.06, 0.06, 0.06, 0.003, 0.003, 0.003}},
    {"SMI230 free-fast laser", SMI230, LASER, 1, true, {1000, 1000, 500}, 5, 5,
     {0.06, 0.06, 0.06, 0.005, 0.005, 0.005}},
    {"ICM42688", ICM42688, ROD, 0, false, {}, 0, 0, {}},
    {"ICM42688_500", ICM42688_500, ROD, 1, false, {}, 0, 0, {}},
    {"SCA1633", SCA1633, LASER, 0, false, {}, 0, 0, {}},
};

TEST(SideFilterTuning, EveryModel)
{
    for (const SideTuning &c : kSide) {
        SCOPED_TRACE(c.name);
        ConfigGuard guard;
        configure(c.imu, CUSTOMER_HARLO, c.survey, c.freeAlign, 1);
        auto kf = newSideFilter();
        kf->Init(CSINS());
        EXPECT_EQ(kf->nq, 21);
        EXPECT_EQ(kf->Pk.nRow, 21);
        // Both arrays start at zero, which is the whole expectation for an untuned model. For a
        // tuned one, states 18-20 keep zero variance, and states 6-8 and 15-20 get no process
        // noise.
        double sigma[21] = {}, q[21] = {};
        if (c.tuned) {
            // Horizontal position states are angles, so 0.5 m is divided by the Earth radius.
            // Height stays in metres.
            const double nav[9] = {5 * glv.deg, 5 * glv.deg, 15 * glv.deg, 0.3, 0.3, 0.3, 0.5 / glv.Re, 0.5 / glv.Re, 0.5};
            for (int i = 0; i < 9; i++)
                sigma[i] = nav[i];
            for (int i = 0; i < 3; i++) {
                sigma[9 + i] = c.gyroBias[i] * glv.degPerHour;
                sigma[12 + i] = c.accBias * glv.mg;
                sigma[15 + i] = 0.01;
                q[i] = pow(5 * glv.degPerSqrtHour, 2);
                q[3 + i] = pow(c.qVel * glv.mgPerSqrtHz, 2);
                // A first-order Markov process with deviation s and correlation time T needs
                // driving noise 2 s^2 / T. Here T is 100 s, which agrees with the -0.01 expected
                // in markovG and markovA below.
                q[9 + i] = 2 * pow(100 * glv.degPerHour, 2) / 100;
                q[12 + i] = 2 * pow(100 * glv.ug, 2) / 100;
            }
        }
        for (int i = 0; i < 21; i++) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(kf->Pk(i, i), sigma[i] * sigma[i]);
            EXPECT_DOUBLE_EQ(kf->Pmax(i), sigma[i]);
            EXPECT_DOUBLE_EQ(kf->Pmin(i), 0.001 * sigma[i]);
            EXPECT_DOUBLE_EQ(kf->Qt(i), q[i]);
            EXPECT_EQ(kf->Xmax(i), i < 9 ? INS_INF : i < 12 ? 0.1 * glv.degPerSec : i < 15 ? 200 * glv.ug : 0.1);
        }
        // These are the blocks of three states that carry process noise: states 0-2, 3-5, 9-11 and
        // 12-14. QtBlk is packed, so QtBlk[2] belongs to states 9-11 and not to 6-8.
        const int blocks[4] = {0, 1, 3, 4};
        for (int k = 0; k < 4; k++) {
            const int b = blocks[k];
            EXPECT_VEC_NEAR(kf->QtBlk[k], diag(CVect3(kf->Qt(3 * b), kf->Qt(3 * b + 1), kf->Qt(3 * b + 2))), 0.0);
        }
        for (int i = 0; i < 12; i++) {
            double r = 0.0;
            if (c.tuned) {
                // Rows 6-11 are the same for every tuned model. As with the states, the two
                // horizontal position rows of each group are in radians.
                const double rows[12] = {c.r[0], c.r[1], c.r[2], c.r[3] / glv.Re, c.r[4] / glv.Re, c.r[5],
                                         0.1, 0.1, 0.1, 0.1 / glv.Re, 0.1 / glv.Re, 1.0};
                r = rows[i];
            }
            EXPECT_DOUBLE_EQ(kf->Rt(i), r * r) << i;
            // The limits are variances, so a factor of 1e6 allows 1000 times the tuned deviation.
            // The lower limit is the tuned value itself.
            EXPECT_DOUBLE_EQ(kf->Rmax(i), 1e6 * r * r) << i;
            EXPECT_EQ(kf->Rmin(i), kf->Rt(i)) << i;
        }
        EXPECT_VEC_NEAR(kf->markovG, CVect3(-0.01), 0.0);
        EXPECT_VEC_NEAR(kf->markovA, CVect3(-0.01), 0.0);
    }
}

TEST(SideFilterTuning, PublishedNumbers)
{
    // The figures are written out rather than built from glv, so a changed constant there shows up
    // here, while in the test above it would move both sides. For example, 5 degrees is 0.0872665
    // rad, and its square is the Pk(0, 0) below.
    ConfigGuard guard;
    configure(SMI130_SCA3300);
    auto kf = newSideFilter();
    kf->Init(CSINS());
    EXPECT_DOUBLE_EQ(kf->Pk(0, 0), 0.007615435494667699);
    EXPECT_DOUBLE_EQ(kf->Qt(3), 0.0023913697938840886);
    EXPECT_DOUBLE_EQ(kf->Rt(5), 1e-4);
    EXPECT_EQ(kf->Pk(18, 18), 0.0);
    // The same filter object is initialised again, so Init must replace the earlier tuning: Rt(5)
    // goes from 0.01^2 to 0.005^2, and then to 0.003^2 with freeAlign.
    configure(SMI230);
    kf->Init(CSINS());
    EXPECT_DOUBLE_EQ(kf->Rt(0), 0.0036);
    EXPECT_DOUBLE_EQ(kf->Rt(5), 2.5e-05);
    configure(SMI230, CUSTOMER_HARLO, ROD, 1, 1);
    kf->Init(CSINS());
    EXPECT_DOUBLE_EQ(kf->Rt(5), 9e-06);
}

TEST(SideFilter, PropagationEqualsTheDenseProduct)
{
    ConfigGuard guard;
    configure(SMI230);
    TestRng rng(31);
    CSINS s = movingState();
    auto kf = newSideFilter();
    kf->Init(s);
    for (int trial = 0; trial < 5; trial++) {
        const CMat P33 = randomCovariance(rng);
        // Elements outside the 18x18 block get distinct, unsymmetric marks, such as 18.52 at (18,
        // 2) and 2.68 at (2, 18). A stray write or a mirrored copy there then shows in the exact
        // comparison below.
        for (int i = 0; i < 21; i++)
            for (int j = 0; j < 21; j++)
                kf->Pk(i, j) = i < 18 && j < 18 ? P33(i, j) : 0.5 + i + 0.01 * j;
        const CMat before = kf->Pk;
        s.etm();
        const LMat want = denseStep(s, kf->markovG, kf->markovA, kf->Qt, toLD(before).topLeftCorner(18, 18), 18, 0.01);
        kf->TimeUpdateOptimized18(s, 0.01);
        expectCovNear(kf->Pk, want, 18, 1e-12L);
        for (int i = 0; i < 21; i++)
            for (int j = 0; j < 21; j++) {
                if (i >= 18 || j >= 18) {
                    ASSERT_EQ(kf->Pk(i, j), before(i, j)) << i << "," << j;
                }
            }
        // No process noise on the scale factors.
        for (int i = 15; i < 18; i++)
            for (int j = 15; j < 18; j++)
                ASSERT_EQ(kf->Pk(i, j), before(i, j));
    }
    // The dense model of the filter itself agrees.
    auto dense = newSideFilter();
    dense->Init(s);
    // Both filters must start from the same covariance. States 18-20 have zero variance after
    // Init, so the 21-state product can be compared with the 18-state one over the first 18
    // states.
    kf->Pk = dense->Pk;
    CMat Phi = dense->FkUpdata(s, 0.01), G = dense->GkUpdata(s);
    dense->TimeUpdate(Phi, G, 0.01);
    kf->TimeUpdateOptimized18(s, 0.01);
    expectCovNear(kf->Pk, toLD(dense->Pk), 18, 1e-12L);
}

TEST(SideFilter, MeasurementRowsAndUpdate)
{
    ConfigGuard guard;
    const CSINS s = movingState();
    for (const IMUMODEL imu : {SMI130_SCA3300, SMI230}) {
        configure(imu, CUSTOMER_HARLO, LASER);
        auto kf = newSideFilter();
        kf->HkUpdata(s);
        // Always the reduced form: one 1 per antenna row.
        for (int r = 0; r < 6; r++)
            for (int c = 0; c < 21; c++)
                ASSERT_EQ(kf->Hk(r, c), c == r + 3 ? 1.0 : 0.0) << r << "," << c;
        // The main filter serves as reference for rows 6-11, over the 21 columns both filters
        // have. It uses the SMI130_SCA3300 configuration for either side model. kf's rows are
        // already computed by then, so the new configuration does not alter them.
        auto main = newMainFilter();
        configure(SMI130_SCA3300);
        main->HkUpdata(s);
        for (int r = 6; r < 12; r++)
            for (int c = 0; c < 21; c++)
                ASSERT_EQ(kf->Hk(r, c), main->Hk(r, c)) << r << "," << c;
    }

    auto kf = newSideFilter();
    // Codes 4-9 select the antenna rows: code 7 gives row 3 and state 6. For any other code both
    // outputs must keep the 99 they had before the call.
    for (unsigned code = 0; code < 30; code++) {
        unsigned state = 99, row = 99;
        const unsigned n = kf->Hchoose(code, state, row);
        if (code >= 4 && code <= 9) {
            EXPECT_EQ(n, 1u);
            EXPECT_EQ(row, code - 4);
            EXPECT_EQ(state, code - 1);
        } else {
            EXPECT_EQ(state, 99u) << code;
            EXPECT_EQ(row, 99u) << code;
        }
    }

    // Code 7 on a row that does not adapt: gain = column 6 of Pk over
    // Rt[3] + Pk(6, 6).
    TestRng rng(2);
    configure(SMI230);
    kf->Init(s);
    const CMat P33 = randomCovariance(rng);
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++)
            kf->Pk(i, j) = P33(i, j);
    kf->HkUpdata(s);
    // An offset of 2e-8 rad in latitude, about 0.13 m, gives row 3 an innovation to work on.
    kf->posGNSS = s.posL - CVect3(2e-8, 0, 0);
    kf->ZkUpdata(s);
    // Without adaptation Rt(3) keeps its tuned value, so the innovation variance can be computed
    // by hand.
    kf->adaptEnable(3) = 0.0;
    // The expected gain and covariance come from the values before the update, so the copy must be
    // taken before MeasUpdate.
    const CMat P = kf->Pk;
    kf->MeasUpdate(7, 1.0);
    // Row 3 of Hk has a single 1, in column 6, so H P H' reduces to P(6, 6).
    const double d = kf->Rt(3) + P(6, 6);
    // The expected state is gain times innovation alone, which requires Xk to be zero before the
    // update. The tolerance scales with each state's deviation, and 1e-300 keeps it above zero for
    // states 18-20, whose variance is zero.
    for (int i = 0; i < 21; i++)
        EXPECT_NEAR(kf->Xk(i), P(i, 6) / d * kf->Zk(3), 1e-12 * sqrt(P(i, i)) + 1e-300) << i;
    for (int i = 0; i < 21; i++)
        for (int j = 0; j < 21; j++) {
            ASSERT_NEAR(kf->Pk(i, j), P(i, j) - P(i, 6) * P(6, j) / d, 1e-12 * sqrt(P(i, i) * P(j, j)) + 1e-300);
            // Symmetry is required exactly, not within a tolerance.
            ASSERT_EQ(kf->Pk(i, j), kf->Pk(j, i));
        }
}

TEST(SideFilter, FeedbackLetters)
{
    const CSINS base = movingState();
    auto kf = newSideFilter();
    // Each state gets its own value, 0.001 for state 0 up to 0.021 for state 20, so a mixed-up
    // index gives a wrong result.
    for (int i = 0; i < 21; i++)
        kf->Xk(i) = 1e-3 * (i + 1);
    CSINS s = base;
    // Ka is moved away from its base value to show that 'S' corrects Kg only.
    s.Ka = CMat3(1.01, 0, 0, 0, 0.99, 0, 0, 0, 1.0);
    const CMat3 Ka = s.Ka;
    kf->KFFeedback(s, "avpedS");
    auto x = [](int i) { return 1e-3 * (i + 1); };
    // The signs differ by group: velocity and position errors are subtracted, bias errors are
    // added, and the attitude error is applied as a rotation from the left.
    EXPECT_VEC_NEAR(s.qb2n, normlize(rv2q(CVect3(x(0), x(1), x(2))) * base.qb2n), 0.0);
    EXPECT_VEC_NEAR(s.vn, base.vn - CVect3(x(3), x(4), x(5)), 0.0);
    EXPECT_VEC_NEAR(s.pos, base.pos - CVect3(x(6), x(7), x(8)), 0.0);
    EXPECT_VEC_NEAR(s.eb, base.eb + CVect3(x(9), x(10), x(11)), 0.0);
    EXPECT_VEC_NEAR(s.db, base.db + CVect3(x(12), x(13), x(14)), 0.0);
    EXPECT_VEC_NEAR(s.Kg, (I33 - diag(CVect3(x(15), x(16), x(17)))) * base.Kg, 0.0);
    EXPECT_VEC_NEAR(s.Ka, Ka, 0.0);
    for (int i = 0; i < 21; i++)
        ASSERT_EQ(kf->Xk(i), 0.0);

    // 'T' is not a letter of this filter; 'C' reads only states past 20,
    // which count as 0, and 'G' the first two columns from states 15-20.
    for (int i = 0; i < 21; i++)
        kf->Xk(i) = x(i);
    // The comparison covers the whole object, so a change to any member would fail it. Xk is
    // cleared even though neither letter used it, which is why it must be filled again before the
    // next call.
    CSINS t = base;
    kf->KFFeedback(t, "TC");
    EXPECT_EQ(memcmp(&t, &base, sizeof(CSINS)), 0);
    EXPECT_EQ(kf->Xk(5), 0.0);
    for (int i = 0; i < 21; i++)
        kf->Xk(i) = x(i);
    kf->KFFeedback(t, "G");
    // States 15-17 fill the first column and 18-20 the second, so the top row is 0.016, 0.019, 0.
    // The third column would need states 21-23, which this filter does not have.
    const CMat3 E(x(15), x(18), 0.0, x(16), x(19), 0.0, x(17), x(20), 0.0);
    EXPECT_VEC_NEAR(t.Kg, (I33 - E) * base.Kg, 0.0);
}

// An IMU model without side-filter tuning leaves Pk and Rt zero: its
// updates have no gain and must change nothing, rather than divide 0 by 0.
TEST(UntunedFilters, UpdatesWithoutGainChangeNothing)
{
    ConfigGuard guard;
    for (const IMUMODEL imu : {ICM42688, ICM42688_500, SCA1633}) {
        SCOPED_TRACE(imu);
        configure(imu);
        CSINS s = movingState();
        auto kf = newSideFilter();
        kf->Init(s);
        // With Pk and Qt both zero, propagation must leave Pk at exactly zero, however far the
        // state moves.
        for (int k = 0; k < 50; k++) {
            s.Update(CVect3(0.3, -0.2, 0.5), CVect3(0.4, -0.3, 9.9), 0.01);
            kf->TimeUpdateOptimized18(s, 0.01);
        }
        // All six antenna rows get a nonzero offset, so any gain would show in Xk.
        kf->posGNSS = s.posL + CVect3(1e-7, -1e-7, 0.2);
        kf->vnGNSS = s.vnL + CVect3(0.1, 0.1, 0.1);
        kf->HkUpdata(s);
        kf->ZkUpdata(s);
        // The updates run with adaptation off and then on. Adapting must not move Rt from 0 or
        // beta from 1 either.
        for (int adapt = 0; adapt < 2; adapt++) {
            for (int i = 0; i < 12; i++)
                kf->adaptEnable(i) = adapt;
            for (unsigned code : {4u, 5u, 6u, 7u, 8u, 9u})
                kf->MeasUpdate(code, 1.0);
            for (int i = 0; i < 21; i++) {
                ASSERT_EQ(kf->Xk(i), 0.0) << i;
                for (int j = 0; j < 21; j++)
                    ASSERT_EQ(kf->Pk(i, j), 0.0);
            }
            for (int i = 0; i < 12; i++) {
                EXPECT_EQ(kf->Rt(i), 0.0);
                EXPECT_EQ(kf->beta(i), 1.0);
            }
        }
        // lever runs before the snapshot and again after the feedback, so both sides of the byte
        // comparison are taken straight after the same call.
        s.lever(s.lvr);
        const CSINS before = s;
        kf->KFFeedback(s, "avpedS");
        s.lever(s.lvr);
        EXPECT_EQ(memcmp(&s, &before, sizeof(CSINS)), 0);
        EXPECT_TRUE(std::isfinite(s.pos.x) && std::isfinite(s.att.z) && std::isfinite(s.vn.y));
    }

    // The same rule holds for the main filter before it is tuned, and for an
    // innovation variance that is not finite.
    auto main = newMainFilter();
    // Init is not called on this filter, so code 7 meets a zero variance in both Pk(6, 6) and
    // Rt(3).
    CSINS s = movingState();
    main->HkUpdata(s);
    main->posGNSS = s.posL + CVect3(1e-7, 0.0, 0.0);
    main->ZkUpdata(s);
    main->adaptEnable(3) = 0.0;
    main->MeasUpdate(7, 1.0);
    EXPECT_EQ(main->Xk(6), 0.0);
    main->adaptEnable(3) = 1.0;
    // An infinite variance would make the gain infinity over infinity, which is NaN. The update
    // must leave all 33 states, Rt and beta as they were, even with adaptation on.
    main->Pk(6, 6) = INFINITY;
    main->MeasUpdate(7, 1.0);
    for (int i = 0; i < 33; i++)
        ASSERT_EQ(main->Xk(i), 0.0);
    EXPECT_EQ(main->Rt(3), 0.0);
    EXPECT_EQ(main->beta(3), 1.0);
}

}  // namespace
