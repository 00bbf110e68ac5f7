// Whole pole runs through SINSMain, from the first record to the working
// stage: the receiver held still with the static mark, swung about its tip,
// then shaken and turned as the guidance asks; the synthesiser's truth is
// the oracle.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "EKFGSF_yaw.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "manager_restart.h"
#include "navfuse_capture.h"
#include "pole_routine.h"
#include "pole_synth.h"

namespace {

using traj::ld;
using traj::M3;
using traj::V3;

using synth::poleAboutTip;
using synth::Script;

// A unit as the receiver's start-up describes it to the library: product,
// IMU and the axis texts of its gyro and accelerometer.
struct Unit {
    const char *name;
    PARTNUMBER part;
    IMUMODEL imu;
    const char *gyroAxes, *accAxes;
};
// A unit of no listed device family keeps part number 0; its board's module
// type picks the IMU and the axis texts. The runs use the first unless they
// say otherwise; the second has the older IMU, whose accelerometer is a chip
// of its own.
const Unit kSmi230Unit = {"Smi230", Crale, SMI230, "UBR", "UBR"};
const Unit kSmi130Unit = {"Smi130Sca3300", Crale, SMI130_SCA3300, "UBR", "DFL"};
// A unit of the fourth device family with the older IMU: its own tuning and
// the finer free-alignment limits.
const Unit kWexoUnit = {"WexoSmi130Sca3300", Wexo, SMI130_SCA3300, "RFU", "RBU"};

// The library's configuration calls in the receiver's start-up order: 5 Hz,
// foot dynamics, the product, IMU and its axes, counts 4, 4, 5, free
// alignment on, a 1.8 m rod, rod mode, no stored pole offset.
void configureLikeTheReceiver(const Unit &u = kSmi230Unit)
{
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    INSRTKCONFIGINFO ci;
    memset(&ci, 0, sizeof ci);
    ci.nConfig = CONFIG_GYROBIAS | CONFIG_ACCBIAS | CONFIG_PARTNUMBER | CONFIG_IMUMODEL |
                 CONFIG_IMUAXIALDIRECTION | CONFIG_IMUDATAUNIT;
    ci.SurveyModel = ROD;
    ci.PartNumber = u.part;
    ci.ImuModel = u.imu;
    snprintf(ci.GyroAxialDirection, sizeof ci.GyroAxialDirection, "%s", u.gyroAxes);
    snprintf(ci.AccAxialDirection, sizeof ci.AccAxialDirection, "%s", u.accAxes);
    memcpy(ci.GyroDataUint, "DEG", 4);
    memcpy(ci.AccDataUint, "G", 2);
    INSRTKConfigure(&ci);
    ShakeRotationTHConfigure(4, 4, 5);
    INSRTKInitFast(0);
    INSRTKFreeAlignment(1);
    SPAttitudeTHConfigure(2.8, 1.8);
    SetINSRTK_LaserModel(ROD);
    CenteringRodConfigure(1800);
    TakePrinted();
    // The configuration took the unit as given.
    EXPECT_EQ(INSRTKConfigInfo.PartNumber, u.part);
    EXPECT_EQ(INSRTKConfigInfo.ImuModel, u.imu);
    EXPECT_EQ(std::string(INSRTKConfigInfo.GyroAxialDirection, 3), u.gyroAxes);
    EXPECT_EQ(std::string(INSRTKConfigInfo.AccAxialDirection, 3), u.accAxes);
    EXPECT_EQ(ShakeCountTH_Config, 4);
    EXPECT_EQ(RotCountTH_Config, 4);
    EXPECT_EQ(ShakeCountOnceTH_Config, 5);
    EXPECT_DOUBLE_EQ(CenteringRodLength, 1.8);
    INSRTK_DebugOut = 1;
}

double wrapDeg(double d)
{
    while (d > 180)
        d -= 360;
    while (d <= -180)
        d += 360;
    return d;
}

struct RunSpec {
    const Unit *unit = &kSmi230Unit;
    unsigned seed = 7;         // of the sensor and GNSS noise
    ld rodLength = 1.8L;       // true rod length (configured: 1.8 m)
    ld tipDx = 0.012L, tipDy = -0.009L;  // true tip offset from the configured one
    bool errors = false;       // sensor and GNSS errors
    bool fastInit = false;     // fast initialisation (no shake and turn counts)
    std::function<void()> configure;  // settings changed after the start-up ones
    bool poses = false;        // four shake cycles, then five held poses
    ld moveTime = 3;           // s from one pose to the next
    double t0 = 100000.0, gnssRate = 5.0, latDeg = 30.0, lonDeg = 114.0;
    ld maxTime = 66.0L;  // the user stops shaking at 56.5 s
    // Faults after the hand-over: change a record (give false to drop it),
    // and watch each output; u is the time since the hand-over.
    std::function<bool(double u, char type, IMU_MEASUREMENT &, GNSS_MEASUREMENT &)> tamper;
    std::function<void(double u, char type, const NAVI_STATE_OUT &)> observe;
    // The program's INS manager: after an output whose error word asks for
    // it, restart the library (at most every 3 s) and configure it again;
    // the user, prompted, goes through the routine once more from the moment
    // the first one has ended.
    bool restartLikeTheManager = false;
    double carryAfter = -1;  // u at which the pole is carried 1 m east
    double swingAfter = -1;  // u at which the pole is swung quickly (Script::swing)
};

struct RunResult {
    std::string text;
    std::vector<int> dynStates;
    bool levelChecked = false;
    double levelErrDeg = 1e9, headingErrDeg = 1e9;
    double headingT = -1, finishT = -1;
    unsigned progressAtHeading = 0;
    int crcAtUp = -1;
    double sig[3] = {1e9, 1e9, 1e9};
    char finishType = 0;
    unsigned finishFlag = 0;
    double worstTip = 0.0, worstStaticTip = 0.0, worstStaticH = 0.0, worstStaticV = 0.0;
    // Per held pose: true tilt, epochs, sums of squared errors, worst errors,
    // worst tilt error in units of the filter's tilt sigma.
    double poseTilt[5] = {}, poseH2[5] = {}, poseV2[5] = {}, poseMaxH[5] = {}, poseMaxV[5] = {};
    double poseTiltOver3Sigma[5] = {};
    // The tip against the filter's covariance (see leverVariance), per axis
    // east, north, up: the worst error of the rod part of the tip (the tip
    // less the epoch's GNSS position) in units of three of its sigmas, and
    // the error of the pose's mean tip in units of three sigmas of that mean.
    double poseLeverOver3Sigma[5] = {}, poseMeanOver3Sigma[5] = {};
    double poseErrSum[5][3] = {}, poseLeverVarSum[5][3] = {};
    int poseN[5] = {};
    int staticEpochs = 0;
    double sumH2 = 0.0, sumV2 = 0.0;
    int workingEpochs = 0, invalidEpochs = 0;
    V3 tip;
    // With the manager's restarts: how many, the first one's time, and when
    // the working stage came back after it.
    int restarts = 0;
    double restartT = -1, realignT = -1;
    // Worst error of a point given as valid, against the true tip (carried
    // or not), over every output after the hand-over, and its time u.
    double worstValidTip = 0.0, worstValidTipU = -1;
    // Epochs in the held poses: valid, not valid, valid more than 5 cm off.
    int holdValid = 0, holdInvalid = 0, holdOver5 = 0;
};

// The tip the working stage gives is the epoch's antenna position plus the
// rod vector a = C·r turned by the filter's attitude. To first order its
// error is the GNSS error plus phi × a, phi the attitude error, whose
// covariance is the filter's Pk(0..2, 0..2): the rod part has the variances
// (east, north, up) of [a×] P [a×]ᵀ, returned here.
void leverVariance(const M3 &Cbn, const V3 &rodBody, const CMat &Pk, double var[3])
{
    const M3 A = traj::skew(Cbn * rodBody);
    for (int i = 0; i < 3; i++) {
        var[i] = 0.0;
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                var[i] += (double)(A.a[i][j] * A.a[i][k]) * Pk(j, k);
    }
}

RunResult runPole(const RunSpec &spec)
{
    configureLikeTheReceiver(*spec.unit);
    if (spec.fastInit)
        INSRTKInitFast(1);
    if (spec.configure)
        spec.configure();
    RunResult r;
    const synth::ProductArms *arms = synth::findArms(spec.unit->part, spec.unit->imu);
    EXPECT_NE(arms, nullptr);
    if (!arms)
        return r;
    r.tip = V3(arms->arp[0] / 1000.0L + spec.tipDx, arms->arp[1] / 1000.0L + spec.tipDy,
               arms->arp[2] / 1000.0L - spec.rodLength);
    Script sc;
    sc.yaw0 = 0.8L;
    ld again = -1, carryFrom = -1, swingFrom = -1;
    sc.again = &again;
    sc.carryFrom = &carryFrom;
    sc.swingFrom = &swingFrom;
    if (spec.poses) {
        sc.poses = true;
        sc.cycles = 4;
        sc.move = spec.moveTime;
    }
    if (spec.gnssRate == 10.0)
        RTKConfigforINSRTK(RTK_10_HZ, DYNAMICS_FOOT);
    synth::Config c;
    c.axes = spec.unit->gyroAxes;
    c.accAxes = spec.unit->accAxes;
    c.refPos = V3(spec.latDeg * M_PI / 180, spec.lonDeg * M_PI / 180, 50.0);
    c.t0 = spec.t0;
    c.gnssRate = spec.gnssRate;
    c.lvrGnss = V3(arms->gnss[0] / 1000.0L, arms->gnss[1] / 1000.0L, arms->gnss[2] / 1000.0L);
    if (spec.errors) {
        // Angle random walk 0.3 deg/sqrt(h) at 100 Hz; GNSS 8 mm horizontal
        // and 15 mm vertical with matching reported sigmas (the biases are
        // added below).
        c.gyroNoise = 0.3 / 60.0 * 10.0;
        c.accNoise = 0.0005;
        c.posNoise = c.posSigma = 0.008;
        c.heightNoise = c.heightSigma = 0.015;
        c.seed = spec.seed;
    }
    synth::PoleSynth s(c, poleAboutTip(sc, r.tip));
    const V3 rodBody = r.tip - c.lvrGnss;
    const double hSigma = c.heightSigma < 0 ? c.posSigma : c.heightSigma;
    const double gnssVarEnu[3] = {c.posSigma * c.posSigma, c.posSigma * c.posSigma,
                                  hSigma * hSigma};

    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    double lastRestart = -1;
    while (s.lastTime() < spec.maxTime) {
        const char type = s.next(imu, gnss);
        const ld t = s.lastTime();
        imu.imu_id = (imu.imu_id & 0x0F) |
                     (sc.staticMark(t) ? USING_STATE_STATIC_ALIGN : USING_STATE_DYNAMIC_ALIGN);
        if (spec.errors && type == 'B') {
            // Gyro bias 0.03 deg/s, accelerometer bias 3 mg on each raw axis.
            imu.gyro[0] += 0.03;
            imu.gyro[1] -= 0.03;
            imu.gyro[2] += 0.03;
            imu.acc[0] += 0.003;
            imu.acc[1] -= 0.003;
            imu.acc[2] += 0.003;
        }
        if (r.finishT > 0 && spec.tamper && !spec.tamper((double)t - r.finishT, type, imu, gnss))
            continue;
        const int before = mainloop.SINSState;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        r.text += TakePrinted();
        if (r.finishT > 0 && spec.observe)
            spec.observe((double)t - r.finishT, type, out);
        if (r.finishT > 0 && out.bvalid) {
            ld carried, v, a;
            sc.carry(t, carried, v, a);
            const CVect3 truthTip = inv(ins.Mpv) * CVect3((double)c.refPos.x,
                                                          (double)c.refPos.y, (double)c.refPos.z);
            CVect3 d = CVect3(out.MeasPointPos[0], out.MeasPointPos[1],
                              out.MeasPointPos[2]) - truthTip;
            d.x -= (double)carried;
            const double turn = (inv(ins.Mpv) * CVect3(0.0, 2 * M_PI, 0.0)).x;
            d.x -= turn * std::round(d.x / turn);
            if (norm(d) > r.worstValidTip) {
                r.worstValidTip = norm(d);
                r.worstValidTipU = (double)t - r.finishT;
            }
        }
        if (spec.restartLikeTheManager && r.finishT > 0 && managerRestarts(out) &&
            (r.restarts == 0 || (double)t - lastRestart >= kManagerRestartSpacing)) {
            lastRestart = (double)t;
            if (r.restarts++ == 0) {
                r.restartT = (double)t;
                again = std::max(t + 1, sc.routineEnd() + 0.5L);
            }
            InsRtk_Reset();
            configureLikeTheReceiver(*spec.unit);
        }
        if (mainloop.SINSState == SINSCoarseAlignment && type == 'M' && t > 3.5L &&
            !r.levelChecked) {
            r.levelChecked = true;
            r.levelErrDeg = std::max(fabs(mainloop.AlignAtt.x), fabs(mainloop.AlignAtt.y)) /
                            glv.deg;
        }
        if (before == SINSCoarseAlignment && mainloop.SINSState == SINSDynamicAlignment) {
            r.headingT = (double)t;
            const V3 a = traj::cbnToEuler(s.truth(t).Cbn);
            r.headingErrDeg =
                fabs(wrapDeg(mainloop.AlignAtt.z / glv.deg - (double)a.z * 180 / M_PI));
            r.progressAtHeading = InsRtkProgress;
        }
        if (mainloop.SINSState == SINSDynamicAlignment &&
            (r.dynStates.empty() || r.dynStates.back() != mainloop.DynamicAlignmentState))
            r.dynStates.push_back(mainloop.DynamicAlignmentState);
        if (r.crcAtUp < 0 && mainloop.bCRCInAlignment)
            r.crcAtUp = (int)mainloop.SwingUpCount;
        if (before == SINSDynamicAlignment && mainloop.SINSState == SINSCustomerUse &&
            r.finishT > 0) {
            if (r.realignT < 0 && r.restarts > 0)
                r.realignT = (double)t;
        } else if (before == SINSDynamicAlignment && mainloop.SINSState == SINSCustomerUse) {
            r.finishT = (double)t;
            if (spec.carryAfter >= 0)
                carryFrom = t + spec.carryAfter;
            if (spec.swingAfter >= 0)
                swingFrom = t + spec.swingAfter;
            r.finishType = type;
            r.finishFlag = gnss.flaggps;
            for (int i = 0; i < 3; i++)
                r.sig[i] = sqrt(kf.Pk(i, i)) / glv.deg;
        }
        if (r.finishT > 0 && type == 'M' && t > r.finishT + 1 && !spec.tamper) {
            if (!out.bvalid) {
                r.invalidEpochs++;
                r.holdInvalid += sc.heldPose(t) >= 0 ? 1 : 0;
                continue;
            }
            r.workingEpochs++;
            const CVect3 truthTip = inv(ins.Mpv) * CVect3((double)c.refPos.x,
                                                          (double)c.refPos.y, (double)c.refPos.z);
            CVect3 d = CVect3(out.MeasPointPos[0], out.MeasPointPos[1],
                              out.MeasPointPos[2]) - truthTip;
            // The point is given in metres of longitude as the antenna's
            // longitude comes: on the date line it may lie a whole turn away.
            const double turn = (inv(ins.Mpv) * CVect3(0.0, 2 * M_PI, 0.0)).x;
            d.x -= turn * std::round(d.x / turn);
            r.worstTip = std::max(r.worstTip, norm(d));
            const traj::Motion m = s.truth(t);
            const int k = sc.heldPose(t);
            if (k >= 0) {
                r.holdValid++;
                r.holdOver5 += norm(d) > 0.05 ? 1 : 0;
                const double tilt = acos((double)m.Cbn.a[2][2]) / glv.deg;
                r.poseTilt[k] = tilt;
                r.poseN[k]++;
                r.poseH2[k] += d.x * d.x + d.y * d.y;
                r.poseV2[k] += d.z * d.z;
                r.poseMaxH[k] = std::max(r.poseMaxH[k], normXY(d));
                r.poseMaxV[k] = std::max(r.poseMaxV[k], fabs(d.z));
                const double sTilt = std::max(sqrt(kf.Pk(0, 0)), sqrt(kf.Pk(1, 1))) / glv.deg;
                r.poseTiltOver3Sigma[k] =
                    std::max(r.poseTiltOver3Sigma[k], fabs(out.IncAngle - tilt) / (3 * sTilt));
                // The GNSS error of this epoch, as the test gave it.
                const V3 a = s.antennaPos(t);
                const CVect3 ant((double)a.x, (double)a.y, (double)a.z);
                CVect3 g = inv(ins.Mpv) * (CVect3(gnss.pos[0] * glv.deg, gnss.pos[1] * glv.deg,
                                                  gnss.pos[2]) - ant);
                g.x -= turn * std::round(g.x / turn);
                double lv[3];
                leverVariance(m.Cbn, rodBody, kf.Pk, lv);
                const double err[3] = {d.x, d.y, d.z}, gerr[3] = {g.x, g.y, g.z};
                for (int i = 0; i < 3; i++) {
                    r.poseLeverOver3Sigma[k] = std::max(r.poseLeverOver3Sigma[k],
                                                        fabs(err[i] - gerr[i]) / (3 * sqrt(lv[i])));
                    r.poseErrSum[k][i] += err[i];
                    r.poseLeverVarSum[k][i] += lv[i];
                }
            }
            if (traj::norm(m.wnb) < 1e-3L) {
                r.staticEpochs++;
                r.worstStaticTip = std::max(r.worstStaticTip, norm(d));
                r.worstStaticH = std::max(r.worstStaticH, normXY(d));
                r.worstStaticV = std::max(r.worstStaticV, fabs(d.z));
                r.sumH2 += d.x * d.x + d.y * d.y;
                r.sumV2 += d.z * d.z;
            }
        }
        if (r.finishT > 0 && t > spec.maxTime - 0.5L)
            break;
    }
    // The pose's mean tip: its GNSS part averages over the epochs (they are
    // independent), its rod part is taken as not averaging at all.
    for (int k = 0; k < 5; k++)
        for (int i = 0; i < 3 && r.poseN[k] > 0; i++) {
            const double n = r.poseN[k];
            const double var = gnssVarEnu[i] / n + r.poseLeverVarSum[k][i] / n;
            r.poseMeanOver3Sigma[k] =
                std::max(r.poseMeanOver3Sigma[k], fabs(r.poseErrSum[k][i] / n) / (3 * sqrt(var)));
        }
    return r;
}

}  // namespace

class PoleRunUnit : public ::testing::TestWithParam<const Unit *>
{
};

TEST_P(PoleRunUnit, RodModeFromStillToWorking)
{
    RunSpec spec;
    spec.unit = GetParam();
    const RunResult r = runPole(spec);
    RecordProperty("heading_ms", (int)(r.headingT * 1000));
    RecordProperty("finished_ms", (int)(r.finishT * 1000));
    EXPECT_TRUE(r.levelChecked);
    EXPECT_LT(r.levelErrDeg, 0.05);
    ASSERT_GT(r.headingT, 0) << r.text;
    // Five swing epochs after the swing starts.
    EXPECT_LT(r.headingT, 4.0 + 1.3);
    EXPECT_LT(r.headingErrDeg, 1.0);
    EXPECT_EQ(r.progressAtHeading, 500u);
    ASSERT_GT(r.finishT, 0) << r.text.substr(r.text.size() > 3000 ? r.text.size() - 3000 : 0);
    EXPECT_EQ(r.finishType, 'M');
    EXPECT_EQ(r.finishFlag, 4u);
    EXPECT_LE(r.sig[0], 0.5);
    EXPECT_LE(r.sig[1], 0.5);
    EXPECT_LE(r.sig[2], 1.5);
    EXPECT_NE(r.text.find("Heading = "), std::string::npos);
    EXPECT_NE(r.text.find("Rotating 90 degrees!\r\n"), std::string::npos);
    EXPECT_NE(r.text.find("INSRTK Initialize Finished! GPSTime: "), std::string::npos);
    // Shake, rotate, shake, ... four times each before the hand-over.
    ASSERT_GE(r.dynStates.size(), 8u);
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(r.dynStates[i], i % 2 == 0 ? 1 : 2) << i;
    EXPECT_EQ(r.crcAtUp, 2);
    EXPECT_EQ(mainloop.SINSState, SINSCustomerUse);
    EXPECT_EQ(InsRtkProgress, 1000u);
    EXPECT_EQ(bINSRTK_PoleXY_Valid, 1);
    EXPECT_NEAR(INSRTK_Pole_X, (double)r.tip.x, 0.005);
    EXPECT_NEAR(INSRTK_Pole_Y, (double)r.tip.y, 0.005);
    EXPECT_EQ(InsRtkErrorState & (ERROR_CENTERINGROD_LENGTH | ERROR_MISALIGNMENTANGLE), 0u);
    EXPECT_GT(r.workingEpochs, 20);
    EXPECT_EQ(r.invalidEpochs, 0);
    EXPECT_LT(r.worstTip, 0.005);
    EXPECT_GT(r.staticEpochs, 20);
}

INSTANTIATE_TEST_SUITE_P(Units, PoleRunUnit, ::testing::Values(&kSmi230Unit, &kSmi130Unit),
                         [](const ::testing::TestParamInfo<const Unit *> &i) {
                             return std::string(i.param->name);
                         });

TEST(PoleRun, RodModeWithSensorAndGnssErrors)
{
    RunSpec spec;
    spec.errors = true;
    const RunResult r = runPole(spec);
    RecordProperty("finished_ms", (int)(r.finishT * 1000));
    RecordProperty("worst_tip_um", (int)(r.worstTip * 1e6));
    ASSERT_GT(r.headingT, 0) << r.text;
    // The coarse heading is refined by the dynamic alignment.
    EXPECT_LT(r.headingErrDeg, 10.0);
    ASSERT_GT(r.finishT, 0) << r.text.substr(r.text.size() > 3000 ? r.text.size() - 3000 : 0);
    EXPECT_LE(r.sig[0], 0.5);
    EXPECT_LE(r.sig[1], 0.5);
    EXPECT_LE(r.sig[2], 1.5);
    EXPECT_EQ(bINSRTK_PoleXY_Valid, 1);
    EXPECT_NEAR(INSRTK_Pole_X, (double)r.tip.x, 0.01);
    EXPECT_NEAR(INSRTK_Pole_Y, (double)r.tip.y, 0.01);
    EXPECT_GT(r.workingEpochs, 20);
    EXPECT_GT(r.staticEpochs, 20);
    RecordProperty("worst_static_h_um", (int)(r.worstStaticH * 1e6));
    RecordProperty("worst_static_v_um", (int)(r.worstStaticV * 1e6));
    // Each epoch's tip carries that epoch's GNSS noise (8 mm, 15 mm): the
    // RMS is held to 2 cm, the single epochs to 4 cm.
    EXPECT_LT(sqrt(r.sumH2 / r.staticEpochs), 0.02);
    EXPECT_LT(sqrt(r.sumV2 / r.staticEpochs), 0.02);
    EXPECT_LT(r.worstStaticH, 0.04);
    EXPECT_LT(r.worstStaticV, 0.04);
}

// A rod configured at 1.8 m on a true 2.0 m rod: the length check fails,
// the pole offset is not reported and no tip is valid.
TEST(PoleRun, WrongRodLengthIsReported)
{
    RunSpec spec;
    spec.rodLength = 2.0L;
    const RunResult r = runPole(spec);
    ASSERT_GT(r.finishT, 0) << r.text.substr(r.text.size() > 3000 ? r.text.size() - 3000 : 0);
    EXPECT_TRUE(InsRtkErrorState & ERROR_CENTERINGROD_LENGTH);
    EXPECT_NE(r.text.find("The length of centering rod is wrong!\r\n"), std::string::npos);
    EXPECT_EQ(bINSRTK_PoleXY_Valid, 0);
    EXPECT_EQ(r.workingEpochs, 0);
    EXPECT_GT(r.invalidEpochs, 20);
}

// Fast initialisation with the rod-tip offset stored by an earlier session
// and free alignment switched off: the hand-over waits only for the
// configured sigma limits; the schedule stays in shaking and never asks for
// a rotation; the stored offset places the tip.
TEST(PoleRun, FastInitialisationEndsAtTheConfiguredLimits)
{
    RunSpec spec;
    spec.fastInit = true;
    const synth::ProductArms *arms = synth::findArms(kSmi230Unit.part, kSmi230Unit.imu);
    const double poleX = arms->arp[0] / 1000.0 + (double)spec.tipDx,
                 poleY = arms->arp[1] / 1000.0 + (double)spec.tipDy;
    spec.configure = [=] {
        Pole_XYConfig(1, poleX, poleY);
        INSRTKFreeAlignment(0);
        SPAttitudeTHConfigure(1.2, 0.9);
    };
    const RunResult r = runPole(spec);
    ASSERT_GT(r.finishT, 0) << r.text.substr(r.text.size() > 3000 ? r.text.size() - 3000 : 0);
    EXPECT_LE(r.sig[0], 0.9);
    EXPECT_LE(r.sig[1], 0.9);
    EXPECT_LE(r.sig[2], 1.2);
    EXPECT_EQ(r.text.find("Rotating 90 degrees!"), std::string::npos);
    for (int st : r.dynStates)
        EXPECT_EQ(st, 1);
    EXPECT_EQ(r.crcAtUp, -1);  // the rod-tip filter is not run
    EXPECT_EQ(bINSRTK_PoleXY_Valid, 0);
    EXPECT_EQ(InsRtkProgress, 1000u);
    EXPECT_LT(r.worstStaticTip, 0.005);
}

// Free alignment from a walking user: the bank gives the first attitude
// once the user walks faster than 0.5 m/s, and the hand-over waits for the
// sigmas of the free-alignment limits or fails after 15 s.
namespace {

struct WalkResult {
    std::string text;
    double freeT = -1, finishT = -1, restartT = -1, freeYawErrDeg = 1e9, freeSigmaDeg = 1e9;
    double bankActiveSpeed = -1;
};

// attTh, headingTh: limits configured after the start-up ones (0: kept).
WalkResult runWalk(ld turnRate, ld maxTime, double attTh = 0, double headingTh = 0,
                   const Unit &unit = kSmi230Unit)
{
    configureLikeTheReceiver(unit);
    const synth::ProductArms *arms = synth::findArms(unit.part, unit.imu);
    // A pole offset is stored.
    Pole_XYConfig(1, arms->arp[0] / 1000.0, arms->arp[1] / 1000.0);
    INSRTKInitFast(1);
    if (attTh > 0)
        SPAttitudeTHConfigure(headingTh, attTh);
    WalkResult r;
    synth::Config c;
    c.axes = unit.gyroAxes;
    c.accAxes = unit.accAxes;
    c.refPos = V3(30 * M_PI / 180, 2.0, 50.0);
    c.lvrGnss = V3(arms->gnss[0] / 1000.0L, arms->gnss[1] / 1000.0L, arms->gnss[2] / 1000.0L);
    c.imuId = 1;
    // Walking at 1 m/s from the start, the speed surging with the gait.
    const auto kin = synth::walk(0.6L, 1.0L, turnRate, 0.3L, 1.8L);
    synth::PoleSynth s(c, kin);
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    while (s.lastTime() < maxTime) {
        const char type = s.next(imu, gnss);
        const ld t = s.lastTime();
        const int before = mainloop.SINSState;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        r.text += TakePrinted();
        if (r.bankActiveSpeed < 0 && ekfgsf.isActive())
            r.bankActiveSpeed = (double)traj::norm(s.truth(t).vn);
        if (before == SINSCoarseAlignment && mainloop.SINSState == SINSDynamicAlignment) {
            r.freeT = (double)t;
            const V3 a = traj::cbnToEuler(s.truth(t).Cbn);
            r.freeYawErrDeg = fabs(wrapDeg(mainloop.AlignAtt.z / glv.deg - (double)a.z * 180 / M_PI));
            r.freeSigmaDeg = sqrt((double)ekfgsf.getYawVar()) / glv.deg;
        }
        if (before == SINSDynamicAlignment && mainloop.SINSState == SINSCustomerUse)
            r.finishT = (double)t;
        if (r.restartT < 0 && ResetSINSLogic)
            r.restartT = (double)t;
        if (r.restartT > 0 || (r.finishT > 0 && t > r.finishT + 1))
            break;
    }
    return r;
}

}  // namespace

class WalkRunUnit : public ::testing::TestWithParam<const Unit *>
{
};

TEST_P(WalkRunUnit, FreeAlignmentFromAWalk)
{
    const WalkResult r = runWalk(0.0L, 40.0L, 0, 0, *GetParam());
    RecordProperty("free_ms", (int)(r.freeT * 1000));
    RecordProperty("finish_ms", (int)(r.finishT * 1000));
    RecordProperty("restart_ms", (int)(r.restartT * 1000));
    EXPECT_GT(r.bankActiveSpeed, 0.1);
    ASSERT_GT(r.freeT, 0) << r.text << r.restartT << " " << r.bankActiveSpeed << " var " << sqrt(ekfgsf.getYawVar()) / glv.deg << " v " << normXY(kf.vnGNSS) << " over " << mainloop.GyroOverTime << " S " << mainloop.SINSState << " act " << ekfgsf.isActive();
    EXPECT_LT(r.freeSigmaDeg, 10.0);
    EXPECT_LT(r.freeYawErrDeg, 3 * r.freeSigmaDeg);
    EXPECT_NE(r.text.find("Get Combined Yaw: "), std::string::npos);
    ASSERT_GT(r.finishT, 0) << r.text;
    EXPECT_LT(r.finishT - r.freeT, 15.0);
    EXPECT_LT(r.restartT, 0) << r.text;
    EXPECT_NE(r.text.find("INSRTK Initialize Finished! GPSTime: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Units, WalkRunUnit, ::testing::Values(&kSmi230Unit, &kWexoUnit),
                         [](const ::testing::TestParamInfo<const Unit *> &i) {
                             return std::string(i.param->name);
                         });

// Limits that a walk cannot reach: the library restarts 15 s after the
// free coarse alignment.
TEST(WalkRun, FreeAlignmentFailsAfterFifteenSeconds)
{
    const WalkResult r = runWalk(0.0L, 40.0L, 0.01, 0.01);
    ASSERT_GT(r.freeT, 0) << r.text;
    EXPECT_LT(r.finishT, 0);
    ASSERT_GT(r.restartT, 0) << r.text;
    EXPECT_NEAR(r.restartT - r.freeT, 15.0, 0.25);
    EXPECT_NE(r.text.find("##Free Alignment Err!! GPSTime: "), std::string::npos);
}

// ---------------------------------------------------------------------------
// Faults in the working stage, after a noise-free alignment.

TEST(WorkingFaults, OneFloatEpochHoldsOffFiveFixes)
{
    RunSpec spec;
    bool floated = false;
    std::vector<int> bits;  // fixed-error bit of the float epoch and those after it
    spec.tamper = [&](double u, char type, IMU_MEASUREMENT &, GNSS_MEASUREMENT &g) {
        if (type == 'M' && u > 2.0 && !floated) {
            g.flaggps = 5;
            floated = true;
        }
        return true;
    };
    spec.observe = [&](double, char type, const NAVI_STATE_OUT &o) {
        if (type == 'M' && floated && bits.size() < 7)
            bits.push_back((o.InsRtkErrorState & ERROR_RTK_FIXEDERR) ? 1 : 0);
    };
    const RunResult r = runPole(spec);
    ASSERT_GT(r.finishT, 0);
    ASSERT_EQ(bits.size(), 7u);
    EXPECT_EQ(bits, std::vector<int>({0, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(mainloop.SINSState, SINSCustomerUse);
}

TEST(WorkingFaults, ImuGapAndOverRangeSample)
{
    RunSpec spec;
    uint32_t seen = 0;
    bool over = false;
    spec.tamper = [&](double u, char type, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) {
        if (type == 'B' && u > 2.0 && u < 2.6)
            return false;  // 0.6 s without IMU samples
        if (type == 'B' && u > 4.0 && !over) {
            i.gyro[2] = 3000.0;  // deg/s, beyond any range
            over = true;
        }
        return true;
    };
    spec.observe = [&](double, char, const NAVI_STATE_OUT &o) { seen |= o.InsRtkErrorState; };
    const RunResult r = runPole(spec);
    ASSERT_GT(r.finishT, 0);
    EXPECT_TRUE(seen & ERROR_IMUDATA_LONGGAP);
    EXPECT_TRUE(seen & ERROR_GYRO_OUTRANGE);
    EXPECT_NE(r.text.find("##Imu have 0.6"), std::string::npos);
    EXPECT_NE(r.text.find("Gyro Angular Rate Out Range!"), std::string::npos);
}

TEST(WorkingFaults, OneHertzGnssRestarts)
{
    RunSpec spec;
    spec.tamper = [&](double u, char, IMU_MEASUREMENT &, GNSS_MEASUREMENT &) {
        if (u > 2.0 && RTKFreq != RTK_1_HZ)
            RTKConfigforINSRTK(RTK_1_HZ, DYNAMICS_FOOT);
        return true;
    };
    const RunResult r = runPole(spec);
    ASSERT_GT(r.finishT, 0);
    EXPECT_NE(r.text.find("##INSRTK RTKFreq or RTKDynamics Err!!"), std::string::npos);
    EXPECT_EQ(mainloop.SINSState, 0);
}

// A reset while the controller still reports the working state: the library
// stays restarted until the static mark comes back, then aligns again.
TEST(WorkingFaults, ResetWaitsForTheStaticMark)
{
    RunSpec spec;
    spec.maxTime = 75.0L;
    bool reset = false;
    int stateWhileWorking = -1, resetFlagWhileWorking = -1;
    spec.tamper = [&](double u, char, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) {
        if (u > 2.0 && !reset) {
            InsRtk_Reset();
            reset = true;
        }
        const int bits = u < 5.0 ? USING_STATE_APPLICATION : USING_STATE_STATIC_ALIGN;
        i.imu_id = (i.imu_id & 0x0F) | bits;
        return true;
    };
    spec.observe = [&](double u, char, const NAVI_STATE_OUT &) {
        if (u > 4.5 && u < 5.0) {
            stateWhileWorking = mainloop.SINSState;
            resetFlagWhileWorking = ResetSINSLogic;
        }
    };
    const RunResult r = runPole(spec);
    ASSERT_GT(r.finishT, 0);
    EXPECT_EQ(stateWhileWorking, 0);
    EXPECT_EQ(resetFlagWhileWorking, 1);
    EXPECT_EQ(ResetSINSLogic, 0);
    EXPECT_NE(r.text.find("INSRTK Reset OK!"), std::string::npos);
    // Aligning again (the user is still shaking the pole).
    EXPECT_TRUE(mainloop.SINSState == SINSCoarseAlignment ||
                mainloop.SINSState == SINSDynamicAlignment)
        << mainloop.SINSState;
}

// Faults from the board after the hand-over: values that are no number or
// far beyond any reading, broken time tags, breaks in the IMU samples, a
// clock that steps back and a silent GNSS board, with the program's restart
// rule at work. No output may carry a value that is no number, none may be
// valid while it rests on a refused record or on a stale epoch, and no point
// given as valid may lie away from the true tip. An output that is not valid
// says so in every field the program passes on: quality 99, and an error
// word that gives a reason and claims no sensor beyond its range unless one
// was. A dropped record leaves the states sound: no restart, the output valid
// again at once. A break in the samples, or a specific force the sensor cut
// off at its range, leaves the attitude unknown: the program restarts the
// library and one more routine of the user's brings the working stage back.

bool outputFinite(const NAVI_STATE_OUT &o)
{
    const double one[] = {o.time_tag, o.fiq_time, o.LaserQuality, o.IncAngle, o.TiltDirection,
                          o.DiffPosDistance};
    for (double v : one)
        if (!isfinite(v))
            return false;
    for (const double *v : {o.MeasPointPos, o.Ant2MeasCorrect, o.Ppos, o.PosError, o.pos, o.vel,
                            o.att, o.SmoothedGyroBias, o.SmoothedAccBias, o.eb, o.db})
        for (int i = 0; i < 3; i++)
            if (!isfinite(v[i]))
                return false;
    for (int i = 0; i < 9; i++)
        if (!isfinite(o.Kg[i]) || !isfinite(o.Ka[i]))
            return false;
    return true;
}

struct BoardFault {
    const char *name;
    double from, to;  // s after the hand-over during which the fault acts
    // Changes a record inside the window; false drops it.
    std::function<bool(char type, IMU_MEASUREMENT &, GNSS_MEASUREMENT &)> apply;
    uint32_t bit;       // error bit the fault must raise
    bool breaksStates;  // the attitude is lost: the program restarts the library
    bool lasting = false;    // the change goes on after the window (a clock step)
    double carryAfter = -1;  // the pole carried 1 m east from then on
    double swingAfter = -1;  // the pole swung 45 degrees and back (0.4 s each way)
    bool epochsStayValid = false;  // no GNSS epoch's output may be invalid
};

void PrintTo(const BoardFault &f, std::ostream *os) { *os << f.name; }

const double kNaN = NAN, kInf = INFINITY;

const auto kNoImu = [](char t, IMU_MEASUREMENT &, GNSS_MEASUREMENT &) { return t != 'B'; };
// The time tag of one IMU sample moved back by s seconds.
const auto imuTimeBack = [](double s) {
    return [s](char t, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) {
        if (t == 'B')
            i.time_tag -= s;
        return true;
    };
};
// An accelerometer whose range ends at 6 g: it gives its limit beyond.
const auto kAccClipped = [](char t, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) {
    if (t == 'B')
        for (double &a : i.acc)
            a = std::max(-6.0, std::min(6.0, a));
    return true;
};
const auto kNoGnss = [](char t, IMU_MEASUREMENT &, GNSS_MEASUREMENT &) { return t != 'M'; };

const BoardFault kBoardFaults[] = {
    {"NanRate", 2.0, 2.02,
     [](char t, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) {
         if (t == 'B')
             i.gyro[1] = kNaN;
         return true;
     },
     ERROR_IMUDATA_UNUSABLE, false},
    {"InfiniteForce", 2.0, 2.02,
     [](char t, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) {
         if (t == 'B')
             i.acc[2] = kInf;
         return true;
     },
     ERROR_IMUDATA_UNUSABLE, false},
    {"NanTimeTag", 2.0, 2.02,
     [](char t, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) {
         if (t == 'B')
             i.time_tag = kNaN;
         return true;
     },
     ERROR_IMUDATA_UNUSABLE, false},
    {"AbsurdTimeTag", 2.0, 2.02,
     [](char t, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &) {
         if (t == 'B')
             i.time_tag = 1e12;
         return true;
     },
     ERROR_IMUDATA_UNUSABLE, false},
    {"AbsurdHeight", 2.0, 2.25,
     [](char t, IMU_MEASUREMENT &, GNSS_MEASUREMENT &g) {
         if (t == 'M')
             g.pos[2] = 1e300;
         return true;
     },
     ERROR_GNSSDATA_UNUSABLE, false},
    {"NanLatitudeAndVelocity", 2.0, 2.25,
     [](char t, IMU_MEASUREMENT &, GNSS_MEASUREMENT &g) {
         if (t == 'M') {
             g.pos[0] = kNaN;
             g.vel[1] = kInf;
         }
         return true;
     },
     ERROR_GNSSDATA_UNUSABLE, false},
    {"GnssDrop30s", 2.0, 32.0, kNoGnss, ERROR_GNSSDATA_UNUSABLE, false},
    // The tip moves 1 m while the board is silent: the old point must not
    // come back as valid, the next epoch gives the new one.
    {"GnssDrop30sPoleCarried", 2.0, 32.0, kNoGnss, ERROR_GNSSDATA_UNUSABLE, false, false, 5.0},
    {"ImuGap0p6s", 2.0, 2.6, kNoImu, ERROR_IMUDATA_LONGGAP, true},
    {"ImuGap10s", 2.0, 12.0, kNoImu, ERROR_IMUDATA_LONGGAP, true},
    // The board's clock steps back 0.5 s once, for samples and epochs alike
    // (between two epochs).
    {"TimeStepsBack", 2.005, 2.02,
     [](char, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &g) {
         i.time_tag -= 0.5;
         g.time_tag -= 0.5;
         return true;
     },
     ERROR_IMUDATA_LONGGAP, true, true},
    // One sample 10 ms behind the one before it, and one with the time tag
    // of the one before: each is dropped, the next one goes on.
    {"OneSampleOutOfOrder", 2.0, 2.005, imuTimeBack(0.02), ERROR_IMUDATA_UNUSABLE, false, false,
     -1, -1, true},
    {"DuplicatedTimeTag", 2.0, 2.005, imuTimeBack(0.01), ERROR_IMUDATA_UNUSABLE, false, false, -1,
     -1, true},
    // A quick swing that the accelerometer cuts off at its range.
    {"QuickSwingAccClipped", 2.0, 2.8, kAccClipped, ERROR_ACC_OUTRANGE, true, false, -1, 2.0},
};

class BoardFaults : public ::testing::TestWithParam<BoardFault>
{
};

TEST_P(BoardFaults, OutputNeverLies)
{
    const BoardFault &f = GetParam();
    RunSpec spec;
    spec.maxTime = 150.0L;
    spec.restartLikeTheManager = true;
    spec.carryAfter = f.carryAfter;
    spec.swingAfter = f.swingAfter;
    bool inFault = false, faultEnded = false;
    double lastEpochU = -1.0;
    int outputs = 0, nonFinite = 0, validWhileFaulted = 0, validWhileStale = 0;
    int validAfter = 0, afterFault = 0, invalidEpochs = 0, acted = 0;
    int invalidWithoutReason = 0, invalidWithQuality = 0, sensorClaimed = 0;
    const uint32_t kSensorBits = ERROR_GYRO_OUTRANGE | ERROR_ACC_OUTRANGE;
    double firstValidAfter = -1.0;
    uint32_t seen = 0;
    spec.tamper = [&](double u, char type, IMU_MEASUREMENT &i, GNSS_MEASUREMENT &g) {
        inFault = false;
        if (u < f.from || (u >= f.to && !f.lasting))
            return true;
        const IMU_MEASUREMENT i0 = i;
        const GNSS_MEASUREMENT g0 = g;
        const bool keep = f.apply(type, i, g);
        // The call that takes a changed record inside the window is a faulted one.
        inFault = u < f.to && (memcmp(&i0, &i, sizeof i) != 0 || memcmp(&g0, &g, sizeof g) != 0);
        acted += inFault || !keep ? 1 : 0;
        return keep;
    };
    spec.observe = [&](double u, char type, const NAVI_STATE_OUT &o) {
        outputs++;
        if (!outputFinite(o))
            nonFinite++;
        if (type == 'M')
            lastEpochU = u;
        seen |= o.InsRtkErrorState;
        const bool stale = lastEpochU >= 0.0 && u - lastEpochU > 0.6;
        if (o.bvalid && stale)
            validWhileStale++;
        if (o.bvalid && inFault)
            validWhileFaulted++;
        if (type == 'M' && !o.bvalid && u > 1.0)
            invalidEpochs++;
        // What the program passes on: an invalid working-stage point has a
        // reason in the error word (the unstable bit alone does not make a
        // point invalid) and quality 99; a sensor beyond its range is
        // claimed only when one was.
        const uint32_t word = o.InsRtkErrorState & 0xFFFF;
        if (!o.bvalid && o.SINSState == SINSCustomerUse) {
            invalidWithoutReason += (word & ~(uint32_t)ERROR_RTK_UNSTABLE) == 0 ? 1 : 0;
            invalidWithQuality += o.Quality != 99 ? 1 : 0;
        }
        if ((word & kSensorBits) && !(f.bit & kSensorBits))
            sensorClaimed++;
        if (u >= f.to) {
            faultEnded = true;
            afterFault++;
            validAfter += o.bvalid ? 1 : 0;
            if (o.bvalid && firstValidAfter < 0)
                firstValidAfter = u;
        }
    };
    const RunResult r = runPole(spec);
    ASSERT_GT(r.finishT, 0);
    ASSERT_TRUE(faultEnded);
    EXPECT_GT(outputs, 1000);
    EXPECT_EQ(nonFinite, 0);
    EXPECT_TRUE(seen & f.bit) << std::hex << seen;
    EXPECT_GT(acted, 0) << "the fault changed no record";
    // The library tests a specific force on the mean of two samples: the
    // first sample cut off at the range may pass.
    if (!(f.bit & kSensorBits)) {
        EXPECT_EQ(validWhileFaulted, 0);
    }
    EXPECT_EQ(validWhileStale, 0);
    EXPECT_EQ(invalidWithoutReason, 0);
    EXPECT_EQ(invalidWithQuality, 0);
    EXPECT_EQ(sensorClaimed, 0) << std::hex << seen;
    if (f.epochsStayValid) {
        EXPECT_EQ(invalidEpochs, 0);
    }
    // Noise-free sensors: a valid point lies within millimetres of the tip.
    EXPECT_LT(r.worstValidTip, 0.03) << "at u = " << r.worstValidTipU;
    if (f.breaksStates) {
        // Restarted once, prompted, aligned again within one routine of the
        // user's (the first took finishT) from when the user started over.
        EXPECT_EQ(r.restarts, 1);
        ASSERT_GT(r.restartT, 0);
        EXPECT_GE(r.restartT - r.finishT, f.from);
        EXPECT_NE(r.text.find("INSRTK Reset OK!"), std::string::npos);
        ASSERT_GT(r.realignT, 0) << "no working stage after the restart";
        const double startedOver = std::max(r.restartT + 1.0, 57.0);
        EXPECT_LT(r.realignT - startedOver, r.finishT + 5.0);
        EXPECT_GE(firstValidAfter + r.finishT, r.realignT);
        EXPECT_EQ(mainloop.SINSState, SINSCustomerUse);
        EXPECT_EQ(InsRtkErrorState & ~(uint32_t)ERROR_RTK_UNSTABLE, 0u);
    } else {
        // Sound states: no restart, valid again with the next good record.
        EXPECT_EQ(r.restarts, 0);
        EXPECT_GE(firstValidAfter, f.to);
        EXPECT_LT(firstValidAfter, f.to + 0.5);
        EXPECT_GT(validAfter, afterFault * 9 / 10) << validAfter << " of " << afterFault;
        EXPECT_EQ(InsRtkErrorState & ~(uint32_t)ERROR_RTK_UNSTABLE, 0u);
        EXPECT_EQ(mainloop.SINSState, SINSCustomerUse);
    }
}

INSTANTIATE_TEST_SUITE_P(WorkingStage, BoardFaults, ::testing::ValuesIn(kBoardFaults),
                         [](const ::testing::TestParamInfo<BoardFault> &i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Accuracy in the working stage: five held poses (tilts 0, 5, 15, 30, 15
// degrees at four azimuths) with slow moves between them, noise-free and
// with errors, repeated across the week's end, at 10 Hz, at latitudes 0, 45
// and 70 degrees, near longitude 180 degrees and on the older IMU.
//
// With errors every run draws its noise from seed 7, so that a repeat
// differs from the base run only in what it varies. The limits (2 cm up to
// 15 degrees, 3 cm at 30) hold the RMS over a pose's epochs: every epoch's
// tip carries that epoch's GNSS error (15 mm vertical alone passes 2 cm in
// one epoch of five). They are statistics of the noise drawn: over seeds
// 1-12 and 21-27 they hold in 15 to 19 of 19 runs per configuration; the
// runs that miss them do so by up to 3 mm (0 to 15 degrees) and 6 mm (30
// degrees), where the attitude error left by the alignment is large for
// that seed: mostly the heading, which a z gyro bias of 0.03 deg/s, left
// at a sigma of about 0.07 deg/s, turns while the pole is held.
// The filter knows it: in every one of those runs the tip stays within 3
// sigma of its covariance, which these runs check as well.
// The moves between the poses four times quicker (0.75 s, up to 100 deg/s
// and 1.8 g, the accelerometer well within its range) leave the holds as
// accurate: no epoch of a hold is invalid or, given as valid, more than 5 cm
// from the tip.

struct PoseCase {
    const char *name;
    bool errors;
    double t0, gnssRate, latDeg, lonDeg;
    const Unit *unit;
    unsigned seed;
    double move = 3.0;  // s from one pose to the next
};

void PrintTo(const PoseCase &c, std::ostream *os) { *os << c.name; }

class PoseAccuracy : public ::testing::TestWithParam<PoseCase>
{
};

TEST_P(PoseAccuracy, TipAndTiltInTheHeldPoses)
{
    const PoseCase &pc = GetParam();
    RunSpec spec;
    spec.poses = true;
    spec.errors = pc.errors;
    spec.t0 = pc.t0;
    spec.gnssRate = pc.gnssRate;
    spec.latDeg = pc.latDeg;
    spec.lonDeg = pc.lonDeg;
    spec.unit = pc.unit;
    spec.seed = pc.seed;
    spec.moveTime = pc.move;
    spec.maxTime = 9 + 4 * 9.5 + 5 * (pc.move + 5) + 0.5;
    const RunResult r = runPole(spec);
    ASSERT_GT(r.finishT, 0) << r.text.substr(r.text.size() > 3000 ? r.text.size() - 3000 : 0);
    ASSERT_LT(r.finishT, 9 + 4 * 9.5);
    EXPECT_NEAR(r.poseTilt[3], 30.0, 0.5);
    for (int k = 0; k < 5; k++) {
        ASSERT_GT(r.poseN[k], 15) << k;
        const double rmsH = sqrt(r.poseH2[k] / r.poseN[k]), rmsV = sqrt(r.poseV2[k] / r.poseN[k]);
        RecordProperty(("pose" + std::to_string(k) + "_rms_h_um").c_str(), (int)(rmsH * 1e6));
        RecordProperty(("pose" + std::to_string(k) + "_rms_v_um").c_str(), (int)(rmsV * 1e6));
        if (!pc.errors) {
            EXPECT_LT(r.poseMaxH[k], 0.005) << "tilt " << r.poseTilt[k];
            EXPECT_LT(r.poseMaxV[k], 0.005) << "tilt " << r.poseTilt[k];
        } else {
            const double lim = r.poseTilt[k] <= 15.5 ? 0.02 : 0.03;
            EXPECT_LT(rmsH, lim) << "tilt " << r.poseTilt[k];
            EXPECT_LT(rmsV, lim) << "tilt " << r.poseTilt[k];
            RecordProperty(("pose" + std::to_string(k) + "_rod_part_per_3sigma_pct").c_str(),
                           (int)(r.poseLeverOver3Sigma[k] * 100));
            RecordProperty(("pose" + std::to_string(k) + "_mean_tip_per_3sigma_pct").c_str(),
                           (int)(r.poseMeanOver3Sigma[k] * 100));
            EXPECT_LE(r.poseLeverOver3Sigma[k], 1.0) << "tilt " << r.poseTilt[k];
            EXPECT_LE(r.poseMeanOver3Sigma[k], 1.0) << "tilt " << r.poseTilt[k];
        }
        EXPECT_LE(r.poseTiltOver3Sigma[k], 1.0) << "tilt " << r.poseTilt[k];
    }
    if (pc.move < 3.0) {
        EXPECT_GT(r.holdValid, 100);
        EXPECT_EQ(r.holdInvalid, 0);
        EXPECT_EQ(r.holdOver5, 0) << "of " << r.holdValid;
    }
}

const double kLon = 114.0, kWeekEnd = 604800.0 - 60.0, kDateLine = 179.999998;
INSTANTIATE_TEST_SUITE_P(
    Runs, PoseAccuracy,
    ::testing::Values(
        PoseCase{"NoiseFree", false, 100000.0, 5.0, 30.0, kLon, &kSmi230Unit, 0},
        PoseCase{"WithErrors", true, 100000.0, 5.0, 30.0, kLon, &kSmi230Unit, 7},
        PoseCase{"AcrossTheWeekEnd", false, kWeekEnd, 5.0, 30.0, kLon, &kSmi230Unit, 0},
        PoseCase{"AcrossTheWeekEndWithErrors", true, kWeekEnd, 5.0, 30.0, kLon, &kSmi230Unit, 7},
        PoseCase{"TenHertz", false, 100000.0, 10.0, 30.0, kLon, &kSmi230Unit, 0},
        PoseCase{"TenHertzWithErrors", true, 100000.0, 10.0, 30.0, kLon, &kSmi230Unit, 7},
        PoseCase{"Equator", false, 100000.0, 5.0, 0.0, kLon, &kSmi230Unit, 0},
        PoseCase{"EquatorWithErrors", true, 100000.0, 5.0, 0.0, kLon, &kSmi230Unit, 7},
        PoseCase{"Lat45", false, 100000.0, 5.0, 45.0, kLon, &kSmi230Unit, 0},
        PoseCase{"Lat45WithErrors", true, 100000.0, 5.0, 45.0, kLon, &kSmi230Unit, 7},
        PoseCase{"Lat70", false, 100000.0, 5.0, 70.0, kLon, &kSmi230Unit, 0},
        PoseCase{"Lat70WithErrors", true, 100000.0, 5.0, 70.0, kLon, &kSmi230Unit, 7},
        PoseCase{"DateLine", false, 100000.0, 5.0, 30.0, kDateLine, &kSmi230Unit, 0},
        PoseCase{"DateLineWithErrors", true, 100000.0, 5.0, 30.0, kDateLine, &kSmi230Unit, 7},
        PoseCase{"Smi130Sca3300", false, 100000.0, 5.0, 30.0, kLon, &kSmi130Unit, 0},
        PoseCase{"Smi130Sca3300WithErrors", true, 100000.0, 5.0, 30.0, kLon, &kSmi130Unit, 7},
        PoseCase{"QuickMoves", false, 100000.0, 5.0, 30.0, kLon, &kSmi230Unit, 0, 0.75},
        PoseCase{"QuickMovesWithErrors", true, 100000.0, 5.0, 30.0, kLon, &kSmi230Unit, 7, 0.75}),
    [](const ::testing::TestParamInfo<PoseCase> &i) { return std::string(i.param.name); });
