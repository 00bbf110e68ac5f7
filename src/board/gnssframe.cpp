// Board stream framers: the board reader fills the port's receive ring, the
// decoder takes the bytes one at a time and offers each to the binary, RTCM 3,
// RTCM 2, CMR and text framers; every byte outside binary frames also goes to
// the controller pass-through, flushed whenever a frame or line completes.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "controller/bluetooth.h"
#include "util/common.h"
#include "util/debug.h"
#include "board/decode.h"
#include "board/gnssframe.h"
#include "placeholders.h"
#include "plat_clock.h"

static const debug_level debug = DEBUG_LEVEL_DISABLE;

gnss_filter gnssfilter_msg = {PTHREAD_MUTEX_INITIALIZER, 0, 0, {0}, 0};

const char *const ASCII_SYNC[12] = {"$GP", "$GN", "#M9", "#TI", "#BE", "#PS",
                                    "#VE", "$$R", "Fix", "[SN", "$BD", "$GB"};

uint8_t InsRTKInit_ok;
int InsrtkMsgID = -1;
uint8_t Get2364MsgFlag_ETC;
uint8_t Get2364MsgFlag_CLC;

GnssConsumers gnss_consumers = {SendMsg2BT,           DecodeOrvaneBinaryMsg, DecodeOrvaneRTCM3XMsg,
                                DecodeOrvaneRTCM2XMsg, DecodeOrvaneCMRMsg,    DecodeNMEAMessageInfo};

void GNSS_Consumers_Default(void)
{
    gnss_consumers = {SendMsg2BT,           DecodeOrvaneBinaryMsg, DecodeOrvaneRTCM3XMsg,
                      DecodeOrvaneRTCM2XMsg, DecodeOrvaneCMRMsg,    DecodeNMEAMessageInfo};
}

/* ---------------- decoder state ---------------- */

static MessageType msg_type;
static BinaryMsg novatel_msg;
static BinaryMsg rtcm3_msg;
static BinaryMsg rtcm2_msg;
static BinaryMsg cmr_msg;
static NMEAMsg nmea_msg;
// The three bytes before the current one, oldest first, and a NUL.
static uint8_t sync_hist[4];
// The history as it was when the open binary frame began.
static uint8_t binary_open_hist[4];
static const uint8_t correction_mask = 7; // bit 0 RTCM 3, bit 1 RTCM 2, bit 2 CMR

static uint8_t crc24Buffer[3];
static uint8_t iRTCM2_ByteCounter;
static uint8_t ch7_buf[8];
static int iStartPosRTCM2;
static int cmrChecksum;
// The byte the RTCM 2 framer was offered before the current one.
static uint8_t rtcm2_prev;

static void clear_binmsg(BinaryMsg *p)
{
    memset(p->msg, 0, (size_t)p->w_index + 1 <= sizeof(p->msg) ? (size_t)p->w_index + 1 : sizeof(p->msg));
    memset(&p->header, 0, sizeof(p->header));
    p->w_index = 0;
    p->time = 0;
    p->available = 0;
}

static void clear_nmeamsg(NMEAMsg *p)
{
    memset(p->msg, 0, (size_t)p->w_index + 1 <= sizeof(p->msg) ? (size_t)p->w_index + 1 : sizeof(p->msg));
    memset(p->comma, 0, sizeof(p->comma));
    p->w_index = 0;
    p->msg_id = 0;
    p->time = 0;
    p->available = 0;
}

static void clear_types(void)
{
    memset(&msg_type, 0, sizeof(msg_type));
}

void GNSS_Decoder_Reset(void)
{
    clear_types();
    novatel_msg.w_index = rtcm3_msg.w_index = rtcm2_msg.w_index = cmr_msg.w_index = BINARY_MAX_LEN;
    clear_binmsg(&novatel_msg);
    clear_binmsg(&rtcm3_msg);
    clear_binmsg(&rtcm2_msg);
    clear_binmsg(&cmr_msg);
    nmea_msg.w_index = NMEA_MAX_LEN;
    clear_nmeamsg(&nmea_msg);
    memset(sync_hist, 0, sizeof(sync_hist));
    memset(binary_open_hist, 0, sizeof(binary_open_hist));
    memset(crc24Buffer, 0, sizeof(crc24Buffer));
    memset(ch7_buf, 0, sizeof(ch7_buf));
    iRTCM2_ByteCounter = 0;
    iStartPosRTCM2 = 0;
    cmrChecksum = 0;
    rtcm2_prev = 0;
}

/* ---------------- pass-through ---------------- */

int write_BTbuff(uint8_t ch)
{
    if (DO20_upflag_bt > 1)
        return -1;
    pthread_mutex_lock(&gnssfilter_msg.buf_mutex);
    int r = 1;
    if (gnssfilter_msg.w_index >= GNSS_FILTER_MAX_LEN) {
        printf("%d BTbuff is full w_index %d\r\n", 6934, (int)gnssfilter_msg.w_index);
        r = 0;
    } else {
        gnssfilter_msg.buf_filter_msg[gnssfilter_msg.w_index++] = ch;
    }
    pthread_mutex_unlock(&gnssfilter_msg.buf_mutex);
    return r;
}

int BTbuff_delete_AA44(void)
{
    pthread_mutex_lock(&gnssfilter_msg.buf_mutex);
    int r = 0;
    uint32_t w = gnssfilter_msg.w_index;
    // Only the frame's own sync bytes are taken back, never other stream bytes
    // (they are absent when the buffer refused them).
    if (w >= 2 && gnssfilter_msg.buf_filter_msg[w - 2] == NOVATEL_SYN_BYTE1 &&
        gnssfilter_msg.buf_filter_msg[w - 1] == NOVATEL_SYN_BYTE2) {
        gnssfilter_msg.w_index = w - 2;
        r = 1;
    }
    pthread_mutex_unlock(&gnssfilter_msg.buf_mutex);
    return r;
}

int BTbuff_send(void)
{
    pthread_mutex_lock(&gnssfilter_msg.buf_mutex);
    int r = 0;
    if (gnssfilter_msg.w_index > 0) {
        r = gnss_consumers.to_controller(gnssfilter_msg.buf_filter_msg, (int)gnssfilter_msg.w_index);
        gnssfilter_msg.w_index = 0;
    }
    pthread_mutex_unlock(&gnssfilter_msg.buf_mutex);
    return r;
}

/* ---------------- checks ---------------- */

uint32_t CalcBinaryMsgCRC(const BinaryMsg *pMsg)
{
    if (pMsg == NULL)
        return 1;
    int len = pMsg->header.t_len <= BINARY_MAX_LEN ? pMsg->header.t_len : BINARY_MAX_LEN;
    return CalCRC(pMsg->msg, len);
}

uint32_t CalculateCRC24(const uint8_t *buf, int len)
{
    uint32_t crc = 0;
    for (int i = 0; i < len; i++) {
        crc ^= (uint32_t)buf[i] << 16;
        for (int b = 0; b < 8; b++) {
            crc <<= 1;
            if (crc & 0x1000000)
                crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

static int hex_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= '0' && c <= '9')
        return c - '0';
    return (unsigned char)c;
}

int CalcNMEAMsgCheckSum(const char *line)
{
    if (line == NULL)
        return 0;
    if (line[0] == '\0')
        return 1;
    uint8_t x = 0;
    int i = 1;
    for (; i <= 254 && line[i] != '\0' && line[i] != '*'; i++)
        x ^= (uint8_t)line[i];
    // Without a '*' and two characters behind it there is no checksum to match.
    if (line[i] != '*' || line[i + 1] == '\0' || line[i + 2] == '\0')
        return 1;
    uint8_t want = (uint8_t)(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2]));
    return x == want ? 0 : 1;
}

int FindASCIIMessageSynHeader(const char *s)
{
    if (s == NULL)
        return -1;
    for (const char *p : ASCII_SYNC) {
        if (strcmp(s, p) == 0)
            return 0;
    }
    return -1;
}

/* ---------------- time stamps ---------------- */

static int64_t realtime_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

uint32_t GetTimestamp(void)
{
    return (uint32_t)(realtime_ms() % 60000);
}

uint32_t GetTimestamp_gps_week_ms(void)
{
    const int64_t week = 604800000LL;
    // 1980-01-06 00:00:00 UTC, the start of GPS time.
    int64_t gps = realtime_ms() - 315964800000LL + GPS_UTC_LEAP_SECONDS * 1000LL;
    return (uint32_t)(((gps % week) + week) % week);
}

/* ---------------- binary framer ---------------- */

static void hand_to_ins(BinaryMsg *p)
{
    if (!InsRTKInit_ok)
        return;
    uint16_t len = p->header.t_len;
    if (len > INSRTK_MSG_MAX) {
        printf("insrtk frame %d of %d bytes too long\r\n", p->header.msg_id, len);
        return;
    }
    InsrtkMsg rec;
    memset(&rec, 0, sizeof(rec));
    rec.insrtktype = 1;
    memcpy(rec.Insrtk_buf, p->msg, len);
    if (msgsnd(InsrtkMsgID, &rec, len, IPC_NOWAIT) != 0) {
        printf("insrtk msgsnd err:%d\r\n", errno);
        return;
    }
    Get2364MsgFlag_ETC = 1;
    Get2364MsgFlag_CLC = 1;
}

int DecodeNovatelFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType, const uint8_t *sync)
{
    if (pMsg == NULL || pType == NULL || sync == NULL)
        return -1;
    if (pType->Novatel == 0) {
        if (ch == NOVATEL_SYN_BYTE3 && sync[1] == NOVATEL_SYN_BYTE1 && sync[2] == NOVATEL_SYN_BYTE2) {
            DEBUG_DEBUG("find Novatel message syn header!");
            pMsg->w_index = 0;
            pType->Novatel = 1;
            pMsg->msg[0] = NOVATEL_SYN_BYTE1;
            pMsg->msg[1] = NOVATEL_SYN_BYTE2;
            pMsg->msg[2] = NOVATEL_SYN_BYTE3;
            pMsg->w_index = 3;
        } else {
            write_BTbuff(ch);
        }
        return 0;
    }
    if (pMsg->w_index > BINARY_MAX_LEN - 2) {
        DEBUG_ERR("Decode Novatel message failed!");
        return -1;
    }
    pMsg->msg[pMsg->w_index++] = ch;
    if (pMsg->w_index == 10) {
        BinaryHeader *h = &pMsg->header;
        h->h_len = pMsg->msg[3];
        h->msg_id = (uint16_t)(pMsg->msg[4] | pMsg->msg[5] << 8);
        h->msg_len = (uint16_t)(pMsg->msg[8] | pMsg->msg[9] << 8);
        uint32_t total = (uint32_t)h->msg_len + h->h_len + BINMSGCRC_LEN;
        // A damaged or false header must not swallow the stream behind it.
        if (h->h_len != BINMSGHEADER_LEN || total >= BINARY_MAX_LEN) {
            DEBUG_ERR("Decode Novatel message failed! %d");
            return -1;
        }
        h->t_len = (uint16_t)total;
        return 0;
    }
    if (pMsg->w_index != pMsg->header.t_len)
        return 0;
    pMsg->header.available = 1;
    pMsg->available = 1;
    pMsg->time = GetTimestamp();
    pMsg->header.time = pMsg->time;
    BTbuff_delete_AA44();
    BTbuff_send();
    uint16_t id = pMsg->header.msg_id;
    if (id == INSRTK_ID || id == INSGNSS_ID)
        hand_to_ins(pMsg);
    else if (id != VERSIONB_ID)
        gnss_consumers.to_controller(pMsg->msg, pMsg->header.t_len);
    return 0;
}

/* ---------------- RTCM 3 framer ---------------- */

static inline int store(BinaryMsg *p, uint8_t ch)
{
    if (p->w_index >= BINARY_MAX_LEN)
        return -1;
    p->msg[p->w_index++] = ch;
    return 0;
}

int DecodeRTCM3XFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType)
{
    if (pMsg == NULL || pType == NULL)
        return -1;
    BinaryHeader *h = &pMsg->header;
    switch (pType->RTCM3) {
    case 0:
        if (ch == RTCM3X_SYN_BYTE1) {
            pMsg->w_index = 0;
            pType->RTCM3 = 1;
            store(pMsg, ch);
        }
        return 0;
    case 1:
        store(pMsg, ch);
        if ((ch & 0xFC) == 0) {
            h->h_len = ch & 0x03;
            pType->RTCM3 = 2;
        } else {
            DEBUG_ERR("RTCM3 msg_len read error!");
            pType->RTCM3 = 0;
            h->h_len = 0;
        }
        return 0;
    case 2:
        store(pMsg, ch);
        h->msg_len = (uint16_t)(h->h_len * 256 + ch);
        pType->RTCM3 = h->msg_len ? 3 : 4;
        return 0;
    case 3:
        if (store(pMsg, ch) != 0 || pMsg->w_index > RTCM3_MAX_LEN) {
            DEBUG_ERR("2::RTCM3 msg_len read error1");
            pType->RTCM3 = 0;
            return -1;
        }
        if (pMsg->w_index == 4)
            h->msg_id = (uint16_t)(pMsg->msg[3] * 16);
        else if (pMsg->w_index == 5)
            h->msg_id = (uint16_t)(pMsg->msg[3] * 16 + (pMsg->msg[4] >> 4));
        if (pMsg->w_index == h->msg_len + 3)
            pType->RTCM3 = 4;
        return 0;
    case 4:
    case 5:
        store(pMsg, ch);
        crc24Buffer[pType->RTCM3 - 4] = ch;
        pType->RTCM3++;
        return 0;
    case 6: {
        store(pMsg, ch);
        crc24Buffer[2] = ch;
        uint32_t got = (uint32_t)crc24Buffer[0] << 16 | (uint32_t)crc24Buffer[1] << 8 | crc24Buffer[2];
        if (CalculateCRC24(pMsg->msg, h->msg_len + 3) != got) {
            DEBUG_ERR("ERROR!");
            return -1;
        }
        h->t_len = pMsg->w_index;
        pMsg->time = GetTimestamp();
        h->time = pMsg->time;
        h->available = 1;
        return 0;
    }
    default:
        pMsg->w_index = 0;
        pType->RTCM3 = 0;
        return -1;
    }
}

/* ---------------- RTCM 2 framer ---------------- */

static const uint8_t synbit[8] = {0, 1, 1, 0, 0, 1, 1, 0};

// Decodes the word in window places 1 to 5 with D29* and D30* from place 0:
// data bits d1..d24 (complemented back when D30* is set) and the number of
// parity bits that differ from D25..D30.
static int rtcm2_word(uint8_t d[24])
{
    uint8_t b[42];
    for (int i = 0; i < 7; i++) {
        for (int k = 0; k < 6; k++)
            b[6 * i + k] = (ch7_buf[i] >> k) & 1;
    }
    const uint8_t D29s = b[4], D30s = b[5];
    for (int i = 0; i < 24; i++)
        d[i] = b[6 + i] ^ D30s;
    // Parity equations of the GPS navigation message; d[0] is d1.
#define X(n) d[(n)-1]
    uint8_t p[6];
    p[0] = D29s ^ X(1) ^ X(2) ^ X(3) ^ X(5) ^ X(6) ^ X(10) ^ X(11) ^ X(12) ^ X(13) ^ X(14) ^ X(17) ^
           X(18) ^ X(20) ^ X(23);
    p[1] = D30s ^ X(2) ^ X(3) ^ X(4) ^ X(6) ^ X(7) ^ X(11) ^ X(12) ^ X(13) ^ X(14) ^ X(15) ^ X(18) ^
           X(19) ^ X(21) ^ X(24);
    p[2] = D29s ^ X(1) ^ X(3) ^ X(4) ^ X(5) ^ X(7) ^ X(8) ^ X(12) ^ X(13) ^ X(14) ^ X(15) ^ X(16) ^
           X(19) ^ X(20) ^ X(22);
    p[3] = D30s ^ X(2) ^ X(4) ^ X(5) ^ X(6) ^ X(8) ^ X(9) ^ X(13) ^ X(14) ^ X(15) ^ X(16) ^ X(17) ^
           X(20) ^ X(21) ^ X(23);
    p[4] = D30s ^ X(1) ^ X(3) ^ X(5) ^ X(6) ^ X(7) ^ X(9) ^ X(10) ^ X(14) ^ X(15) ^ X(16) ^ X(17) ^
           X(18) ^ X(21) ^ X(22) ^ X(24);
    p[5] = D29s ^ X(3) ^ X(5) ^ X(6) ^ X(8) ^ X(9) ^ X(10) ^ X(11) ^ X(13) ^ X(15) ^ X(19) ^ X(22) ^
           X(23) ^ X(24);
#undef X
    int errors = 0;
    for (int j = 0; j < 6; j++)
        errors += p[j] != b[30 + j];
    return errors;
}

static int bits_value(const uint8_t *d, int first, int count)
{
    int v = 0;
    for (int i = 0; i < count; i++)
        v = v << 1 | d[first - 1 + i];
    return v;
}

static int rtcm2_reset(BinaryMsg *pMsg, MessageType *pType)
{
    // A failed attempt leaves nothing behind for the next frame.
    pType->RTCM2 = 0;
    pMsg->w_index = 0;
    pMsg->header.msg_len = 0;
    iRTCM2_ByteCounter = 1;
    return -1;
}

int DecodeRTCM2XFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType)
{
    if (pMsg == NULL || pType == NULL)
        return -1;
    if (!VALUE_IS_RTCM2X(ch)) {
        iRTCM2_ByteCounter = 1;
        return -1;
    }
    uint8_t d[24];
    uint8_t prev = rtcm2_prev;
    rtcm2_prev = ch;
    switch (pType->RTCM2) {
    case 0:
        if (ch != RTCM2X_SYN_ANOTHER_BYTE1 && ch != RTCM2X_SYN_BYTE1) {
            iRTCM2_ByteCounter = 1;
            return -1;
        }
        pMsg->w_index = 0;
        // D29 and D30 of the word before are the last bits of the byte before,
        // also after an attempt that failed.
        ch7_buf[0] = prev;
        ch7_buf[1] = ch;
        iRTCM2_ByteCounter = 2;
        pType->RTCM2 = 1;
        store(pMsg, ch);
        return 0;
    case 1:
        store(pMsg, ch);
        if (iRTCM2_ByteCounter < 7)
            ch7_buf[iRTCM2_ByteCounter++] = ch;
        if (iRTCM2_ByteCounter < 7)
            return 0;
        if (rtcm2_word(d) != 0 || memcmp(d, synbit, 8) != 0) {
            DEBUG_ERR("ERROR");
            return rtcm2_reset(pMsg, pType);
        }
        iStartPosRTCM2 = pMsg->w_index - 7;
        pMsg->header.msg_id = (uint16_t)bits_value(d, 9, 6);
        if (pMsg->header.msg_id == 0) {
            // Type 0 is no message; the frame is refused rather than grown.
            DEBUG_ERR("ERROR");
            return rtcm2_reset(pMsg, pType);
        }
        ch7_buf[0] = ch7_buf[5];
        ch7_buf[1] = ch7_buf[6];
        iRTCM2_ByteCounter = 2;
        pType->RTCM2 = 2;
        return 0;
    case 2:
        store(pMsg, ch);
        if (iRTCM2_ByteCounter < 7) {
            ch7_buf[iRTCM2_ByteCounter++] = ch;
            return 0;
        }
        if (iRTCM2_ByteCounter > 7)
            return rtcm2_reset(pMsg, pType);
        iRTCM2_ByteCounter = 0;
        if (rtcm2_word(d) != 0) {
            DEBUG_ERR("Parity error: mode == 2");
            rtcm2_reset(pMsg, pType);
            iRTCM2_ByteCounter = 0;
            memset(ch7_buf, 0, sizeof(ch7_buf));
            return 0;
        }
        pMsg->header.msg_len = (uint16_t)(5 * bits_value(d, 17, 5));
        pType->RTCM2 = 3;
        return 0;
    case 3: {
        if (store(pMsg, ch) != 0)
            return rtcm2_reset(pMsg, pType);
        int end = iStartPosRTCM2 + 11 + pMsg->header.msg_len;
        if (pMsg->w_index == end) {
            pMsg->header.t_len = pMsg->w_index;
            ch7_buf[0] = ch;
            iRTCM2_ByteCounter = 1;
            pMsg->time = GetTimestamp();
            pMsg->header.time = pMsg->time;
            pMsg->header.available = 1;
        } else if (pMsg->w_index > end) {
            iRTCM2_ByteCounter = 1;
            return -1;
        }
        return 0;
    }
    default:
        return rtcm2_reset(pMsg, pType);
    }
}

/* ---------------- CMR framer ---------------- */

int DecodeCMRFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType, const uint8_t *sync)
{
    if (pMsg == NULL || pType == NULL || sync == NULL)
        return -1;
    BinaryHeader *h = &pMsg->header;
    switch (pType->CMR) {
    case 0:
        if (ch != 0x93)
            return -1;
        if (sync[1] == RTCMCMR_SYN_BYTE1 && sync[2] == 0x00) {
            pType->CMR = 3;
            pMsg->w_index = 0;
            store(pMsg, RTCMCMR_SYN_BYTE1);
            store(pMsg, 0x00);
            store(pMsg, 0x93);
            cmrChecksum = 0x93;
            h->msg_id = 147;
        }
        return 0;
    case 3:
        cmrChecksum += ch;
        store(pMsg, ch);
        h->msg_len = ch;
        pType->CMR = ch ? 4 : 5;
        return 0;
    case 4:
        cmrChecksum += ch;
        store(pMsg, ch);
        if (pMsg->w_index > CMR_MAX_LEN) {
            pType->CMR = 0;
            return -1;
        }
        if (pMsg->w_index == h->msg_len + 4)
            pType->CMR = 5;
        return 0;
    case 5:
        store(pMsg, ch);
        if (ch == (cmrChecksum & 0xFF)) {
            pType->CMR = 6;
            return 0;
        }
        pType->CMR = 0;
        return -1;
    case 6:
        store(pMsg, ch);
        if (ch == 0x03) {
            h->t_len = pMsg->w_index;
            pMsg->time = GetTimestamp();
            h->time = pMsg->time;
            h->available = 1;
            return 0;
        }
        pType->CMR = 0;
        return -1;
    default:
        pType->CMR = 0;
        return -1;
    }
}

/* ---------------- text framer ---------------- */

int DecodeNMEAFormatMsg(uint8_t ch, NMEAMsg *pMsg, MessageType *pType, const uint8_t *sync)
{
    if (pMsg == NULL || pType == NULL || sync == NULL)
        return 1;
    if (pType->ASCII == 0) {
        if ((sync[0] == '$' || sync[0] == '#' || sync[0] == 'F' || sync[0] == '[') &&
            FindASCIIMessageSynHeader((const char *)sync) == 0) {
            pType->ASCII = 1;
            memcpy(pMsg->msg, sync, 3);
            pMsg->msg[3] = ch;
            pMsg->msg[4] = 0;
            pMsg->w_index = 4;
        }
        return 0;
    }
    if (pMsg->w_index >= NMEA_MAX_LEN)
        return -1;
    pMsg->msg[pMsg->w_index++] = ch;
    pMsg->msg[pMsg->w_index] = 0;
    if (ch == '\n' && pMsg->msg[pMsg->w_index - 2] == '\r') {
        pMsg->available = 1;
        pMsg->time = GetTimestamp();
    }
    return 0;
}

/* ---------------- the decoder ---------------- */

static void decode_byte(uint8_t ch, int after_refused_sync);

// A refused binary frame gives its bytes back: the scan resumes right behind
// its false sync, so text and corrections behind a damaged header still count.
static void resume_after_refusal(void)
{
    uint8_t replay[16];
    int n = novatel_msg.w_index - 2;
    if (n < 0 || n > (int)sizeof(replay))
        n = 0;
    memcpy(replay, novatel_msg.msg + 2, (size_t)n);
    clear_binmsg(&novatel_msg);
    msg_type.Novatel = 0;
    memcpy(sync_hist, binary_open_hist, 3);
    for (int i = 0; i < n; i++)
        decode_byte(replay[i], i == 0);
}

static void correction_byte(uint8_t ch)
{
    BinaryMsg *rec;
    uint8_t *state;
    int (*consumer)(BinaryMsg *);
    int r;
    if ((msg_type.RTCM3 || (!msg_type.RTCM2 && !msg_type.CMR && ch == RTCM3X_SYN_BYTE1)) &&
        (correction_mask & 1)) {
        rec = &rtcm3_msg;
        state = &msg_type.RTCM3;
        consumer = gnss_consumers.rtcm3;
        r = DecodeRTCM3XFormatMsg(ch, rec, &msg_type);
    } else if (!msg_type.RTCM3 && !msg_type.CMR && VALUE_IS_RTCM2X(ch) && (correction_mask & 2)) {
        rec = &rtcm2_msg;
        state = &msg_type.RTCM2;
        consumer = gnss_consumers.rtcm2;
        r = DecodeRTCM2XFormatMsg(ch, rec, &msg_type);
    } else if (!msg_type.RTCM3 && !msg_type.RTCM2 && (correction_mask & 4)) {
        rec = &cmr_msg;
        state = &msg_type.CMR;
        consumer = gnss_consumers.cmr;
        r = DecodeCMRFormatMsg(ch, rec, &msg_type, sync_hist);
    } else {
        return;
    }
    if (rec->header.available) {
        BTbuff_send();
        consumer(rec);
        clear_binmsg(rec);
        clear_types();
    } else if (r == -1) {
        clear_binmsg(rec);
        *state = 0;
    }
}

static void decode_byte(uint8_t ch, int after_refused_sync)
{
    if (after_refused_sync) {
        write_BTbuff(ch);
    } else {
        int was_open = msg_type.Novatel;
        if (DecodeNovatelFormatMsg(ch, &novatel_msg, &msg_type, sync_hist) == -1) {
            resume_after_refusal();
            return;
        }
        if (!was_open && msg_type.Novatel)
            memcpy(binary_open_hist, sync_hist, sizeof(binary_open_hist));
    }
    if (msg_type.Novatel) {
        if (novatel_msg.header.available) {
            gnss_consumers.binary(&novatel_msg);
            clear_binmsg(&novatel_msg);
            clear_types();
        }
    } else {
        correction_byte(ch);
    }
    if (ch <= MAX_ASCII_VALUE && !msg_type.Novatel) {
        int r = DecodeNMEAFormatMsg(ch, &nmea_msg, &msg_type, sync_hist);
        if (r == -1) {
            clear_nmeamsg(&nmea_msg);
            msg_type.ASCII = 0;
        } else if (nmea_msg.available) {
            BTbuff_send();
            gnss_consumers.line(&nmea_msg);
            clear_nmeamsg(&nmea_msg);
            clear_types();
        }
    }
    sync_hist[0] = sync_hist[1];
    sync_hist[1] = sync_hist[2];
    sync_hist[2] = ch;
}

void GNSS_Decode_Byte(uint8_t ch)
{
    decode_byte(ch, 0);
}

int GNSS_MessageHandle_Pass(pUartInfo pUart)
{
    static uint32_t seen_overruns;
    uint8_t ch;
    int gap;
    int got = Uart_ring_take_byte(pUart, &ch, &seen_overruns, &gap);
    if (gap) {
        printf("board stream: bytes lost, frames in progress dropped\r\n");
        GNSS_Decoder_Reset();
    }
    if (!got) {
        plat_sleep_ms(1);
        return 0;
    }
    decode_byte(ch, 0);
    return 1;
}

void GNSS_MessageHandle(pUartInfo pUart)
{
    GNSS_Decoder_Reset();
    for (;;)
        GNSS_MessageHandle_Pass(pUart);
}

void *GNSS_ReadHandle_Thread(void *arg)
{
    (void)arg;
    signal(SIGPIPE, SIG_IGN);
    printf("\r\n%s tid:%ld\r\n", "GNSS_ReadHandle_Thread", (long)syscall(SYS_gettid));
    for (;;) {
        // A port that is not open fails at once; do not spin on it.
        if (Read_UartPort(&GNSSUartInfo) < 0)
            plat_sleep_ms(100);
    }
    return NULL;
}

void *GNSS_MessageHandle_Thread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "GNSS_MessageHandle_Thread", (long)syscall(SYS_gettid));
    GNSS_MessageHandle(&GNSSUartInfo);
    return NULL;
}
