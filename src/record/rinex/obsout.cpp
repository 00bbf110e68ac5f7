// RINEX observation files: the header written before a file's first epoch, the
// epoch records of versions 2.10 and 3.02, and the epoch step that feeds them
// from the observation store of one range frame.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "board/fastfix.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "record/record.h"
#include "record/rinex/obsout.h"
#include "record/rinex/range.h"
#include "record/rinex/rinextext.h"

// Turns the observation store of one range frame into RINEX observation text. OutEpoch copies the
// store into an epoch, settles its week, writes the header if the file has none yet, and passes
// the epoch to the writer of the chosen version. There the satellites are filtered and packed into
// a ServerEpoch, which is formatted and then kept as the previous epoch for the loss-of-lock
// characters of the next one. The first-write flag, version and declared systems are shared state
// under the header mutex, while the header and record functions depend on each other's column
// order.
#define OBS_TEXT_SIZE 32768 // one header or one epoch record of up to 99 satellites

/* Text of one header or epoch record, appended to the staging buffer in one
 * piece, so that a record that does not fit is dropped whole. */
typedef RinexText<OBS_TEXT_SIZE> ObsText;

static void flush_text(ObsText *x, pRinexTmpBuf tmp)
{
    if (x->n > 0)
        StorageObsEpoch2FileBuffer(tmp, x->buf, (uint32_t)x->n);
}

/* ---------------- observation fields ---------------- */

// The value in 14 columns with 3 decimals, or 14 blanks for a value that is
// absent or would not fit (a wider number would shift every later column).
static void value14(char out[15], double v)
{
    // snprintf returns the length the number needs, so anything but 14 means it was cut:
    // 9999999999.999 just fits, and one digit more turns into blanks. Zero counts as absent, which
    // lets callers pass 0 to blank a field.
    if (!isfinite(v) || fabs(v) < 1e-20 || snprintf(out, 15, "%14.3lf", v) != 14)
        memcpy(out, "              ", 15);
}

void PrintStringInRinexFormat_LD(char *line, double value)
{
    char v[15];
    value14(v, value);
    strcat(line, v);
    // The two blanks stand where a carrier field has its loss-of-lock and strength characters, so
    // each field is 16 columns wide. The caller's line must have room for 16 more characters and
    // the terminator.
    strcat(line, "  ");
}

void PrintStringInRinexFormat_LDLS(char *line, double value, char lli, char strength)
{
    char v[15];
    value14(v, value);
    size_t n = strlen(line);
    memcpy(line + n, v, 14);
    // A printed number ends in a decimal digit, so a blank in the last column means the whole
    // value is blank. The two flag characters are then blanked too, as they would describe a value
    // that is not there.
    int blank = v[13] == ' ';
    line[n + 14] = blank ? ' ' : lli;
    line[n + 15] = blank ? ' ' : strength;
    line[n + 16] = 0;
}

// The value with a loss-of-lock digit of 4 (half-cycle ambiguity) and the
// strength character.
void PrintStringInRinexFormat_LDS(char *line, double value, char strength)
{
    PrintStringInRinexFormat_LDLS(line, value, '4', strength);
}

/* ---------------- systems and names ---------------- */

BYTE Obs_EnabledSystems(void)
{
    // The flags start at 0, so a setting that the read leaves untouched counts as disabled.
    uint8_t gps = 0, glo = 0, bds = 0, gal = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_GPS_ENABLE, &gps);
    GetReceiverConfigParaFromShareMemory(ENTRY_GLO_ENABLE, &glo);
    GetReceiverConfigParaFromShareMemory(ENTRY_BD_ENABLE, &bds);
    GetReceiverConfigParaFromShareMemory(ENTRY_GAL_ENABLE, &gal);
    return (BYTE)((gps ? OBS_SYS_GPS : 0) | (glo ? OBS_SYS_GLO : 0) | (bds ? OBS_SYS_BDS : 0) |
                  (gal ? OBS_SYS_GAL : 0));
}

// The store numbers the satellites of all systems in one range, and this maps a number to its
// system bit. Numbers in the gaps, such as 0, 62 to 70 and 107 to 140, give 0, which matches no
// system mask and so drops the satellite in build_written.
static BYTE sys_of(int id)
{
    if (id >= 1 && id <= 37)
        return OBS_SYS_GPS;
    if (id >= 38 && id <= 61)
        return OBS_SYS_GLO;
    if (id >= 71 && id <= 106)
        return OBS_SYS_GAL;
    if (id >= 141 && id <= 203)
        return OBS_SYS_BDS;
    return 0;
}

// Subtracts the offset of the system's range: 38 becomes R01, 71 becomes E01 and 203 becomes C63.
// A number of no system gives an empty name and 0. The name takes three characters and the
// terminator, filling the 4 bytes.
int Obs_SatName(int id, char name[4])
{
    char sys;
    int prn;
    switch (sys_of(id)) {
    case OBS_SYS_GPS: sys = 'G', prn = id; break;
    case OBS_SYS_GLO: sys = 'R', prn = id - 37; break;
    case OBS_SYS_GAL: sys = 'E', prn = id - 70; break;
    case OBS_SYS_BDS: sys = 'C', prn = id - 140; break;
    default: name[0] = 0; return 0;
    }
    // Every system's numbers have two digits (the ranges above).
    snprintf(name, 4, "%c%02u", sys, (unsigned)prn % 100u);
    return 1;
}

void Obs_RecordTime(int *w, double *t)
{
    // A time a hair below a full second is pushed over it, so that it does not print as the second
    // before with a long run of nines. 604799.99999996 becomes 604800.00000001, which passes the
    // week's end and turns into 0.00000001 of the next week; the step below then removes the
    // remainder.
    double frac = *t - (double)(long long)*t;
    if (frac - 0.9999999 > 4e-8) {
        *t += 5e-8;
        if (*t > 604800.0) {
            *t -= 604800.0;
            *w += 1;
        }
    }
    // Compares the time in hundredths of a second with its Epoch_dInt value and takes that value
    // if the two differ by less than 1e-4, which is a microsecond of time. Differences up to 1e-10
    // are left alone, and so are larger ones, which are real fractions.
    double d = fabs(*t * 100 - Epoch_dInt(*t * 100));
    if (d > 1e-10 && d < 1e-4)
        *t = Epoch_dInt(*t * 100) / 100;
}

/* ---------------- header ---------------- */

typedef struct {
    // The text sizes are the header's column widths plus the terminator, such as 20 + 1 here, so
    // that snprintf cuts a long name instead of letting it push the line label out of place.
    char version[21];
    char system[21];
    char brand[61];
    char date[32];
    char marker[61];
    char observer[21];
    char agency[41];
    char serial[16];
    char product[21];
    char antenna[21];
    double x, y, z, h;
    double interval;
    // Nonzero for a BDS-only device: the header then names system C instead of mixed, and labels
    // the time of first observation BDT instead of GPS.
    int bds_only;
} HeaderFields;

static void header_fields(pRecordConfig u, HeaderFields *f)
{
    // Zeroing first leaves every text field empty and every number 0, so a field that is not
    // filled prints as blank or 0.
    memset(f, 0, sizeof(*f));
    f->bds_only = IsBdsDevice();
    snprintf(f->system, sizeof(f->system), "%-20s", f->bds_only ? "C" : "M (MIXED)");
    snprintf(f->brand, sizeof(f->brand), "%s", DevCompanyName());
    snprintf(f->product, sizeof(f->product), "%s", DevProductName());

    RinexText_Date(f->date);

    char sn[20];
    memset(sn, 0, sizeof(sn));
    GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
    // The last byte is forced to 0 so that the text ends inside the array whatever was read.
    sn[sizeof(sn) - 1] = 0;
    snprintf(f->serial, sizeof(f->serial), "%.15s", sn);

    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    GetReceiverConfigParaFromShareMemory(ENTRY_ANTENNA_INFO, &ant);
    snprintf(f->antenna, sizeof(f->antenna), "%.*s", (int)strnlen(ant.CurAntType, sizeof(ant.CurAntType)),
             ant.CurAntType);
    // For type 1 the configured height is used as it is; otherwise it is treated as a slant height
    // and converted with the antenna's dimensions.
    if (ant.MeasurementType == 1) {
        f->h = ant.High;
    } else {
        float v = 0;
        // A slant height shorter than the antenna's radius has no vertical
        // height: the header then shows 0.
        f->h = get_dev_ant_vertical_height((Dev_HW_type)DevTypeNum, ant.High, &v) == 0 ? v : 0.0;
    }
    if (!isfinite(f->h))
        f->h = 0;

    pRinexFilePara hp = &u->RinexFileHead;
    // The names, the version and the interval are copied in one locked section, so the header
    // cannot mix old and new settings. strnlen bounds each copy by its source array, which need
    // not hold a terminator. The position is only copied here and converted after the unlock.
    pthread_mutex_lock(&hp->mut_RinexFilePara);
    GetRinexVersion(u);
    snprintf(f->version, sizeof(f->version), "%-20.20s", hp->version);
    const char *o = hp->HeaderInfo.ObserverName, *a = hp->HeaderInfo.AgencyName;
    snprintf(f->observer, sizeof(f->observer), "%.*s", (int)strnlen(o, sizeof(hp->HeaderInfo.ObserverName)), o);
    snprintf(f->agency, sizeof(f->agency), "%.*s", (int)strnlen(a, sizeof(hp->HeaderInfo.AgencyName)), a);
    // Without a directory name the serial number, filled in above, serves as the marker.
    if (dir_file[0] != 0)
        snprintf(f->marker, sizeof(f->marker), "%.*s", (int)strnlen(dir_file, sizeof(dir_file)), dir_file);
    else
        snprintf(f->marker, sizeof(f->marker), "%s", f->serial);
    double B = wgs84_xyz[0], L = wgs84_xyz[1], H = wgs84_xyz[2];
    f->interval = hp->dInterval;
    pthread_mutex_unlock(&hp->mut_RinexFilePara);
    get_WGS84_pos(B, L, H, &f->x, &f->y, &f->z);
}

// The lines both versions share after the program line.
static void header_station(ObsText *x, const HeaderFields *f, int v3)
{
    x->add("%-60sMARKER NAME         \r\n", f->marker);
    // Observer and agency share one line; if either is missing, both are left blank.
    if (f->observer[0] != 0 && f->agency[0] != 0)
        x->add("%-20s%-40sOBSERVER / AGENCY   \r\n", f->observer, f->agency);
    else
        x->add("%60sOBSERVER / AGENCY   \r\n", "");
    x->add("%-20s%-20s%-20sREC # / TYPE / VERS \r\n", f->serial, f->product, "55.0");
    if (f->antenna[0] != 0)
        x->add("%20s%-20s%20sANT # / TYPE        \r\n", "", f->antenna, "");
    else
        x->add("%60sANT # / TYPE        \r\n", "");
    // Both branches fill 60 columns before the label: three numbers of 14 columns and 18 blanks.
    if (v3) {
        x->add("%14.4lf%14.4lf%14.4lf%18sAPPROX POSITION XYZ \r\n", f->x, f->y, f->z, "");
        x->add("%14.4f%14.4lf%14.4lf%18sANTENNA: DELTA H/E/N\r\n", f->h, 0.0, 0.0, "");
    } else {
        x->add("%14.4lf%14.4lf%14.4lf                  APPROX POSITION XYZ \r\n", f->x, f->y, f->z);
        x->add("%14.4f        0.0000        0.0000                  ANTENNA: DELTA H/E/N\r\n", f->h);
    }
}

// INTERVAL only for a known observation interval; TIME OF FIRST OBS; the end.
static void header_tail(ObsText *x, const HeaderFields *f, const HMS *first)
{
    // An interval of 0 means unknown, and the line is left out rather than printed as 0.
    if (f->interval > 0)
        x->add("%10.3lf%50sINTERVAL\r\n", f->interval, "");
    x->add("%6d%6d%6d%6d%6d%12.6lf      %s         TIME OF FIRST OBS   \r\n", first->year, first->month, first->day,
        first->h, first->m, first->s, f->bds_only ? "BDT" : "GPS");
    x->add("%60sEND OF HEADER       \r\n", "");
}

void OutEpochHeaderV2(HMS *pHmsFirst, struct tag_RecordConfig_Parameter *pRecUsr)
{
    if (pHmsFirst == NULL || pRecUsr == NULL)
        return;
    HeaderFields f;
    header_fields(pRecUsr, &f);
    ObsText *x = new ObsText();
    x->add("%sOBSERVATION DATA    %sRINEX VERSION / TYPE\r\n", f.version, f.system);
    x->add("%-60.60sPGM / RUN BY / DATE \r\n", f.brand);
    header_station(x, &f, 0);
    x->add("     1     1%48sWAVELENGTH FACT L1/2\r\n", "");
    // The order of these names is the order in which write_v2 prints the values: the first five on
    // a satellite's first line, S2, D2 and P2 on the second. A change here needs the same change
    // there.
    x->add("     8    C1    L1    S1    D1    L2    S2    D2    P2      # / TYPES OF OBSERV \r\n");
    header_tail(x, &f, pHmsFirst);
    flush_text(x, &pRecUsr->obs.TmpBuf);
    delete x;
}

// One row per system in the order G, R, C, E, which the letters and bits arrays of
// OutEpochHeaderV3 must follow. Within a row each group of four is code, carrier, C/N0 and Doppler
// of one frequency slot, the order v3_fields prints. GLONASS has two slots, so its row ends after
// 8 names.
static const char *const obs_types[4][12] = {
    {" C1C", " L1C", " S1C", " D1C", " C2P", " L2P", " S2P", " D2P", " C5I", " L5I", " S5I", " D5I"},
    {" C1C", " L1C", " S1C", " D1C", " C2C", " L2C", " S2C", " D2C"},
    {" C1I", " L1I", " S1I", " D1I", " C7I", " L7I", " S7I", " D7I", " C6I", " L6I", " S6I", " D6I"},
    {" C1X", " L1X", " S1X", " D1X", " C7X", " L7X", " S7X", " D7X", " C5X", " L5X", " S5X", " D5X"},
};

void OutEpochHeaderV3(HMS *pHmsFirst, struct tag_RecordConfig_Parameter *pRecUsr)
{
    if (pHmsFirst == NULL || pRecUsr == NULL)
        return;
    HeaderFields f;
    header_fields(pRecUsr, &f);
    // The systems were latched by OutEpoch before this call. They are read here under a lock of
    // their own, after header_fields has released the same mutex.
    pthread_mutex_lock(&pRecUsr->RinexFileHead.mut_RinexFilePara);
    BYTE systems = pRecUsr->RinexFileHead.bObsSystems;
    pthread_mutex_unlock(&pRecUsr->RinexFileHead.mut_RinexFilePara);
    ObsText *x = new ObsText();
    x->add("%sO: GNSS OBS DATA    %sRINEX VERSION / TYPE\r\n", f.version, f.system);
    x->add("SOFT                %-20.20s%-20.20sPGM / RUN BY / DATE \r\n", f.brand, f.date);
    header_station(x, &f, 1);
    const char letters[4] = {'G', 'R', 'C', 'E'};
    const BYTE bits[4] = {OBS_SYS_GPS, OBS_SYS_GLO, OBS_SYS_BDS, OBS_SYS_GAL};
    for (int s = 0; s < 4; s++) {
        if (!(systems & bits[s]))
            continue;
        int count = s == 1 ? 8 : 12;
        x->add("%c%5d", letters[s], count);
        for (int k = 0; k < count; k++)
            x->add("%s", obs_types[s][k]);
        // Pads the line to 60 columns: the letter and count take 6, the names 4 each. Twelve names
        // leave 6 blanks and eight leave 22.
        x->add("%*sSYS / # / OBS TYPES \r\n", 54 - 4 * count, "");
    }
    header_tail(x, &f, pHmsFirst);
    flush_text(x, &pRecUsr->obs.TmpBuf);
    delete x;
}

/* ---------------- epoch records ---------------- */

void WriteOneEpoch(CRinexEpoch *e, double t, CObsFile *o)
{
    e->m_t = t;
    e->m_wObsVersion = o->m_wObsVersion;
    e->m_wWeek = (WORD)o->m_iWeek;
    // Satellites beyond what one record takes are left out rather than the
    // whole epoch.
    int n = 0;
    // The channel list gives satellite numbers by position, with 0 for an empty channel, while the
    // value arrays are indexed by satellite number. The identifiers are therefore packed at n and
    // the values copied under id.
    for (int p = 0; p < CHANNELS && n < OBS_MAX_WRITTEN; p++) {
        int id = o->m_pcID[p];
        if (id == 0)
            continue;
        e->m_pbID[n++] = (BYTE)id;
        e->m_pbStatus1[id] = o->m_pbStatus1[id];
        e->m_pbStatus2[id] = o->m_pbStatus2[id];
        e->m_pbStatus5[id] = o->m_pbStatus5[id];
        e->m_pdR[id] = o->m_pdR[id];
        e->m_pdR5[id] = o->m_pdR5[id];
        // The store's P0 and L0 arrays feed the epoch's P1 and L1.
        e->m_pdP1[id] = o->m_pdP0[id];
        e->m_pdP2[id] = o->m_pdP2[id];
        e->m_pdL1[id] = o->m_pdL0[id];
        e->m_pdL2[id] = o->m_pdL2[id];
        e->m_pdL5[id] = o->m_pdL5[id];
        e->m_pbSN1[id] = o->m_pbSN1[id];
        e->m_pbSN2[id] = o->m_pbSN2[id];
        e->m_pbSN5[id] = o->m_pbSN5[id];
        e->m_pbSlip1[id] = o->m_pbSlip1[id];
        e->m_pbSlip2[id] = o->m_pbSlip2[id];
        e->m_pbSlip5[id] = o->m_pbSlip5[id];
        e->m_pwLock1[id] = o->m_pwLock1[id];
        e->m_pwLock2[id] = o->m_pwLock2[id];
        e->m_pwLock5[id] = o->m_pwLock5[id];
        e->m_pdDopplor1[id] = o->m_pdDoppler1[id];
        e->m_pdDopplor2[id] = o->m_pdDoppler2[id];
        e->m_pdDopplor5[id] = o->m_pdDoppler5[id];
        // As a 32-bit mask -1 has all bits set, so v3_fields prints every field. Being nonzero, it
        // also satisfies the tests in OutEpoch and write_epoch that guard the header and the 3.02
        // record.
        e->m_iType = -1;
    }
    e->m_nSat = n;
}

// The written epoch: satellites with a slot-1 code, a valid identifier and a
// system among those given, in list order.
static void build_written(const CRinexEpoch *e, BYTE systems, ServerEpoch *s)
{
    // From here on values are indexed by position k in the written list and no longer by satellite
    // number. Skipped satellites leave no gap, so the count, the names and the data lines agree.
    memset(s, 0, sizeof(*s));
    int k = 0;
    for (int i = 0; i < e->m_nSat && i < CHANNELS && k < OBS_MAX_WRITTEN; i++) {
        int id = e->m_pbID[i];
        if (id == 0 || e->m_pdR[id] == 0 || !(sys_of(id) & systems))
            continue;
        s->m_pbID[k] = (BYTE)id;
        s->m_pbStatus1[k] = e->m_pbStatus1[id];
        s->m_pbStatus2[k] = e->m_pbStatus2[id];
        s->m_pbStatus5[k] = e->m_pbStatus5[id];
        s->m_pdR1[k] = e->m_pdR[id];
        s->m_pdR5[k] = e->m_pdR5[id];
        s->m_pdP1[k] = e->m_pdP1[id];
        s->m_pdL1[k] = e->m_pdL1[id];
        s->m_pdP2[k] = e->m_pdP2[id];
        s->m_pdL2[k] = e->m_pdL2[id];
        s->m_pdL5[k] = e->m_pdL5[id];
        s->m_pbSN1[k] = e->m_pbSN1[id];
        s->m_pbSN2[k] = e->m_pbSN2[id];
        s->m_pbSN5[k] = e->m_pbSN5[id];
        s->m_pbSlip1[k] = e->m_pbSlip1[id];
        s->m_pbSlip2[k] = e->m_pbSlip2[id];
        s->m_pbSlip5[k] = e->m_pbSlip5[id];
        s->m_pwLock1[k] = e->m_pwLock1[id];
        s->m_pwLock2[k] = e->m_pwLock2[id];
        s->m_pwLock5[k] = e->m_pwLock5[id];
        s->pdDoppler1[k] = e->m_pdDopplor1[id];
        s->pdDoppler2[k] = e->m_pdDopplor2[id];
        s->pdDoppler5[k] = e->m_pdDopplor5[id];
        k++;
    }
    s->m_wWeek = (SHORT)e->m_wWeek;
    s->m_t = e->m_t;
    s->m_wSat = (SHORT)k;
    s->m_dwRinexFormatForExport = (DWORD)e->m_iType;
}

static char strength2(BYTE sn)
{
    // The second frequency slot maps its C/N0 to a strength digit with 10 added; the other slots
    // use the plain value.
    return cSingleStrength((BYTE)(sn + 10));
}

static void record_time(const ServerEpoch *s, HMS *hms)
{
    // Week and time are copied, so only the printed time is corrected and the epoch keeps its own.
    // The cast undoes the signed storage of the week.
    int w = (WORD)s->m_wWeek;
    double t = s->m_t;
    Obs_RecordTime(&w, &t);
    HMS_WEEK(w, t, hms);
}

static void write_v2(CObsFile *o, pRinexTmpBuf tmp, ServerEpoch *s)
{
    HMS hms;
    record_time(s, &hms);
    ObsText *x = new ObsText();
    x->add(" %02d%3d%3d%3d%3d%11.7lf%3d%3d", hms.year % 100, hms.month, hms.day, hms.h, hms.m, hms.s, 0, s->m_wSat);
    for (int k = 0; k < s->m_wSat; k++) {
        // An epoch line holds 12 satellites. Before the 13th and the 25th, 12 blanks complete the
        // 80 columns, and the new line starts with 32 blanks, the width of the date, flag and
        // count above it.
        if (k > 0 && k % 12 == 0)
            x->add("            \r\n%32s", "");
        char name[4];
        Obs_SatName(s->m_pbID[k], name);
        x->add("%s", name);
    }
    // The number of names on the last line, from 1 to 12, decides the padding. Thirteen satellites
    // leave one name there, so 45 blanks follow and 32 + 3 + 45 makes 80.
    int last = s->m_wSat == 0 ? 0 : (s->m_wSat - 1) % 12 + 1;
    x->add("%*s\r\n", 48 - 3 * last, "");
    for (int k = 0; k < s->m_wSat; k++) {
        // Galileo E5b and BDS B2 have no column in a 2.10 file.
        int slot2 = sys_of(s->m_pbID[k]) & (OBS_SYS_GPS | OBS_SYS_GLO);
        char line[128] = "";
        PrintStringInRinexFormat_LD(line, s->m_pdR1[k]);
        // The loss-of-lock character compares this epoch with the last one written, so m_OldEpoch
        // must still hold that one here; write_epoch replaces it after the record is done.
        PrintStringInRinexFormat_LDLS(line, s->m_pdL1[k], cCheckCycleSlip(k, 1, &o->m_OldEpoch, s),
                                      cSingleStrength(s->m_pbSN1[k]));
        PrintStringInRinexFormat_LD(line, s->m_pbSN1[k]);
        PrintStringInRinexFormat_LD(line, s->pdDoppler1[k]);
        PrintStringInRinexFormat_LDLS(line, slot2 ? s->m_pdL2[k] : 0, cCheckCycleSlip(k, 2, &o->m_OldEpoch, s),
                                      strength2(s->m_pbSN2[k]));
        x->add("%s\r\n", line);
        // Five fields of 16 columns fill the first 80-column line, so the remaining three start a
        // new one.
        line[0] = 0;
        PrintStringInRinexFormat_LD(line, slot2 ? s->m_pbSN2[k] : 0);
        PrintStringInRinexFormat_LD(line, slot2 ? s->pdDoppler2[k] : 0);
        PrintStringInRinexFormat_LD(line, slot2 ? s->m_pdP2[k] : 0);
        x->add("%s\r\n", line);
    }
    flush_text(x, tmp);
    delete x;
}

// The 3.02 fields of the satellite at position k of a written epoch, of system
// sys, appended to line: per frequency slot of the system code, carrier (with
// its loss-of-lock character against the previous epoch old and its strength
// character), C/N0 and Doppler, each by its bit of the export mask (a field
// whose bit is clear is blank).
static void v3_fields(char *line, ServerEpoch *s, int k, BYTE sys, ServerEpoch *old)
{
    // GPS fields use bits 0 to 11, GLONASS 12 to 19 and BDS 20 to 31, four per slot: the Doppler
    // of the second BDS slot is bit 20 + 4 + 3 = 27. Galileo has one bit per slot for all four
    // fields, 9 to 11.
    DWORD mask = s->m_dwRinexFormatForExport;
    int slots = sys == OBS_SYS_GLO ? 2 : 3;
    int base = sys == OBS_SYS_GPS ? 0 : sys == OBS_SYS_GLO ? 12 : 20;
    // cCheckCycleSlip takes the frequency number and not the slot index, so the third slot asks
    // for 5.
    const int freq[3] = {1, 2, 5};
    for (int j = 0; j < slots; j++) {
        double code = j == 0 ? s->m_pdR1[k] : j == 1 ? s->m_pdP2[k] : s->m_pdR5[k];
        double carrier = j == 0 ? s->m_pdL1[k] : j == 1 ? s->m_pdL2[k] : s->m_pdL5[k];
        BYTE sn = j == 0 ? s->m_pbSN1[k] : j == 1 ? s->m_pbSN2[k] : s->m_pbSN5[k];
        double dop = j == 0 ? s->pdDoppler1[k] : j == 1 ? s->pdDoppler2[k] : s->pdDoppler5[k];
        char str = j == 1 ? strength2(sn) : cSingleStrength(sn);
        char lli = cCheckCycleSlip(k, freq[j], old, s);
        for (int f = 0; f < 4; f++) {
            int bit = sys == OBS_SYS_GAL ? 9 + j : base + 4 * j + f;
            int on = (mask >> bit) & 1;
            if (f == 0)
                PrintStringInRinexFormat_LD(line, on ? code : 0);
            else if (f == 1)
                PrintStringInRinexFormat_LDLS(line, on ? carrier : 0, lli, str);
            else if (f == 2)
                PrintStringInRinexFormat_LD(line, on ? sn : 0);
            else
                PrintStringInRinexFormat_LD(line, on ? dop : 0);
        }
    }
}

static void write_v3(CObsFile *o, pRinexTmpBuf tmp, ServerEpoch *s)
{
    HMS hms;
    record_time(s, &hms);
    ObsText *x = new ObsText();
    x->add("> %04d%3d%3d%3d%3d%11.7lf%3d%3d\r\n", hms.year, hms.month, hms.day, hms.h, hms.m, hms.s, 0, s->m_wSat);
    for (int k = 0; k < s->m_wSat; k++) {
        int id = s->m_pbID[k];
        // The name and three slots of four 16-column fields need 3 + 192 characters and the
        // terminator, which fits. Obs_SatName starts the text and v3_fields appends to it.
        char line[256];
        Obs_SatName(id, line);
        v3_fields(line, s, k, sys_of(id), &o->m_OldEpoch);
        x->add("%s\r\n", line);
    }
    flush_text(x, tmp);
    delete x;
}

void ExportRinexLineInFormatX(char *ObsFileName, ServerEpoch *pEpoch, ServerEpoch *pOldEpoch, int i, int prn)
{
    if (ObsFileName == NULL || pEpoch == NULL || pOldEpoch == NULL || i < 0 || i >= MAXSAT)
        return;
    // Galileo and numbers of no system have no line here: an empty one would
    // break the file's record.
    BYTE sys = sys_of(prn);
    if (sys != OBS_SYS_GPS && sys != OBS_SYS_GLO && sys != OBS_SYS_BDS)
        return;
    // Binary append mode keeps the line end written below as it is on each platform. The line
    // holds the fields alone, without a satellite name.
    FILE *fp = fopen(ObsFileName, "ab");
    if (fp == NULL)
        return;
    char line[256] = "";
    v3_fields(line, pEpoch, i, sys, pOldEpoch);
    fprintf(fp, "%s\r\n", line);
    fclose(fp);
}

// Filters the epoch and writes it if a satellite remains; a 3.02 record also needs a nonzero
// export mask. The result is TRUE even when nothing was written, so it says nothing about output.
static BOOL write_epoch(CObsFile *o, pRinexTmpBuf tmp, CRinexEpoch *e, BYTE systems, int v3)
{
    ServerEpoch *s = new ServerEpoch();
    build_written(e, systems, s);
    if (s->m_wSat > 0 && (!v3 || e->m_iType != 0)) {
        if (v3)
            write_v3(o, tmp, s);
        else
            write_v2(o, tmp, s);
        // Only a written epoch becomes the reference for loss of lock. After an epoch with no
        // satellites left, the next one is still compared with the last that is in the file.
        o->m_OldEpoch = *s;
    }
    delete s;
    return TRUE;
}

BOOL bWriteOneEpochOfObsV2(CObsFile *pObsFile, pRinexTmpBuf pOBSFileTmpBuf, CRinexEpoch *pCRinexEpoch, BYTE systems)
{
    return write_epoch(pObsFile, pOBSFileTmpBuf, pCRinexEpoch, systems, 0);
}

BOOL bWriteOneEpochOfObsV3(CObsFile *pObsFile, pRinexTmpBuf pOBSFileTmpBuf, CRinexEpoch *pCRinexEpoch, BYTE systems)
{
    return write_epoch(pObsFile, pOBSFileTmpBuf, pCRinexEpoch, systems, 1);
}

/* ---------------- epoch step ---------------- */

void OutEpoch(double t, struct tag_RecordConfig_Parameter *pRecUsr)
{
    if (pRecUsr == NULL)
        return;
    WORD first_week = (WORD)iGetFirstWeek(&pRecUsr->Orbit);
    CRinexEpoch *e = new CRinexEpoch();
    WriteOneEpoch(e, t, &pRecUsr->ObsFile);
    // An epoch without satellites gives no output; time 0 (the week's first
    // epoch) is as good as any other.
    if (e->m_nSat == 0 || !Epoch_SettleWeek(&pRecUsr->ObsFile, first_week, e)) {
        delete e;
        return;
    }
    HMS hms;
    // This time goes into the header's TIME OF FIRST OBS, so it is computed after Epoch_SettleWeek
    // has accepted the epoch.
    HMS_WEEK(e->m_wWeek, e->m_t, &hms);

    pRinexFilePara h = &pRecUsr->RinexFileHead;
    BYTE enabled = Obs_EnabledSystems();
    pthread_mutex_lock(&h->mut_RinexFilePara);
    // The flag is tested and cleared in one locked section, so one epoch per file writes the
    // header. Version and systems are read in the same section, which keeps the header and this
    // record in the same form.
    int header = h->bObsfirst && e->m_iType != 0 && e->m_nSat > 0;
    if (header) {
        h->bObsfirst = 0;
        // The systems the header declares are the systems the file carries.
        h->bObsSystems = enabled;
    }
    int version = h->iVersion;
    BYTE latched = h->bObsSystems;
    // The lock must be released here, because the header functions take the same mutex themselves.
    pthread_mutex_unlock(&h->mut_RinexFilePara);
    if (header) {
        if (version == 0)
            OutEpochHeaderV2(&hms, pRecUsr);
        else if (version == 1)
            OutEpochHeaderV3(&hms, pRecUsr);
    }
    // The 2.10 header lists no systems, so the current settings alone decide. A 3.02 record may
    // hold only systems whose types its header declares: if the header was written with GPS and
    // BDS, Galileo enabled later stays out until a new header, while BDS switched off disappears
    // at once.
    if (version == 0)
        bWriteOneEpochOfObsV2(&pRecUsr->ObsFile, &pRecUsr->obs.TmpBuf, e, enabled);
    else if (version == 1)
        bWriteOneEpochOfObsV3(&pRecUsr->ObsFile, &pRecUsr->obs.TmpBuf, e, (BYTE)(enabled & latched));
    delete e;
}
