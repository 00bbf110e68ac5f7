// The engine's GNSS position and velocity updates: the three-row Kalman
// update and the carried-back measurement matrix against dense Eigen forms,
// the schedule of the snapshot, the give-up and the week's end, and the
// equivalence of a late epoch with one on time.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <Eigen/Dense>
#include <random>

#include "DRKF.h"
#include "DRNav.h"
#include "DRUpdate.h"
#include "INSRTKConfig.h"
#include "dr_test_util.h"

namespace {

using traj::ld;
using traj::V3;

typedef Eigen::Matrix<double, 18, 18, Eigen::RowMajor> Mat18;
typedef Eigen::Matrix<double, 3, 18, Eigen::RowMajor> Mat3x18;
typedef Eigen::Matrix<double, 18, 1> Vec18;
typedef Eigen::Matrix3d Mat3;

const V3 kRef(0.7, -1.3, 120.0);
const double kDeg = M_PI / 180.0;

Mat18 unpack(const double *P)
{
    Mat18 M;
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++)
            M(i, j) = P[PIndex(i, j)];
    return M;
}

void pack(const Mat18 &M, double *P)
{
    for (int i = 0; i < 18; i++)
        for (int j = 0; j <= i; j++)
            P[PIndex(i, j)] = M(i, j);
}

Mat3 unpack3(const double *s)
{
    Mat3 M;
    M << s[0], s[1], s[3], s[1], s[2], s[4], s[3], s[4], s[5];
    return M;
}

double relErr(const Eigen::MatrixXd &a, const Eigen::MatrixXd &b)
{
    return (a - b).cwiseAbs().maxCoeff() / std::max(1e-300, b.cwiseAbs().maxCoeff());
}

// A random symmetric positive definite covariance with the engine's spread of
// scales (metres to micro-radians per second).
Mat18 randomP(std::mt19937_64 &rng)
{
    std::normal_distribution<double> n(0.0, 1.0);
    Mat18 A;
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++)
            A(i, j) = n(rng);
    Vec18 s;
    for (int i = 0; i < 18; i++)
        s(i) = i < 3 ? 1.0 : i < 6 ? 0.1 : i < 9 ? 0.02 : i < 15 ? 1e-3 : 1e-4;
    return s.asDiagonal() * (A * A.transpose() + 18.0 * Mat18::Identity()) * s.asDiagonal() / 18.0;
}

TEST(DrGnssKalman, ThreeRowUpdateEqualsDenseKalman)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> n(0.0, 1.0);
    for (int trial = 0; trial < 5; trial++) {
        const Mat18 P0 = randomP(rng);
        Mat3x18 H;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 18; j++)
                H(i, j) = (j % 5 == trial % 5) ? 0.0 : n(rng);  // some zero columns
        Mat3 B;
        for (int i = 0; i < 9; i++)
            B(i / 3, i % 3) = n(rng) * 0.1;
        const Mat3 R = B * B.transpose() + 0.01 * Mat3::Identity();  // full, correlated
        Vec18 X0;
        for (int i = 0; i < 18; i++)
            X0(i) = n(rng) * 0.01;
        const Eigen::Vector3d z(n(rng), n(rng), n(rng));

        double P[DR_NPACKED], X[18], Hr[54], PHt[54], HPHt[6], Rp[6] = {R(0, 0), R(1, 0), R(1, 1), R(2, 0), R(2, 1), R(2, 2)};
        pack(P0, P);
        memcpy(X, X0.data(), sizeof X);
        Eigen::Map<Mat3x18> Hmap(Hr);
        Hmap = H;
        GetHPHt(PHt, HPHt, P, Hr);
        EXPECT_LT(relErr(Eigen::Map<Mat3x18>(PHt), H * P0), 1e-12);
        EXPECT_LT(relErr(unpack3(HPHt), H * P0 * H.transpose()), 1e-12);
        ASSERT_EQ(KFUpdateGNSS(X, P, z.data(), PHt, HPHt, Rp), 1);

        const Mat3 S = H * P0 * H.transpose() + R;
        const Eigen::Matrix<double, 18, 3> K = P0 * H.transpose() * S.inverse();
        const Vec18 Xe = X0 + K * z;
        const Mat18 Pe = P0 - K * H * P0;
        EXPECT_LT(relErr(Eigen::Map<Vec18>(X), Xe), 1e-12);
        EXPECT_LT(relErr(unpack(P), Pe), 1e-12);
        EXPECT_LT(relErr(unpack3(HPHt), S), 1e-12);
    }
}

TEST(DrGnssKalman, InnovationCovarianceNotPositiveDefiniteIsSkippedAndCounted)
{
    const Mat18 P0 = Mat18::Identity() * 1e-3;
    double P[DR_NPACKED];
    pack(P0, P);
    double H[54] = {0};
    H[0] = H[18 + 1] = H[36 + 2] = 1.0;
    const double z[3] = {1, 2, 3};
    const double nan = NAN, inf = INFINITY;
    struct Case {
        const char *name;
        double R[6];
    } cases[] = {
        {"NaN variance", {nan, 0, 1, 0, 0, 1}},
        {"infinite variance", {1, 0, inf, 0, 0, 1}},
        {"negative variance", {1, 0, 1, 0, 0, -0.5}},
        {"singular (perfectly correlated)", {1, 1.001, 1, 0, 0, 1}},
        {"NaN covariance", {1, nan, 1, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double X[18] = {0}, Pc[DR_NPACKED], PHt[54], HPHt[6];
        memcpy(Pc, P, sizeof P);
        GetHPHt(PHt, HPHt, Pc, H);
        const uint32_t before = DR_SkippedGnssUpdates;
        EXPECT_EQ(KFUpdateGNSS(X, Pc, z, PHt, HPHt, c.R), 0);
        EXPECT_EQ(DR_SkippedGnssUpdates, before + 1);
        EXPECT_EQ(memcmp(Pc, P, sizeof P), 0);
        for (double x : X)
            EXPECT_EQ(x, 0.0);
    }
}

// The engine started from the truth with GNSS schedules armed by an epoch.
struct Rig {
    traj::Generator gen;
    drtest::SampleFeed feed;
    Rig(std::function<traj::Kinematics(ld)> kin, double tow0)
        : gen(kRef, kin, drtest::normalGravity), feed(gen, 100.0, tow0)
    {
        drtest::freshEngine();
        drtest::startFromTruth(feed);
        GNSSUpdateModule(nullptr, 0);
        GNSSVelUpdateModule(nullptr, 0);
    }
    // One IMU sample: the prediction, then the modules' IMU side.
    void imu()
    {
        feed.feed();
        GNSS_MEASUREMENT_DR none;
        memset(&none, 0, sizeof none);
        GNSSUpdateModule(&none, 0);
        GNSSVelUpdateModule(&none, 0);
    }
    double lastTime() const { return fmod(feed.tow0 + feed.time(feed.next() - 1), 604800.0); }
    // The true antenna epoch of GPS time tow (zero lever arm unless set).
    GNSS_MEASUREMENT_DR epoch(double tow, uint8_t type = 4) const
    {
        double t = tow - feed.tow0;
        if (t < -302400.0)
            t += 604800.0;
        const drtest::NedTruth tr = drtest::toEngine(gen.at((ld)t));
        GNSS_MEASUREMENT_DR g;
        memset(&g, 0, sizeof g);
        g.pos_type = type;
        g.time_tag = tow;
        double r[3];
        MatrixProductVector3(r, tr.Cbn, GinsParam.par.lever_arm);
        LOCAL_PARAMETER lp;
        GetLocalParameter(tr.pos[0], tr.pos[2], &lp);
        g.pos[0] = (tr.pos[0] + r[0] / (lp.Rm + tr.pos[2])) / kDeg;
        g.pos[1] = (tr.pos[1] + r[1] / ((lp.Rn + tr.pos[2]) * cos(tr.pos[0]))) / kDeg;
        g.pos[2] = tr.pos[2] - r[2];
        memcpy(g.vel, tr.vel, sizeof g.vel);
        g.pos_var[0] = g.pos_var[2] = g.pos_var[5] = 1e-4;
        g.vel_var[0] = g.vel_var[2] = g.vel_var[5] = 4e-4;
        return g;
    }
    static void deliver(GNSS_MEASUREMENT_DR g)
    {
        GNSSUpdateModule(&g, 0);
        GNSSVelUpdateModule(&g, 0);
    }
};

int32_t scheduled(int vel)
{
    int32_t s;
    uint8_t a;
    GetGnssModuleState(vel, &s, &a, nullptr);
    return s;
}

uint8_t accumulating(int vel)
{
    int32_t s;
    uint8_t a;
    GetGnssModuleState(vel, &s, &a, nullptr);
    return a;
}

TEST(DrGnssSchedule, CarriedBackHEqualsDenseProductOfInverseTransitions)
{
    Rig rig(traj::turnMotion(V3(0.1, -0.05, 0.4), V3(0.0, 0.6, 0.8), 0.5), 300000.0);
    GinsParam.par.lever_arm[0] = 0.3;
    GinsParam.par.lever_arm[1] = -0.2;
    GinsParam.par.lever_arm[2] = -1.1;
    Rig::deliver(rig.epoch(300000.0));  // schedules 300000.1 (pos), .05 (vel)
    for (int vel = 1; vel >= 0; vel--) {
        // Run to the snapshot, then carry H back over 8 samples.
        while (!accumulating(vel))
            rig.imu();
        int32_t s;
        uint8_t a;
        double H0[54];
        GetGnssModuleState(vel, &s, &a, H0);
        Mat3x18 Hd = Eigen::Map<Mat3x18>(H0);
        for (int k = 0; k < 8; k++) {
            rig.imu();
            const Mat18 phi = Eigen::Map<Mat18>(KF_PHI);
            Hd = Hd * (2.0 * Mat18::Identity() - phi);
        }
        double H[54];
        GetGnssModuleState(vel, &s, &a, H);
        EXPECT_LT(relErr(Eigen::Map<Mat3x18>(H), Hd), 1e-12) << vel;
        EXPECT_GT((Eigen::Map<Mat3x18>(H) - Eigen::Map<Mat3x18>(H0)).cwiseAbs().maxCoeff(), 1e-6);
    }
}

TEST(DrGnssSchedule, ZeroLeverArmGivesPlainMatricesAndDifferences)
{
    Rig rig(traj::turnMotion(V3(0.2, 0.1, 0.3), V3(0.0, 0.0, 1.0), 0.4), 300000.0);
    for (int i = 0; i < 18; i++)
        GinsParam.X[i] = 1e-3 * (i + 1);
    double H[54];
    GetHMatrixPosGnss(H);
    Mat3x18 E = Mat3x18::Zero();
    E.block<3, 3>(0, 0) = Mat3::Identity();
    EXPECT_EQ(Eigen::Map<Mat3x18>(H), E);
    GetHMatrixVelGnss(H);
    E.setZero();
    E.block<3, 3>(0, 3) = Mat3::Identity();
    EXPECT_EQ(Eigen::Map<Mat3x18>(H), E);

    // Innovations: engine minus GNSS, less H X.
    const double llh_ins[3] = {0.7, -1.3, 120.0};
    LOCAL_PARAMETER lp;
    GetLocalParameter(llh_ins[0], llh_ins[2], &lp);
    // Engine relative to GNSS. Both points go to ECEF with the snapshot's
    // prime-vertical radius, which tilts a horizontal offset into the
    // vertical by N e^2 sin(L) cos(L) / R (0.3 % here): the offsets stay a
    // few centimetres so that this stays below 0.1 mm.
    const double dn = 0.03, de = -0.02, dd = 0.15;
    const double llh_g[3] = {llh_ins[0] - dn / (lp.Rm + 120.0), llh_ins[1] - de / ((lp.Rn + 120.0) * cos(0.7)),
                             llh_ins[2] + dd};
    const double zero[3] = {0, 0, 0};
    double z[3];
    GetHMatrixPosGnss(H);
    GetInnoPosGnss(z, GinsParam.X, H, llh_g, llh_ins, zero);
    EXPECT_NEAR(z[0], dn - 1e-3, 1e-6);
    EXPECT_NEAR(z[1], de - 2e-3, 1e-6);
    EXPECT_NEAR(z[2], dd - 3e-3, 1.5e-4);

    GNSS_MEASUREMENT_DR g;
    memset(&g, 0, sizeof g);
    g.pos[0] = llh_ins[0] / kDeg;
    g.pos[1] = llh_ins[1] / kDeg;
    g.vel[0] = 1.0;
    g.vel[1] = -2.0;
    g.vel[2] = 0.5;
    const double vins[3] = {1.1, -2.3, 0.4}, w[3] = {0.3, -0.2, 0.1}, I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double vG[3];
    GetHMatrixVelGnss(H);
    GetInnoVelGnss(z, H, &g, vG, vins, llh_ins, zero, w, I);
    EXPECT_NEAR(z[0], 0.1 - 4e-3, 1e-12);
    EXPECT_NEAR(z[1], -0.3 - 5e-3, 1e-12);
    EXPECT_NEAR(z[2], -0.1 - 6e-3, 1e-12);
}

struct ScheduleCase {
    unsigned char hz;
    int32_t interval;
};

// IMU samples 2 ms off the millisecond grid of the epochs: the snapshot is
// taken at the first sample no more than 0.9 of an IMU interval early.
TEST(DrGnssSchedule, SnapshotGiveUpAndNextEpochAt5And10Hz)
{
    for (const ScheduleCase c : {ScheduleCase{5, 200}, ScheduleCase{10, 100}}) {
        SCOPED_TRACE((int)c.hz);
        Rig rig(traj::staticMotion(V3(0.02, 0.01, 0.5)), 400000.002);
        SetDR_GNSSFreq(c.hz);
        Rig::deliver(rig.epoch(400000.0));
        const int32_t e0 = 400000000;
        EXPECT_EQ(scheduled(0), e0 + c.interval);
        EXPECT_EQ(scheduled(1), e0 - 50 + c.interval);
        double snap[2] = {0, 0}, giveUp[2] = {0, 0};
        int32_t after[2] = {0, 0};
        uint8_t was[2] = {0, 0};
        while (rig.lastTime() < 400000.0 + c.interval / 1000.0 + 0.3) {
            rig.imu();
            for (int v = 0; v < 2; v++) {
                const uint8_t a = accumulating(v);
                if (a && !was[v] && snap[v] == 0)
                    snap[v] = rig.lastTime();
                if (!a && was[v] && giveUp[v] == 0) {
                    giveUp[v] = rig.lastTime();
                    after[v] = scheduled(v);
                }
                was[v] = a;
            }
        }
        const double due = 400000.0 + c.interval / 1000.0;
        EXPECT_NEAR(snap[0], due - 0.008, 1e-6);
        EXPECT_NEAR(snap[1], due - 0.05 - 0.008, 1e-6);
        EXPECT_NEAR(giveUp[0], due + 0.152, 1e-6);
        EXPECT_NEAR(giveUp[1], due - 0.05 + 0.202, 1e-6);
        EXPECT_EQ(after[0], e0 + 2 * c.interval);
        EXPECT_EQ(after[1], e0 - 50 + 2 * c.interval);
    }
}

TEST(DrGnssSchedule, EpochInTheWeeksLastIntervalSchedulesIntoTheNextWeek)
{
    Rig rig(traj::staticMotion(V3(0.02, 0.01, 0.5)), 604799.9);
    SetDR_GNSSFreq(10);
    Rig::deliver(rig.epoch(604799.95));
    EXPECT_EQ(scheduled(0), 50);        // 604800050 wraps
    EXPECT_EQ(scheduled(1), 0);  // 604799900 + 100 wraps
    // Samples run over the week's end: the snapshots come at 0.00 and 0.05.
    double snap[2] = {-1, -1};
    for (int k = 0; k < 25; k++) {
        rig.imu();
        for (int v = 0; v < 2; v++)
            if (accumulating(v) && snap[v] < 0)
                snap[v] = rig.lastTime();
    }
    EXPECT_NEAR(snap[0], 0.05, 1e-6);
    EXPECT_NEAR(snap[1], 0.0, 1e-6);
    // The epoch of 0.05 in the new week is applied.
    DRState = 0;
    GNSS_MEASUREMENT_DR g = rig.epoch(0.05);
    GNSSUpdateModule(&g, 0);
    EXPECT_TRUE(DRState & 4);
    EXPECT_EQ(scheduled(0), 150);
}

// The engine starts 0.4 m north and 0.05 m/s east of the truth; an epoch
// delivered 30 ms late through the carried-back H corrects the same errors as
// one delivered at its own time.
TEST(DrGnssSchedule, LateEpochGivesTheSameCorrectionAsOneOnTime)
{
    double Xs[2][18], Ps[2][DR_NPACKED];
    for (int late = 0; late < 2; late++) {
        Rig rig(traj::turnMotion(V3(0.05, 0.02, 0.3), V3(0.0, 0.0, 1.0), 0.3), 300000.0);
        SetDR_GNSSFreq(10);
        GinsParam.par.lever_arm[0] = 0.03;
        GinsParam.par.lever_arm[2] = -1.8;
        Rig::deliver(rig.epoch(300000.0));
        NavState.pos[0] += 0.4 / (NavState.local.Rm + NavState.pos[2]);
        Pos2Quat(NavState.pos[0], NavState.pos[1], NavState.qne);
        NavState.vel[1] += 0.05;
        while (!accumulating(0))
            rig.imu();
        const double t = 300000.1;
        EXPECT_NEAR(rig.lastTime(), t, 1e-9);
        for (int k = 0; k < 3 * late; k++)
            rig.imu();
        DRState = 0;
        Rig::deliver(rig.epoch(t));
        EXPECT_EQ(DRState & 4, 4u);
        for (int k = 0; k < 3 * (1 - late); k++)
            rig.imu();
        memcpy(Xs[late], GinsParam.X, sizeof Xs[late]);
        memcpy(Ps[late], GinsParam.P, sizeof Ps[late]);
    }
    EXPECT_NEAR(Xs[0][0], 0.4, 0.05);  // the north error is found
    // Without the carry-back the 0.05 m/s east error would move the east
    // estimate by 1.5 mm; the two agree within 10 micrometres. The process
    // noise of the three samples falls on different sides of the update, so
    // the covariances agree within 1 %.
    for (int i = 0; i < 18; i++)
        EXPECT_NEAR(Xs[1][i], Xs[0][i], 0.01 * fabs(Xs[0][i]) + (i < 6 ? 1e-5 : 1e-8)) << i;
    for (int k = 0; k < 18; k++)
        EXPECT_NEAR(Ps[1][DiagonalIndex[k]], Ps[0][DiagonalIndex[k]], 0.01 * Ps[0][DiagonalIndex[k]]) << k;
}

TEST(DrGnssSchedule, EpochOfAnotherTimeThanTheSnapshotIsNotCompared)
{
    // A 5 Hz stream while the engine still schedules 10 Hz: the epoch of
    // 0.2 s arrives while the module holds the snapshot of 0.1 s.
    Rig rig(traj::staticMotion(V3(0.02, 0.01, 0.5)), 300000.0);
    Rig::deliver(rig.epoch(300000.0));
    while (rig.lastTime() < 300000.219)
        rig.imu();
    DRState = 0;
    double X0[18];
    memcpy(X0, GinsParam.X, sizeof X0);
    Rig::deliver(rig.epoch(300000.2));
    EXPECT_EQ(DRState & 4, 0u);
    EXPECT_EQ(memcmp(X0, GinsParam.X, sizeof X0), 0);
    EXPECT_EQ(scheduled(0), 300000300);  // rescheduled from the epoch's time
}

TEST(DrGnssSchedule, NotFixedEpochUpdatesVelocityOnly)
{
    for (uint8_t type : {1, 2, 5}) {
        SCOPED_TRACE((int)type);
        // Re-arm both modules for the same epoch time.
        Rig rig(traj::staticMotion(V3(0.02, 0.01, 0.5)), 300000.0);
        Rig::deliver(rig.epoch(300000.0));
        NavState.vel[0] += 0.1;
        NavState.pos[0] += 0.3 / NavState.local.Rm;
        Pos2Quat(NavState.pos[0], NavState.pos[1], NavState.qne);
        while (rig.lastTime() < 300000.1 - 1e-9)
            rig.imu();
        GNSS_MEASUREMENT_DR g = rig.epoch(300000.1, type);
        DRState = 0;
        GNSSUpdateModule(&g, 0);
        EXPECT_EQ(DRState & 4, 0u);
        for (double x : GinsParam.X)
            EXPECT_EQ(x, 0.0);
        GNSSVelUpdateModule(&g, 0);
        EXPECT_EQ(DRState & 4, 4u);
        EXPECT_NEAR(GinsParam.X[3], 0.1, 0.02);
    }
}

TEST(DrGnssSchedule, PaveskPositionVariancesAreOverridden)
{
    INSRTKConfigInfo.ImuModel = ICM42688;
    INSRTKConfigInfo.PartNumber = Pavesk;
    Rig rig(traj::staticMotion(V3(0.02, 0.01, 0.5)), 300000.0);
    Rig::deliver(rig.epoch(300000.0));
    while (rig.lastTime() < 300000.1 - 1e-9)
        rig.imu();
    GNSS_MEASUREMENT_DR g = rig.epoch(300000.1);
    g.pos[0] += 0.2 / 6.4e6 / kDeg;
    const double reported[6] = {0.04, 0.01, 0.09, -0.005, 0.002, 0.16};
    memcpy(g.pos_var, reported, sizeof reported);
    const Mat18 P0 = unpack(GinsParam.P);
    double H[54];
    int32_t s;
    uint8_t a;
    GetGnssModuleState(0, &s, &a, H);
    GNSSUpdateModule(&g, 0);
    // Diagonal 2.5e-5 m^2, off-diagonal as reported; the record keeps them.
    const double used[6] = {2.5e-5, 0.01, 2.5e-5, -0.005, 0.002, 2.5e-5};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(g.pos_var[i], used[i]) << i;
    const Mat3x18 Hm = Eigen::Map<Mat3x18>(H);
    const Mat3 S = Hm * P0 * Hm.transpose() + unpack3(used);
    const Mat18 Pe = P0 - P0 * Hm.transpose() * S.inverse() * Hm * P0;
    EXPECT_LT(relErr(unpack(GinsParam.P), Pe), 1e-10);
}

}  // namespace
