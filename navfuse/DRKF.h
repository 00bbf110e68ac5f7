// Dead-reckoning engine: the time side of the 18-state error filter and the
// small matrix utilities of the engine.
//
// Error state X (18 doubles), in this order, navigation frame north, east,
// down; each error is the engine's value minus the true value:
//   0..2   position error N, E, D (m)
//   3..5   velocity error N, E, D (m/s)
//   6..8   attitude error about N, E, D (rad)
//   9..11  gyro bias, body x, y, z (rad/s)               first-order Markov
//   12..14 accelerometer bias, body x, y, z (m/s^2)      first-order Markov
//   15..17 gyro scale factor, body x, y, z (relative)    first-order Markov
//
// Covariance P: the lower triangle of the symmetric 18 x 18 matrix packed row
// by row into 171 doubles. Element (i, j), j <= i, is at i(i+1)/2 + j (use
// PIndex); P(j, i) reads the same place. DiagonalIndex[k] = k(k+3)/2 is the
// place of (k, k). A symmetric 3 x 3 block packs the same way into 6 doubles:
// (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
//
// Transition: KF_PHI (18 x 18, row-major) holds I + F dt of the latest IMU
// interval, rewritten by every KFPredict; it has only these 3 x 3 blocks
// (rows, columns in state-group order pos, vel, att, bg, ba, sg):
//   (pos,pos) I - [wen x]dt        (pos,vel) I dt
//   (vel,pos) diag(-g, -g, 2g)/(R+h) dt    (vel,vel) I - [(2wie + wen) x]dt
//   (vel,att) [dvf x]              (vel,ba)  Cbn dt
//   (att,att) I - [(wie + wen) x]dt        (att,bg) -Cbn dt
//   (att,sg)  -Cbn diag(dtheta)
//   (bg,bg), (ba,ba), (sg,sg)  (1 - dt/tau) I
// The GNSS updates refer measurement matrices back through PhiInverse.
#ifndef NAVFUSE_DRKF_H
#define NAVFUSE_DRKF_H

#include <stdint.h>

#include "DR.h"

#define DR_NSTATE 18
#define DR_NPACKED 171

extern const int32_t DiagonalIndex[21];

inline int PIndex(int i, int j)
{
    return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// Process-noise densities per axis, written by DR_UpdateQ, read by KFPredict.
extern double q_att[3], q_vel[3], q_gyrobias[3], q_accbias[3];

extern double KF_PHI[DR_NSTATE * DR_NSTATE];
extern double KF_PHI_Inv[DR_NSTATE * DR_NSTATE];

void InitPMatrix();
void DR_UpdateQ(IMU_PERFORMANCE *imu);
void KFPredict(double X[DR_NSTATE], double P[DR_NPACKED], LOCAL_PARAMETER *local,
               IMU_PARAMETER *par, IMU_MEASUREMENT_DR *meas, double Cbn[9], double h, double dt);
void PhiInverse(const double phi[DR_NSTATE * DR_NSTATE], double phiInv[DR_NSTATE * DR_NSTATE]);
// Clears the transition matrices and the noise vectors (engine reset).
void DR_ClearFilterTime();

// 3 x 3 matrices are row-major; "packed 6" is a symmetric 3 x 3 as above.
void MatrixProduct3(double C[9], const double A[9], const double B[9]);  // C = A B' (B transposed!)
void mulit_MATRIX(double C[9], const double A[9], const double B[9]);    // C = A B
void MatrixProductVector3(double o[3], const double M[9], const double v[3]);
void MatrixTranspose(double M[9]);
void MatrixTransposeAdd3(double s[6], const double M[9]);                 // s = M + M'
void MatrixSymProduct3(double s[6], const double M[9], const double S[6]);  // s = M S M'
void DiagonalSymProduct3(double s[6], const double d[3], const double S[6]);
void MatrixProductDiagonal3(double C[9], const double M[9], const double d[3]);  // M diag(d)
void DiagonalProductMatrix3(double C[9], const double d[3], const double M[9]);  // diag(d) M
void SymMatrixCompose(double M[9], const double s[6]);
void SymMatrixInv3(const double s[6], double M[9]);
void MACPMatrixLine(double out[DR_NSTATE], const double *P, int n, double x);
void CopyPMatrixLine(double out[DR_NSTATE], const double *P, int n);
void PMatrixColumnAcc(double *P, const double *v, int n);
void PMatrixColumnMAC(double *P, const double *v, int n, double x);
void cp_form(double M[9], const double v[3]);
void add_VECTOR1(double o[3], const double a[3], const double b[3]);
void sub_VECTOR1(double o[3], const double a[3], const double b[3]);
void SymMatrixInv2(const double s[3], double M[4]);
void RowVecMulitMatrix(double o[3], const double v[3], const double M[9]);
void ColVecMulitRowVec(double M[9], const double a[3], const double b[3]);

#endif
