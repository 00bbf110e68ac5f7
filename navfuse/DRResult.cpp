// Dead-reckoning engine: the result of a step (output point, ECEF forms,
// attitude, sigmas, status codes, sensor errors), the sanity test of the
// navigation state, output smoothing, bias averaging and the antenna-to-IMU
// shift.
#include <math.h>
#include <string.h>

#include "DRKF.h"
#include "DRNav.h"
#include "DRUpdate.h"
#include "DR_IF.h"

namespace {

const double kRad2Deg = 57.29577951308232;

// Scratch matrices of GetDRResult, held at file scope, so two calls must not overlap.
double tmp_Cne[9], tmp_Cbn[9], tmp_Cnv[9];

// Weight of the newest bias sample. Starting at 1.0 makes the first sample replace the zeroed
// averages outright.
double alphaBias = 1.0;
double avgGyroBias[3], avgAccBias[3];

uint8_t SmoothTrajCount = 0;
const uint8_t kSmoothGain[8] = {2, 3, 4, 5, 6, 5, 4, 3};

void cross3(double o[3], const double a[3], const double b[3])
{
    // The product is built in a temporary, so o may be the same array as a or b.
    const double t[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    memcpy(o, t, sizeof t);
}

}  // namespace

// Returns 1 when height or a velocity component exceeds its NavOutRange limit, or when any
// position, velocity or attitude element is NaN or infinite. Latitude and longitude get only the
// second test.
int isDRResultErr()
{
    const NAVIGATION_STATE &ns = NavState;
    if (fabs(ns.pos[2]) > NavOutRange[0])
        return 1;
    for (int i = 0; i < 3; i++)
        if (fabs(ns.vel[i]) > NavOutRange[1])
            return 1;
    // A NaN compares false with every limit and so passes the range tests above; this loop catches
    // it.
    for (int i = 0; i < 3; i++)
        if (isNaN(&ns.pos[i]) || isInf(&ns.pos[i]) || isNaN(&ns.vel[i]) || isInf(&ns.vel[i]) ||
            isNaN(&ns.att[i]) || isInf(&ns.att[i]))
            return 1;
    return 0;
}

void GetDRResult(DR_NAVI_STATE_OUT *out, double dtheta[3], double dt, GNSS_MEASUREMENT_DR *gnss)
{
    // With a reset pending in either step the state is not reported, and out stays as the caller
    // left it.
    if (!out || bPre_DRResetEnable || bUpd_DRResetEnable)
        return;
    if (isDRResultErr()) {
        DR_ReSet(out);
        if (INSRTK_DebugOut)
            InsRTK_printf("##DRResult Err!!\r\n");
        return;
    }
    NAVIGATION_STATE &ns = NavState;
    const IMU_PARAMETER &par = GinsParam.par;
    const double *P = GinsParam.P;
    const int code = DR_ConfigInfo.model_code;

    // The lever arm from the IMU to the output point, in the body frame. An out_point other than 0
    // or 2 leaves it zero, so the IMU itself is reported.
    double l[3] = {0.0, 0.0, 0.0};
    if (DR_ConfigInfo.out_point == 0)
        memcpy(l, par.lever_arm, sizeof l);
    else if (DR_ConfigInfo.out_point == 2)
        memcpy(l, par.lever_arm2, sizeof l);

    double base[3];
    memcpy(base, ns.pos, sizeof base);
    // Smoothing touches only the reported position; ns.pos goes on unsmoothed into the next step.
    if (bDR_Trj_Smoothed) {
        SmoothPosOutput(llh_smooth, ns.pos);
        memcpy(base, llh_smooth, sizeof base);
    }
    GetLocalParameter(base[0], base[2], &LocalParam);
    double r[3];
    MatrixProductVector3(r, ns.Cbn, l);
    // Metres become radians through the curvature radii, with cos(latitude) for the shrinking
    // parallels. The third axis points down, so it is subtracted: r[2] = 1 m puts the point 1 m
    // below the IMU.
    const double point[3] = {base[0] + r[0] / (LocalParam.Rm + base[2]),
                             base[1] + r[1] / ((LocalParam.Rn + base[2]) * cos(base[0])),
                             base[2] - r[2]};
    out->pos[0] = point[0] * kRad2Deg;
    out->pos[1] = point[1] * kRad2Deg;
    out->pos[2] = point[2];
    out->imu_pos[0] = base[0] * kRad2Deg;
    out->imu_pos[1] = base[1] * kRad2Deg;
    out->imu_pos[2] = base[2];

    GetLocalParameter(point[0], point[2], &ns.local);
    Llh2Ecef(point, ns.xyz, ns.local.Rn);
    memcpy(out->xyz, ns.xyz, sizeof out->xyz);
    Llh2Ecef(base, out->imu_xyz, ns.local.Rn);

    // Velocity of the output point.
    double win[3], wib[3], wl[3], cwl[3], lr[3];
    // The rotation rate comes from the angle increment; a zero interval gives a zero rate instead
    // of a division by zero.
    for (int i = 0; i < 3; i++) {
        win[i] = ns.local.wie[i] + ns.local.wen[i];
        wib[i] = dt > 0.0 ? dtheta[i] / dt : 0.0;
    }
    cross3(wl, wib, l);
    MatrixProductVector3(cwl, ns.Cbn, wl);
    cross3(lr, win, r);
    double vp[3];
    // IMU velocity plus the lever arm's turning with the body, less the part due to the navigation
    // frame's own rotation.
    for (int i = 0; i < 3; i++)
        vp[i] = ns.vel[i] + cwl[i] - lr[i];
    memcpy(out->vel, vp, sizeof vp);

    Pos2Dcm(point[0], point[1], tmp_Cne);
    MatrixTranspose(tmp_Cne);
    MatrixProductVector3(ns.vxyz, tmp_Cne, vp);
    memcpy(out->vxyz, ns.vxyz, sizeof out->vxyz);

    memcpy(tmp_Cbn, ns.Cbn, sizeof tmp_Cbn);
    MatrixProduct3(tmp_Cnv, C_bv, tmp_Cbn);  // C_bv Cbn'
    MatrixProductVector3(out->vel_v, tmp_Cnv, vp);
    out->speed_h = sqrt(vp[0] * vp[0] + vp[1] * vp[1]);

    // Model code 5 combines the installation angles with the IMU attitude before reporting; the
    // other codes report the IMU attitude itself.
    if (code == 5) {
        double C[9], M[9], q[4];
        Euler2Dcm(ns.install_angle, C);
        MatrixProduct3(M, ns.Cbn, C);
        Dcm2Quat(M, q);
        Quat2Euler(q, out->att);
    } else {
        memcpy(out->att, ns.att, sizeof out->att);
    }

    // P is stored packed, and DiagonalIndex gives the slot of each state's variance. States 0-2
    // are position, 3-5 velocity and 6-8 attitude, the last in radians.
    for (int i = 0; i < 3; i++) {
        out->pos_std[i] = sqrt(P[DiagonalIndex[i]]);
        out->vel_std[i] = sqrt(P[DiagonalIndex[3 + i]]);
        out->att_std[i] = sqrt(P[DiagonalIndex[6 + i]]) * kRad2Deg;
    }

    out->dr_state = DRState | (out->dr_state & 4);
    out->InsState = InsStatus;
    if (code == 5) {
        out->PosMode = DRPosMode;
        out->OutPosType = PosType;
        out->GnssState = GNSS_State;
        out->SystemState = ((DR_ConfigInfo.out_flags | ns.nav_flags) & 2) ? system_state : 0;
    } else {
        out->PosMode = 6;
        out->OutPosType = 19;
    }
    out->bvalid = DRState != 0 ? 1 : 0;
    // For these codes an accepted epoch's position, already in degrees, replaces the computed one.
    // It relies on the screened pos_type, so this must run before ComposeGnssData restores the
    // received type.
    if ((code == 0 || code == 1 || code == 2) && gnss && gnss->pos_type != 0)
        memcpy(out->pos, gnss->pos, sizeof out->pos);

    if (ns.no_gnss_time >= DRTimeOut) {
        out->dr_state = 0;
        out->PosMode = 0;
        out->InsState = 0;
        out->OutPosType = 0;
        bTimeOut = 1;
    } else if (bTimeOut == 1) {
        // The time-out is latched: a returning epoch alone does not end it. Both sigmas must fall
        // below 2.5 m, so north and east sigmas of 2 m each (2.83 m together) keep it, while 1.5 m
        // each (2.12 m) pass the horizontal test.
        if (sqrt(P[DiagonalIndex[0]] + P[DiagonalIndex[1]]) < 2.5 && sqrt(P[DiagonalIndex[2]]) < 2.5) {
            bTimeOut = 0;
        } else {
            out->dr_state = 0;
            out->PosMode = 0;
        }
    }

    out->no_gnss_time = ns.no_gnss_time;
    out->no_gnss_time2 = ns.no_gnss_time2;
    out->dt = deltaT;

    MatrixProductVector3(out->dvel_v, tmp_Cnv, ns.dvn);
    double a[3];
    for (int i = 0; i < 3; i++)
        a[i] = ns.imu_prev.gyro[i] - win[i] * dt;
    MatrixProductVector3(out->dang_v, C_bv, a);

    memcpy(out->gyro_bias, par.gyro_bias, sizeof out->gyro_bias);
    memcpy(out->acc_bias, par.acc_bias, sizeof out->acc_bias);
    memcpy(out->gyro_scale, par.gyro_scale, sizeof out->gyro_scale);
    // This is the configured lever arm, not the copy in par that InitNavState rotated into the
    // body frame.
    memcpy(out->lever_arm, DR_ConfigInfo.lever_arm, sizeof out->lever_arm);
    for (int i = 0; i < 3; i++)
        out->install_angle[i] = ns.install_angle[i] * kRad2Deg;
    out->nav_flags = ns.nav_flags;
    for (int k = 0; k < DR_NSTATE; k++)
        out->P_diag[k] = P[DiagonalIndex[k]];
}

// First-order low-pass towards the current position, with a gain that cycles through eight values.
// For k = 2 the gain is 1 - exp(-0.004), about 0.004, so a 1 m height gap closes by 4 mm in that
// call.
void SmoothPosOutput(double smooth[3], double current[3])
{
    if (bUpd_DRResetEnable) {
        SmoothTrajCount = 0;
        return;
    }
    const double k = kSmoothGain[SmoothTrajCount];
    for (int i = 0; i < 3; i++)
        smooth[i] += (1.0 - exp(-0.002 * k)) * (current[i] - smooth[i]);
    // The mask wraps the index from 7 to 0, keeping it inside kSmoothGain.
    SmoothTrajCount = (uint8_t)((SmoothTrajCount + 1) & 7);
}

void GetSmoothed_IMUBias(DR_NAVI_STATE_OUT *out)
{
    // A pending reset or a null out restarts the average, so DRUpdate_Proc calls this before it
    // clears its reset flag.
    if (bUpd_DRResetEnable || !out) {
        alphaBias = 1.0;
        memset(avgGyroBias, 0, sizeof avgGyroBias);
        memset(avgAccBias, 0, sizeof avgAccBias);
        return;
    }
    const double a = alphaBias;
    for (int i = 0; i < 3; i++) {
        avgGyroBias[i] = (1.0 - a) * avgGyroBias[i] + a * GinsParam.par.gyro_bias[i];
        avgAccBias[i] = (1.0 - a) * avgAccBias[i] + a * GinsParam.par.acc_bias[i];
    }
    // The weight runs 1, 0.503, 0.337 and so on, settling at 0.01: early samples are averaged
    // almost equally, later ones fade in slowly.
    alphaBias = a / (a + 0.99);
    double Rt[9];
    memcpy(Rt, DR_Rotation, sizeof Rt);
    MatrixTranspose(Rt);
    MatrixProductVector3(out->gyro_bias, Rt, avgGyroBias);
    MatrixProductVector3(out->acc_bias, Rt, avgAccBias);
}

// Takes degrees and returns radians, undoing the lever arm shift with the current attitude. The
// input is copied to locals first, so both arguments may be the same array.
void PosofGNSS2IMU(double antenna[3], double imu[3])
{
    const double L = antenna[0] * 0.017453292519943295, lon = antenna[1] * 0.017453292519943295;
    const double h = antenna[2];
    GetLocalParameter(L, h, &LocalParam);
    double r[3];
    MatrixProductVector3(r, NavState.Cbn, GinsParam.par.lever_arm);
    imu[1] = lon - r[1] / ((LocalParam.Rn + h) * cos(L));
    imu[0] = L - r[0] / (LocalParam.Rm + h);
    imu[2] = h + r[2];
}
