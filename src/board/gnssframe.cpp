// Board stream framers: the board reader fills the port's receive ring, the
// decoder takes what the ring holds and offers each byte to the binary framer
// first and, outside binary frames, to the RTCM 3, RTCM 2 and CMR framers side
// by side and to the text framer; every byte outside binary frames also goes to
// the controller pass-through, flushed whenever a frame or line completes.
// A frame is handed on only when its own check passes; the bytes of an attempt
// that fails are scanned again from the byte after its first, so no good frame
// among them is lost and no byte reaches the controller twice.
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
#include "update/gnssflash.h"
#include "plat_clock.h"

static const debug_level debug = DEBUG_LEVEL_DISABLE;

gnss_filter gnssfilter_msg = {PTHREAD_MUTEX_INITIALIZER, 0, 0, {0}, 0};

const char *const ASCII_SYNC[12] = {"$GP", "$GN", "#M9", "#TI", "#BE", "#PS",
                                    "#VE", "$$R", "Fix", "[SN", "$BD", "$GB"};

std::atomic<uint8_t> InsRTKInit_ok{0};
int InsrtkMsgID = -1;
std::atomic<uint8_t> Get2364MsgFlag_ETC{0};
std::atomic<uint8_t> Get2364MsgFlag_CLC{0};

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
// The last two bytes offered to the CMR framer, in the sync history's places
// 1 and 2 (it hunts on its own, so it keeps its own history).
static uint8_t cmr_hist[4];

// Bytes to be scanned again. A framer whose attempt fails gives back the bytes
// behind the attempt's first byte; they are offered again before anything newer,
// so every good frame among them is still found. The decoder's queue serves the
// binary framer (whose bytes nobody else saw); each correction framer has its own,
// since the other framers have already seen those bytes.
#define REPLAY_MAX (2 * BINARY_MAX_LEN)
typedef struct tag_ReplayQueue_s {
    uint8_t buf[REPLAY_MAX];
    int pos;
    int len;
} ReplayQueue;
static ReplayQueue stream_q, rtcm3_q, rtcm2_q, cmr_q;
// The front byte of stream_q is the 0x12 of a refused binary frame: it must not
// open a binary frame again.
static uint8_t stream_q_front_refused;

// Bytes for the pass-through, appended to the shared buffer one run at a time.
static uint8_t pt_run[4096];
static int pt_len;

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

static void pt_flush(void);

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
    memset(cmr_hist, 0, sizeof(cmr_hist));
    stream_q.pos = stream_q.len = 0;
    rtcm3_q.pos = rtcm3_q.len = 0;
    rtcm2_q.pos = rtcm2_q.len = 0;
    cmr_q.pos = cmr_q.len = 0;
    stream_q_front_refused = 0;
    pt_flush();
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

int write_BTbuff_run(const uint8_t *p, int n)
{
    if (DO20_upflag_bt > 1)
        return -1;
    if (p == NULL || n <= 0)
        return 0;
    pthread_mutex_lock(&gnssfilter_msg.buf_mutex);
    uint32_t room = GNSS_FILTER_MAX_LEN - gnssfilter_msg.w_index;
    uint32_t take = (uint32_t)n <= room ? (uint32_t)n : room;
    memcpy(gnssfilter_msg.buf_filter_msg + gnssfilter_msg.w_index, p, take);
    gnssfilter_msg.w_index += take;
    if (take < (uint32_t)n)
        printf("%d BTbuff is full w_index %d\r\n", 6934, (int)gnssfilter_msg.w_index);
    pthread_mutex_unlock(&gnssfilter_msg.buf_mutex);
    return (int)take;
}

static void pt_flush(void)
{
    if (pt_len > 0)
        write_BTbuff_run(pt_run, pt_len);
    pt_len = 0;
}

static inline void pt_put(uint8_t ch)
{
    if (pt_len == (int)sizeof(pt_run))
        pt_flush();
    pt_run[pt_len++] = ch;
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

// CRC-24Q four bytes at a time. The 24-bit remainder is kept in the top of a
// 32-bit register; t[0][n] is the remainder of byte n followed by zero bytes,
// t[k][n] that of byte n followed by k more bytes.
struct Crc24Tables {
    uint32_t t[4][256];
    constexpr Crc24Tables() : t()
    {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t crc = n << 24;
            for (int b = 0; b < 8; b++)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ (0x864CFBu << 8) : crc << 1;
            t[0][n] = crc;
        }
        for (int k = 1; k < 4; k++)
            for (uint32_t n = 0; n < 256; n++)
                t[k][n] = (t[k - 1][n] << 8) ^ t[0][t[k - 1][n] >> 24];
    }
};
static constexpr Crc24Tables crc24;

uint32_t CalculateCRC24(const uint8_t *buf, int len)
{
    uint32_t crc = 0;
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        crc ^= (uint32_t)buf[i] << 24 | (uint32_t)buf[i + 1] << 16 | (uint32_t)buf[i + 2] << 8 | buf[i + 3];
        crc = crc24.t[3][crc >> 24] ^ crc24.t[2][(crc >> 16) & 0xFF] ^ crc24.t[1][(crc >> 8) & 0xFF] ^
              crc24.t[0][crc & 0xFF];
    }
    for (; i < len; i++)
        crc = (crc << 8) ^ crc24.t[0][(crc >> 24) ^ buf[i]];
    return crc >> 8;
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
    // A damaged frame, or a false header that took in the bytes behind it, is
    // refused here: it must reach neither the controller as a frame nor the INS
    // queue, recording or the network.
    if (CalCRC(pMsg->msg, pMsg->header.t_len) != 0) {
        DEBUG_ERR("Decode Novatel message failed! %d");
        return -1;
    }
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
            return 0;
        }
        // Not a frame after all; the caller scans this byte again.
        DEBUG_ERR("RTCM3 msg_len read error!");
        pType->RTCM3 = 0;
        h->h_len = 0;
        return -1;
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

// Parity of a 30-bit word (d1 in bit 29 down to D30 in bit 0) with the equations
// of the GPS navigation message. For each of D25..D30 the data bits it covers
// and whether it takes D29* (else D30*) of the word before; from them, per data
// byte, the six parity bits (D25 highest) that byte contributes.
struct Rtcm2Parity {
    uint8_t byte_par[3][256];
    uint8_t d29_par, d30_par;
    uint8_t rev6[64]; // the six data bits of a 6-of-8 byte, first bit highest
    constexpr Rtcm2Parity() : byte_par(), d29_par(0), d30_par(0), rev6()
    {
        const uint8_t bits[6][16] = {
            {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23},
            {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24},
            {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22},
            {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23},
            {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24},
            {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24},
        };
        const uint8_t uses_d29[6] = {1, 0, 1, 0, 0, 1};
        uint32_t mask[6] = {0, 0, 0, 0, 0, 0};
        for (int j = 0; j < 6; j++) {
            for (int i = 0; i < 16 && bits[j][i]; i++)
                mask[j] |= 1u << (24 - bits[j][i]);
            if (uses_d29[j])
                d29_par = (uint8_t)(d29_par | 1u << (5 - j));
            else
                d30_par = (uint8_t)(d30_par | 1u << (5 - j));
        }
        for (int k = 0; k < 3; k++) {
            for (uint32_t v = 0; v < 256; v++) {
                uint32_t d = v << (16 - 8 * k);
                uint8_t par = 0;
                for (int j = 0; j < 6; j++) {
                    uint32_t x = d & mask[j];
                    int ones = 0;
                    for (; x; x &= x - 1)
                        ones++;
                    par = (uint8_t)(par | (ones & 1) << (5 - j));
                }
                byte_par[k][v] = par;
            }
        }
        for (int b = 0; b < 64; b++) {
            uint8_t r = 0;
            for (int k = 0; k < 6; k++)
                r = (uint8_t)(r << 1 | ((b >> k) & 1));
            rev6[b] = r;
        }
    }
};
static constexpr Rtcm2Parity rtcm2_par;

// The 30-bit word carried by five 6-of-8 bytes.
static uint32_t rtcm2_word_bits(const uint8_t *p)
{
    uint32_t w = 0;
    for (int i = 0; i < 5; i++)
        w = w << 6 | rtcm2_par.rev6[p[i] & 0x3F];
    return w;
}

// The parity bits of word w that disagree (0 when the word is good), given
// D29* and D30* of the word before; *data gets d1..d24, complemented back when
// D30* is set.
static int rtcm2_parity(uint32_t w, int D29s, int D30s, uint32_t *data)
{
    uint32_t d = (w >> 6) & 0xFFFFFF;
    if (D30s)
        d ^= 0xFFFFFF;
    *data = d;
    uint8_t p = rtcm2_par.byte_par[0][d >> 16] ^ rtcm2_par.byte_par[1][(d >> 8) & 0xFF] ^
                rtcm2_par.byte_par[2][d & 0xFF];
    if (D29s)
        p ^= rtcm2_par.d29_par;
    if (D30s)
        p ^= rtcm2_par.d30_par;
    return p ^ (w & 0x3F);
}

static int rtcm2_word_done(BinaryMsg *pMsg, MessageType *pType);

static int rtcm2_refuse(BinaryMsg *pMsg, MessageType *pType)
{
    // The caller scans the attempt's bytes again behind its first byte.
    pType->RTCM2 = 0;
    pMsg->header.msg_len = 0;
    iRTCM2_ByteCounter = 1;
    return -1;
}

// Frames RTCM 2 in the 6-of-8 format. A frame opens on a byte that begins the
// preamble, plain (0x66) or complemented (0x59), and every word is checked
// as soon as its fifth byte is in: the first word's preamble and parity, the
// second word's parity (it gives the number of data words), then the parity of
// every data word. The first word takes D30* from the preamble's form and may
// take either D29* (the byte before it may be anything, even damaged); every
// later word takes both from the last byte of the word before it. Bytes outside
// 0x40..0x7F are no part of a frame: the caller does not offer them.
int DecodeRTCM2XFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType)
{
    if (pMsg == NULL || pType == NULL)
        return -1;
    if (!VALUE_IS_RTCM2X(ch)) {
        iRTCM2_ByteCounter = 1;
        return -1;
    }
    if (pType->RTCM2 == 0) {
        if (ch != RTCM2X_SYN_ANOTHER_BYTE1 && ch != RTCM2X_SYN_BYTE1) {
            iRTCM2_ByteCounter = 1;
            return -1;
        }
        pMsg->w_index = 0;
        iStartPosRTCM2 = 0;
        store(pMsg, ch);
        ch7_buf[1] = ch;
        iRTCM2_ByteCounter = 2;
        pType->RTCM2 = 1;
        return 0;
    }
    if (pType->RTCM2 > 3 || store(pMsg, ch) != 0)
        return rtcm2_refuse(pMsg, pType);
    if (iRTCM2_ByteCounter < 6)
        ch7_buf[iRTCM2_ByteCounter] = ch;
    if (++iRTCM2_ByteCounter < 6)
        return 0;
    return rtcm2_word_done(pMsg, pType);
}

// The word whose five bytes were just stored: checked, and the frame's state
// moved on.
static int rtcm2_word_done(BinaryMsg *pMsg, MessageType *pType)
{
    BinaryHeader *h = &pMsg->header;
    uint8_t ch = pMsg->msg[pMsg->w_index - 1];
    // A whole word: window places 1 to 5, the word before's last byte at 0.
    const uint8_t *word = pMsg->msg + pMsg->w_index - 5;
    uint32_t w = rtcm2_word_bits(word);
    uint32_t d = 0;
    if (pType->RTCM2 == 1) {
        int D30s = word[0] == RTCM2X_SYN_BYTE1;
        if ((rtcm2_parity(w, 0, D30s, &d) != 0 && rtcm2_parity(w, 1, D30s, &d) != 0) || (d >> 16) != 0x66) {
            DEBUG_ERR("ERROR");
            return rtcm2_refuse(pMsg, pType);
        }
        h->msg_id = (uint16_t)((d >> 10) & 0x3F);
        if (h->msg_id == 0) {
            // Type 0 is no message; refused rather than grown.
            DEBUG_ERR("ERROR");
            return rtcm2_refuse(pMsg, pType);
        }
        pType->RTCM2 = 2;
    } else {
        uint8_t last = ch7_buf[0];
        if (rtcm2_parity(w, (last >> 4) & 1, (last >> 5) & 1, &d) != 0) {
            DEBUG_ERR("Parity error: mode == 2");
            return rtcm2_refuse(pMsg, pType);
        }
        if (pType->RTCM2 == 2) {
            h->msg_len = (uint16_t)(5 * ((d >> 3) & 0x1F));
            if (h->msg_len == 0) {
                DEBUG_ERR("ERROR");
                return rtcm2_refuse(pMsg, pType);
            }
            pType->RTCM2 = 3;
        } else if (pMsg->w_index == iStartPosRTCM2 + 10 + h->msg_len) {
            h->t_len = pMsg->w_index;
            pMsg->time = GetTimestamp();
            h->time = pMsg->time;
            h->available = 1;
        }
    }
    // The next word's D29* and D30* are the last bits of this one.
    ch7_buf[0] = ch;
    iRTCM2_ByteCounter = 1;
    return 0;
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

// Puts n bytes in front of what q still holds.
static void replay_front(ReplayQueue *q, const uint8_t *b, int n)
{
    int rest = q->len - q->pos;
    if (n < 0)
        n = 0;
    if (n + rest > REPLAY_MAX) {
        // Cannot happen: a queue never holds more than one attempt's bytes.
        printf("board stream: %d bytes not scanned again\r\n", n + rest - REPLAY_MAX);
        n = REPLAY_MAX - rest;
    }
    memmove(q->buf + n, q->buf + q->pos, (size_t)rest);
    memcpy(q->buf, b, (size_t)n);
    q->pos = 0;
    q->len = n + rest;
}

// Hands a completed correction frame on; the text line open around it (a
// prefix found inside the frame) goes with it. Other correction framers keep
// what they have: each attempt is judged by its own check.
static void deliver_correction(BinaryMsg *rec, int (*consumer)(BinaryMsg *))
{
    pt_flush();
    BTbuff_send();
    consumer(rec);
    clear_binmsg(rec);
    if (msg_type.ASCII) {
        clear_nmeamsg(&nmea_msg);
        msg_type.ASCII = 0;
    }
}

static void rtcm3_step(uint8_t ch)
{
    if (!msg_type.RTCM3 && ch != RTCM3X_SYN_BYTE1)
        return;
    int r = DecodeRTCM3XFormatMsg(ch, &rtcm3_msg, &msg_type);
    if (rtcm3_msg.header.available) {
        msg_type.RTCM3 = 0;
        deliver_correction(&rtcm3_msg, gnss_consumers.rtcm3);
    } else if (r == -1) {
        replay_front(&rtcm3_q, rtcm3_msg.msg + 1, rtcm3_msg.w_index - 1);
        clear_binmsg(&rtcm3_msg);
        msg_type.RTCM3 = 0;
    }
}

static void rtcm2_result(int r);

static void rtcm2_step(uint8_t ch)
{
    if (!msg_type.RTCM2 && ch != RTCM2X_SYN_ANOTHER_BYTE1 && ch != RTCM2X_SYN_BYTE1)
        return;
    rtcm2_result(DecodeRTCM2XFormatMsg(ch, &rtcm2_msg, &msg_type));
}

static void rtcm2_result(int r)
{
    if (rtcm2_msg.header.available) {
        msg_type.RTCM2 = 0;
        deliver_correction(&rtcm2_msg, gnss_consumers.rtcm2);
    } else if (r == -1) {
        replay_front(&rtcm2_q, rtcm2_msg.msg + 1, rtcm2_msg.w_index - 1);
        clear_binmsg(&rtcm2_msg);
        msg_type.RTCM2 = 0;
    }
}

static void cmr_step(uint8_t ch)
{
    if (msg_type.CMR || (ch == 0x93 && cmr_hist[1] == RTCMCMR_SYN_BYTE1 && cmr_hist[2] == 0x00)) {
        int r = DecodeCMRFormatMsg(ch, &cmr_msg, &msg_type, cmr_hist);
        if (cmr_msg.header.available) {
            msg_type.CMR = 0;
            deliver_correction(&cmr_msg, gnss_consumers.cmr);
        } else if (r == -1) {
            // Behind 02 00 93 the scan goes on with 00 93 as its history.
            int n = cmr_msg.w_index;
            if (n > 3)
                replay_front(&cmr_q, cmr_msg.msg + 3, n - 3);
            clear_binmsg(&cmr_msg);
            msg_type.CMR = 0;
            cmr_hist[1] = 0x00;
            cmr_hist[2] = 0x93;
            return;
        }
    }
    cmr_hist[0] = cmr_hist[1];
    cmr_hist[1] = cmr_hist[2];
    cmr_hist[2] = ch;
}

// Every byte outside binary frames goes to each correction framer: a byte that
// might open a frame of one kind never keeps it from the others.
static void correction_byte(uint8_t ch)
{
    if (correction_mask & 1) {
        rtcm3_step(ch);
        while (rtcm3_q.pos < rtcm3_q.len)
            rtcm3_step(rtcm3_q.buf[rtcm3_q.pos++]);
    }
    if ((correction_mask & 2) && VALUE_IS_RTCM2X(ch)) {
        rtcm2_step(ch);
        while (rtcm2_q.pos < rtcm2_q.len)
            rtcm2_step(rtcm2_q.buf[rtcm2_q.pos++]);
    }
    if (correction_mask & 4) {
        cmr_step(ch);
        while (cmr_q.pos < cmr_q.len)
            cmr_step(cmr_q.buf[cmr_q.pos++]);
    }
}

static inline void shift_hist(uint8_t ch)
{
    sync_hist[0] = sync_hist[1];
    sync_hist[1] = sync_hist[2];
    sync_hist[2] = ch;
}

static void text_byte(uint8_t ch)
{
    if (!msg_type.ASCII && sync_hist[0] != '$' && sync_hist[0] != '#' && sync_hist[0] != 'F' &&
        sync_hist[0] != '[')
        return;
    int r = DecodeNMEAFormatMsg(ch, &nmea_msg, &msg_type, sync_hist);
    if (r == -1) {
        clear_nmeamsg(&nmea_msg);
        msg_type.ASCII = 0;
    } else if (nmea_msg.available) {
        pt_flush();
        BTbuff_send();
        gnss_consumers.line(&nmea_msg);
        clear_nmeamsg(&nmea_msg);
        msg_type.ASCII = 0;
    }
}

// A binary frame that failed (false header, impossible length, wrong CRC):
// its bytes are scanned again from its 0x12 on, which may not open a frame.
static void binary_refused(void)
{
    int n = novatel_msg.w_index - 2;
    replay_front(&stream_q, novatel_msg.msg + 2, n);
    stream_q_front_refused = n > 0;
    clear_binmsg(&novatel_msg);
    msg_type.Novatel = 0;
    memcpy(sync_hist, binary_open_hist, 3);
}

static void decode_byte(uint8_t ch, int refused_sync)
{
    if (msg_type.Novatel) {
        if (DecodeNovatelFormatMsg(ch, &novatel_msg, &msg_type, sync_hist) == -1) {
            binary_refused();
            return;
        }
        if (novatel_msg.header.available) {
            gnss_consumers.binary(&novatel_msg);
            clear_binmsg(&novatel_msg);
            msg_type.Novatel = 0;
            if (msg_type.ASCII) {
                clear_nmeamsg(&nmea_msg);
                msg_type.ASCII = 0;
            }
        }
        shift_hist(ch);
        return;
    }
    if (ch == NOVATEL_SYN_BYTE3 && !refused_sync && sync_hist[1] == NOVATEL_SYN_BYTE1 &&
        sync_hist[2] == NOVATEL_SYN_BYTE2) {
        // The AA 44 before it are in the pass-through; the frame takes them back
        // when it completes.
        pt_flush();
        memcpy(binary_open_hist, sync_hist, sizeof(binary_open_hist));
        DecodeNovatelFormatMsg(ch, &novatel_msg, &msg_type, sync_hist);
        shift_hist(ch);
        return;
    }
    pt_put(ch);
    correction_byte(ch);
    if (ch <= MAX_ASCII_VALUE)
        text_byte(ch);
    shift_hist(ch);
}

// Offers one byte, then whatever a refused binary frame gave back.
static void decode_fresh(uint8_t ch)
{
    decode_byte(ch, 0);
    while (stream_q.pos < stream_q.len) {
        int refused = stream_q.pos == 0 && stream_q_front_refused;
        stream_q_front_refused = 0;
        decode_byte(stream_q.buf[stream_q.pos++], refused);
    }
}

void GNSS_Decode_Byte(uint8_t ch)
{
    decode_fresh(ch);
    pt_flush();
}

static inline void pt_put_run(const uint8_t *p, int n)
{
    if (pt_len + n > (int)sizeof(pt_run))
        pt_flush();
    if (n > (int)sizeof(pt_run)) {
        write_BTbuff_run(p, n);
        return;
    }
    memcpy(pt_run + pt_len, p, (size_t)n);
    pt_len += n;
}

// Bytes that may open a frame of some kind.
struct SpecialBytes {
    uint8_t t[256];
    constexpr SpecialBytes() : t()
    {
        const uint8_t opening[] = {NOVATEL_SYN_BYTE3, RTCM2X_SYN_ANOTHER_BYTE1, RTCM2X_SYN_BYTE1, 0x93,
                                   RTCM3X_SYN_BYTE1};
        for (int i = 0; i < (int)sizeof(opening); i++)
            t[opening[i]] = 1;
    }
};
static constexpr SpecialBytes special;

// Whether the three bytes in h (oldest highest) open a text line on the next.
static inline int text_opens(uint32_t h)
{
    uint8_t first = (uint8_t)(h >> 16);
    if (first != '$' && first != '#' && first != 'F' && first != '[')
        return 0;
    for (const char *p : ASCII_SYNC) {
        if (h == ((uint32_t)(uint8_t)p[0] << 16 | (uint32_t)(uint8_t)p[1] << 8 | (uint8_t)p[2]))
            return 1;
    }
    return 0;
}

// A run of bytes that concern only the frame already open (or nobody): the
// body of an RTCM 3 frame, the words of an RTCM 2 frame, bytes between frames.
// Every framer sees them as the byte-wise path would; only faster. Returns the
// number of bytes taken, 0 when the next byte needs the byte-wise path.
static int plain_run(const uint8_t *p, int m)
{
    if (msg_type.Novatel || msg_type.CMR || msg_type.ASCII || stream_q.pos != stream_q.len)
        return 0;
    uint32_t h = (uint32_t)sync_hist[0] << 16 | (uint32_t)sync_hist[1] << 8 | sync_hist[2];
    int j = 0;
    if (msg_type.RTCM2 == 0 && msg_type.RTCM3 == 0) {
        while (j < m && !special.t[p[j]] && !text_opens(h))
            h = (h << 8 | p[j++]) & 0xFFFFFF;
        if (j == 0)
            return 0;
        pt_put_run(p, j);
    } else if (msg_type.RTCM3 == 3 && rtcm3_msg.w_index >= 5) {
        // The body but its last byte, which the framer must see to move on.
        int limit = rtcm3_msg.header.msg_len + 3 - rtcm3_msg.w_index - 1;
        if (limit > m)
            limit = m;
        if (msg_type.RTCM2 == 0) {
            while (j < limit && !special.t[p[j]] && !text_opens(h))
                h = (h << 8 | p[j++]) & 0xFFFFFF;
            if (j == 0)
                return 0;
            memcpy(rtcm3_msg.msg + rtcm3_msg.w_index, p, (size_t)j);
            rtcm3_msg.w_index = (uint16_t)(rtcm3_msg.w_index + j);
            pt_put_run(p, j);
        } else {
            // An RTCM 2 attempt is open beside it (a preamble byte in the body).
            while (j < limit && !special.t[p[j]] && !text_opens(h)) {
                uint8_t c = p[j++];
                rtcm3_msg.msg[rtcm3_msg.w_index++] = c;
                pt_put(c);
                if (VALUE_IS_RTCM2X(c)) {
                    rtcm2_step(c);
                    while (rtcm2_q.pos < rtcm2_q.len)
                        rtcm2_step(rtcm2_q.buf[rtcm2_q.pos++]);
                }
                h = (h << 8 | c) & 0xFFFFFF;
            }
            if (j == 0)
                return 0;
        }
    } else if (msg_type.RTCM2 && msg_type.RTCM3 == 0) {
        // Nothing in 0x40..0x7F opens a binary, RTCM 3 or CMR frame, and 0x66
        // and 0x59 open nothing while an RTCM 2 frame is open.
        while (j < m && VALUE_IS_RTCM2X(p[j]) && !text_opens(h)) {
            // A whole word at once when one begins here and nothing in it
            // concerns another framer.
            if (iRTCM2_ByteCounter == 1 && msg_type.RTCM2 >= 2 && j + 5 <= m &&
                rtcm2_msg.w_index + 5 <= BINARY_MAX_LEN) {
                uint32_t h5 = h;
                int k = 0;
                for (; k < 5 && VALUE_IS_RTCM2X(p[j + k]) && !text_opens(h5); k++)
                    h5 = (h5 << 8 | p[j + k]) & 0xFFFFFF;
                if (k == 5) {
                    pt_put_run(p + j, 5);
                    memcpy(rtcm2_msg.msg + rtcm2_msg.w_index, p + j, 5);
                    rtcm2_msg.w_index = (uint16_t)(rtcm2_msg.w_index + 5);
                    memcpy(ch7_buf + 1, p + j, 5);
                    iRTCM2_ByteCounter = 6;
                    rtcm2_result(rtcm2_word_done(&rtcm2_msg, &msg_type));
                    while (rtcm2_q.pos < rtcm2_q.len)
                        rtcm2_step(rtcm2_q.buf[rtcm2_q.pos++]);
                    j += 5;
                    h = h5;
                    if (!msg_type.RTCM2)
                        break;
                    continue;
                }
            }
            pt_put(p[j]);
            rtcm2_step(p[j]);
            while (rtcm2_q.pos < rtcm2_q.len)
                rtcm2_step(rtcm2_q.buf[rtcm2_q.pos++]);
            h = (h << 8 | p[j++]) & 0xFFFFFF;
            if (!msg_type.RTCM2)
                break;
        }
        if (j == 0)
            return 0;
    } else {
        return 0;
    }
    for (int k = j >= 3 ? j - 3 : 0; k < j; k++) {
        shift_hist(p[k]);
        cmr_hist[0] = cmr_hist[1];
        cmr_hist[1] = cmr_hist[2];
        cmr_hist[2] = p[k];
    }
    return j;
}

void GNSS_Decode_Bytes(const uint8_t *buf, int n)
{
    int i = 0;
    while (i < n) {
        int k = plain_run(buf + i, n - i);
        if (k > 0) {
            i += k;
            continue;
        }
        // The inside of a binary frame whose length is known goes in at once:
        // no other framer sees it.
        if (msg_type.Novatel && novatel_msg.w_index >= 10 && novatel_msg.w_index + 1 < novatel_msg.header.t_len &&
            stream_q.pos == stream_q.len) {
            int k = novatel_msg.header.t_len - 1 - novatel_msg.w_index;
            if (k > n - i)
                k = n - i;
            memcpy(novatel_msg.msg + novatel_msg.w_index, buf + i, (size_t)k);
            novatel_msg.w_index = (uint16_t)(novatel_msg.w_index + k);
            i += k;
            for (int j = k >= 3 ? i - 3 : i - k; j < i; j++)
                shift_hist(buf[j]);
            continue;
        }
        decode_fresh(buf[i++]);
    }
    pt_flush();
}

void GNSS_Decode_Quiet(void)
{
    // The bytes scanned again may open another frame; it is refused in turn.
    while (msg_type.Novatel) {
        DEBUG_ERR("Decode Novatel message failed!");
        binary_refused();
        while (stream_q.pos < stream_q.len) {
            int refused = stream_q.pos == 0 && stream_q_front_refused;
            stream_q_front_refused = 0;
            decode_byte(stream_q.buf[stream_q.pos++], refused);
        }
    }
    pt_flush();
}

int GNSS_MessageHandle_Pass(pUartInfo pUart)
{
    static uint32_t seen_overruns;
    static uint8_t chunk[65536];
    static uint64_t last_byte_ms;
    int gap;
    if (gnss_flash_active) {
        // The board's loader is talking to the flasher.
        plat_sleep_ms(1);
        return 0;
    }
    int got = Uart_ring_take(pUart, chunk, sizeof(chunk), &seen_overruns, &gap);
    if (gap) {
        printf("board stream: bytes lost, frames in progress dropped\r\n");
        GNSS_Decoder_Reset();
    }
    if (got <= 0) {
        if (msg_type.Novatel && plat_monotonic_ms() - last_byte_ms >= BINARY_QUIET_MS)
            GNSS_Decode_Quiet();
        plat_sleep_ms(1);
        return 0;
    }
    last_byte_ms = plat_monotonic_ms();
    GNSS_Decode_Bytes(chunk, got);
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
