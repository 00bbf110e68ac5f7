// The engine's update step (screening, initialisation, status codes, gates,
// feedback) and its result (output point, sanity test, time-out, covariance
// diagonal).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <Eigen/Geometry>

#include "DRKF.h"
#include "DRNav.h"
#include "DRUpdate.h"
#include "INSRTKConfig.h"
#include "dr_test_util.h"
#include "navfuse_capture.h"

namespace {

using traj::ld;
using traj::V3;

// Latitude and longitude in radians (0.7 rad is about 40.1 degrees north), then height in metres.
const V3 kRef(0.7, -1.3, 120.0);
// One degree in radians. The engine state holds radians and the GNSS records hold degrees, so
// positions are divided by this on their way into a record.
const double kDeg = M_PI / 180.0;

// Builds an epoch at rest: the memset leaves velocity, mode and covariances at zero. Indices 0, 2
// and 5 are the diagonal of a packed 3x3 triangle. They must be filled, because the quality check
// refuses variances below 1e-10. The values give sigmas of 1 cm and 2 cm/s.
GNSS_MEASUREMENT_DR epochAt(double tow, uint8_t type, const double llh_deg[3])
{
    GNSS_MEASUREMENT_DR g;
    memset(&g, 0, sizeof g);
    g.pos_type = type;
    g.time_tag = tow;
    memcpy(g.pos, llh_deg, sizeof g.pos);
    g.pos_var[0] = g.pos_var[2] = g.pos_var[5] = 1e-4;
    g.vel_var[0] = g.vel_var[2] = g.vel_var[5] = 4e-4;
    return g;
}

// An engine started from the truth; the last sample is at 300001.00 s, on
// the 100 ms grid of the status latch.
struct Started {
    // Must stay declared before feed, because members are built in declaration order and feed is
    // constructed from gen.
    traj::Generator gen;
    drtest::SampleFeed feed;
    double llh[3];
    Started() : gen(kRef, traj::staticMotion(V3(0.02, 0.01, 0.5)), drtest::normalGravity), feed(gen, 100.0, 300000.97)
    {
        drtest::freshEngine();
        drtest::startFromTruth(feed);
        GNSSUpdateModule(nullptr, 0);
        GNSSVelUpdateModule(nullptr, 0);
        // Read back only after the start, so that epochs built from llh sit on the engine's own
        // position, converted to degrees.
        llh[0] = NavState.pos[0] / kDeg;
        llh[1] = NavState.pos[1] / kDeg;
        llh[2] = NavState.pos[2];
        // Drops the text printed during the start, so that a later TakePrinted returns only what
        // the test itself caused.
        TakePrinted();
    }
};

// The rows run on one engine and their order matters, because type 14 takes its class from what
// came before. After 4 it reports 56, after 5 it reports 55. A type 0 epoch in between does not
// clear the fix class.
TEST(DrUpdateStep, PositionTypesAndStatusCodes)
{
    Started s;
    DR_NAVI_STATE_OUT out;
    struct Step {
        uint8_t type;
        uint8_t back;  // what the caller's record holds afterwards
        int32_t posType, gnssState, posMode;
        uint8_t fixFlag;
    } steps[] = {
        {16, 0, 19, 3, 6, 0},   // unknown type: none
        {4, 4, 56, 8, 4, 1},    // fixed
        {14, 14, 56, 8, 14, 1}, // 14 after a fix: fixed
        {0, 0, 19, 3, 6, 1},    // none keeps the fix class
        {14, 14, 56, 8, 14, 1},
        {5, 5, 55, 9, 5, 0},    // float (used as single by the updates)
        {14, 14, 55, 9, 14, 0}, // 14 after a float: float
        {1, 1, 53, 6, 1, 0},
        {2, 2, 54, 7, 2, 0},
        {11, 11, 19, 3, 11, 0},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE((int)st.type);
        // The epoch time stays on the 100 ms grid together with the last sample, otherwise the
        // codes would stay latched at the previous row's values.
        GNSS_MEASUREMENT_DR g = epochAt(300001.0, st.type, s.llh);
        DRUpdate_Proc(&g, &out);
        EXPECT_EQ(g.pos_type, st.back);
        EXPECT_EQ(PosType, st.posType);
        EXPECT_EQ(GNSS_State, st.gnssState);
        EXPECT_EQ(DRPosMode, st.posMode);
        EXPECT_EQ(Flag_RTK_Fixed, st.fixFlag);
        EXPECT_EQ(out.OutPosType, st.posType);
        EXPECT_EQ(out.bvalid, 1);
    }
    // Before initialisation, and the first GNSS-state table.
    DRInitialized = 0;
    // With the engine uninitialised the same types map to other codes: type 2 gives 17 here but 54
    // above. The GNSS state can also depend on gnss_mode: type 14 gives 9 with mode 0 and 5 with
    // mode 4.
    struct Early {
        uint8_t type, mode;
        int32_t posType, gnssState;
    } early[] = {{1, 0, 16, 6}, {2, 4, 17, 2}, {4, 4, 50, 4}, {5, 0, 34, 9}, {14, 0, 49, 9},
                 {14, 4, 49, 5}, {0, 0, 0, 0}, {3, 0, 0, 0}};
    for (const Early &e : early) {
        SCOPED_TRACE((int)e.type);
        GNSS_MEASUREMENT_DR g = epochAt(300001.0, e.type, s.llh);
        g.gnss_mode = e.mode;
        DRUpdate_Proc(&g, &out);
        EXPECT_EQ(PosType, e.posType);
        EXPECT_EQ(GNSS_State, e.gnssState);
    }
}

// The latch looks at the time of the IMU sample, not of the epoch, which stays at 100.0 here.
// 100.10 lies on the 100 ms grid and 100.05 does not.
TEST(DrUpdateStep, StatusCodesChangeOnlyOnGnssIntervalBoundaries)
{
    Started s;
    GNSS_MEASUREMENT_DR g = epochAt(100.0, 1, s.llh);
    ImuMeas.time_tag = 100.10;
    UpdatePosType(&g);
    EXPECT_EQ(PosType, 53);
    g.pos_type = 2;
    ImuMeas.time_tag = 100.05;
    UpdatePosType(&g);
    EXPECT_EQ(PosType, 53);  // latched
    EXPECT_EQ(DRPosMode, 1);
    ImuMeas.time_tag = 100.10;
    // The type 2 seen at 100.05 was remembered though not shown, so this call without a record can
    // still publish 54.
    UpdatePosType(nullptr);  // an epoch-free step on the boundary takes the latest
    EXPECT_EQ(PosType, 54);
    EXPECT_EQ(DRPosMode, 2);
}

// Calls the screening directly. A refused record is marked by its pos_type going to 0, while an
// accepted one keeps its 4.
TEST(DrUpdateStep, BadEpochValuesMakeAnEpochWithoutPosition)
{
    Started s;
    const double nan = NAN, inf = INFINITY;
    struct Case {
        const char *name;
        // Selects the array through m below; index then picks the element within it.
        int member;  // 0 pos, 1 vel, 2 pos_var, 3 vel_var
        int index;
        double value;
        uint8_t expect;
    } cases[] = {
        {"NaN latitude", 0, 0, nan, 0},        {"infinite height", 0, 2, -inf, 0},
        {"NaN velocity", 1, 1, nan, 0},        {"infinite velocity", 1, 2, inf, 0},
        {"NaN variance", 2, 2, nan, 0},        {"infinite variance", 3, 5, inf, 0},
        {"tiny variance", 2, 5, 0.99e-10, 0},  {"negative variance", 3, 0, -1.0, 0},
        {"variance at the limit", 2, 0, 1e-10, 4}, {"off-diagonal NaN not screened", 2, 1, nan, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that one bad value cannot carry over into the next.
        GNSS_MEASUREMENT_DR g = epochAt(300001.0, 4, s.llh);
        double *m[4] = {g.pos, g.vel, g.pos_var, g.vel_var};
        m[c.member][c.index] = c.value;
        GNSSQualityCheck(&g);
        EXPECT_EQ(g.pos_type, c.expect);
    }
    // Speeds above 50 m/s are refused under model code 2 only.
    GNSS_MEASUREMENT_DR g = epochAt(300001.0, 4, s.llh);
    // Negative on purpose: the limit applies to the size of the component, not its signed value.
    // The same record passes first and is refused once the model code is 2.
    g.vel[1] = -50.5;
    GNSSQualityCheck(&g);
    EXPECT_EQ(g.pos_type, 4);
    DR_ConfigInfo.model_code = 2;
    GNSSQualityCheck(&g);
    EXPECT_EQ(g.pos_type, 0);
}

// From the reset to the first fixed epoch after the hand-over; the engine
// starts at the IMU centre below the antenna, with the handed-over attitude.
TEST(DrUpdateStep, InitialisesFromTheFirstFixedEpochAfterTheHandOver)
{
    traj::Generator gen(kRef, traj::staticMotion(V3(0.05, -0.03, 0.8)), drtest::normalGravity);
    drtest::SampleFeed feed(gen, 100.0, 300000.0);
    drtest::freshEngine();
    DR_ConfigInfo.lever_arm[0] = 0.018;
    DR_ConfigInfo.lever_arm[1] = 0.034;
    // The third component points down, so -1.8 puts the antenna about 1.8 m above the IMU.
    DR_ConfigInfo.lever_arm[2] = -1.8;
    const drtest::NedTruth t = drtest::toEngine(gen.at(0));
    double att[3], q[4];
    Dcm2Quat(t.Cbn, q);
    Quat2Euler(q, att);
    // The antenna of the true IMU position.
    double r[3];
    MatrixProductVector3(r, t.Cbn, DR_ConfigInfo.lever_arm);
    LOCAL_PARAMETER lp;
    GetLocalParameter(t.pos[0], t.pos[2], &lp);
    // The lever arm turned into north, east and down metres becomes an angle by dividing by the
    // radius of curvature plus height, with cos(latitude) added for longitude. Down is subtracted
    // from the height.
    const double ant[3] = {(t.pos[0] + r[0] / (lp.Rm + t.pos[2])) / kDeg,
                           (t.pos[1] + r[1] / ((lp.Rn + t.pos[2]) * cos(t.pos[0]))) / kDeg, t.pos[2] - r[2]};
    GNSS_MEASUREMENT_DR none;
    memset(&none, 0, sizeof none);
    DR_NAVI_STATE_OUT out;
    for (int k = 0; k < 3; k++) {
        feed.feed(&out);
        DRUpdate_Proc(&none, &out);
    }
    // Three attempts separate the two conditions: a fix without a hand-over, a hand-over with only
    // a float, then both together. Only the last may initialise.
    GNSS_MEASUREMENT_DR g = epochAt(300000.02, 4, ant);
    DRUpdate_Proc(&g, &out);
    EXPECT_EQ(DRInitialized, 0);  // no hand-over yet
    DRInit_INSRTK = 1;
    memcpy(DRInit_Att_INSRTK, att, sizeof att);
    g = epochAt(300000.02, 5, ant);
    DRUpdate_Proc(&g, &out);
    EXPECT_EQ(DRInitialized, 0);  // float
    g = epochAt(300000.02, 4, ant);
    DRUpdate_Proc(&g, &out);
    ASSERT_EQ(DRInitialized, 1);
    // 6.4e6 is a rough Earth radius that turns the angle into metres, so the tolerance is about a
    // micrometre.
    EXPECT_NEAR((NavState.pos[0] - t.pos[0]) * 6.4e6, 0.0, 1e-6);
    EXPECT_NEAR((NavState.pos[1] - t.pos[1]) * 6.4e6 * cos(t.pos[0]), 0.0, 1e-6);
    EXPECT_NEAR(NavState.pos[2], t.pos[2], 1e-6);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(NavState.Cbn[i], t.Cbn[i], 1e-12);
    // The schedule is in milliseconds of the week: 300000.02 s plus the 100 ms interval gives
    // 300000120.
    int32_t sched;
    uint8_t acc;
    GetGnssModuleState(0, &sched, &acc, nullptr);
    EXPECT_EQ(sched, 300000120);  // the initialising epoch only schedules the next
}

// State 8 is the heading error. The two sigmas are 10 degrees in radians and the largest double
// below it, which pins the comparison as "at or above".
TEST(DrUpdateStep, HeadingSigmaOfTenDegreesResets)
{
    const double limit = 0.17453292519943295;
    for (double sigma : {nextafter(limit, 0.0), limit}) {
        // Built anew in each pass, because the reset in one pass would spoil the next.
        Started s;
        GinsParam.P[DiagonalIndex[8]] = sigma * sigma;
        DR_NAVI_STATE_OUT out;
        GNSS_MEASUREMENT_DR g = epochAt(300001.0, 4, s.llh);
        DRUpdate_Proc(&g, &out);
        const bool reset = sigma >= limit;
        EXPECT_EQ(DRInitialized, reset ? 0 : 1) << sigma;
        EXPECT_EQ(TakePrinted().find("##DR Quality Poor!!") != std::string::npos, reset);
        EXPECT_EQ(out.bvalid, reset ? 0 : 1);
    }
}

// The two gaps lie either side of the 0.15 s limit. Past it the pending error state is applied and
// cleared even without an epoch: a positive X[0] lowers the latitude, while X[10] is added to the
// second gyro bias. Below it nothing moves.
TEST(DrUpdateStep, TimeDrivenFeedbackWithoutGnss)
{
    for (double gap : {0.1, 0.16}) {
        Started s;
        GinsParam.X[0] = 0.5;
        GinsParam.X[10] = 1e-5;
        NavState.no_gnss_time = gap;
        const double lat = NavState.pos[0], bias = GinsParam.par.gyro_bias[1];
        DR_NAVI_STATE_OUT out;
        GNSS_MEASUREMENT_DR none;
        memset(&none, 0, sizeof none);
        DRUpdate_Proc(&none, &out);
        const bool fed = gap > 0.15;
        EXPECT_EQ(out.bCorrected, fed ? 1 : 0);
        EXPECT_EQ(GinsParam.X[0], fed ? 0.0 : 0.5);
        EXPECT_EQ(NavState.pos[0] < lat, fed);
        EXPECT_EQ(GinsParam.par.gyro_bias[1], fed ? bias + 1e-5 : bias);
    }
}

TEST(DrUpdateStep, FeedbackMatchesSmallAngleCorrection)
{
    Started s;
    NAVIGATION_STATE before = NavState;
    // Order of the errors: position north, east, down, then velocity, then attitude. The other
    // elements are zero. Position and velocity errors are subtracted, but the down error is added
    // because height counts upwards.
    double X[18] = {0.8, -0.5, 0.3, 0.02, -0.01, 0.03, 1e-3, -2e-3, 3e-3};
    NAVIGATION_STATE c = NavState;
    NavStateCorrection(&c, &NavState, X);
    const double L = before.pos[0], h = before.pos[2];
    const double Rm = before.local.Rm, Rn = before.local.Rn;
    EXPECT_NEAR((c.pos[0] - (L - X[0] / (Rm + h))) * Rm, 0.0, 1e-6);
    EXPECT_NEAR((c.pos[1] - (before.pos[1] - X[1] / ((Rn + h) * cos(L)))) * Rn * cos(L), 0.0, 1e-6);
    EXPECT_NEAR(c.pos[2], h + X[2], 1e-12);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(c.vel[i], before.vel[i] - X[3 + i], 1e-6);
    // The attitude error phi (navigation frame) is removed: C' = (I + [phi x]) C.
    Eigen::Matrix3d C = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(before.Cbn);
    Eigen::Matrix3d P;
    P << 0, -X[8], X[7], X[8], 0, -X[6], -X[7], X[6], 0;
    const Eigen::Matrix3d expect = (Eigen::Matrix3d::Identity() + P) * C;
    // The expected matrix is first order only. The rotation here is about 3.7e-3 rad, so the
    // neglected second-order part is near 7e-6, within the 2e-5 allowed.
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(c.Cbn[i], expect(i / 3, i % 3), 2e-5) << i;
    // The corrected attitude is orthonormal and its angles agree with it.
    double q[4], e[3], C2[9];
    Dcm2Quat(c.Cbn, q);
    Quat2Euler(q, e);
    Euler2Dcm(e, C2);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(C2[i], c.Cbn[i], 1e-12);
}

TEST(DrUpdateStep, CallersVariancesAreRestored)
{
    INSRTKConfigInfo.ImuModel = ICM42688;
    INSRTKConfigInfo.PartNumber = Pavesk;
    Started s;
    DR_NAVI_STATE_OUT out;
    GNSS_MEASUREMENT_DR g = epochAt(300000.9, 4, s.llh);
    DRUpdate_Proc(&g, &out);  // schedules 300001.0
    // Run to the snapshot and deliver the epoch of 300001.0.
    GNSS_MEASUREMENT_DR none;
    memset(&none, 0, sizeof none);
    g = epochAt(300001.0, 4, s.llh);
    const GNSS_MEASUREMENT_DR sent = g;
    GNSSUpdateModule(&none, 0);  // the last sample (300001.00) takes the snapshot
    GNSSVelUpdateModule(&none, 0);
    DRUpdate_Proc(&g, &out);
    // Bit 4 reports a measurement update. Without this check the comparison below could pass
    // merely because the epoch was never used.
    EXPECT_TRUE(out.dr_state & 4);
    // Compares the whole record byte for byte, so a change to the type or position would fail too,
    // not just one to the variances.
    EXPECT_EQ(memcmp(&g, &sent, sizeof g), 0);
}

// ---------------------------------------------------------------------------
// Result

TEST(DrResult, OutputPointIsTheAntenna)
{
    Started s;
    // Millimetres in the order right, forward, up, as the expected offsets below show: 34 comes
    // out as 0.034 m east and 18 as 0.018 m north at zero attitude.
    int mm[3] = {34, 18, 19};
    ConfigDRLeverArm(mm);
    // The engine was started before the lever arm was configured, so the filter's own copy is set
    // by hand.
    memcpy(GinsParam.par.lever_arm, DR_ConfigInfo.lever_arm, sizeof DR_ConfigInfo.lever_arm);
    const double zero[3] = {0, 0, 0};
    // Level and facing north, body axes match north, east and down, so the lever arm can be read
    // directly from the output. Matrix, quaternion and angles are set together to keep the three
    // forms of the attitude consistent.
    Euler2Dcm(zero, NavState.Cbn);
    Dcm2Quat(NavState.Cbn, NavState.qbn);
    Quat2Euler(NavState.qbn, NavState.att);
    memset(NavState.vel, 0, sizeof NavState.vel);
    DR_NAVI_STATE_OUT out;
    memset(&out, 0, sizeof out);
    DRState = 3;
    GetDRResult(&out, ImuMeas.gyro, 0.01, nullptr);
    LOCAL_PARAMETER lp;
    GetLocalParameter(NavState.pos[0], NavState.pos[2], &lp);
    EXPECT_NEAR((out.pos[0] - out.imu_pos[0]) * kDeg * (lp.Rm + NavState.pos[2]), 0.018, 1e-8);
    EXPECT_NEAR((out.pos[1] - out.imu_pos[1]) * kDeg * (lp.Rn + NavState.pos[2]) * cos(NavState.pos[0]), 0.034,
                1e-8);
    EXPECT_NEAR(out.pos[2] - out.imu_pos[2], 0.019, 1e-12);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(out.att[i], 0.0, 1e-15);
    EXPECT_EQ(out.bvalid, 1);
    EXPECT_EQ(out.dr_state, 3u);
}

// The limits themselves are still accepted: 50000 m and 500 m/s pass and the next step beyond
// resets. Both signs are tried, and non-finite values reset as well.
TEST(DrResult, SanityTestOfTheState)
{
    struct Case {
        const char *name;
        int member;  // 0 pos, 1 vel, 2 att
        int index;
        double value;
        bool reset;
    } cases[] = {
        {"height 50000 m", 0, 2, 50000.0, false},     {"height 50000.1 m", 0, 2, 50000.1, true},
        {"depth 50000.1 m", 0, 2, -50000.1, true},    {"500 m/s", 1, 0, -500.0, false},
        {"500.01 m/s", 1, 2, 500.01, true},           {"NaN longitude", 0, 1, NAN, true},
        {"NaN velocity", 1, 1, NAN, true},            {"infinite heading", 2, 2, -INFINITY, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Started s;
        double *m[3] = {NavState.pos, NavState.vel, NavState.att};
        m[c.member][c.index] = c.value;
        // Asked before GetDRResult, which resets the engine on a bad state.
        EXPECT_EQ(isDRResultErr(), c.reset ? 1 : 0);
        DR_NAVI_STATE_OUT out;
        memset(&out, 0, sizeof out);
        DRState = 3;
        GetDRResult(&out, ImuMeas.gyro, 0.01, nullptr);
        EXPECT_EQ(DRInitialized, c.reset ? 0 : 1);
        EXPECT_EQ(out.bvalid, c.reset ? 0 : 1);
    }
}

TEST(DrResult, GnssTimeOutAndItsEnd)
{
    Started s;
    DR_NAVI_STATE_OUT out;
    auto result = [&]() {
        memset(&out, 0, sizeof out);
        // Set again before each call, so that a zero dr_state in the output can only come from the
        // time-out.
        DRState = 3;
        GetDRResult(&out, ImuMeas.gyro, 0.01, nullptr);
    };
    double *P = GinsParam.P;
    NavState.no_gnss_time = 7199.99;
    result();
    EXPECT_EQ(out.dr_state, 3u);
    EXPECT_EQ(bTimeOut, 0);
    // The limit of two hours is inclusive. The time-out blanks the status codes, yet bvalid stays
    // 1.
    NavState.no_gnss_time = 7200.0;
    result();
    EXPECT_EQ(out.dr_state, 0u);
    EXPECT_EQ(out.PosMode, 0);
    EXPECT_EQ(out.InsState, 0);
    EXPECT_EQ(out.OutPosType, 0);
    EXPECT_EQ(out.bvalid, 1);
    EXPECT_EQ(bTimeOut, 1);
    // A new fix: the time-out lasts until both sigmas are below 2.5 m.
    NavState.no_gnss_time = 0.0;
    // The horizontal sigma combines north and east. 4.0 + 2.25 gives exactly 2.5 m, which is not
    // below the limit. 3.0 + 3.0 gives 2.45 m and passes, leaving the vertical to decide: 6.26 is
    // 2.502 m, 6.24 is 2.498 m.
    struct Sig {
        double n2, e2, d2;  // variances
        bool ends;
    } sig[] = {{4.0, 2.25, 1.0, false}, {3.0, 3.0, 6.26, false}, {3.0, 3.0, 6.24, true}};
    for (const Sig &v : sig) {
        P[DiagonalIndex[0]] = v.n2;
        P[DiagonalIndex[1]] = v.e2;
        P[DiagonalIndex[2]] = v.d2;
        result();
        EXPECT_EQ(out.dr_state != 0, v.ends) << v.n2 << " " << v.d2;
        EXPECT_EQ(bTimeOut, v.ends ? 0 : 1);
    }
}

// Each packed element is set to its own index plus 0.5, so a value read from the wrong place shows
// which one it was. Diagonal k sits at k(k+3)/2: 0, 2, 5 and so on up to 170 for k = 17.
TEST(DrResult, CovarianceDiagonal)
{
    Started s;
    for (int i = 0; i < DR_NPACKED; i++)
        GinsParam.P[i] = i + 0.5;
    DR_NAVI_STATE_OUT out;
    memset(&out, 0, sizeof out);
    DRState = 3;
    GetDRResult(&out, ImuMeas.gyro, 0.01, nullptr);
    for (int k = 0; k < 18; k++)
        EXPECT_EQ(out.P_diag[k], k * (k + 3) / 2 + 0.5) << k;
    // Heading is state 8, at packed index 8 * 11 / 2 = 44, hence 44.5. The factor converts the
    // sigma from radians to degrees.
    EXPECT_EQ(out.att_std[2], sqrt(44.5) * 57.29577951308232);
}

}  // namespace
