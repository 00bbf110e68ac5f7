// The cloud client. The main thread connects, runs the step machine one pass a
// second and reconnects after a failed send; the receive thread fills the
// receive ring; the parse thread assembles and dispatches frames. No thread is
// cancelled: each one watches the stop flag between its waits, so none is
// ended while it holds the link mutex.
#include "net/tcpclient.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "board/gnss.h"
#include "controller/command.h"
#include "core/sharememory.h"
#include "net/datacall.h"
#include "plat_clock.h"
#include "util/common.h"
#include "util/debug.h"

static const debug_level debug = DEBUG_LEVEL_ERR;

// The condition variable is set up for monotonic waits before main runs.
CloudLinkCtrl CloudLinkInfo = {
    "", 0, -1, {0}, 0, 0, {0}, 0, {0}, PTHREAD_MUTEX_INITIALIZER, {}, 0,
};
// The link used by CloudLink_Send, CloudLink_Close and the reconnection; TCPClient_Thread sets it
// to the link it was started with.
CloudLinkCtrl *pTCPClientInfo = &CloudLinkInfo;

namespace {
struct CloudLinkInit {
    CloudLinkInit() { Cond_InitMonotonic(&CloudLinkInfo.cond_recv); }
} cloud_link_init;
} // namespace

std::atomic<int> Err_Code{0};
// The step the main thread runs on each pass. TCPClient_Pass repeats the same step until this
// value is changed.
std::atomic<int> stepByStep{0};
// 1 while sending is allowed. An open socket alone is not enough: the main thread raises this only
// after the connection is set up, and until then Write_Msg_To_TcpServer returns -1.
std::atomic<int> flag_tcp{0};
std::atomic<uint32_t> ErrCode_Timer{0};
int upload_mode = NORMAL_FREQUENCY;

static std::atomic<bool> cloud_stop{false};
static pthread_t TCPThread;
// True from a successful start until DestroyTCPClientThread has joined the thread, even when the
// thread has already ended by itself.
static bool tcp_thread_started;
static pthread_t rec_thread, rec_handle_thread;

// Main-thread state.
static int pass_result = 1;
// Passes since the last position report.
static int pass_count;
// Passes counted by position_pass towards its three decisions; not every change of branch clears
// them.
static uint8_t fix_count, nofix_count, lowsat_count;

// Watchdog memory, kept over restarts of the client.
static int Last_ErrCode = 0;
// The step seen by the previous watchdog run that got as far as comparing it; the same step twice
// means no progress.
static int Last_status = -1;

// A send that cannot finish within this time fails.
#define CLOUD_SEND_TIMEOUT_MS 2000
#define CLOUD_CONNECT_TIMEOUT_MS 3000

// Resets the step machine and the watchdog memory only. The socket, the receive ring, flag_tcp and
// the stop flag stay as they are.
void TCPClient_ResetState(void)
{
    pass_result = 1;
    pass_count = 0;
    fix_count = nofix_count = lowsat_count = 0;
    upload_mode = NORMAL_FREQUENCY;
    Last_ErrCode = 0;
    Last_status = -1;
    ErrCode_Timer = 0;
    Err_Code = 0;
    stepByStep = 0;
}

// Waits ms on the program clock in steps of at most 100 ms; false when the
// client was asked to stop.
static bool cloud_sleep(uint32_t ms)
{
    // 250 ms becomes steps of 100, 100 and 50, so a stop request is noticed after at most one
    // step. With ms at 0 the call just reports whether a stop was asked for.
    while (ms > 0 && !cloud_stop) {
        uint32_t step = ms > 100 ? 100 : ms;
        plat_sleep_ms(step);
        ms -= step;
    }
    return !cloud_stop;
}

/* ---------------- settings ---------------- */

static bool host_text_ok(const char *h)
{
    // 253 characters is the longest a DNS name can be in text form.
    if (h[0] == 0 || h[0] == '-' || strlen(h) > 253)
        return false;
    for (const char *c = h; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
              *c == '-'))
            return false;
    return true;
}

// Host and port fall back to their defaults independently, so one unusable setting does not
// discard the other.
void Cloud_GetServer(char *host, int hostlen, uint16_t *port)
{
    char v[CLOUD_SETTING_LEN];
    Cloud_GetSetting(CLOUD_HOST_KEY, CLOUD_HOST_DEFAULT, v);
    if (!host_text_ok(v)) {
        printf("cloud host setting unusable: %s kept\r\n", CLOUD_HOST_DEFAULT);
        snprintf(v, sizeof(v), "%s", CLOUD_HOST_DEFAULT);
    }
    snprintf(host, hostlen, "%s", v);
    char def[8];
    snprintf(def, sizeof(def), "%d", Brevacloud_port);
    Cloud_GetSetting(CLOUD_PORT_KEY, def, v);
    char *end = NULL;
    long p = strtol(v, &end, 10);
    // "80x" leaves *end at 'x' and a text without digits leaves end at v; both are refused. A
    // number too large for long comes back as LONG_MAX or LONG_MIN and fails the range check.
    if (end == v || *end != 0 || p < 1 || p > 65535) {
        printf("cloud port setting unusable: %d kept\r\n", Brevacloud_port);
        p = Brevacloud_port;
    }
    *port = (uint16_t)p;
}

/* ---------------- the link ---------------- */

int Write_Msg_To_TcpServer(CloudLinkCtrl *p, const uint8_t *buf, int len)
{
    if (p == NULL || buf == NULL || len <= 0)
        return -1;
    // Held until the whole message is out, so messages of several threads do not mix and
    // CloudLink_Close cannot close the descriptor during the send.
    pthread_mutex_lock(&p->mut_NetTransInfo);
    int sent = 0;
    int fd = p->ClientSocket;
    if (fd < 0 || !flag_tcp) {
        pthread_mutex_unlock(&p->mut_NetTransInfo);
        return -1;
    }
    uint64_t start = plat_monotonic_ms();
    int waits = 0;
    while (sent < len) {
        ssize_t n = send(fd, buf + sent, (size_t)(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += (int)n;
            continue;
        }
        // Two limits apply: 2000 ms on the program clock, and 20 waits of at most 100 ms each. The
        // second one ends the loop even if the program clock does not advance.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && waits < 20 &&
            plat_monotonic_ms() - start < CLOUD_SEND_TIMEOUT_MS) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, CLOUD_SEND_TIMEOUT_MS / 20);
            waits++;
            continue;
        }
        break;
    }
    pthread_mutex_unlock(&p->mut_NetTransInfo);
    // Part of the message may already have left, so the stream cannot simply go on after -1; the
    // main thread answers a failed step by reconnecting.
    if (sent != len) {
        if (debug >= DEBUG_LEVEL_ERR)
            printf("cloud send failed after %d of %d bytes\r\n", sent, len);
        return -1;
    }
    return len;
}

int CloudLink_Send(const uint8_t *frame, int len)
{
    return Write_Msg_To_TcpServer(pTCPClientInfo, frame, len);
}

// Can be called again without harm, since the socket is already -1 then. The receive thread
// compares its descriptor with ClientSocket under the same mutex and so notices the change.
void CloudLink_Close(void)
{
    CloudLinkCtrl *p = pTCPClientInfo;
    pthread_mutex_lock(&p->mut_NetTransInfo);
    flag_tcp = 0;
    if (p->ClientSocket >= 0)
        close(p->ClientSocket);
    p->ClientSocket = -1;
    pthread_mutex_unlock(&p->mut_NetTransInfo);
}

/* ---------------- receive ring ---------------- */

static uint32_t ring_room_locked(const CloudLinkCtrl *p)
{
    // One slot stays empty so that equal indexes can only mean an empty ring. An empty ring has
    // room for CLOUD_RECV_RING_LEN - 1 bytes; with ReadIndex 5 and WriteIndex 3 there is room for
    // 1. Adding the length first keeps the unsigned difference from going below zero.
    return (p->ReadIndex + CLOUD_RECV_RING_LEN - p->WriteIndex - 1) % CLOUD_RECV_RING_LEN;
}

// One bit for each ring slot: slot 10 is bit 2 of byte 1. A set bit says that this byte does not
// follow on from the one before it.
static void ring_mark_locked(CloudLinkCtrl *p, uint32_t i, bool on)
{
    uint8_t bit = (uint8_t)(1u << (i % 8));
    if (on)
        p->RecvBreak[i / 8] |= bit;
    else
        p->RecvBreak[i / 8] &= (uint8_t)~bit;
}

// Stores what fits and returns that count. With 10 bytes and room for 6 it stores 6, and the
// pending flag then puts the break mark on the next byte stored by a later call.
static int ring_put_locked(CloudLinkCtrl *p, const uint8_t *buf, int len)
{
    int n = 0;
    for (; n < len; n++) {
        uint32_t next = (p->WriteIndex + 1) % CLOUD_RECV_RING_LEN;
        if (next == p->ReadIndex)
            break;
        p->RecvBuffer[p->WriteIndex] = buf[n];
        ring_mark_locked(p, p->WriteIndex, p->RecvBreakPending != 0);
        p->RecvBreakPending = 0;
        p->WriteIndex = next;
    }
    // What comes after a loss does not follow on from what came before it.
    if (n < len)
        p->RecvBreakPending = 1;
    return n;
}

// Also drops a pending break, so it belongs before the threads start, when the parser is about to
// be reset anyway.
static void ring_clear_locked(CloudLinkCtrl *p)
{
    p->ReadIndex = p->WriteIndex = 0;
    memset(p->RecvBreak, 0, sizeof(p->RecvBreak));
    p->RecvBreakPending = 0;
}

int Net_ReceiveData_WriteBuf(CloudLinkCtrl *p, const uint8_t *buf, int len)
{
    if (p == NULL || buf == NULL || len < 0)
        return -1;
    pthread_mutex_lock(&p->mut_NetTransInfo);
    int n = ring_put_locked(p, buf, len);
    // A broadcast, because the parse thread waiting for bytes and the receive thread waiting for
    // room share this condition variable.
    pthread_cond_broadcast(&p->cond_recv);
    pthread_mutex_unlock(&p->mut_NetTransInfo);
    if (n < len)
        printf("cloud receive ring full: %d bytes dropped\r\n", len - n);
    return n;
}

// Bytes already in the ring are kept and still parsed as part of the old connection; the mark
// falls on the next byte stored.
void Net_ReceiveData_NewConnection(CloudLinkCtrl *p)
{
    pthread_mutex_lock(&p->mut_NetTransInfo);
    p->RecvBreakPending = 1;
    pthread_mutex_unlock(&p->mut_NetTransInfo);
}

// 0 means the peer closed the connection, and -1 covers both an error and nothing to read. The
// caller must pass a len above 0, since a zero-length read also returns 0 and would look like a
// close.
int tcpClient_read(int sock, uint8_t *buf, int len)
{
    ssize_t n = recv(sock, buf, (size_t)len, MSG_DONTWAIT);
    return n < 0 ? -1 : (int)n;
}

void Smart_base_Cmd(void)
{
    GNSS_UnlogAll();
    GNSS_UnAutoPosition(0);
    GNSS_CancelStationMode();
    OEM_DEFAULT_CMD();
}

// A connected socket to the cloud, or -1 (the socket could not be made: -2).
static int cloud_connect_once(CloudLinkCtrl *p)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (debug >= DEBUG_LEVEL_ERR)
            printf("client-%d socket creation failed\r\n", 1);
        return -2;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(p->ServerPort);
    // Accepts only a dotted IPv4 address, so a host name has to be resolved before it gets here.
    if (inet_pton(AF_INET, p->ServerIP, &sa.sin_addr) != 1) {
        close(fd);
        return -1;
    }
    int rc = connect(fd, (struct sockaddr *)&sa, sizeof(sa));
    if (rc != 0 && errno == EINPROGRESS) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        // Stays ETIMEDOUT when poll runs out of time. A refused connection makes the socket
        // writable too, so only SO_ERROR tells success from failure.
        int err = ETIMEDOUT;
        if (poll(&pfd, 1, CLOUD_CONNECT_TIMEOUT_MS) == 1) {
            socklen_t l = sizeof(err);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
        }
        rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connects, retrying every wait_ms until it succeeds; false when asked to stop
// or the socket could not be made.
static bool cloud_connect(CloudLinkCtrl *p, uint32_t wait_ms)
{
    for (;;) {
        if (cloud_stop)
            return false;
        int fd = cloud_connect_once(p);
        // The caller sees the same false as for a stop request: at the first connection this ends
        // the main thread, while cloud_reconnect tries again after a second.
        if (fd == -2)
            return false;
        if (fd >= 0) {
            pthread_mutex_lock(&p->mut_NetTransInfo);
            // The receive thread may read from this socket at once, but sending stays blocked
            // until the caller sets flag_tcp.
            p->ClientSocket = fd;
            // The assembler starts clean on the new connection's first byte.
            p->RecvBreakPending = 1;
            pthread_mutex_unlock(&p->mut_NetTransInfo);
            return true;
        }
        flag_tcp = 0;
        if (debug >= DEBUG_LEVEL_ERR)
            printf("::connection failed.Reason:the server-%s::%d is unavailable\r\n", p->ServerIP, p->ServerPort);
        if (!cloud_sleep(wait_ms))
            return false;
    }
}

// Reconnection after a failed send: the old socket is closed first.
static void cloud_reconnect(void)
{
    CloudLinkCtrl *p = pTCPClientInfo;
    CloudLink_Close();
    while (!cloud_stop) {
        if (cloud_connect(p, 2000))
            break;
        if (!cloud_sleep(1000))
            return;
    }
    if (!cloud_sleep(1000))
        return;
    flag_tcp = 1;
    // A new connection starts again from the login, whatever step the old one had reached.
    stepByStep = UP_LOGIN;
    Smart_base_Cmd();
    Err_Code = 0;
    ErrCode_Timer = GET_TIMER(0);
    // Without this, a pass that sends nothing would still find the old failure and reconnect
    // again.
    pass_result = 1;
}

/* ---------------- receive and parse threads ---------------- */

static void *pthread_rec(void *arg)
{
    CloudLinkCtrl *p = (CloudLinkCtrl *)arg;
    printf("\r\n%s id:%ld\r\n", "pthread_rec", (long)syscall(SYS_gettid));
    uint8_t buf[CLOUD_RECV_RING_LEN];
    while (!cloud_stop) {
        pthread_mutex_lock(&p->mut_NetTransInfo);
        int fd = p->ClientSocket;
        // Only what the ring can hold is read: the rest waits in the socket,
        // so a burst larger than the ring loses nothing.
        if (fd >= 0 && ring_room_locked(p) == 0 && !cloud_stop) {
            // Net_MessageHandle_Pass broadcasts when it has taken bytes out. The 100 ms limit lets
            // the loop see the stop flag even if no signal comes.
            Cond_WaitMs(&p->cond_recv, &p->mut_NetTransInfo, 100);
            pthread_mutex_unlock(&p->mut_NetTransInfo);
            continue;
        }
        pthread_mutex_unlock(&p->mut_NetTransInfo);
        if (fd < 0) {
            poll(NULL, 0, 20);
            continue;
        }
        // Polled without the mutex, so that senders and CloudLink_Close need not wait for incoming
        // data.
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        // Read only while the descriptor is still the link's: a reconnection
        // may have closed it (and the number may already name another file).
        int n = -1;
        pthread_mutex_lock(&p->mut_NetTransInfo);
        uint32_t room = ring_room_locked(p);
        if (p->ClientSocket == fd && room > 0) {
            // Limited to the room just computed under this lock, so ring_put_locked stores every
            // byte read.
            n = tcpClient_read(fd, buf, (int)room);
            if (n > 0) {
                ring_put_locked(p, buf, n);
                pthread_cond_broadcast(&p->cond_recv);
            }
        }
        pthread_mutex_unlock(&p->mut_NetTransInfo);
        if (n > 0)
            continue;
        if (n == 0)
            poll(NULL, 0, 100); // closed by the peer: seen at the next send
        else if (pfd.revents & (POLLNVAL | POLLERR))
            poll(NULL, 0, 20);
    }
    return NULL;
}

void CloudParser_Reset(CloudParser *s)
{
    KWB_StreamReset(&s->stream);
    s->last_byte_ms = plat_monotonic_ms();
}

// Runs on the parse thread after the link mutex has been released, so a handler may itself send
// through CloudLink_Send.
static void dispatch(pKWB_BinaryMsg m, void *ctx)
{
    (void)ctx;
    KWB_Command_Parsing(m);
}

// The stream was cut: the frame being gathered (if any) is dropped, frames
// inside its bytes are still dispatched, and the search starts afresh.
static void parser_cut(CloudParser *s, const char *why)
{
    int dropped = KWB_StreamCut(&s->stream, dispatch, NULL);
    if (dropped > 0)
        printf("cloud frame dropped after %d bytes (%s): searching for the next frame\r\n", dropped, why);
}

// Empties the ring under the mutex and parses the copy after releasing it. Returns the number of
// bytes taken, 0 when none came within wait_ms.
int Net_MessageHandle_Pass(CloudLinkCtrl *p, CloudParser *s, int wait_ms)
{
    // The ring holds at most CLOUD_RECV_RING_LEN - 1 bytes, so one pass always fits in these
    // arrays.
    uint8_t chunk[CLOUD_RECV_RING_LEN];
    bool brk[CLOUD_RECV_RING_LEN];
    int n = 0;
    pthread_mutex_lock(&p->mut_NetTransInfo);
    // Waits once, without a loop: a wake-up with no bytes just returns 0, and the caller tries
    // again.
    if (p->ReadIndex == p->WriteIndex && wait_ms > 0)
        Cond_WaitMs(&p->cond_recv, &p->mut_NetTransInfo, wait_ms);
    while (p->ReadIndex != p->WriteIndex) {
        uint32_t i = p->ReadIndex;
        chunk[n] = p->RecvBuffer[i];
        brk[n++] = (p->RecvBreak[i / 8] >> (i % 8)) & 1;
        ring_mark_locked(p, i, false);
        p->ReadIndex = (i + 1) % CLOUD_RECV_RING_LEN;
    }
    if (n > 0)
        pthread_cond_broadcast(&p->cond_recv); // room for the receive thread
    pthread_mutex_unlock(&p->mut_NetTransInfo);

    if (n == 0) {
        // Silence matters only while a frame is half gathered; between frames the link may stay
        // quiet for any time.
        if (KWB_StreamGathered(&s->stream) > 0 && plat_monotonic_ms() - s->last_byte_ms >= CLOUD_FRAME_IDLE_MS)
            parser_cut(s, "no byte for 5 s");
        KWB_StreamQuiet(&s->stream);
        return 0;
    }
    // Runs of bytes that follow on from each other; a break cuts the stream.
    for (int i = 0, j; i < n; i = j) {
        // With 8 bytes and a break on byte 3, bytes 0 to 2 are fed first, then the stream is cut,
        // then bytes 3 to 7 are fed. A break on byte 0 cuts what earlier passes had gathered.
        if (brk[i])
            parser_cut(s, "cut by a new connection or lost bytes");
        for (j = i + 1; j < n && !brk[j]; j++) {
        }
        KWB_StreamFeed(&s->stream, chunk + i, j - i, dispatch, NULL);
    }
    // After the handlers: a handler's own run time is no silence of the link.
    s->last_byte_ms = plat_monotonic_ms();
    return n;
}

// The parse loop: received bytes to frames and their handlers until the
// client stops.
static void Net_MessageHandle(CloudLinkCtrl *p)
{
    printf("\r\n%s id:%ld\r\n", "Net_MessageHandle", (long)syscall(SYS_gettid));
    static CloudParser parser;
    // The static parser outlives a run of the client, so a half-gathered frame of the last run has
    // to be dropped here.
    CloudParser_Reset(&parser);
    while (!cloud_stop)
        Net_MessageHandle_Pass(p, &parser, 100);
}

static void *pthread_rec_handle(void *arg)
{
    Net_MessageHandle((CloudLinkCtrl *)arg);
    return NULL;
}

/* ---------------- main thread ---------------- */

static int send_msg(int id)
{
    return encode_kelvaro_send_data(id, pTCPClientInfo->SendBuffer);
}

// Sends the periodic position report, then judges the GGA data. Only the report's result goes into
// pass_result; a failed status or account message does not start a reconnection from here.
static void position_pass(void)
{
    switch (GetWorkSpeed()) {
    case 0: upload_mode = LOW_FREQUENCY; break;
    case 1: upload_mode = NORMAL_FREQUENCY; break;
    case 2: upload_mode = QUICK_FREQUENCY; break;
    default: break;
    }
    // The count is tested before it is raised, so a report goes out on every (upload_mode + 2)th
    // pass: an upload_mode of 3 would let the counts 0 to 3 pass and send on 4, the fifth pass.
    if (pass_count++ > upload_mode) {
        printf("upload_mode = %d\n", upload_mode);
        pass_count = 0;
        pass_result = send_msg(UP_POSITION);
    }
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    bool fixed = gga.fix_status == 4 && gga.age <= 9;
    if (fixed) {
        // Fires on the twelfth counted pass, when the old count is 11.
        if (fix_count++ > 10) {
            Err_Code = STAT_AUTH_SUCC;
            send_msg(UP_DIF_STATUS_CODE);
            fix_count = 0;
            send_msg(DIF_ACCOUNT_RECYCLE);
            // Changed only after both messages have been handed over, so the status message goes
            // out while Err_Code is still STAT_AUTH_SUCC.
            Err_Code = STAT_CAP_START_SUCC;
            stepByStep = UP_BASE_MSG;
        }
    } else if (Err_Code == STAT_CAP_START_SUCC || gga.fix_status == 7 || gga.fix_satellite <= 10) {
        // Exactly 10 satellites can enter this branch but count as enough and clear the counters;
        // 9 or fewer count as low.
        if (gga.fix_satellite > 9) {
            fix_count = nofix_count = lowsat_count = 0;
        } else if (lowsat_count++ > 10) {
            Err_Code = ERR_INVALID_PARA;
            send_msg(UP_DIF_STATUS_CODE);
            uint8_t st = STATION_STOP;
            SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &st);
        }
    } else {
        fix_count = 0;
        // Fires when the old count is 31, the 32nd counted pass, and then asks for the account
        // steps again from UP_BASE_MSG.
        if (nofix_count++ > 30) {
            Err_Code = ERR_AUTH_FAIL;
            nofix_count = 0;
            send_msg(DIF_ACCOUNT_RECYCLE);
            stepByStep = UP_BASE_MSG;
        }
    }
}

// Runs the current step once and returns the result of the latest send. The sleep after a step,
// plus the second in the thread loop, spaces repeats about 3 s apart, or 5 s for UP_BASE_MSG.
int TCPClient_Pass(void)
{
    switch (stepByStep.load()) {
    case UP_LOGIN:
        pass_result = send_msg(UP_LOGIN);
        cloud_sleep(2000);
        break;
    case UP_VERSION:
        pass_result = send_msg(UP_VERSION);
        cloud_sleep(2000);
        break;
    case YUN_DIF_ACCOUNT:
        pass_result = send_msg(YUN_DIF_ACCOUNT);
        cloud_sleep(2000);
        break;
    case UP_BASE_MSG:
        pass_result = send_msg(UP_BASE_MSG);
        cloud_sleep(4000);
        break;
    case UP_POSITION:
        position_pass();
        break;
    default: // not connected, or a reboot ordered: nothing is sent
        break;
    }
    // Saved first because cloud_reconnect sets pass_result back to 1.
    int r = pass_result;
    if (pass_result <= 0 && !cloud_stop)
        cloud_reconnect();
    return r;
}

// Brings the link up in order: resolve the host, connect, clear the ring, start the receive and
// parse threads, then run a pass about every second. A stop request ends it at any of the waits.
void *TCPClient_Thread(void *arg)
{
    CloudLinkCtrl *p = arg ? (CloudLinkCtrl *)arg : &CloudLinkInfo;
    stepByStep = NO_BEGIN;
    if (!cloud_sleep(3000))
        return NULL;
    Smart_base_Cmd();
    pTCPClientInfo = p;
    p->Available = 0;
    printf("\r\n%s id:%ld\r\n", "TCPClient_Thread", (long)syscall(SYS_gettid));

    char host[CLOUD_SETTING_LEN];
    uint16_t port;
    Cloud_GetServer(host, sizeof(host), &port);
    // Holds the longest dotted IPv4 text, 15 characters, and its terminating zero.
    char ip[16];
    while (cloud_calls.domain_to_ip(host, ip, sizeof(ip)) == NULL) {
        if (!cloud_sleep(1000))
            return NULL;
    }
    snprintf(p->ServerIP, sizeof(p->ServerIP), "%s", ip);
    p->ServerPort = port;
    printf("*** IP:%s;Port:%d ***\n", p->ServerIP, p->ServerPort);

    if (!cloud_connect(p, 1000))
        return NULL;
    flag_tcp = 1;
    stepByStep = UP_LOGIN;
    pass_result = 1;
    ErrCode_Timer = GET_TIMER(0);
    pthread_mutex_lock(&p->mut_NetTransInfo);
    // Done before the two threads exist, so neither can see the ring change under it.
    ring_clear_locked(p);
    pthread_mutex_unlock(&p->mut_NetTransInfo);
    if (pthread_create(&rec_thread, NULL, pthread_rec, p) != 0) {
        printf("create thread error\r\n");
        return NULL;
    }
    if (pthread_create(&rec_handle_thread, NULL, pthread_rec_handle, p) != 0) {
        printf("create thread error\r\n");
        // The receive thread is already running and has to end before this return, because
        // Available is still 0 and DestroyTCPClientThread would not join it.
        cloud_stop = true;
        pthread_join(rec_thread, NULL);
        return NULL;
    }
    // Tells DestroyTCPClientThread that both helper threads exist and must be joined.
    p->Available = 1;

    while (!cloud_stop) {
        TCPClient_Pass();
        cloud_sleep(1000);
    }
    return NULL;
}

int Creat_TCPClient_WorkThread(void)
{
    if (tcp_thread_started)
        return -1;
    // Cleared before the thread is created; otherwise a restarted client would see the last stop
    // request and end at once.
    cloud_stop = false;
    Err_Code = 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    int rc = pthread_create(&TCPThread, &attr, TCPClient_Thread, &CloudLinkInfo);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        printf("create thread error\r\n");
        return -1;
    }
    tcp_thread_started = true;
    return 0;
}

// Must not be called from one of the client's own threads, since it joins them. It can also wait
// for a send in progress, which holds the mutex.
void DestroyTCPClientThread(unsigned char num)
{
    if (num != 1 && num != 2) {
        if (debug >= DEBUG_LEVEL_ERR)
            printf("Destroy client number:%d error!\r\n", num);
        return;
    }
    if (num == 2)
        return; // the second link carries no cloud client
    CloudLinkCtrl *p = &CloudLinkInfo;
    cloud_stop = true;
    pthread_mutex_lock(&p->mut_NetTransInfo);
    // Shut down, not closed: this wakes a thread polling the socket while the descriptor number
    // stays taken until all threads have ended.
    if (p->ClientSocket >= 0)
        shutdown(p->ClientSocket, SHUT_RDWR);
    pthread_cond_broadcast(&p->cond_recv);
    pthread_mutex_unlock(&p->mut_NetTransInfo);
    if (tcp_thread_started) {
        // The main thread is joined first because it creates the other two and sets Available;
        // only after that is the test below final.
        pthread_join(TCPThread, NULL);
        tcp_thread_started = false;
    }
    if (p->Available == 1) {
        pthread_join(rec_thread, NULL);
        pthread_join(rec_handle_thread, NULL);
        p->Available = 0;
        if (debug >= DEBUG_LEVEL_INFO)
            printf("TCPClient%d_Thread cancel success!\r\n", num);
    }
    CloudLink_Close();
    uint8_t link = 0;
    SetMonitorParaToShareMemory(ENTRY_TCP1_LINK, &link);
}

/* ---------------- watchdog ---------------- */

void Err_code_timer(void)
{
    // Code and step are copied once, so changes by other threads during the run do not mix two
    // states.
    int code = Err_Code;
    int step = stepByStep;
    printf("**********Err_code_timer *** ERR_CODE = %d****stepByStep = %d*******\r\n", code, step);
    // A new error code is reported once. While it stays the same, later runs go on to the check
    // for a step that does not move.
    if (code != 0 && code != Last_ErrCode) {
        Last_ErrCode = code;
        encode_kelvaro_send_data(UP_DIF_STATUS_CODE, NULL);
        ErrCode_Timer = 0;
        if (code == ERR_EXHAUST_ACC || code == ERR_CALL_API_FAIL) {
            plat_sleep_ms(1000);
            stepByStep = UP_POSITION;
        }
        return;
    }
    ErrCode_Timer = GET_TIMER(0);
    // A login without an answer shows the path: one run records UP_LOGIN, the next finds it again
    // and sets ERR_CALL_API_FAIL, and a third, if that code is new to it, reports it and moves on
    // to UP_POSITION.
    if (step == Last_status) {
        if (step == NO_BEGIN)
            Err_Code = NET_Status == 1 ? ERR_NET_UNAVAILABLE : STAT_UNKNOWN;
        else if (step == UP_LOGIN || step == UP_VERSION || step == YUN_DIF_ACCOUNT || step == UP_BASE_MSG)
            Err_Code = ERR_CALL_API_FAIL;
        if (step != NO_BEGIN && step != UP_POSITION)
            encode_kelvaro_send_data(UP_DIF_STATUS_CODE, NULL);
        else if (step == UP_POSITION)
            ErrCode_Timer = 0;
    }
    Last_status = step;
}

// Does nothing until the timer runs out; Err_code_timer sets the timer anew on each of its paths.
void Err_code_timer_Check(void)
{
    if (TIMER_STATUS(ErrCode_Timer, 20000) == TIMER_TIMEOUT)
        Err_code_timer();
}

// Wall-clock milliseconds since 1970: 1 s and 250000000 ns give 1250. The value can jump when the
// system clock is set, so it does not suit measuring intervals.
uint64_t timestamp(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}
