// Dead-reckoning engine: the update step. It completes the engine's reset,
// initialises the engine from the first RTK-fixed epoch after the hand-over
// from the main alignment, screens epochs, keeps the status codes, runs the
// GNSS updates and feeds the estimated errors back.
#include <math.h>
#include <string.h>

#include "DRKF.h"
#include "DRNav.h"
#include "DRUpdate.h"
#include "DR_IF.h"

namespace {

const double kDeg = 0.017453292519943295;
const double kHeadingSigmaMax = 0.17453292519943295;  // 10 degrees

double t_update = -1.0;

// Status codes of the latest epoch and their latched copies.
int32_t PosMode_Pre = 6, PosType_Pre = 19, GNSS_State_Pre = 0;
int32_t DRPosMode_Pre = 6, DRPosType_Pre = 19, DRGNSS_State_Pre = 0;

void say(const char *text)
{
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    InsRTK_printf("%s", text);
}

bool badValue(const double *v)
{
    return isNaN(v) || isInf(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Update step

int DRUpdate_Proc(GNSS_MEASUREMENT_DR *gnss, DR_NAVI_STATE_OUT *out)
{
    // DRState is rebuilt on every call: bit 1 marks a step that got past initialisation and the
    // heading test, and bit 4 asks for feedback of the error state.
    DRState = 0;
    if (out) {
        // The result is cleared on each call, but bit 4 of dr_state survives from the previous
        // contents; only the reset branch below drops it.
        const uint32_t keep = out->dr_state & 4;
        memset(out, 0, sizeof *out);
        out->dr_state = keep;
    }
    // UpdatePosType and GetSmoothed_IMUBias restart because they see bUpd_DRResetEnable still set,
    // so the flag may be cleared only after these calls.
    if (bUpd_DRResetEnable) {
        t_update = -1.0;
        if (out)
            out->dr_state = 0;
        DRState = 0;
        if (gnss)
            DRInitialization(gnss, &t_update);
        UpdatePosType(nullptr);
        GetSmoothed_IMUBias(out);
        GNSSUpdateModule(nullptr, 0);
        GNSSVelUpdateModule(nullptr, 0);
        bUpd_DRResetEnable = 0;
        if (!bPre_DRResetEnable && INSRTK_DebugOut)
            say(">>DR Reset OK!\r\n");
        return 0;
    }
    if (!gnss || deltaT < 1e-4)
        return 0;

    // Types above 5 other than 11, 14 and 15 count as no position: 7 becomes 0, 14 stays. This
    // precedes the saving, so ComposeGnssData restores the mapped type.
    if (gnss->pos_type > 5 && gnss->pos_type != 11 && gnss->pos_type != 14 && gnss->pos_type != 15)
        gnss->pos_type = 0;
    // Saves the type and variances before the steps below alter them; each later return must call
    // ComposeGnssData first, or the caller gets the engine's changed values.
    ExtractGnssData(gnss);
    // Remembers whether the last decisive type was a fix. Types 0 and 14 leave the flag alone, so
    // 14 after 4 counts as fixed and 14 after 5 as float.
    if (gnss->pos_type == 4)
        Flag_RTK_Fixed = 1;
    else if (gnss->pos_type != 0 && gnss->pos_type != 14)
        Flag_RTK_Fixed = 0;
    UpdatePosType(gnss);
    const int code = DR_ConfigInfo.model_code;
    // Done after UpdatePosType, so the status codes still show type 5 while the filter sees type
    // 1.
    if ((code == 4 || code == 5) && gnss->pos_type == 5)
        gnss->pos_type = 1;
    GNSSQualityCheck(gnss);

    // The result is 1 until the engine is initialised and also for the initialising epoch itself,
    // which therefore ends here without a regular update or output.
    if (DRInitialization(gnss, &t_update) == 1) {
        ComposeGnssData(gnss);
        if (isDRResultErr()) {
            DR_ReSet(out);
            say("##DR Init Err!!\r\n");
        }
        return 0;
    }
    // State 8 is heading; with a sigma of 10 degrees or more the engine starts over instead of
    // updating.
    if (sqrt(GinsParam.P[DiagonalIndex[8]]) >= kHeadingSigmaMax) {
        ComposeGnssData(gnss);
        DR_ReSet(out);
        say("##DR Quality Poor!!\r\n");
        return 0;
    }

    DRState |= 1;
    GNSSUpdateModule(gnss, GNSS_Freq);
    GNSSVelUpdateModule(gnss, GNSS_Freq);
    // Must come before the status and the outage test below, since both read the no_gnss_time that
    // an accepted epoch zeroes here.
    UpdateGnssState(gnss);
    UpdateInsStatus();

    // For these codes a long outage triggers the feedback even when bit 4 is not set.
    const bool timeDriven =
        (code == 2 || code == 4 || code == 5) && NavState.no_gnss_time > threhold_nongnssduration;
    if ((DRState & 4) || timeDriven) {
        // The full copy comes first because NavStateCorrection writes only position, velocity and
        // attitude; the other fields must carry over.
        NavStateCorrect = NavState;
        NavStateCorrection(&NavStateCorrect, &NavState, GinsParam.X);
        NavState = NavStateCorrect;
        for (int i = 0; i < 3; i++) {
            GinsParam.par.gyro_bias[i] += GinsParam.X[9 + i];
            GinsParam.par.acc_bias[i] += GinsParam.X[12 + i];
            GinsParam.par.gyro_scale[i] += GinsParam.X[15 + i];
        }
        // The errors now sit in the navigation state and sensor parameters; left in X they would
        // be applied a second time.
        memset(GinsParam.X, 0, sizeof GinsParam.X);
        if (out && !bDRSimulation)
            out->bCorrected = 1;
    }
    if ((DR_DebugOutput & 1) && (DRState & 4))
        InsRTK_printf("$$DRState %.4f, %x\r\n", ImuMeas.time_tag, DRState);
    GetDRResult(out, ImuMeas.gyro, deltaT, gnss);
    ComposeGnssData(gnss);
    return 0;
}

// ---------------------------------------------------------------------------
// Initialisation

int DRInitialization(GNSS_MEASUREMENT_DR *gnss, double *time)
{
    // Once initialised, the epoch is not touched. Before that gnss is dereferenced, so it must not
    // be null.
    if (DRInitialized)
        return 0;
    // Starting needs both the hand-over flag and an epoch of type 4; anything else just waits and
    // returns 1.
    if (DRInit_INSRTK == 1 && gnss->pos_type == 4) {
        InitImuParam();
        InitPMatrix();
        *time = gnss->time_tag;
        InitNavState(gnss, DRInit_Att_INSRTK);
        GNSSUpdateModule(gnss, GNSS_Freq);
        GNSSVelUpdateModule(gnss, GNSS_Freq);
        DRInitialized = 1;
    }
    return 1;
}

// Builds the state from an antenna position in degrees and a given attitude in radians. It also
// sets C_bv and the body-frame lever arms, which the position shift below needs.
void InitNavState(GNSS_MEASUREMENT_DR *gnss, double att[3])
{
    NAVIGATION_STATE &ns = NavState;
    ns.no_gnss_time = 0.0;
    ns.spare = 0.0;
    ns.pos[0] = gnss->pos[0] * kDeg;
    ns.pos[1] = gnss->pos[1] * kDeg;
    ns.pos[2] = gnss->pos[2];
    memcpy(ns.vel, gnss->vel, sizeof ns.vel);
    memset(ns.dvn, 0, sizeof ns.dvn);
    GetLocalParameter(ns.pos[0], ns.pos[2], &ns.local);

    memcpy(ns.att, att, sizeof ns.att);
    Euler2Dcm(ns.att, ns.Cbn);
    Dcm2Quat(ns.Cbn, ns.qbn);

    // Without this flag the angles already in the state are kept; C_bv is rebuilt from them either
    // way.
    if (DR_ConfigInfo.cfg_flags & 0x10)
        for (int i = 0; i < 3; i++)
            ns.install_angle[i] = DR_ConfigInfo.install_angle[i] * kDeg;
    Euler2Dcm(ns.install_angle, C_bv);

    // Lever arms into the body frame: C_bv' l.
    double Cvb[9];
    // The transpose works in place, so it is taken on a copy; GetDRResult still needs C_bv as it
    // is.
    memcpy(Cvb, C_bv, sizeof Cvb);
    MatrixTranspose(Cvb);
    MatrixProductVector3(GinsParam.par.lever_arm, Cvb, DR_ConfigInfo.lever_arm);
    MatrixProductVector3(GinsParam.par.lever_arm2, Cvb, DR_ConfigInfo.lever_arm2);

    // From the antenna to the IMU centre.
    double r[3];
    MatrixProductVector3(r, ns.Cbn, GinsParam.par.lever_arm);
    // Latitude and height are held back so that the whole shift uses the antenna's values. For a
    // level antenna 1.5 m above the IMU r[2] is -1.5, and a height of 100 m becomes 98.5 m.
    const double L = ns.pos[0], h = ns.pos[2];
    ns.pos[1] -= r[1] / ((ns.local.Rn + h) * cos(L));
    ns.pos[0] -= r[0] / (ns.local.Rm + h);
    ns.pos[2] += r[2];

    // Both follow the shifted position, so they come last; the smoothed track thus starts at the
    // IMU without a jump.
    Pos2Quat(ns.pos[0], ns.pos[1], ns.qne);
    memcpy(llh_smooth, ns.pos, sizeof llh_smooth);
}

// ---------------------------------------------------------------------------
// Screening, saving and restoring the epoch

void GNSSQualityCheck(GNSS_MEASUREMENT_DR *gnss)
{
    if (bUpd_DRResetEnable || !gnss)
        return;
    // For model code 2 a velocity component beyond 50 m/s discards the epoch.
    if (DR_ConfigInfo.model_code == 2 && gnss->pos_type != 0)
        for (int i = 0; i < 3; i++)
            if (fabs(gnss->vel[i]) > 50.0)
                gnss->pos_type = 0;
    if (gnss->pos_type == 0)
        return;
    bool bad = false;
    for (int i = 0; i < 3; i++)
        bad = bad || badValue(&gnss->pos[i]) || badValue(&gnss->vel[i]);
    // The variances are a packed triangle, whose diagonal lies at 0, 2 and 5. Values below 1e-10,
    // zero and negative ones included, are refused, and one bad element rejects position and
    // velocity together.
    const int d[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        const double *pv = &gnss->pos_var[d[i]], *vv = &gnss->vel_var[d[i]];
        bad = bad || badValue(pv) || badValue(vv) || *pv < 1e-10 || *vv < 1e-10;
    }
    if (bad)
        gnss->pos_type = 0;
}

void ExtractGnssData(GNSS_MEASUREMENT_DR *gnss)
{
    if (!gnss)
        return;
    // There is room for one epoch only, so a second call before ComposeGnssData loses the first.
    DROut_FlagGps = gnss->pos_type;
    const int d[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        GnssPosVar[i] = gnss->pos_var[d[i]];
        GnssVelVar[i] = gnss->vel_var[d[i]];
    }
}

void ComposeGnssData(GNSS_MEASUREMENT_DR *gnss)
{
    if (!gnss)
        return;
    gnss->pos_type = DROut_FlagGps;
    const int d[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        gnss->pos_var[d[i]] = GnssPosVar[i];
        gnss->vel_var[d[i]] = GnssVelVar[i];
    }
}

// ---------------------------------------------------------------------------
// Status codes

void UpdatePosType(GNSS_MEASUREMENT_DR *gnss)
{
    if (bUpd_DRResetEnable) {
        PosMode_Pre = DRPosMode_Pre = 6;
        PosType_Pre = DRPosType_Pre = 19;
        GNSS_State_Pre = DRGNSS_State_Pre = 0;
        return;
    }
    // An epoch without a usable time tag leaves the latest codes unchanged.
    if (gnss && gnss->time_tag > 1e-4) {
        const int t = gnss->pos_type;
        const bool fixed = t == 4 || (t == 14 && Flag_RTK_Fixed == 1);
        const bool fl = t == 5 || (t == 14 && Flag_RTK_Fixed == 0);
        const bool init = DRInitialized != 0;
        // The code depends on whether the engine is running: type 5 gives 55 once initialised and
        // 34 before.
        if (init)
            PosType_Pre = t == 1 ? 53 : t == 2 ? 54 : fixed ? 56 : fl ? 55 : 19;
        else
            PosType_Pre = t == 1 ? 16 : t == 2 ? 17 : t == 4 ? 50 : t == 5 ? 34 : t == 14 ? 49 : 0;
        const bool m4 = gnss->gnss_mode == 4;
        if (t == 1)
            GNSS_State_Pre = m4 ? 1 : 6;
        else if (t == 2)
            GNSS_State_Pre = m4 ? 2 : 7;
        else if (fixed)
            GNSS_State_Pre = m4 ? 4 : 8;
        else if (fl)
            GNSS_State_Pre = m4 ? 5 : 9;
        else
            GNSS_State_Pre = init ? 3 : 0;
        PosMode_Pre = t == 0 ? 6 : t;
    }
    // Model code 5 takes new codes only at multiples of the GNSS interval and repeats the latched
    // ones between. The time is rounded to milliseconds: with a 200 ms interval 123.2 s gives
    // 123200 and updates, 123.25 s gives 123250 and holds.
    if (DR_ConfigInfo.model_code == 5) {
        const double tm = 1000.0 * ImuMeas.time_tag + 0.5;
        // The range test keeps the conversion to 32 bits defined; a time outside it becomes 0,
        // which counts as a multiple.
        const uint32_t m = tm > 0.0 && tm < 4294967295.0 ? (uint32_t)tm : 0u;
        if (gnss_interval_ms > 0 && m % (uint32_t)gnss_interval_ms == 0) {
            DRPosMode = DRPosMode_Pre = PosMode_Pre;
            PosType = DRPosType_Pre = PosType_Pre;
            GNSS_State = DRGNSS_State_Pre = GNSS_State_Pre;
        } else {
            DRPosMode = DRPosMode_Pre;
            PosType = DRPosType_Pre;
            GNSS_State = DRGNSS_State_Pre;
        }
    } else {
        DRPosMode = PosMode_Pre;
        PosType = PosType_Pre;
    }
}

void UpdateInsStatus()
{
    const double *P = GinsParam.P;
    const double sPsi = sqrt(P[DiagonalIndex[8]]);
    const double sH = sqrt(P[DiagonalIndex[0]] + P[DiagonalIndex[1]]);
    const bool noGnss = NavState.no_gnss_time > 1.1 * threhold_nongnssduration;
    // Status 2 or 6 needs both a heading sigma above 0.05 degrees and a horizontal sigma above 0.5
    // m. With 0.06 degrees and 0.7 m it is 2, or 6 in a long outage; if either is within its limit
    // it is 3.
    if (sPsi > 0.0008726646259971648 && sH > 0.5)
        InsStatus = noGnss ? 6 : 2;
    else
        InsStatus = 3;
    system_state = noGnss ? 3 : 2;
}

void UpdateGnssState(GNSS_MEASUREMENT_DR *gnss)
{
    // An epoch that screening set to type 0 does not restart the outage timers.
    if (gnss && gnss->pos_type != 0) {
        NavState.no_gnss_time = 0.0;
        NavState.no_gnss_time2 = 0.0;
    }
}

// ---------------------------------------------------------------------------
// Feedback of the error state into the navigation state

void NavStateCorrection(NAVIGATION_STATE *c, NAVIGATION_STATE *s, double X[DR_NSTATE])
{
    // X holds estimated minus true values in north, east and down, so corrections are subtracted;
    // height grows upwards and takes X[2] with a plus. An X[0] of 10 m moves latitude by about
    // -1.6e-6 rad.
    const double L = s->pos[0], h = s->pos[2];
    const double dL = -X[0] / (s->local.Rm + h);
    const double dl = -X[1] / ((s->local.Rn + h) * cos(L));
    double zeta[3], q[4];
    Dpos2RotateVector(L, dL, dl, zeta);
    RotateVecter2Quat(zeta, q);
    QuatProduct(c->qne, s->qne, q);
    NormalizeQuat(c->qne);
    Quat2Pos(c->qne, &c->pos[0], &c->pos[1]);
    c->pos[2] = h + X[2];

    double Z[9], dv[3];
    CrossProductForm(Z, zeta);
    for (int i = 0; i < 3; i++)
        dv[i] = s->vel[i] - X[3 + i];
    // The corrected velocity is turned by the small angle zeta into the local frame of the new
    // position, to first order.
    for (int i = 0; i < 3; i++)
        c->vel[i] = dv[i] - (Z[3 * i] * dv[0] + Z[3 * i + 1] * dv[1] + Z[3 * i + 2] * dv[2]);

    double phi[3];
    // Moving the position turns the local frame by zeta, so that part is taken out of the attitude
    // error.
    for (int i = 0; i < 3; i++)
        phi[i] = X[6 + i] - zeta[i];
    RotateVecter2Quat(phi, q);
    // phi is expressed in the navigation frame, hence the multiplication from the left. Cbn and
    // att are then derived from the normalised quaternion, so the three forms agree.
    QuatProduct(c->qbn, q, s->qbn);
    NormalizeQuat(c->qbn);
    Quat2Dcm(c->qbn, c->Cbn);
    Quat2Euler(c->qbn, c->att);
}
