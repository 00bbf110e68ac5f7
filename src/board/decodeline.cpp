// The board's text lines: its text logs stored as they come, its two notices,
// NMEA sentences checked and passed to the network outputs, GGA, RMC and YBM
// parsed into records, the board's version reply, and the receiver-built
// version frame for the controller.
#include <errno.h>
#include <float.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "util/common.h"
#include "util/debug.h"
#include "controller/bluetooth.h"
#include "board/decode.h"
#include "core/device.h"
#include "core/sharememory.h"

static const debug_level debug = DEBUG_LEVEL_DISABLE;

int64_t utc;
YBMInfo gpybm;
char board_version[BOARD_VERSION_L];
char board_versiona[BOARD_VERSIONA_L];
int OEM_Version_Flag_g;
uint8_t buf_logversionb[LOGVERSIONB_LEN];
int len_logversionb;

// Board firmware codes from the newest (generation 10) to the oldest (2).
static const char board_fw_codes[9][6] = {"FW109", "FW108", "FW107", "FW106", "FW105",
                                          "FW104", "FW103", "FW102", "FW101"};

#define LINE_FIELDS (NMEA_COMMA_MAX + 1)

/* ---------------- fields ---------------- */

int SplitTextFields(char *line, const char **fld, int max)
{
    if (line == NULL || fld == NULL || max < 1)
        return 0;
    int n = 0;
    fld[0] = line;
    for (char *p = line; *p != '\0' && n < max - 1; p++) {
        if (*p == ',' || *p == '*') {
            *p = '\0';
            fld[++n] = p + 1;
        }
    }
    for (int i = n + 1; i < max; i++)
        fld[i] = "";
    return n;
}

// Decimal text as a number, 0 for an empty or unreadable field.
static double field_double(const char *f)
{
    char *end;
    double v = strtod(f, &end);
    return end == f ? 0.0 : v;
}

// The same as a float, held within the float's range.
static float field_float(const char *f)
{
    double v = field_double(f);
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return (float)v;
}

static long field_long(const char *f)
{
    char *end;
    errno = 0;
    long v = strtol(f, &end, 10);
    if (end == f)
        return 0;
    return v;
}

static char field_char(const char *f)
{
    return f[0];
}

/* ---------------- times ---------------- */

// UTC seconds since 1970 of a date and an hhmmss[.ss] time; -1 when either is
// not a valid time.
static int64_t utc_seconds(const char *hms, long day, long month, long year)
{
    size_t digits = strspn(hms, "0123456789");
    if (digits < 6 || (hms[digits] != '\0' && hms[digits] != '.'))
        return -1;
    long t = field_long(hms) % 1000000;
    long h = t / 10000, m = (t / 100) % 100, s = t % 100;
    if (h > 23 || m > 59 || s > 60 || day < 1 || day > 31 || month < 1 || month > 12 || year < 1970 ||
        year > 9999)
        return -1;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = (int)year - 1900;
    tm.tm_mon = (int)month - 1;
    tm.tm_mday = (int)day;
    tm.tm_hour = (int)h;
    tm.tm_min = (int)m;
    tm.tm_sec = (int)s;
    return (int64_t)timegm(&tm);
}

static bool two_digits(const char *p, long *v)
{
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return false;
    *v = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

int64_t RmcToUtc(const char *const *fld, int nfld)
{
    if (fld == NULL || nfld < 10)
        return -1;
    const char *date = fld[9];
    long day, month, yy;
    if (strlen(date) != 6 || !two_digits(date, &day) || !two_digits(date + 2, &month) ||
        !two_digits(date + 4, &yy)) {
        printf("RMC date field \"%.16s\" is not ddmmyy, dropped\r\n", date);
        return -1;
    }
    int64_t t = utc_seconds(fld[1], day, month, yy + 2000);
    if (t < 0) {
        printf("RMC time \"%.16s\" date \"%s\" is not a valid time, dropped\r\n", fld[1], date);
        return -1;
    }
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    zda.utc = field_float(fld[1]);
    zda.day = (uint8_t)day;
    zda.month = (uint8_t)month;
    zda.year = (uint16_t)(yy + 2000);
    zda.available = 1;
    SetGNSSInfoToShareMemory(ENTRY_ZDA, &zda);
    return t;
}

int64_t ZdaToUtc(const char *const *fld, int nfld)
{
    if (fld == NULL || nfld < 5)
        return -1;
    return utc_seconds(fld[1], field_long(fld[2]), field_long(fld[3]), field_long(fld[4]));
}

/* ---------------- sentences ---------------- */

// The kind of a sentence by its address field ("$" talker type), 0 for others.
static uint16_t sentence_kind(const char *line)
{
    static const struct {
        const char *type;
        uint16_t id;
    } kinds[] = {{"ZDA", GPZDA_ID}, {"GGA", GPGGA_ID}, {"YBM", GPYBM_ID}, {"RMC", GPRMC_ID}};
    if (line[0] != '$' || strcspn(line, ",*") != 6)
        return 0;
    for (const auto &k : kinds)
        if (memcmp(line + 3, k.type, 3) == 0)
            return k.id;
    return 0;
}

static void decode_gga(const char *const *f)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.utc = field_float(f[1]);
    gga.latitude = field_double(f[2]);
    gga.latdir = field_char(f[3]);
    gga.longitude = field_double(f[4]);
    gga.londir = field_char(f[5]);
    gga.fix_status = (uint8_t)field_long(f[6]);
    // The count as the sentence gives it: the "more than three satellites"
    // rules must not fire on three.
    gga.fix_satellite = (uint16_t)field_long(f[7]);
    gga.hdop = field_float(f[8]);
    gga.altitude = field_double(f[9]);
    gga.alt_unit = field_char(f[10]);
    gga.undulation = field_float(f[11]);
    gga.und_unit = field_char(f[12]);
    gga.age = (uint8_t)field_long(f[13]);
    gga.station_id = (uint8_t)field_char(f[14]);
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
}

static void decode_ybm(const char *const *f)
{
    gpybm.latitude = field_double(f[3]);
    gpybm.longitude = field_double(f[4]);
    gpybm.Heading = field_double(f[6]);
    gpybm.Vel_G = field_double(f[11]) * 60 / 1000;
}

/* ---------------- version reply ---------------- */

// Set by the decoder thread, read by the threads that send board commands.
int Get_OEM_Version_Flag(void)
{
    return __atomic_load_n(&OEM_Version_Flag_g, __ATOMIC_RELAXED);
}

int GradeBoardVersion(const char *code)
{
    char c[5] = {0};
    if (code != NULL)
        memcpy(c, code, strnlen(code, sizeof(c)));
    for (int i = 0; i < 9; i++)
        if (memcmp(c, board_fw_codes[i], 5) >= 0)
            return 10 - i;
    return 1;
}

// "#VERSIONA": field 12 names the board's owner (our serial number), field 14
// the firmware code behind its opening quote.
static void decode_version_reply(NMEAMsg *pMsg)
{
    char *line = (char *)pMsg->msg;
    pMsg->msg_id = VERSION_ID;
    char kept[BOARD_VERSIONA_L];
    const size_t len = strlen(line);
    const bool have_copy = len < sizeof(kept);
    if (have_copy)
        memcpy(kept, line, len + 1);

    const char *f[LINE_FIELDS];
    const int seps = SplitTextFields(line, f, LINE_FIELDS);

    char sn[SN_MAX_L + 1];
    memset(sn, 0, sizeof(sn));
    GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
    // Any reply is the board's answer, also from a board that names another
    // serial number (a board replaced in the unit): the start-up must not
    // take it for a silent board and reset it.
    if (seps < 12 || strstr(f[12], sn) == NULL)
        printf("board version reply names serial %.*s, this unit is \"%s\"\r\n",
               seps >= 12 ? 64 : 0, seps >= 12 ? f[12] : "", sn);
    // The first byte last: the start-up polls it, without a lock, to learn
    // that the board answered.
    if (have_copy) {
        memcpy(board_versiona + 1, kept + 1, len);
        __atomic_store_n(&board_versiona[0], kept[0], __ATOMIC_RELEASE);
    }
    static const char unlog[] = "unlog version\r\n";
    decode_outputs.board_cmd(unlog, sizeof(unlog) - 1);

    if (seps < 14 || f[14][0] == '\0') {
        printf("version reply without a firmware code field, ignored\r\n");
        return;
    }
    char code[BOARD_VERSION_L];
    memset(code, 0, sizeof(code));
    strncpy(code, f[14] + 1, 13);
    memcpy(board_version, code, sizeof(board_version));
    SetReceiverConfigParaToShareMemory(ENTRY_RTKV, board_version);
    __atomic_store_n(&OEM_Version_Flag_g, GradeBoardVersion(board_version), __ATOMIC_RELAXED);
}

/* ---------------- the line decoder ---------------- */

void DecodeNMEAMessageInfo(NMEAMsg *pMsg)
{
    if (pMsg == NULL)
        return;
    pMsg->msg[NMEA_MAX_LEN] = '\0';
    char *line = (char *)pMsg->msg;

    // The version reply ends in a CRC-32, not an NMEA checksum.
    if (strncmp(line, "#VERSIONA", 9) == 0) {
        decode_version_reply(pMsg);
        return;
    }
    static const struct {
        const char *tag;
        uint8_t entry;
    } texts[] = {{"#M925", ENTRY_M925A}, {"#TIMEA", ENTRY_TIMEA}, {"#BESTPOSA", ENTRY_BESTPOSA},
                 {"#PSRDOPA", ENTRY_PSRDOPA}};
    for (const auto &t : texts) {
        if (strstr(line, t.tag) != NULL) {
            SetGNSSInfoToShareMemory(t.entry, line);
            return;
        }
    }
    if (strstr(line, "Fixed position is not correct!") != NULL) {
        decode_outputs.auto_station();
        return;
    }
    if (strstr(line, "[SN] ") != NULL) {
        decode_outputs.module_type(line);
        return;
    }
    if (CalcNMEAMsgCheckSum(line) != 0) {
        DEBUG_ERR("NMEA message checksum error!");
        return;
    }

    pMsg->msg_id = sentence_kind(line);
    if (pMsg->msg_id == GPGGA_ID)
        SetGNSSInfoToShareMemory(ENTRY_NMEA, line);
    decode_outputs.network(NULL, pMsg);

    const char *f[LINE_FIELDS];
    const int seps = SplitTextFields(line, f, LINE_FIELDS);
    switch (pMsg->msg_id) {
    case GPRMC_ID:
        if (strchr(f[2], 'A') != NULL) {
            int64_t t = RmcToUtc(f, seps + 1);
            if (t >= 0)
                utc = t * 1000;
        }
        break;
    case GPGGA_ID:
        decode_gga(f);
        break;
    case GPYBM_ID:
        decode_ybm(f);
        break;
    default:
        break;
    }
}

/* ---------------- the receiver's version frame ---------------- */

static void put_le(uint8_t *p, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

static void put_text(uint8_t *p, const char *s, size_t width)
{
    memset(p, 0, width);
    memcpy(p, s, strnlen(s, width));
}

int BuildVersionBMessage(void)
{
    if (len_logversionb == LOGVERSIONB_LEN)
        return len_logversionb;
    uint8_t *b = buf_logversionb;
    memset(b, 0, LOGVERSIONB_LEN);
    static const uint8_t head[4] = {0xAA, 0x44, 0x12, 0x1C};
    memcpy(b, head, sizeof(head));
    put_le(b + 4, VERSIONB_ID, 2);
    b[6] = 0x02;
    b[7] = 0x20;
    put_le(b + 8, 112, 2);
    b[12] = 0xC6;
    b[13] = 0x14;
    put_le(b + 14, 1930, 2);
    put_le(b + 16, 307750, 4);
    put_le(b + 20, 0x10000000, 4);
    put_le(b + 26, 1003, 2);
    put_le(b + 28, 1, 4); // components
    put_le(b + 32, 1, 4); // component type

    static const char *const models[5] = {"", "QUIL_Tovik", "QUIL_Marlo", "OMRIKS", "QUIL_Seppa"};
    put_text(b + 36, DevTypeNum >= 1 && DevTypeNum <= 4 ? models[DevTypeNum] : "", 16);

    char sn[SN_MAX_L + 1];
    memset(sn, 0, sizeof(sn));
    GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
    put_text(b + 52, sn, 9);
    memset(b + 61, ' ', 7);

    put_text(b + 68, "V1.1.8_000000000", 16);
    put_text(b + 84, board_version, 13);
    put_text(b + 100, "7.3.4", 16);
    put_text(b + 116, "2023/Feb/ 6", 12);
    put_text(b + 128, "13:50:27", 12);
    put_le(b + 140, CalCRC(b, 140), 4);
    len_logversionb = LOGVERSIONB_LEN;
    return len_logversionb;
}

int VERSIONBMessageToBT(void)
{
    BuildVersionBMessage();
    SendMsg2BT(buf_logversionb, len_logversionb);
    return len_logversionb;
}
