// Laser mis-angle calibration in the working stage, and the camera model.
#include <math.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"

// Estimates two laser mounting angles from sightings of a known point, and projects body-frame
// points into a camera image. For the angles, each RTK-fixed epoch that passes the time, motion
// and spacing checks goes to one of two least-squares estimators, chosen by the product, until one
// reports a solution. The pixel calls share CameraK, CameraR and CameraT, which hold the
// constructor's values until SetVisualParam loads a configured camera.
int SINSLogic::LaserMisAngleCorrection(CSINS &ins, CSINSKF &kf, unsigned char on, char type)
{
    if (ResetSINSLogic)
        return 0;
    if (on == 0) {
        MisAnglePointCount = 0;
        BottomLaserLSQ.Reset();
        SideLaserLSQ.Reset();
        LastCalibPointPos = O31;
        return 0;
    }
    if (type != 'M' || kf.gnssFlag != 4 || LaserMeas.LaserDataValid != 1)
        return 0;
    const CVect3 &gp = kf.posGNSS;
    const double speed = sqrt(kf.vnGNSSDiff.x * kf.vnGNSSDiff.x + kf.vnGNSSDiff.y * kf.vnGNSSDiff.y);
    const CVect3 &w = ins.imu.gyro;
    // The inverse of Mpv turns latitude and longitude differences into metres, so moved is in
    // centimetres: a shift of 0.12 m gives 12 and passes, 0.08 m gives 8 and does not.
    const double moved = 100.0 * norm(inv(ins.Mpv) * (gp - LastCalibPointPos));
    // The tests are written as negated comparisons so that a NaN is refused as well. At 5 Hz the
    // laser reading may be up to 0.21 s from the epoch, and WeekDiff keeps that true across the
    // end of the week.
    if (!(fabs(WeekDiff(LaserMeas.time_tag - kf.gnssTime)) < 1.0 / RTK_Frequency + 0.01) ||
        !(speed <= 0.1) || !(fabs(w.x) < 0.174 && fabs(w.y) < 0.174 && fabs(w.z) < 0.174) ||
        !(moved > 10.0))
        return 0;
    // Tilt comes from ins_sub but heading from ins; the transpose turns navigation-frame offsets
    // into the body frame.
    const CMat3 C = ~a2mat(CVect3(ins_sub.att.x, ins_sub.att.y, ins.att.z));
    CVect3 u = C * (inv(ins.Mpv) * (MisAngleMeasPoint - gp));
    CVect3 lw = ins.lvrLaser - ins.lvr;
    double ua[3] = {u.x, u.y, u.z}, wa[3] = {lw.x, lw.y, lw.z}, x[2] = {0.0, 0.0};
    double dist = LaserMeas.LaserDistance;
    const PARTNUMBER pn = INSRTKConfigInfo.PartNumber;
    const bool laser = INSRTKConfigInfo.SurveyModel == LASER;
    const bool side = pn == Laser_Side || pn == Laser_Camera || pn == Laser_Camera2 ||
                      pn == Lundra || pn == Pavesk;
    int solved = 0;
    double *pair = nullptr;
    if (laser && pn == Laser) {
        solved = BottomLaserLSQ.LSQMisAngle(ua, wa, &dist, x);
        pair = BottomLaserMisAngle;
    } else if (laser && side) {
        solved = SideLaserLSQ.LSQMisAngle(ua, wa, x);
        pair = SideLaserMisAngle;
    }
    if (solved && pair) {
        pair[0] = x[0];
        pair[1] = x[1];
        if (INSRTK_DebugOut)
            InsRTK_printf("LaserMisAngle = %lf deg, %lf deg, GPSTime: %.2f\r\n", x[0] / glv.deg,
                          x[1] / glv.deg, kf.gnssTime);
        // The point that completes the solution is neither counted nor stored as the last
        // position.
        return 1;
    }
    LastCalibPointPos = gp;
    MisAnglePointCount++;
    if (INSRTK_DebugOut)
        InsRTK_printf("Position %d is Complete, Please Move to Next Position!\r\n",
                      MisAnglePointCount);
    return 0;
}

void SINSLogic::SetVisualParam(unsigned char camera)
{
    const double *in, *ex;
    if (camera == 0) {
        in = CameraB_Intrinsic_Config;
        ex = CameraB_Extrinsic_Config;
    } else if (camera == 1 || camera == 2) {
        in = CameraS_Intrinsic_Config;
        ex = CameraS_Extrinsic_Config;
    } else {
        // An unknown camera number keeps the matrices already loaded.
        return;
    }
    // The intrinsics are stored as both focal lengths, then both image centre coordinates.
    CameraK = CMat3(in[0], 0.0, in[2], 0.0, in[1], in[3], 0.0, 0.0, 1.0);
    CameraR = a2mat(CVect3(ex[0], ex[1], ex[2]));
    CameraT = CVect3(ex[3], ex[4], ex[5]);
}

// Pixel of a body-frame point; a point on the camera's image plane (depth
// within 1 mm of zero) has none and gives (0, 0).
static void project(const CMat3 &K, const CMat3 &R, const CVect3 &T, const CVect3 &q, int &u,
                    int &v)
{
    // R turns camera axes into body axes and T is the camera's place in the body, so the transpose
    // undoes the rotation.
    const CVect3 p = ~R * (q - T);
    if (!(fabs(p.z) >= 0.001)) {
        u = v = 0;
        return;
    }
    // Adding 0.5 makes the cast round positive values: with focal length 700, centre 320, p.x 0.1
    // and p.z 2, fu is 355.5 and u is 355.
    const double fu = p.x * K.m00 / p.z + K.m02 + 0.5, fv = p.y * K.m11 / p.z + K.m12 + 0.5;
    // Casting a NaN or a value beyond int is undefined, so such a coordinate becomes 0.
    u = fabs(fu) < 2e9 ? (int)fu : 0;
    v = fabs(fv) < 2e9 ? (int)fv : 0;
}

void SINSLogic::GetRodPoint_Pixel_Calculate(int &u, int &v)
{
    project(CameraK, CameraR, CameraT, ins.lvrPole, u, v);
}

void SINSLogic::GetLaser_Pixel_Calculate(int &u, int &v)
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    CVect3 l;
    if (cfg.PartNumber == Laser_Camera2)
        l = cfg.GnssModel == Ombra ? CVect3(0.014, 0.047, -0.006) : CVect3(0.029, 0.064, -0.006);
    else if (cfg.PartNumber == Lundra && cfg.ImuModel == SMI230)
        l = CVect3(-0.011, 0.055, 0.031);
    else if (cfg.PartNumber == Lundra && cfg.ImuModel == ICM42688)
        l = CVect3(-0.011, 0.032, 0.098);
    else if (cfg.PartNumber == Pavesk && cfg.ImuModel == SMI230)
        l = CVect3(0.041, 0.044, -0.009);
    else if (cfg.PartNumber == Pavesk &&
             (cfg.ImuModel == ICM42688 || cfg.ImuModel == ICM42688_500))
        l = CVect3(0.04, 0.064, -0.009);
    const double D = Laser_Pixel_Distance_Config;
    const double a0 = LaserMisAngle_Config[0], a1 = LaserMisAngle_Config[1];
    CVect3 q;
    if (cfg.ImuModel == SMI130_SCA3300 || cfg.ImuModel == SMI230) {
        l.y += D;
        const double L = norm(l - ins.lvr);
        // The spot is placed at distance L from ins.lvr, not from the laser: with both angles zero
        // it lies L along y from there.
        q = CVect3(sin(a0), cos(a0) * cos(a1), sin(a1)) * L + ins.lvr;
    } else {
        q = l + CVect3(sin(a0) * cos(a1), cos(a0) * cos(a1), sin(a1)) * D;
    }
    project(CameraK, CameraR, CameraT, q, u, v);
}
