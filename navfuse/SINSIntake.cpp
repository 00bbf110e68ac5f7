// Raw data intake: every record's time step, axes, units and range checks,
// the yaw-estimator bank's inputs, the filters' GNSS block, the base-point and
// measuring-point marks and the using state.
#include <math.h>
#include <string.h>

#include "DRBridge.h"
#include "EKFGSF_yaw.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"

namespace {

const double kPi = 3.14159265358979;
const double kG = 9.80665;

// Gyro range in deg/s by IMU model.
double gyroRangeDeg()
{
    switch (INSRTKConfigInfo.ImuModel) {
    case SMI230:
    case ICM42688: return 995.0;
    default: return 495.0;
    }
}

// The ranges in the units the records carry: the limits are in deg/s and g,
// the samples in whatever unit the configuration names.
double gyroRange()
{
    const bool rad = memcmp(INSRTKConfigInfo.GyroDataUint, "RAD", 4) == 0;
    return rad ? gyroRangeDeg() / 180.0 * kPi : gyroRangeDeg();
}

double accRange()
{
    const bool ms2 = memcmp(INSRTKConfigInfo.AccDataUint, "M", 2) == 0;
    return ms2 ? 5.95 * kG : 5.95;
}

bool anyAtOrAbove(const double *v, double limit)
{
    for (int i = 0; i < 3; i++)
        if (fabs(v[i]) >= limit)
            return true;
    return false;
}

bool anyAtOrAbove(const CVect3 &v, double limit)
{
    const double a[3] = {v.x, v.y, v.z};
    return anyAtOrAbove(a, limit);
}

bool customerProduct()
{
    return INSRTKConfigInfo.PartNumber == CUSTOMER || INSRTKConfigInfo.PartNumber == CUSTOMER_HARLO;
}

// Body forward-right-down for the yaw bank.
CVect3f bankAxes(const CVect3f &v, const char *axes)
{
    if (customerProduct()) {
        const CVect3 t = Cib * CVect3(v.x, v.y, v.z);
        return CVect3f((float)t.y, (float)t.x, (float)-t.z);
    }
    CVect3f r = v;
    IMUFRD(&r, axes);
    return r;
}

// Trace lines print every 200 ms of the time tag.
bool traceDue(double t)
{
    if (INSRTK_DebugOut <= 2)
        return false;
    const double frac = t - trunc(t);
    const long ms = (long)(frac * 1000.0 + 0.5);
    return ms % 200 == 0;
}

void traceImu(const char *tag, const CSINS &s, int imuId)
{
    if (!traceDue(s.imu.time_tag))
        return;
    InsRTK_printf("%s,%.3lf,%.5lf,%d,%.6lf,%.6lf,%.6lf,%.6lf,%.6lf,%.6lf\r\n", tag, s.imu.time_tag,
                  s.imu.dt, imuId, s.imu.gyro.x, s.imu.gyro.y, s.imu.gyro.z, s.imu.acc.x,
                  s.imu.acc.y, s.imu.acc.z);
}

void traceGnss(const CSINSKF &kf)
{
    if (kf.gnssFlag == 0 || !traceDue(kf.gnssTime))
        return;
    InsRTK_printf("$GNSS,%.5lf,%d,%.3lf,%.3lf,%.3lf,%.10lf,%.10lf,%.3lf,%.3lf,%.3lf,%.3lf,%.3lf,"
                  "%.3lf,%.3lf,%d,%.2f\r\n",
                  kf.gnssTime, kf.gnssFlag, kf.vnGNSS.x, kf.vnGNSS.y, kf.vnGNSS.z,
                  kf.posGNSS.x / kPi * 180.0, kf.posGNSS.y / kPi * 180.0, kf.posGNSS.z,
                  kf.vnGNSSStd.x, kf.vnGNSSStd.y, kf.vnGNSSStd.z, kf.posGNSSStd.x,
                  kf.posGNSSStd.y, kf.posGNSSStd.z, kf.gnssSatNum, kf.gnssHdop);
}

// Time tag of the previous main-IMU record for the yaw bank; survives resets.
// Whether there was one is its own flag: a time tag of 0 at the start of a
// week is a time like any other and must not initialise the bank again.
double IMUTimetagPre = 0.0;
bool bankStarted = false;

// A record value that is a number and not absurdly large: nothing beyond
// this bound is a reading, and squaring it could overflow the filters.
bool usable(const double *v, int n, double bound)
{
    for (int i = 0; i < n; i++)
        if (!(fabs(v[i]) < bound))  // false for NaN as well
            return false;
    return true;
}

bool weekTimeUsable(double t)
{
    return t >= 0.0 && t <= 604800.0;  // false for NaN
}

}  // namespace

uint32_t IntakeRefusal(IMU_MEASUREMENT &imu, const GNSS_MEASUREMENT &gnss, char type)
{
    if (type == 'B') {
        // A value a hundred times the sensor's range is no reading, nor is
        // a time outside the week. The sample is dropped before it reaches
        // the states: the states stay sound, so the bit it is reported with
        // is none of those that ask the program to align again.
        if (!usable(imu.gyro, 3, 100.0 * gyroRange()) || !usable(imu.acc, 3, 100.0 * accRange()) ||
            !weekTimeUsable(imu.time_tag) || !isfinite(imu.fiq_time))
            return ERROR_IMUDATA_UNUSABLE;
        // A laser reading without a usable distance is no reading; the
        // sample itself is good.
        if (imu.LaserMeas.LaserDataValid == 1 &&
            !(imu.LaserMeas.LaserDistance >= 0.0 && imu.LaserMeas.LaserDistance < 1e6 &&
              weekTimeUsable(imu.LaserMeas.time_tag)))
            imu.LaserMeas.LaserDataValid = 0;
        return 0;
    }
    if (type == 'M') {
        // Latitude and longitude in degrees, height in metres (far above
        // any flight), velocity in m/s; the rest only has to be a number.
        const bool ok = weekTimeUsable(gnss.time_tag) && fabs(gnss.pos[0]) <= 90.0 &&
                        fabs(gnss.pos[1]) <= 360.0 && fabs(gnss.pos[2]) < 1e5 &&
                        usable(gnss.vel, 3, 1e4) && usable(gnss.pos_var, 6, 1e12) &&
                        usable(gnss.vel_var, 6, 1e12) && usable(gnss.pos_std, 6, 1e6) &&
                        usable(gnss.vel_std, 6, 1e6) && usable(&gnss.HDOP, 1, 1e6) &&
                        isfinite(gnss.fiq_time);
        return ok ? 0 : ERROR_GNSSDATA_UNUSABLE;
    }
    return 0;
}

namespace {

// A break in the IMU samples longer than this leaves the attitude unknown.
const double kLongGap = 0.5;

}  // namespace

uint32_t SINSLogic::ImuOutOfOrder(const IMU_MEASUREMENT &imu)
{
    if (!bIMUStarted)
        return 0;
    const double dt = WeekDiff(imu.time_tag - PrevIMU.time_tag);
    // Samples dropped in a row stand for motion that is lost, as in a gap:
    // each for the step of the last sample taken (0.01 s when that is none),
    // and the one taken after them for its own step.
    const double step = PrevIMU.dt > 0.0 && PrevIMU.dt <= kLongGap ? PrevIMU.dt : 0.01;
    // Newer by less than the shortest step the strapdown takes is not newer.
    const bool newer = dt >= 1e-6;
    const double lost = DroppedImuTime + (newer ? dt : step);
    uint32_t bits = 0;
    if (newer || dt < -kLongGap) {
        // Taken (a step back beyond a long gap is a long gap of its own).
        if (DroppedImuTime > 0.0 && newer && lost > kLongGap)
            bits = ERROR_IMUDATA_LONGGAP;
        DroppedImuTime = 0.0;
    } else {
        // Not newer than the last sample taken: a sample out of order or a
        // time tag sent twice is dropped, and the next one goes on from the
        // last one taken. A clock that stepped back a little drops every
        // sample until it has caught up.
        DroppedImuTime += step;
        bits = ERROR_IMUDATA_UNUSABLE | (lost > kLongGap ? ERROR_IMUDATA_LONGGAP : 0u);
    }
    if ((bits & ERROR_IMUDATA_LONGGAP) && SINSState > 1) {
        if (!(InsRtkErrorState & ERROR_IMUDATA_LONGGAP) && INSRTK_DebugOut)
            InsRTK_printf("##Imu have %.3f (s) Gap!\r\n", lost);
        InsRtkErrorState |= ERROR_IMUDATA_LONGGAP;
    } else {
        bits &= ~(uint32_t)ERROR_IMUDATA_LONGGAP;
    }
    return (bits & ERROR_IMUDATA_UNUSABLE) ? bits : 0u;
}

double WeekDiff(double dt)
{
    if (dt > 302400.0)
        return dt - 604800.0;
    if (dt < -302400.0)
        return dt + 604800.0;
    return dt;
}

double WeekTime(double t)
{
    if (!isfinite(t))
        return t;
    t = fmod(t, 604800.0);
    return t < 0.0 ? t + 604800.0 : t;
}

void GetDiffPos2Vel(double *out, const double *prev, const double *next, double dt)
{
    if (!out || !prev || !next || !(fabs(dt) >= 0.001))
        return;
    CEarth e(glv.Re, glv.f, glv.g0);
    e.Update(CVect3(prev[0], prev[1], prev[2]), CVect3(0.0, 0.0, 0.0));
    const double dlat = next[0] * kPi / 180.0 - prev[0];
    // Across longitude 180 the difference is taken the short way round.
    double dlon = remainder(next[1] * kPi / 180.0 - prev[1], 2.0 * kPi);
    if (dlon <= -kPi)
        dlon += 2.0 * kPi;
    out[0] = dlat * e.RMh / dt;
    out[1] = dlon * e.RNh * cos(prev[0]) / dt;
    out[2] = -(next[2] - prev[2]) / dt;
}

void SINSLogic::RawDataAssignment(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                                  IMU_MEASUREMENT &imu, GNSS_MEASUREMENT &gnss, MAGN_MEASUREMENT &,
                                  char type)
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    if (type == 'B') {
        // The yaw bank's step; across the week's end the difference is
        // wrapped, and a step the bank cannot use takes the nominal 0.01 s.
        float step;
        if (!bankStarted) {
            ekfgsf.init();
            bankStarted = true;
            step = 0.01f;
        } else {
            const double d = WeekDiff(imu.time_tag - IMUTimetagPre);
            step = (d > 0.0 && d <= 0.5) ? (float)d : 0.01f;
        }
        IMUTimetagPre = imu.time_tag;
        const CVect3f dAng = CVect3f((float)imu.gyro[0], (float)imu.gyro[1], (float)imu.gyro[2]) *
                             (float)(kPi / 180.0) * step;
        const CVect3f dVel = CVect3f((float)imu.acc[0], (float)imu.acc[1], (float)imu.acc[2]) *
                             (float)kG * step;
        if (!bIMUStarted && INSRTK_DebugOut)
            InsRTK_printf("##IMU AxialDirection: %.4s\r\n", cfg.GyroAxialDirection);
        ekfgsf.predict(bankAxes(dAng, cfg.GyroAxialDirection),
                       bankAxes(dVel, cfg.AccAxialDirection), 0.01f, false);

        if (anyAtOrAbove(imu.gyro, gyroRange())) {
            if (++GyroOverCount > 5) {
                ekfgsf.reset();
                GyroOverCount = 0;
            }
            GyroOverTime = imu.time_tag;
            Reset();
        } else {
            GyroOverCount = 0;
        }

        IMUSampleCount++;
        DataFillIn(ins, ins_sub, imu);

        if (customerProduct()) {
            ins.imu.gyro = Cib * ins.imu.gyro;
            ins.imu.acc = Cib * ins.imu.acc;
            ins_sub.imu.gyro = Cib * ins_sub.imu.gyro;
            ins_sub.imu.acc = Cib * ins_sub.imu.acc;
        } else {
            IMURFU(&ins.imu.gyro, &ins.imu.acc, cfg.GyroAxialDirection, cfg.AccAxialDirection);
            IMURFU(&ins_sub.imu.gyro, &ins_sub.imu.acc, cfg.GyroAxialDirection,
                   cfg.AccAxialDirection);
        }
        if (anyAtOrAbove(ins.imu.gyro, gyroRange())) {
            InsRtkErrorState |= ERROR_GYRO_OUTRANGE;
            if (INSRTK_DebugOut)
                InsRTK_printf("Gyro Angular Rate Out Range!\r\n");
        }
        if (anyAtOrAbove(ins.imu.acc, accRange())) {
            InsRtkErrorState |= ERROR_ACC_OUTRANGE;
            if (INSRTK_DebugOut)
                InsRTK_printf("Acc Specific Force Acceleration Out Range!\r\n");
        } else {
            InsRtkErrorState &= ~(uint32_t)ERROR_ACC_OUTRANGE;
        }
        traceImu("$IMU_B", ins, imu.imu_id);
        IMUUnits(&ins.imu.gyro, &ins.imu.acc, cfg.GyroDataUint, cfg.AccDataUint, kG);
        IMUUnits(&ins_sub.imu.gyro, &ins_sub.imu.acc, cfg.GyroDataUint, cfg.AccDataUint, kG);
        if (DREngineProduct())
            IMUDataProcess(imu);
        DataFillIn(kf, kf_sub, gnss);
        traceGnss(kf);
    } else if (type == 'T') {
        traceImu("$IMU_T", ins, imu.imu_id);
    } else if (type == 'M') {
        const float vel[2] = {(float)gnss.vel[0], (float)gnss.vel[1]};
        ekfgsf.fuseVelocity(vel, 0.05f, false);
        DataFillIn(kf, kf_sub, gnss);
        traceGnss(kf);
        if (DREngineProduct()) {
            // An engine reset in the working stage would wait for a hand-over
            // that only coarse alignment gives: the main attitude is handed
            // over again. Until the engine starts, every epoch hands over the
            // attitude of its own time, not one of an earlier epoch.
            if (!DRInitialized && (SINSState == SINSCustomerUse ||
                                   (SINSState == SINSDynamicAlignment && DRInit_INSRTK)))
                DRArmHandOver(ins.att.x, ins.att.y, ins.att.z);
            GNSSDataProcess(gnss);
        }
    }
}

void SINSLogic::DataFillIn(CSINS &ins, CSINS &ins_sub, IMU_MEASUREMENT &imu)
{
    const double dt = WeekDiff(imu.time_tag - PrevIMU.time_tag);
    for (CSINS *s : {&ins, &ins_sub}) {
        s->imu.time_tag = imu.time_tag;
        s->imu.fiq_time = imu.fiq_time;
        s->imu.imu_id = imu.imu_id & 0x0F;
        s->imu.dt = dt;
    }
    // Time that stepped back further than a long gap (nearer steps back are
    // dropped before) is as much a break in the samples as a gap; the
    // states do not integrate a step back.
    if (SINSState > 1 && (dt > kLongGap || dt < 0.0)) {
        InsRtkErrorState |= ERROR_IMUDATA_LONGGAP;
        if (INSRTK_DebugOut)
            InsRTK_printf("##Imu have %.3f (s) Gap!\r\n", dt);
    }
    CurGyro = CVect3(imu.gyro[0], imu.gyro[1], imu.gyro[2]);
    CurAcc = CVect3(imu.acc[0], imu.acc[1], imu.acc[2]);
    ins.imu.temp = CVect3(imu.temp[0], imu.temp[1], imu.temp[2]);
    CVect3 w = CurGyro, f = CurAcc;
    if (bIMUStarted) {
        w = (CurGyro + CVect3(PrevIMU.gyro[0], PrevIMU.gyro[1], PrevIMU.gyro[2])) / 2.0;
        f = (CurAcc + CVect3(PrevIMU.acc[0], PrevIMU.acc[1], PrevIMU.acc[2])) / 2.0;
    } else {
        bIMUStarted = 1;
    }
    ins.imu.gyro = ins_sub.imu.gyro = w;
    ins.imu.acc = ins_sub.imu.acc = f;
    imu.dt = dt;
    PrevIMU = imu;
    if (INSRTKConfigInfo.SurveyModel == LASER && imu.LaserMeas.LaserDataValid == 1) {
        LaserMeas.LaserDataValid = imu.LaserMeas.LaserDataValid;
        LaserMeas.LaserDataErrState = imu.LaserMeas.LaserDataErrState;
        LaserMeas.LaserMultiMeasureDataValid = imu.LaserMeas.LaserMultiMeasureDataValid;
        LaserMeas.LaserDistance = imu.LaserMeas.LaserDistance;
        LaserMeas.time_tag = imu.time_tag;
        // Distances beyond the configurable range are refused by the rod
        // setter; keep the conversion itself in range.
        const double mm = imu.LaserMeas.LaserDistance * 1000.0 + 0.5;
        CenteringRodConfigure_NoLock(mm >= 0.0 && mm < 2147483647.0 ? (int)mm : -1);
        if (INSRTK_DebugOut)
            InsRTK_printf("LaserMeas (m): %.4f\r\n", imu.LaserMeas.LaserDistance);
    }
}

void SINSLogic::DataFillIn(CSINSKF &kf, CSINSKF_SUB &kf_sub, GNSS_MEASUREMENT &gnss)
{
    if (gnss.flaggps == 144)
        gnss.flaggps = 4;
    else if (gnss.flaggps == 14)
        gnss.flaggps = 5;
    else if (gnss.flaggps > 5)
        gnss.flaggps = 0;

    if (gnss.flaggps != 0) {
        // Velocity from position differences, north, east, down; two epochs
        // with (nearly) the same time tag keep the previous one.
        double d[3] = {kf.vnGNSSDiff.y, kf.vnGNSSDiff.x, -kf.vnGNSSDiff.z};
        if (kf.gnssTime > 0.001) {
            kf.gnssDt = WeekDiff(gnss.time_tag - kf.gnssTime);
            const double prev[3] = {kf.posGNSS.x, kf.posGNSS.y, kf.posGNSS.z};
            GetDiffPos2Vel(d, prev, gnss.pos, kf.gnssDt);
        } else {
            d[0] = d[1] = d[2] = 0.0;
        }
        const CVect3 vDiff(d[1], d[0], -d[2]);
        const CVect3 vel(gnss.vel[1], gnss.vel[0], -gnss.vel[2]);
        const CVect3 pos(gnss.pos[0] * kPi / 180.0, gnss.pos[1] * kPi / 180.0, gnss.pos[2]);
        const CVect3 velVar(gnss.vel_var[2], gnss.vel_var[0], gnss.vel_var[5]);
        const CVect3 posVar(gnss.pos_var[0], gnss.pos_var[2], gnss.pos_var[5]);
        const CVect3 velStd(gnss.vel_std[2], gnss.vel_std[0], gnss.vel_std[5]);
        const CVect3 posStd(gnss.pos_std[0], gnss.pos_std[2], gnss.pos_std[5]);
        kf.gnssTime = kf_sub.gnssTime = gnss.time_tag;
        kf.vnGNSSDiff = kf_sub.vnGNSSDiff = vDiff;
        kf.vnGNSS = kf_sub.vnGNSS = vel;
        kf.posGNSS = kf_sub.posGNSS = pos;
        kf.vnGNSSVar = kf_sub.vnGNSSVar = velVar;
        kf.posGNSSVar = kf_sub.posGNSSVar = posVar;
        kf.vnGNSSStd = kf_sub.vnGNSSStd = velStd;
        kf.posGNSSStd = kf_sub.posGNSSStd = posStd;
        kf.gnssSatNum = kf_sub.gnssSatNum = gnss.nSm;
        kf.gnssHdop = kf_sub.gnssHdop = gnss.HDOP;
        kf.gnssFlag = kf_sub.gnssFlag = (int)gnss.flaggps;
    } else {
        kf.gnssFlag = kf_sub.gnssFlag = 0;
        kf.vnGNSSDiff = kf_sub.vnGNSSDiff = O31;
        kf.vnGNSSVar = kf_sub.vnGNSSVar = O31;
        kf.posGNSSVar = kf_sub.posGNSSVar = O31;
        kf.gnssHdop = kf_sub.gnssHdop = 0.0;
    }
}

void SINSLogic::RefPointCheck(CSINS &ins, CSINSKF &kf, IMU_MEASUREMENT &imu, GNSS_MEASUREMENT &)
{
    if (ResetSINSLogic)
        return;
    RefPointState = 0;
    const int mark = imu.imu_id & 0x30;
    if (mark == Flag_BASE_POINT) {
        // Fixes count only once the navigation state holds its lever arms
        // (from dynamic alignment on); earlier the height could not be
        // moved to the rod tip.
        if (kf.gnssFlag == 4 && SINSState >= SINSDynamicAlignment) {
            if (BaseFixCount < 2000)
                BaseFixCount++;
            if (InsRtkErrorState & ERROR_RTK_UNSTABLE) {
                if (BaseFixCount <= 2)
                    return;
                InsRtkErrorState &= ~(uint32_t)ERROR_RTK_UNSTABLE;
            }
            RefPointState = 1;
            RefPosSum += kf.posGNSS;
            RefPosCount++;
        } else if (kf.gnssFlag != 0 && kf.gnssFlag != 4) {
            BaseFixCount = 0;
            InsRtkErrorState |= ERROR_RTK_UNSTABLE;
        }
    } else if (mark == Flag_MEASUREMENT_POINT) {
        BaseFixCount = 0;
        InsRtkErrorState &= ~(uint32_t)ERROR_RTK_UNSTABLE;
        SampleState = 0;
        RefPointState = 2;
    } else {
        BaseFixCount = 0;
        SampleState = 0;
        if (RefPosCount != 0) {
            SampleState = SAMPLE_BASE;
            RefPointPos = RefPosSum / (double)RefPosCount;
            RefPointPos.z += ins.lvrPole.z - ins.lvr.z;
            RefPosSum = O31;
            RefPosCount = 0;
            if (INSRTK_DebugOut)
                InsRTK_printf("RefPoint = %.10lf %.10lf %.4lf\r\n", RefPointPos.x, RefPointPos.y,
                              RefPointPos.z);
        }
    }
}

void SINSLogic::ProcessStateCheck(IMU_MEASUREMENT &imu)
{
    switch (imu.imu_id & 0xC0) {
    case USING_STATE_DYNAMIC_ALIGN: UsingState = 2; break;
    case USING_STATE_APPLICATION: UsingState = 3; break;
    case USING_STATE_STATIC_ALIGN:
        UsingState = 1;
        if (ResetSINSLogic) {
            UsingState = 0;
            ResetSINSLogic = 0;
        }
        break;
    default:
        UsingState = 0;
        ResetSINSLogic = 0;
        break;
    }
    if (bResetPending && !ResetSINSLogic) {
        bResetPending = 0;
        if (INSRTK_DebugOut)
            InsRTK_printf("INSRTK Reset OK!\r\n");
    } else if (ResetSINSLogic) {
        UsingState = 0;
    }
}

void SINSLogic::SmoothedIMUBias(const double *gyroBias, const double *accBias, NAVI_STATE_OUT *out,
                                const unsigned *posType, const unsigned *state)
{
    if (ResetSINSLogic || !gyroBias || !accBias || !out || !posType || !state)
        return;
    if (*posType == 4 && *state == SINSCustomerUse) {
        const double w = BiasSmoothWeight;
        for (int i = 0; i < 3; i++) {
            SmoothedGyroBias[i] = (1.0 - w) * SmoothedGyroBias[i] + w * gyroBias[i];
            SmoothedAccBias[i] = (1.0 - w) * SmoothedAccBias[i] + w * accBias[i];
        }
        BiasSmoothWeight = w / (w + 0.99);
    }
    memcpy(out->SmoothedGyroBias, SmoothedGyroBias, sizeof SmoothedGyroBias);
    memcpy(out->SmoothedAccBias, SmoothedAccBias, sizeof SmoothedAccBias);
}
