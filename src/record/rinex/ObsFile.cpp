// Observation store of a record user and the approximate header position.
#include <string.h>

#include "record/rinex/rinex.h"

// Resets the observation store at three depths and keeps the approximate position in one global
// array. CObsFile_Init forgets the last epoch and its week, ClearObservation zeroes the measured
// values, and InitObsData calls ClearObservation and then also drops the start phases, offset and
// angles that a plain clear keeps. The rounding helpers at the end share no state with them.
double wgs84_xyz[3];

void set_bestpos(double B, double L, double H)
{
    wgs84_xyz[0] = B;
    wgs84_xyz[1] = L;
    wgs84_xyz[2] = H;
}

void CObsFile_Init(CObsFile *p)
{
    if (p == NULL)
        return;
    p->m_iWeek = 0;
    memset(&p->m_OldEpoch, 0, sizeof(p->m_OldEpoch));
    // These start values make Epoch_SettleWeek keep the first epoch's own week: -1 - t cannot
    // exceed half a week for t from 0 up, and 0xFFFF + 1 wraps to 0, a week it has already turned
    // away.
    p->m_dLastTime = -1.0;
    p->m_wLastWeek = 0xFFFF;
}

void ClearObservation(CObsFile *p)
{
    if (p == NULL)
        return;
    p->m_wObsVersion = 0;
    memset(p->m_pcID, 0, sizeof(p->m_pcID));
    memset(p->m_pbStatus1, 0, sizeof(p->m_pbStatus1));
    memset(p->m_pbStatus2, 0, sizeof(p->m_pbStatus2));
    memset(p->m_pbStatus5, 0, sizeof(p->m_pbStatus5));
    memset(p->m_pbSN1, 0, sizeof(p->m_pbSN1));
    memset(p->m_pbSN2, 0, sizeof(p->m_pbSN2));
    memset(p->m_pbSN5, 0, sizeof(p->m_pbSN5));
    memset(p->m_pwLock1, 0, sizeof(p->m_pwLock1));
    memset(p->m_pwLock2, 0, sizeof(p->m_pwLock2));
    memset(p->m_pwLock5, 0, sizeof(p->m_pwLock5));
    memset(p->m_pdL0, 0, sizeof(p->m_pdL0));
    memset(p->m_pdL2, 0, sizeof(p->m_pdL2));
    memset(p->m_pdL5, 0, sizeof(p->m_pdL5));
    memset(p->m_pdR, 0, sizeof(p->m_pdR));
    memset(p->m_pdR5, 0, sizeof(p->m_pdR5));
    memset(p->m_pdP0, 0, sizeof(p->m_pdP0));
    memset(p->m_pdP2, 0, sizeof(p->m_pdP2));
    memset(p->m_pbSlip1, 0, sizeof(p->m_pbSlip1));
    memset(p->m_pbSlip2, 0, sizeof(p->m_pbSlip2));
    memset(p->m_pbSlip5, 0, sizeof(p->m_pbSlip5));
    memset(p->m_pdDoppler1, 0, sizeof(p->m_pdDoppler1));
    memset(p->m_pdDoppler2, 0, sizeof(p->m_pdDoppler2));
    memset(p->m_pdDoppler5, 0, sizeof(p->m_pdDoppler5));
}

void InitObsData(CObsFile *p)
{
    if (p == NULL)
        return;
    ClearObservation(p);
    memset(p->m_pdL0_Start, 0, sizeof(p->m_pdL0_Start));
    memset(p->m_pdL2_Start, 0, sizeof(p->m_pdL2_Start));
    memset(p->m_pdL5_Start, 0, sizeof(p->m_pdL5_Start));
    p->m_dOffset = 0;
    memset(p->m_pbFlag, 0, sizeof(p->m_pbFlag));
    memset(p->m_piElevation, 0, sizeof(p->m_piElevation));
    memset(p->m_piAzimuth, 0, sizeof(p->m_piAzimuth));
    memset(p->m_pdSignal, 0, sizeof(p->m_pdSignal));
}

// Rounds half away from zero.
double ObsFile_dInt(double v)
{
    // The cast truncates toward zero, so 2.5 becomes 3.0 and gives 3, while -2.5 becomes -3.0 and
    // gives -3.
    v = v > 0 ? v + 0.5 : v - 0.5;
    return (double)(long long)v;
}

int ObsFile_iInt(double v)
{
    return (int)ObsFile_dInt(v);
}
