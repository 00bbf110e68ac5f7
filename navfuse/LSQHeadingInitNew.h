// Heading estimator of coarse alignment: the heading correction and the
// tip's horizontal offset that turn the INS lever arm onto the GNSS track.
#ifndef NAVFUSE_LSQHEADINGINITNEW_H
#define NAVFUSE_LSQHEADINGINITNEW_H

#include <stdint.h>

#include "LSQKit.h"

class LSQHeadingInitNew : public LSQKit<LSQHeadingInitNew, 3, 20>
{
public:
    int32_t nRow;
    double W[20];
    double Ht[3][20];
    uint32_t nFill;
    uint8_t nRetry;
    double VarScale;
    double Z[20];
    double EpochVar[10];
    double RowObs[20];
    double RowLever[20];

    LSQHeadingInitNew() { Reset(); }
    void Reset();
    // a: antenna (0, 1 used), b: tip-to-antenna lever in the level frame,
    // c: reference point, w: variance of the epoch, psi: heading correction
    // in and out (rad). 1 when a solve has finished.
    int LSQHeadingInit(double *a, double *b, double *c, double w, double *psi);

private:
    void storeRows(double psi, double o0, double o1, double a0, double a1, double b0, double b1,
                   const double *c, double weight);
};

#endif
