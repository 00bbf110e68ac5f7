// GNSS time conversions and the number forms of RINEX text.
#include <math.h>
#include <string.h>

#include "record/record.h"
#include "record/rinex/gtime.h"

int m_gps_leap_seconds = 18;

// Calendar date of a count of days since 1970-01-01 (proleptic Gregorian).
static void civil_from_days(int64_t z, int32_t *y, int32_t *m, int32_t *d)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    *y = (int32_t)(yoe + era * 400 + (mm <= 2));
    *m = (int32_t)mm;
    *d = (int32_t)dd;
}

// The time is taken in whole milliseconds, so an instant just before midnight
// never reads as 24:00; the day carries instead.
void HMS_WEEK(long int gps_week, double sec_of_week, HMS *pHMS)
{
    if (pHMS == NULL)
        return;
    int64_t ms = (int64_t)llround(sec_of_week * 1000.0);
    int64_t day = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t msd = ms - day * 86400000;
    // GPS week 0 began on 1980-01-06, day 3657 after 1970-01-01.
    civil_from_days(3657 + 7 * (int64_t)gps_week + day, &pHMS->year, &pHMS->month, &pHMS->day);
    pHMS->h = (int32_t)(msd / 3600000);
    pHMS->m = (int32_t)(msd % 3600000 / 60000);
    pHMS->s = (double)(msd % 60000) / 1000.0;
}

long BdsWeekToGpsWeek(long bds_week)
{
    return bds_week + BDS_GPS_WEEK_OFFSET;
}

// The marker and its sign keep their places, so the line is rewritten where it
// lies, whatever its length.
void stre2d(char *pch)
{
    if (pch == NULL)
        return;
    for (size_t i = 0; pch[i] != 0; i++) {
        if ((pch[i] == 'E' || pch[i] == 'e') && (pch[i + 1] == '+' || pch[i + 1] == '-')) {
            pch[i] = 'D';
            i++;
        }
    }
}

void strd2e(char *pch)
{
    if (pch == NULL)
        return;
    for (size_t i = 0; pch[i] != 0 && pch[i] != '\r' && pch[i] != '\n'; i++) {
        char next = pch[i + 1];
        if (pch[i] == 'D' && i > 0 && pch[i - 1] >= '0' && pch[i - 1] <= '9' &&
            (next == '+' || next == '-' || (next >= '0' && next <= '9'))) {
            pch[i] = 'E';
            i++;
        }
    }
}

void GetRinexVersion(struct tag_RecordConfig_Parameter *pRecUsr)
{
    if (pRecUsr == NULL)
        return;
    pRinexFilePara h = &pRecUsr->RinexFileHead;
    const char *v = h->iVersion == 0 ? "     2.10           " : h->iVersion == 1 ? "     3.02           " : NULL;
    if (v == NULL)
        return;
    memset(h->version, 0, 22);
    memcpy(h->version, v, strlen(v));
}

int Storage2FileHead(FILE *fp, const char *line, int length)
{
    if (fp == NULL || line == NULL || length < 0)
        return -1;
    return (int)fwrite(line, 1, (size_t)length, fp);
}
