// The result of every record: validity, the measuring point, tilt and its
// direction, quality figures, pose, biases and progress, and the point of a
// measurement request.
#include <math.h>
#include <string.h>

#include "DR.h"
#include "DRBridge.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"

namespace {

// Turns accelerometer biases from m/s² into g for the export; the debug print multiplies by 1000
// as well to show mg.
const double kG = 9.80665;

bool laserMode() { return INSRTKConfigInfo.SurveyModel == LASER; }

bool sideLaserProduct()
{
    switch (INSRTKConfigInfo.PartNumber) {
    case Laser_Side:
    case Laser_Camera:
    case Laser_Camera2:
    case Lundra:
    case Pavesk: return true;
    default: return false;
    }
}

bool classicModel()
{
    return INSRTKConfigInfo.ImuModel == SMI130_SCA3300 || INSRTKConfigInfo.ImuModel == SMI230;
}

// Wider than DREngineProduct, which admits only the ICM42688 in three products. Belonging to this
// group therefore does not mean engine values exist, and drInUse must be asked before reading
// DR_Navi_Output.
bool drModel()
{
    const IMUMODEL m = INSRTKConfigInfo.ImuModel;
    return m == ICM42688 || m == ICM42688_500 || m == SCA1633;
}

// A DR model whose engine result may be used; otherwise the main solution
// serves (the engine's record is all zero while it waits or restarts).
bool drInUse()
{
    return drModel() && DRResultValid();
}

// Attitude matrix and position of the dead-reckoning engine.
CMat3 drCb2n()
{
    const DR_NAVI_STATE_OUT &d = DR_Navi_Output;
    // Undoes the order set in DRArmHandOver, which stores roll, pitch and negated yaw: the first
    // two are swapped and the third changes sign.
    return a2mat(CVect3(d.att[1], d.att[0], -d.att[2]));
}

CVect3 drPos()
{
    const DR_NAVI_STATE_OUT &d = DR_Navi_Output;
    // The engine keeps latitude and longitude in degrees, while ins.pos and kf.posGNSS are in
    // radians. Without the factor, the result could not stand in for ins.posL.
    return CVect3(d.pos[0] * glv.deg, d.pos[1] * glv.deg, d.pos[2]);
}

void put(double *dst, const CVect3 &v)
{
    dst[0] = v.x;
    dst[1] = v.y;
    dst[2] = v.z;
}

// Direction of the tilt in (0, 360] degrees from the antenna-to-point vector.
double tiltDirection(const CVect3 &ant2meas)
{
    // The added 180 reverses the vector, so the result is where the antenna lies as seen from the
    // point. A point due west of the antenna, (-1, 0), gives -90 + 180 = 90: the pole leans east.
    const double d = atan2Ex(ant2meas.x, ant2meas.y) / glv.deg + 180.0;
    // atan2 of a -0.0 east component gives -180, and the degree factor's pi
    // can put due north a hair above 360: both are 360.
    return (d <= 0.0 || d > 360.0) ? 360.0 : d;
}

}  // namespace

// Returns the stale-data bits instead of storing them in InsRtkErrorState, so they vanish by
// themselves once data flow again. The caller must merge them into the exported state. At an
// RTK_Frequency of 5, the GNSS limit is 2/5 + 0.1 = 0.5 s.
uint32_t SINSLogic::ExportValidity(NAVI_STATE_OUT &out, const CSINS &ins, const CSINSKF &kf,
                                   bool laserOk)
{
    const bool working = SINSState == SINSCustomerUse;
    uint32_t unusable = 0;
    // The point rests on the last GNSS epoch: once no epoch has come for
    // two epoch intervals it is not where the pole is any more.
    if (working && WeekDiff(ins.imu.time_tag - kf.gnssTime) > 2.0 / RTK_Frequency + 0.1)
        unusable |= ERROR_GNSSDATA_UNUSABLE;
    // The rod's direction rests on the last IMU sample taken: an epoch that
    // comes while the samples have stopped, or are dropped for coming out of
    // time order, would hang the rod at an old attitude on a new antenna
    // position. (The long gap, the attitude lost, is told when the samples
    // come back.)
    if (working && (WeekDiff(kf.gnssTime - ins.imu.time_tag) > 0.1 || DroppedImuTime > 0.1))
        unusable |= ERROR_IMUDATA_UNUSABLE;
    out.bvalid = working && (InsRtkErrorState & ~(uint32_t)ERROR_RTK_UNSTABLE) == 0 && laserOk &&
                 unusable == 0;

    // Quality: the heading sigma in whole degrees, capped before any
    // conversion (a NaN or huge sigma gives 99).
    out.Quality = 99;
    // Both figures start at the worst value and stay there unless the working stage has no error
    // bit and no stale data.
    out.LaserQuality = 99.0;
    if (working && InsRtkErrorState == 0 && unusable == 0) {
        const double sh = sqrt(kf.Pk(2, 2)) / glv.deg;
        const double q = ceil(sh);
        // Rounding up keeps the figure from flattering the heading: a sigma of 1.2 degrees exports
        // 2. A NaN fails both comparisons and gives 99.
        out.Quality = (q >= 0.0 && q < 99.0) ? (uint32_t)q : 99u;
        double lq = 0.0;
        if (classicModel())
            lq = !laserMode() ? sh
                              : (out.time_tag - AlignFinishTime > 15.0 ? sh / 5.0 : sh / 8.0);
        else if (drModel())
            lq = drInUse() ? fmin(2.5 * DR_Navi_Output.att_std[2], 10.0) : 99.0;
        // The comparison is written so that a NaN fails it and becomes 99. In classic laser mode,
        // a heading sigma of 1.2 degrees gives 1.2 / 8 = 0.15 during the first 15 s after
        // alignment and 1.2 / 5 = 0.24 later.
        out.LaserQuality = (lq <= 99.0) ? lq : 99.0;
    }
    return unusable;
}

// Called only when out.bvalid is set; otherwise the point, vector and tilt direction in the record
// are left untouched. The pole solution is written first, and the laser branches then overwrite
// the position and vector but not TiltDirection.
void SINSLogic::ExportMeasuringPoint(NAVI_STATE_OUT &out, const CSINS &ins, const CSINS &ins_sub,
                                     const CSINSKF &kf, const CVect3 &r, const CMat3 &C)
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    const bool laser = laserMode();
    const bool fixed = kf.gnssFlag == 4;
    const CVect3 rodR = ins.lvrPole - ins.lvr;
    // Uses the attitude saved at the last GNSS epoch, not the current one, because the antenna
    // position it is added to dates from that same epoch.
    const CVect3 ca = a2mat(AttAtGNSS) * rodR;
    // The inverse of Mpv turns radians of latitude and longitude into metres, so rod vectors can
    // be added directly. MeasPointPos is therefore in metres, unlike out.pos.
    const CVect3 base = inv(ins.Mpv) * kf.posGNSS;
    put(out.MeasPointPos, base + ca);
    put(out.Ant2MeasCorrect, ca);
    out.TiltDirection = tiltDirection(ca);
    if (laser && (cfg.PartNumber == Laser || (sideLaserProduct() && classicModel()))) {
        // gnssFlag is 4 only with a fixed epoch at hand. Otherwise the inertially carried antenna
        // position posL serves as the base.
        const CVect3 lbase = fixed ? base : inv(ins.Mpv) * ins.posL;
        CVect3 cr = C * r;
        put(out.MeasPointPos, lbase + cr);
        // The height component is replaced by the sub-solution's only after the position has been
        // written. MeasPointPos thus keeps the main attitude's height while Ant2MeasCorrect gets
        // the other one.
        cr.z = (ins_sub.Cb2n * r).z;
        put(out.Ant2MeasCorrect, cr);
    } else if (laser && sideLaserProduct() && drModel()) {
        const CVect3 lbase = fixed ? base : inv(ins.Mpv) * (drInUse() ? drPos() : ins.posL);
        const CVect3 cr = C * r;
        put(out.MeasPointPos, lbase + cr);
        put(out.Ant2MeasCorrect, cr);
    }
}

// Takes at most one point per request: MeasPointTaken blocks further points until the request, or
// the fresh laser reading, has gone. It runs before the validity is worked out because it can
// change InsRtkErrorState.
void SINSLogic::ExportRequestedPoint(NAVI_STATE_OUT &out, const CSINS &ins, const CSINS &ins_sub,
                                     const CSINSKF &kf, const CVect3 &r, const CMat3 &C,
                                     bool laserFresh)
{
    const bool laser = laserMode();
    const int posType = kf.gnssFlag;
    const double deg = glv.deg;
    const CVect3 &gnssPos = kf.posGNSS;
    CVect3 P, PE;
    if (RefPointState == 2 || (laser && laserFresh)) {
        // A bit left by an earlier epoch would fail the zero test below and block the point. It is
        // raised again further down if the present epoch is not fixed.
        InsRtkErrorState &= ~(uint32_t)ERROR_RTK_UNSTABLE;
        // A point is taken only in the working stage: during dynamic
        // alignment the attitude has not converged.
        if (posType == 4 && SINSState == SINSCustomerUse && MeasPointTaken == 0 &&
            InsRtkErrorState == 0 && (!laser || laserFresh)) {
            SampleState = SAMPLE_MEAR;
            // Angle between the body's vertical axis and the plumb line, from pitch and roll
            // together. With 30 degrees of each, the cosine is 0.75 and the tilt about 41.4
            // degrees, not 30 or 60.
            out.IncAngle = acos(cos(ins.att.x) * cos(ins.att.y)) / deg;
            if (!laser) {
                // The two bases need different levers. posGNSS is at the antenna, so the antenna
                // lever is taken off; ins.pos is at the origin of the levers, so the whole pole
                // lever applies.
                P = bGNSSPosTrusted ? gnssPos + ins.Mpv * (C * (ins.lvrPole - ins.lvr))
                                    : ins.pos + ins.Mpv * (C * ins.lvrPole);
            } else {
                P = gnssPos + ins.Mpv * (C * r);
                // Only the height comes from the sub-solution; the horizontal position stays with
                // the main one.
                P.z = (kf_sub.posGNSS + ins_sub.Mpv * (ins_sub.Cb2n * r)).z;
            }
            // The difference is taken in radians and then brought into metres, which the debug
            // print multiplies by 100 for centimetres.
            PE = inv(ins.Mpv) * (P - RefPointPos);
            MeasPointTaken++;
            if (INSRTK_DebugOut && bGNSSPosTrusted && !NeedAShack) {
                InsRTK_printf("INS deg, %lf %lf %lf %lf\r\n", ins.tk, ins.att.x / deg,
                              ins.att.y / deg, ins.att.z / deg);
                InsRTK_printf("Ins.eb dps, %lf, %lf, %lf\r\n", ins.eb.x / deg, ins.eb.y / deg,
                              ins.eb.z / deg);
                InsRTK_printf("Ins.db mg, %lf, %lf, %lf\r\n", ins.db.x * 1000 / kG,
                              ins.db.y * 1000 / kG, ins.db.z * 1000 / kG);
                InsRTK_printf("$Error cm, %.2lf, %.2lf, %.2lf, %.2lf, %.2lf\n", kf.gnssTime,
                              PE.x * 100, PE.y * 100, PE.z * 100, out.IncAngle);
            }
        } else if (posType != 0 && posType != 4 && SINSState > SINSCoarseAlignment &&
                   MeasPointTaken == 0) {
            // Also covers dynamic alignment, where DataExport does not touch this bit. The state
            // test relies on the enum listing coarse alignment before the later stages.
            InsRtkErrorState |= ERROR_RTK_UNSTABLE;
        }
    } else {
        // Re-arms the latch, so the next request can take a new point.
        MeasPointTaken = 0;
    }
    put(out.Ppos, P);
    put(out.PosError, PE);
}

// Saves the engine's biases, scales and covariance diagonal while its heading is good and rotation
// stays below 500 degrees per second. The group is flagged for reuse from the 1001st good record
// on. A failing record changes nothing within 60 s of TimeTag_Reuse; after that it clears the
// count and the flag.
void SINSLogic::ExportReuseGroup(const NAVI_STATE_OUT &out, const CSINS &ins)
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    const DR_NAVI_STATE_OUT &dr = DR_Navi_Output;
    const PARTNUMBER pn = cfg.PartNumber;
    const double hs = dr.att_std[2];
    const CVect3 &wm = ins.imu.gyro;
    const double lim = 500.0 * glv.deg;
    if (SINSState == SINSCustomerUse && cfg.ImuModel == ICM42688 && laserMode() && drInUse() &&
        ((pn == Lundra && hs < 0.08) || ((pn == Pavesk || pn == Laser_Camera2) && hs < 0.06)) &&
        fabs(wm.x) < lim && fabs(wm.y) < lim && fabs(wm.z) < lim) {
        // The sizes come from the destinations, so these must stay true arrays and the engine's
        // arrays must be at least as long.
        memcpy(GYRO_BIAS_REUSE, dr.gyro_bias, sizeof GYRO_BIAS_REUSE);
        memcpy(ACC_BIAS_REUSE, dr.acc_bias, sizeof ACC_BIAS_REUSE);
        memcpy(GYRO_SCALE_REUSE, dr.gyro_scale, sizeof GYRO_SCALE_REUSE);
        memcpy(PMATRIX_REUSE, dr.P_diag, sizeof PMATRIX_REUSE);
        Count_Reuse++;
        if (Count_Reuse > 1000) {
            TimeTag_Reuse = out.time_tag;
            bReset_Reuse = 1;
        }
    } else if (WeekDiff(out.time_tag - TimeTag_Reuse) > 60.0) {
        Count_Reuse = 0;
        bReset_Reuse = 0;
    }
}

// The order matters: the requested point may change the error bits, the validity reads them, and
// the measuring point needs both the validity and the attitude just saved. The camera comes last
// because it reads MeasPointPos and bvalid from the record.
void SINSLogic::DataExport(NAVI_STATE_OUT &out, CSINS &ins, CSINS &ins_sub, CSINSKF &kf,
                           VISUAL_MEASUREMENT *visual)
{
    // During a reset only the error state and time are refreshed; all other fields keep what the
    // caller passed in.
    if (ResetSINSLogic) {
        out.InsRtkErrorState = InsRtkErrorState;
        out.time_tag = ins.imu.time_tag;
        return;
    }
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    const bool laser = laserMode();
    const int posType = kf.gnssFlag;
    const double deg = glv.deg;
    out.time_tag = ins.imu.time_tag;
    out.fiq_time = ins.imu.fiq_time;

    // Laser reading fresh against this call's GNSS epoch.
    double dL = 99.0;
    if (laser && LaserMeas.LaserDataValid == 1 && posType != 0)
        dL = fabs(WeekDiff(LaserMeas.time_tag - kf.gnssTime));
    // Without a GNSS epoch in this call dL stays 99 and the reading counts as stale. At an
    // RTK_Frequency of 5, the reading may be up to 0.21 s away from the epoch.
    const bool laserFresh = LaserMeas.LaserDataValid == 1 && dL < 1.0 / RTK_Frequency + 0.01;

    // Vector from the antenna to the measuring point, body axes.
    const double d = LaserMeas.LaserDistance;
    const double a0 = LaserMisAngle_Config[0], a1 = LaserMisAngle_Config[1];
    CVect3 r = ins.lvrPole - ins.lvr;
    const bool sideDR = laser && sideLaserProduct() && drModel();
    if (laser && cfg.PartNumber == Laser) {
        r = (ins.lvrLaser - ins.lvr) + CVect3(d * sin(a0), d * sin(a1), 0.0);
    } else if (laser && sideLaserProduct() && classicModel()) {
        const double L = norm(ins.lvrLaser - ins.lvr);
        r = CVect3(sin(a0), cos(a0) * cos(a1), sin(a1)) * L;
    } else if (sideDR) {
        // lvrLaser already contains the distance along y, so d is taken off there and put back
        // along the corrected beam. Zero angles give back lvrLaser minus the antenna lever; a0 =
        // 0.01 with d = 10 moves the point about 0.1 m in x.
        r = CVect3(ins.lvrLaser.x, ins.lvrLaser.y - d, ins.lvrLaser.z) +
            CVect3(sin(a0) * cos(a1), cos(a0) * cos(a1), sin(a1)) * d - ins.lvr;
    }
    // The matrix must belong to the same solution as r. It is shared by the requested point and
    // the measuring point, so the two cannot use different attitudes.
    const CMat3 C = sideDR && drInUse() ? drCb2n() : ins.Cb2n;
    const CVect3 gnssPos = kf.posGNSS;

    // A measurement request, or a fresh laser reading in laser mode.
    ExportRequestedPoint(out, ins, ins_sub, kf, r, C, laserFresh);

    const bool working = SINSState == SINSCustomerUse;
    // A fixed epoch of the working stage clears the unstable bit, any other
    // epoch raises it (the validity ignores it, the quality does not).
    if (working && posType == 4)
        InsRtkErrorState &= ~(uint32_t)ERROR_RTK_UNSTABLE;
    else if (working && posType != 0)
        InsRtkErrorState |= ERROR_RTK_UNSTABLE;
    // Must follow the update of the unstable bit, since the quality depends on it. Pole mode
    // passes true because no laser reading is needed there.
    const uint32_t unusable = ExportValidity(out, ins, kf, !laser || laserFresh);
    if (working)
        out.IncAngle = acos(cos(ins.att.x) * cos(ins.att.y)) / deg;
    // Records without an epoch keep the saved attitude, which ExportMeasuringPoint pairs with the
    // last GNSS position.
    if (working && posType != 0)
        AttAtGNSS = ins.att;
    if (out.bvalid)
        ExportMeasuringPoint(out, ins, ins_sub, kf, r, C);

    // The whole value is exported if either of its two low bits is set: 5 goes out as 5, but 4
    // goes out as 0.
    out.SampleState = (SampleState & 3) ? (uint32_t)SampleState : 0u;

    const DR_NAVI_STATE_OUT &dr = DR_Navi_Output;
    if (classicModel() || (drModel() && !drInUse())) {
        put(out.att, ins.att / deg);
        put(out.vel, ins.vnL);
        put(out.eb, ins.eb / deg);
        put(out.db, ins.db / kG);
    } else if (drModel()) {
        // Forward, right, down becomes right, forward, up: the first two components swap and the
        // third changes sign, for attitude, velocity and biases alike.
        put(out.att, CVect3(dr.att[1], dr.att[0], -dr.att[2]) / deg);
        put(out.vel, CVect3(dr.vel[1], dr.vel[0], -dr.vel[2]));
        put(out.eb, CVect3(dr.gyro_bias[1], dr.gyro_bias[0], -dr.gyro_bias[2]) / deg);
        put(out.db, CVect3(dr.acc_bias[1], dr.acc_bias[0], -dr.acc_bias[2]) / kG);
    }
    // In pole mode, a set unstable bit makes records between epochs report mode 0 rather than 6.
    if (posType != 0 || (!laser && (InsRtkErrorState & ERROR_RTK_UNSTABLE))) {
        out.PosMode = (uint8_t)posType;
        put(out.pos, CVect3(gnssPos.x / deg, gnssPos.y / deg, gnssPos.z));
    } else {
        out.PosMode = 6;
        if (drInUse() && laser)
            put(out.pos, CVect3(dr.pos[0], dr.pos[1], dr.pos[2]));
        else
            put(out.pos, CVect3(gnssPos.x / deg, gnssPos.y / deg, gnssPos.z));
    }

    // Reads each matrix as nine consecutive doubles from m00, which relies on its members being
    // stored row by row without gaps.
    const double *kg = &ins.Kg.m00, *ka = &ins.Ka.m00;
    for (int i = 0; i < 9; i++) {
        out.Kg[i] = kg[i];
        out.Ka[i] = ka[i];
    }
    if ((cfg.ImuModel == ICM42688 || cfg.ImuModel == ICM42688_500) && drInUse()) {
        // Indices 0, 4 and 8 are the diagonal; the other entries keep the main solution's values
        // copied above.
        out.Kg[0] = dr.gyro_scale[0] * 1000.0;
        out.Kg[4] = dr.gyro_scale[1] * 1000.0;
        out.Kg[8] = dr.gyro_scale[2] * 1000.0;
    }

    out.InsRtkProgress = InsRtkProgress;
    // The stale-data bits go only into the record, not into the member, so they cannot block later
    // processing.
    out.InsRtkErrorState = InsRtkErrorState | unusable;
    out.SINSState = SINSState;
    if (laser)
        out.MisAnglePointCount = MisAnglePointCount;
    out.DynamicAlignmentState = DynamicAlignmentState;
    out.CenteringRodCorrectionState = CenteringRodCorrectionState;
    out.NeedAShack = NeedAShack;
    out.MisAngleEstProcess = MisAngleEstProcess;

    if (INSRTK_DebugOut > 2 && posType != 0)
        InsRTK_printf("$OutPut: %.4lf, %d, %d, %d, %.4lf, %.9lf, %.9lf, %.4lf, %.4lf, %.4lf, %.4lf, "
                      "%.4lf, %.4lf, %.4lf, %d, %.4lf\r\n",
                      out.time_tag, out.SINSState, (int)out.InsRtkProgress, out.NeedAShack,
                      out.LaserQuality, out.pos[0], out.pos[1], out.pos[2], out.att[0], out.att[1],
                      out.att[2], out.Ant2MeasCorrect[0], out.Ant2MeasCorrect[1],
                      out.Ant2MeasCorrect[2], out.bvalid, out.IncAngle);

    if (laser && laserFresh && posType != 0)
        out.LaserMeas = LaserMeas;

    // A quality of 2 or less also implies that no error bit is set and no data are stale, since
    // those cases leave it at 99.
    if (working && out.Quality <= 2) {
        out.bIMUBiasValid = 1;
        const double eb[3] = {ins.eb.x, ins.eb.y, ins.eb.z}, db[3] = {ins.db.x, ins.db.y, ins.db.z};
        const unsigned pt = (unsigned)posType, st = (unsigned)SINSState;
        SmoothedIMUBias(eb, db, &out, &pt, &st);
    }
    ExportReuseGroup(out, ins);
    ExportCamera(out, ins, kf, visual);
}

namespace {

// Truncation toward zero of a pixel value; values no image has give 0
// instead of an undefined conversion.
int pixel(double v)
{
    // The limit lies below the largest 32-bit int, 2147483647. A NaN fails the comparison and also
    // gives 0.
    return fabs(v) < 2e9 ? (int)v : 0;
}

bool cameraLaserProduct()
{
    const PARTNUMBER pn = INSRTKConfigInfo.PartNumber;
    return laserMode() && (pn == Laser_Camera2 || pn == Lundra || pn == Pavesk);
}

}  // namespace

// Projects the target into the image of the selected camera: geographic position to local metres,
// then to camera axes, then to pixels, with a final shift by the calibrated reference pixel.
void SINSLogic::ExportCamera(NAVI_STATE_OUT &out, CSINS &ins, CSINSKF &kf,
                             VISUAL_MEASUREMENT *visual)
{
    if (visual && visual->CameraSelect != CameraInUse) {
        SetVisualParam(visual->CameraSelect);
        CameraInUse = visual->CameraSelect;
    }
    // Cleared before the first return, so every early exit leaves the visual result invalid.
    out.bVisualValid = 0;
    if (!visual || visual->VisualDataValid != 1)
        return;
    // For the ICM42688 the attitude of the dead-reckoning engine serves.
    const bool icm = INSRTKConfigInfo.ImuModel == ICM42688 && drInUse();
    const CMat3 C = icm ? drCb2n() : ins.Cb2n;
    const CMat3 iM = inv(ins.Mpv);
    const CVect3 gnss = kf.posGNSS;
    const CVect3 Pc = gnss + ins.Mpv * (C * (CameraT - ins.lvr));
    CVect3 M(out.MeasPointPos[0], out.MeasPointPos[1], out.MeasPointPos[2]);
    CVect3 R;
    const bool camLaser = cameraLaserProduct();
    if (camLaser) {
        // Worked out afresh from the current antenna position, because out.MeasPointPos is not
        // refreshed while the solution is invalid.
        M = iM * gnss + C * (ins.lvrLaser - ins.lvr);
        R = iM * gnss + C * (ins.lvrPole - ins.lvr);
    }
    // Written as a negation so that a NaN height counts as missing, like zero. The measuring
    // point's height then stands in for it.
    const bool noHeight = !(fabs(visual->TargetPos[2]) >= 0.0001);
    const CVect3 T(visual->TargetPos[0] * glv.deg, visual->TargetPos[1] * glv.deg,
                   noHeight ? M.z : visual->TargetPos[2]);
    // The inverse rotation must match C: Cn2b belongs to the main solution, so with the engine's
    // attitude C itself is transposed.
    const CMat3 Rcn = ~CameraR * (icm ? ~C : ins.Cn2b);
    const CVect3 pc = Rcn * (iM * (T - Pc));
    const bool second = camLaser && noHeight;
    CVect3 pc2;
    if (second)
        pc2 = Rcn * (iM * (CVect3(T.x, T.y, R.z) - Pc));
    // A depth under 1 mm, or a NaN, would spoil the division by depth below.
    if (!(fabs(pc.z) >= 0.001))
        return;

    const double fx = CameraK.m00, cx = CameraK.m02, fy = CameraK.m11, cy = CameraK.m12;
    const int W = Side_Pixel_Size_Config[0], H = Side_Pixel_Size_Config[1];
    const bool sideCam = visual->CameraSelect == 1 || visual->CameraSelect == 2;
    // Mirrored points land in a second image below the first, hence the H added to v. With fx =
    // 1000, cx = 640, W = 1280 and z = -2, x = 1 gives u = 1140, while x = -1 gives 1280 - 1140 =
    // 140.
    const auto project = [&](const CVect3 &p, bool mirrored, int &u, int &v) {
        if (mirrored) {
            const int u1 = pixel(fx * fabs(p.x) / fabs(p.z) + cx + 0.5);
            u = p.x >= 1e-12 ? u1 : W - u1;
            v = pixel(fy * fabs(p.y) / fabs(p.z) + cy + 0.5) + H;
        } else {
            u = pixel((fx * p.x + cx * p.z) / fabs(p.z) + 0.5);
            v = pixel((fy * p.y + cy * p.z) / fabs(p.z) + 0.5);
        }
    };
    int u, v;
    project(pc, pc.z < -0.001 && (sideCam || second), u, v);
    // With no target height given, the first try assumes the laser point's height. If that falls
    // outside the image, the pole tip's height is tried instead.
    if (second && fabs(pc2.z) > 0.001 && (u < 0 || u > W || v < 0 || v > H)) {
        int u2, v2;
        project(pc2, pc2.z <= -0.001, u2, v2);
        u = u2;
        v = v2;
    }
    TargetPixel_u = u;
    TargetPixel_v = v;

    int ur, vr;
    if (sideCam) {
        GetLaser_Pixel_Calculate(ur, vr);
        // Moves the target by the error seen at a known pixel: if the laser spot is computed at
        // 650 but configured at 640, a target at 700 becomes 690.
        TargetPixel_u -= ur - Laser_Pixel_uv_Config[0];
        TargetPixel_v -= vr - Laser_Pixel_uv_Config[1];
    } else {
        GetRodPoint_Pixel_Calculate(ur, vr);
        TargetPixel_u -= ur - RodPoint_Pixel_uv_Config[0];
        TargetPixel_v -= vr - RodPoint_Pixel_uv_Config[1];
    }
    out.TargetPoint_Pixel_u = TargetPixel_u;
    out.TargetPoint_Pixel_v = TargetPixel_v;
    out.RodPoint_Pixel_u = RodPoint_Pixel_uv_Config[0];
    out.RodPoint_Pixel_v = RodPoint_Pixel_uv_Config[1];
    out.Laser_Pixel_u = Laser_Pixel_uv_Config[0];
    out.Laser_Pixel_v = Laser_Pixel_uv_Config[1];
    const CVect3 diff = iM * T - M;
    // Without a target height only the horizontal distance has meaning, as the height was borrowed
    // from the measuring point.
    out.DiffPosDistance = noHeight ? normXY(diff) : norm(diff);

    if (out.bvalid)
        out.bVisualValid = 1;
    else if (camLaser && LaserMeas.LaserDataValid == 1 &&
             fabs(WeekDiff(LaserMeas.time_tag - out.time_tag)) < 1.0)
        out.bVisualValid = 1;
}

// Mode 1 marks the end of a stage with a fixed value, 500 or 1000; other modes add steps during
// dynamic alignment. With ShakeCount 0, swings lift 500 to 540, 580 and 620, a rotation gives 660
// and a shake 700, from where the swing steps for ShakeCount 1 continue.
void SINSLogic::ProgressUpdate(unsigned int &progress, char mode)
{
    if (SINSState == SINSCoarseAlignment) {
        if (mode == 1)
            progress = 500;
        return;
    }
    if (SINSState != SINSDynamicAlignment)
        return;
    if (mode == 1) {
        progress = 1000;
        return;
    }
    const unsigned n = ShakeCount;
    // This branch and the rotation branch have no upper limit, so each call made with the flag set
    // adds again.
    if (ShakeDoneFlag) {
        if (n == 0)
            progress += 40;
        else if (n == 1)
            progress += 80;
    } else if (RotationDoneFlag) {
        if (n <= 1)
            progress += 40;
    } else if (n <= 1 && SwingUpCount == 1 && SwingDownCount == 1 && progress < 540 + 200 * n) {
        // The limit in the condition stops repeated calls at the same swing count: once progress
        // reaches 540 with ShakeCount 0, this step no longer applies.
        progress += 40;
    } else if (n <= 1 && SwingUpCount == 3 && SwingDownCount == 3 && progress < 580 + 200 * n) {
        progress += 40;
    } else if (n <= 1 && SwingUpCount == 5 && SwingDownCount == 5 && progress < 620 + 200 * n) {
        progress += 40;
    }
}
