// Dead-reckoning engine: the GNSS side. The update step (screening,
// initialisation, status codes, feedback), the latency-compensated position
// and velocity updates, and the result of a step.
//
// Measurement matrices H are 3 x 18, row-major; "packed 6" is a symmetric
// 3 x 3 packed (0,0), (1,0), (1,1), (2,0), (2,1), (2,2) as in DRKF.h.
#ifndef NAVFUSE_DRUPDATE_H
#define NAVFUSE_DRUPDATE_H

#include <stdint.h>

#include "DR.h"
#include "DRKF.h"

// Update step: with every GNSS epoch, and with an all-zero record after every
// IMU sample. The epoch's variances are restored before the step returns.
int DRUpdate_Proc(GNSS_MEASUREMENT_DR *gnss, DR_NAVI_STATE_OUT *out);
int DRInitialization(GNSS_MEASUREMENT_DR *gnss, double *time);
void InitNavState(GNSS_MEASUREMENT_DR *gnss, double att[3]);
void GNSSQualityCheck(GNSS_MEASUREMENT_DR *gnss);
void ExtractGnssData(GNSS_MEASUREMENT_DR *gnss);
void ComposeGnssData(GNSS_MEASUREMENT_DR *gnss);
void UpdatePosType(GNSS_MEASUREMENT_DR *gnss);
void UpdateInsStatus();
void UpdateGnssState(GNSS_MEASUREMENT_DR *gnss);
void NavStateCorrection(NAVIGATION_STATE *corrected, NAVIGATION_STATE *state, double X[DR_NSTATE]);

// Position and velocity updates with latency compensation. A null record
// (or a pending reset) clears the module.
int GNSSUpdateModule(GNSS_MEASUREMENT_DR *gnss, int rate);
int GNSSVelUpdateModule(GNSS_MEASUREMENT_DR *gnss, int rate);
// Three-row Kalman update; HPHt becomes HPH' + R. Gives 1 when applied, 0
// when the innovation covariance is not finite and positive definite (the
// update is then skipped and counted in DR_SkippedGnssUpdates).
int KFUpdateGNSS(double X[DR_NSTATE], double P[DR_NPACKED], const double z[3],
                 const double PHt[3 * DR_NSTATE], double HPHt[6], const double R[6]);
void GetHPHt(double PHt[3 * DR_NSTATE], double HPHt[6], const double P[DR_NPACKED],
             const double H[3 * DR_NSTATE]);
void GetHMatrixPosGnss(double H[3 * DR_NSTATE]);
void GetHMatrixVelGnss(double H[3 * DR_NSTATE]);
void GetInnoPosGnss(double z[3], const double X[DR_NSTATE], const double H[3 * DR_NSTATE],
                    const double llh_gnss[3], const double llh_ins[3], const double l_n[3]);
void GetInnoVelGnss(double z[3], const double H[3 * DR_NSTATE], const GNSS_MEASUREMENT_DR *gnss,
                    double v_gnss_imu[3], const double vel_ins[3], const double llh_ins[3],
                    const double l_n[3], const double w_ib[3], const double c_bn[9]);
void MultiplyHInvPhi(double H[3 * DR_NSTATE]);
void GetHPHtHeading(double PHt[DR_NSTATE], double *hpht, const double P[DR_NPACKED],
                    const double h[DR_NSTATE]);
void QuatProd(double p[4], const double q[4]);

extern uint32_t DR_SkippedGnssUpdates;

// A module's schedule (ms of week, -1 none), whether it holds a snapshot, and
// its carried H (may be null); vel selects the velocity module.
void GetGnssModuleState(int vel, int32_t *scheduled_ms, uint8_t *accumulating, double H[3 * DR_NSTATE]);

// Result of a step.
int isDRResultErr();
void SmoothPosOutput(double smooth[3], double current[3]);
void GetSmoothed_IMUBias(DR_NAVI_STATE_OUT *out);
void PosofGNSS2IMU(double antenna[3], double imu[3]);

#endif
