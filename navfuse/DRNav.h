// Dead-reckoning engine: the prediction step (sample intake, interval,
// increments, sensor error removal, north-east-down strapdown) and the
// engine's navigation primitives. 3 x 3 matrices are row-major, quaternions
// scalar first, Euler angles roll, pitch, heading (clockwise from north).
#ifndef NAVFUSE_DRNAV_H
#define NAVFUSE_DRNAV_H

#include "DR.h"

// Earth rate and the WGS-84 terms of the engine's Earth model.
#define DR_WIE 7.2921151467e-5
#define DR_RE 6378137.0
#define DR_E2 0.006694379990141317

// One prediction step per main-IMU sample; either pointer may be null.
void DRPredict_Proc(IMU_MEASUREMENT_DR *imu, DR_NAVI_STATE_OUT *out);

void ImuMeasRotation(IMU_MEASUREMENT_DR *imu);
void ImuMeasPredict(IMU_MEASUREMENT_DR *imu);
void ImuMeasTrans(IMU_MEASUREMENT_DR *imu);
void ImuCompensate(double dtheta[3], double dv[3], double dt, IMU_PARAMETER *par);
void Mechanization(IMU_MEASUREMENT_DR *meas);

// Result of a step (filled by the result output).
void GetDRResult(DR_NAVI_STATE_OUT *out, double dtheta[3], double dt, GNSS_MEASUREMENT_DR *gnss);

// Navigation primitives.
void GetLocalParameter(double lat, double h, LOCAL_PARAMETER *local);
void Euler2Dcm(const double e[3], double C[9]);
void Dcm2Quat(const double C[9], double q[4]);
void Quat2Dcm(const double q[4], double C[9]);
void Quat2Euler(const double q[4], double e[3]);
void Pos2Quat(double lat, double lon, double q[4]);
void Quat2Pos(const double q[4], double *lat, double *lon);  // the inverse of Pos2Quat
void Pos2Dcm(double lat, double lon, double C[9]);
void Dpos2RotateVector(double lat, double dlat, double dlon, double v[3]);
void CrossProductForm(double M[9], const double v[3]);
void RotateVecter2Quat(const double v[3], double q[4]);
void QuatProduct(double r[4], const double p[4], const double q[4]);
void NormalizeQuat(double q[4]);
void Llh2Ecef(const double llh[3], double xyz[3], double N);

#endif
