// GNSS time to calendar time, the leap seconds, the BDS week rule and the
// exponent letters of RINEX navigation numbers.
#ifndef VINTO_RINEX_GTIME_H
#define VINTO_RINEX_GTIME_H

#include <stdio.h>
#include <stdint.h>

typedef struct tag_HMS {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t h;
    int32_t m;
    double s;
} HMS, *pHMS;

// GPS time minus UTC in whole seconds, as the recorder knows it.
extern int m_gps_leap_seconds;

#define BDS_GPS_WEEK_OFFSET 1356

// Calendar date and time of a week and seconds of week (no leap seconds).
void HMS_WEEK(long int gps_week, double sec_of_week, HMS *pHMS);
// A BDS week in the GPS week count.
long BdsWeekToGpsWeek(long bds_week);
// Exponent markers: "E+"/"E-" to "D+"/"D-" in place, and back.
void stre2d(char *pch);
void strd2e(char *pch);

struct tag_RecordConfig_Parameter;
void GetRinexVersion(struct tag_RecordConfig_Parameter *pRecUsr);

// Writes length bytes of line to fp: the count written, -1 without a file.
int Storage2FileHead(FILE *fp, const char *line, int length);

#endif
