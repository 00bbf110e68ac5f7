// Centering-rod estimators: the three-state filter of the rod vector (the tip
// stays on its point while the pole is shaken and turned) and the
// least-squares estimator of the two rod/IMU angles at a known point.
#ifndef NAVFUSE_CRCKF_H
#define NAVFUSE_CRCKF_H

#include <stdint.h>

#include "INSMath.h"
#include "LSQKit.h"
#include "SINS.h"

class CCRCKF
{
public:
    CMat3 Phik, Pk, Hk;
    CVect3 Xk, Zk;
    CVect3 RodVector;  // IMU to rod tip, body axes (m)
    CVect3 Qt, Rt;

    // Always 3 states and 3 rows; the sizes are accepted and not used.
    CCRCKF(int nq, int nr);
    void Init(const CSINS &ins);
    void TimeUpdate(double ts);
    void HkUpdata(const CSINS &ins);
    void ZkUpdata(const CSINS &ins);
    CVect3 Hchoose(const unsigned &code, unsigned &row, unsigned &element) const;
    void MeasUpdate(const unsigned &code, double scale);
};

class CCRCLSQ : public LSQKit<CCRCLSQ, 2, 200>
{
public:
    int32_t nRow;
    double W[200];
    double Ht[2][200];
    uint32_t nFill;
    double Len;
    double Z[200];
    double RowObs[200];

    CCRCLSQ() { Reset(); }
    void Reset();
    // a: antenna to the known point, body axes (0, 1 used); b: rod mount
    // from the antenna (0, 1 used); L: rod length; x: the two angles in and
    // out; progress: 0 to 89 while collecting. 1 when a solve has finished.
    int LSQCRCMisAngle(double *a, double *b, double L, double *x, uint8_t *progress);

private:
    void storeRows(const double *x, double obs0, double obs1, const double *b);
};

extern CCRCKF CRCkf;
extern CCRCLSQ CRClsq;

#endif
