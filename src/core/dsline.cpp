// Data-stream lines of the configuration file (two switch lines per stream,
// three lines per message group) and the text-line splitter.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/config.h"
#include "util/debug.h"

// Reads and writes the data-stream lines of the configuration text. When reading, a switch takes
// two lines and a message group three, and the values go straight into the caller's tables. Group
// lines pass through the splitter, which cuts them into separate strings in place. Writing goes
// the other way, from the tables through a bounded line buffer to a file descriptor. The keys of
// group lines are not compared on reading, so reader and writer have to keep the same order of
// groups.
static const debug_level debug = DEBUG_LEVEL_DISABLE;

/* ---------------- line splitter ---------------- */

uint16_t Create_ASCII_Msg_Comma_Index(char *msg_buffer, uint16_t *index_buffer)
{
    // Works in place: a separator becomes a string end, so a field can be read as a string of its
    // own. For COM1-DS-NMEA:,10,20, plus the line end, the positions are 13, 16 and 19 and the
    // result is 3.
    if (msg_buffer == NULL || index_buffer == NULL)
        return 0;
    memset(index_buffer, 0, COMMA_MAX * sizeof(index_buffer[0]));
    // The buffer needs at least ASCII_MSG_LENGTH + 1 bytes with a zero in the last one, which
    // keeps strlen inside it.
    if (msg_buffer[ASCII_MSG_LENGTH] != '\0') {
        DEBUG_ERR("ASCII message buffer end byte error!");
        return 0;
    }
    const size_t len = strlen(msg_buffer);
    uint16_t count = 0;
    for (size_t p = 0; p < len; p++) {
        if (msg_buffer[p] != ',' && msg_buffer[p] != '*')
            continue;
        index_buffer[count++] = (uint16_t)p;
        // The separator that fills the table is recorded but stays in the text, so the field
        // before it is not cut off there.
        if (count == COMMA_MAX) {
            printf("len %d===Create_ASCII_Msg_Comma_Index=======\r\n", (int)len);
            break;
        }
        msg_buffer[p] = '\0';
    }
    return count;
}

char *ASCII_Msg_Parameter_Extract(char *msg_buffer, const uint16_t *index_buffer, uint8_t num)
{
    // Field 0 is the text before the first separator. The number is checked against the table
    // size, not against the separators found, so callers have to stay within the returned count.
    if (msg_buffer == NULL || index_buffer == NULL || num == 0 || num >= COMMA_MAX)
        return msg_buffer;
    return msg_buffer + index_buffer[num - 1] + 1;
}

/* ---------------- reading ---------------- */

// The leading decimal number of a text (after blanks, with a sign); false when
// there is none. Out-of-range numbers saturate instead of overflowing.
static bool leading_number(const char *s, long *out)
{
    char *end;
    errno = 0;
    // strtol clamps to LONG_MIN or LONG_MAX. It leaves end at s when it found no digits, which
    // tells a missing number from a real 0.
    long v = strtol(s, &end, 10);
    if (end == s)
        return false;
    *out = v;
    return true;
}

// An empty or non-numeric field counts as 0, so the fields after it keep their rows.
static long field_value(const char *field)
{
    long v = 0;
    return leading_number(field, &v) ? v : 0;
}

// Reads one switch line: after the prefix it must read tag and a number.
static void parse_switch_line(FILE *fp, char *msg, size_t prefix, const char *tag, uint8_t *dst)
{
    // Without a line, dst keeps the value it had; the same holds for an unreadable line below.
    if (read_config_line(fp, msg, MAX_FGET_NUM, DS_LINE_NUM - 1) == NULL)
        return;
    const size_t tag_len = strlen(tag);
    long v;
    // The length test comes first because it proves that msg + prefix lies inside the text. The
    // prefix itself is skipped unchecked: in COM1-DS-EN:1 with prefix 4, the tag covers positions
    // 4 to 10 and the number starts at 11.
    if (strlen(msg) < prefix + tag_len || strncmp(msg + prefix, tag, tag_len) != 0 ||
        !leading_number(msg + prefix + tag_len, &v)) {
        config_line_unreadable();
        return;
    }
    *dst = (uint8_t)v;
}

static int parse_switch(FILE *fp, char *msg, pMsgSwitchPara pMS, size_t prefix)
{
    if (fp == NULL || msg == NULL || pMS == NULL)
        return -1;
    // The order is the one WriteDSConfigPara writes. A line that does not fit is reported through
    // config_line_unreadable only; the result stays 0.
    parse_switch_line(fp, msg, prefix, "-DS-EN:", &pMS->Enable);
    parse_switch_line(fp, msg, prefix, "-DS-TYPE:", &pMS->Type);
    return 0;
}

int ParsingDSConfigPara(FILE *fp, char *msg, pMsgSwitchPara pMS)
{
    // COM1, TCP1, NRPS and REC1 have four characters, as long as the device number has one digit.
    return parse_switch(fp, msg, pMS, 4);
}

int ParsingDSConfigPara_Radio(FILE *fp, char *msg, pMsgSwitchPara pMS)
{
    return parse_switch(fp, msg, pMS, 5);
}

enum { ROW_ID, ROW_INTERVAL, ROW_AVAILABLE };

// A group line's numbers: after its key, numbers each behind a comma, then a
// last comma and the line end.
static bool group_numbers(const char *msg)
{
    // Needs the line before it is split, because splitting overwrites the commas. An empty group,
    // its key followed by one comma and the line end, passes.
    const char *p = strchr(msg, ':');
    if (p == NULL || *++p != ',')
        return false;
    for (; *p != '\0' && *p != '\r' && *p != '\n'; p++)
        if (!isdigit((unsigned char)*p) && *p != ',' && *p != '-' && *p != '+' && *p != ' ')
            return false;
    // The closing comma exposes a line cut off inside a number: ,10,2 fails while ,10,20, passes.
    return p[-1] == ',';
}

// Reads one line of a group and stores its fields in one member of the rows.
static int parse_group_line(FILE *fp, char *msg, pMsgCfgPara rows, uint16_t max_num, int which)
{
    if (read_config_line(fp, msg, MAX_FGET_NUM, DS_LINE_NUM - 1) == NULL)
        return 0;
    // A malformed line is reported, but the fields it does have are still stored.
    if (!group_numbers(msg))
        config_line_unreadable();
    uint16_t index[COMMA_MAX];
    const uint16_t c = Create_ASCII_Msg_Comma_Index(msg, index);
    int stored = 0;
    // Field 0 is the key and the text behind the last separator is the line end, so values are
    // fields 1 to c - 1. Three separators fill rows 0 and 1; max_num protects the caller's table.
    for (uint16_t i = 1; i < c && i <= max_num; i++) {
        const long v = field_value(ASCII_Msg_Parameter_Extract(msg, index, (uint8_t)i));
        switch (which) {
        case ROW_ID: rows[i - 1].MsgID = (uint16_t)v; break;
        case ROW_INTERVAL: rows[i - 1].Interval = (int8_t)v; break;
        default: rows[i - 1].Available = (uint8_t)v; break;
        }
        stored++;
    }
    return stored;
}

int ParsingDSMessagePara(FILE *fp, char *msg, pMsgCfgPara pCfg, uint16_t max_num)
{
    if (fp == NULL || msg == NULL || pCfg == NULL)
        return -1;
    // The three lines describe the same rows: the first number of each belongs to row 0. Only the
    // IDs are counted in the result, and rows beyond the numbers present keep their old content.
    const int ids = parse_group_line(fp, msg, pCfg, max_num, ROW_ID);
    parse_group_line(fp, msg, pCfg, max_num, ROW_INTERVAL);
    parse_group_line(fp, msg, pCfg, max_num, ROW_AVAILABLE);
    return ids;
}

int ParsingDSParaPrint(pMsgCfgPara pMsg, uint8_t max_num)
{
    if (pMsg == NULL)
        return -1;
    int i;
    for (i = 0; i < max_num; i++) {
        if (debug >= DEBUG_LEVEL_DEBUG && pMsg[i].Available)
            printf("i:%d MsgID:%d Interval:%d\r\n", i, pMsg[i].MsgID, pMsg[i].Interval);
    }
    return i;
}

/* ---------------- writing ---------------- */

// Key prefix of a stream device ("COM1", "NRPS", ...).
static void device_prefix(uint8_t ds_dev, uint8_t num, char *out, size_t size)
{
    // The switch readers skip this text by its length, so a new width here needs a matching prefix
    // length there.
    switch (ds_dev) {
    case DS_DEV_COM: snprintf(out, size, "COM%d", num); break;
    case DS_DEV_TCP: snprintf(out, size, "TCP%d", num); break;
    case DS_DEV_NTRIP_SERVER: snprintf(out, size, "NRPS"); break;
    case DS_DEV_RECORD: snprintf(out, size, "REC%d", num); break;
    case DS_DEV_RADIO: snprintf(out, size, "Radio"); break;
    default: snprintf(out, size, "XXXX"); break;
    }
}

int WriteDSConfigPara(int fp, pMsgSwitchPara pMS, uint8_t ds_dev, uint8_t num)
{
    if (fp < 1 || pMS == NULL)
        return -1;
    char prefix[16];
    device_prefix(ds_dev, num, prefix, sizeof(prefix));
    if (write_config_line(fp, "%s-DS-EN:%d\r\n", prefix, pMS->Enable) != 0 ||
        write_config_line(fp, "%s-DS-TYPE:%d\r\n", prefix, pMS->Type) != 0)
        return -1;
    return 0;
}

// Appends ",%d" pieces to a line held in a DS_LINE_NUM-byte buffer.
static void append_entry(char *msg, long v)
{
    char piece[12];
    snprintf(piece, sizeof(piece), ",%ld", v);
    // The limit is the room left without the terminator, so a full line is cut instead of overrun.
    // msg must already hold a terminated string.
    strncat(msg, piece, DS_LINE_NUM - 1 - strlen(msg));
}

static void append_end(char *msg)
{
    strncat(msg, ",\r\n", DS_LINE_NUM - 1 - strlen(msg));
}

int BuildDSMsgIDPara(pMsgCfgPara pCfg, char *msg, uint8_t max_num)
{
    if (pCfg == NULL || msg == NULL)
        return 0;
    int k = 0;
    // The first ID of 0 ends the list, and rows behind it are not written. IDs 10, 20, 0, 30 give
    // ,10,20 and the count 2.
    while (k < max_num && pCfg[k].MsgID != 0) {
        append_entry(msg, pCfg[k].MsgID);
        k++;
    }
    append_end(msg);
    return k;
}

int BuildDSMsgIntervalPara(pMsgCfgPara pCfg, char *msg, uint8_t num)
{
    if (pCfg == NULL || msg == NULL)
        return -1;
    for (int i = 0; i < num; i++)
        append_entry(msg, pCfg[i].Interval);
    append_end(msg);
    return 0;
}

int BuildDSMsgAvailablePara(pMsgCfgPara pCfg, char *msg, uint8_t num)
{
    if (pCfg == NULL || msg == NULL)
        return -1;
    for (int i = 0; i < num; i++)
        append_entry(msg, pCfg[i].Available);
    append_end(msg);
    return 0;
}

int CreateDSMessageParaAndWriteFile(int fp, pMsgCfgPara pCfg, const char *msg, uint8_t max_num)
{
    if (fp < 1 || pCfg == NULL || msg == NULL)
        return -1;
    char line[DS_LINE_NUM];
    memset(line, 0, sizeof(line));
    snprintf(line, sizeof(line), "%s:", msg);
    const int k = BuildDSMsgIDPara(pCfg, line, max_num);
    // A failed write does not stop the other two lines; rc remembers it for the result. The count
    // k from the ID line keeps the three lines equally long.
    int rc = write_config_line(fp, "%s", line);
    memset(line, 0, sizeof(line));
    snprintf(line, sizeof(line), "%s-T:", msg);
    BuildDSMsgIntervalPara(pCfg, line, (uint8_t)k);
    rc |= write_config_line(fp, "%s", line);
    memset(line, 0, sizeof(line));
    snprintf(line, sizeof(line), "%s-E:", msg);
    BuildDSMsgAvailablePara(pCfg, line, (uint8_t)k);
    rc |= write_config_line(fp, "%s", line);
    return rc != 0 ? -1 : 0;
}

typedef struct {
    const char *name;
    pMsgCfgPara rows;
    uint8_t cap;
} DSGroup;

static int write_groups(int fd, const char *prefix, const DSGroup *groups, size_t n)
{
    int rc = 0;
    for (size_t i = 0; i < n; i++) {
        char base[32];
        snprintf(base, sizeof(base), "%s-DS-%s", prefix, groups[i].name);
        rc |= CreateDSMessageParaAndWriteFile(fd, groups[i].rows, base, groups[i].cap);
    }
    return rc != 0 ? -1 : 0;
}

int WriteDevDSMessagePara(int fp, void *pDS, uint8_t ds_dev, uint8_t dev_num)
{
    if (fp < 1 || pDS == NULL)
        return -1;
    char prefix[16];
    device_prefix(ds_dev, dev_num, prefix, sizeof(prefix));
    switch (ds_dev) {
    case DS_DEV_COM:
    case DS_DEV_TCP: {
        pTransDSPara t = (pTransDSPara)pDS;
        // The order of this table is the order of the groups in the file. ds_dev alone decides
        // which structure pDS is read as, so the two must match.
        const DSGroup g[] = {
            {"NMEA", t->NMEA, NMEA_MAX_NUM},       {"EPH", t->EPH, EPH_MAX_NUM},
            {"R23", t->RTCM23, RTCM23_MAX_NUM},    {"R30", t->RTCM30, RTCM30_MAX_NUM},
            {"R32", t->RTCM32, RTCM32_MAX_NUM},    {"CMR", t->CMR, CMR_MAX_NUM},
            {"BINEX", t->Binex, BINEX_MAX_NUM},    {"QX", t->QX, QX_MAX_NUM},
            {"WEATHER", t->Weather, WEATHER_MAX_NUM}, {"CUSTOM", t->Custom, CUSTOM_MAX_NUM},
        };
        return write_groups(fp, prefix, g, sizeof(g) / sizeof(g[0]));
    }
    case DS_DEV_NTRIP_SERVER:
    case DS_DEV_RADIO: {
        pDiffDSPara d = (pDiffDSPara)pDS;
        const DSGroup g[] = {
            {"R23", d->RTCM23, RTCM23_MAX_NUM}, {"R30", d->RTCM30, RTCM30_MAX_NUM},
            {"R32", d->RTCM32, RTCM32_MAX_NUM}, {"CMR", d->CMR, CMR_MAX_NUM},
            {"CUSTOM", d->Custom, CUSTOM_MAX_NUM},
        };
        return write_groups(fp, prefix, g, sizeof(g) / sizeof(g[0]));
    }
    case DS_DEV_RECORD: {
        pRecordDSPara r = (pRecordDSPara)pDS;
        const DSGroup g[] = {{"EPH", r->EPH, EPH_MAX_NUM}, {"CUSTOM", r->Custom, CUSTOM_MAX_NUM}};
        return write_groups(fp, prefix, g, sizeof(g) / sizeof(g[0]));
    }
    default:
        return 0;
    }
}
