// Error-state Kalman filters of the strapdown navigation.
#include "SINSKF.h"

#include "INSRTKConfig.h"

namespace {

// A time constant above this is taken as no decay at all.
const double kTauNoDecay = INS_INF / 2.0;  // 1.7014116731486838e30

double markovOf(double tau) { return tau > kTauNoDecay ? 0.0 : -1.0 / tau; }

void setMarkov(const CVect3 &tau, CVect3 &markov)
{
    markov = CVect3(markovOf(tau.x), markovOf(tau.y), markovOf(tau.z));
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
    const CVect3 z[4] = {ins.vnL - vnGNSS, ins.posL - posGNSS, ins.vn - C * (askew(ins.web) * l) - vnRef,
                         ins.pos - (ins.Mpv * C) * l - posRef};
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
}

void CSINSKF::SetTauGA(const CVect3 &tauG0, const CVect3 &tauA0)
{
    tauG = tauG0;
    tauA = tauA0;
    setMarkov(tauG, markovG);
    setMarkov(tauA, markovA);
}

CMat CSINSKF::FkUpdata(CSINS &ins, double ts)
{
    CMat F(nq, nq);
    ins.etm();
    const CMat3 &C = ins.Cb2n;
    F.SetMat3(0, 0, ins.Maa);
    F.SetMat3(0, 3, ins.Mav);
    F.SetMat3(0, 6, ins.Map);
    F.SetMat3(0, 9, -C);
    F.SetMat3(3, 0, ins.Mva);
    F.SetMat3(3, 3, ins.Mvv);
    F.SetMat3(3, 6, ins.Mvp);
    F.SetMat3(3, 12, C);
    for (int c = 0; c < 3; c++) {
        F.SetMat3(0, 15 + 3 * c, C * -ins.wib(c));
        F.SetMat3(3, 24 + 3 * c, C * ins.fb(c));
    }
    F.SetMat3(6, 3, ins.Mpv);
    F.SetMat3(6, 6, ins.Mpp);
    F.SetDiagVect3(9, 9, markovG);
    F.SetDiagVect3(12, 12, markovA);
    F *= ts;
    ++F;
    Phik = F;
    return F;
}

CMat CSINSKF::GkUpdata(const CSINS &ins)
{
    CMat G(nq, nq);
    G.SetMat3(0, 0, ins.Cb2n);
    G.SetMat3(3, 3, ins.Cb2n);
    for (int b = 9; b < nq; b += 3)
        G.SetMat3(b, b, I33);
    return G;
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
    HkPhiInv = Hk;
}

void CSINSKF::ZkUpdata(const CSINS &ins) { zkFill(Zk, ins, vnGNSS, posGNSS, O31, posRef); }

void CSINSKF::TimeUpdate(CMat &Phi, CMat &G, double ts)
{
    Xk = Phi * Xk;
    Pk = Phi * Pk * (~Phi) + G * diag(Qt * ts) * (~G);
}

void CSINSKF::PkDeleave15()
{
    for (int i = 0; i < 5; i++)
        for (int j = i; j < 5; j++)
            PkBlk[PkBlkIndex(i, j, 11)] = Pk.GetMat3(3 * i, 3 * j);
}

void CSINSKF::PkGather15()
{
    for (int i = 0; i < 5; i++)
        for (int j = i; j < 5; j++) {
            const CMat3 &b = PkBlk[PkBlkIndex(i, j, 11)];
            Pk.SetMat3(3 * i, 3 * j, b);
            if (i < j)
                Pk.SetMat3(3 * j, 3 * i, ~b);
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
