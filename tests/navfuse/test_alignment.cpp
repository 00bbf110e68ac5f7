// Alignment steps on the library's objects: the swing counter, the guidance
// schedule, the levelling, the free-alignment detectors, the trajectory check
// and the rod corrections, each driven with hand-made states.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "DR.h"
#include "EKFGSF_yaw.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"
#include "navfuse_test_util.h"

namespace {

const double kDeg = M_PI / 180.0;

void rodNoFastInit()
{
    INSRTKConfigInfo.SurveyModel = ROD;
    bInitFast = 0;
    bFreeAlignment = 0;
    ShakeCountTH_Config = 4;
    RotCountTH_Config = 4;
    ShakeCountOnceTH_Config = 5;
    INSRTK_DebugOut = 1;
}

// One call of the swing counter with the IMU at horizontal speed v after a
// step of dt seconds.
int shakeStep(double v, double dt = 0.05, double pitchDeg = 0.0)
{
    ins.ts = dt;
    ins.vn = CVect3(v, 0.0, 0.0);
    ins.att = CVect3(pitchDeg * kDeg, 0.0, 0.0);
    return mainloop.Shake(ins, 'B');
}

}  // namespace

TEST(SwingCounter, CrossingsAndTheCompletedShake)
{
    rodNoFastInit();
    // A down-crossing before any up-crossing is never counted.
    shakeStep(1.2);
    mainloop.SwingUpCount = 0;
    shakeStep(0.5, 0.2);
    EXPECT_EQ(mainloop.SwingDownCount, 0u);
    // Crossings closer than 0.1 s (summed steps) after the last counted one
    // are not counted.
    mainloop.SwingTime = 0.0;
    shakeStep(1.2, 0.05);
    EXPECT_EQ(mainloop.SwingUpCount, 0u);
    shakeStep(0.5, 0.05);
    shakeStep(1.2, 0.05);  // 0.15 s since the last counted crossing
    EXPECT_EQ(mainloop.SwingUpCount, 1u);
    shakeStep(0.5, 0.05);  // 0.05 s after it
    EXPECT_EQ(mainloop.SwingDownCount, 0u);
    shakeStep(1.2, 0.1);
    shakeStep(0.5, 0.1);
    EXPECT_EQ(mainloop.SwingDownCount, 1u);

    // Five up and five down crossings complete a shake once the pole is slow
    // again; the signed pitch is compared, so -30 degrees completes it.
    const struct {
        double pitch;
        int done;
    } rows[] = {{-30.0, 1}, {0.0, 1}, {9.9, 1}, {10.5, 0}};
    for (const auto &r : rows) {
        mainloop.SwingCountersStartOver();
        mainloop.HorizSpeed = 0.0;
        int got = 0;
        for (int k = 0; k < 5; k++) {
            got |= shakeStep(1.5, 0.2, r.pitch);
            got |= shakeStep(0.5, 0.2, r.pitch);
        }
        EXPECT_EQ(got, 0) << "not slow enough yet";
        EXPECT_EQ(shakeStep(0.3, 0.2, r.pitch), r.done) << r.pitch;
    }
    // Other record types do nothing.
    EXPECT_EQ(mainloop.Shake(ins, 'T'), 0);
}

TEST(AlignmentSchedule, RotationsAndTheLimits)
{
    rodNoFastInit();
    mainloop.SINSState = SINSDynamicAlignment;
    kf.Pk(0, 0) = kf.Pk(1, 1) = kf.Pk(2, 2) = pow(0.1 * kDeg, 2);
    kf.gnssFlag = 4;
    // Rotation steps: d above 90 counts, with |d - 360| taken above 270.
    const struct {
        double from, to;
        int counts;
    } rot[] = {{170, -100, 1}, {10, -60, 0}, {0, 91, 1}, {0, 90, 0}, {-170, 170, 0}, {100, -100, 1}};
    for (const auto &r : rot) {
        mainloop.DynamicAlignmentState = DynamicAlignmentRotating90Degrees;
        mainloop.RotationCount = 0;
        mainloop.RotationStartYaw = r.from;
        ins.att = CVect3(0.0, 0.0, r.to * glv.deg);
        mainloop.ShakeCount = 0;  // keeps the completion away
        const int s = mainloop.DynamicAlignmentSchedule(ins, kf, 'B');
        EXPECT_EQ((int)mainloop.RotationCount, r.counts) << r.from << " " << r.to;
        EXPECT_EQ(s, r.counts ? DynamicAlignmentShakingBackAndForth
                              : DynamicAlignmentRotating90Degrees);
    }
    TakePrinted();
    // Rod mode without fast initialisation: small sigmas are not enough
    // before four shakes and four rotations.
    mainloop.DynamicAlignmentState = DynamicAlignmentShakingBackAndForth;
    const struct {
        unsigned shakes, rots;
        char type;
        int flag;
        int state;
    } lim[] = {{3, 4, 'M', 4, 1}, {4, 3, 'M', 4, 1}, {4, 4, 'B', 4, 1}, {4, 4, 'M', 5, 1},
               {4, 4, 'M', 4, 3}};
    for (const auto &l : lim) {
        mainloop.DynamicAlignmentState = DynamicAlignmentShakingBackAndForth;
        mainloop.ShakeCount = l.shakes;
        mainloop.RotationCount = l.rots;
        kf.gnssFlag = l.flag;
        EXPECT_EQ(mainloop.DynamicAlignmentSchedule(ins, kf, l.type), l.state)
            << l.shakes << l.rots << l.type << l.flag;
    }
    EXPECT_NE(TakePrinted().find("SP_Att: 0.100000, 0.100000, 0.100000\r\n"), std::string::npos);
    EXPECT_EQ(mainloop.ShakeCount, 0u);
    // Heading sigma limit 1.5 degrees, attitude 0.5.
    kf.Pk(2, 2) = pow(1.6 * kDeg, 2);
    mainloop.DynamicAlignmentState = DynamicAlignmentShakingBackAndForth;
    mainloop.ShakeCount = mainloop.RotationCount = 4;
    EXPECT_EQ(mainloop.DynamicAlignmentSchedule(ins, kf, 'M'), 1);
    // Completed, then the accuracy is lost (or not a number): back to shaking.
    for (double v : {pow(13.0 * kDeg, 2), (double)NAN}) {
        mainloop.DynamicAlignmentState = DynamicAlignmentCompleted;
        kf.Pk(2, 2) = v;
        EXPECT_EQ(mainloop.DynamicAlignmentSchedule(ins, kf, 'B'), 1);
    }
    EXPECT_NE(TakePrinted().find("Shake back and forth!\r\nSqrtAttPk = "), std::string::npos);
}

TEST(AlignmentSchedule, ModeTable)
{
    kf.Pk(0, 0) = kf.Pk(1, 1) = kf.Pk(2, 2) = pow(0.9 * kDeg, 2);
    kf.gnssFlag = 4;
    SPAttTH_Config = SPHeadingTH_Config = 0.8;
    SPAttTH_Laser_Config = SPHeadingTH_Laser_Config = 0.95;
    // sigma 0.9 degrees against each mode's limits (no counts needed).
    const struct {
        SURVEYMODEL mode;
        uint8_t fast, freeA, straight, fastLaser;
        PARTNUMBER part;
        IMUMODEL imu;
        int done;
    } rows[] = {
        {ROD, 1, 1, 0, 0, Wexo, SMI130_SCA3300, 1},  // 1.0
        {ROD, 1, 1, 0, 0, Wexo, SMI230, 1},          // 1.8
        {ROD, 1, 1, 1, 0, Wexo, SMI230, 0},          // configured 0.8
        {ROD, 1, 0, 0, 0, Wexo, SMI230, 0},          // configured 0.8
        {LASER, 0, 0, 0, 1, Laser, SMI230, 1},       // laser configured 0.95
        {LASER, 0, 0, 0, 0, Laser, SMI230, 0},       // heading 0.8
    };
    for (const auto &r : rows) {
        INSRTKConfigInfo.SurveyModel = r.mode;
        INSRTKConfigInfo.PartNumber = r.part;
        INSRTKConfigInfo.ImuModel = r.imu;
        bInitFast = r.fast;
        bFreeAlignment = r.freeA;
        bInitFast_Laser = r.fastLaser;
        mainloop.bStraightMotion = r.straight;
        mainloop.DynamicAlignmentState = 1;
        EXPECT_EQ(mainloop.DynamicAlignmentSchedule(ins, kf, 'M') == 3, r.done == 1)
            << (int)r.mode << " " << (int)r.fast << (int)r.freeA << (int)r.straight;
    }
}

// Levelling from the accelerometers between two still fixed epochs.
TEST(CoarseAlignment, LevelsOnlyWithSamplesAndStillEpochs)
{
    rodNoFastInit();
    mainloop.SINSState = SINSCoarseAlignment;
    const CVect3 pos(0.5, 2.0, 30.0);
    kf.posGNSS = pos;
    kf.vnGNSSDiff = O31;
    kf.gnssFlag = 4;
    kf.gnssTime = 1000.0;
    ins.Init(O31, O31, pos);
    // True attitude: pitch 3, roll -2 degrees; the specific force it sees.
    const CVect3 att(3.0 * kDeg, -2.0 * kDeg, 0.0);
    const CVect3 f = ~a2mat(att) * CVect3(0.0, 0.0, 9.79);
    auto imu = [&]() {
        ins.imu.gyro = O31;
        ins.imu.acc = f;
        ins.imu.dt = 0.01;
        return mainloop.CoarseAlignment(ins, kf, 'B');
    };
    auto epoch = [&]() { return mainloop.CoarseAlignment(ins, kf, 'M'); };
    epoch();  // first fix: initialises
    for (int k = 0; k < 20; k++)
        imu();
    epoch();  // both speeds become small
    EXPECT_NEAR(mainloop.AlignAtt.x, 0.0, 1e-12);
    for (int k = 0; k < 20; k++)
        imu();
    epoch();
    EXPECT_NEAR(mainloop.AlignAtt.x, att.x, 1e-9);
    EXPECT_NEAR(mainloop.AlignAtt.y, att.y, 1e-9);
    // A fixed epoch right after the last, with no sample between them, has
    // nothing to level from: the attitude stays and stays finite.
    const CVect3 before = mainloop.AlignAtt;
    EXPECT_EQ(mainloop.CoarseCount, 0u);
    epoch();
    EXPECT_TRUE(std::isfinite(mainloop.AlignAtt.x) && std::isfinite(mainloop.AlignAtt.y));
    EXPECT_NEAR(norm(mainloop.AlignAtt - before), 0.0, 1e-12);
    // A turning gyro on a still epoch skips the levelling.
    for (int k = 0; k < 20; k++)
        imu();
    ins.imu.gyro = CVect3(0.0, 0.0, 0.2);
    const CVect3 att2 = mainloop.AlignAtt;
    mainloop.AlignAtt.x += 0.01;  // would be undone by a levelling
    (void)att2;
    const CVect3 moved = mainloop.AlignAtt;
    mainloop.CoarseAccSum = f * 20.0;
    mainloop.CoarseCount = 20;
    epoch();
    EXPECT_NEAR(mainloop.AlignAtt.x, moved.x, 1e-9);
}

TEST(FreeAlignment, StraightMotionDetector)
{
    INSRTKConfigInfo.SurveyModel = ROD;
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    const CVect3 pos0(0.5, 2.0, 30.0);
    ins.Init(O31, O31, pos0);
    const CMat3 Mpv = ins.Mpv;
    // 3 s at 5 Hz and 0.7 m/s: a straight line of 2.1 m, then the same
    // walk around circles whose first segment checked (the first 2.2 s,
    // 1.54 m) is three quarters of a circle.
    for (int curved = 0; curved < 2; curved++) {
        mainloop.bSegStarted = mainloop.bStraightMotion = 0;
        kf.Rt(3) = 1.0;
        const double len = 2.1, r = 0.7 * 2.2 / (1.5 * M_PI);
        for (int k = 0; k <= 15; k++) {
            const double s = len * k / 15.0;
            CVect3 e;
            if (!curved)
                e = CVect3(s, 0.0, 0.0);
            else
                e = CVect3(r * sin(s / r), r * (1 - cos(s / r)), 0.0);
            kf.posGNSS = pos0 + Mpv * e;
            kf.vnGNSSDiff = CVect3(0.7, 0.0, 0.0);
            kf.gnssFlag = 4;
            kf.gnssTime = 2000.0 + 0.2 * k;
            mainloop.FreeCoarseAlignmentSPAttitudeTH(kf, 'M');
        }
        EXPECT_EQ(mainloop.bStraightMotion, curved ? 0 : 1);
        if (!curved) {
            EXPECT_NEAR(kf.Rt(3), pow(0.001 / 6378137.0, 2), 1e-30);
        }
        // A float epoch ends the segment and the straight motion.
        kf.gnssFlag = 5;
        mainloop.FreeCoarseAlignmentSPAttitudeTH(kf, 'M');
        EXPECT_EQ(mainloop.bStraightMotion, 0);
        EXPECT_EQ(mainloop.bSegStarted, 0);
    }
}

TEST(FreeAlignment, CoarseFromTheBankAfterTwoQuietSeconds)
{
    bFreeAlignment = bInitFast = 1;
    ekfgsf.active = true;
    ekfgsf.yawEst = 0.5f;
    ekfgsf.yawVarEst = (float)pow(8.0 * kDeg, 2);
    kf.vnGNSS = CVect3(0.6, 0.0, 0.0);
    kf.posGNSS = CVect3(0.5, 2.0, 30.0);
    mainloop.GyroOverTime = 5000.0;
    const struct {
        double t;
        int ok;
    } rows[] = {{5001.0, 0}, {5001.98, 0}, {5002.0, 1}};
    for (const auto &r : rows) {
        kf.gnssTime = r.t;
        EXPECT_EQ(mainloop.FreeCoarseAlignment(ins, kf, 'M'), r.ok) << r.t;
    }
    EXPECT_NEAR(mainloop.AlignAtt.z, -0.5, 1e-6);
    EXPECT_EQ(mainloop.FreeAlignTime, 5002.0);
    // Too slow, too uncertain, or a bank not yet active.
    kf.gnssTime = 6000.0;
    kf.vnGNSS = CVect3(0.5, 0.0, 0.0);
    EXPECT_EQ(mainloop.FreeCoarseAlignment(ins, kf, 'M'), 0);
    kf.vnGNSS = CVect3(0.6, 0.0, 0.0);
    ekfgsf.yawVarEst = (float)pow(10.5 * kDeg, 2);
    EXPECT_EQ(mainloop.FreeCoarseAlignment(ins, kf, 'M'), 0);
    ekfgsf.yawVarEst = (float)pow(8.0 * kDeg, 2);
    ekfgsf.active = false;
    EXPECT_EQ(mainloop.FreeCoarseAlignment(ins, kf, 'M'), 0);
    // Without fast free alignment it never acts.
    ekfgsf.active = true;
    bInitFast = 0;
    EXPECT_EQ(mainloop.FreeCoarseAlignment(ins, kf, 'M'), 0);
}

// The GNSS track against the inertial track, at the hand-over.
TEST(TrajectoryCheck, AnglesAtTheHandOverAndAMissingInertialTrack)
{
    INSRTKConfigInfo.ImuModel = SMI230;
    INSRTK_DebugOut = 1;
    const CVect3 pos0(0.5, 2.0, 30.0);
    ins.Init(O31, O31, pos0);
    const CMat3 Mpv = ins.Mpv;
    const struct {
        uint8_t straight;
        double angleDeg;
        int restart;
    } rows[] = {{1, 0.3, 1}, {1, 0.2, 0}, {0, 2.0, 0}, {0, 2.6, 1}};
    for (const auto &r : rows) {
        ResetSINSLogic = 0;
        mainloop.bTrajStarted = mainloop.bTrajAngleStarted = 0;
        mainloop.TrajErrCount = 0;
        mainloop.TrajAnglePrev = 0.0;
        mainloop.AlignPos = pos0;
        mainloop.bStraightMotion = r.straight;
        mainloop.SINSState = SINSDynamicAlignment;
        kf.gnssTime = 3000.0;
        mainloop.TrajectoryConsistencyCheck(ins, kf, 'M');
        const double a = r.angleDeg * kDeg;
        kf.posGNSS = pos0 + Mpv * CVect3(0.0, 3.0, 0.0);
        ins.posL = pos0 + Mpv * CVect3(-3.0 * sin(a), 3.0 * cos(a), 0.0);
        mainloop.SINSState = SINSCustomerUse;
        mainloop.TrajectoryConsistencyCheck(ins, kf, 'M');
        EXPECT_EQ(ResetSINSLogic, r.restart) << (int)r.straight << " " << r.angleDeg;
        EXPECT_NEAR(mainloop.TrajAnglePrev, r.angleDeg, 1e-6);
    }
    EXPECT_NE(TakePrinted().find("##TrajectoryCheck Err!! GPSTime: 3000.00\r\n"),
              std::string::npos);

    // GNSS track 3 m, inertial track below 1 mm: a disagreement, and the
    // angle of the last comparison stays (no NaN).
    ResetSINSLogic = 0;
    mainloop.SINSState = SINSDynamicAlignment;
    mainloop.bStraightMotion = 0;
    mainloop.TrajErrCount = 0;
    mainloop.TrajAnglePrev = 1.25;
    ins.posL = pos0 + Mpv * CVect3(0.0, 0.0005, 0.0);
    mainloop.TrajectoryConsistencyCheck(ins, kf, 'M');
    EXPECT_EQ(mainloop.TrajErrCount, 1);
    EXPECT_EQ(mainloop.TrajAnglePrev, 1.25);
    EXPECT_EQ(ResetSINSLogic, 1);
}

// The DR models compare the GNSS track with the engine's only while the
// engine's result is valid; otherwise (engine not started, or never fed for
// the models without it) with the main solution's.
TEST(TrajectoryCheck, DrModelsUseTheEngineTrackOnlyWhileValid)
{
    INSRTK_DebugOut = 1;
    const CVect3 pos0(0.5, 2.0, 30.0);
    ins.Init(O31, O31, pos0);
    const CMat3 Mpv = ins.Mpv;
    const double a = 10.0 * kDeg;
    const CVect3 drTrack = pos0 + Mpv * CVect3(-3.0 * sin(a), 3.0 * cos(a), 0.0);
    const struct {
        IMUMODEL imu;
        uint8_t valid;
        int restart;
    } rows[] = {{SCA1633, 0, 0}, {ICM42688, 0, 0}, {ICM42688, 1, 1}, {ICM42688_500, 1, 1}};
    for (const auto &r : rows) {
        INSRTKConfigInfo.ImuModel = r.imu;
        memset(&DR_Navi_Output, 0, sizeof DR_Navi_Output);
        if (r.valid) {
            DR_Navi_Output.bvalid = 1;
            DR_Navi_Output.dr_state = 3;
            DR_Navi_Output.pos[0] = drTrack.x / kDeg;
            DR_Navi_Output.pos[1] = drTrack.y / kDeg;
            DR_Navi_Output.pos[2] = drTrack.z;
        }
        ResetSINSLogic = 0;
        mainloop.bTrajStarted = mainloop.bTrajAngleStarted = 0;
        mainloop.TrajErrCount = 0;
        mainloop.TrajAnglePrev = 0.0;
        mainloop.AlignPos = pos0;
        mainloop.bStraightMotion = 0;
        mainloop.SINSState = SINSDynamicAlignment;
        mainloop.TrajectoryConsistencyCheck(ins, kf, 'M');
        kf.posGNSS = pos0 + Mpv * CVect3(0.0, 3.0, 0.0);
        ins.posL = pos0 + Mpv * CVect3(-3.0 * sin(0.5 * kDeg), 3.0 * cos(0.5 * kDeg), 0.0);
        mainloop.SINSState = SINSCustomerUse;
        mainloop.TrajectoryConsistencyCheck(ins, kf, 'M');
        EXPECT_EQ(ResetSINSLogic, r.restart) << r.imu << " " << (int)r.valid;
        EXPECT_NEAR(mainloop.TrajAnglePrev, r.valid ? 10.0 : 0.5, 1e-6);
    }
    memset(&DR_Navi_Output, 0, sizeof DR_Navi_Output);
    TakePrinted();
}

TEST(QualityControl, HoldOffAfterAFloatEpoch)
{
    kf.gnssFlag = 5;
    EXPECT_EQ(mainloop.GNSSQualityControl(ins, kf, 'M'), 1);
    for (int k = 1; k <= 6; k++) {
        kf.gnssFlag = 4;
        const int q = mainloop.GNSSQualityControl(ins, kf, 'M');
        EXPECT_EQ(q, k <= 4 ? 1 : 0) << k;
        EXPECT_EQ((InsRtkErrorState & ERROR_RTK_FIXEDERR) != 0, k <= 5) << k;
    }
}

// ---------------------------------------------------------------------------
// Rod corrections

TEST(RodSchedule, ShakesRotationsAndCompletion)
{
    INSRTKConfigInfo.SurveyModel = ROD;
    bInitFast = 0;
    ShakeCountOnceTH_Config = 5;
    INSRTK_DebugOut = 1;
    ins.Init(O31, O31, CVect3(0.5, 2.0, 30.0));
    CRCkf.Init(ins);  // sigmas 3 cm: not converged
    // Switch off: the state stays, only the start flag is touched.
    mainloop.CenteringRodCorrectionState = 2;
    mainloop.CRCScheduleStarted = 1;
    EXPECT_EQ(mainloop.CenteringRodCorrectionSchedule(ins, CRCkf, 0, 'B'), 2);
    EXPECT_EQ(mainloop.CRCScheduleStarted, 0);
    EXPECT_EQ(mainloop.CenteringRodCorrection(ins, CRCkf, 0, 'B'), 0);

    EXPECT_EQ(mainloop.CenteringRodCorrectionSchedule(ins, CRCkf, 1, 'B'), 1);
    TakePrinted();
    for (int shake = 1; shake <= 4; shake++) {
        ins.att = CVect3(0.0, 0.0, 170.0 * kDeg);
        int s = 0;
        for (int k = 0; k < 5; k++) {
            shakeStep(1.5, 0.2);
            s = mainloop.CenteringRodCorrectionSchedule(ins, CRCkf, 1, 'B');
            shakeStep(0.5, 0.2);
            s = mainloop.CenteringRodCorrectionSchedule(ins, CRCkf, 1, 'B');
        }
        ins.att = CVect3(0.0, 0.0, 170.0 * kDeg);
        ins.vn = O31;
        ins.ts = 0.2;
        s = mainloop.CenteringRodCorrectionSchedule(ins, CRCkf, 1, 'B');
        if (shake < 4) {
            EXPECT_EQ(s, CenteringRodCorrectionRotating90Degrees) << shake;
            // +170 to -170 degrees reads as 340: a rotation.
            ins.att.z = -170.0 * kDeg;
            EXPECT_EQ(mainloop.CenteringRodCorrectionSchedule(ins, CRCkf, 1, 'B'), 1);
        } else {
            EXPECT_EQ(s, CenteringRodCorrectionRotating90Degrees);
            // The fourth shake is counted; the next call completes.
            EXPECT_EQ(mainloop.CenteringRodCorrectionSchedule(ins, CRCkf, 1, 'B'), 3);
        }
    }
    const std::string t = TakePrinted();
    EXPECT_NE(t.find("Rotating 90 degrees!\r\n"), std::string::npos);
    EXPECT_NE(t.find("Shake back and forth!\r\n"), std::string::npos);
    EXPECT_EQ(mainloop.ShakeCount, 0u);
    // A second-IMU record neither propagates nor updates the filter.
    const CMat3 P = CRCkf.Pk;
    mainloop.CRCKFInitDone = 1;
    EXPECT_EQ(mainloop.CenteringRodCorrection(ins, CRCkf, 1, 'T'), 1);
    EXPECT_EQ(maxAbsDiff(P, CRCkf.Pk), 0.0);
}

TEST(RodSchedule, CompletionChecksInTheWorkingStage)
{
    INSRTK_DebugOut = 1;
    ins.Init(O31, O31, CVect3(0.5, 2.0, 30.0));
    const CVect3 rod = ins.lvrPole;
    const struct {
        int calibrated;
        CVect3 d;
        uint32_t bits;
        bool moved;
    } rows[] = {
        {0, CVect3(0.02, -0.02, 0.04), 0, true},
        {0, CVect3(0.02, 0.0, 0.06), ERROR_CENTERINGROD_LENGTH, true},
        {0, CVect3(0.031, 0.0, 0.0), ERROR_MISALIGNMENTANGLE, false},
        {1, CVect3(0.011, 0.0, 0.2), ERROR_MISALIGNMENTANGLE_CHANGE, false},
        {1, CVect3(0.009, 0.0, 0.2), 0, true},
    };
    for (const auto &r : rows) {
        InsRtkErrorState = 0;
        CenteringRodCorrectionEnable = 1;
        ins.lvrPole = rod;
        CRCkf.RodVector = rod + r.d;
        mainloop.bRodCalibrated = r.calibrated;
        mainloop.CenteringRodCorrectionCompletion(ins, CRCkf);
        EXPECT_EQ(InsRtkErrorState, r.bits);
        EXPECT_EQ(CenteringRodCorrectionEnable, 0);
        EXPECT_NEAR(ins.lvrPole.x, r.moved ? rod.x + r.d.x : rod.x, 1e-12);
        EXPECT_EQ(ins.lvrPole.z, rod.z);
    }
    EXPECT_NE(TakePrinted().find("poleXYZ = "), std::string::npos);
}

// Rod/IMU angles from sightings of a known point; the sightings follow the
// estimator's model u = w - (|ARP z| + L) sin(angle) exactly.
TEST(RodMisalignment, AcceptsOnlySmallAnglesAndCorrectsWithTheSolvedLever)
{
    INSRTK_DebugOut = 1;
    const CVect3 pos(0.5, 2.0, 30.0);
    LeverArm_ARP = CVect3(0.004, -0.006, -0.038);
    LeverArm_GNSS = CVect3(0.001, 0.002, 0.09);
    CenteringRodLength = 1.8;
    const double lrod = 0.038 + 1.8;
    const struct {
        double ax, ay;
        bool accepted;
    } rows[] = {{1.5, -1.5, true}, {-1.9, 0.5, true}, {-30.0, 1.0, false}, {-3.0, 1.0, false},
                {2.0, 0.0, false}};
    for (const auto &r : rows) {
        InsRtkErrorState = 0;
        ResetSINSLogic = 0;
        CRClsq.Reset();
        bMisAngleXY_Est = 1;
        bINSRTK_MisAngleXY_Valid = 0;
        ins.Init(CVect3(0.0, 0.0, 0.7), O31, pos);
        ins.Cn2b = ~ins.Cb2n;  // as after the first strapdown step
        const CVect3 lvr0 = ins.lvrPole;
        const CVect3 w = LeverArm_ARP - LeverArm_GNSS;
        const CVect3 u(w.x - lrod * sin(r.ax * kDeg), w.y - lrod * sin(r.ay * kDeg), -1.9);
        kf.posGNSS = pos;
        mainloop.MisAngleMeasPoint = pos + ins.Mpv * (ins.Cb2n * u);
        kf.gnssFlag = 4;
        kf.gnssTime = 4000.0;
        for (int k = 0; k < 100 && bMisAngleXY_Est; k++)
            mainloop.CenteringRodCorrection_LSQ(ins, kf, CRClsq, bMisAngleXY_Est, 'M');
        EXPECT_EQ(bMisAngleXY_Est, 0) << r.ax;
        EXPECT_EQ(bINSRTK_MisAngleXY_Valid, r.accepted ? 1 : 0) << r.ax;
        EXPECT_EQ((InsRtkErrorState & ERROR_MISALIGNMENTANGLE) != 0, !r.accepted) << r.ax;
        if (r.accepted) {
            EXPECT_NEAR(INSRTK_MisAngle_X, r.ax, 1e-6);
            EXPECT_NEAR(INSRTK_MisAngle_Y, r.ay, 1e-6);
            EXPECT_EQ(mainloop.MisAngleEstProcess, 100);
            // The rod tip moves by the lever the estimator solved with.
            EXPECT_NEAR(ins.lvrPole.x, LeverArm_ARP.x - lrod * sin(r.ax * kDeg), 1e-9);
            EXPECT_NEAR(ins.lvrPole.y, LeverArm_ARP.y - lrod * sin(r.ay * kDeg), 1e-9);
        } else {
            EXPECT_EQ(mainloop.MisAngleEstProcess, 0);
            EXPECT_EQ(norm(ins.lvrPole - lvr0), 0.0);
        }
    }
    const std::string t = TakePrinted();
    EXPECT_NE(t.find("MisAngle = 1.500000, -1.500000 deg, GPSTime = 4000.00\r\n"),
              std::string::npos);
    EXPECT_NE(t.find("The MisAngle between centering rod and imu is too large!\r\n"),
              std::string::npos);
}
