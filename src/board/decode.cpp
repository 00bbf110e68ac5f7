// Dispatch of the board's completed frames and the decoders of its binary logs:
// best position (42), reference station (175), satellites (911) and fusion
// status (1874); the "#M925A" and "#BESTPOSA" texts; the one-time setting of
// the system clock from the board's time.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "util/common.h"
#include "board/decode.h"
#include "controller/btreply.h"
#include "board/fastfix.h"
#include "board/boardset.h"
#include "board/gnss.h"
#include "record/record.h"
#include "core/sharememory.h"
#include "net/net_trans.h"

DecodeOutputs decode_outputs = {Record_RawDataHandle, NetworkTrans_DataHandle,  set_bestpos,
                                send_PPPRTK_fusion_event_msg, GNSS_AutoStationMode, checkGnssModuleType,
                                GNSS_WriteCMDToOEM,   SystemCallExe};

void Decode_Outputs_Default(void)
{
    decode_outputs = {Record_RawDataHandle, NetworkTrans_DataHandle,  set_bestpos,
                      send_PPPRTK_fusion_event_msg, GNSS_AutoStationMode, checkGnssModuleType,
                      GNSS_WriteCMDToOEM,   SystemCallExe};
}

int once_date;
double Pos2Tilt[3];
pthread_mutex_t pos2tilt_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> pos_type{0};
std::atomic<float> diff_age{0};

int sys_time_init_over(void)
{
    return once_date;
}

/* ---------------- frame helpers ---------------- */

static uint16_t get_u16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t get_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static GPSTime frame_time(const BinaryMsg *pMsg)
{
    GPSTime t;
    t.gps_w = get_u16(pMsg->msg + BINMSG_WEEK_OFFSET);
    t.gps_s = get_u32(pMsg->msg + BINMSG_MS_OFFSET);
    return t;
}

// A frame a decoder may read: whole header, within the buffer, CRC intact.
static int check_frame(const BinaryMsg *pMsg, const char *crc_line)
{
    if (pMsg == NULL)
        return -1;
    if (pMsg->header.t_len < BINMSGHEADER_LEN + BINMSGCRC_LEN || pMsg->header.t_len > BINARY_MAX_LEN) {
        printf("Binary message %d: frame length %d out of range\r\n", pMsg->header.msg_id, pMsg->header.t_len);
        return -1;
    }
    if ((int)pMsg->header.h_len + pMsg->header.msg_len + BINMSGCRC_LEN != pMsg->header.t_len) {
        printf("Binary message %d: length %d disagrees with its header (%d + %d)\r\n", pMsg->header.msg_id,
               pMsg->header.t_len, pMsg->header.h_len, pMsg->header.msg_len);
        return -1;
    }
    if (CalcBinaryMsgCRC(pMsg) != 0) {
        printf("%s\n", crc_line);
        return -1;
    }
    return 0;
}

// Length of the body that starts at frame offset off: the header's body length,
// but never past the CRC.
static int frame_body_len(const BinaryMsg *pMsg, int off)
{
    int avail = (int)pMsg->header.t_len - BINMSGCRC_LEN - off;
    if (avail < 0)
        return 0;
    return pMsg->header.msg_len < avail ? pMsg->header.msg_len : avail;
}

// The body at off when it holds at least need bytes, else NULL after a diagnostic.
static const uint8_t *frame_body(const BinaryMsg *pMsg, int off, int need, const char *name)
{
    int len = frame_body_len(pMsg, off);
    if (len < need) {
        printf("%s message body of %d bytes is shorter than %d, dropped\r\n", name, len, need);
        return NULL;
    }
    return pMsg->msg + off;
}

// The checked frame's body at off, holding at least need bytes; NULL (after a
// diagnostic) for a damaged or short frame.
static const uint8_t *checked_body(const BinaryMsg *pMsg, const char *crc_line, int off, int need, const char *name)
{
    if (check_frame(pMsg, crc_line) != 0)
        return NULL;
    return frame_body(pMsg, off, need, name);
}

/* ---------------- dispatch ---------------- */

int DecodeOrvaneBinaryMsg(BinaryMsg *pMsg)
{
    if (pMsg == NULL)
        return -1;
    decode_outputs.record_raw(pMsg);
    decode_outputs.network(pMsg, NULL);
    switch (pMsg->header.msg_id) {
    case BESTPOSB_ID:
        DecodeBestPosBMessageInfo(pMsg);
        break;
    case REFSTATIONB_ID:
        DecodeRefstationBMessageInfo(pMsg);
        break;
    case M911B_ID:
        DecodeM911BMessageInfo(pMsg);
        break;
    case M1874B_ID:
        DecodeM1874BMessageInfo(pMsg);
        break;
    default:
        break;
    }
    return 0;
}

static int correction_to_network(BinaryMsg *pMsg)
{
    if (pMsg == NULL)
        return -1;
    decode_outputs.network(pMsg, NULL);
    return 0;
}

int DecodeOrvaneRTCM3XMsg(BinaryMsg *pMsg)
{
    return correction_to_network(pMsg);
}

int DecodeOrvaneRTCM2XMsg(BinaryMsg *pMsg)
{
    return correction_to_network(pMsg);
}

int DecodeOrvaneCMRMsg(BinaryMsg *pMsg)
{
    return correction_to_network(pMsg);
}

/* ---------------- system clock ---------------- */

int BuildSysTimeCommand(uint16_t week, uint32_t ms, char *cmd, int size)
{
    // GPS time began at 1980-01-06 00:00:00 UTC and runs ahead of UTC by the
    // leap seconds; date and time both come from this one instant.
    if (cmd == NULL || week == 0 || ms >= 604800000u)
        return -1;
    int64_t secs = 315964800LL + (int64_t)week * 604800 + ms / 1000 - GPS_UTC_LEAP_SECONDS;
    time_t t = (time_t)secs;
    if ((int64_t)t != secs)
        return -1;
    struct tm tm;
    if (gmtime_r(&t, &tm) == NULL || tm.tm_year + 1900 <= 2020)
        return -1;
    // TZ is given to the date command alone: the time is UTC.
    int n = snprintf(cmd, (size_t)size, "TZ=utc date -s \"%04d-%02d-%02d %02d:%02d:%02d\"", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return n > 0 && n < size ? n : -1;
}

// Sets the clock from the board once per run, when the board has a fix with
// more than three satellites and has reported a date.
static void set_sys_time_once(const GPSTime *t)
{
    if (once_date)
        return;
    GGAInfo gga;
    if (GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga) != 0 || gga.fix_satellite <= 3)
        return;
    ZDAInfo zda;
    if (GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda) != 0 || zda.available != 1 || zda.year <= 2020)
        return;
    char cmd[128];
    if (BuildSysTimeCommand(t->gps_w, t->gps_s, cmd, sizeof(cmd)) < 0) {
        printf("board time week %d ms %u is not usable for the clock\r\n", t->gps_w, t->gps_s);
        return;
    }
    printf("%s \r\n", cmd);
    if (decode_outputs.shell(cmd) == 2)
        once_date = 1;
    else
        printf("setting the clock failed, tried again with the next position\r\n");
}

/* ---------------- best position (42) ---------------- */

int DecodeBestPosBMessageInfo(BinaryMsg *pMsg)
{
    const uint8_t *body =
        checked_body(pMsg, "BestPosB Binary message CRC error!\r",
                     pMsg->header.h_len, BESTPOS_BODY_LEN, "BestPosB");
    if (body == NULL)
        return -1;
    BestInfo best;
    memset(&best, 0, sizeof(best));
    best.time = frame_time(pMsg);
    memcpy(&best.msg_header, body, BESTPOS_BODY_LEN);
    const BestInfoHeader *h = &best.msg_header;

    if (h->solnSVs > 3)
        decode_outputs.set_bestpos(h->lat, h->lon, h->hgt);
    set_sys_time_once(&best.time);

    pos_type = h->pos_type;
    diff_age = h->diff_age;
    pthread_mutex_lock(&pos2tilt_mutex);
    Pos2Tilt[0] = h->lat;
    Pos2Tilt[1] = h->lon;
    Pos2Tilt[2] = h->hgt + h->undolation;
    pthread_mutex_unlock(&pos2tilt_mutex);

    fastfix_handle(h->pos_type, h->lat, h->lon, h->hgt);
    return 0;
}

/* ---------------- reference station (175) ---------------- */

int DecodeRefstationBMessageInfo(BinaryMsg *pMsg)
{
    // A shorter body fills a zeroed record as far as it goes; it must hold the
    // station's coordinates, which are all the fast-fix store reads.
    const int need = (int)(offsetof(StatinInfo, z) + sizeof(double));
    const uint8_t *body =
        checked_body(pMsg, "RefstationB Binary message CRC error!\r", BINMSGHEADER_LEN, need, "RefstationB");
    if (body == NULL)
        return -1;
    StatinInfo st;
    memset(&st, 0, sizeof(st));
    const int len = frame_body_len(pMsg, BINMSGHEADER_LEN);
    memcpy(&st, body, len < (int)sizeof(st) ? (size_t)len : sizeof(st));
    set_fastfixBaseStation(st.x, st.y, st.z);
    return 0;
}

/* ---------------- satellites (911) ---------------- */

// Bits of f_flag that add a 4-byte group per satellite: L2, L3, L4, L5.
static const uint8_t m911_band_bits[4] = {0x02, 0x04, 0x08, 0x10};

static int m911_sat_len(uint8_t f_flag)
{
    int n = 8;
    for (uint8_t bit : m911_band_bits)
        if (f_flag & bit)
            n += 4;
    return n;
}

// The satellite blocks of messages 911 and 925: PRN, azimuth, elevation, the
// first band's status and one more status group for each band bit set.
static void read_satellites(const uint8_t *p, int count, int sat_len, uint8_t bands, uint32_t code_type,
                            M911Sattilite *out)
{
    for (int i = 0; i < count; i++, p += sat_len) {
        M911Sattilite *s = &out[i];
        s->prn = p[0];
        s->azi = (int16_t)get_u16(p + 1);
        s->ele = p[3];
        uint8_t *groups[5] = {&s->l1_sta, &s->l2_sta, &s->l3_sta, &s->l4_sta, &s->l5_sta};
        memcpy(groups[0], p + 4, 4);
        const uint8_t *g = p + 8;
        for (int b = 0; b < 4; b++) {
            if (bands & m911_band_bits[b]) {
                memcpy(groups[b + 1], g, 4);
                g += 4;
            }
        }
        s->code_type = code_type;
    }
}

int DecodeM911BMessageInfo(BinaryMsg *pMsg)
{
    const uint8_t *body =
        checked_body(pMsg, "M911 Binary message CRC error!\r",
                     BINMSGHEADER_LEN, M911_HEADER_LEN, "M911");
    if (body == NULL)
        return -1;
    const int body_len = frame_body_len(pMsg, BINMSGHEADER_LEN);

    static M911Info info;
    memset(&info, 0, sizeof(info));
    info.time = frame_time(pMsg);
    memcpy(&info.msg_header, body, M911_HEADER_LEN);
    int count = info.msg_header.sat_num > V_STA_MAX_NUM ? V_STA_MAX_NUM : info.msg_header.sat_num;
    const int sat_len = m911_sat_len(info.msg_header.f_flag);
    if (M911_HEADER_LEN + count * sat_len > body_len) {
        printf("M911 message: %d satellites need %d bytes, the body has %d, dropped\r\n", count,
               M911_HEADER_LEN + count * sat_len, body_len);
        return -1;
    }
    info.msg_header.sat_num = (uint8_t)count;

    // The log has no code type of its own; like message 925 it is taken from
    // bit 6 of body byte 15 when the body reaches that far.
    const uint32_t code_type = (body_len > 15 && (body[15] & 0x40)) ? 0 : 2;
    read_satellites(body + M911_HEADER_LEN, count, sat_len, info.msg_header.f_flag, code_type, info.sat_para);
    SetGNSSInfoToShareMemory(ENTRY_M911, &info);

    char text[M925A_MSG_LEN];
    memset(text, 0, sizeof(text));
    int len = 0;
    M911BtoA(info.time.gps_w, info.time.gps_s, &info.msg_header, info.sat_para, text, &len);
    SetGNSSInfoToShareMemory(ENTRY_M925A, text);
    return 0;
}

// Appends to a text of at most cap bytes (NUL included); false when it would
// not fit, leaving the text as it was.
static bool text_append(char *buf, int *len, int cap, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
static bool text_append(char *buf, int *len, int cap, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *len, (size_t)(cap - *len), fmt, ap);
    va_end(ap);
    if (n < 0 || *len + n >= cap) {
        buf[*len] = '\0';
        return false;
    }
    *len += n;
    return true;
}

// The board's text-log header up to its ';', with the week and seconds of week.
static bool text_log_header(char *buf, int *len, int cap, const char *head, uint16_t week, uint32_t ms)
{
    return text_append(buf, len, cap, "%s%04d,%010.3f,%08x,%04d,%04d;", head, week, ms / 1000.0, 0, 0, 1114);
}

// The "*", the CRC-32 of the text between its first character and the '*',
// and CR LF.
#define TEXT_TRAILER_LEN 11
static bool text_trailer(char *buf, int *len, int cap)
{
    uint32_t crc = *len > 1 ? CalCRC(buf + 1, *len - 1) : 0;
    return text_append(buf, len, cap, "*%08x\r\n", crc);
}

static void append_satellites(char *buf, int *len, int cap, uint8_t sat_num, uint8_t f_flag,
                              const M911Sattilite *pSat);

int M911BtoA(uint16_t week, uint32_t ms, const M911Header *pHeader, const M911Sattilite *pSat, char *buf,
             int *len)
{
    if (buf == NULL || pHeader == NULL)
        return 0;
    const int cap = M925A_MSG_LEN;
    int n = 0;
    buf[0] = '\0';
    bool ok = text_log_header(buf, &n, cap, "#M925A,COM2,0,60.0,UNKNOWN,", week, ms) &&
              text_append(buf, &n, cap, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,", pHeader->sat_num, pHeader->gprs_ss,
                          pHeader->bt_ss, pHeader->bat_sts, 0, pHeader->f_flag, 0, 4, 1, 0, 0, 0) &&
              text_append(buf, &n, cap, "%.1f,%.1f,,%.7f,%.7f,%.4f,%.4f,%.2f,%.2f,%.2f,%d,%d,%d,%d,%d,,,;", 0.0,
                          0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0, 0, 0);
    if (ok)
        append_satellites(buf, &n, cap, pHeader->sat_num, pHeader->f_flag, pSat);
    text_trailer(buf, &n, cap);
    if (len)
        *len = n;
    return n;
}

// The satellites of a "#M925A" text, band groups by the bits of f_flag, whole
// satellites only and with room kept for the trailer.
static void append_satellites(char *buf, int *len, int cap, uint8_t sat_num, uint8_t f_flag,
                              const M911Sattilite *pSat)
{
    int n = *len;
    int count = sat_num > V_STA_MAX_NUM ? V_STA_MAX_NUM : sat_num;
    if (pSat == NULL)
        count = 0;
    for (int i = 0; i < count; i++) {
        const M911Sattilite *s = &pSat[i];
        const uint8_t *groups[5] = {&s->l1_sta, &s->l2_sta, &s->l3_sta, &s->l4_sta, &s->l5_sta};
        char one[160];
        int k = 0;
        text_append(one, &k, sizeof(one), "%s%d,%d,%d", i ? "," : "", s->prn, s->azi, s->ele);
        for (int b = 0; b < 5; b++) {
            if (b == 0 || (f_flag & m911_band_bits[b - 1])) {
                const uint8_t *g = groups[b];
                text_append(one, &k, sizeof(one), ",%d,%d,%d,%d", g[0], g[1], g[2], g[3]);
            }
        }
        // Keep room for the trailer and the NUL.
        if (n + k + TEXT_TRAILER_LEN + 1 > cap)
            break;
        memcpy(buf + n, one, (size_t)k + 1);
        n += k;
    }
    *len = n;
}

/* ---------------- fusion status (1874) ---------------- */

int DecodeM1874BMessageInfo(BinaryMsg *pMsg)
{
    // A shorter body fills a zeroed record as far as it goes; it must hold the
    // states and the PPP-to-RTK time, which the status events read.
    const int need = (int)(offsetof(M1874Info, ppp2RTKTime) + sizeof(uint32_t));
    const uint8_t *body = checked_body(pMsg, "M1874B Binary message CRC error!\r", BINMSGHEADER_LEN, need, "M1874B");
    if (body == NULL)
        return -1;
    M1874Info info;
    memset(&info, 0, sizeof(info));
    const int len = frame_body_len(pMsg, BINMSGHEADER_LEN);
    memcpy(&info, body, len < (int)sizeof(info) ? (size_t)len : sizeof(info));
    SetGNSSInfoToShareMemory(ENTRY_M1874, &info);
    decode_outputs.fusion_event();
    return 0;
}

/* ---------------- "#BESTPOSA" text ---------------- */

const char pSolStatusName[32][32] = {
    "SOL_COMPUTED", "INSUFFICIENT_OBS", "NO_CONVERGENCE", "SINGULARITY", "COV_TRACE", "TEST_DIST",
    "COLD_START", "V_H_LIMIT", "VARIANCE", "RESIDUALS", "DELTA_POS", "NEGATIVE_VAR", "RESERVED",
    "INTEGRITY_WARNING", "INS_INACTIVE", "INS_ALIGNING", "INS_BAD", "IMU_UNPLUGGED", "PENDING",
    "INVALID_FIX", "UNAUTHORIZED", "ANTENNA_WARNING", "ERROR",
};

const char pPosTypeName[100][64] = {
    /*  0 */ "NONE", "FIXEDPOS", "FIXEDHEIGHT", "", "FLOATCONV", "WIDELANE", "NARROWLANE", "", "DOPPLER_VELOCITY", "",
    /* 10 */ "", "", "", "", "", "", "SINGLE", "PSRDIFF", "WAAS", "PROPAGATED",
    /* 20 */ "", "", "", "", "", "", "", "", "", "",
    /* 30 */ "", "", "L1_FLOAT", "IONOFREE_FLOAT", "NARROW_FLOAT", "", "", "", "", "",
    /* 40 */ "", "", "", "", "", "", "", "", "L1_INT", "WIDE_INT",
    /* 50 */ "NARROW_INT", "RTK_DIRECT_INS", "INS_SBAS", "INS_PSRSP", "INS_PSRDIFF", "INS_RTKFLOAT", "INS_RTKFIXED", "", "", "",
    /* 60 */ "", "", "", "", "", "", "", "", "PPP_CONVERGING", "PPP",
    /* 70 */ "OPERATIONAL", "WARNING", "OUT_OF_BOUNDS", "INS_PPP_CONVERGING", "INS_PPP", "", "", "PPP_BASIC_CONVERGING", "PPP_BASIC", "INS_PPP_BASIC_CONVERGING",
    /* 80 */ "INS_PPP_BASIC",
};

static const char *table_name(const char *name)
{
    return name[0] ? name : "UNKNOWN";
}

int BestposBtoA(const BestInfo *pBest, char *buf, int size)
{
    if (pBest == NULL || buf == NULL || size <= 0)
        return -1;
    const BestInfoHeader *h = &pBest->msg_header;
    const char *sol = table_name(h->sol_stat < 32 ? pSolStatusName[h->sol_stat] : "");
    const char *type = table_name(h->pos_type < 100 ? pPosTypeName[h->pos_type] : "");
    int n = 0;
    buf[0] = '\0';
    bool ok = text_log_header(buf, &n, size, "#BESTPOSA,COM1,0,60.0,FINESTEERING,", pBest->time.gps_w,
                              pBest->time.gps_s) &&
              text_append(buf, &n, size, "%s,%s,%.11f,%.11f,%.4f,%.4f,%s,%.4f,%.4f,%.4f,\"%.4s\",%.3f,%.3f,", sol,
                          type, h->lat, h->lon, h->hgt, h->undolation, h->datum_id == 61 ? "WGS84" : "CGCS2000",
                          h->lat_delta, h->lon_delta, h->hgt_delta, h->station_ID, h->diff_age, h->sol_age) &&
              text_append(buf, &n, size, "%d,%d,%d,%d,%d,%02x,%d,%02x", h->SVs, h->solnSVs, h->obs, h->multi,
                          h->reserved, h->est_sol_stat, h->reserved2, h->sig_mask) &&
              text_trailer(buf, &n, size);
    return ok ? n : -1;
}

/* ---------------- position (241) and satellites (925) ---------------- */

int DecodeBESTXYZBMessageInfo(BinaryMsg *pMsg)
{
    const uint8_t *body = checked_body(pMsg, "BESTXYZ Binary message CRC error!\r", BINMSGHEADER_LEN, 32, "BESTXYZ");
    if (body == NULL)
        return -1;
    XYZCoordinates xyz;
    memset(&xyz, 0, sizeof(xyz));
    memcpy(&xyz.X, body + 8, 8);
    memcpy(&xyz.Y, body + 16, 8);
    memcpy(&xyz.Z, body + 24, 8);
    xyz.available = 1;
    SetGNSSInfoToShareMemory(ENTRY_XYZ, &xyz);
    return 0;
}

int DecodeM925BMessageInfo(BinaryMsg *pMsg)
{
    const uint8_t *body =
        checked_body(pMsg, "M925 Binary message CRC error!\r", BINMSGHEADER_LEN, (int)sizeof(M925Header), "M925");
    if (body == NULL) {
        if (pMsg != NULL)
            printf("pMsg: id:%d  %d \r\n", pMsg->header.msg_id, pMsg->header.msg_len);
        return -1;
    }
    const int body_len = frame_body_len(pMsg, BINMSGHEADER_LEN);

    static M925Info info;
    memset(&info, 0, sizeof(info));
    info.time = frame_time(pMsg);
    memcpy(&info.msg_header, body, sizeof(M925Header));
    const int count = info.msg_header.sat_num > V_STA_MAX_NUM ? V_STA_MAX_NUM : info.msg_header.sat_num;
    const int sat_len = m911_sat_len(info.msg_header.f_flag1);
    const int need = (int)sizeof(M925Header) + count * sat_len;
    if (need > body_len) {
        printf("M925 message: %d satellites need %d bytes, the body has %d, dropped\r\n", count, need, body_len);
        return -1;
    }
    info.msg_header.sat_num = (uint8_t)count;
    const uint32_t code_type = (info.msg_header.bBdsCodeType & 0x40) ? 0 : 2;
    read_satellites(body + sizeof(M925Header), count, sat_len, info.msg_header.f_flag1, code_type, info.sat_para);
    SetGNSSInfoToShareMemory(ENTRY_M925, &info);

    char text[M925A_MSG_LEN];
    memset(text, 0, sizeof(text));
    int len = 0;
    M911Bto925A(info.time.gps_w, info.time.gps_s, &info.msg_header, info.sat_para, text, &len);
    SetGNSSInfoToShareMemory(ENTRY_M925A, text);
    return 0;
}

int M911Bto925A(uint16_t week, uint32_t ms, const M925Header *pHeader, const M911Sattilite *pSat, char *buf,
                int *len)
{
    if (buf == NULL || pHeader == NULL)
        return 0;
    const int cap = M925A_MSG_LEN;
    int n = 0;
    buf[0] = '\0';
    const M925Header &h = *pHeader;
    bool ok = text_log_header(buf, &n, cap, "#M925A,COM2,0,60.0,UNKNOWN,", week, ms) &&
              text_append(buf, &n, cap, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,", h.sat_num, h.gprs_ss, h.bt_ss,
                          h.bat_sts, h.temp, h.f_flag1, h.f_flag2, h.dlink_sts, h.diff_mes, h.work_mode, h.fix_sts,
                          h.diff_age) &&
              text_append(buf, &n, cap, "%.1f,%.1f,,%.7f,%.7f,%.4f,%.4f,%.2f,%.2f,%.2f,%d,%d,%d,%d,%d,,,;",
                          h.pdop * 0.1, h.rms * 0.1, h.lat, h.lon, h.high, (double)h.undu, (double)h.covr_e,
                          (double)h.covr_n, (double)h.covr_v, h.f_h1, h.f_h2, h.u_sat_num, h.t_sat_num,
                          h.gprs_status);
    if (ok)
        append_satellites(buf, &n, cap, h.sat_num, h.f_flag1, pSat);
    text_trailer(buf, &n, cap);
    if (len)
        *len = n;
    return n;
}
