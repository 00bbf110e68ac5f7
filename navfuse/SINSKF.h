// Error-state Kalman filters of the strapdown navigation: the 33-state main
// filter and the 18-state side filter, with GNSS velocity and position
// measurements at the antenna and at a second lever point.
//
// State layout of the main filter, in 3-state blocks: 0 attitude error
// (east, north, up), 1 velocity error, 2 position error (latitude, longitude,
// height), 3 gyro bias, 4 accelerometer bias, 5-7 the columns of the gyro
// scale-factor/misalignment matrix, 8-10 those of the accelerometer matrix
// (state base + 3c + r is element (r, c)).
//
// Measurement rows: 0-2 antenna velocity, 3-5 antenna position, 6-8 velocity
// and 9-11 position of the second lever point. Innovations are the navigation
// value minus the reference.
#ifndef NAVFUSE_SINSKF_H
#define NAVFUSE_SINSKF_H

#include "SINS.h"

// Index of the upper-triangle 3x3 block (i, j), i <= j, in a packed store
// whose block rows are `width` blocks wide.
inline int PkBlkIndex(int i, int j, int width) { return width * i - i * (i - 1) / 2 + (j - i); }

class CSINSKF
{
public:
    double betaDecay;  // decay of the adaptive noise weights
    double fading;     // covariance fading, applied only when above 1
    int nq, nr;        // 33 states, 12 measurement rows
    int measFlag;      // set and cleared by the caller; bit 0x10 after a position update
    CMat Phik;         // transition matrix of the last IMU step
    CMat Pk, Hk, HkPhiInv;
    CVect Xk, Zk, Qt, Rt, adaptEnable, Xmax, Pmax, Pmin, Rmax, Rmin, beta;
    // Block store of the block-sparse propagation.
    CMat3 PkBlk[66];     // packed upper-triangle blocks of Pk
    CMat3 PkBlkNew[30];  // new blocks of block rows 0-2, and row products
    CMat3 PhiBlk[16];    // the transition blocks that are not zero nor a multiple of I
    CMat3 PhiPBlk[8];    // row products of block rows 0-2
    CMat3 QtBlk[10];     // process noise of state blocks 0, 1, 3, 4, ..., 10
    // GNSS epoch stored by the caller.
    CVect3 vnGNSS, posGNSS, vnGNSSDiff;
    CVect3 posRef;  // reference position of the second lever point
    CVect3 tauG, tauA, markovG, markovA;
    double gnssTime, gnssDt;
    int gnssFlag;  // 4 fixed, 5 float, 0 none
    CVect3 vnGNSSVar, posGNSSVar, vnGNSSStd, posGNSSStd;
    double gnssHdop;
    int gnssSatNum;

    CSINSKF(int nq, int nr);
    // Loads covariance, noise, time constants and bounds for the configured
    // IMU and alignment mode. The state is not read.
    void Init(const CSINS &ins);
    // Bias correlation times (s); above half the unbounded value, no decay.
    void SetTauGA(const CVect3 &tauG, const CVect3 &tauA);
    // Transition matrix I + F ts of one IMU step (also kept in Phik).
    CMat FkUpdata(CSINS &ins, double ts);
    // Noise input matrix.
    CMat GkUpdata(const CSINS &ins);
    void HkUpdata(const CSINS &ins);
    void ZkUpdata(const CSINS &ins);
    // Dense propagation of Xk and Pk.
    void TimeUpdate(CMat &Phi, CMat &G, double ts);
    // Block copies between Pk and the packed store, first 15 states.
    void PkDeleave15();
    void PkGather15();
};

extern CSINSKF kf;

#endif
