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
    CMat Gk;           // noise input matrix of the last GkUpdata
    CMat Pk, Hk, HkPhiInv;
    CVect Xk, Zk, Qt, Rt, adaptEnable, Xmax, Pmax, Pmin, Rmax, Rmin, beta;
    // Blocks of the block-sparse propagation: the packed store of the block
    // copies, and the transition and noise blocks the propagation uses.
    CMat3 PkBlk[66];     // packed upper-triangle blocks of Pk
    CMat3 PhiBlk[16];    // the transition blocks that are not zero nor a multiple of I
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
    // Transition matrix I + F ts of one IMU step, kept in Phik (the result
    // is Phik). Only the blocks of the model are rewritten; the other
    // elements of Phik keep the identity it is built with.
    const CMat &FkUpdata(CSINS &ins, double ts);
    // Noise input matrix, kept in Gk (the result is Gk).
    const CMat &GkUpdata(const CSINS &ins);
    void HkUpdata(const CSINS &ins);
    void ZkUpdata(const CSINS &ins);
    // Dense propagation of Xk and Pk.
    void TimeUpdate(CMat &Phi, CMat &G, double ts);
    // Block copies between Pk and the packed store (upper blocks in, upper
    // blocks and their transposes out) for the first 15, 18 or all states.
    void PkDeleave15();
    void PkGather15();
    void PkDeleave18();
    void PkGather18();
    void PkDeleave33();
    void PkGather33();
    // Pk := Phi Pk Phi' + G diag(Qt ts) G' on 3x3 blocks, skipping the zero
    // blocks of Phi (after refreshing the transition blocks of ins), taken
    // on Pk itself: its blocks on and above the diagonal are read, the new
    // ones written with their transposes (the packed store is not used). The
    // 18- and 15-state forms propagate the first blocks only, block 5 then
    // being the three diagonal gyro scale factors. Xk is not propagated.
    void TimeUpdateOptimized33(CSINS &ins, double ts);
    void TimeUpdateOptimized18(CSINS &ins, double ts);
    void TimeUpdateOptimized15(CSINS &ins, double ts);

    // Row and observed state of a measurement code (4-9, 19-24); the number
    // of row elements an update uses, or 0 for an unknown code.
    unsigned Hchoose(const unsigned &code, unsigned &state, unsigned &row);
    // Sequential scalar update with the row of code; s scales the squared
    // innovation in the adaptive noise estimate. An update whose innovation
    // variance is not a positive finite number changes nothing.
    void MeasUpdate(const unsigned &code, double s);
    // The same with HkPhiInv, for a measurement of an earlier instant; the
    // east and north attitude errors are left at 0.
    void MeasVelUpdate(const unsigned &code, double s);
    // HkPhiInv := HkPhiInv (2I - Phik): refers the matrix back one IMU step.
    void HkPhiInvUpdate();
    // Feeds the estimate into ins, letter by letter (a v p e d G C S T), and
    // zeroes Xk.
    void KFFeedback(CSINS &ins, const char *letters);
    // Bounds Xk by Xmax and the standard deviations of the states by Pmin
    // and Pmax.
    void XPConstrain();
};

// The side filter: the main filter cut down to attitude, velocity, position,
// gyro and accelerometer biases and the three diagonal gyro scale factors
// (states 0-17; 18-20, accelerometer scale factors, appear only in the dense
// model). It runs on its own navigation state with the antenna rows only.
class CSINSKF_SUB
{
public:
    double betaDecay, fading;
    int nq, nr;  // 21 states, 12 measurement rows
    int measFlag;
    CMat Phik, Gk;
    CMat Pk, Hk;
    CVect Xk, Zk, Qt, Rt, adaptEnable, Xmax, Pmax, Pmin, Rmax, Rmin, beta;
    // Packed store of the block copies; transition and noise blocks of the
    // 18-state propagation.
    CMat3 PkBlk[21];
    CMat3 PhiBlk[11];
    CMat3 QtBlk[4];  // state blocks 0, 1, 3, 4
    CVect3 vnGNSS, posGNSS, vnGNSSDiff;
    CVect3 vnRef, posRef;  // reference of the second lever point
    CVect3 tauG, tauA, markovG, markovA;
    CVect3 vnGNSSVar, posGNSSVar, vnGNSSStd, posGNSSStd;
    double gnssTime, gnssDt, gnssHdop;
    int gnssSatNum;
    int gnssFlag;

    CSINSKF_SUB(int nq, int nr);
    void Init(const CSINS &ins);
    void SetTauGA(const CVect3 &tauG, const CVect3 &tauA);
    const CMat &FkUpdata(CSINS &ins, double ts);
    const CMat &GkUpdata(const CSINS &ins);
    void TimeUpdate(CMat &Phi, CMat &G, double ts);
    void HkUpdata(const CSINS &ins);
    void ZkUpdata(const CSINS &ins);
    void PkDeleave18();
    void PkGather18();
    void TimeUpdateOptimized18(CSINS &ins, double ts);
    // Codes 4-9 only; returns 1 (the update uses the observed element).
    unsigned Hchoose(const unsigned &code, unsigned &state, unsigned &row);
    void MeasUpdate(const unsigned &code, double s);
    // Letters a v p e d G C S.
    void KFFeedback(CSINS &ins, const char *letters);
};

extern CSINSKF kf;
extern CSINSKF_SUB kf_sub;

#endif
