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

// Resets the state and the counts; the bytes of the frame stay in msg until
// overwritten (the stream searches a refused frame's bytes again).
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
        uint32_t crc = CalCRC(p->msg, (int)n);
        if (crc != get_be32(p->msg + n)) {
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

void KWB_StreamReset(KWB_Stream *s)
{
    KWB_ClearMsg(&s->msg);
    memset(s->last3, 0, sizeof(s->last3));
    s->again_len = 0;
}

// Puts n bytes in front of those still to be offered. They always fit: what
// waits is the tail of one frame that was being gathered (at most
// KWB_FRAME_MAX_LEN bytes and the byte that ended it).
static void stream_again(KWB_Stream *s, const uint8_t *b, uint32_t n)
{
    uint32_t room = (uint32_t)sizeof(s->again) - s->again_len;
    if (n > room) {
        printf("cloud stream: %u bytes not searched again\r\n", (unsigned)(n - room));
        n = room;
    }
    while (n > 0)
        s->again[s->again_len++] = b[--n];
}

// Offers one byte; a complete frame goes to the handler. 1 when a frame was
// refused: its bytes after its first one then wait to be searched again, with
// the sync history cleared so that its own start is not found once more.
static int stream_offer(KWB_Stream *s, uint8_t b, KWB_FrameHandler handler, void *ctx)
{
    pKWB_BinaryMsg m = &s->msg;
    bool gathering = m->available == KWB_INFO_SYN;
    uint32_t had = m->w_index;
    int r = DecodeKWBFormatMsg(b, m, s->last3);
    s->last3[0] = s->last3[1];
    s->last3[1] = s->last3[2];
    s->last3[2] = b;
    if (r < 0) {
        if (gathering && had > 1) {
            // The refused frame: msg[0..had) and b (which msg[had] may hold).
            stream_again(s, &b, 1);
            stream_again(s, m->msg + 1, had - 1);
            memset(s->last3, 0, sizeof(s->last3));
        }
        return 1;
    }
    if (m->available == KWB_INFO_END) {
        if (handler != NULL)
            handler(m, ctx);
        KWB_ClearMsg(m);
    }
    return 0;
}

int KWB_StreamFeed(KWB_Stream *s, const uint8_t *bytes, int n, KWB_FrameHandler handler, void *ctx)
{
    if (s == NULL)
        return 0;
    int refused = 0;
    for (int i = 0; s->again_len > 0 || (bytes != NULL && i < n);) {
        uint8_t b = s->again_len > 0 ? s->again[--s->again_len] : bytes[i++];
        refused += stream_offer(s, b, handler, ctx);
    }
    return refused;
}

int KWB_StreamCut(KWB_Stream *s, KWB_FrameHandler handler, void *ctx)
{
    if (s == NULL)
        return 0;
    int dropped = 0;
    // Each round starts one byte further on, so the rounds end.
    while (s->msg.available == KWB_INFO_SYN) {
        uint32_t had = s->msg.w_index;
        if (dropped == 0)
            dropped = (int)had;
        KWB_ClearMsg(&s->msg);
        memset(s->last3, 0, sizeof(s->last3));
        if (had > 1)
            stream_again(s, s->msg.msg + 1, had - 1);
        KWB_StreamFeed(s, NULL, 0, handler, ctx);
    }
    memset(s->last3, 0, sizeof(s->last3));
    return dropped;
}
