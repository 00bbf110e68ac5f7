// Cloud frames: the writer of outgoing frames, the assembler of received ones
// and the dispatch of a complete frame to its handler.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/cloudframe.h"
#include "net/netmanage.h"
#include "net/tcpclient.h"

#include "board/decode.h"
#include "board/gnss.h"
#include "board/gnssframe.h"
#include "controller/command.h"
#include "plat_clock.h"
#include "util/common.h"
#include "util/debug.h"

static const debug_level debug = DEBUG_LEVEL_ERR;

CloudCalls cloud_calls;

static uint8_t shell_default(const char *commandline)
{
    return SystemCallExe(commandline);
}

void Cloud_Calls_Default(void)
{
    cloud_calls.link_send = CloudLink_Send;
    cloud_calls.link_close = CloudLink_Close;
    cloud_calls.GNSS_SetCurPosition = GNSS_SetCurPosition;
    cloud_calls.Set_SmartBase_station = Set_SmartBase_station;
    cloud_calls.Shutdown_SmartBase_station = Shutdown_SmartBase_station;
    cloud_calls.GNSS_CancelRoverMode = GNSS_CancelRoverMode;
    cloud_calls.GNSS_NtripServerTransferHandle = GNSS_NtripServerTransferHandle;
    cloud_calls.DestroyNtripClientThread = DestroyNtripClientThread;
    cloud_calls.updata_func = updata_func;
    cloud_calls.domain_to_ip = domain_to_ip;
    cloud_calls.post_operate = PostMonitorOperate;
    cloud_calls.SystemBeep = SystemBeep;
    cloud_calls.shell = shell_default;
    cloud_calls.sleep_ms = plat_sleep_ms;
}

namespace {
struct CloudCallsInit {
    CloudCallsInit() { Cloud_Calls_Default(); }
} cloud_calls_init;
} // namespace

/* ---------------- writer ---------------- */

static void put_be16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static uint32_t get_be16(const uint8_t *p)
{
    return ((uint32_t)p[0] << 8) | p[1];
}

static uint32_t get_be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Source and message type of an id; false for ids the receiver never sends
// with a body.
static bool msg_types(int msg_id, uint16_t *source, uint8_t *type)
{
    switch (msg_id) {
    case UP_LOGIN:
    case UP_VERSION:
    case UP_POSITION:
    case UP_BASE_MSG:
    case UP_DIF_STATUS_CODE:
        *source = SOURCE_TYPE_HARDWARE;
        *type = MESSAGE_INFO;
        return true;
    case YUN_ASK_RESET:
        *source = SOURCE_TYPE_CLOUD;
        *type = MESSAGE_RESPONSE;
        return true;
    case YUN_ASK_MODE:
    case YUN_ASK_UPDATA:
    case YUN_ASK_BASE:
    case YUN_RESET_SMART_BASE:
        *source = SOURCE_TYPE_HARDWARE;
        *type = MESSAGE_RESPONSE;
        return true;
    case YUN_DIF_ACCOUNT:
    case DIF_ACCOUNT_RECYCLE:
        *source = SOURCE_TYPE_HARDWARE;
        *type = ORDER_BREVA;
        return true;
    default:
        *source = SOURCE_TYPE_CLOUD;
        *type = ORDER_OEM;
        return false;
    }
}

int kelvaro_build_frame(int msg_id, uint8_t *frame, int cap)
{
    if (frame == NULL || cap < YUN_MSG_HEAD_LENGTH + KWB_CRC_LEN)
        return -1;
    if (cap > KWB_FRAME_BUF_LEN)
        cap = KWB_FRAME_BUF_LEN;
    memset(frame, 0, (size_t)cap);

    uint16_t source = 0;
    uint8_t type = 0;
    bool known = msg_types(msg_id, &source, &type);
    int body_len = 0;
    if (known) {
        char body[KWB_BODY_BUF_LEN];
        body_len = kelvaro_rebuild_data(msg_id, body, (int)sizeof(body));
        if (body_len < 0 || body_len + YUN_MSG_HEAD_LENGTH + KWB_CRC_LEN > cap) {
            printf("cloud message %d not built\r\n", msg_id);
            return -1;
        }
        memcpy(frame + YUN_MSG_HEAD_LENGTH, body, (size_t)body_len);
    }

    pKWB_Header h = (pKWB_Header)frame;
    h->Sync1 = KWB_SYNC1;
    h->Sync2 = KWB_SYNC2;
    h->Sync3 = KWB_SYNC3;
    h->Header_Length = YUN_MSG_HEAD_LENGTH;
    put_be16(h->Msg_id, (uint32_t)msg_id);
    put_be16(h->Source_Type, source);
    h->Msg_Type = type;
    put_be16(h->Msg_Length, (uint32_t)body_len);
    h->Data_Type = known ? DATA_TYPE_JSON : 0;
    uint64_t ems = (uint64_t)utc;
    put_be32(h->Ems, (uint32_t)(ems >> 32));
    put_be32(h->Ems + 4, (uint32_t)ems);
    put_be16(h->Version, VERSION_PROTOCOL);

    int n = YUN_MSG_HEAD_LENGTH + body_len;
    put_be32(frame + n, CalCRC(frame, n));
    return n + KWB_CRC_LEN;
}

int encode_kelvaro_send_data(int msg_id, unsigned char *send_data)
{
    // Without a caller's buffer the frame is built in one of its own from the
    // heap: a thread-local one would take its size from every thread's stack.
    uint8_t *own = NULL;
    if (send_data == NULL && (own = (uint8_t *)malloc(KWB_FRAME_BUF_LEN)) == NULL)
        return -1;
    uint8_t *frame = send_data != NULL ? (uint8_t *)send_data : own;
    int len = kelvaro_build_frame(msg_id, frame, KWB_FRAME_BUF_LEN);
    int rc = len < 0 ? -1 : cloud_calls.link_send(frame, len);
    free(own);
    return rc;
}

/* ---------------- assembler ---------------- */

// Resets the state and the counts of the frame handed to the handlers.
void KWB_ClearMsg(pKWB_BinaryMsg p)
{
    if (p == NULL)
        return;
    memset(&p->header, 0, sizeof(p->header));
    p->w_index = 0;
    p->time = 0;
    p->available = KWB_INFO_WAIT;
}

static int refuse(pKWB_BinaryMsg p)
{
    KWB_ClearMsg(p);
    return -1;
}

int DecodeKWBFormatMsg(uint8_t byte, pKWB_BinaryMsg p, const uint8_t *last3)
{
    if (p == NULL || last3 == NULL)
        return -1;

    if (p->available != KWB_INFO_SYN) {
        // A complete frame left undispatched is dropped by the next byte.
        if (p->available == KWB_INFO_END)
            KWB_ClearMsg(p);
        if (byte == KWB_SYNC3 && last3[1] == KWB_SYNC1 && last3[2] == KWB_SYNC2) {
            p->msg[0] = KWB_SYNC1;
            p->msg[1] = KWB_SYNC2;
            p->msg[2] = KWB_SYNC3;
            p->w_index = 3;
            p->available = KWB_INFO_SYN;
        }
        return 0;
    }

    if (p->w_index >= KWB_FRAME_MAX_LEN) {
        printf("Decode KWB message failed!\r\n");
        return refuse(p);
    }
    p->msg[p->w_index++] = byte;

    if (p->w_index == 11) {
        p->header.h_len = p->msg[3];
        p->header.msg_id = (uint16_t)get_be16(p->msg + 4);
        p->header.msg_len = (uint16_t)get_be16(p->msg + 9);
        p->header.t_len = (uint32_t)p->header.h_len + p->header.msg_len + KWB_CRC_LEN;
        if (p->header.h_len != YUN_MSG_HEAD_LENGTH) {
            printf("Decode KWB message failed! header length %u\r\n", p->header.h_len);
            return refuse(p);
        }
        if (p->header.t_len > KWB_FRAME_MAX_LEN) {
            printf("Decode KWB message failed! %u\r\n", (unsigned)p->header.t_len);
            return refuse(p);
        }
        return 0;
    }

    if (p->w_index > 11 && p->w_index == p->header.t_len) {
        uint32_t n = p->header.t_len - KWB_CRC_LEN;
        if (CalCRC(p->msg, (int)n) != get_be32(p->msg + n)) {
            printf("Decode KWB message failed! message %u: bad CRC\r\n", p->header.msg_id);
            return refuse(p);
        }
        p->header.available = 1;
        p->time = GetTimestamp();
        p->available = KWB_INFO_END;
    }
    return 0;
}

int KWB_Command_Parsing(pKWB_BinaryMsg p)
{
    if (p == NULL || p->available != KWB_INFO_END)
        return -1;
    switch (p->header.msg_id) {
    case UP_LOGIN:
    case UP_VERSION:
    case UP_POSITION:
    case YUN_ASK_FRESET:
    case DIF_ACCOUNT_RECYCLE:
    case UP_BASE_MSG:
        return RcvResponseMsg(p);
    case YUN_ASK_RESET:
    case YUN_ASK_MODE:
    case YUN_ASK_UPDATA:
    case YUN_ASK_BASE:
    case YUN_RESET_SMART_BASE:
        return RcvCmdMsg(p);
    case YUN_DIF_ACCOUNT:
        if (stepByStep != YUN_DIF_ACCOUNT) {
            DEBUG_ERR("correction account outside its step: ignored");
            return -1;
        }
        return RcvDifCount(p);
    default:
        return -1;
    }
}

/* ---------------- stream ---------------- */

#define WIN_MASK (KWB_WINDOW_LEN - 1u)
#define STARTS_MASK (KWB_STARTS_LEN - 1u)
static_assert((KWB_WINDOW_LEN & WIN_MASK) == 0, "the window's length is a power of two");
static_assert((KWB_STARTS_LEN & STARTS_MASK) == 0, "the starts' length is a power of two");

// The CRC register is linear: after bytes B that follow a register r it
// holds zeros(r, |B|) ^ (the register after B from 0), where zeros(r, n) is r
// carried through n zero bytes, r times x^(8n) modulo the polynomial. So the
// CRC of the bytes from position a up to b is reg[b] ^ zeros(reg[a], b - a).

// a times b modulo the polynomial, both bit-reflected as the register is
// (the top bit is x^0).
static uint32_t crc_mult(uint32_t a, uint32_t b)
{
    uint32_t p = 0;
    for (; a != 0; a <<= 1) {
        if (a & 0x80000000u)
            p ^= b;
        b = (b >> 1) ^ (0xEDB88320u & (0u - (b & 1u)));
    }
    return p;
}

// x^(8n) for every length a frame's checked part can have.
struct CrcZeros {
    uint32_t x8n[KWB_FRAME_MAX_LEN];
};
static const CrcZeros crc_zeros_by = [] {
    CrcZeros z;
    z.x8n[0] = 1u << 31;
    for (int n = 1; n < KWB_FRAME_MAX_LEN; n++)
        z.x8n[n] = ulCrcTable[z.x8n[n - 1] & 0xFFu] ^ (z.x8n[n - 1] >> 8);
    return z;
}();

// The CRC of the n bytes at position from, from the registers at its ends.
static uint32_t stream_crc(const KWB_Stream *s, uint32_t from, uint32_t n)
{
    return s->reg[(from + n) & WIN_MASK] ^ crc_mult(crc_zeros_by.x8n[n], s->reg[from & WIN_MASK]);
}

static uint8_t stream_byte(KWB_Stream *s, uint32_t at)
{
    s->examined++;
    return s->win[at & WIN_MASK];
}

void KWB_StreamReset(KWB_Stream *s)
{
    KWB_ClearMsg(&s->msg);
    s->pos = 0;
    s->run = 0;
    s->reg[0] = 0;
    s->first = 0;
    s->count = 0;
    s->due = 0;
    s->head_len = 0;
    s->head_id = 0;
    s->lines_from_ms = 0;
    s->lines = 0;
    s->unshown = 0;
    s->examined = 0;
}

uint32_t KWB_StreamGathered(const KWB_Stream *s)
{
    return s != NULL && s->count > 0 ? s->pos - s->starts[s->first] : 0;
}

void KWB_StreamQuiet(KWB_Stream *s)
{
    if (s == NULL || s->lines == 0 || plat_monotonic_ms() - s->lines_from_ms < 1000)
        return;
    if (s->unshown > 0)
        printf("cloud stream: %u more frames refused\r\n", (unsigned)s->unshown);
    s->lines = 0;
    s->unshown = 0;
}

// Whether a refusal may be said: a few in a second (which ends at the next
// KWB_StreamQuiet after it), the others counted.
static bool refusal_said(KWB_Stream *s)
{
    if (s->lines == 0)
        s->lines_from_ms = plat_monotonic_ms();
    if (s->lines < KWB_REFUSAL_LINES_PER_S) {
        s->lines++;
        return true;
    }
    s->unshown++;
    return false;
}

static void drop_first(KWB_Stream *s)
{
    s->first = (s->first + 1) & STARTS_MASK;
    s->count--;
    s->head_len = 0;
}

// Hands the first start's frame, found whole, to the handler; the starts
// within it are its bytes.
static void deliver_first(KWB_Stream *s, KWB_FrameHandler handler, void *ctx)
{
    uint32_t start = s->starts[s->first], len = s->head_len;
    pKWB_BinaryMsg m = &s->msg;
    uint32_t at = start & WIN_MASK, part = len < KWB_WINDOW_LEN - at ? len : KWB_WINDOW_LEN - at;
    memcpy(m->msg, s->win + at, part);
    memcpy(m->msg + part, s->win, len - part);
    s->examined += len;
    m->header.h_len = m->msg[3];
    m->header.msg_id = (uint16_t)get_be16(m->msg + 4);
    m->header.msg_len = (uint16_t)get_be16(m->msg + 9);
    m->header.t_len = len;
    m->header.available = 1;
    m->w_index = len;
    m->time = GetTimestamp();
    m->available = KWB_INFO_END;
    if (handler != NULL)
        handler(m, ctx);
    KWB_ClearMsg(m);
    uint32_t end = start + len;
    while (s->count > 0 && (int32_t)(s->starts[s->first] - end) < 0)
        drop_first(s);
}

// Decides the frames at the first starts as far as the bytes taken in
// allow, and notes when the first one left can be taken further; at a cut
// the bytes taken in are all there will be, and a frame they do not
// complete is dropped. The number of frames refused.
static int stream_settle(KWB_Stream *s, KWB_FrameHandler handler, void *ctx, bool cut)
{
    int refused = 0;
    while (s->count > 0) {
        uint32_t start = s->starts[s->first];
        uint32_t have = s->pos - start;
        if (s->head_len == 0) {
            if (have < 11) {
                s->due = start + 11;
                if (!cut)
                    break;
                drop_first(s);
                continue;
            }
            uint8_t h_len = stream_byte(s, start + 3);
            uint32_t t_len = (uint32_t)h_len + ((uint32_t)stream_byte(s, start + 9) << 8) +
                             stream_byte(s, start + 10) + KWB_CRC_LEN;
            if (h_len != YUN_MSG_HEAD_LENGTH || t_len > KWB_FRAME_MAX_LEN) {
                if (refusal_said(s)) {
                    if (h_len != YUN_MSG_HEAD_LENGTH)
                        printf("Decode KWB message failed! header length %u\r\n", h_len);
                    else
                        printf("Decode KWB message failed! %u\r\n", (unsigned)t_len);
                }
                refused++;
                drop_first(s);
                continue;
            }
            s->head_len = t_len;
            s->head_id = (uint16_t)(((uint32_t)stream_byte(s, start + 4) << 8) | stream_byte(s, start + 5));
        }
        if (have < s->head_len) {
            s->due = start + s->head_len;
            if (!cut)
                break;
            drop_first(s);
            continue;
        }
        uint32_t n = s->head_len - KWB_CRC_LEN;
        uint32_t stored = 0;
        for (uint32_t k = 0; k < KWB_CRC_LEN; k++)
            stored = (stored << 8) | stream_byte(s, start + n + k);
        if (stream_crc(s, start, n) != stored) {
            if (refusal_said(s))
                printf("Decode KWB message failed! message %u: bad CRC\r\n", s->head_id);
            refused++;
            drop_first(s);
            continue;
        }
        deliver_first(s, handler, ctx);
    }
    return refused;
}

int KWB_StreamFeed(KWB_Stream *s, const uint8_t *bytes, int n, KWB_FrameHandler handler, void *ctx)
{
    if (s == NULL)
        return 0;
    KWB_StreamQuiet(s);
    if (bytes == NULL || n <= 0)
        return 0;
    int refused = 0;
    uint32_t p = s->pos, run = s->run;
    uint32_t r = s->reg[p & WIN_MASK];
    for (int i = 0; i < n; i++) {
        // The byte, the register after it, and a start it completes.
        uint8_t b = bytes[i];
        s->win[p & WIN_MASK] = b;
        r = ulCrcTable[(r ^ b) & 0xFFu] ^ (r >> 8);
        p++;
        s->reg[p & WIN_MASK] = r;
        if (run < 3)
            run++;
        if (b == KWB_SYNC3 && run >= 3 && s->win[(p - 2) & WIN_MASK] == KWB_SYNC2 &&
            s->win[(p - 3) & WIN_MASK] == KWB_SYNC1) {
            s->starts[(s->first + s->count) & STARTS_MASK] = p - 3;
            if (s->count++ == 0)
                s->due = p - 3 + 11;
        }
        if (s->count > 0 && (int32_t)(p - s->due) >= 0) {
            s->pos = p;
            refused += stream_settle(s, handler, ctx, false);
        }
    }
    s->pos = p;
    s->run = run;
    s->examined += (uint32_t)n;
    return refused;
}

int KWB_StreamCut(KWB_Stream *s, KWB_FrameHandler handler, void *ctx)
{
    if (s == NULL)
        return 0;
    KWB_StreamQuiet(s);
    int dropped = (int)KWB_StreamGathered(s);
    stream_settle(s, handler, ctx, true);
    s->run = 0;
    return dropped;
}
