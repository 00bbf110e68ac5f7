// Dead-reckoning engine: the prediction step and the north-east-down
// strapdown mechanization, with the engine's navigation primitives.
#include "DRNav.h"

#include <math.h>
#include <string.h>

#include "DRKF.h"
#include "DR_IF.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kRe1mE2 = 6335439.3272928195;  // a (1 - e^2)
const double kOneMinusE2 = 0.9933056200098587;

// Gaps longer than this reset the engine (s).
const double kMaxImuGap = 5.0;
// Vertical specific-force jump that marks a shock (m/s^2).
const double kAccJump = 19.6;

// Previous raw samples (body frame): IMUDataPre for the interval, ImuMeasPrev
// for the trapezoid. imu_id 0 means "none held". Both are cleared while a
// reset is pending on the prediction side.
IMU_MEASUREMENT_DR IMUDataPre;
IMU_MEASUREMENT_DR ImuMeasPrev;

// Maps (x, y, z) to (-y, -x, z). It is its own inverse, so S G S' re-expresses G with the two
// horizontal axes exchanged and negated.
const double kS[9] = {0, -1, 0, -1, 0, 0, 0, 0, 1};

void cross3(double o[3], const double a[3], const double b[3])
{
    const double t[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    memcpy(o, t, sizeof t);
}

// Snaps a measured interval to the sample grid of the IMU rate. Negative,
// non-finite or absurd intervals become 0 (the caller then drops the sample).
double snapInterval(double dt, int rate)
{
    // With offset below step, the sum is floored to the nearest step, roughly. At rate 100, 9.8 ms
    // gives (9.8 + 5) / 10 = 1.48, hence one step of 10 ms, and 4 ms gives 0.9, hence 0. Rate 25
    // shares the 20 ms grid, so its normal 40 ms is two steps.
    double step, offset;
    switch (rate) {
    case 25:
    case 50: step = 20.0; offset = 11.0; break;
    case 100: step = 10.0; offset = 5.0; break;
    case 200: step = 5.0; offset = 2.0; break;
    default: return dt;
    }
    const double n = (1000.0 * dt + offset) / step;
    // The negated test also catches NaN, for which n > 0.0 is false; the upper limit is 2^32 - 1.
    if (!(n > 0.0) || n > 4294967295.0)
        return 0.0;
    return floor(n) * step / 1000.0;
}

// The interval from the previous sample to this one, snapped; 0 when no
// previous sample is held.
double sampleInterval(const IMU_MEASUREMENT_DR *imu, const IMU_MEASUREMENT_DR *pre)
{
    if (pre->imu_id == 0)
        return 0.0;
    // The time wraps after a week of 604800 s, and a difference beyond half a week is taken as a
    // wrap: from 604799.99 to 0.00 gives -604799.99, corrected to 0.01.
    double dt = imu->fiq_time - pre->fiq_time;
    if (dt > 302400.0)
        dt -= 604800.0;
    else if (dt < -302400.0)
        dt += 604800.0;
    const int code = DR_ConfigInfo.model_code;
    if (code != 5 && code != 2) {
        // The unsigned difference wraps, so a value above 2^31 means that the counter went back.
        // From 1000 to 990, d - 2^32 is -10; scaled by this sample's time per count it gives a
        // negative dt for a positive time, which the snapping turns into 0.
        const uint32_t d = imu->imu_fiq - pre->imu_fiq;
        if (d > 0x80000000u)
            dt = imu->imu_fiq != 0 ? imu->fiq_time * ((double)d - 4294967296.0) / imu->imu_fiq : 0.0;
    }
    return snapInterval(dt, DR_ConfigInfo.imu_rate);
}

void print(const char *text)
{
    if (INSRTK_DebugOut)
        InsRTK_printf("%s", text);
}

// Earth rate and transport rate at latitude lat, height h, velocity v, with
// the radii of local.
void earthRate(double lat, double wie[3])
{
    // wie[1] is not written: the Earth's rotation has no east component, so that element must
    // already hold 0.
    wie[0] = DR_WIE * cos(lat);
    wie[2] = -DR_WIE * sin(lat);
}

void transportRate(double lat, double h, const double v[3], const LOCAL_PARAMETER *local, double wen[3])
{
    // Rm and Rn come from local, so GetLocalParameter has to run first. The down component grows
    // without bound towards the poles through tan(lat).
    wen[0] = v[1] / (local->Rn + h);
    wen[1] = -v[0] / (local->Rm + h);
    wen[2] = -v[1] * tan(lat) / (local->Rn + h);
}

}  // namespace

// ---------------------------------------------------------------------------
// Prediction step

void DRPredict_Proc(IMU_MEASUREMENT_DR *imu, DR_NAVI_STATE_OUT *out)
{
    // The flag of value 4 is passed to out before DRState is cleared; in the other order it would
    // be lost.
    if (out) {
        memset(out, 0, sizeof *out);
        if (DRState & 4)
            out->dr_state |= 4;
    }
    DRState = 0;
    if (!imu)
        return;
    // ImuMeasRotation overwrites the caller's vectors. These copies put the measured values back
    // after a full step and while the engine is not initialized.
    double gyro[3], acc[3];
    memcpy(gyro, imu->gyro, sizeof gyro);
    memcpy(acc, imu->acc, sizeof acc);
    if (imu->imu_id == 2)
        return;

    ImuMeasRotation(imu);

    // A gap in the samples: the sample that ends it is not integrated; the
    // engine resets and this sample primes the restart.
    if (DRInitialized && !bPre_DRResetEnable) {
        // Measured before ImuMeasPredict replaces the held sample. The limit applies to the
        // snapped value: at rate 100, 5.004 s becomes 5.00 and passes, 5.006 s becomes 5.01 and
        // resets.
        const double gap = sampleInterval(imu, &IMUDataPre);
        if (gap > kMaxImuGap) {
            if (INSRTK_DebugOut)
                InsRTK_printf("\r\n ##Imu have %.3f (s) Gap!\r\n", gap);
            DR_ReSet(out);
        }
    }

    if (bPre_DRResetEnable) {
        if (out)
            out->dr_state = 0;
        DRState = 0;
        // Both calls only clear their held sample while the flag is set, so the flag may drop only
        // after them. The current sample is not held; the next one to reach ImuMeasPredict becomes
        // the reference.
        ImuMeasTrans(imu);
        ImuMeasPredict(imu);
        bPre_DRResetEnable = 0;
        if (!bUpd_DRResetEnable)
            print(">>DR Reset OK!\r\n");
        return;
    }

    // Sets deltaT, over which ImuMeasTrans integrates, so it must come first. The first sample
    // after a reset gets deltaT 0 and ends at the test below.
    ImuMeasPredict(imu);
    if (deltaT < 1e-4)
        return;
    ImuMeasTrans(imu);

    if (!DRInitialized) {
        // Kept so that the first mechanization has previous increments for its two-interval
        // corrections.
        NavState.imu_prev = ImuMeas;
        memcpy(imu->gyro, gyro, sizeof gyro);
        memcpy(imu->acc, acc, sizeof acc);
        return;
    }

    // The order matters: Mechanization needs compensated increments, and KFPredict needs the Cbn,
    // position, rates and dvf that Mechanization leaves in NavState, and the noise vectors from
    // DR_UpdateQ.
    ImuCompensate(ImuMeas.gyro, ImuMeas.acc, deltaT, &GinsParam.par);
    Mechanization(&ImuMeas);
    DR_UpdateQ(&IMU);
    KFPredict(GinsParam.X, GinsParam.P, &NavState.local, &GinsParam.par, &ImuMeas, NavState.Cbn,
              NavState.pos[2], deltaT);
    // Replaced only after Mechanization has used the previous increments.
    NavState.imu_prev = ImuMeas;
    // DR_UpdateQ compares this time with 1 s for model code 4 and then raises the noise of the
    // level attitude axes sixfold.
    NavState.no_gnss_time += deltaT;
    NavState.no_gnss_time2 += deltaT;
    GetDRResult(out, ImuMeas.gyro, deltaT, nullptr);
    DRState |= 3;
    memcpy(imu->gyro, gyro, sizeof gyro);
    memcpy(imu->acc, acc, sizeof acc);
}

void ImuMeasRotation(IMU_MEASUREMENT_DR *imu)
{
    if (flag_cross_axis_compensate && DR_ConfigInfo.model_code == 5 && DR_ConfigInfo.imu_type == 2) {
        // DR_Rotation S G S' applied to each vector.
        const double *G[2] = {Gyro_Cross_Axis, Acc_Cross_Axis};
        double *v[2] = {imu->gyro, imu->acc};
        for (int k = 0; k < 2; k++) {
            double SG[9], SGS[9], M[9];
            mulit_MATRIX(SG, kS, G[k]);
            MatrixProduct3(SGS, SG, kS);  // S is symmetric: S' = S
            mulit_MATRIX(M, DR_Rotation, SGS);
            MatrixProductVector3(v[k], M, v[k]);
        }
        return;
    }
    // Without compensation, or with compensation where the model does not
    // allow it: the mounting rotation alone.
    MatrixProductVector3(imu->gyro, DR_Rotation, imu->gyro);
    MatrixProductVector3(imu->acc, DR_Rotation, imu->acc);
}

void ImuMeasPredict(IMU_MEASUREMENT_DR *imu)
{
    if (bPre_DRResetEnable) {
        memset(&IMUDataPre, 0, sizeof IMUDataPre);
        return;
    }
    if (IMUDataPre.imu_id == 0) {
        IMUDataPre = *imu;
        deltaT = 0.0;
        return;
    }
    deltaT = sampleInterval(imu, &IMUDataPre);
    const double prevTime = IMUDataPre.fiq_time;
    // The held sample advances even when deltaT is 0, so the next interval is counted from this
    // sample.
    IMUDataPre = *imu;
    if (deltaT < 1e-4 && INSRTK_DebugOut)
        InsRTK_printf("##DR_dT_Err: %.4f, %.4f\r\n", imu->fiq_time, prevTime);
}

void ImuMeasTrans(IMU_MEASUREMENT_DR *imu)
{
    if (bPre_DRResetEnable) {
        memset(&ImuMeasPrev, 0, sizeof ImuMeasPrev);
        return;
    }
    ImuMeas.time_tag = imu->time_tag;
    ImuMeas.fiq_time = imu->fiq_time;
    ImuMeas.imu_id = imu->imu_id;
    const double prevDown = ImuMeasPrev.acc[2];
    // A previous value of zero means that the history was cleared, so the first sample cannot
    // raise the flag. A change from -9.8 to 10.5 is 20.3 and does; for model code 5 DR_UpdateQ
    // then multiplies the velocity noise by 1e6.
    flag_accDiff = (fabs(prevDown) > 1e-12 && fabs(imu->acc[2] - prevDown) > kAccJump) ? 1 : 0;
    for (int i = 0; i < 3; i++) {
        // From here on ImuMeas holds increments, not rates: 0.10 and 0.12 rad/s over 0.01 s give
        // 0.0011 rad.
        ImuMeas.gyro[i] = (imu->gyro[i] + ImuMeasPrev.gyro[i]) * deltaT / 2.0;
        ImuMeas.acc[i] = (imu->acc[i] + ImuMeasPrev.acc[i]) * deltaT / 2.0;
    }
    ImuMeasPrev = *imu;
}

void ImuCompensate(double dtheta[3], double dv[3], double dt, IMU_PARAMETER *par)
{
    // Works on increments, hence bias times dt. With 0.001022 rad, bias 0.002 rad/s, dt 0.01 s and
    // scale 0.002, the result is (0.001022 - 0.00002) / 1.002 = 0.001 rad.
    for (int i = 0; i < 3; i++) {
        dtheta[i] = (dtheta[i] - par->gyro_bias[i] * dt) / (1.0 + par->gyro_scale[i]);
        dv[i] = (dv[i] - par->acc_bias[i] * dt) / (1.0 + par->acc_scale[i]);
    }
}

// ---------------------------------------------------------------------------
// Strapdown mechanization over one interval: velocity, then position through
// the navigation-to-Earth quaternion, then attitude.

void Mechanization(IMU_MEASUREMENT_DR *meas)
{
    NAVIGATION_STATE &ns = NavState;
    LOCAL_PARAMETER &loc = ns.local;
    const double dt = deltaT;
    const double *dth = meas->gyro, *dv = meas->acc;
    const double *dthp = ns.imu_prev.gyro, *dvp = ns.imu_prev.acc;
    // Start values, kept because ns.pos is overwritten at the end while its change is still needed
    // for llh_smooth.
    const double L = ns.pos[0], lon = ns.pos[1], h = ns.pos[2];
    double v[3];
    memcpy(v, ns.vel, sizeof v);

    // Velocity.
    GetLocalParameter(L, h, &loc);
    // Velocity is positive down, so height falls as v[2] grows. Gravity and radii are then
    // evaluated again at this midpoint.
    double hMid = h - v[2] * dt / 2.0;
    double LMid = L + (v[0] * dt / 2.0) / (loc.Rm + hMid);
    GetLocalParameter(LMid, hMid, &loc);
    // The velocity change of this interval is not known yet, so half of the previous one
    // extrapolates to the midpoint.
    double vMid[3];
    for (int i = 0; i < 3; i++)
        vMid[i] = v[i] + ns.dvn[i] / 2.0;
    earthRate(LMid, loc.wie);
    transportRate(LMid, hMid, vMid, &loc, loc.wen);

    // The halved product corrects for the body turning while it accelerates; the twelfths are the
    // sculling terms from the previous and current increments. Without rotation in both intervals
    // dvsf equals dv.
    double a[3], b[3], c[3], dvsf[3];
    cross3(a, dth, dv);
    cross3(b, dthp, dv);
    cross3(c, dvp, dth);
    for (int i = 0; i < 3; i++)
        dvsf[i] = dv[i] + a[i] / 2.0 + (b[i] + c[i]) / 12.0;

    // Cbn belongs to the start of the interval, so the result is turned back by half the
    // navigation frame's rotation: M becomes I - [zeta x], with indices 0, 4 and 8 on the
    // diagonal.
    double zeta[3], M[9], cdv[3];
    for (int i = 0; i < 3; i++)
        zeta[i] = (loc.wie[i] + loc.wen[i]) * dt / 2.0;
    MatrixProductVector3(cdv, ns.Cbn, dvsf);
    CrossProductForm(M, zeta);
    for (int i = 0; i < 9; i++)
        M[i] = (i % 4 == 0 ? 1.0 : 0.0) - M[i];
    MatrixProductVector3(loc.dvf, M, cdv);

    double w[3], wv[3];
    for (int i = 0; i < 3; i++)
        w[i] = 2.0 * loc.wie[i] + loc.wen[i];
    cross3(wv, w, vMid);
    // Gravity is positive down. At rest the specific force is about -g, so dvf[2] and g dt cancel.
    const double dvgc[3] = {-wv[0] * dt, -wv[1] * dt, (loc.g - wv[2]) * dt};
    double vNew[3];
    for (int i = 0; i < 3; i++) {
        // dvn stays in the state for the next interval's extrapolation, and vMid becomes the mean
        // of the old and new velocity.
        ns.dvn[i] = loc.dvf[i] + dvgc[i];
        vMid[i] = v[i] + ns.dvn[i] / 2.0;
        vNew[i] = v[i] + ns.dvn[i];
    }

    // Position.
    transportRate(LMid, hMid, vMid, &loc, loc.wen);
    for (int i = 0; i < 3; i++)
        zeta[i] = (loc.wie[i] + loc.wen[i]) * dt;
    double qz[4], qt[4];
    RotateVecter2Quat(zeta, qz);
    // zeta turns the navigation frame against inertial space and so includes the Earth rate; qw
    // takes the Earth's own turn out again. qz acts on the right, in navigation axes, and qw on
    // the left, in Earth axes.
    const double qw[4] = {cos(DR_WIE * dt / 2.0), 0.0, 0.0, -sin(DR_WIE * dt / 2.0)};
    QuatProduct(qt, ns.qne, qz);
    QuatProduct(ns.qne, qw, qt);
    NormalizeQuat(ns.qne);
    double LNew, lonNew;
    Quat2Pos(ns.qne, &LNew, &lonNew);

    LMid = L + (LNew - L) / 2.0;
    hMid = h - vMid[2] * dt / 2.0;
    earthRate(LMid, loc.wie);
    transportRate(LMid, hMid, vMid, &loc, loc.wen);
    // Negative because qn multiplies qbn from the left and must undo the navigation frame's turn.
    for (int i = 0; i < 3; i++)
        zeta[i] = -(loc.wie[i] + loc.wen[i]) * dt;
    double qn[4];
    RotateVecter2Quat(zeta, qn);

    // Attitude.
    double phi[3], qb[4];
    // Coning correction; it vanishes when both increments share one axis.
    cross3(a, dthp, dth);
    for (int i = 0; i < 3; i++)
        phi[i] = dth[i] + a[i] / 12.0;
    RotateVecter2Quat(phi, qb);
    QuatProduct(qt, ns.qbn, qb);
    QuatProduct(ns.qbn, qn, qt);
    NormalizeQuat(ns.qbn);

    const double hNew = h - vMid[2] * dt;
    ns.pos[0] = LNew;
    ns.pos[1] = lonNew;
    ns.pos[2] = hNew;
    memcpy(ns.vel, vNew, sizeof vNew);
    Quat2Dcm(ns.qbn, ns.Cbn);
    Quat2Euler(ns.qbn, ns.att);
    // Refreshes g, Rm and Rn for the new position, while wie, wen and dvf keep their interval
    // values for KFPredict.
    GetLocalParameter(LNew, hNew, &loc);

    llh_smooth[0] += LNew - L;
    llh_smooth[1] += lonNew - lon;
    llh_smooth[2] += hNew - h;
}

// ---------------------------------------------------------------------------
// Navigation primitives

void GetLocalParameter(double lat, double h, LOCAL_PARAMETER *local)
{
    const double s = sin(lat) * sin(lat);
    // Gravity rises from 9.780 at the equator to about 9.832 at the poles at zero height, and
    // falls by about 0.0031 per 1000 m.
    local->g = 9.7803267715 * (1.0 + 0.0052790414 * s + 2.32718e-5 * s * s) +
               (-3.0876910891e-6 + 4.3977311e-9 * s) * h + 7.211e-13 * h * h;
    const double q = 1.0 - DR_E2 * s, sq = sqrt(q);
    local->Rm = kRe1mE2 / (q * sq);
    local->Rn = DR_RE / sq;
}

void Euler2Dcm(const double e[3], double C[9])
{
    // Angles are roll, pitch, heading; C takes body to navigation axes. With heading 90 degrees
    // alone, C[3] is 1: body x points east.
    const double sr = sin(e[0]), cr = cos(e[0]);
    const double sp = sin(e[1]), cp = cos(e[1]);
    const double sy = sin(e[2]), cy = cos(e[2]);
    C[0] = cp * cy;
    C[1] = -cr * sy + sr * sp * cy;
    C[2] = sr * sy + cr * sp * cy;
    C[3] = cp * sy;
    C[4] = cr * cy + sr * sp * sy;
    C[5] = -sr * cy + cr * sp * sy;
    C[6] = -sp;
    C[7] = sr * cp;
    C[8] = cr * cp;
}

void Dcm2Quat(const double C[9], double q[4])
{
    const double tr = C[0] + C[4] + C[8];
    // Each t[i] is four times the square of q[i] and they sum to 4, so the largest is at least 1
    // and the division stays well conditioned. For diag(-1, -1, 1) t is {0, 0, 0, 4}, giving q =
    // (0, 0, 0, 1).
    const double t[4] = {1.0 + tr, 1.0 + 2.0 * C[0] - tr, 1.0 + 2.0 * C[4] - tr, 1.0 + 2.0 * C[8] - tr};
    int k = 0;
    for (int i = 1; i < 4; i++)
        if (t[i] > t[k])
            k = i;
    const double big = 0.5 * sqrt(t[k]), f = 4.0 * big;
    switch (k) {
    case 0:
        q[0] = big;
        q[1] = (C[7] - C[5]) / f;
        q[2] = (C[2] - C[6]) / f;
        q[3] = (C[3] - C[1]) / f;
        break;
    case 1:
        q[1] = big;
        q[0] = (C[7] - C[5]) / f;
        q[2] = (C[3] + C[1]) / f;
        q[3] = (C[2] + C[6]) / f;
        break;
    case 2:
        q[2] = big;
        q[0] = (C[2] - C[6]) / f;
        q[1] = (C[3] + C[1]) / f;
        q[3] = (C[7] + C[5]) / f;
        break;
    default:
        q[3] = big;
        q[0] = (C[3] - C[1]) / f;
        q[1] = (C[2] + C[6]) / f;
        q[2] = (C[7] + C[5]) / f;
        break;
    }
    if (q[0] < 0.0)
        for (int i = 0; i < 4; i++)
            q[i] = -q[i];
}

void Quat2Dcm(const double q[4], double C[9])
{
    // Expects a unit quaternion; any other length scales the whole matrix by its square.
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    C[0] = q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3;
    C[1] = 2.0 * (q1 * q2 - q0 * q3);
    C[2] = 2.0 * (q1 * q3 + q0 * q2);
    C[3] = 2.0 * (q1 * q2 + q0 * q3);
    C[4] = q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3;
    C[5] = 2.0 * (q2 * q3 - q0 * q1);
    C[6] = 2.0 * (q1 * q3 - q0 * q2);
    C[7] = 2.0 * (q2 * q3 + q0 * q1);
    C[8] = q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;
}

void Quat2Euler(const double q[4], double e[3])
{
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    // s is half the sine of pitch, so the limit 0.4999 lies at about 88.85 degrees. Values rounded
    // to 0.5 or beyond bypass asin, which would give NaN above 1.
    const double s = q0 * q2 - q1 * q3;
    // Near a pitch of +-90 degrees roll and heading are one angle: roll is
    // reported 0 and heading carries the whole turn about the vertical (the
    // half-angle atan2 doubled, so that the heading stays continuous with
    // the regular branch).
    if (s > 0.4999) {
        e[1] = s >= 0.5 ? kPi / 2.0 : asin(2.0 * s);
        e[0] = 0.0;
        e[2] = 2.0 * atan2(q3 - q1, q0 + q2);
    } else if (s < -0.4999) {
        e[1] = s <= -0.5 ? -kPi / 2.0 : asin(2.0 * s);
        e[0] = 0.0;
        e[2] = 2.0 * atan2(q3 + q1, q0 - q2);
    } else {
        e[1] = asin(2.0 * s);
        e[0] = atan2(2.0 * (q0 * q1 + q2 * q3), 1.0 - 2.0 * (q1 * q1 + q2 * q2));
        e[2] = atan2(2.0 * (q0 * q3 + q1 * q2), 1.0 - 2.0 * (q2 * q2 + q3 * q3));
    }
}

void Pos2Quat(double lat, double lon, double q[4])
{
    // Turn by lon about the Earth's z axis, then by -(90 degrees + lat) about y, in half angles.
    // Latitude and longitude 0 give (0.7071, 0, -0.7071, 0).
    const double c = cos(-kPi / 4.0 - lat / 2.0), s = sin(-kPi / 4.0 - lat / 2.0);
    const double cl = cos(lon / 2.0), sl = sin(lon / 2.0);
    q[0] = cl * c;
    q[1] = -sl * s;
    q[2] = cl * s;
    q[3] = sl * c;
}

void Quat2Pos(const double q[4], double *lat, double *lon)
{
    // (q0, q2) and (q3, -q1) are both (cos, sin) of -pi/4 - lat/2, scaled by
    // cos(lon/2) and sin(lon/2): take the larger pair, so that a longitude
    // of 180 degrees (q0 = q2 = 0) still gives the latitude.
    double c = q[0], s = q[2];
    if (fabs(q[0]) + fabs(q[2]) < fabs(q[3]) + fabs(q[1])) {
        c = q[3];
        s = -q[1];
    }
    // For a valid latitude the cosine is not negative, so a negative c comes from the common
    // factor, and both signs flip. Longitude stays within +-pi as long as q[0] is not negative,
    // which QuatProduct ensures.
    if (c < 0.0) {
        c = -c;
        s = -s;
    }
    *lat = -2.0 * atan2(s, c) - kPi / 2.0;
    *lon = 2.0 * atan2(q[3], q[0]);
}

void Pos2Dcm(double lat, double lon, double C[9])
{
    // Rows are north, east and down in Earth axes, so C takes Earth to navigation axes, the
    // transpose of what the Pos2Quat quaternion describes.
    const double sL = sin(lat), cL = cos(lat), sl = sin(lon), cl = cos(lon);
    C[0] = -sL * cl; C[1] = -sL * sl; C[2] = cL;
    C[3] = -sl;      C[4] = cl;       C[5] = 0.0;
    C[6] = -cL * cl; C[7] = -cL * sl; C[8] = -sL;
}

void Dpos2RotateVector(double lat, double dlat, double dlon, double v[3])
{
    // Small-angle turn of the navigation frame, the counterpart of transportRate with angle
    // changes in place of velocities.
    v[0] = dlon * cos(lat);
    v[1] = -dlat;
    v[2] = -dlon * sin(lat);
}

void CrossProductForm(double M[9], const double v[3])
{
    M[0] = 0.0;   M[1] = -v[2]; M[2] = v[1];
    M[3] = v[2];  M[4] = 0.0;   M[5] = -v[0];
    M[6] = -v[1]; M[7] = v[0];  M[8] = 0.0;
}

void RotateVecter2Quat(const double v[3], double q[4])
{
    const double a = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    double k;
    // Below 0.1 rad, series in the squared half angle f replace cos and sin(x)/x, which avoids
    // 0/0: a zero vector gives (1, 0, 0, 0).
    if (a < 0.01) {
        const double f = a / 4.0;
        q[0] = 1.0 - (f / 2.0) * (1.0 - (f / 12.0) * (1.0 - f / 30.0));
        k = 0.5 * (1.0 - (f / 6.0) * (1.0 - (f / 20.0) * (1.0 - f / 42.0)));
    } else {
        const double n = sqrt(a);
        q[0] = cos(n / 2.0);
        k = sin(n / 2.0) / n;
    }
    q[1] = k * v[0];
    q[2] = k * v[1];
    q[3] = k * v[2];
}

void QuatProduct(double r[4], const double p[4], const double q[4])
{
    const double t[4] = {p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3],
                         p[0] * q[1] + q[0] * p[1] + p[2] * q[3] - p[3] * q[2],
                         p[0] * q[2] + q[0] * p[2] + p[3] * q[1] - p[1] * q[3],
                         p[0] * q[3] + q[0] * p[3] + p[1] * q[2] - p[2] * q[1]};
    // q and -q are the same rotation; the sign with q[0] >= 0 is kept. The temporary t lets r be p
    // or q.
    const double sign = t[0] < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 4; i++)
        r[i] = sign * t[i];
}

void NormalizeQuat(double q[4])
{
    const double e = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // First-order form of 1/sqrt(e), valid only near unit length: e = 1.002 gives 0.999. It
    // removes rounding drift and cannot normalize an arbitrary quaternion.
    const double f = 1.0 - (e - 1.0) / 2.0;
    for (int i = 0; i < 4; i++)
        q[i] *= f;
}

void Llh2Ecef(const double llh[3], double xyz[3], double N)
{
    // N must be the Rn of the same latitude; the polar axis uses it shortened by 1 - e^2.
    const double cL = cos(llh[0]), sL = sin(llh[0]);
    xyz[0] = (N + llh[2]) * cL * cos(llh[1]);
    xyz[1] = (N + llh[2]) * cL * sin(llh[1]);
    xyz[2] = (kOneMinusE2 * N + llh[2]) * sL;
}
