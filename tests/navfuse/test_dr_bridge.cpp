// The dead-reckoning bridge through SINSMain: which products feed the engine,
// the records it gets, its configuration once per reset (lever arm, axes,
// GNSS rate), the hand-over of the main attitude, and a laser-mode run of a
// pole whose output falls back to the main solution while the engine
// restarts.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "DRBridge.h"
#include "DRKF.h"
#include "DRNav.h"
#include "DRUpdate.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"
#include "pole_synth.h"

namespace {

using traj::ld;
using traj::V3;

void configure(PARTNUMBER part, IMUMODEL imu, const char *gyroAxes = "RFU", const char *accAxes = "RFU",
               RTKFREQUENCY rate = RTK_5_HZ)
{
    RTKConfigforINSRTK(rate, DYNAMICS_FOOT);
    INSRTKCONFIGINFO ci;
    memset(&ci, 0, sizeof ci);
    ci.nConfig = CONFIG_PARTNUMBER | CONFIG_IMUMODEL | CONFIG_IMUAXIALDIRECTION | CONFIG_IMUDATAUNIT;
    ci.SurveyModel = LASER;
    ci.PartNumber = part;
    ci.ImuModel = imu;
    snprintf(ci.GyroAxialDirection, sizeof ci.GyroAxialDirection, "%s", gyroAxes);
    snprintf(ci.AccAxialDirection, sizeof ci.AccAxialDirection, "%s", accAxes);
    memcpy(ci.GyroDataUint, "DEG", 4);
    memcpy(ci.AccDataUint, "G", 2);
    INSRTKConfigure(&ci);
    SetINSRTK_LaserModel(LASER);
    ASSERT_EQ(INSRTKConfigInfo.PartNumber, part);
    ASSERT_EQ(INSRTKConfigInfo.ImuModel, imu);
    TakePrinted();
}

// A few seconds of a still pole through SINSMain.
void runStill(double seconds, uint32_t flaggps = 4, const char *axes = "RFU", const char *accAxes = "")
{
    synth::Config c;
    c.refPos = V3(0.5, 2.0, 50.0);
    c.imuId = USING_STATE_STATIC_ALIGN | 1;
    c.axes = axes;
    c.accAxes = accAxes;
    c.flaggps = flaggps;
    synth::PoleSynth s(c, synth::still(V3(0.01, 0.02, 0.3)));
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    while (s.lastTime() < seconds) {
        const char type = s.next(imu, gnss);
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
    }
}

bool allZero(const void *p, size_t n)
{
    const unsigned char *b = (const unsigned char *)p;
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

TEST(DrBridge, OnlyTheThreeProductsFeedTheEngine)
{
    struct Case {
        PARTNUMBER part;
        IMUMODEL imu;
        bool fed;
    } cases[] = {{Pavesk, ICM42688_500, false}, {Laser_Side, ICM42688, false}, {Laser_Camera2, SCA1633, false},
                 {Pavesk, ICM42688, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.part) + " " + std::to_string(c.imu));
        configure(c.part, c.imu);
        runStill(1.0);
        EXPECT_EQ(bDRConifgInit, c.fed ? 1 : 0);
        EXPECT_EQ(allZero(&ImuMeas_DR, sizeof ImuMeas_DR), !c.fed);
        EXPECT_EQ(allZero(&GNSSMeas_DR, sizeof GNSSMeas_DR), !c.fed);
        EXPECT_EQ(allZero(&DR_Navi_Output, sizeof DR_Navi_Output), !c.fed);
    }
}

TEST(DrBridge, RecordsReachTheEngineConverted)
{
    configure(Pavesk, ICM42688);
    runStill(0.5, 144);
    EXPECT_EQ(GNSSMeas_DR.pos_type, 4);  // the board's 144
    EXPECT_NEAR(GNSSMeas_DR.pos[0], 0.5 / M_PI * 180, 1e-3);
    EXPECT_EQ(GNSSMeas_DR.fiq_time, GNSSMeas_DR.time_tag);
    EXPECT_GT(GNSSMeas_DR.pos_var[0], 0.0);
    // Degrees per second and g become rad/s and m/s^2 (a still, nearly level
    // IMU: about 9.8 m/s^2 up along the raw z axis).
    EXPECT_NEAR(ImuMeas_DR.acc[2], 9.8, 0.05);
    EXPECT_LT(fabs(ImuMeas_DR.gyro[0]), 1e-3);
    EXPECT_EQ(DR_Navi_Output.time_tag, ImuMeas_DR.time_tag);
}

TEST(DrBridge, ConfiguredOncePerResetWithTheProductsLeverArmAndRate)
{
    struct Case {
        PARTNUMBER part;
        RTKFREQUENCY rate;
        double arm[3];  // forward, right, down (m)
        int32_t interval;
    } cases[] = {{Lundra, RTK_10_HZ, {0.004, 0.010, -0.128}, 100},
                 {Laser_Camera2, RTK_5_HZ, {-0.003, 0.031, -0.024}, 200},
                 {Pavesk, RTK_5_HZ, {0.018, 0.034, -0.019}, 200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.part);
        InsRtk_Reset();
        configure(c.part, ICM42688, "RFU", "RFU", c.rate);
        runStill(0.3);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(DR_ConfigInfo.lever_arm[i], c.arm[i], 1e-15);
        EXPECT_EQ(gnss_interval_ms, c.interval);
        // Not again without a reset.
        DR_ConfigInfo.lever_arm[0] = 9.0;
        runStill(0.3);
        EXPECT_EQ(DR_ConfigInfo.lever_arm[0], 9.0);
    }
    // After InsRtk_Reset the first main-IMU record configures the engine.
    InsRtk_Reset();
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    memset(&imu, 0, sizeof imu);
    memset(&gnss, 0, sizeof gnss);
    imu.imu_id = 1;
    imu.time_tag = imu.fiq_time = 1000.0;
    imu.acc[2] = 1.0;
    SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'B', 0);
    EXPECT_EQ(bDRConifgInit, 1);
    EXPECT_EQ(DR_ConfigInfo.lever_arm[0], 0.018);
}

// Where each raw axis points, for every axis text: the engine's body is
// forward, right, down whatever the raw axes.
TEST(DrBridge, EngineBodyIsForwardRightDownForEveryAxisText)
{
    const char *letters[3][2] = {{"R", "L"}, {"F", "B"}, {"U", "D"}};
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const double rfu[3] = {0.3, -0.7, 0.2};  // a vector right, forward, up
    const double frd[3] = {rfu[1], rfu[0], -rfu[2]};
    int n = 0;
    for (const auto &p : perms)
        for (int sgn = 0; sgn < 8; sgn++) {
            std::string axes;
            double raw[3];
            for (int i = 0; i < 3; i++) {
                const int s = (sgn >> i) & 1;
                axes += letters[p[i]][s];
                raw[i] = (s ? -1 : 1) * rfu[p[i]];
            }
            SCOPED_TRACE(axes);
            InsRtk_Reset();
            configure(Pavesk, ICM42688, axes.c_str(), axes.c_str());
            runStill(0.05, 4, axes.c_str());
            double body[3];
            MatrixProductVector3(body, DR_Rotation, raw);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(body[i], frd[i], 1e-12);
            n++;
        }
    EXPECT_EQ(n, 48);
    // The raw forward-right-down axes keep the identity.
    InsRtk_Reset();
    configure(Pavesk, ICM42688, "FRD", "FRD");
    runStill(0.05, 4, "FRD");
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(DR_Rotation[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15);
    // An accelerometer of other axes is brought into the gyro's.
    InsRtk_Reset();
    configure(Pavesk, ICM42688, "RFU", "BRD");
    runStill(0.05, 4, "RFU", "BRD");
    double f[3];
    MatrixProductVector3(f, DR_Rotation, ImuMeas_DR.acc);
    EXPECT_NEAR(f[2], -9.8, 0.05);  // specific force of a level IMU points up
    EXPECT_NEAR(f[0], 0.0, 0.5);
}

// The main attitude (pitch, roll, yaw; right-forward-up body in east-north-
// up) handed over gives the engine the same physical attitude in its frames.
TEST(DrBridge, HandedOverAttitudeIsTheMainAttitude)
{
    const double atts[][3] = {{0.1, -0.2, 0.3}, {-0.4, 0.25, -2.5}, {0.0, 0.0, 3.0}};
    for (const auto &a : atts) {
        DRHandOver(a[0], a[1], a[2]);
        EXPECT_EQ(DRInit_INSRTK, 1);
        const CMat3 Cenu = a2mat(CVect3(a[0], a[1], a[2]));
        // North-east-down from east-north-up, forward-right-down from
        // right-forward-up: the same swap on both sides.
        const double *e = &Cenu.m00;
        const int p[3] = {1, 0, 2};
        const double sg[3] = {1, 1, -1};
        double C[9];
        Euler2Dcm(DRInit_Att_INSRTK, C);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(C[3 * r + c], sg[r] * sg[c] * e[3 * p[r] + p[c]], 1e-12);
    }
}

// ---------------------------------------------------------------------------
// A laser-mode run of a pole held by a surveyor: swung about its tip and
// slowly turned. The main filter is placed at the truth in the working stage;
// the engine gets the main attitude at the first epoch and starts at the
// first fixed one.

struct RunStats {
    double initTime = -1, worstAnt = 0, lastHeadingSigma = 99;
    double restartTime = -1, fallbackEpochs = 0;
    bool fallbackOk = true, qualityBeforeOk = false;
};

RunStats laserRun(const char *axes, double resetAt)
{
    configure(Pavesk, ICM42688, axes, axes);
    INSRTK_DebugOut = 1;
    synth::Config c;
    c.refPos = V3(0.52, 2.0, 40.0);
    c.axes = axes;
    c.imuId = USING_STATE_APPLICATION | 1;
    c.lvrGnss = V3(0.034, 0.018, 0.019);  // the engine's lever arm for this product
    c.posSigma = 0.01;
    c.velSigma = 0.02;
    c.velLatency = 0.05;  // the receiver's velocity is valid 50 ms before its epoch
    c.t0 = 250000.0;
    const V3 tip(0.0, 0.0, -1.8);
    synth::PoleSynth s(c, synth::shakeAndTurn(V3(0.03, -0.02, 0.6), tip, 0.05L));
    const traj::Motion m0 = s.truth(0);
    const V3 a0 = traj::cbnToEuler(m0.Cbn);
    ResetSINSLogic = 0;
    ins.Init(CVect3((double)a0.x, (double)a0.y, (double)a0.z), O31,
             CVect3((double)m0.pos.x, (double)m0.pos.y, (double)m0.pos.z));
    kf.Init(ins);
    ins_sub.Init(CVect3((double)a0.x, (double)a0.y, (double)a0.z), O31,
                 CVect3((double)m0.pos.x, (double)m0.pos.y, (double)m0.pos.z));
    kf_sub.Init(ins_sub);
    mainloop.SINSState = SINSCustomerUse;
    mainloop.bResetPending = 0;

    RunStats r;
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    bool resetDone = false;
    while (s.lastTime() < 150.0L) {
        const char type = s.next(imu, gnss);
        const double t = (double)s.lastTime();
        if (!resetDone && t >= resetAt && type == 'B') {
            // As a gap or a failed check would.
            DR_ReSet(&DR_Navi_Output);
            resetDone = true;
        }
        if (type == 'M') {
            // The main filter is held at the true attitude: the engine starts
            // from it, and the main filter's own convergence is tested
            // elsewhere.
            const V3 at = traj::cbnToEuler(s.truth((ld)t).Cbn);
            ins.att = CVect3((double)at.x, (double)at.y, (double)at.z);
        }
        const bool wasInit = DRInitialized;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        InsRtkErrorState &= ~(uint32_t)ERROR_IMUDATA_LONGGAP;  // the injected start
        EXPECT_EQ(mainloop.SINSState, SINSCustomerUse);
        if (!wasInit && DRInitialized) {
            EXPECT_EQ(type, 'M');
            EXPECT_EQ(gnss.flaggps, 4u);
            if (!resetDone)
                r.initTime = t;
            else
                r.restartTime = t;
        }
        if (type != 'M')
            continue;
        if (DRInitialized && DRResultValid() && t > (resetDone ? r.restartTime : r.initTime)) {
            const V3 a = s.antennaPos((ld)t);
            LOCAL_PARAMETER lp;
            GetLocalParameter((double)a.x, (double)a.z, &lp);
            const double dn = (DR_Navi_Output.pos[0] * M_PI / 180 - (double)a.x) * lp.Rm;
            const double de = (DR_Navi_Output.pos[1] * M_PI / 180 - (double)a.y) * lp.Rn * cos((double)a.x);
            const double dd = DR_Navi_Output.pos[2] - (double)a.z;
            if (t > (resetDone ? r.restartTime : r.initTime) + 1.0)
                r.worstAnt = std::max(r.worstAnt, sqrt(dn * dn + de * de + dd * dd));
            r.lastHeadingSigma = DR_Navi_Output.att_std[2];
            if (!resetDone && InsRtkErrorState == 0 && out.LaserQuality < 99.0)
                r.qualityBeforeOk = true;
        }
        if (resetDone && !DRInitialized) {
            // Meanwhile the main solution serves.
            r.fallbackEpochs++;
            r.fallbackOk = r.fallbackOk && out.LaserQuality == 99.0 &&
                           fabs(out.att[2] - ins.att.z / glv.deg) < 1e-9 &&
                           fabs(out.att[0] - ins.att.x / glv.deg) < 1e-9;
        }
    }
    return r;
}

class DrLaserRun : public ::testing::TestWithParam<const char *>
{
};

TEST_P(DrLaserRun, EngineFollowsThePoleAndRestartsInTheWorkingStage)
{
    const RunStats r = laserRun(GetParam(), 100.0);
    EXPECT_GE(r.initTime, 0.0);
    EXPECT_LT(r.initTime, 0.25);  // the first fixed epoch
    EXPECT_LT(r.worstAnt, 0.03);
    EXPECT_LT(r.lastHeadingSigma, 0.5);
    EXPECT_TRUE(r.qualityBeforeOk);
    EXPECT_GT(r.restartTime, 100.0);
    EXPECT_LT(r.restartTime, 100.5);
    EXPECT_GE(r.fallbackEpochs, 1);
    EXPECT_TRUE(r.fallbackOk);
}

INSTANTIATE_TEST_SUITE_P(Axes, DrLaserRun, ::testing::Values("RFU", "FRD"));

}  // namespace
