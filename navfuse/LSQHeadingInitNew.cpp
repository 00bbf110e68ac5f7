// Heading estimator of coarse alignment.
#include "LSQHeadingInitNew.h"

#include "DR_IF.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"

namespace {
// An epoch variance below (1 mm)^2 would weigh the epoch without bound.
const double kMinEpochVar = 1e-6;
}

// Also clears the retry count, which the retry branch of LSQHeadingInit keeps.
void LSQHeadingInitNew::Reset()
{
    nRow = 0;
    memset(W, 0, sizeof W);
    memset(Ht, 0, sizeof Ht);
    nFill = 0;
    nRetry = 0;
    VarScale = 0.0;
    memset(Z, 0, sizeof Z);
    memset(EpochVar, 0, sizeof EpochVar);
    memset(RowObs, 0, sizeof RowObs);
    memset(RowLever, 0, sizeof RowLever);
}

// Adds one epoch as two rows of the model a - c = R(psi) b + o, linearised at psi. Ht holds the
// derivatives by psi, o0 and o1, and Z the remaining misfit.
void LSQHeadingInitNew::storeRows(double psi, double o0, double o1, double a0, double a1, double b0,
                                  double b1, const double *c, double weight)
{
    const double cp = cos(psi), sp = sin(psi);
    const uint32_t k = nFill;
    Ht[0][k] = -b0 * sp - b1 * cp;
    Ht[1][k] = 1.0;
    Ht[2][k] = 0.0;
    W[k] = weight;
    Z[k] = (a0 - c[0]) - b0 * cp + b1 * sp - o0;
    RowObs[k] = a0;
    RowLever[k] = b0;
    nRow++;
    nFill++;
    Ht[0][k + 1] = b0 * cp - b1 * sp;
    Ht[1][k + 1] = 0.0;
    Ht[2][k + 1] = 1.0;
    W[k + 1] = weight;
    Z[k + 1] = (a1 - c[1]) - b0 * sp - b1 * cp - o1;
    RowObs[k + 1] = a1;
    RowLever[k + 1] = b1;
    nRow++;
    nFill++;
}

int LSQHeadingInitNew::LSQHeadingInit(double *a, double *b, double *c, double w, double *psi)
{
    if (ResetSINSLogic || !a || !b || !c || !psi)
        return 0;
    double o0 = 0.0, o1 = 0.0;
    if (nFill < 10) {
        // A NaN variance also ends up at the floor, because the comparison is then false.
        const double var = w > kMinEpochVar ? w : kMinEpochVar;
        VarScale += var;
        // The epoch index must be taken before storeRows advances nFill by two.
        EpochVar[nFill / 2] = var;
        storeRows(*psi, o0, o1, a[0], a[1], b[0], b[1], c, 1.0);
        InsRtkProgress += 20;
        if (nFill < 10)
            return 0;
    }
    // Five equal variances of 4e-4 give 2e-4 here and weights of 0.5; a factor common to every
    // weight cancels in the step.
    VarScale /= 10.0;
    double prev[3] = {0.0, 0.0, 0.0};
    bool converged = false;
    for (int it = 0; it < 20 && !converged; it++) {
        double dx[3], v[20];
        bool ok;
        LSQResolve(dx, Z, v, &ok);
        // The first step uses unit weights; the rebuild below brings in the epoch variances.
        if (!ok)
            break;
        *psi += dx[0];
        o0 += dx[1];
        o1 += dx[2];
        nRow = 0;
        const double ch[3] = {*psi - prev[0], o0 - prev[1], o1 - prev[2]};
        prev[0] = *psi;
        prev[1] = o0;
        prev[2] = o1;
        // storeRows writes at nFill while the solver counts nRow, so both restart. The raw
        // observations are rewritten in place; c is not kept per epoch and must stay constant.
        nFill = 0;
        for (int k = 0; k < 10; k += 2)
            storeRows(*psi, o0, o1, RowObs[k], RowObs[k + 1], RowLever[k], RowLever[k + 1], c,
                      VarScale / EpochVar[k / 2]);
        converged = fabs(ch[0]) <= 0.001 && fabs(ch[1]) <= 0.001 && fabs(ch[2]) <= 0.001;
    }
    // A failed solve discards its five epochs and asks for fresh ones, up to three times.
    if (!converged && nRetry < 3) {
        nFill = 0;
        VarScale = 0.0;
        *psi = 0.0;
        nRow = 0;
        memset(W, 0, sizeof W);
        memset(Ht, 0, sizeof Ht);
        memset(Z, 0, sizeof Z);
        memset(EpochVar, 0, sizeof EpochVar);
        memset(RowObs, 0, sizeof RowObs);
        memset(RowLever, 0, sizeof RowLever);
        nRetry++;
        return 0;
    }
    if (nRetry > 2 && !(bFreeAlignment == 1 && bInitFast == 1))
        InsRtkErrorState |= ERROR_HEADING_INITIALFAILED;
    // Means finished, not converged: after three retries the next solve is accepted as it is.
    return 1;
}
