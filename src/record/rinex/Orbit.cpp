// Week bookkeeping of the navigation files.
#include "record/rinex/rinex.h"

// Tracks the current and the earliest GPS week taken from navigation records, lifting 10-bit
// values past the rollover, and hands them out through plain getters.
void COrbit_Init(COrbit *o)
{
    o->flag = 0;
    o->m_iWeek = 0;
    o->m_iFirstWeek = 0;
    o->nSat = 0;
    o->m_gps_leap_seconds = 16;
}

void COrbit_ClearAll(COrbit *o)
{
    o->flag = 0;
    o->m_iWeek = 0;
    o->m_iFirstWeek = 0;
}

void SetWeek(int week, COrbit *o)
{
    if (week < 1024)
        week += 1024; // the 10-bit rollover
    // Here the first week only moves down: 2200 followed by 2199 leaves 2199, and zero or less
    // counts as unset.
    if (o->m_iFirstWeek <= 0 || o->m_iFirstWeek > week)
        o->m_iFirstWeek = week;
    o->m_iWeek = week;
}

void SetSeconds(double seconds, COrbit *o)
{
    o->m_seconds = seconds;
}

void AdjustWeek(int year, COrbit *o)
{
    if (year < 2000)
        return;
    if (o->m_iWeek < 900)
        o->m_iWeek += 1024;
    if (o->m_iFirstWeek < 900)
        o->m_iFirstWeek += 1024;
}

int iGetWeek(const COrbit *o)
{
    return o->m_iWeek;
}

int iGetFirstWeek(const COrbit *o)
{
    return o->m_iFirstWeek;
}

int IsOK(const COrbit *o)
{
    return o->flag;
}
