// The meteorological file: the weather-sensor records 106 (basic) and 108
// (extended) into RINEX data lines, with the file's header before the first.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/device.h"
#include "core/sharememory.h"
#include "record/record.h"
#include "record/rinex/obsout.h"
#include "record/rinex/rinextext.h"
#include "util/common.h"

// Turns a weather-sensor frame into one text line for the meteorological file's buffer. Both entry
// points run the raw frame through the same checks, copy the little-endian body field by field
// into a struct, test the date and time, and pass pressure, temperature and humidity to a shared
// writer. The writer puts the file header in front of the data line while the first-write flag in
// the shared RINEX header block is still set, and it reads and clears that flag under the block's
// mutex.
static uint16_t u16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t u32(const uint8_t *p)
{
    // Each byte is widened before its shift, because p[3] << 24 on a plain int would run into the
    // sign bit for bytes of 128 and up.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static float f32(const uint8_t *p)
{
    // The bytes go through an integer and memcpy because the field may lie at an address unfit for
    // a float, where reading through a cast pointer would be undefined.
    uint32_t v = u32(p);
    float f;
    memcpy(&f, &v, sizeof(f));
    return f;
}

void CMeteodata_Init(Meteodata *p)
{
    memset(p, 0, sizeof(*p));
}

void CMeteodataextb_Init(Meteodataextb *p)
{
    memset(p, 0, sizeof(*p));
}

void CMeteodata_Clean(Meteodata *p)
{
    memset(p, 0, sizeof(*p));
}

void CMeteodataextb_Clean(Meteodataextb *p)
{
    memset(p, 0, sizeof(*p));
}

// Frame checks of both records: sync, body length, the id, the CRC and a body
// that holds the record. The body on success, NULL otherwise; *other is the id
// of a frame of another message.
static const uint8_t *meteo_body(unsigned char *buff, uint16_t want_id, uint32_t need, int *other)
{
    *other = 0;
    if (buff == NULL || buff[0] != 0xAA || buff[1] != 0x44 || buff[2] != 0x12)
        return NULL;
    // The length comes from the frame before the CRC has confirmed it, so it is bounded first; it
    // then decides how many bytes the CRC runs over.
    uint32_t body = u16(buff + 8);
    if (body >= 8093)
        return NULL;
    uint16_t id = u16(buff + 4);
    if (id != want_id) {
        *other = id;
        return NULL;
    }
    // Byte 3 is the header length and the last 4 bytes are the stored CRC. The CRC is run over its
    // own stored value as well, so an intact frame leaves 0 and nothing has to be compared.
    uint32_t len = (uint32_t)buff[3] + body + 4;
    if (CalCRC(buff, (int)len) != 0) {
        printf("weather record %u with a bad CRC dropped\r\n", id);
        return NULL;
    }
    if (body < need) {
        printf("weather record %u dropped: body of %u bytes, %u needed\r\n", id, body, need);
        return NULL;
    }
    return buff + buff[3];
}

// The header once per file, then one data line.
static void meteo_write(pRecordConfig u, const char *date, uint32_t ymd, uint32_t hms, float pr, float td,
                        float hr, double sensor_h)
{
    pRinexFilePara h = &u->RinexFileHead;
    char text[1024];
    size_t n = 0;
    pthread_mutex_lock(&h->mut_RinexFilePara);
    // Reading and clearing the flag in one locked section means a second caller finds it already
    // cleared. Version and position are copied out here too, so the formatting below needs no
    // lock.
    int first = h->bMetfirst;
    h->bMetfirst = 0;
    GetRinexVersion(u);
    char version[21];
    snprintf(version, sizeof(version), "%-20.20s", h->version);
    double dx = h->dx, dy = h->dy, dz = h->dz;
    pthread_mutex_unlock(&h->mut_RinexFilePara);
    int two_digit = strstr(version, "2.") != NULL;
    if (first) {
        char sn[20];
        memset(sn, 0, sizeof(sn));
        GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
        sn[sizeof(sn) - 1] = 0;
        char marker[61];
        char name[sizeof(dir_file)];
        Record_DirFile(name);
        if (name[0] != 0)
            snprintf(marker, sizeof(marker), "%s", name);
        else
            snprintf(marker, sizeof(marker), "%.15s", sn);
        n += (size_t)snprintf(text + n, sizeof(text) - n,
                              "%sMETEOROLOGICAL DATA                     RINEX VERSION / TYPE\r\n", version);
        n += (size_t)snprintf(text + n, sizeof(text) - n, "SOFT                %-20.20s%-20.20sPGM / RUN BY / DATE \r\n",
                              DevCompanyName(), date);
        n += (size_t)snprintf(text + n, sizeof(text) - n, "%-60sMARKER NAME         \r\n", marker);
        n += (size_t)snprintf(text + n, sizeof(text) - n,
                              "     3    PR    TD    HR                                    # / TYPES OF OBSERV\r\n");
        n += (size_t)snprintf(text + n, sizeof(text) - n, "%14.4lf%14.4lf%14.4lf%14.4lf PR SENSOR POS XYZ/H\r\n", dx,
                              dy, dz, sensor_h);
        n += (size_t)snprintf(text + n, sizeof(text) - n, "%60sEND OF HEADER      \r\n", "");
    }
    long year = (long)(ymd / 10000);
    if (two_digit)
        year %= 100;
    n += (size_t)snprintf(text + n, sizeof(text) - n, two_digit ? " %02ld %2ld %2ld %2ld %2ld %2ld" : " %4ld %2ld %2ld %2ld %2ld %2ld",
                          year, (long)(ymd / 100 % 100), (long)(ymd % 100), (long)(hms / 10000),
                          (long)(hms / 100 % 100), (long)(hms % 100));
    // F7.1 each; a reading that does not fit is written as blanks.
    const float v[3] = {pr, td, hr};
    // snprintf's result shows whether the field kept its width: 1013.2 gives 7 characters with its
    // leading blank, while 100000.0 gives 9 and is blanked so that later columns stay in place.
    for (float x : v) {
        char f[16];
        if (!isfinite(x) || snprintf(f, sizeof(f), " %6.1f", (double)x) != 7)
            snprintf(f, sizeof(f), "       ");
        n += (size_t)snprintf(text + n, sizeof(text) - n, "%s", f);
    }
    n += (size_t)snprintf(text + n, sizeof(text) - n, "\r\n");
    if (n < sizeof(text))
        StorageMeteoData2FileBuffer(&u->met.TmpBuf, text, (uint32_t)n);
}

static int meteo_date_ok(uint32_t ymd, uint32_t hms)
{
    // The values are packed decimals: 20240315 splits into month 3 and day 15, 235960 into 23, 59
    // and 60. Second 60 passes, which leaves room for a leap second.
    uint32_t mo = ymd / 100 % 100, d = ymd % 100, hh = hms / 10000, mi = hms / 100 % 100, ss = hms % 100;
    return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && hh < 24 && mi < 60 && ss < 61 && ymd / 10000 <= 9999;
}

int bProcessCMeteoData(unsigned char *buff, struct tag_RecordConfig_Parameter *pRecUsr)
{
    int other = 0;
    const uint8_t *b = meteo_body(buff, METEO_BASIC_ID, METEO_BASIC_BODY, &other);
    // The result is nonzero only for a frame of another message; a damaged or short frame gives 0,
    // just as a written record does.
    if (b == NULL || pRecUsr == NULL)
        return other;
    printf("bProcessCMeteoData:%d-----%d\r\n", METEO_BASIC_ID, u16(buff + 8));
    Meteodata m;
    CMeteodata_Init(&m);
    m.uIdentifier = u16(b);
    m.uY_M_D = u32(b + 2);
    m.uH_M_S = u32(b + 6);
    m.uID = u32(b + 10);
    m.fTD = f32(b + 14);
    m.uHR = u16(b + 18);
    m.fPR = f32(b + 20);
    char date[32];
    RinexText_Date(date);
    printf("%s\r\n", date);
    int week = u16(buff + 14);
    int secs = (int)(u32(buff + 16) / 1000);
    printf("\r\nHMS_WEEK:nweek==%d,time = %d\r\n\r\n", week, secs);
    HMS t;
    HMS_WEEK(week, secs, &t);
    // The sensor's date must agree with the frame's own time down to the minute. Seconds are not
    // compared, so 12:01:05 in a frame of 12:01:20 passes, but 12:00:58 in a frame of 12:01:01 is
    // dropped.
    if (!meteo_date_ok(m.uY_M_D, m.uH_M_S) || (int)(m.uY_M_D / 10000) != t.year ||
        (int)(m.uY_M_D / 100 % 100) != t.month || (int)(m.uY_M_D % 100) != t.day ||
        (int)(m.uH_M_S / 10000) != t.h || (int)(m.uH_M_S / 100 % 100) != t.m) {
        printf("Meteodata error!\r\n!");
        return 0;
    }
    meteo_write(pRecUsr, date, m.uY_M_D, m.uH_M_S, m.fPR, m.fTD, (float)m.uHR, 0.0);
    printf("bProcessCMeteoData:%ld %2ld %2ld %2ld %2ld %2ld %6.1f %6.1f %4d\r\n", (long)(m.uY_M_D / 10000),
           (long)(m.uY_M_D / 100 % 100), (long)(m.uY_M_D % 100), (long)(m.uH_M_S / 10000),
           (long)(m.uH_M_S / 100 % 100), (long)(m.uH_M_S % 100), (double)m.fPR, (double)m.fTD, m.uHR);
    return 0;
}

int bProcessCMeteodataextb(unsigned char *buff, struct tag_RecordConfig_Parameter *pRecUsr)
{
    int other = 0;
    const uint8_t *b = meteo_body(buff, METEO_EXT_ID, METEO_EXT_BODY, &other);
    if (b == NULL || pRecUsr == NULL)
        return other;
    Meteodataextb m;
    CMeteodataextb_Init(&m);
    m.uIdentifier = u16(b);
    m.uY_M_D = u32(b + 2);
    m.uH_M_S = u32(b + 6);
    m.uID = u32(b + 10);
    m.fTD = f32(b + 14);
    m.fMaxTD = f32(b + 18);
    m.uMaxTDTime = u32(b + 22);
    m.fMinTD = f32(b + 26);
    m.uMinTDTime = u32(b + 30);
    m.uHR = u16(b + 34);
    m.uMinHR = u16(b + 36);
    m.uMinHRTime = u32(b + 38);
    m.fPR = f32(b + 42);
    m.fMaxPR = f32(b + 46);
    m.uMaxPRTime = u32(b + 50);
    m.fMinPR = f32(b + 54);
    m.uMinPRTime = u32(b + 58);
    m.fVaporPR = f32(b + 62);
    m.fDewPtTD = f32(b + 66);
    m.fBatteryvoltage = f32(b + 70);
    m.fMotherboardTD = f32(b + 74);
    // Unlike the basic record, this one is checked for ranges only and not against the frame's
    // time.
    if (!meteo_date_ok(m.uY_M_D, m.uH_M_S)) {
        printf("Meteodata error!\r\n!");
        return 0;
    }
    char date[32];
    RinexText_Date(date);
    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    GetReceiverConfigParaFromShareMemory(ENTRY_ANTENNA_INFO, &ant);
    // A height that is not finite would print as text such as nan in the header's numeric column,
    // so 0 takes its place.
    double height = isfinite(ant.High) ? ant.High : 0.0;
    meteo_write(pRecUsr, date, m.uY_M_D, m.uH_M_S, m.fPR, m.fTD, (float)m.uHR, height);
    return 0;
}
