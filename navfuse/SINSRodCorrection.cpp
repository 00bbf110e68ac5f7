// Centering-rod correction: the rod-tip filter with its shake-and-turn
// guidance, the rod checks once it has converged, and the rod/IMU angles
// from sightings of a known point.
#include <math.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"

// Corrects the lever to the rod tip in two independent ways. In the first, a filter refines
// RodVector from record to record, a schedule prompts the user to shake and turn until the
// filter's covariance is small, and a completion step accepts the result or sets error bits. In
// the second, least squares on sightings of a known point gives two rod angles, from which the
// lever is computed. Calling a method with on equal to 0 makes its next run start afresh.
int SINSLogic::CenteringRodCorrection(CSINS &ins, CCRCKF &filter, int on, char type)
{
    if (ResetSINSLogic)
        return 0;
    if (on == 0) {
        CRCKFInitDone = 0;
        return 0;
    }
    if (!CRCKFInitDone) {
        filter.Init(ins);
        CRCKFInitDone = 1;
    }
    // Only IMU samples advance the filter in time, while both record types correct it.
    if (type == 'B')
        filter.TimeUpdate(ins.ts);
    if (type == 'B' || type == 'M') {
        filter.HkUpdata(ins);
        filter.ZkUpdata(ins);
        filter.MeasUpdate(1, 1.0);
        filter.MeasUpdate(2, 1.0);
        // Xk is the estimated error of RodVector. It is cleared once subtracted, or the same
        // correction would be applied again: 0.020 with an error of 0.003 becomes 0.017, and then
        // must start from zero error.
        filter.RodVector = filter.RodVector - filter.Xk;
        filter.Xk = O31;
    }
    return 1;
}

int SINSLogic::CenteringRodCorrectionSchedule(CSINS &ins, CCRCKF &filter, int on, char type)
{
    if (ResetSINSLogic)
        return 0;
    if (on == 0) {
        CRCScheduleStarted = 0;
        // The state outlives the run, so a caller can still read that it completed.
        return CenteringRodCorrectionState;
    }
    if (!CRCScheduleStarted) {
        CenteringRodCorrectionState = 0;
        CRCScheduleStarted = 1;
    }
    const double sx = sqrt(filter.Pk.m00), sy = sqrt(filter.Pk.m11), sz = sqrt(filter.Pk.m22);
    // Finished when each standard deviation is at most 0.005 (a variance of 0.000025), or at the
    // fourth completed shake whatever the covariance.
    if ((sx <= 0.005 && sy <= 0.005 && sz <= 0.005) || ShakeCount > 3) {
        CenteringRodCorrectionState = CenteringRodCorrectionCompleted;
        CRCScheduleStarted = 0;
        SwingCountersStartOver();
        HorizSpeed = 0.0;
        RotationStartYaw = 0.0;
        ShakeCount = RotationCount = 0;
        return CenteringRodCorrectionState;
    }
    switch (CenteringRodCorrectionState) {
    case 0:
        // Old swing counts are dropped first, so that earlier motion is not taken for part of the
        // new shake.
        SwingCountersStartOver();
        CenteringRodCorrectionState = CenteringRodCorrectionShakingBackAndForth;
        break;
    case CenteringRodCorrectionShakingBackAndForth:
        if (Shake(ins, type) == 1) {
            ShakeCount++;
            CenteringRodCorrectionState = CenteringRodCorrectionRotating90Degrees;
            RotationStartYaw = ins.att.z / glv.deg;
            if (INSRTK_DebugOut)
                InsRTK_printf("Rotating 90 degrees!\r\n");
        }
        break;
    case CenteringRodCorrectionRotating90Degrees:
        // 70 of the prompted 90 degrees suffice: a turn begun at 10 degrees ends at 80.
        if (fabs(ins.att.z / glv.deg - RotationStartYaw) >= 70.0) {
            SwingCountersStartOver();
            CenteringRodCorrectionState = CenteringRodCorrectionShakingBackAndForth;
            if (INSRTK_DebugOut)
                InsRTK_printf("Shake back and forth!\r\n");
        }
        break;
    default:
        SwingCountersStartOver();
        CenteringRodCorrectionState = 0;
        break;
    }
    return CenteringRodCorrectionState;
}

void SINSLogic::CenteringRodCorrectionCompletion(CSINS &ins, CCRCKF &filter)
{
    const CVect3 d = filter.RodVector - ins.lvrPole;
    CenteringRodCorrectionEnable = 0;
    // The length is checked only before the rod is calibrated. A failure sets its bit but does not
    // stop the sideways checks below.
    if (!bRodCalibrated && fabs(d.z) > 0.05) {
        InsRtkErrorState |= ERROR_CENTERINGROD_LENGTH;
        if (INSRTK_DebugOut)
            InsRTK_printf("The length of centering rod is wrong!\r\n");
    }
    // A calibrated rod has the tighter limit: a sideways change of 0.02 sets the change bit here,
    // while an uncalibrated rod with the same 0.02 is accepted.
    if (bRodCalibrated && (fabs(d.x) > 0.01 || fabs(d.y) > 0.01)) {
        InsRtkErrorState |= ERROR_MISALIGNMENTANGLE_CHANGE;
        if (INSRTK_DebugOut)
            InsRTK_printf("The misalignment angle changes two much!\r\n");
    } else if (fabs(d.x) > 0.03 || fabs(d.y) > 0.03) {
        InsRtkErrorState |= ERROR_MISALIGNMENTANGLE;
        if (INSRTK_DebugOut)
            InsRTK_printf("The misalignment angle between centering rod and imu is two much!\r\n");
    } else {
        // Only the sideways parts are taken over; the z part of the lever keeps its value.
        ins.lvrPole.x = filter.RodVector.x;
        ins.lvrPole.y = filter.RodVector.y;
    }
    if (INSRTK_DebugOut)
        InsRTK_printf("poleXYZ = %lf %lf %lf\r\n", filter.RodVector.x, filter.RodVector.y,
                      filter.RodVector.z);
}

int SINSLogic::CenteringRodCorrection_LSQ(CSINS &ins, CSINSKF &kf, CCRCLSQ &est, unsigned char on,
                                          char type)
{
    if (ResetSINSLogic)
        return 0;
    if (on == 0) {
        est.Reset();
        return 0;
    }
    // The lever the estimator solves with; the accepted correction uses the
    // same one.
    const double lrod = fabs(LeverArm_ARP.z) + CenteringRodLength;
    const CVect3 w = LeverArm_ARP - LeverArm_GNSS;
    if (type != 'M' || kf.gnssFlag != 4)
        return 0;
    // Offset from the antenna to the known point, brought to metres and then into the body frame.
    const CVect3 u = (ins.Cn2b * inv(ins.Mpv)) * PosDiff(MisAngleMeasPoint, kf.posGNSS);
    double uu[3] = {u.x, u.y, u.z}, ww[3] = {w.x, w.y, w.z};
    double x[2] = {0.0, 0.0};
    if (est.LSQCRCMisAngle(uu, ww, lrod, x, &MisAngleEstProcess) == 0)
        return 0;
    const double limit = 2.0 * glv.deg;
    // Both angles within 2 degrees either way (a finite solution only).
    if (fabs(x[0]) < limit && fabs(x[1]) < limit &&
        !(InsRtkErrorState & ERROR_MISALIGNMENTANGLE)) {
        MisAngleEstProcess = 100;
        bMisAngleXY_Est = 0;
        // The configured angles are kept in degrees while the estimator works in radians, hence
        // the conversions here and below.
        MisAngleX_Config = x[0] / glv.deg;
        MisAngleY_Config = x[1] / glv.deg;
        bINSRTK_MisAngleXY_Valid = 1;
        INSRTK_MisAngle_X = MisAngleX_Config;
        INSRTK_MisAngle_Y = MisAngleY_Config;
        // The tilt shifts the tip sideways by lrod times the sine: 2 m at 1 degree gives about
        // 0.035 m.
        ins.lvrPole.x = LeverArm_ARP.x - lrod * sin(MisAngleX_Config * glv.deg);
        ins.lvrPole.y = LeverArm_ARP.y - lrod * sin(MisAngleY_Config * glv.deg);
        if (INSRTK_DebugOut)
            InsRTK_printf("MisAngle = %lf, %lf deg, GPSTime = %.2f\r\n", MisAngleX_Config,
                          MisAngleY_Config, kf.gnssTime);
    } else {
        // Small angles also end up here while ERROR_MISALIGNMENTANGLE is still set, whether by an
        // earlier solution or by CenteringRodCorrectionCompletion.
        MisAngleEstProcess = 0;
        InsRtkErrorState |= ERROR_MISALIGNMENTANGLE;
        bMisAngleXY_Est = 0;
        // Drops the collected sightings, so that the next attempt does not build on the rejected
        // ones.
        est.Reset();
        if (INSRTK_DebugOut)
            InsRTK_printf("The MisAngle between centering rod and imu is too large!\r\n");
    }
    // An accepted solution returns 0 too; bINSRTK_MisAngleXY_Valid is what tells it apart.
    return 0;
}
