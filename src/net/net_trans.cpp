#include "net/net_trans.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/sample.h"
#include "core/sharememory.h"
#include "plat_clock.h"

TCPClientCtrlInfo TCPClientInfo[TCPTRANS_THREAD_NUM];
TCPServerEpollInfo TCPServerInfo[TCPTRANS_THREAD_NUM];
NtripServerCtrlInfo NtripServerInfo;
std::atomic<int> TCPServerNotifyFd[TCPTRANS_THREAD_NUM] = {{-1}, {-1}};

static void init_trans(pNetTransInfo t)
{
    memset(t, 0, sizeof(*t));
    pthread_mutex_init(&t->mut_NetTransInfo, NULL);
}

void NetworkTrans_InitTCPServerTransInfo(void)
{
    for (auto &s : TCPServerInfo)
        init_trans(&s.TCPServerTrans);
}

void NetworkTrans_InitTCPClientTransInfo(void)
{
    for (int i = 0; i < TCPTRANS_THREAD_NUM; i++) {
        init_trans(&TCPClientInfo[i].TCPClientTrans);
        TCPClientInfo[i].num = (uint8_t)(i + 1);
    }
}

void NetworkTrans_InitNtripServerTransInfo(void)
{
    memset(&NtripServerInfo, 0, sizeof(NtripServerInfo));
    pthread_mutex_init(&NtripServerInfo.mut_NtripServerInfo, NULL);
}

/* ---------------- rate rule ---------------- */

int32_t NetworkTrans_Period(int8_t interval)
{
    if (interval == 0)
        return -1;
    if (interval == INTERVAL_EVERY_MESSAGE)
        return 0;
    if (interval < 0)
        return -(int32_t)interval * 1000;
    return 1000 / interval;
}

int NetworkTrans_RateDue(uint32_t period, uint32_t last, uint32_t now, uint32_t modulus)
{
    if (period == 0 || last == now)
        return 1;
    uint32_t r;
    if (modulus == 0)
        r = now - last; // unsigned arithmetic wraps at 2^32
    else if (last < now)
        r = now - last;
    else
        r = now + modulus - last;
    return r >= period || r + TIME_OFFSET >= period;
}

// Positive rates that do not divide the second (3 Hz: 333 ms) have no exact
// grid in GPS milliseconds; there the first epoch of each slot of the second
// goes out. The stamp then holds the epoch's milliseconds + 1 (0: none yet).
int NetworkTrans_RangeDue(int8_t interval, uint32_t *stamp, uint32_t gps_ms)
{
    int32_t d = NetworkTrans_Period(interval);
    if (d < 0)
        return 0;
    if (d == 0) {
        *stamp = gps_ms;
        return 1;
    }
    if (interval > 0 && 1000 % interval != 0) {
        uint32_t slot = (gps_ms % 1000) * (uint32_t)interval / 1000;
        if (*stamp != 0) {
            uint32_t last = *stamp - 1;
            uint32_t last_slot = (last % 1000) * (uint32_t)interval / 1000;
            if (last / 1000 == gps_ms / 1000 && last_slot == slot)
                return 0;
        }
        *stamp = gps_ms + 1;
        return 1;
    }
    if (gps_ms % (uint32_t)d != 0)
        return 0;
    *stamp = gps_ms;
    return 1;
}

/* ---------------- rings ---------------- */

int NetTrans_RingWrite(uint8_t *ring, uint32_t size, uint32_t *w, const uint8_t *src, uint32_t n)
{
    if (n >= size || *w >= size)
        return -1;
    uint32_t first = size - *w;
    if (n < first) {
        memcpy(ring + *w, src, n);
        *w += n;
    } else {
        memcpy(ring + *w, src, first);
        memcpy(ring, src + first, n - first);
        *w = n - first;
    }
    return 0;
}

static uint32_t frame_gps_ms(const BinaryMsg *b)
{
    uint32_t ms;
    memcpy(&ms, b->msg + 16, 4);
    return ms;
}

static int find_row(pMsgCfgPara rows, uint16_t count, uint16_t id)
{
    for (uint16_t i = 0; i < count; i++)
        if (rows[i].MsgID == id && rows[i].Available)
            return i;
    return -1;
}

// Bytes of one message to queue for a table type; NULL when the message is
// dropped. Lines go only to the NMEA table, frames only to the others.
static const uint8_t *bytes_to_queue(uint8_t type, pBinaryMsg b, pNMEAMsg l, uint32_t *n)
{
    if (type == NMEA_DS_TYPE) {
        *n = l->w_index;
        return l->msg;
    }
    if (b->header.t_len > BINARY_MAX_LEN)
        return NULL;
    if (type == BINEX_DS_TYPE) {
        // The body alone: no 28-byte header, no CRC, no pad bytes.
        uint32_t t_len = b->header.t_len, pad = b->msg[25];
        if (t_len <= 31 || pad > 3 || t_len < BINMSGHEADER_LEN + BINMSGCRC_LEN + pad + 1)
            return NULL;
        *n = t_len - pad - 32;
        return b->msg + BINMSGHEADER_LEN;
    }
    *n = b->header.t_len;
    return b->msg;
}

int NetworkTrans_TCPHandle(pBinaryMsg pBMsg, pNMEAMsg pNMsg, unsigned char tcp_num)
{
    if ((pBMsg == NULL) == (pNMsg == NULL) || (tcp_num != 1 && tcp_num != 2))
        return -1;
    uint8_t entry = tcp_num == 1 ? ENTRY_TCP1_CONFIG : ENTRY_TCP2_CONFIG;
    static EthTCPConfig tcp; // board decoder thread only
    memset(&tcp, 0, sizeof(tcp));
    if (GetReceiverConfigParaFromShareMemory(entry, &tcp) != 0)
        return -1;
    uint8_t type = tcp.TCPDSPara.Switch.Type;
    uint16_t count = 0;
    pMsgCfgPara rows = TransDSGroup(&tcp.TCPDSPara, type, &count);
    if (rows == NULL)
        return 1;
    if ((type == NMEA_DS_TYPE) != (pNMsg != NULL))
        return -1;
    uint16_t id = pBMsg ? pBMsg->header.msg_id : pNMsg->msg_id;
    int row = find_row(rows, count, id);
    if (row < 0)
        return -1;
    int32_t d = NetworkTrans_Period(rows[row].Interval);
    if (d < 0)
        return -1;
    uint32_t stamp;
    if (pBMsg && id == RANGECMP_ID) {
        stamp = rows[row].time;
        if (!NetworkTrans_RangeDue(rows[row].Interval, &stamp, frame_gps_ms(pBMsg)))
            return -1;
    } else {
        // Milliseconds on the monotonic clock: no wrap within any period, and
        // 0 stays "never output".
        stamp = (uint32_t)plat_monotonic_ms();
        if (stamp == 0)
            stamp = 1;
        if (rows[row].time != 0 && !NetworkTrans_RateDue((uint32_t)d, rows[row].time, stamp, 0))
            return -1;
    }
    SetReceiverTCPMsgSampleTimestamp(entry, type, (uint16_t)row, (int)stamp);

    pNetTransInfo ring;
    if (tcp.WorkMode == TCP_SERVER_MODE)
        ring = &TCPServerInfo[tcp_num - 1].TCPServerTrans;
    else if (tcp.WorkMode == TCP_CLIENT_MODE)
        ring = &TCPClientInfo[tcp_num - 1].TCPClientTrans;
    else
        return 1;
    uint32_t n = 0;
    const uint8_t *src = bytes_to_queue(type, pBMsg, pNMsg, &n);
    if (src == NULL)
        return 1;
    pthread_mutex_lock(&ring->mut_NetTransInfo);
    int rc = NetTrans_RingWrite(ring->SendBuffer, NET_SENDBUFFER_SIZE, &ring->WriteIndex, src, n);
    if (rc == 0)
        ring->Written += n;
    else
        ring->Dropped++;
    int wake = tcp.WorkMode == TCP_SERVER_MODE ? TCPServerNotifyFd[tcp_num - 1].load() : -1;
    if (rc == 0 && wake >= 0) {
        uint64_t one = 1;
        if (write(wake, &one, sizeof(one)) < 0) {
            // Already signalled: the counter is full.
        }
    }
    pthread_mutex_unlock(&ring->mut_NetTransInfo);
    return rc == 0 ? 0 : 1;
}

int NetworkTrans_NtripServerHandle(pBinaryMsg pBMsg, pNtripServerCtrlInfo pTTrans, unsigned char ns_num)
{
    (void)ns_num;
    if (pBMsg == NULL || pTTrans == NULL)
        return -1;
    static NtripServerConfig ns; // board decoder thread only
    memset(&ns, 0, sizeof(ns));
    if (GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns) != 0)
        return -1;
    uint8_t type = ns.ServerDSPara.Switch.Type;
    uint16_t count = 0;
    pMsgCfgPara rows = DiffDSGroup(&ns.ServerDSPara, type, &count);
    if (rows == NULL)
        return 1;
    int row = find_row(rows, count, pBMsg->header.msg_id);
    if (row < 0 || rows[row].Interval == 0)
        return -1;
    SetReceiverNtripServerMsgSampleTimestamp(type, (uint16_t)row, pBMsg->time);
    uint32_t n = pBMsg->header.t_len;
    if (n > BINARY_MAX_LEN)
        return 1;
    pthread_mutex_lock(&pTTrans->mut_NtripServerInfo);
    int rc = NetTrans_RingWrite(pTTrans->SendBuffer, NTRIPSERVER_SENDBUFFER_SIZE, &pTTrans->WriteIndex,
                                pBMsg->msg, n);
    if (rc == 0)
        pTTrans->Written += n;
    else
        pTTrans->Dropped++;
    pthread_mutex_unlock(&pTTrans->mut_NtripServerInfo);
    return rc == 0 ? 0 : 1;
}

int NetworkTrans_DataHandle(pBinaryMsg pBMsg, pNMEAMsg pNMsg)
{
    if (pBMsg == NULL && pNMsg == NULL)
        return -1;
    if (GetNetworkTransEnableFlagState(ENTRY_TCP1_SELECT))
        NetworkTrans_TCPHandle(pBMsg, pNMsg, 1);
    if (GetNetworkTransEnableFlagState(ENTRY_TCP2_SELECT))
        NetworkTrans_TCPHandle(pBMsg, pNMsg, 2);
    if (GetNetworkTransEnableFlagState(ENTRY_NS_SELECT) && pBMsg != NULL)
        NetworkTrans_NtripServerHandle(pBMsg, &NtripServerInfo, 1);
    return 0;
}

/* ---------------- NTRIP server ring reader ---------------- */

int GetNtripServerTransData(pNtripServerCtrlInfo p, uint8_t *buf)
{
    if (p == NULL || buf == NULL)
        return 0;
    int n = 0;
    pthread_mutex_lock(&p->mut_NtripServerInfo);
    uint64_t pending = p->Written - p->ReadTotal;
    if (pending >= NTRIPSERVER_SENDBUFFER_SIZE) {
        // The writer went round the ring past this reader: what it had not
        // read is gone. Go on at the next whole message.
        p->Laps++;
        printf("ntrip server: ring overrun, %llu bytes lost\r\n", (unsigned long long)pending);
        p->ReadIndex = p->WriteIndex;
        p->ReadTotal = p->Written;
    } else if (p->ReadIndex < p->WriteIndex) {
        n = (int)(p->WriteIndex - p->ReadIndex);
        memcpy(buf, p->SendBuffer + p->ReadIndex, (size_t)n);
        p->ReadIndex = p->WriteIndex;
    } else if (p->WriteIndex < p->ReadIndex) {
        n = (int)(NTRIPSERVER_SENDBUFFER_SIZE - p->ReadIndex);
        memcpy(buf, p->SendBuffer + p->ReadIndex, (size_t)n);
        p->ReadIndex = 0;
    }
    p->ReadTotal += (uint64_t)n;
    pthread_mutex_unlock(&p->mut_NtripServerInfo);
    return n;
}

void NtripServerTrans_ReaderSync(pNtripServerCtrlInfo p)
{
    pthread_mutex_lock(&p->mut_NtripServerInfo);
    p->ReadIndex = p->WriteIndex;
    p->ReadTotal = p->Written;
    pthread_mutex_unlock(&p->mut_NtripServerInfo);
}
