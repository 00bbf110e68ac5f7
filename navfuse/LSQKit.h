// The least-squares kit of the calibration estimators: packed symmetric
// normal equations, their LDL' inverse and one Gauss-Newton step, over the
// rows an estimator stores. Each estimator class takes the operations as its
// own members (LSQKit<Estimator, N, capacity> as an empty base) and keeps its
// fields in its own order: nRow, W, Ht, nFill, ..., Z, ...
//
// Packed storage: element (i, j), j <= i, of a symmetric (or lower
// triangular) matrix at line_start[i] + j. Nothing here allocates.
#ifndef NAVFUSE_LSQKIT_H
#define NAVFUSE_LSQKIT_H

#include <math.h>
#include <string.h>

extern const int line_start[11];

template <class Est, int N, int CAP>
class LSQKit
{
public:
    static const int kPacked = N * (N + 1) / 2;

    // d = H' W z over the stored rows.
    void ComposeDelta(double *d, const double *z) const
    {
        const Est &e = self();
        for (int i = 0; i < N; i++) {
            d[i] = 0.0;
            for (int k = 0; k < e.nRow; k++)
                d[i] += z[k] * e.Ht[i][k] * e.W[k];
        }
    }

    // A = H' W H, packed.
    void GetHtH(double *A) const
    {
        const Est &e = self();
        for (int i = 0; i < N; i++)
            for (int j = 0; j <= i; j++) {
                double s = 0.0;
                for (int k = 0; k < e.nRow; k++)
                    s += e.Ht[i][k] * e.Ht[j][k] * e.W[k];
                A[line_start[i] + j] = s;
            }
    }

    // U = L D with A = L D L'. False when a pivot is not positive and
    // finite: the factors (and anything built on them) are not usable.
    bool LDLTDecompose(const double *A, double *U) const
    {
        for (int i = 0; i < N; i++)
            for (int j = 0; j <= i; j++) {
                double s = A[line_start[i] + j];
                for (int k = 0; k < j; k++)
                    s -= U[line_start[i] + k] * U[line_start[j] + k] / U[line_start[k] + k];
                U[line_start[i] + j] = s;
                if (j == i && !(s > 0.0 && isfinite(s)))
                    return false;
            }
        return true;
    }

    // V = U^-1.
    void InvL(const double *U, double *V) const
    {
        for (int i = 0; i < N; i++) {
            for (int j = 0; j < i; j++)
                V[line_start[i] + j] = 0.0;
            for (int j = i - 1; j >= 0; j--)
                for (int m = j; m >= 0; m--)
                    V[line_start[i] + m] -= U[line_start[i] + j] * V[line_start[j] + m];
            const double d = U[line_start[i] + i];
            V[line_start[i] + i] = 1.0 / d;
            for (int j = 0; j < i; j++)
                V[line_start[i] + j] /= d;
        }
    }

    // S = V' D V with D = diag(1 / V(k, k)).
    void LTDLMultiply(const double *V, double *S) const
    {
        memcpy(S, V, sizeof(double) * kPacked);
        for (int r = N - 1; r >= 1; r--)
            for (int j = r - 1; j >= 0; j--) {
                const double f = V[line_start[r] + j] / V[line_start[r] + r];
                for (int m = j; m >= 0; m--)
                    S[line_start[j] + m] += V[line_start[r] + m] * f;
            }
    }

    // S = A^-1; false (S unusable) when A has a pivot that is not positive.
    bool SymMatrixInv(const double *A, double *S) const
    {
        double T[kPacked];
        if (!LDLTDecompose(A, S))
            return false;
        InvL(S, T);
        LTDLMultiply(T, S);
        return true;
    }

    // y = S v.
    void SymMatrixMultiply(double *y, const double *S, const double *v) const
    {
        for (int i = 0; i < N; i++) {
            y[i] = 0.0;
            for (int j = 0; j < N; j++)
                y[i] += (j <= i ? S[line_start[i] + j] : S[line_start[j] + i]) * v[j];
        }
    }

    double LSQResidual(const double *x, const double *z, double *v) const
    {
        if (!v)
            return 0.0;
        const Est &e = self();
        double sum = 0.0;
        for (int k = 0; k < e.nRow; k++) {
            double s = -z[k];
            for (int i = 0; i < N; i++)
                s += e.Ht[i][k] * x[i];
            v[k] = s;
            sum += s * s * sqrt(e.W[k]);
        }
        return sum;
    }

    // One Gauss-Newton step dx. *ok (when given) says whether the normal
    // equations could be solved; when not, dx is zero.
    double LSQResolve(double *dx, const double *z, double *v, bool *ok = nullptr) const
    {
        double d[N], A[kPacked], S[kPacked];
        ComposeDelta(d, z);
        GetHtH(A);
        const bool solved = SymMatrixInv(A, S);
        if (ok)
            *ok = solved;
        if (!solved) {
            for (int i = 0; i < N; i++)
                dx[i] = 0.0;
            return 0.0;
        }
        SymMatrixMultiply(dx, S, d);
        for (int i = 0; i < N; i++)
            if (!isfinite(dx[i])) {
                if (ok)
                    *ok = false;
                for (int j = 0; j < N; j++)
                    dx[j] = 0.0;
                return 0.0;
            }
        return LSQResidual(dx, z, v);
    }

private:
    const Est &self() const { return static_cast<const Est &>(*this); }
};

#endif
