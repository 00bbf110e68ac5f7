// Dead-reckoning engine: GNSS position and velocity updates with latency
// compensation. At the IMU sample that reaches the scheduled time of the next
// epoch a module takes a snapshot of the solution and of H; later samples
// carry H back through the inverse transition; the epoch is then compared
// with the snapshot and corrects the current state through the carried H.
#include <math.h>
#include <string.h>

#include "DRKF.h"
#include "DRNav.h"
#include "DRUpdate.h"
#include "INSRTKConfig.h"

// Counts the updates that KFUpdateGNSS refuses because the innovation covariance is unusable.
uint32_t DR_SkippedGnssUpdates = 0;

namespace {

const int N = DR_NSTATE;
const int32_t kWeekMs = 604800000;
const double kDeg = 0.017453292519943295;

// KF_H and K are scratch space shared by both modules, so the update functions must not run at the
// same time in two threads.
double KF_H[3 * N];
double K[N * 3];

// Per-module state.
struct Module {
    int32_t timestamp_GNSS_prochain;  // ms of week, -1: nothing scheduled
    uint8_t flag_accumulation;        // 1: snapshot taken, H being carried back
    double llh_ins[3];
    double vel_ins[3];
    double c_bn[9];
    double w_ib[3];
    double H[3 * N];
    double PHt[3 * N];
};

Module posModule = {-1, 0, {0}, {0}, {0}, {0}, {0}, {0}};
Module velModule = {-1, 0, {0}, {0}, {0}, {0}, {0}, {0}};

// Time in ms of the week, to the nearest ms; the velocity module works 50 ms
// earlier.
int32_t msOf(double t, int32_t shift)
{
    // The added 0.5 and the cast round to the nearest ms: t = 100.0 s gives 100000, or 99950 with
    // the velocity shift of 50.
    return (int32_t)(t * 1000.0 + 0.5 - shift);
}

int32_t nextEpoch(int32_t ms)
{
    // The schedule wraps at the end of the week: at 10 Hz, 604799950 + 100 becomes 50.
    int32_t next = ms + gnss_interval_ms;
    if (next > kWeekMs - 1)
        next -= kWeekMs;
    return next;
}

void clear(Module &m)
{
    memset(&m, 0, sizeof m);
    m.timestamp_GNSS_prochain = -1;
}

void cross3(double o[3], const double a[3], const double b[3])
{
    // The result is built in t first, so o may be the same array as a or b.
    const double t[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    memcpy(o, t, sizeof t);
}

void putBlock(double H[3 * N], int col, const double M[9])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            H[r * N + col + c] = M[r * 3 + c];
}

// Changes the variances in the caller's record. The schedule keeps an epoch from being scaled
// twice, since a repeated one is older than the next scheduled time.
void positionVariances(GNSS_MEASUREMENT_DR *g)
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    if (cfg.ImuModel != ICM42688)
        return;
    const int d[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        if (cfg.PartNumber == Lundra)
            g->pos_var[d[i]] *= 1e-4;
        else if (cfg.PartNumber == Laser_Camera2 || cfg.PartNumber == Pavesk)
            g->pos_var[d[i]] = 2.5e-5;
    }
}

void velocityVariances(GNSS_MEASUREMENT_DR *g)
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    if (cfg.ImuModel == ICM42688 && cfg.PartNumber == Lundra) {
        g->vel_var[0] *= 0.01;
        g->vel_var[2] *= 0.01;
        g->vel_var[5] *= 0.01;
    }
}

// One module call; vel selects the velocity module.
int runModule(Module &m, GNSS_MEASUREMENT_DR *g, bool vel)
{
    // The reset flag is only read here, so both modules get to see it.
    if (bUpd_DRResetEnable || !g) {
        clear(m);
        return 0;
    }
    const int32_t shift = vel ? 50 : 0;
    const bool epoch = g->time_tag > 1e-4;
    // The first epoch after a reset only starts the schedule; it corrects nothing, because no
    // snapshot exists for it.
    if (m.timestamp_GNSS_prochain < 0) {
        if (epoch)
            m.timestamp_GNSS_prochain = nextEpoch(msOf(g->time_tag, shift));
        return 0;
    }
    if (epoch) {
        // An epoch without a position (screened out) neither updates nor
        // moves the schedule; it is no IMU sample either.
        if (g->pos_type == 0)
            return 0;
        const int32_t ms = msOf(g->time_tag, shift);
        int32_t d = ms - m.timestamp_GNSS_prochain;
        // Handles an epoch from before the week change: scheduled 50 and epoch 604799950 differ by
        // 604799900, which becomes -100, so the epoch counts as old.
        if (d > kWeekMs / 2)
            d -= kWeekMs;
        if (d < 0)
            return 0;  // older than the scheduled epoch
        // Only the epoch the snapshot was taken for is compared with it; any
        // other restarts the schedule from its own time.
        const bool matches = m.flag_accumulation == 1 && d == 0;
        // The snapshot is used up whether it matches or not; the next IMU sample that reaches the
        // new schedule takes a fresh one.
        m.flag_accumulation = 0;
        m.timestamp_GNSS_prochain = nextEpoch(ms);
        if (!matches)
            return 0;
        double z[3], HPHt[6];
        const double *l = GinsParam.par.lever_arm;
        double l_n[3];
        // The lever arm is turned with the attitude of the snapshot, since the innovation belongs
        // to that moment and not to the current one.
        MatrixProductVector3(l_n, m.c_bn, l);
        if (vel) {
            double vG[3];
            GetInnoVelGnss(z, m.H, g, vG, m.vel_ins, m.llh_ins, l_n, m.w_ib, m.c_bn);
        } else {
            const double llh[3] = {g->pos[0] * kDeg, g->pos[1] * kDeg, g->pos[2]};
            GetInnoPosGnss(z, GinsParam.X, m.H, llh, m.llh_ins, l_n);
        }
        // m.H has been carried to the present, so it can be used with the current P and X although
        // the innovation compares past values.
        GetHPHt(m.PHt, HPHt, GinsParam.P, m.H);
        if (vel) {
            velocityVariances(g);
            if (KFUpdateGNSS(GinsParam.X, GinsParam.P, z, m.PHt, HPHt, g->vel_var))
                DRState |= 4;
        } else {
            positionVariances(g);
            // Position corrects the filter only with an RTK fixed solution (4); velocity is used
            // with any non-zero position type.
            if (g->pos_type == 4 && KFUpdateGNSS(GinsParam.X, GinsParam.P, z, m.PHt, HPHt, g->pos_var))
                DRState |= 4;
        }
        return 0;
    }

    // The IMU side.
    double s = ImuMeas.time_tag - m.timestamp_GNSS_prochain * 0.001;
    // Brings the difference into half a week: a sample at 0.01 s against a schedule of 604799.95 s
    // gives -604799.94, which becomes 0.06 s.
    if (s > 302400.0)
        s -= 604800.0;
    else if (s < -302400.0)
        s += 604800.0;
    // A sample up to 0.9 of an interval before the schedule is accepted. At 100 Hz that is 9 ms,
    // so a sample 10 ms early still waits.
    if (s < -0.9 * GinsParam.imu_interval)
        return 0;
    if (m.flag_accumulation == 1) {
        // KF_PHI has to be the transition of this very sample. A skipped or repeated step would
        // leave H out of line with the current error state.
        PhiInverse(KF_PHI, KF_PHI_Inv);
        MultiplyHInvPhi(m.H);
        // No epoch came, so the snapshot is given up and the schedule moves on by one interval.
        // The velocity slot lies 50 ms earlier, so 0.2 s and 0.15 s end at the same moment, 0.15 s
        // after the epoch time.
        if (s > (vel ? 0.2 : 0.15)) {
            m.flag_accumulation = 0;
            m.timestamp_GNSS_prochain = nextEpoch(m.timestamp_GNSS_prochain);
        }
        return 0;
    }
    // Position, velocity, attitude, rate and H must all come from this one sample; the epoch is
    // later compared with them as a set.
    memcpy(m.llh_ins, NavState.pos, sizeof m.llh_ins);
    memcpy(m.vel_ins, NavState.vel, sizeof m.vel_ins);
    memcpy(m.c_bn, NavState.Cbn, sizeof m.c_bn);
    // ImuMeas.gyro holds an angle increment, so dividing by the interval gives the rate; a zero
    // interval gives a zero rate.
    for (int i = 0; i < 3; i++)
        m.w_ib[i] = deltaT > 0.0 ? ImuMeas.gyro[i] / deltaT : 0.0;
    m.flag_accumulation = 1;
    if (vel)
        GetHMatrixVelGnss(m.H);
    else
        GetHMatrixPosGnss(m.H);
    return 0;
}

}  // namespace

int GNSSUpdateModule(GNSS_MEASUREMENT_DR *gnss, int)
{
    return runModule(posModule, gnss, false);
}

int GNSSVelUpdateModule(GNSS_MEASUREMENT_DR *gnss, int)
{
    return runModule(velModule, gnss, true);
}

// Copies a module's state out without changing it. H may be null, the other two pointers may not.
void GetGnssModuleState(int vel, int32_t *scheduled_ms, uint8_t *accumulating, double H[3 * N])
{
    const Module &m = vel ? velModule : posModule;
    *scheduled_ms = m.timestamp_GNSS_prochain;
    *accumulating = m.flag_accumulation;
    if (H)
        memcpy(H, m.H, sizeof m.H);
}

// ---------------------------------------------------------------------------
// Measurement matrices and innovations

void GetHMatrixPosGnss(double H[3 * N])
{
    memset(H, 0, 3 * N * sizeof(double));
    double l_n[3], M[9];
    MatrixProductVector3(l_n, NavState.Cbn, GinsParam.par.lever_arm);
    H[0] = H[N + 1] = H[2 * N + 2] = 1.0;
    // An attitude error swings the antenna about the IMU, so it enters the position through the
    // cross product with the lever arm in navigation axes.
    CrossProductForm(M, l_n);
    putBlock(H, 6, M);
}

void GetHMatrixVelGnss(double H[3 * N])
{
    // Antenna and IMU velocity differ by the lever arm times the rotation rate. Whatever disturbs
    // that product gets a block: attitude at column 6, gyro bias at 9 and gyro scale at 15,
    // besides the identity for velocity at 3.
    memset(H, 0, 3 * N * sizeof(double));
    const double *l = GinsParam.par.lever_arm;
    const double *C = NavState.Cbn;
    const LOCAL_PARAMETER &loc = NavState.local;
    double w[3], win[3];
    for (int i = 0; i < 3; i++) {
        w[i] = deltaT > 0.0 ? ImuMeas.gyro[i] / deltaT : 0.0;
        win[i] = loc.wie[i] + loc.wen[i];
    }
    double Lx[9], Wx[9], CLx[9], WCLx[9], lw[3], LWx[9], CLWx[9], M[9];
    CrossProductForm(Lx, l);
    CrossProductForm(Wx, win);
    mulit_MATRIX(CLx, C, Lx);
    mulit_MATRIX(WCLx, Wx, CLx);
    cross3(lw, l, w);
    CrossProductForm(LWx, lw);
    mulit_MATRIX(CLWx, C, LWx);
    for (int i = 0; i < 9; i++)
        M[i] = -WCLx[i] - CLWx[i];
    putBlock(H, 6, M);
    for (int i = 0; i < 9; i++)
        M[i] = -CLx[i];
    putBlock(H, 9, M);
    // A scale error acts like a bias of scale times rate, so this block is the bias block with
    // each column multiplied by its rate and vanishes without rotation.
    MatrixProductDiagonal3(M, CLx, w);
    for (int i = 0; i < 9; i++)
        M[i] = -M[i];
    putBlock(H, 15, M);
    H[3] = H[N + 4] = H[2 * N + 5] = 1.0;
}

void GetInnoPosGnss(double z[3], const double X[N], const double H[3 * N], const double llh_gnss[3],
                    const double llh_ins[3], const double l_n[3])
{
    // Overwrites the global LocalParam with values for the snapshot position. Both points are then
    // converted with the same Rn, so a difference in radius does not enter d.
    GetLocalParameter(llh_ins[0], llh_ins[2], &LocalParam);
    const double Rn = LocalParam.Rn;
    double a[3], b[3], d[3], C[9], dn[3];
    Llh2Ecef(llh_ins, a, Rn);
    Llh2Ecef(llh_gnss, b, Rn);
    for (int i = 0; i < 3; i++)
        d[i] = a[i] - b[i];
    Pos2Dcm(llh_gnss[0], llh_gnss[1], C);
    MatrixProductVector3(dn, C, d);
    for (int r = 0; r < 3; r++) {
        double hx = 0.0;
        for (int j = 0; j < N; j++)
            hx += H[r * N + j] * X[j];
        // INS minus GNSS at the antenna, less what X already explains: a difference of 0.05 m with
        // 0.02 m held in X leaves 0.03 m to correct.
        z[r] = dn[r] + l_n[r] - hx;
    }
}

void GetInnoVelGnss(double z[3], const double H[3 * N], const GNSS_MEASUREMENT_DR *gnss,
                    double v_gnss_imu[3], const double vel_ins[3], const double llh_ins[3],
                    const double l_n[3], const double w_ib[3], const double c_bn[9])
{
    double Cs[9], Cg[9], C[9];
    Pos2Dcm(llh_ins[0], llh_ins[1], Cs);
    Pos2Dcm(gnss->pos[0] * kDeg, gnss->pos[1] * kDeg, Cg);
    // North and east differ slightly between the two positions, so the GNSS velocity goes from its
    // own local frame through the Earth frame into that of the snapshot.
    MatrixProduct3(C, Cs, Cg);  // Cs Cg'
    double v[3], lw[3], clw[3], win[3], wl[3];
    MatrixProductVector3(v, C, gnss->vel);
    // The factors are in the order l x w, which already carries the minus sign for taking the
    // lever-arm velocity off the antenna velocity.
    cross3(lw, GinsParam.par.lever_arm, w_ib);
    MatrixProductVector3(clw, c_bn, lw);
    for (int i = 0; i < 3; i++)
        win[i] = NavState.local.wie[i] + NavState.local.wen[i];
    cross3(wl, win, l_n);
    for (int i = 0; i < 3; i++)
        v_gnss_imu[i] = v[i] + clw[i] + wl[i];
    for (int r = 0; r < 3; r++) {
        double hx = 0.0;
        for (int j = 0; j < N; j++)
            hx += H[r * N + j] * GinsParam.X[j];
        z[r] = vel_ins[r] - v_gnss_imu[r] - hx;
    }
}

// H <- H Phi^-1 on the non-zero blocks of Phi^-1 = 2I - Phi.
void MultiplyHInvPhi(double H[3 * N])
{
    // H is overwritten row by row, so the products read from this copy.
    memcpy(KF_H, H, sizeof KF_H);
    const double *F = KF_PHI_Inv;
    for (int r = 0; r < 3; r++) {
        const double *h = KF_H + r * N;
        double *o = H + r * N;
        memset(o, 0, N * sizeof(double));
        // The loops follow the zero pattern of the transition: rows 0 to 5 are taken in full, 9 to
        // 14 only on the diagonal. A new non-zero block in KF_PHI must be added here too, or it is
        // silently left out.
        for (int k = 0; k < 6; k++)
            for (int j = 0; j < N; j++)
                o[j] += h[k] * F[k * N + j];
        for (int k = 6; k < 9; k++) {
            for (int j = 6; j < 12; j++)
                o[j] += h[k] * F[k * N + j];
            for (int j = 15; j < 18; j++)
                o[j] += h[k] * F[k * N + j];
        }
        for (int k = 9; k < 15; k++)
            o[k] += h[k] * F[k * N + k];
        for (int k = 15; k < 18; k++)
            for (int j = 15; j < 18; j++)
                o[j] += h[k] * F[k * N + j];
    }
}

// ---------------------------------------------------------------------------
// Kalman update of three rows

void GetHPHt(double PHt[3 * N], double HPHt[6], const double P[DR_NPACKED], const double H[3 * N])
{
    for (int m = 0; m < 3; m++) {
        double *row = PHt + m * N;
        memset(row, 0, N * sizeof(double));
        // Builds each row as a sum of rows of P weighted by H; skipping the zeros saves most of
        // the work, as H is sparse.
        for (int n = 0; n < N; n++)
            if (H[m * N + n] != 0.0)
                MACPMatrixLine(row, P, n, H[m * N + n]);
    }
    int k = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j <= i; j++) {
            double s = 0.0;
            for (int n = 0; n < N; n++)
                s += PHt[i * N + n] * H[j * N + n];
            // The order is (0,0), (1,0), (1,1), (2,0), (2,1), (2,2), the same packing as R, so the
            // two can be added element by element.
            HPHt[k++] = s;
        }
}

int KFUpdateGNSS(double X[N], double P[DR_NPACKED], const double z[3], const double PHt[3 * N],
                 double HPHt[6], const double R[6])
{
    // HPHt becomes the innovation covariance in place, so the caller's array no longer holds the
    // bare product afterwards.
    for (int i = 0; i < 6; i++)
        HPHt[i] += R[i];
    const double *S = HPHt;
    bool ok = true;
    for (int i = 0; i < 6; i++)
        ok = ok && isfinite(S[i]);
    // The three leading minors must be positive for S to be positive definite and invertible; S[0]
    // = 4, S[1] = 1, S[2] = 1 gives m2 = 3.
    const double m2 = S[0] * S[2] - S[1] * S[1];
    const double det = S[0] * (S[2] * S[5] - S[4] * S[4]) - S[1] * (S[1] * S[5] - S[4] * S[3]) +
                       S[3] * (S[1] * S[4] - S[2] * S[3]);
    ok = ok && S[0] > 0.0 && m2 > 0.0 && det > 0.0 && isfinite(det);
    if (!ok) {
        // A refused update leaves X and P as they were.
        DR_SkippedGnssUpdates++;
        return 0;
    }
    double Si[9];
    SymMatrixInv3(S, Si);
    // K = (HP)' S^-1, 18 x 3.
    for (int i = 0; i < N; i++)
        for (int c = 0; c < 3; c++)
            K[i * 3 + c] = PHt[i] * Si[c] + PHt[N + i] * Si[3 + c] + PHt[2 * N + i] * Si[6 + c];
    for (int i = 0; i < N; i++)
        X[i] += K[i * 3] * z[0] + K[i * 3 + 1] * z[1] + K[i * 3 + 2] * z[2];
    // Only the lower triangle is stored, so each pair is updated once and P stays symmetric by
    // construction.
    for (int i = 0; i < N; i++)
        for (int j = 0; j <= i; j++)
            P[PIndex(i, j)] -= K[i * 3] * PHt[j] + K[i * 3 + 1] * PHt[N + j] + K[i * 3 + 2] * PHt[2 * N + j];
    return 1;
}

void GetHPHtHeading(double PHt[N], double *hpht, const double P[DR_NPACKED], const double h[N])
{
    memset(PHt, 0, N * sizeof(double));
    for (int n = 0; n < N; n++)
        if (h[n] != 0.0)
            MACPMatrixLine(PHt, P, n, h[n]);
    // Adds to *hpht without clearing it, so the caller must give it a start value; with the
    // measurement variance in it, the result is the innovation variance.
    for (int n = 0; n < N; n++)
        *hpht += h[n] * PHt[n];
}

void QuatProd(double p[4], const double q[4])
{
    // Hamilton product p * q, scalar first, and the order matters. With both at (0.7071, 0, 0,
    // 0.7071), a quarter turn about z, it gives (0, 0, 0, 1), the half turn.
    const double t[4] = {p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3],
                         p[0] * q[1] + p[1] * q[0] + p[2] * q[3] - p[3] * q[2],
                         p[0] * q[2] + p[2] * q[0] + p[3] * q[1] - p[1] * q[3],
                         p[0] * q[3] + p[3] * q[0] + p[1] * q[2] - p[2] * q[1]};
    memcpy(p, t, sizeof t);
}
