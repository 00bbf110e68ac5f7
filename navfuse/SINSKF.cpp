// Error-state Kalman filters of the strapdown navigation.
#include "SINSKF.h"

#include "INSRTKConfig.h"

namespace {

// A time constant above this is taken as no decay at all.
const double kTauNoDecay = INS_INF / 2.0;  // 1.7014116731486838e30

double markovOf(double tau) { return tau > kTauNoDecay ? 0.0 : -1.0 / tau; }

template <class KF>
void setTimeConstants(KF &kf, const CVect3 &tauG, const CVect3 &tauA)
{
    kf.tauG = tauG;
    kf.tauA = tauA;
    kf.markovG = CVect3(markovOf(tauG.x), markovOf(tauG.y), markovOf(tauG.z));
    kf.markovA = CVect3(markovOf(tauA.x), markovOf(tauA.y), markovOf(tauA.z));
}

// Writes F ts into the 3x3 block (i, j) of Phi, with 1 added on the diagonal
// of a diagonal block: the block of I + F ts.
void setTransitionBlock(CMat &Phi, int i, int j, const CMat3 &F, double ts)
{
    const double *f = &F.m00;
    double *p = &Phi.elem[i * Phi.nClm + j];
    for (int r = 0; r < 3; r++, p += Phi.nClm)
        for (int c = 0; c < 3; c++)
            p[c] = i == j && r == c ? f[3 * r + c] * ts + 1.0 : f[3 * r + c] * ts;
}

// Transition matrix I + F ts of one IMU step, written into Phi. The full
// layout carries the gyro and accelerometer matrices (states 15-32, column c
// of each multiplying rate or force component c); the reduced one the
// diagonal gyro scale factors (15-17) and accelerometer scale factors
// (18-20). Only the blocks the model fills are written: every other element
// of Phi keeps the identity it was built with (Phi is rebuilt as the
// identity when its shape is not nq x nq). ts is a finite interval.
void transitionMatrix(CMat &Phi, CSINS &ins, double ts, int nq, const CVect3 &markovG, const CVect3 &markovA,
                      bool full)
{
    if (Phi.nRow != nq || Phi.nClm != nq) {
        Phi = CMat(nq, nq);
        ++Phi;
    }
    ins.etm();
    const CMat3 &C = ins.Cb2n;
    setTransitionBlock(Phi, 0, 0, ins.Maa, ts);
    setTransitionBlock(Phi, 0, 3, ins.Mav, ts);
    setTransitionBlock(Phi, 0, 6, ins.Map, ts);
    setTransitionBlock(Phi, 0, 9, -C, ts);
    setTransitionBlock(Phi, 3, 0, ins.Mva, ts);
    setTransitionBlock(Phi, 3, 3, ins.Mvv, ts);
    setTransitionBlock(Phi, 3, 6, ins.Mvp, ts);
    setTransitionBlock(Phi, 3, 12, C, ts);
    if (full) {
        for (int c = 0; c < 3; c++) {
            setTransitionBlock(Phi, 0, 15 + 3 * c, C * -ins.wib(c), ts);
            setTransitionBlock(Phi, 3, 24 + 3 * c, C * ins.fb(c), ts);
        }
    } else {
        setTransitionBlock(Phi, 0, 15, C * -diag(ins.wib), ts);
        setTransitionBlock(Phi, 3, 18, C * diag(ins.fb), ts);
    }
    setTransitionBlock(Phi, 6, 3, ins.Mpv, ts);
    setTransitionBlock(Phi, 6, 6, ins.Mpp, ts);
    for (int k = 0; k < 3; k++) {
        Phi(9 + k, 9 + k) = markovG(k) * ts + 1.0;
        Phi(12 + k, 12 + k) = markovA(k) * ts + 1.0;
    }
}

// Noise input: Cb2n on attitude and velocity, I on the bias and scale
// states, nothing on position. The constant blocks are written once, when
// the matrix is built; each refresh writes the two attitude blocks.
CMat noiseInput(int nq)
{
    CMat G(nq, nq);
    for (int b = 9; b < nq; b += 3)
        G.SetMat3(b, b, I33);
    return G;
}

void refreshNoiseInput(CMat &G, const CSINS &ins, int nq)
{
    if (G.nRow != nq || G.nClm != nq)
        G = noiseInput(nq);
    G.SetMat3(0, 0, ins.Cb2n);
    G.SetMat3(3, 3, ins.Cb2n);
}

// The three elements of v starting at i as a 3-vector.
CVect3 vect3At(const CVect &v, int i) { return CVect3(v.elem[i], v.elem[i + 1], v.elem[i + 2]); }

// Rows 0-11 common to every form of the measurement matrix: antenna velocity
// and position on their states, and the second lever point taken as
// pos - M C l with velocity vn - C askew(w) l.
void hkReduced(CMat &Hk, const CSINS &ins)
{
    const CMat3 &C = ins.Cb2n, &M = ins.Mpv;
    const CVect3 &w = ins.web, &l = ins.lvrPole;
    Hk.SetMat3(0, 3, I33);
    Hk.SetMat3(3, 6, I33);
    Hk.SetMat3(6, 0, -askew(C * (askew(w) * l)));
    Hk.SetMat3(6, 3, I33);
    Hk.SetMat3(6, 9, C * askew(l));
    Hk.SetMat3(9, 0, -(M * askew(C * l)));
    Hk.SetMat3(9, 6, I33);
}

void zkFill(CVect &Zk, const CSINS &ins, const CVect3 &vnGNSS, const CVect3 &posGNSS, const CVect3 &vnRef,
            const CVect3 &posRef)
{
    const CMat3 &C = ins.Cb2n;
    const CVect3 &l = ins.lvrPole;
    const CVect3 z[4] = {ins.vnL - vnGNSS, PosDiff(ins.posL, posGNSS),
                         ins.vn - C * (askew(ins.web) * l) - vnRef,
                         PosDiff(ins.pos - (ins.Mpv * C) * l, posRef)};
    for (int b = 0; b < 4; b++) {
        Zk.elem[3 * b] = z[b].x;
        Zk.elem[3 * b + 1] = z[b].y;
        Zk.elem[3 * b + 2] = z[b].z;
    }
}

// Rt (r squared per row) with Rmax = 1e6 Rt and Rmin = Rt.
void setMeasNoise(CVect &Rt, CVect &Rmax, CVect &Rmin, const double *r, int n)
{
    for (int i = 0; i < n; i++) {
        Rt.elem[i] = r[i] * r[i];
        Rmax.elem[i] = 1e6 * Rt.elem[i];
        Rmin.elem[i] = Rt.elem[i];
    }
}

// Pk = diag(sigma0^2) with Pmax = sigma0 and Pmin = 0.001 sigma0.
void setStartCovariance(CMat &Pk, CVect &Pmax, CVect &Pmin, const double *sigma0, int n)
{
    for (int i = 0; i < Pk.nElem; i++)
        Pk.elem[i] = 0.0;
    for (int i = 0; i < n; i++) {
        Pk(i, i) = sigma0[i] * sigma0[i];
        Pmax.elem[i] = sigma0[i];
        Pmin.elem[i] = 0.001 * sigma0[i];
    }
}

void fill3(double *v, int i, double a, double b, double c)
{
    v[i] = a;
    v[i + 1] = b;
    v[i + 2] = c;
}

// A 3x3 matrix in nine states: all nine elements, or only the diagonal
// (states base, base + 4, base + 8).
void fillMatrixStates(double *v, int base, double value, bool all)
{
    for (int k = 0; k < 9; k++)
        v[base + k] = (all || k % 4 == 0) ? value : 0.0;
}

// ---------------------------------------------------------------------------
// Tuning of the main filter. Gyro bias in deg/h, accelerometer bias in mg
// (start) or ug (steady state), attitude q in deg/sqrt(h), velocity q in
// mg/sqrt(Hz).
struct MainTuning {
    double gyroBias[3], accBias;
    double gyroMat;
    bool gyroMatAll;
    double qAtt, qVel, gyroBiasSteady, accBiasSteady, qGyroMat;
    bool qGyroMatAll;
};

enum { CASE_A, CASE_B, CASE_C, CASE_D, CASE_E, CASE_F, CASE_G, CASE_H, CASE_I, CASE_J, CASE_NONE };

const MainTuning kMainTuning[] = {
    {{500, 500, 500}, 5, 0.0, false, 3, 10, 100, 100, 0.0, false},          // A
    {{500, 500, 500}, 20, 0.01, false, 5, 5, 100, 100, 0.001, false},       // B
    {{2000, 2000, 2000}, 20, 0.01, true, 5, 5, 100, 100, 0.001, false},     // C
    {{2000, 2000, 500}, 20, 0.01, false, 5, 5, 100, 100, 0.001, false},     // D
    {{2000, 2000, 2000}, 20, 0.001, false, 5, 10, 100, 100, 0.001, true},   // E
    {{1000, 1000, 500}, 5, 0.01, false, 5, 5, 100, 100, 0.001, false},      // F
    {{2000, 2000, 2000}, 20, 0.01, true, 5, 10, 100, 100, 0.001, false},    // G
    {{2000, 2000, 2000}, 20, 0.01, false, 5, 10, 100, 100, 0.001, false},   // H
    {{2000, 2000, 2000}, 20, 0.01, false, 1.5, 1.5, 50, 100, 0.0001, false},  // I
    {{2000, 2000, 2000}, 20, 0.01, false, 0.5, 0.5, 50, 50, 0.0, false},    // J
};

bool freeFast() { return bFreeAlignment == 1 && bInitFast == 1; }

int mainTuningCase()
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    const bool ff = freeFast();
    const bool laserFast = bInitFast == 1 && cfg.SurveyModel == LASER;
    switch (cfg.ImuModel) {
    case SMI130_SCA3300:
        if (ff)
            return (cfg.PartNumber == Pyrr || cfg.PartNumber == Wexo) ? CASE_A : CASE_B;
        return laserFast ? CASE_C : CASE_D;
    case SMI230:
        if (ff)
            return cfg.PartNumber == Lundra ? CASE_E : CASE_F;
        return laserFast ? CASE_G : CASE_H;
    case ICM42688:
    case ICM42688_500:
        return CASE_I;
    case SCA1633:
        return CASE_J;
    default:
        return CASE_NONE;
    }
}

// Starting standard deviations of the states shared by every tuning:
// attitude, velocity and position.
void navSigma0(double *s)
{
    fill3(s, 0, 5 * glv.deg, 5 * glv.deg, 15 * glv.deg);
    fill3(s, 3, 0.3, 0.3, 0.3);
    fill3(s, 6, 0.5 / glv.Re, 0.5 / glv.Re, 0.5);
}

// Bias noise q = sigma sqrt(2 / tau) per axis, squared into Qt.
void biasNoise(double *qt, int base, double sigma, const CVect3 &tau)
{
    for (int i = 0; i < 3; i++) {
        const double q = sigma * sqrt(2.0 / tau(i));
        qt[base + i] = q * q;
    }
}

// Noise blocks diag(Qt[3b..3b+2]) for the listed state blocks.
void setNoiseBlocks(CMat3 *QtBlk, const CVect &Qt, const int *blocks, int n)
{
    for (int k = 0; k < n; k++)
        QtBlk[k] = diag(vect3At(Qt, 3 * blocks[k]));
}

void setBiasBounds(CVect &Xmax)
{
    for (int i = 0; i < 9; i++)
        Xmax.elem[i] = INS_INF;
    for (int i = 9; i < 12; i++)
        Xmax.elem[i] = 0.1 * glv.degPerSec;
    for (int i = 12; i < 15; i++)
        Xmax.elem[i] = 200 * glv.ug;
}

// ---------------------------------------------------------------------------
// Block copies and the block-sparse propagation

void deleave(const CMat &Pk, CMat3 *PkBlk, int nb, int width)
{
    for (int i = 0; i < nb; i++)
        for (int j = i; j < nb; j++)
            PkBlk[PkBlkIndex(i, j, width)] = Pk.GetMat3(3 * i, 3 * j);
}

void gather(CMat &Pk, const CMat3 *PkBlk, int nb, int width)
{
    for (int i = 0; i < nb; i++)
        for (int j = i; j < nb; j++) {
            const CMat3 &b = PkBlk[PkBlkIndex(i, j, width)];
            Pk.SetMat3(3 * i, 3 * j, b);
            if (i < j)
                Pk.SetMat3(3 * j, 3 * i, ~b);
        }
}

// The transition blocks that every form shares: block row 0 at columns 0-3,
// block row 1 at columns 0, 1, 2, 4 and block row 2 at columns 1, 2.
void fillCoreBlocks(const CSINS &ins, double ts, CMat3 *row0, CMat3 *row1, CMat3 *row2)
{
    const CMat3 &C = ins.Cb2n;
    row0[0] = ins.Maa * ts;
    ++row0[0];
    row0[1] = ins.Mav * ts;
    row0[2] = ins.Map * ts;
    row0[3] = C * -ts;
    row1[0] = ins.Mva * ts;
    row1[1] = ins.Mvv * ts;
    ++row1[1];
    row1[2] = ins.Mvp * ts;
    row1[3] = C * ts;
    row2[0] = ins.Mpv * ts;
    row2[1] = ins.Mpp * ts;
    ++row2[1];
}

// -Cb2n diag(wib) ts: the diagonal gyro scale factors into the attitude.
CMat3 scaleFactorBlock(const CSINS &ins, double ts)
{
    CMat3 m = ins.Cb2n;
    double *e = &m.m00;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            e[3 * r + c] *= -ins.wib(c) * ts;
    return m;
}

// Shape of one block propagation: the nonzero blocks of block rows 0 and 1
// of Phi (row 2 always has columns 1 and 2), the scale of the identity rows
// 3 and up, and the noise block of each block (or none).
struct BlockModel {
    int nb, width;
    int n0, col0[7];
    const CMat3 *phi0[7];
    int n1, col1[7];
    const CMat3 *phi1[7];
    const CMat3 *phi2[2];
    double c[11];
    const CMat3 *q[11];
};

// o_r[c] += a_r0 x[c] + a_r1 y[c] + a_r2 z[c] for the three rows r of a, c in
// [c0, c1): one 3x3 block of Phi times three rows of P, into three rows of a
// strip. The terms of each element are summed as the 3x3 product does.
inline void stripRows(double *__restrict o0, double *__restrict o1, double *__restrict o2, const double *a,
                      const double *x, const double *y, const double *z, int c0, int c1)
{
    const double a00 = a[0], a01 = a[1], a02 = a[2], a10 = a[3], a11 = a[4], a12 = a[5], a20 = a[6], a21 = a[7],
                 a22 = a[8];
    for (int c = c0; c < c1; c++) {
        const double xc = x[c], yc = y[c], zc = z[c];
        o0[c] += a00 * xc + a01 * yc + a02 * zc;
        o1[c] += a10 * xc + a11 * yc + a12 * zc;
        o2[c] += a20 * xc + a21 * yc + a22 * zc;
    }
}

// The same for the columns left of the diagonal block, read down block
// column m of P (the transposes of the upper blocks): x, y, z of column c
// are P(c, 3m), P(c, 3m + 1), P(c, 3m + 2).
inline void stripRowsTransposed(double *__restrict o0, double *__restrict o1, double *__restrict o2, const double *a,
                                const double *col, int stride, int c1)
{
    const double a00 = a[0], a01 = a[1], a02 = a[2], a10 = a[3], a11 = a[4], a12 = a[5], a20 = a[6], a21 = a[7],
                 a22 = a[8];
    for (int c = 0; c < c1; c++, col += stride) {
        const double xc = col[0], yc = col[1], zc = col[2];
        o0[c] += a00 * xc + a01 * yc + a02 * zc;
        o1[c] += a10 * xc + a11 * yc + a12 * zc;
        o2[c] += a20 * xc + a21 * yc + a22 * zc;
    }
}

// The block step taken on Pk itself, without the copies into and out of the
// packed store: as there, only the blocks on and above the diagonal are read
// (a block left of the diagonal is read as the transpose of its mirror), and
// the blocks written go back with their transposes. The three new block rows
// are formed as strips of 3 x 3nb, all from the old Pk; rows 3 and up are
// scaled in place. Every element sums the same terms in the same order as
// the packed form. A row of blocks that is all zero (the states a tuning
// leaves out stay zero) adds only zeros: its terms, and the columns of the
// zero rows of blocks at the end, are skipped (those blocks stay as they
// are, zero), which changes nothing but the sign of an exact zero.
void propagateDense(const BlockModel &bm, CMat &P, double ts)
{
    const int nb = bm.nb, n = 3 * nb, N = P.nClm;
    double *p = P.elem;
    const int nRow[3] = {bm.n0, bm.n1, 2};
    const int col2[2] = {1, 2};
    const int *cols[3] = {bm.col0, bm.col1, col2};
    const CMat3 *const *phis[3] = {bm.phi0, bm.phi1, bm.phi2};

    // A row of blocks as the packed store gives it: block column m above the
    // diagonal, then block row m from the diagonal on. A nonzero variance
    // settles it at once; otherwise the absolute values are summed (zero
    // only when every one is zero; a NaN or an infinity is not zero).
    bool zeroRow[11];
    int nz = 0;  // columns from nz on lie in all-zero rows of blocks only
    for (int m = 0; m < nb; m++) {
        const int d = 3 * m;
        bool z = p[d * N + d] == 0.0 && p[(d + 1) * N + d + 1] == 0.0 && p[(d + 2) * N + d + 2] == 0.0;
        if (z) {
            double sum = 0.0;
            for (const double *u = &p[d]; u < &p[d * N]; u += N)
                sum += fabs(u[0]) + fabs(u[1]) + fabs(u[2]);
            for (int r = d; r < d + 3; r++)
                for (int c = d; c < n; c++)
                    sum += fabs(p[r * N + c]);
            z = sum == 0.0;
        }
        zeroRow[m] = z;
        if (!z)
            nz = d + 3;
    }
    // S[i] = block row i of Phi times the old P: 3 rows of 3nb.
    double S[3][3][MMD];
    for (int i = 0; i < 3; i++) {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < nz; c++)
                S[i][r][c] = 0.0;
        for (int t = 0; t < nRow[i]; t++) {
            const int m = cols[i][t];
            if (zeroRow[m])
                continue;
            const double *a = &phis[i][t]->m00;
            const double *p0 = &p[3 * m * N];
            stripRowsTransposed(S[i][0], S[i][1], S[i][2], a, &p[3 * m], N, 3 * m);
            stripRows(S[i][0], S[i][1], S[i][2], a, p0, p0 + N, p0 + 2 * N, 3 * m, nz);
        }
    }
    // New blocks (i, j), i <= j <= 2: S[i] times block row j of Phi,
    // transposed, plus the noise of a diagonal block.
    CMat3 fresh[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = i; j < 3; j++) {
            CMat3 &f = fresh[i][j];
            for (int t = 0; t < nRow[j]; t++) {
                const int m = cols[j][t];
                if (zeroRow[m])
                    continue;
                const double *s0 = &S[i][0][3 * m], *s1 = &S[i][1][3 * m], *s2 = &S[i][2][3 * m];
                const CMat3 sb(s0[0], s0[1], s0[2], s1[0], s1[1], s1[2], s2[0], s2[1], s2[2]);
                f += sb | *phis[j][t];
            }
            if (j == i && bm.q[i])
                f += *bm.q[i] * ts;
        }
    // Rows 3 and up, in place: the blocks of a decaying bias scaled (rows
    // and columns of blocks 3 and 4), noise on the diagonal blocks.
    for (int i = 3; i < nb; i++)
        for (int j = i; j < nb; j++) {
            const double f = bm.c[i] * bm.c[j];
            if (f == 1.0 || zeroRow[i] || zeroRow[j])
                continue;
            double *u = &p[3 * i * N + 3 * j];
            for (int r = 0; r < 3; r++, u += N) {
                u[0] *= f;
                u[1] *= f;
                u[2] *= f;
            }
        }
    for (int i = 3; i < nb; i++)
        if (bm.q[i]) {
            const CMat3 q = *bm.q[i] * ts;
            P.SetMat3(3 * i, 3 * i, P.GetMat3(3 * i, 3 * i) + q);
        }
    // Every block left of the diagonal in rows 3 and up becomes the
    // transpose of its mirror, as the packed store's write-back leaves it.
    for (int r = 9; r < n; r++) {
        double *row = &p[r * N];
        const int end = r - r % 3;
        for (int c = 9; c < end; c++)
            row[c] = p[c * N + r];
    }
    // Block rows 0-2 and their transposes; the blocks of a decaying bias
    // scaled first.
    for (int i = 0; i < 3; i++) {
        for (int r = 0; r < 3; r++)
            for (int j = 3; 3 * j < nz; j++) {
                const double cj = bm.c[j];
                if (cj != 1.0)
                    for (int c = 3 * j; c < 3 * j + 3; c++)
                        S[i][r][c] *= cj;
            }
        for (int j = i; j < 3; j++) {
            P.SetMat3(3 * i, 3 * j, fresh[i][j]);
            if (i < j)
                P.SetMat3(3 * j, 3 * i, ~fresh[i][j]);
        }
        for (int r = 0; r < 3; r++) {
            double *row = &p[(3 * i + r) * N];
            const double *sr = S[i][r];
            double *col = &p[9 * N + 3 * i + r];
            for (int c = 9; c < n; c++, col += N) {
                const double v = c < nz ? sr[c] : 0.0;
                row[c] = v;
                *col = v;
            }
        }
    }
}

// The model of the 18- or 15-state form (block 5 the diagonal gyro scale
// factors), or of the full 33 states; PhiBlk in the main filter's order.
BlockModel mainBlockModel(int states, const CMat3 *PhiBlk, const CMat3 *QtBlk, double ag, double aa)
{
    BlockModel bm = {};
    bm.nb = states / 3;
    bm.width = 11;
    bm.n0 = states == 33 ? 7 : states == 18 ? 5 : 4;
    bm.n1 = states == 33 ? 7 : 4;
    static const int col0[7] = {0, 1, 2, 3, 5, 6, 7}, col1[7] = {0, 1, 2, 4, 8, 9, 10};
    for (int t = 0; t < 7; t++) {
        bm.col0[t] = col0[t];
        bm.phi0[t] = &PhiBlk[t];
        bm.col1[t] = col1[t];
        bm.phi1[t] = &PhiBlk[7 + t];
    }
    bm.phi2[0] = &PhiBlk[14];
    bm.phi2[1] = &PhiBlk[15];
    for (int b = 0; b < 11; b++)
        bm.c[b] = 1.0;
    bm.c[3] = ag;
    bm.c[4] = aa;
    static const int noiseBlock[10] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int k = 0; k < 10; k++)
        if (noiseBlock[k] < bm.nb && (states != 15 || noiseBlock[k] != 5))
            bm.q[noiseBlock[k]] = &QtBlk[k];
    return bm;
}

// ---------------------------------------------------------------------------
// Measurement update and feedback, shared by both filters (same member names)

// One scalar update with the row of H and the observed state that the
// filter gives the code; of the row, Hchoose's count of elements is used for
// the innovation variance (1: only the observed one). With transposedP the
// correction is (K h) P' (for the referred-back matrix). An unknown code
// changes nothing.
template <class KF>
void scalarUpdate(KF &kf, const CMat &H, unsigned code, double s, bool transposedP)
{
    unsigned state = 0, row = 0;
    const unsigned n = kf.Hchoose(code, state, row);
    if (!n)
        return;
    const int nq = kf.nq;
    CMat &P = kf.Pk;
    const double *h = &H.elem[row * H.nClm];
    // A measurement row sees a few states: the sums below take its nonzero
    // elements only, in order, which leaves each sum as it is.
    int hk[MMD], nh = 0;
    for (int k = 0; k < nq; k++)
        if (h[k] != 0.0)
            hk[nh++] = k;
    double r = kf.Zk.elem[row];
    for (int e = 0; e < nh; e++)
        r -= h[hk[e]] * kf.Xk.elem[hk[e]];
    double PHt[MMD], hP[MMD];
    for (int i = 0; i < nq; i++) {
        double a = 0.0, b = 0.0;
        for (int e = 0; e < nh; e++) {
            const int k = hk[e];
            a += P(i, k) * h[k];
            b += h[k] * P(k, i);
        }
        PHt[i] = a;
        hP[i] = b;
    }
    double HPH = 0.0;
    if (n > 1) {
        for (int e = 0; e < nh; e++)
            HPH += h[hk[e]] * PHt[hk[e]];
    } else {
        HPH = h[state] * h[state] * P(state, state);
    }

    double R = kf.Rt.elem[row], beta = kf.beta.elem[row];
    if (kf.adaptEnable.elem[row] > 0) {
        double sample = s * r * r - HPH;
        if (kf.Rmin.elem[row] > sample)
            sample = kf.Rmin.elem[row];
        if (kf.Rmax.elem[row] < sample)
            R = kf.Rmax.elem[row];
        else
            R = (1 - beta) * R + beta * sample;
        beta = beta / (beta + kf.betaDecay);
    }
    // Without a positive innovation variance (an untuned filter, or invalid
    // numbers) there is no gain: leave the filter as it is.
    const double denom = R + HPH;
    if (!(denom > 0.0 && denom < INFINITY))
        return;
    kf.Rt.elem[row] = R;
    kf.beta.elem[row] = beta;

    const double inv = 1.0 / denom;
    const double *hp = transposedP ? PHt : hP;
    for (int i = 0; i < nq; i++) {
        const double K = PHt[i] * inv;
        kf.Xk.elem[i] += K * r;
        for (int j = 0; j < nq; j++)
            P(i, j) -= K * hp[j];
    }
    if (kf.fading > 1.0)
        P *= kf.fading;
    symmetry(P);
}

// (I - E) K with E(r, c) = x[base + 3c + r].
CMat3 correctMatrix(const CMat3 &K, const double *x, int base)
{
    const CMat3 E(x[base], x[base + 3], x[base + 6], x[base + 1], x[base + 4], x[base + 7], x[base + 2], x[base + 5],
                  x[base + 8]);
    return (I33 - E) * K;
}

// The feedback letters; `T` only where the filter has it. States beyond the
// filter's own count read as 0.
void feedback(CSINS &ins, CVect &Xk, int nq, const char *letters, bool withT)
{
    double x[MMD] = {0};
    for (int i = 0; i < nq && i < MMD; i++)
        x[i] = Xk.elem[i];
    for (const char *c = letters; c && *c; c++) {
        switch (*c) {
        case 'a':
            ins.qb2n -= CVect3(x[0], x[1], x[2]);
            ins.qb2n = normlize(ins.qb2n);
            ins.Cb2n = q2mat(ins.qb2n);
            ins.att = m2att(ins.Cb2n);
            ins.Cn2b = ~ins.Cb2n;
            break;
        case 'v': ins.vn -= CVect3(x[3], x[4], x[5]); break;
        case 'p': ins.pos -= CVect3(x[6], x[7], x[8]); break;
        case 'e': ins.eb += CVect3(x[9], x[10], x[11]); break;
        case 'd': ins.db += CVect3(x[12], x[13], x[14]); break;
        case 'G': ins.Kg = correctMatrix(ins.Kg, x, 15); break;
        case 'C': ins.Ka = correctMatrix(ins.Ka, x, 24); break;
        case 'S': ins.Kg = (I33 - diag(CVect3(x[15], x[16], x[17]))) * ins.Kg; break;
        case 'T':
            if (withT)
                ins.Ka = (I33 - diag(CVect3(x[18], x[19], x[20]))) * ins.Ka;
            break;
        default: break;
        }
    }
    Xk = 0.0;
}

template <class KF>
void denseTimeUpdate(KF &kf, CMat &Phi, CMat &G, double ts)
{
    kf.Xk = Phi * kf.Xk;
    kf.Pk = Phi * kf.Pk * (~Phi) + G * diag(kf.Qt * ts) * (~G);
}

}  // namespace

// ===========================================================================
// Main filter: structure and system model

CSINSKF::CSINSKF(int nq0, int nr0)
    : betaDecay(0.9), fading(1.0), nq(33), nr(12), measFlag(0), Phik(nq0, nq0), Pk(nq0, nq0),
      Hk(nr0, nq0), HkPhiInv(nr0, nq0), Xk(nq0, 0.0), Zk(nr0, 0.0), Qt(nq0, 0.0), Rt(nr0, 0.0),
      adaptEnable(nr0, 1.0), Xmax(nq0, INS_INF), Pmax(nq0, INS_INF), Pmin(nq0, 0.0), Rmax(nr0, INS_INF),
      Rmin(nr0, 0.0), beta(nr0, 1.0), gnssTime(0.0), gnssDt(0.0), gnssFlag(0), gnssHdop(0.0), gnssSatNum(0)
{
    ++Phik;
    Gk = noiseInput(nq);
}

void CSINSKF::SetTauGA(const CVect3 &tauG0, const CVect3 &tauA0) { setTimeConstants(*this, tauG0, tauA0); }

const CMat &CSINSKF::FkUpdata(CSINS &ins, double ts)
{
    transitionMatrix(Phik, ins, ts, nq, markovG, markovA, true);
    return Phik;
}

const CMat &CSINSKF::GkUpdata(const CSINS &ins)
{
    refreshNoiseInput(Gk, ins, nq);
    return Gk;
}

void CSINSKF::HkUpdata(const CSINS &ins)
{
    hkReduced(Hk, ins);
    if (INSRTKConfigInfo.ImuModel == SMI130_SCA3300 && INSRTKConfigInfo.SurveyModel == ROD)
        return;
    // Full form: the antenna rows also see attitude, gyro bias and gyro matrix
    // errors through the lever arm.
    const CMat3 &C = ins.Cb2n, &M = ins.Mpv;
    const CVect3 &L = ins.lvr, &w = ins.web;
    const CMat3 CL = C * askew(L);
    Hk.SetMat3(0, 0, -askew(C * (askew(L) * w)));
    Hk.SetMat3(0, 9, -CL);
    for (int c = 0; c < 3; c++)
        Hk.SetMat3(0, 15 + 3 * c, CL * -ins.wib(c));
    Hk.SetMat3(3, 0, M * askew(C * L));
    CopyShaped(HkPhiInv, Hk);
}

void CSINSKF::ZkUpdata(const CSINS &ins) { zkFill(Zk, ins, vnGNSS, posGNSS, O31, posRef); }

void CSINSKF::TimeUpdate(CMat &Phi, CMat &G, double ts) { denseTimeUpdate(*this, Phi, G, ts); }

void CSINSKF::PkDeleave15() { deleave(Pk, PkBlk, 5, 11); }
void CSINSKF::PkGather15() { gather(Pk, PkBlk, 5, 11); }
void CSINSKF::PkDeleave18() { deleave(Pk, PkBlk, 6, 11); }
void CSINSKF::PkGather18() { gather(Pk, PkBlk, 6, 11); }
void CSINSKF::PkDeleave33() { deleave(Pk, PkBlk, 11, 11); }
void CSINSKF::PkGather33() { gather(Pk, PkBlk, 11, 11); }

// ===========================================================================
// Main filter: block-sparse propagation

// The 33-, 18- or 15-state propagation of the main filter.
static void mainTimeUpdate(CSINSKF &kf, CSINS &ins, double ts, int states)
{
    ins.etm();
    const double ag = 1 + ts * kf.markovG.x, aa = 1 + ts * kf.markovA.x;
    fillCoreBlocks(ins, ts, &kf.PhiBlk[0], &kf.PhiBlk[7], &kf.PhiBlk[14]);
    if (states == 33) {
        for (int c = 0; c < 3; c++) {
            kf.PhiBlk[4 + c] = ins.Cb2n * -(ins.wib(c) * ts);
            kf.PhiBlk[11 + c] = ins.Cb2n * (ins.fb(c) * ts);
        }
    } else if (states == 18) {
        kf.PhiBlk[4] = scaleFactorBlock(ins, ts);
    }
    propagateDense(mainBlockModel(states, kf.PhiBlk, kf.QtBlk, ag, aa), kf.Pk, ts);
}

void CSINSKF::TimeUpdateOptimized33(CSINS &ins, double ts) { mainTimeUpdate(*this, ins, ts, 33); }
void CSINSKF::TimeUpdateOptimized18(CSINS &ins, double ts) { mainTimeUpdate(*this, ins, ts, 18); }
void CSINSKF::TimeUpdateOptimized15(CSINS &ins, double ts) { mainTimeUpdate(*this, ins, ts, 15); }

// ===========================================================================
// Main filter: measurement update and feedback

unsigned CSINSKF::Hchoose(const unsigned &code, unsigned &state, unsigned &row)
{
    if ((code >= 4 && code <= 9) || (code >= 19 && code <= 24)) {
        const unsigned k = code <= 9 ? code - 4 : code - 13;  // row 0-11
        row = k;
        state = 3 + k % 6;
        return (unsigned)nq;
    }
    return 0;
}

void CSINSKF::MeasUpdate(const unsigned &code, double s) { scalarUpdate(*this, Hk, code, s, false); }

void CSINSKF::MeasVelUpdate(const unsigned &code, double s)
{
    unsigned state = 0, row = 0;
    if (!Hchoose(code, state, row))
        return;
    scalarUpdate(*this, HkPhiInv, code, s, true);
    Xk.elem[0] = 0.0;
    Xk.elem[1] = 0.0;
}

void CSINSKF::HkPhiInvUpdate()
{
    const int n = Phik.nRow;
    if (HkPhiInv.nClm != n || Phik.nClm != n) {
        // Shapes that do not fit: the dense product reports it.
        CMat M = Phik * -1.0;
        for (int i = 0; i < nq; i++)
            M(i, i) += 2.0;
        HkPhiInv = HkPhiInv * M;
        return;
    }
    // M = 2I - Phik is the identity but for the few blocks of the model, and
    // most elements of a measurement row are zero: the product skips the
    // zeros of both factors. Each element sums its terms in the order of
    // the dense product, so only the sign of an exact zero can differ.
    double mval[MMD2];
    int mcol[MMD2], rowStart[MMD + 1];
    int count = 0;
    for (int k = 0; k < n; k++) {
        rowStart[k] = count;
        const double *p = &Phik.elem[k * n];
        for (int j = 0; j < n; j++) {
            double v = p[j] * -1.0;
            if (j == k)
                v += 2.0;
            if (v != 0.0) {
                mval[count] = v;
                mcol[count++] = j;
            }
        }
    }
    rowStart[n] = count;
    for (int i = 0; i < HkPhiInv.nRow; i++) {
        double *row = &HkPhiInv.elem[i * n];
        double out[MMD] = {0};
        for (int k = 0; k < n; k++) {
            const double a = row[k];
            if (a == 0.0)
                continue;
            for (int e = rowStart[k]; e < rowStart[k + 1]; e++)
                out[mcol[e]] += a * mval[e];
        }
        memcpy(row, out, sizeof(double) * (size_t)n);
    }
}

void CSINSKF::KFFeedback(CSINS &ins, const char *letters) { feedback(ins, Xk, nq, letters, true); }

void CSINSKF::XPConstrain()
{
    // Pmin and Pmax are standard deviations: compare the variances with
    // their squares.
    for (int i = 0; i < nq; i++) {
        if (Xk.elem[i] > Xmax.elem[i])
            Xk.elem[i] = Xmax.elem[i];
        else if (Xk.elem[i] < -Xmax.elem[i])
            Xk.elem[i] = -Xmax.elem[i];
        const double pmin2 = Pmin.elem[i] * Pmin.elem[i], pmax2 = Pmax.elem[i] * Pmax.elem[i];
        if (Pk(i, i) < pmin2) {
            Pk(i, i) = pmin2;
        } else if (Pk(i, i) > pmax2) {
            const double f = 0.95 * sqrt(pmax2 / Pk(i, i));
            for (int j = 0; j < nq; j++)
                Pk(i, j) *= f;
            for (int j = 0; j < nq; j++)
                Pk(j, i) *= f;
        }
    }
}

// ===========================================================================
// Main filter: tuning

void CSINSKF::Init(const CSINS &ins)
{
    (void)ins;
    const int tc = mainTuningCase();
    if (tc == CASE_NONE)
        return;
    const MainTuning &t = kMainTuning[tc];
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;

    double s[MMD] = {0};
    navSigma0(s);
    fill3(s, 9, t.gyroBias[0] * glv.degPerHour, t.gyroBias[1] * glv.degPerHour, t.gyroBias[2] * glv.degPerHour);
    fill3(s, 12, t.accBias * glv.mg, t.accBias * glv.mg, t.accBias * glv.mg);
    fillMatrixStates(s, 15, t.gyroMat, t.gyroMatAll);
    fillMatrixStates(s, 24, 0.0, true);
    setStartCovariance(Pk, Pmax, Pmin, s, nq);

    SetTauGA(CVect3(100.0), CVect3(100.0));

    double q[MMD] = {0};
    const double qa = t.qAtt * glv.degPerSqrtHour, qv = t.qVel * glv.mgPerSqrtHz;
    fill3(q, 0, qa * qa, qa * qa, qa * qa);
    fill3(q, 3, qv * qv, qv * qv, qv * qv);
    biasNoise(q, 9, t.gyroBiasSteady * glv.degPerHour, tauG);
    biasNoise(q, 12, t.accBiasSteady * glv.ug, tauA);
    fillMatrixStates(q, 15, t.qGyroMat * t.qGyroMat, t.qGyroMatAll);
    for (int i = 0; i < nq; i++)
        Qt.elem[i] = q[i];
    static const int kNoiseBlocks[10] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10};
    setNoiseBlocks(QtBlk, Qt, kNoiseBlocks, 10);

    setBiasBounds(Xmax);
    for (int m = 0; m < 2; m++)
        for (int k = 0; k < 9; k++)
            Xmax.elem[15 + 9 * m + k] = k % 4 == 0 ? 0.01 : 0.1;

    // Measurement noise: antenna rows by IMU, second-point rows common.
    double r[12] = {0.05, 0.05, 0.06, 0.005 / glv.Re, 0.005 / glv.Re, 0.005,
                    0.1, 0.1, 0.1, 0.1 / glv.Re, 0.1 / glv.Re, 1.0};
    if (cfg.ImuModel == SMI130_SCA3300)
        r[0] = r[1] = 0.06;
    if (cfg.ImuModel == SMI130_SCA3300 || cfg.ImuModel == ICM42688 || cfg.ImuModel == ICM42688_500)
        r[5] = 0.01;
    if (freeFast() && cfg.SurveyModel != LASER &&
        (cfg.ImuModel == SMI130_SCA3300 || cfg.ImuModel == SMI230)) {
        double rp = 0.003;
        if (cfg.ImuModel == SMI130_SCA3300)
            rp = (cfg.PartNumber == Pyrr || cfg.PartNumber == Wexo) ? 0.005 : 0.002;
        fill3(r, 0, 0.06, 0.06, 0.06);
        fill3(r, 3, rp / glv.Re, rp / glv.Re, rp);
    }
    setMeasNoise(Rt, Rmax, Rmin, r, nr);
}

// ===========================================================================
// Side filter

CSINSKF_SUB::CSINSKF_SUB(int nq0, int nr0)
    : betaDecay(0.9), fading(1.0), nq(21), nr(12), measFlag(0), Phik(nq0, nq0), Pk(nq0, nq0), Hk(nr0, nq0),
      Xk(nq0, 0.0), Zk(nr0, 0.0), Qt(nq0, 0.0), Rt(nr0, 0.0), adaptEnable(nr0, 1.0), Xmax(nq0, INS_INF),
      Pmax(nq0, INS_INF), Pmin(nq0, 0.0), Rmax(nr0, INS_INF), Rmin(nr0, 0.0), beta(nr0, 1.0), gnssTime(0.0),
      gnssDt(0.0), gnssHdop(0.0), gnssSatNum(0), gnssFlag(0)
{
    ++Phik;
    Gk = noiseInput(nq);
}

void CSINSKF_SUB::SetTauGA(const CVect3 &tauG0, const CVect3 &tauA0) { setTimeConstants(*this, tauG0, tauA0); }

void CSINSKF_SUB::Init(const CSINS &ins)
{
    (void)ins;
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    const bool smi130 = cfg.ImuModel == SMI130_SCA3300, smi230 = cfg.ImuModel == SMI230;
    const bool tuned = smi130 || smi230, ff = freeFast();

    // Only the two SMI models are tuned; the others keep zero covariance and
    // noise.
    double s[MMD] = {0};
    if (tuned) {
        navSigma0(s);
        double gb[3] = {2000, 2000, 2000}, ab = 20;
        if (smi130 && ff)
            gb[2] = gb[1] = gb[0] = 500;
        else if (smi130)
            gb[2] = 500;
        else if (ff) {
            gb[0] = gb[1] = 1000;
            gb[2] = 500;
            ab = 5;
        }
        fill3(s, 9, gb[0] * glv.degPerHour, gb[1] * glv.degPerHour, gb[2] * glv.degPerHour);
        fill3(s, 12, ab * glv.mg, ab * glv.mg, ab * glv.mg);
        fill3(s, 15, 0.01, 0.01, 0.01);
    }
    setStartCovariance(Pk, Pmax, Pmin, s, nq);

    SetTauGA(CVect3(100.0), CVect3(100.0));

    if (tuned) {
        const double qa = 5 * glv.degPerSqrtHour, qv = (smi230 && !ff ? 10 : 5) * glv.mgPerSqrtHz;
        double q[MMD] = {0};
        fill3(q, 0, qa * qa, qa * qa, qa * qa);
        fill3(q, 3, qv * qv, qv * qv, qv * qv);
        biasNoise(q, 9, 100 * glv.degPerHour, tauG);
        biasNoise(q, 12, 100 * glv.ug, tauA);
        for (int i = 0; i < nq; i++)
            Qt.elem[i] = q[i];
    }
    static const int kNoiseBlocks[4] = {0, 1, 3, 4};
    setNoiseBlocks(QtBlk, Qt, kNoiseBlocks, 4);

    setBiasBounds(Xmax);
    for (int i = 15; i < nq; i++)
        Xmax.elem[i] = 0.1;

    double r[12] = {0};
    if (tuned) {
        const double rh = smi130 ? 0.01 : 0.005;
        const double base[12] = {0.06, 0.06, 0.06, 0.005 / glv.Re, 0.005 / glv.Re, rh,
                                 0.1, 0.1, 0.1, 0.1 / glv.Re, 0.1 / glv.Re, 1.0};
        for (int i = 0; i < 12; i++)
            r[i] = base[i];
        if (ff && cfg.SurveyModel != LASER) {
            const double rp = smi130 ? 0.002 : 0.003;
            fill3(r, 3, rp / glv.Re, rp / glv.Re, rp);
        }
    }
    setMeasNoise(Rt, Rmax, Rmin, r, nr);
}

const CMat &CSINSKF_SUB::FkUpdata(CSINS &ins, double ts)
{
    transitionMatrix(Phik, ins, ts, nq, markovG, markovA, false);
    return Phik;
}

const CMat &CSINSKF_SUB::GkUpdata(const CSINS &ins)
{
    refreshNoiseInput(Gk, ins, nq);
    return Gk;
}

void CSINSKF_SUB::TimeUpdate(CMat &Phi, CMat &G, double ts) { denseTimeUpdate(*this, Phi, G, ts); }

void CSINSKF_SUB::HkUpdata(const CSINS &ins) { hkReduced(Hk, ins); }

void CSINSKF_SUB::ZkUpdata(const CSINS &ins) { zkFill(Zk, ins, vnGNSS, posGNSS, vnRef, posRef); }

void CSINSKF_SUB::PkDeleave18() { deleave(Pk, PkBlk, 6, 6); }
void CSINSKF_SUB::PkGather18() { gather(Pk, PkBlk, 6, 6); }

void CSINSKF_SUB::TimeUpdateOptimized18(CSINS &ins, double ts)
{
    ins.etm();
    fillCoreBlocks(ins, ts, &PhiBlk[0], &PhiBlk[5], &PhiBlk[9]);
    PhiBlk[4] = scaleFactorBlock(ins, ts);
    BlockModel bm = {};
    bm.nb = 6;
    bm.width = 6;
    bm.n0 = 5;
    bm.n1 = 4;
    static const int col0[5] = {0, 1, 2, 3, 5}, col1[4] = {0, 1, 2, 4};
    for (int t = 0; t < 5; t++) {
        bm.col0[t] = col0[t];
        bm.phi0[t] = &PhiBlk[t];
    }
    for (int t = 0; t < 4; t++) {
        bm.col1[t] = col1[t];
        bm.phi1[t] = &PhiBlk[5 + t];
    }
    bm.phi2[0] = &PhiBlk[9];
    bm.phi2[1] = &PhiBlk[10];
    for (int b = 0; b < 6; b++)
        bm.c[b] = 1.0;
    bm.c[3] = 1 + ts * markovG.x;
    bm.c[4] = 1 + ts * markovA.x;
    bm.q[0] = &QtBlk[0];
    bm.q[1] = &QtBlk[1];
    bm.q[3] = &QtBlk[2];
    bm.q[4] = &QtBlk[3];
    propagateDense(bm, Pk, ts);
}

unsigned CSINSKF_SUB::Hchoose(const unsigned &code, unsigned &state, unsigned &row)
{
    if (code < 4 || code > 9)
        return 0;
    row = code - 4;
    state = code - 1;
    return 1;
}

void CSINSKF_SUB::MeasUpdate(const unsigned &code, double s) { scalarUpdate(*this, Hk, code, s, false); }

void CSINSKF_SUB::KFFeedback(CSINS &ins, const char *letters) { feedback(ins, Xk, nq, letters, false); }
