// Laser mis-angle estimators and the kit's row-start table.
#include "LSQLaserMisAngle.h"

#include "DR_IF.h"
#include "SINSLogic.h"

// Entry i is i(i + 1) / 2, the number of packed elements before row i; element (2, 1) is at 3 + 1
// = 4.
const int line_start[11] = {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55};

namespace {

// The Gauss-Newton iteration shared by the two laser estimators: at most 20
// steps, converged when both changes are at most 0.001; a step whose normal
// equations cannot be solved ends the iteration unconverged. rebuild(x)
// stores the ten rows again for x.
template <class Est, class Rebuild>
bool iterate(Est &e, double *x, Rebuild rebuild)
{
    // Starting at zero makes the first change equal to the whole angle, so a result within 0.001
    // of zero ends after one step.
    double prev[2] = {0.0, 0.0};
    for (int it = 0; it < 20; it++) {
        double dx[2], v[20];
        bool ok;
        e.LSQResolve(dx, e.Z, v, &ok);
        if (!ok)
            return false;
        x[0] += dx[0];
        x[1] += dx[1];
        // Both counters must restart before the rebuild: storeRows writes at nFill and the solver
        // reads nRow rows.
        e.nRow = 0;
        const double c0 = x[0] - prev[0], c1 = x[1] - prev[1];
        prev[0] = x[0];
        prev[1] = x[1];
        e.nFill = 0;
        rebuild(x);
        // Tested after the rebuild, so the stored rows match the x that is returned.
        if (fabs(c0) <= 0.001 && fabs(c1) <= 0.001)
            return true;
    }
    return false;
}

template <class Est>
void clearRows(Est &e, double *x)
{
    // The retry count is left alone here, otherwise the limit of three would not be reached.
    e.nFill = 0;
    e.nRow = 0;
    x[0] = x[1] = 0.0;
    memset(e.W, 0, sizeof e.W);
    memset(e.Ht, 0, sizeof e.Ht);
    memset(e.Z, 0, sizeof e.Z);
    memset(e.RowObs, 0, sizeof e.RowObs);
    memset(e.RowLen, 0, sizeof e.RowLen);
}

}  // namespace

void LSQLaserMisAngle::Reset()
{
    nRow = 0;
    memset(W, 0, sizeof W);
    memset(Ht, 0, sizeof Ht);
    nFill = 0;
    nRetry = 0;
    memset(Z, 0, sizeof Z);
    memset(RowObs, 0, sizeof RowObs);
    memset(RowLen, 0, sizeof RowLen);
}

// Each sighting gives one row per angle for obs = len sin(x) + b, with derivative len cos(x). The
// angles do not share a row, so they are solved independently. With len 2, x and b zero and obs
// 0.02, the misfit is 0.02, the derivative 2 and the step 0.01 rad.
void LSQLaserMisAngle::storeRows(const double *x, double obs0, double obs1, double len,
                                 const double *b)
{
    const uint32_t k = nFill;
    Ht[0][k] = len * cos(x[0]);
    Ht[1][k] = 0.0;
    W[k] = 1.0;
    Z[k] = obs0 - len * sin(x[0]) - b[0];
    RowObs[k] = obs0;
    RowLen[k] = len;
    nRow++;
    nFill++;
    Ht[0][k + 1] = 0.0;
    Ht[1][k + 1] = len * cos(x[1]);
    W[k + 1] = 1.0;
    Z[k + 1] = obs1 - len * sin(x[1]) - b[1];
    RowObs[k + 1] = obs1;
    RowLen[k + 1] = len;
    nRow++;
    nFill++;
}

int LSQLaserMisAngle::LSQMisAngle(double *a, double *b, double *c, double *x)
{
    if (ResetSINSLogic || !a || !b || !c || !x)
        return 0;
    // Five calls fill the ten rows; until then the result is 0. Once full, further calls store
    // nothing new until Reset.
    if (nFill < 10) {
        storeRows(x, a[0], a[1], *c, b);
        if (nFill < 10)
            return 0;
    }
    const bool converged = iterate(*this, x, [&](const double *xn) {
        // Laser distances are kept per row but b is not: the last call's b is applied to all five
        // sightings, so it must be constant over them.
        for (int k = 0; k < 10; k += 2)
            storeRows(xn, RowObs[k], RowObs[k + 1], RowLen[k], b);
    });
    if (!converged && nRetry < 3) {
        clearRows(*this, x);
        nRetry++;
        return 0;
    }
    // With the retries used up, the error bit is raised and 1 is still returned.
    if (nRetry > 2)
        InsRtkErrorState |= ERROR_MISANGLE_CORRECTED;
    return 1;
}

// Includes the retry count, so a new calibration gets its three retries again.
void LSQLaserSideMisAngle::Reset()
{
    nRow = 0;
    memset(W, 0, sizeof W);
    memset(Ht, 0, sizeof Ht);
    nFill = 0;
    nRetry = 0;
    memset(Z, 0, sizeof Z);
    memset(RowObs, 0, sizeof RowObs);
    memset(RowLen, 0, sizeof RowLen);
}

// Same rows as the downward laser but without a fixed offset to subtract.
void LSQLaserSideMisAngle::storeRows(const double *x, double obs0, double obs1, double len)
{
    const uint32_t k = nFill;
    Ht[0][k] = len * cos(x[0]);
    Ht[1][k] = 0.0;
    W[k] = 1.0;
    Z[k] = obs0 - len * sin(x[0]);
    RowObs[k] = obs0;
    RowLen[k] = len;
    nRow++;
    nFill++;
    Ht[0][k + 1] = 0.0;
    Ht[1][k + 1] = len * cos(x[1]);
    W[k + 1] = 1.0;
    Z[k + 1] = obs1 - len * sin(x[1]);
    RowObs[k + 1] = obs1;
    RowLen[k + 1] = len;
    nRow++;
    nFill++;
}

int LSQLaserSideMisAngle::LSQMisAngle(double *a, double *b, double *x)
{
    if (ResetSINSLogic || !a || !b || !x)
        return 0;
    // The lever is the length of b, so (0, 3, 4) gives 5. If it is zero in every sighting, the
    // normal equations have a zero pivot and the solve fails.
    const double L = sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    if (nFill < 10) {
        // Components 0 and 2 are observed; component 1 is not used.
        storeRows(x, a[0], a[2], L);
        if (nFill < 10)
            return 0;
    }
    const bool converged = iterate(*this, x, [&](const double *xn) {
        for (int k = 0; k < 10; k += 2)
            storeRows(xn, RowObs[k], RowObs[k + 1], RowLen[k]);
    });
    if (!converged && nRetry < 3) {
        clearRows(*this, x);
        nRetry++;
        return 0;
    }
    if (nRetry > 2)
        InsRtkErrorState |= ERROR_MISANGLE_CORRECTED;
    return 1;
}
