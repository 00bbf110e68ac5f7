// Centering-rod estimators.
#include "CRCKF.h"

#include "DR_IF.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"

CCRCKF::CCRCKF(int, int) {}

void CCRCKF::Init(const CSINS &ins)
{
    Pk = CMat3(0.03 * 0.03, 0.0, 0.0, 0.0, 0.03 * 0.03, 0.0, 0.0, 0.0, 0.03 * 0.03);
    // The filter never moves this vector; it estimates its error in Xk, so the corrected rod is
    // RodVector - Xk.
    RodVector = ins.lvrPole;
    Xk = CVect3(0.0, 0.0, 0.0);
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    double q, r;
    if (cfg.PartNumber == Laser && cfg.SurveyModel == ROD) {
        q = 0.001;
        r = 0.3;
    } else if (cfg.PartNumber == Quenn) {
        q = 0.001;
        r = 0.5;
    } else {
        q = 0.003;
        r = 0.1;
    }
    Qt = CVect3(q * q, q * q, q * q);
    Rt = CVect3(r * r, r * r, r * r);
}

void CCRCKF::TimeUpdate(double ts)
{
    // The rod error is modelled as constant, so only Pk grows: with q = 0.003 and ts = 0.01 each
    // variance gains 9e-8 m^2.
    Phik = I33;
    Xk = Phik * Xk;
    Pk = Phik * Pk * ~Phik + diag(Qt * ts);
}

void CCRCKF::HkUpdata(const CSINS &ins)
{
    Hk = -askew(ins.web);
}

void CCRCKF::ZkUpdata(const CSINS &ins)
{
    // A tip at rest gives Cn2b * vn + web x (RodVector - Xk) = 0. Solved for Xk this is Zk = Hk *
    // Xk, which fixes the minus signs here and in HkUpdata.
    Zk = -(ins.Cn2b * ins.vn) - askew(ins.web) * RodVector;
}

CVect3 CCRCKF::Hchoose(const unsigned &code, unsigned &row, unsigned &element) const
{
    row = element = code - 1;
    switch (code) {
    case 1: return CVect3(Hk.m00, Hk.m01, Hk.m02);
    case 2: return CVect3(Hk.m10, Hk.m11, Hk.m12);
    case 3: return CVect3(Hk.m20, Hk.m21, Hk.m22);
    default: return CVect3(0.0, 0.0, 0.0);
    }
}

// Takes in one row of Zk as a scalar, so no matrix is inverted. A full update needs HkUpdata and
// ZkUpdata first, then codes 1, 2 and 3.
void CCRCKF::MeasUpdate(const unsigned &code, double)
{
    if (code < 1 || code > 3)
        return;
    unsigned row, element;
    const CVect3 h = Hchoose(code, row, element);
    const double z = row == 0 ? Zk.x : (row == 1 ? Zk.y : Zk.z);
    const double r = row == 0 ? Rt.x : (row == 1 ? Rt.y : Rt.z);
    const double e = z - dot(h, Xk);
    const CVect3 Ph = Pk * h;
    const double s = dot(h, Ph) + r;
    const CVect3 K = Ph / s;
    Xk += K * e;
    const CMat3 Kh(K.x * h.x, K.x * h.y, K.x * h.z, K.y * h.x, K.y * h.y, K.y * h.z, K.z * h.x,
                   K.z * h.y, K.z * h.z);
    Pk -= Kh * Pk;
    Pk = (Pk + ~Pk) * 0.5;
}

void CCRCLSQ::Reset()
{
    nRow = 0;
    memset(W, 0, sizeof W);
    memset(Ht, 0, sizeof Ht);
    nFill = 0;
    Len = 0.0;
    memset(Z, 0, sizeof Z);
    memset(RowObs, 0, sizeof RowObs);
}

void CCRCLSQ::storeRows(const double *x, double obs0, double obs1, const double *b)
{
    const uint32_t k = nFill;
    Ht[0][k] = -Len * cos(x[0]);
    Ht[1][k] = 0.0;
    W[k] = 1.0;
    // The residual is the observation minus the model b - Len * sin(x); the Ht entry is that
    // model's slope, -Len * cos(x).
    Z[k] = obs0 + Len * sin(x[0]) - b[0];
    RowObs[k] = obs0;
    nRow++;
    nFill++;
    Ht[0][k + 1] = 0.0;
    Ht[1][k + 1] = -Len * cos(x[1]);
    W[k + 1] = 1.0;
    Z[k + 1] = obs1 + Len * sin(x[1]) - b[1];
    RowObs[k + 1] = obs1;
    nRow++;
    nFill++;
}

int CCRCLSQ::LSQCRCMisAngle(double *a, double *b, double L, double *x, uint8_t *progress)
{
    if (ResetSINSLogic || !a || !b || !x)
        return 0;
    // Each call adds two rows, so the 100th call after Reset fills the buffer and goes on to
    // solve.
    if (nFill < 200) {
        Len = L;
        storeRows(x, a[0], a[1], b);
        if (nFill < 200) {
            if (progress)
                *progress = (uint8_t)(nFill / 200.0 * 90.0);
            return 0;
        }
    }
    double prev[2] = {0.0, 0.0};
    bool converged = false;
    for (int it = 0; it < 20 && !converged; it++) {
        double dx[2], v[200];
        bool ok;
        LSQResolve(dx, Z, v, &ok);
        if (!ok)
            break;
        x[0] += dx[0];
        x[1] += dx[1];
        nRow = 0;
        const double c0 = x[0] - prev[0], c1 = x[1] - prev[1];
        prev[0] = x[0];
        prev[1] = x[1];
        nFill = 0;
        // The model is not linear in x, so the rows are rebuilt at the new angles from the raw
        // observations kept in RowObs.
        for (int k = 0; k < 200; k += 2)
            storeRows(x, RowObs[k], RowObs[k + 1], b);
        converged = fabs(c0) <= 0.001 && fabs(c1) <= 0.001;
    }
    // The return value is 1 with or without convergence; only this error bit tells the two apart.
    if (!converged)
        InsRtkErrorState |= ERROR_MISALIGNMENTANGLE;
    return 1;
}
