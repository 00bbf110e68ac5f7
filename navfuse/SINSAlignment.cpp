// Alignment: levelling and heading from a pole swung about its tip (or the
// yaw-estimator bank's attitude of a walking user), then the dynamic
// alignment that refines it while the user shakes and turns the pole, and
// the hand-over to the working stage.
#include <math.h>

#include "DR.h"
#include "DRBridge.h"
#include "EKFGSF_yaw.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"

namespace {

// Carries the solution from a rough attitude to the working stage, driven by event type: 'B' does
// the inertial work, 'M' the GNSS work. A coarse method returns 1 once it has filled AlignAtt,
// AlignVel and AlignPos. DynamicProcess then runs mechanization and filters before the stage
// machine, which judges the covariance they have just produced, and completion sets SINSState to
// SINSCustomerUse. The coarse methods that yield an attitude and the dynamic stage do nothing
// while ResetSINSLogic is raised. Trouble found later is answered by raising that flag, so
// alignment starts again instead of being repaired in place.
const double kRe = 6378137.0;

// Splits the coarse stage: CoarseAlignment leaves when this holds and FreeCoarseAlignment when it
// does not, so one epoch never runs both.
bool fastFree() { return bFreeAlignment == 1 && bInitFast == 1; }

bool rodMode() { return INSRTKConfigInfo.SurveyModel == ROD; }

// Free alignment applies to every product but the bottom laser in laser mode.
bool freeAlignmentTests()
{
    return fastFree() &&
           !(INSRTKConfigInfo.PartNumber == Laser && INSRTKConfigInfo.SurveyModel == LASER);
}

// Replaces the whole measurement noise diagonal, so earlier tuning of it is lost. a and aUp are
// standard deviations in metres; the horizontal ones are divided by the Earth radius because the
// filter's latitude and longitude are in radians. With a = 0.005 the sigma is about 7.8e-10 rad,
// and its square goes into Rt.
void setRt(CSINSKF &kf, double a, double aUp)
{
    const double s[12] = {0.06, 0.06, 0.06, a / kRe, a / kRe, aUp,
                          0.1,  0.1,  0.1,  0.1 / kRe, 0.1 / kRe, 1.0};
    for (int i = 0; i < 12; i++)
        kf.Rt(i) = s[i] * s[i];
}

// Merely raises the flag: the caller keeps running until it returns, and the stages see the
// request on their next entry.
void requestRestart() { ResetSINSLogic = 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Coarse alignment

int SINSLogic::CoarseAlignment(CSINS &ins, CSINSKF &kf, char type)
{
    if (fastFree() || ResetSINSLogic)
        return 0;
    // AlignAtt is the lasting copy of the attitude. Rebuilding the quaternion from it on entry
    // lets the levelling or heading written by the previous epoch take effect.
    CoarseQnb = a2qua(AlignAtt);
    if (type == 'B') {
        const CVect3 phi = (ins.imu.gyro - ins.eb) * ins.imu.dt;
        // Coning correction: one twelfth of the cross product of the previous and present angle
        // increments makes up for the rotation axis moving between samples. PhimPrev may be
        // replaced only after this line.
        const CVect3 rv = phi + (PhimPrev * phi) * 0.0833333333333333;
        // The increment is measured in body axes, so it multiplies from the right.
        CoarseQnb = normlize(CoarseQnb * rv2q(rv));
        PhimPrev = phi;
        // Summed here and averaged at the next fix; the mean specific force is what levelling
        // uses.
        CoarseAccSum = CoarseAccSum + (ins.imu.acc - ins.db);
        CoarseCount++;
    }
    CoarseCb2n = q2mat(CoarseQnb);
    AlignAtt = q2att(CoarseQnb);
    // Leaving here keeps the sums growing, so an 'M' event with flag 0 does not cut the averaging
    // interval.
    if (type != 'M' || kf.gnssFlag == 0)
        return 0;

    if (kf.gnssFlag == 4) {
        if (bFirstFix) {
            // Init must come first: it recomputes Mpv for this latitude, and the next line inverts
            // Mpv to turn radians into metres.
            ins.Init(AlignAtt, kf.vnGNSSDiff, kf.posGNSS);
            CoarseStartPos = inv(ins.Mpv) * kf.posGNSS;
            CoarseStartLLH = kf.posGNSS;
            bFirstFix = 0;
        } else {
            // The start point in metres plus the way from it, so that a pole
            // on the date line does not jump by the Earth's circumference.
            const CVect3 p = CoarseStartPos + inv(ins.Mpv) * PosDiff(kf.posGNSS, CoarseStartLLH);
            // Vector from rod tip to antenna, turned into the navigation frame with the present,
            // still uncertain yaw. The heading fit compares it with the antenna's path.
            const CVect3 b = CoarseCb2n * (ins.lvr - ins.lvrPole);
            const double D = normXY(p - CoarseStartPos);
            double c = cos(AlignAtt.x) * cos(AlignAtt.y);
            // Rounding could push the cosine just outside [-1, 1], where acos gives NaN.
            c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
            const double theta = acos(c);
            const double L = ins.lvr.z - ins.lvrPole.z;
            // A pole of height L tilted by theta about its tip moves its top by L sin(theta) from
            // upright. For L = 1.8 m, theta = 20 degrees and D = 0.5 m the expected shift is 0.616
            // m and e is 0.116 m.
            const double e = fabs(D - L * sin(theta));
            CoarseSpeed = normXY(kf.vnGNSSDiff);
            // Two epochs with no main-IMU sample between them have nothing
            // to level from: this epoch does not level.
            const bool haveAcc = CoarseCount > 0;
            if (haveAcc)
                CoarseAccSum = CoarseAccSum * (1.0 / CoarseCount);
            // Heading needs motion and a path that fits a swing about the tip: the second test
            // amounts to 0 < D < 2 L sin(theta). A pole that is carried away fails it.
            if (CoarseSpeed > 0.1 && L * sin(theta) > e) {
                double a[3] = {p.x, p.y, p.z}, bb[3] = {b.x, b.y, b.z},
                       cc[3] = {CoarseStartPos.x, CoarseStartPos.y, CoarseStartPos.z};
                if (HeadingLSQ.LSQHeadingInit(a, bb, cc, e * e, &DeltaYaw) == 1) {
                    AlignAtt.z += DeltaYaw;
                    AlignVel = kf.vnGNSSDiff;
                    AlignPos = kf.posGNSS;
                    if (INSRTK_DebugOut)
                        InsRTK_printf("Heading = %lf, GPSTime: %.4f\r\n", AlignAtt.z / glv.deg,
                                      kf.gnssTime);
                    return 1;
                }
            } else if (haveAcc && CoarseSpeed <= 0.1 && CoarseSpeedPrev <= 0.1 &&
                       fabs(ins.imu.gyro.x) < 0.174 && fabs(ins.imu.gyro.y) < 0.174 &&
                       fabs(ins.imu.gyro.z) < 0.174) {
                // InclinationAngle returns a zero heading, so the yaw is saved and put back.
                const double yaw = AlignAtt.z;
                AlignAtt = ins.InclinationAngle(CoarseAccSum);
                AlignAtt.z = yaw;
                CoarseQnb = normlize(a2qua(AlignAtt));
            }
            CoarseSpeedPrev = CoarseSpeed;
        }
    }
    // Clearing after an epoch that did not finish makes the next mean cover a single GNSS
    // interval.
    CoarseAccSum = O31;
    CoarseCount = 0;
    return 0;
}

int SINSLogic::FreeCoarseAlignment(CSINS &, CSINSKF &kf, char type)
{
    if (!fastFree() || ResetSINSLogic)
        return 0;
    // In degrees, with a floor of 0.1 rad, about 5.7 degrees. The floor lies under the limit of
    // 10, so it cannot block the alignment by itself.
    const double sigma = fmax(sqrt((double)ekfgsf.getYawVar()) / glv.deg, 0.1 / glv.deg);
    if (type != 'M')
        return 0;
    const double speed = normXY(kf.vnGNSS);
    // Written as a negated conjunction so that a NaN speed is refused too.
    if (!(speed > 0.5 && ekfgsf.isActive() && sigma < 10.0 &&
          WeekDiff(kf.gnssTime - GyroOverTime) > 1.99))
        return 0;
    const double psi = ekfgsf.getYaw();
    const CVect3f e = m2attNED(q2matNED(ekfgsf.ahrs[0].q));
    if (INSRTK_DebugOut)
        InsRTK_printf("Get Combined Yaw: %f deg, GPStk = %.4lf, GPSvel = %lf\n", -psi / glv.deg,
                      kf.gnssTime, speed);
    // The estimator works in north-east-down, so the first two angles swap places and the yaw
    // changes sign: psi = 30 degrees becomes a heading of -30. Tilt comes from the bank's first
    // filter, yaw from the combined estimate.
    AlignAtt = CVect3(e.y, e.x, -psi);
    AlignVel = kf.vnGNSS;
    AlignPos = kf.posGNSS;
    // Also starts the 15 s limit that DynamicProcess puts on free alignment.
    FreeAlignTime = kf.gnssTime;
    return 1;
}

int SINSLogic::FreeCoarseAlignmentSPAttitudeTH(CSINSKF &kf, char type)
{
    if (type != 'M' || kf.gnssFlag == 0)
        return 0;
    // A fix of lower quality discards the window and the straight-motion verdict, while flag 0
    // above leaves both as they are.
    if (kf.gnssFlag != 4) {
        bSegStarted = 0;
        SegPathLength = 0.0;
        bStraightMotion = 0;
        return 0;
    }
    if (!bSegStarted) {
        SegStartPos = SegLastPos = kf.posGNSS;
        SegStartTime = kf.gnssTime;
        bSegStarted = 1;
        return 0;
    }
    const CMat3 toMetres = inv(ins.Mpv);
    SegPathLength += norm(toMetres * PosDiff(kf.posGNSS, SegLastPos));
    SegLastPos = kf.posGNSS;
    // Straightness is chord against path. In a window of 2.2 s, walking 2.2 m ahead gives a chord
    // of 2.2 > 1.1 and passes; pacing to and fro with a chord of 0.3 m does not.
    if (WeekDiff(kf.gnssTime - SegStartTime) > 2.0) {
        const double chord = norm(toMetres * PosDiff(kf.posGNSS, SegStartPos));
        if (chord > 0.5 * SegPathLength && SegPathLength > 1.5 && normXY(kf.vnGNSSDiff) > 0.2) {
            // Stays set when a later window bends; here it is cleared only by a fix of lower
            // quality.
            bStraightMotion = 1;
            if (INSRTKConfigInfo.SurveyModel != LASER) {
                if (RTK_Frequency == 5)
                    setRt(kf, 0.001, 0.001);
                else if (RTK_Frequency == 10)
                    setRt(kf, 0.002, 0.002);
            }
        }
        // The fix that closes a window opens the next, so no stretch of path is left out.
        SegStartPos = kf.posGNSS;
        SegStartTime = kf.gnssTime;
        SegPathLength = 0.0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Dynamic alignment

int SINSLogic::DynamicProcess(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                              CCRCKF &CRCkf, char type)
{
    if (ResetSINSLogic)
        return 0;
    // Must precede the schedule, which tests the covariance and speed updated here. A refused
    // mechanization step does not stop the schedule.
    DynamicAlignment(ins, ins_sub, kf, kf_sub, type);
    DynamicAlignmentState = DynamicAlignmentSchedule(ins, kf, type);

    if (freeAlignmentTests()) {
        if (type == 'M' && kf.gnssFlag == 4) {
            if (!bFreeTrackStarted) {
                FreeTrackLastPos = kf.posGNSS;
                bFreeTrackStarted = 1;
            } else if (normXY(kf.vnGNSSDiff) > 0.2) {
                // Slow epochs neither add length nor move the last position, so jitter at rest
                // does not build up; the next faster epoch adds the straight distance since the
                // last counted one.
                FreeTrackLength += normXY(inv(ins.Mpv) * PosDiff(kf.posGNSS, FreeTrackLastPos));
                FreeTrackLastPos = kf.posGNSS;
            }
        }
        // Gives up when 15 m of walking has left the heading sigma above 3.2 degrees, or after 15
        // s. The 0.001 test means a FreeAlignTime of zero sets no time limit.
        if ((FreeTrackLength > 15.0 && sqrt(kf.Pk(2, 2)) > 3.2 * glv.deg) ||
            (WeekDiff(ins.imu.time_tag - FreeAlignTime) > 15.0 && FreeAlignTime > 0.001)) {
            if (INSRTK_DebugOut)
                InsRTK_printf("##Free Alignment Err!! GPSTime: %.4f\r\n", ins.imu.time_tag);
            requestRestart();
            return 1;
        }
    }

    // The schedule sets bCRCInAlignment after two upward swings, so the rod estimate begins with
    // real motion.
    if (rodMode() && bCRCInAlignment)
        CenteringRodCorrection(ins, CRCkf, 1, type);
    // The result is 1 whether or not alignment has finished; completion shows in SINSState.
    if (DynamicAlignmentState != DynamicAlignmentCompleted)
        return 1;

    const CVect3 r = CRCkf.RodVector;
    if (bInitFast == 0 && rodMode()) {
        // The tolerance grows with length: 0.1 m for a 1.6 m rod, 0.125 m for 2 m. Failing this or
        // the next check records an error but does not hold back the hand-over.
        if (fabs(r.z - ins.lvrPole.z) > fabs(r.z / 1.6 * 0.1)) {
            InsRtkErrorState |= ERROR_CENTERINGROD_LENGTH;
            if (INSRTK_DebugOut)
                InsRTK_printf("The length of centering rod is wrong!\r\n");
        }
        if (fabs(r.x - ins.lvrPole.x) > 0.05 || fabs(r.y - ins.lvrPole.y) > 0.05) {
            InsRtkErrorState |= ERROR_MISALIGNMENTANGLE;
            if (INSRTK_DebugOut)
                InsRTK_printf("The misalignment angle between centering rod and imu is too "
                              "large!\r\n");
        } else {
            bRodCalibrated = 1;
            // Just the sideways components are adopted; the configured length stays. They are also
            // published through INSRTK_Pole_X and INSRTK_Pole_Y, unless the length check failed.
            ins.lvrPole.x = r.x;
            ins.lvrPole.y = r.y;
            if (!(InsRtkErrorState & ERROR_CENTERINGROD_LENGTH)) {
                bINSRTK_PoleXY_Valid = 1;
                INSRTK_Pole_X = r.x;
                INSRTK_Pole_Y = r.y;
            }
        }
    }
    if (INSRTK_DebugOut) {
        if (rodMode())
            InsRTK_printf("poleXYZ = %lf %lf %lf\r\n", r.x, r.y, r.z);
        InsRTK_printf("INSRTK Initialize Finished! GPSTime: %.4f\r\n", kf.gnssTime);
    }
    // Overrides the tighter noise that straight motion may have set during alignment.
    if (freeAlignmentTests())
        setRt(kf, 0.005, 0.005);
    AlignFinishTime = kf.gnssTime;
    ProgressUpdate(InsRtkProgress, 1);
    SINSState = SINSCustomerUse;
    return 1;
}

int SINSLogic::DynamicAlignment(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                                char type)
{
    int step = 0;
    if (type == 'B') {
        step = ins.Update(ins.imu.gyro, ins.imu.acc, ins.imu.dt);
        ins_sub.Update(ins_sub.imu.gyro, ins_sub.imu.acc, ins_sub.imu.dt);
        // When the main state refuses the step, its covariance must not advance either. The side
        // state has already been stepped by then.
        if (step != 0)
            return step;
        // The transition and noise matrices are built from the state just mechanized, before the
        // time update uses them.
        kf.FkUpdata(ins, ins.imu.dt);
        kf.GkUpdata(ins);
        kf.TimeUpdateOptimized33(ins, ins.imu.dt);
        kf_sub.TimeUpdateOptimized18(ins_sub, ins_sub.imu.dt);
    }
    if (type != 'B' && type != 'M')
        return step;
    const int q = GNSSQualityControl(ins, kf, type);
    kf.HkUpdata(ins);
    kf.posRef = O31;
    kf.ZkUpdata(ins);
    kf_sub.HkUpdata(ins_sub);
    kf_sub.posRef = O31;
    kf_sub.ZkUpdata(ins_sub);
    // Adaptation is enabled for rows 3 to 8 of the main filter, but just 3 to 5 of the side
    // filter.
    for (int r = 0; r < 12; r++)
        kf.adaptEnable(r) = (r >= 3 && r <= 8) ? 1.0 : 0.0;
    for (int r = 0; r < 12; r++)
        kf_sub.adaptEnable(r) = (r >= 3 && r <= 5) ? 1.0 : 0.0;
    if (q == 0) {
        for (unsigned code = 7; code <= 9; code++)
            kf.MeasUpdate(code, 1.0);
        // Feedback follows the three updates so that their joint correction enters the state once.
        // It shifts attitude, velocity and position, so lever must then recompute the antenna
        // values.
        kf.KFFeedback(ins, "avpedGC");
        ins.lever(ins.lvr);
        if (!bOddEpoch) {
            for (unsigned code = 7; code <= 9; code++)
                kf_sub.MeasUpdate(code, 1.0);
            kf_sub.KFFeedback(ins_sub, "avpedS");
            ins_sub.lever(ins_sub.lvr);
        }
    }
    return step;
}

// HorizSpeed is deliberately not part of this: Shake needs the last speed to recognise the next
// threshold crossing.
void SINSLogic::SwingCountersStartOver()
{
    SwingTime = 0.0;
    SwingUpCount = SwingDownCount = 0;
}

int SINSLogic::DynamicAlignmentSchedule(CSINS &ins, CSINSKF &kf, char type)
{
    if (ResetSINSLogic)
        return 0;
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    double A, H;
    // Zero thresholds make the count test pass at once; only rod mode without fast initialisation
    // demands shakes and turns.
    unsigned S = 0, R = 0;
    if (rodMode()) {
        if (bInitFast == 1) {
            if (bFreeAlignment == 1 && bStraightMotion == 0) {
                const bool fine = (cfg.PartNumber == Wexo || cfg.PartNumber == Pyrr) &&
                                  cfg.ImuModel == SMI130_SCA3300;
                A = H = fine ? 1.0 : 1.8;
            } else {
                A = SPAttTH_Config;
                H = SPHeadingTH_Config;
            }
        } else {
            A = 0.5;
            H = 1.5;
            S = ShakeCountTH_Config;
            R = RotCountTH_Config;
        }
    } else if (bInitFast_Laser == 1) {
        A = SPAttTH_Laser_Config;
        H = SPHeadingTH_Laser_Config;
    } else {
        A = 1.0;
        H = 0.8;
    }

    const CVect3 sigma(sqrt(kf.Pk(0, 0)) / glv.deg, sqrt(kf.Pk(1, 1)) / glv.deg,
                       sqrt(kf.Pk(2, 2)) / glv.deg);
    const bool fixed = type == 'M' && kf.gnssFlag == 4;
    const bool counts = ShakeCount >= S && RotationCount >= R;
    // Completion needs a fixed GNSS epoch. The second route accepts the dead-reckoning heading,
    // with a deviation below 1.0, in place of the filter's sigmas.
    if ((fixed && sigma.x <= A && sigma.y <= A && sigma.z <= H && counts) ||
        (cfg.ImuModel == ICM42688 && cfg.SurveyModel == LASER && fixed && counts &&
         DRResultValid() && DR_Navi_Output.att_std[2] < 1.0)) {
        SwingCountersStartOver();
        // The switch below sees this state in the same call, so completion must also meet the
        // limits of 2.5 and 12 degrees there. That matters for the second route, which has not
        // looked at the sigmas.
        DynamicAlignmentState = DynamicAlignmentCompleted;
        ShakeCount = RotationCount = 0;
        HorizSpeed = 0.0;
        RotationStartYaw = 0.0;
        if (INSRTK_DebugOut)
            InsRTK_printf("SP_Att: %lf, %lf, %lf\r\n", sigma.x, sigma.y, sigma.z);
    }

    switch (DynamicAlignmentState) {
    case 0:
        break;
    case DynamicAlignmentShakingBackAndForth:
        ProgressUpdate(InsRtkProgress, 0);
        if (Shake(ins, type) == 1) {
            // Raised just around ProgressUpdate, so one finished shake is reported once.
            ShakeDoneFlag = 1;
            ProgressUpdate(InsRtkProgress, 0);
            ShakeDoneFlag = 0;
            ShakeCount++;
            // This mode alternates shakes with quarter turns. The counters are left alone here,
            // because finishing the turn clears them; other modes clear them now and shake again.
            if (rodMode() && bInitFast == 0) {
                DynamicAlignmentState = DynamicAlignmentRotating90Degrees;
                RotationStartYaw = ins.att.z / glv.deg;
                if (INSRTK_DebugOut)
                    InsRTK_printf("Rotating 90 degrees!\r\n");
            } else {
                SwingCountersStartOver();
            }
        }
        if (SwingUpCount >= 2 && bInitFast == 0)
            bCRCInAlignment = 1;
        break;
    case DynamicAlignmentRotating90Degrees: {
        double d = fabs(ins.att.z / glv.deg - RotationStartYaw);
        // Undoes the wrap at 180 degrees: from 170 to -170 the raw difference is 340, the real
        // turn 20. Differences from 180 to 270 need no folding, since the real turn is then at
        // least 90 anyway.
        if (d > 270.0)
            d = fabs(d - 360.0);
        if (d > 90.0) {
            RotationDoneFlag = 1;
            ProgressUpdate(InsRtkProgress, 0);
            RotationDoneFlag = 0;
            SwingCountersStartOver();
            DynamicAlignmentState = DynamicAlignmentShakingBackAndForth;
            RotationCount++;
            if (INSRTK_DebugOut)
                InsRTK_printf("Shake back and forth!\r\n");
        }
        break;
    }
    case DynamicAlignmentCompleted:
        // A sigma that is not a number counts as too large.
        if (!(sigma.x < 2.5 && sigma.y < 2.5 && sigma.z < 12.0)) {
            SwingCountersStartOver();
            DynamicAlignmentState = DynamicAlignmentShakingBackAndForth;
            if (INSRTK_DebugOut) {
                InsRTK_printf("Shake back and forth!\r\n");
                InsRTK_printf("SqrtAttPk = %lf %lf %lf\r\n", sigma.x, sigma.y, sigma.z);
            }
        }
        break;
    default:
        SwingCountersStartOver();
        break;
    }
    return DynamicAlignmentState;
}

int SINSLogic::Shake(CSINS &ins, char type)
{
    if (type != 'B' && type != 'M')
        return 0;
    const unsigned n = (rodMode() && bInitFast == 0) ? ShakeCountOnceTH_Config : 3;
    SwingTime += ins.ts;
    const double vPrev = HorizSpeed;
    HorizSpeed = normXY(ins.vn);
    // Separate thresholds keep jitter from counting: a swing begins by rising through 1.0 m/s and
    // ends by falling through 0.6. Speeds 0.9, 1.2, 0.8, 0.5 give one up and one down if the edges
    // are 0.1 s apart. An edge that comes too soon is dropped, not postponed.
    if (vPrev <= 1.0 && HorizSpeed > 1.0 && SwingTime >= 0.1) {
        SwingUpCount++;
        SwingTime = 0.0;
    }
    // Falls before the first counted rise are ignored, so a sequence starts with an upward swing.
    if (vPrev > 0.6 && HorizSpeed <= 0.6 && SwingTime >= 0.1 && SwingUpCount != 0) {
        SwingDownCount++;
        SwingTime = 0.0;
    }
    return (SwingUpCount >= n && SwingDownCount >= n && HorizSpeed <= 0.4 &&
            ins.att.x / glv.deg <= 10.0 && ins.att.y / glv.deg <= 10.0)
               ? 1
               : 0;
}

int SINSLogic::TrajectoryConsistencyCheck(CSINS &ins, CSINSKF &kf, char type)
{
    if (type != 'M')
        return 0;
    // The first 'M' call just stores the aligned position as the common origin of both tracks.
    if (!bTrajStarted) {
        TrajStartPos = AlignPos;
        bTrajStarted = 1;
        return 0;
    }
    const CMat3 toMetres = inv(ins.Mpv);
    const CVect3 g = toMetres * PosDiff(kf.posGNSS, TrajStartPos);
    CVect3 i;
    const IMUMODEL m = INSRTKConfigInfo.ImuModel;
    if ((m == ICM42688 || m == ICM42688_500 || m == SCA1633) && DRResultValid()) {
        // Dead reckoning reports degrees; PosDiff needs radians.
        const CVect3 dr(DR_Navi_Output.pos[0] * glv.deg, DR_Navi_Output.pos[1] * glv.deg,
                        DR_Navi_Output.pos[2]);
        i = toMetres * PosDiff(dr, TrajStartPos);
    } else {
        i = toMetres * PosDiff(ins.posL, TrajStartPos);
    }
    const double dG = normXY(g), dI = normXY(i);
    double alpha = 0.0;
    // Under 0.3 m the direction of the GNSS track is mostly noise, so no new angle is formed.
    if (dG > 0.3) {
        if (dI < 0.001) {
            // No inertial track to compare: a disagreement, and the angle
            // of the last comparison stays.
            TrajErrCount++;
            alpha = TrajAnglePrev;
        } else {
            // Angle between the two tracks from their dot product: (3, 4) against (4, 3) gives
            // 24/25 = 0.96, or 16.3 degrees, which counts as an error above 15.
            double c = (g.x * i.x + g.y * i.y) / (dG * dI);
            c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
            alpha = acos(c) / glv.deg;
            // A jump of more than 5 degrees counts only in straight motion, and the first angle
            // has no predecessor to compare with.
            if (bTrajAngleStarted && fabs(TrajAnglePrev - alpha) > 5.0 && bStraightMotion == 1)
                TrajErrCount++;
            if (!bTrajAngleStarted)
                bTrajAngleStarted = 1;
            TrajAnglePrev = alpha;
            if (alpha > 15.0)
                TrajErrCount++;
        }
    }
    const double lim = bStraightMotion == 1 ? 0.28 : 2.5;
    // A single counted error is enough for a restart. The much tighter angle limits apply only in
    // the working stage, and there the stored angle is tested even when this epoch formed none.
    if (TrajErrCount != 0 ||
        (SINSState == SINSCustomerUse && (alpha > lim || TrajAnglePrev > lim))) {
        if (INSRTK_DebugOut)
            InsRTK_printf("##TrajectoryCheck Err!! GPSTime: %.2f\r\n", kf.gnssTime);
        requestRestart();
    }
    return 0;
}
