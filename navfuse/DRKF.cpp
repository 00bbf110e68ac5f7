// Dead-reckoning engine: initial covariance, process noise, the transition
// matrix and the block-wise covariance propagation, and the engine's small
// matrix utilities. Layouts are described in DRKF.h.
#include "DRKF.h"

#include <math.h>
#include <string.h>

const int32_t DiagonalIndex[21] = {0,  2,  5,  9,  14, 20, 27,  35,  44,  54, 65,
                                   77, 90, 104, 119, 135, 152, 170, 189, 209, 230};

double q_att[3], q_vel[3], q_gyrobias[3], q_accbias[3];
double KF_PHI[DR_NSTATE * DR_NSTATE];
double KF_PHI_Inv[DR_NSTATE * DR_NSTATE];

namespace {

// Initial variances of the first nine states: position (m^2), velocity
// ((m/s)^2), attitude ((2 deg)^2 about north and east, (5 deg)^2 about down).
const double kP0Pos = 100.0;
const double kP0Vel = 0.01;
const double kP0AttLevel = 0.0012184696791468343;
const double kP0AttDown = 0.007615435494667715;
const double kP0GyroBias = 2.3504430539097886e-07;  // (100 deg/h)^2
const double kP0AccBias = 1e-06;

// ---------------------------------------------------------------------------
// Block workspace of KFPredict. Groups of three states: 0 position, 1
// velocity, 2 attitude, 3 gyro bias, 4 accelerometer bias, 5 gyro scale.
//
// Pnn[K]: diagonal block (K, K), packed 6 (PnnFull: the same, 3 x 3).
// PnCol[L][K - L - 1]: the block (K, L) below the diagonal, 3 x 3 row-major,
// for K > L (Pn0 holds rows 3..17 of columns 0..2, Pn1 rows 6..17 of columns
// 3..5, and so on); a block above the diagonal is read transposed.
double Pnn[6][6];
double PnnFull[6][9];
double Pn0[5][9], Pn1[4][9], Pn2[3][9], Pn3[2][9], Pn4[1][9];
double *const PnCol[5] = {Pn0[0], Pn1[0], Pn2[0], Pn3[0], Pn4[0]};

// Transition blocks (see DRKF.h).
double F11[9], F22[9], F33[9], fnX[9], Cbn_dt[9];

// The non-zero blocks of each block row of the transition, with their kind:
// a full 3 x 3, a diagonal (m[0], m[4], m[8]) or a multiple of I (m[0]).
enum BlockKind { kFull, kDiagonal, kScalar };
struct PhiEntry {
    int col;
    BlockKind kind;
    double m[9];
};
const int kPhiCount[6] = {2, 4, 3, 1, 1, 1};
PhiEntry PhiRow[6][4];

// P Phi' block by block: PPhiT[K][J] = sum over L of P(K, L) Phi(J, L)'.
double PPhiT[6][6][9];

// The block (K, L) of the previous covariance; *t tells that it is stored
// transposed.
const double *blockOfP(int K, int L, bool *t)
{
    *t = K < L;
    if (K == L)
        return PnnFull[K];
    return K > L ? PnCol[L] + 9 * (K - L - 1) : PnCol[K] + 9 * (L - K - 1);
}

// acc += B Phi' for a block B of P (read transposed when t) and an entry of
// the transition.
void macPPhiT(double acc[9], const double *B, bool t, const PhiEntry &e)
{
    double b[9];
    if (t) {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                b[3 * r + c] = B[3 * c + r];
        B = b;
    }
    const double *m = e.m;
    switch (e.kind) {
    case kScalar:
        for (int i = 0; i < 9; i++)
            acc[i] += B[i] * m[0];
        break;
    case kDiagonal:
        for (int r = 0; r < 3; r++) {
            acc[3 * r] += B[3 * r] * m[0];
            acc[3 * r + 1] += B[3 * r + 1] * m[4];
            acc[3 * r + 2] += B[3 * r + 2] * m[8];
        }
        break;
    case kFull:
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                acc[3 * r + c] += B[3 * r] * m[3 * c] + B[3 * r + 1] * m[3 * c + 1] + B[3 * r + 2] * m[3 * c + 2];
        break;
    }
}

// acc += Phi B for an entry of the transition and a 3 x 3 block B.
void macPhiB(double acc[9], const PhiEntry &e, const double B[9])
{
    const double *m = e.m;
    switch (e.kind) {
    case kScalar:
        for (int i = 0; i < 9; i++)
            acc[i] += m[0] * B[i];
        break;
    case kDiagonal:
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                acc[3 * r + c] += m[4 * r] * B[3 * r + c];
        break;
    case kFull:
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                acc[3 * r + c] += m[3 * r] * B[c] + m[3 * r + 1] * B[3 + c] + m[3 * r + 2] * B[6 + c];
        break;
    }
}

void setEntry(int I, int n, int col, BlockKind kind, const double m[9])
{
    PhiRow[I][n].col = col;
    PhiRow[I][n].kind = kind;
    memcpy(PhiRow[I][n].m, m, 9 * sizeof(double));
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            KF_PHI[(3 * I + r) * DR_NSTATE + 3 * col + c] = m[3 * r + c];
}

void identityMinusSkewDt(double out[9], const double w[3], double dt)
{
    out[0] = 1.0;        out[1] = w[2] * dt;  out[2] = -w[1] * dt;
    out[3] = -w[2] * dt; out[4] = 1.0;        out[5] = w[0] * dt;
    out[6] = w[1] * dt;  out[7] = -w[0] * dt; out[8] = 1.0;
}

void scalarIdentity(double out[9], double a)
{
    memset(out, 0, 9 * sizeof(double));
    out[0] = out[4] = out[8] = a;
}

void mac3(double acc[9], const double A[9], const double B[9])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            acc[3 * r + c] += A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c];
}

// Builds KF_PHI, the transition blocks and the row lists for the interval dt.
void buildPhi(const LOCAL_PARAMETER *local, const IMU_PARAMETER *par, const IMU_MEASUREMENT_DR *meas,
              const double Cbn[9], double h, double dt)
{
    double w[3];
    memset(KF_PHI, 0, sizeof KF_PHI);

    identityMinusSkewDt(F11, local->wen, dt);
    for (int i = 0; i < 3; i++)
        w[i] = 2.0 * local->wie[i] + local->wen[i];
    identityMinusSkewDt(F22, w, dt);
    for (int i = 0; i < 3; i++)
        w[i] = local->wie[i] + local->wen[i];
    identityMinusSkewDt(F33, w, dt);
    cp_form(fnX, local->dvf);
    for (int i = 0; i < 9; i++)
        Cbn_dt[i] = Cbn[i] * dt;

    double B[9];
    setEntry(0, 0, 0, kFull, F11);
    scalarIdentity(B, dt);
    setEntry(0, 1, 1, kScalar, B);

    const double R = sqrt(local->Rm * local->Rn);
    const double gr = local->g / (R + h) * dt;
    memset(B, 0, sizeof B);
    B[0] = -gr;
    B[4] = -gr;
    B[8] = 2.0 * gr;
    setEntry(1, 0, 0, kDiagonal, B);
    setEntry(1, 1, 1, kFull, F22);
    setEntry(1, 2, 2, kFull, fnX);
    setEntry(1, 3, 4, kFull, Cbn_dt);

    setEntry(2, 0, 2, kFull, F33);
    for (int i = 0; i < 9; i++)
        B[i] = -Cbn_dt[i];
    setEntry(2, 1, 3, kFull, B);
    double negC[9];
    for (int i = 0; i < 9; i++)
        negC[i] = -Cbn[i];
    MatrixProductDiagonal3(B, negC, meas->gyro);
    setEntry(2, 2, 5, kFull, B);

    scalarIdentity(B, 1.0 - dt / par->tau_gb);
    setEntry(3, 0, 3, kScalar, B);
    scalarIdentity(B, 1.0 - dt / par->tau_ab);
    setEntry(4, 0, 4, kScalar, B);
    scalarIdentity(B, 1.0 - dt / par->tau_gs);
    setEntry(5, 0, 5, kScalar, B);
}

// Q_d of the interval, added to the packed P in place.
void addQd(double P[DR_NPACKED], const LOCAL_PARAMETER *local, const IMU_PARAMETER *par,
           const double Cbn[9], double dt)
{
    const int code = DR_ConfigInfo.model_code;
    const double dt2 = dt * dt / 2.0;
    for (int i = 0; i < 3; i++) {
        P[DiagonalIndex[3 + i]] += q_vel[i] * dt;
        P[PIndex(3 + i, i)] += (code == 4 || code == 5) ? q_vel[i] * dt2 : par->vrw2 * dt2;
        P[DiagonalIndex[6 + i]] += q_att[i] * dt;
        P[DiagonalIndex[9 + i]] += q_gyrobias[i] * dt * (1.0 - dt / par->tau_gb);
        P[DiagonalIndex[12 + i]] += q_accbias[i] * dt * (1.0 - dt / par->tau_ab);
        P[DiagonalIndex[15 + i]] += par->q_gs * dt * (1.0 - dt / par->tau_gs);
    }
    double S[9], M[9];
    // Velocity-attitude: [dvf x] diag(q_att) dt/2, rows velocity.
    cp_form(S, local->dvf);
    MatrixProductDiagonal3(M, S, q_att);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            P[PIndex(3 + r, 6 + c)] += M[3 * r + c] * dt / 2.0;
    // Attitude-gyro bias: -Cbn diag(q_gyrobias) dt^2/2, rows attitude.
    MatrixProductDiagonal3(M, Cbn, q_gyrobias);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            P[PIndex(6 + r, 9 + c)] -= M[3 * r + c] * dt2;
    // Velocity-accelerometer bias: Cbn diag(q_accbias) dt^2/2, rows velocity.
    MatrixProductDiagonal3(M, Cbn, q_accbias);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            P[PIndex(3 + r, 12 + c)] += M[3 * r + c] * dt2;
}

}  // namespace

// ---------------------------------------------------------------------------
// Initial covariance

void InitPMatrix()
{
    double *P = GinsParam.P;
    memset(GinsParam.P, 0, sizeof GinsParam.P);
    memset(GinsParam.X, 0, sizeof GinsParam.X);
    const double gs2 = IMU.gyro_scale_std * IMU.gyro_scale_std;
    for (int i = 0; i < 3; i++) {
        P[DiagonalIndex[i]] = kP0Pos;
        P[DiagonalIndex[3 + i]] = kP0Vel;
        P[DiagonalIndex[9 + i]] = kP0GyroBias;
        P[DiagonalIndex[12 + i]] = kP0AccBias;
        P[DiagonalIndex[15 + i]] = gs2;
    }
    P[DiagonalIndex[6]] = kP0AttLevel;
    P[DiagonalIndex[7]] = kP0AttLevel;
    P[DiagonalIndex[8]] = kP0AttDown;
    if (bReset_Reuse == 1)
        for (int k = 9; k < 18; k++)
            P[DiagonalIndex[k]] = PMATRIX_REUSE[k];
    GinsParam.par.spare[0] = GinsParam.par.spare[1] = 1.0;
    switch (DR_ConfigInfo.imu_rate) {
    case 50: GinsParam.imu_interval = 0.02; break;
    case 100: GinsParam.imu_interval = 0.01; break;
    case 200: GinsParam.imu_interval = 0.005; break;
    case 25: GinsParam.imu_interval = 0.04; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Process noise

void DR_UpdateQ(IMU_PERFORMANCE *imu)
{
    IMU_PARAMETER *par = &GinsParam.par;
    const int code = DR_ConfigInfo.model_code;
    if (code == 5) {
        for (int i = 0; i < 3; i++) {
            q_att[i] = par->arw2;
            q_vel[i] = flag_accDiff == 1 ? par->vrw2 * 1e6 : par->vrw2;
            q_gyrobias[i] = par->q_gb;
            q_accbias[i] = par->q_ab;
        }
    } else if (code == 4) {
        const double attScale[3] = {6.0, 6.0, 1.0};
        const double gbScale[3] = {1.0, 1.0, 0.36};
        const double abScale[3] = {0.09, 1.0, 1.0};
        const bool outage = NavState.no_gnss_time > 1.0;
        for (int i = 0; i < 3; i++) {
            q_att[i] = outage ? par->arw2 * attScale[i] : par->arw2;
            q_vel[i] = par->vrw2;
            q_gyrobias[i] = par->q_gb * gbScale[i];
            q_accbias[i] = par->q_ab * abScale[i];
        }
    } else {
        par->arw2 = imu->arw * imu->arw;
        par->vrw2 = imu->vrw * imu->vrw;
        par->q_gb = 2.0 * imu->gyro_bias_std * imu->gyro_bias_std / imu->gyro_bias_tau;
        par->q_ab = 2.0 * imu->acc_bias_std * imu->acc_bias_std / imu->acc_bias_tau;
        const double gbScale[3] = {1.0, 1.0, 0.36};
        for (int i = 0; i < 3; i++)
            q_gyrobias[i] = par->q_gb * gbScale[i];
    }
}

// ---------------------------------------------------------------------------
// Propagation

void KFPredict(double X[DR_NSTATE], double P[DR_NPACKED], LOCAL_PARAMETER *local,
               IMU_PARAMETER *par, IMU_MEASUREMENT_DR *meas, double Cbn[9], double h, double dt)
{
    buildPhi(local, par, meas, Cbn, h, dt);

    // 1. The covariance of the previous interval into the block workspace.
    for (int K = 0; K < 6; K++) {
        for (int r = 0, n = 0; r < 3; r++)
            for (int c = 0; c <= r; c++)
                Pnn[K][n++] = P[PIndex(3 * K + r, 3 * K + c)];
        SymMatrixCompose(PnnFull[K], Pnn[K]);
        for (int L = 0; L < K; L++) {
            double *blk = PnCol[L] + 9 * (K - L - 1);
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                    blk[3 * r + c] = P[PIndex(3 * K + r, 3 * L + c)];
        }
    }

    // 2. P Phi' over the non-zero blocks of Phi, then Phi (P Phi') for the
    // blocks of the lower triangle. A diagonal block keeps its lower triangle
    // only, so P stays symmetric by construction.
    // Only the blocks (K, J) that a row I >= J of Phi reads: K one of the
    // columns of such a row.
    bool need[6][6] = {};
    for (int J = 0; J < 6; J++)
        for (int I = J; I < 6; I++)
            for (int n = 0; n < kPhiCount[I]; n++)
                need[PhiRow[I][n].col][J] = true;
    for (int K = 0; K < 6; K++)
        for (int J = 0; J < 6; J++) {
            if (!need[K][J])
                continue;
            double *acc = PPhiT[K][J];
            memset(acc, 0, 9 * sizeof(double));
            for (int n = 0; n < kPhiCount[J]; n++) {
                bool t;
                const double *B = blockOfP(K, PhiRow[J][n].col, &t);
                macPPhiT(acc, B, t, PhiRow[J][n]);
            }
        }
    double out[9];
    for (int I = 0; I < 6; I++)
        for (int J = 0; J <= I; J++) {
            memset(out, 0, sizeof out);
            for (int n = 0; n < kPhiCount[I]; n++)
                macPhiB(out, PhiRow[I][n], PPhiT[PhiRow[I][n].col][J]);
            for (int r = 0; r < 3; r++) {
                const int row = 3 * I + r;
                double *dst = P + row * (row + 1) / 2 + 3 * J;
                const int cmax = I == J ? r : 2;
                for (int c = 0; c <= cmax; c++)
                    dst[c] = out[3 * r + c];
            }
        }

    // 3. Process noise.
    addQd(P, local, par, Cbn, dt);

    // 4. The error state.
    double Xn[DR_NSTATE];
    for (int I = 0; I < 6; I++)
        for (int r = 0; r < 3; r++) {
            double sum = 0.0;
            for (int n = 0; n < kPhiCount[I]; n++) {
                const double *B = PhiRow[I][n].m;
                const double *x = X + 3 * PhiRow[I][n].col;
                sum += B[3 * r] * x[0] + B[3 * r + 1] * x[1] + B[3 * r + 2] * x[2];
            }
            Xn[3 * I + r] = sum;
        }
    memcpy(X, Xn, sizeof Xn);
}

void PhiInverse(const double phi[DR_NSTATE * DR_NSTATE], double phiInv[DR_NSTATE * DR_NSTATE])
{
    for (int i = 0; i < DR_NSTATE; i++)
        for (int j = 0; j < DR_NSTATE; j++)
            phiInv[i * DR_NSTATE + j] = (i == j ? 2.0 : 0.0) - phi[i * DR_NSTATE + j];
}

void DR_ClearFilterTime()
{
    memset(KF_PHI, 0, sizeof KF_PHI);
    memset(KF_PHI_Inv, 0, sizeof KF_PHI_Inv);
    memset(q_att, 0, sizeof q_att);
    memset(q_vel, 0, sizeof q_vel);
    memset(q_gyrobias, 0, sizeof q_gyrobias);
    memset(q_accbias, 0, sizeof q_accbias);
}

// ---------------------------------------------------------------------------
// Utilities

void MatrixProduct3(double C[9], const double A[9], const double B[9])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            C[3 * r + c] = A[3 * r] * B[3 * c] + A[3 * r + 1] * B[3 * c + 1] + A[3 * r + 2] * B[3 * c + 2];
}

void mulit_MATRIX(double C[9], const double A[9], const double B[9])
{
    double T[9] = {0};
    mac3(T, A, B);
    memcpy(C, T, sizeof T);
}

void MatrixProductVector3(double o[3], const double M[9], const double v[3])
{
    double t[3];
    for (int r = 0; r < 3; r++)
        t[r] = M[3 * r] * v[0] + M[3 * r + 1] * v[1] + M[3 * r + 2] * v[2];
    memcpy(o, t, sizeof t);
}

void MatrixTranspose(double M[9])
{
    double t;
    t = M[1]; M[1] = M[3]; M[3] = t;
    t = M[2]; M[2] = M[6]; M[6] = t;
    t = M[5]; M[5] = M[7]; M[7] = t;
}

void MatrixTransposeAdd3(double s[6], const double M[9])
{
    s[0] = 2.0 * M[0];
    s[1] = M[3] + M[1];
    s[2] = 2.0 * M[4];
    s[3] = M[6] + M[2];
    s[4] = M[7] + M[5];
    s[5] = 2.0 * M[8];
}

void MatrixSymProduct3(double s[6], const double M[9], const double S[6])
{
    double F[9], MS[9];
    SymMatrixCompose(F, S);
    mulit_MATRIX(MS, M, F);
    for (int r = 0, n = 0; r < 3; r++)
        for (int c = 0; c <= r; c++)
            s[n++] = MS[3 * r] * M[3 * c] + MS[3 * r + 1] * M[3 * c + 1] + MS[3 * r + 2] * M[3 * c + 2];
}

void DiagonalSymProduct3(double s[6], const double d[3], const double S[6])
{
    for (int r = 0, n = 0; r < 3; r++)
        for (int c = 0; c <= r; c++, n++)
            s[n] = d[r] * S[n] * d[c];
}

void MatrixProductDiagonal3(double C[9], const double M[9], const double d[3])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            C[3 * r + c] = M[3 * r + c] * d[c];
}

void DiagonalProductMatrix3(double C[9], const double d[3], const double M[9])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            C[3 * r + c] = d[r] * M[3 * r + c];
}

void SymMatrixCompose(double M[9], const double s[6])
{
    M[0] = s[0]; M[1] = s[1]; M[2] = s[3];
    M[3] = s[1]; M[4] = s[2]; M[5] = s[4];
    M[6] = s[3]; M[7] = s[4]; M[8] = s[5];
}

void SymMatrixInv3(const double s[6], double M[9])
{
    const double a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5];
    // [a b d; b c e; d e f]
    const double c00 = c * f - e * e, c01 = -(b * f - e * d), c02 = b * e - c * d;
    const double det = a * c00 + b * c01 + d * c02;
    M[0] = c00 / det;
    M[1] = c01 / det;
    M[2] = c02 / det;
    M[3] = M[1];
    M[4] = (a * f - d * d) / det;
    M[5] = -(a * e - b * d) / det;
    M[6] = M[2];
    M[7] = M[5];
    M[8] = (a * c - b * b) / det;
}

void MACPMatrixLine(double out[DR_NSTATE], const double *P, int n, double x)
{
    for (int j = 0; j < DR_NSTATE; j++)
        out[j] += x * P[PIndex(n, j)];
}

void CopyPMatrixLine(double out[DR_NSTATE], const double *P, int n)
{
    for (int j = 0; j < DR_NSTATE; j++)
        out[j] = P[PIndex(n, j)];
}

void PMatrixColumnAcc(double *P, const double *v, int n)
{
    for (int i = n; i < DR_NSTATE; i++)
        P[PIndex(i, n)] += v[3 * (i - n)];
}

void PMatrixColumnMAC(double *P, const double *v, int n, double x)
{
    for (int i = n; i < DR_NSTATE; i++)
        P[PIndex(i, n)] += x * v[3 * (i - n)];
}

void cp_form(double M[9], const double v[3])
{
    M[0] = 0.0;   M[1] = -v[2]; M[2] = v[1];
    M[3] = v[2];  M[4] = 0.0;   M[5] = -v[0];
    M[6] = -v[1]; M[7] = v[0];  M[8] = 0.0;
}

void add_VECTOR1(double o[3], const double a[3], const double b[3])
{
    for (int i = 0; i < 3; i++)
        o[i] = a[i] + b[i];
}

void sub_VECTOR1(double o[3], const double a[3], const double b[3])
{
    for (int i = 0; i < 3; i++)
        o[i] = a[i] - b[i];
}

void SymMatrixInv2(const double s[3], double M[4])
{
    const double det = s[0] * s[2] - s[1] * s[1];
    M[0] = s[2] / det;
    M[1] = -s[1] / det;
    M[2] = -s[1] / det;
    M[3] = s[0] / det;
}

void RowVecMulitMatrix(double o[3], const double v[3], const double M[9])
{
    double t[3];
    for (int c = 0; c < 3; c++)
        t[c] = v[0] * M[c] + v[1] * M[3 + c] + v[2] * M[6 + c];
    memcpy(o, t, sizeof t);
}

void ColVecMulitRowVec(double M[9], const double a[3], const double b[3])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            M[3 * r + c] = a[r] * b[c];
}
