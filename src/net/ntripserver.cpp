/*
 * Runs the NTRIP server thread, which uploads the board's data to a caster after a SOURCE request.
 * Each pass of the thread loop calls attempt, which builds the request, connects, waits for the
 * first reply line and, once accepted, stays in send_receive_loop until the link fails or a stop
 * is requested. The shared reconnect_sec and reconnect_sec_max then decide between an immediate
 * retry, a pause and a final stop. socket_tcp owns the open descriptor, so the helpers return on
 * failure without closing it and close_session does so after the attempt.
 */
#include "net/ntripserver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "controller/btreply.h"
#include "core/sharememory.h"
#include "net/netthread.h"
#include "net/netmanage.h"
#include "net/ntripclient.h"
#include "net/cloudframe.h"
#include "plat_clock.h"

// -1: no socket of ours is open (never 0: descriptor 0 is not ours).
std::atomic<int> socket_tcp{-1};
std::atomic<int> inputmode{INFILE};
// The value 1 asks the thread loop for an immediate retry; larger values lead to the pause in
// reconnect.
std::atomic<int> reconnect_sec{1};
// Zero means that give_up was called and the loop may stop; otherwise it is the ceiling for the
// doubling in reconnect.
std::atomic<int> reconnect_sec_max{256};
std::atomic<int> err_code_timer{0};
// The code that stood in Err_Code before ERR_CAP_NOT_INCLUDE replaced it; attempt puts it back
// when the caster accepts the stream again.
std::atomic<int> Last_Err_code{0};
std::atomic<int> ntrip_server_attempts{0};
std::atomic<int> ntrip_server_send_waits{0};

// Set when the server thread starts, so the helpers can check for a stop and sleep without being
// handed the thread.
static thread_local pNetThread ns_self;

// Why the server gives up; set together with reconnect_sec_max := 0.
static std::atomic<const char *> giveup_reason{""};
// 1 when the reason is the caster's refusal of the request.
static std::atomic<int> giveup_refused{0};

const char *NtripServer_GiveUpReason(void)
{
    return giveup_reason.load();
}

// Just the pointer is stored, so the reason must be a string that stays valid, such as a literal.
// Nothing stops here yet: the thread loop acts on the zero limit after the attempt.
static void give_up(const char *reason, int refused)
{
    giveup_reason = reason;
    giveup_refused = refused;
    reconnect_sec_max = 0;
}

static int stop_requested(void)
{
    return NetThread_StopRequested(ns_self);
}

// Blanks separate the parts of the SOURCE line and a line end finishes it, so neither may occur
// inside the password or mount point. An empty text passes.
static int line_ok(const char *s)
{
    for (; *s; s++)
        if ((uint8_t)*s <= 0x20 || (uint8_t)*s >= 0x7F)
            return 0;
    return 1;
}

int NtripServer_BuildRequest(char *out, int size, const NtripServerConfig *ns)
{
    char pwd[PW_L + 1], mnt[UN_L + 1];
    snprintf(pwd, sizeof(pwd), "%s", ns->UserPwd);
    snprintf(mnt, sizeof(mnt), "%s", ns->MountPoint);
    int n = -1;
    if (line_ok(pwd) && line_ok(mnt))
        n = snprintf(out, (size_t)size, "SOURCE %s /%s\r\nSource-Agent: %s\r\n\r\n", pwd, mnt, NtripClient_Agent());
    memset(pwd, 0, sizeof(pwd));
    if (n < 0 || n >= size || n > NTRIPSERVER_SENDBUFFER_SIZE)
        return -1;
    return n;
}

// Returns 1 for accepted, 0 for refused and -1 while the first line is incomplete. Without a line
// end in 512 bytes the reply counts as refused.
int NtripServer_ReplyAccepted(const char *reply, int len)
{
    const char *eol = (const char *)memchr(reply, '\n', (size_t)len);
    if (eol == NULL)
        return len >= 512 ? 0 : -1;
    // The length leaves out the LF and a CR before it, so both line endings work. "ICY 200 OK\r\n"
    // has its LF at index 11 and gives l = 10, which must match exactly.
    int l = (int)(eol - reply);
    if (l > 0 && reply[l - 1] == '\r')
        l--;
    if (l == 10 && strncmp(reply, "ICY 200 OK", 10) == 0)
        return 1;
    if (l >= 12 && strncmp(reply, "HTTP/1.", 7) == 0 && (reply[7] == '0' || reply[7] == '1') &&
        strncmp(reply + 8, " 200", 4) == 0 && (l == 12 || reply[12] == ' '))
        return 1;
    return 0;
}

void close_session(void)
{
    // Taking the descriptor and storing -1 is a single atomic step, so two calls cannot close the
    // same descriptor twice, and a second call does nothing.
    int fd = socket_tcp.exchange(-1);
    if (fd < 0)
        return;
    if (close(fd) == 0)
        fprintf(stderr, "close tcp socket: successful\n");
    else
        perror("ERROR: close tcp socket");
}

static void send_status_to_cloud(void)
{
    encode_kelvaro_send_data(UP_DIF_STATUS_CODE, NULL);
}

int reconnect(int rec_sec, int rec_sec_max)
{
    fprintf(stderr, "reconnect in <1> minutes\n");
    // The doubled value does not set the pause, which is the fixed NS_RECONNECT_WAIT_MS. With a
    // limit of 256 it runs 4, 8, up to 256 and then back to 2, so it does not return to 1, the
    // mark for an immediate retry.
    rec_sec *= 2;
    if (rec_sec > rec_sec_max)
        rec_sec = 2;
    // Skipped when the failure code is already set, because saving it would overwrite the code
    // that has to be restored later.
    if (Err_Code != ERR_CAP_NOT_INCLUDE)
        Last_Err_code = Err_Code.load();
    // The old value is compared, so the first six calls pass and the seventh enters the block and
    // restarts the count.
    if (err_code_timer++ > 5) {
        err_code_timer = 0;
        if (Last_Err_code == ERR_NET_UNAVAILABLE || Last_Err_code == STAT_CAP_START_SUCC) {
            Err_Code = ERR_CAP_NOT_INCLUDE;
            send_status_to_cloud();
        }
    }
    NetThread_Sleep(ns_self, NS_RECONNECT_WAIT_MS);
    return rec_sec;
}

// Waits up to 100 ms for room on the socket: 1 room (or an error to read),
// 0 none yet. On the virtual clock the wait is a sleep of the seam.
static int wait_writable(int fd, short *revents)
{
    struct pollfd pfd = {fd, POLLOUT, 0};
    int r;
    if (plat_clock_is_virtual()) {
        plat_sleep_ms(100);
        r = poll(&pfd, 1, 0);
    } else {
        r = poll(&pfd, 1, 100);
    }
    *revents = pfd.revents;
    // Error flags also make the result 1, so the caller must look at revents before it sends
    // again.
    return r > 0;
}

void NtripServer_WatchStart(NsSendWatch *w, int fd)
{
    memset(w, 0, sizeof(*w));
    w->fd = fd;
    int domain = 0, type = 0;
    socklen_t l = sizeof(domain);
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &l);
    l = sizeof(type);
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l);
    int outq = 0;
    // For TCP, SIOCOUTQ gives the bytes not yet acknowledged by the peer. Other sockets, or a
    // failing ioctl, fall back to counting what the socket accepted.
    w->tcp = (domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM && ioctl(fd, SIOCOUTQ, &outq) == 0;
    // Bytes already waiting (sent before the watch) count as handed.
    if (w->tcp && outq > 0)
        w->handed = (uint64_t)outq;
    w->since_ms = plat_monotonic_ms();
}

// Must be called repeatedly while the connection is in use, since progress is found by comparing
// with the previous call.
int NtripServer_WatchStalled(NsSendWatch *w)
{
    uint64_t now = plat_monotonic_ms();
    if (!w->tcp) {
        if (w->handed != w->acked) {
            w->acked = w->handed;
            w->since_ms = now;
        }
    } else {
        int outq = 0;
        if (ioctl(w->fd, SIOCOUTQ, &outq) != 0 || outq < 0)
            return 0;
        // With 5000 bytes handed over and 1200 waiting, 3800 are acknowledged; if the next call
        // finds 1000 waiting, the result is 4000 and the stall time starts anew. An empty queue
        // also restarts it, so a quiet TCP stream is not taken for a stall.
        uint64_t acked = w->handed - (uint64_t)outq;
        // Nothing waits, or the caster took more: progress.
        if (outq == 0 || acked != w->acked) {
            w->acked = acked;
            w->since_ms = now;
        }
    }
    if (now - w->since_ms < NS_SEND_STALL_MS)
        return 0;
    fprintf(stderr, "WARNING: the caster took no data for %d s\n", NS_SEND_STALL_MS / 1000);
    return 1;
}

// Sends all bytes, waiting while the socket is full; -1 when the connection
// is gone, stalls, or a stop was requested.
static int send_all(NsSendWatch *watch, const uint8_t *p, int n)
{
    int fd = watch->fd;
    int done = 0;
    while (done < n) {
        ssize_t w = send(fd, p + done, (size_t)(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += (int)w;
            // The counter must grow with every accepted byte, or the queue length subtracted in
            // NtripServer_WatchStalled would no longer match it.
            watch->handed += (uint64_t)w;
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            ntrip_server_send_waits++;
            short rev = 0;
            // There is no limit on the whole transfer: the wait goes on in steps of up to 100 ms
            // until there is room, a stop is requested or the watch reports a stall.
            for (;;) {
                if (stop_requested())
                    return -1;
                if (NtripServer_WatchStalled(watch))
                    return -1;
                if (wait_writable(fd, &rev))
                    break;
            }
            if (rev & (POLLERR | POLLHUP | POLLNVAL))
                return -1;
            continue;
        }
        return -1;
    }
    return 0;
}

// Suited to a single block, because the stall time starts anew with each call; the stream itself
// keeps one watch for the whole connection.
int NtripServer_SendAll(int fd, const uint8_t *p, int n)
{
    NsSendWatch w;
    NtripServer_WatchStart(&w, fd);
    return send_all(&w, p, n);
}

// True when the caster has closed the connection (sources are never sent
// anything else; what comes is dropped).
static int caster_closed(int fd)
{
    uint8_t buf[256];
    // Reads until the socket is empty, because the closing is seen only after the bytes queued
    // before it.
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0)
            return 1;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
}

static void send_receive_loop(int fd)
{
    fprintf(stderr, "transfering data ...\n");
    static uint8_t pending[NTRIPSERVER_SENDBUFFER_SIZE];
    // The caster's acknowledgements, not the room in our socket, show whether
    // it takes the stream: the kernel buffers megabytes before a send would
    // have to wait.
    NsSendWatch watch;
    NtripServer_WatchStart(&watch, fd);
    while (!stop_requested()) {
        int n = GetNtripServerTransData(&NtripServerInfo, pending);
        if (n > 0 && send_all(&watch, pending, n) != 0)
            break;
        // Checked on every pass, even when no send had to wait, because the socket can accept data
        // long after the caster stopped acknowledging it.
        if (NtripServer_WatchStalled(&watch))
            break;
        // The check for a closed connection and the pause happen when there is nothing to send, so
        // waiting data is not delayed by them.
        if (n == 0) {
            if (caster_closed(fd))
                break;
            NetThread_Sleep(ns_self, 100);
        }
    }
    if (stop_requested())
        return;
    fprintf(stderr, "WARNING: lose connection! reconnect please!\n");
    // The caster had accepted this stream, so the loop gets an immediate retry, and a limit left
    // at 0 by an earlier refusal is lifted.
    reconnect_sec_max = 256;
    reconnect_sec = 1;
    isNsTransOk = 0;
}

static int connect_caster(const char *host, uint32_t port)
{
    struct addrinfo hints, *res = NULL;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char ps[12];
    snprintf(ps, sizeof(ps), "%u", port);
    if (getaddrinfo(host, ps, &hints, &res) != 0 || res == NULL) {
        fprintf(stderr, "ERROR: Destination caster or proxy host <%s> unknown\n", host);
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        perror("ERROR: tcp socket");
        give_up("no socket could be opened", 0);
        freeaddrinfo(res);
        return -1;
    }
    // Stored before connecting, so the failure returns below can leave the closing to
    // close_session.
    socket_tcp = fd;
    int rc = connect(fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0 && errno == EINPROGRESS) {
        // Waits up to 10 s in steps of 100 ms. On a timeout or stop rc stays non-zero and the
        // attempt fails; a finished connect is judged by SO_ERROR, since POLLOUT is also reported
        // for a refused one.
        for (int t = 0; t < 100 && !stop_requested(); t++) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, 100) > 0) {
                int err = 0;
                socklen_t l = sizeof(err);
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
                rc = err == 0 ? 0 : -1;
                break;
            }
        }
    }
    if (rc != 0) {
        fprintf(stderr, "WARNING: can't connect output to %s at port %d\n", host, (int)port);
        return -1;
    }
    return fd;
}

// Waits for the reply's first line: 1 accepted, 0 refused or no answer.
static int caster_reply(int fd, char *reply, int size)
{
    int len = 0;
    uint64_t end = plat_monotonic_ms() + NS_REPLY_TIMEOUT_MS;
    while (!stop_requested() && plat_monotonic_ms() < end) {
        // One byte of the buffer is held back for the NUL, so reply stays a valid string for the
        // text searches in attempt.
        ssize_t n = recv(fd, reply + len, (size_t)(size - 1 - len), MSG_DONTWAIT);
        if (n > 0) {
            len += (int)n;
            reply[len] = 0;
            int r = NtripServer_ReplyAccepted(reply, len);
            if (r >= 0)
                return r;
            if (len >= size - 1)
                return 0;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        struct pollfd pfd = {fd, POLLIN, 0};
        if (plat_clock_is_virtual())
            plat_sleep_ms(10);
        else
            poll(&pfd, 1, 10);
    }
    reply[len] = 0;
    if (len == 0)
        fprintf(stderr, "ERROR: no reply from the destination caster\n");
    return 0;
}

// Returns 1 when the request was sent and 0 when not, the reverse of NtripServer_SendAll.
int send_to_caster(const char *request, int socket, int size)
{
    if (NtripServer_SendAll(socket, (const uint8_t *)request, size) != 0) {
        fprintf(stderr, "WARNING: could not send full header to Destination caster\n");
        return 0;
    }
    // The request shown without its password (a password holds no blank).
    const char *rest = NULL;
    if (size > 7 && strncmp(request, "SOURCE ", 7) == 0)
        rest = (const char *)memchr(request + 7, ' ', (size_t)size - 7);
    if (rest != NULL)
        fprintf(stderr, "\nDestination caster request:\nSOURCE ****%.*s", (int)(request + size - rest), rest);
    else
        fprintf(stderr, "\nDestination caster request:\n(not shown)\n");
    return 1;
}

static void attempt(const char *host, uint32_t port)
{
    ntrip_server_attempts++;
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    // Read anew for each attempt, so a corrected password or mount point is used at the next try,
    // while host and port stay those from the thread's start.
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
    fprintf(stderr, "caster output: host = %s, port = %d, mountpoint = %s, mode = %s\n\n", host, (int)port,
            ns.MountPoint, "ntrip1");
    static char req[NTRIPSERVER_SENDBUFFER_SIZE + 1];
    int n = NtripServer_BuildRequest(req, sizeof(req), &ns);
    // Must be worked out before the password is wiped on the next line; it tells bad characters
    // from excess length, which NtripServer_BuildRequest both reports as -1.
    int printable = line_ok(ns.UserPwd) && line_ok(ns.MountPoint);
    memset(ns.UserPwd, 0, sizeof(ns.UserPwd));
    if (n < 0) {
        if (printable) {
            fprintf(stderr, "ERROR: Destination caster request to long\n");
            give_up("the request is too long", 0);
        } else {
            fprintf(stderr, "ERROR: password or mount point holds blanks or control characters\n");
            give_up("the password or mount point cannot stand in the request", 0);
        }
        return;
    }
    int fd = connect_caster(host, port);
    if (fd < 0) {
        memset(req, 0, sizeof(req));
        return;
    }
    int sent = send_to_caster(req, fd, n);
    memset(req, 0, sizeof(req));
    if (!sent)
        return;
    static char reply[NTRIPSERVER_SENDBUFFER_SIZE + 1];
    memset(reply, 0, sizeof(reply));
    if (caster_reply(fd, reply, sizeof(reply)) == 1) {
        // Only what the board sends from now on: nothing stale, nothing cut.
        // The reader is positioned before the stream is reported up: the
        // controller and the web side take the link state as "what is
        // queued from now on goes out".
        NtripServerTrans_ReaderSync(&NtripServerInfo);
        // The failure code is still set from an earlier outage, so the previous code is restored
        // and the cloud is told that the stream is back.
        if (Err_Code == ERR_CAP_NOT_INCLUDE) {
            Err_Code = Last_Err_code.load();
            send_status_to_cloud();
        }
        isNsTransOk = 1;
        // A refusal shown to the controller earlier is over.
        if (status_event_stored(EVENT_ID_NTRIP_CON_STATUS) == (uint8_t)NTRIP_PASSWORD_ERR)
            send_event_msg(EVENT_ID_NTRIP_CON_STATUS, NTRIP_CONNECT_SUCCESS, 0);
        fprintf(stderr, "Destination caster response:\n%s\n", reply);
        send_receive_loop(fd);
        return;
    }
    if (reply[0] || stop_requested()) {
        char first[256];
        NtripClient_FirstLine(reply, first, sizeof(first));
        fprintf(stderr, "ERROR: Destination caster's or Proxy's reply is not OK: %s\n", first);
    }
    // Retrying a wrong password gets a base banned: one more try, then the
    // server stops.
    if (strstr(reply, "ERROR - Bad Password"))
        give_up("the caster refused the password (ERROR - Bad Password)", 1);
    else if (strstr(reply, "400 Bad Request"))
        give_up("the caster refused the request (400 Bad Request)", 1);
}

// The server stops for good: why, on the log, to the controller (the NTRIP
// state event shows a refusal as the client's refusal state does) and, while
// the cloud runs this base, to the cloud as the caster failure code.
static void report_give_up(void)
{
    fprintf(stderr, "ERROR: NTRIP server stopped: %s; it tries again only when its stream is switched off and on\n",
            giveup_reason.load());
    if (giveup_refused)
        send_event_msg(EVENT_ID_NTRIP_CON_STATUS, NTRIP_PASSWORD_ERR, 0);
    // Just these two codes are replaced, and the old one is saved first so that a later accepted
    // connection can bring it back.
    int code = Err_Code;
    if (code == ERR_NET_UNAVAILABLE || code == STAT_CAP_START_SUCC) {
        Last_Err_code = code;
        Err_Code = ERR_CAP_NOT_INCLUDE;
        send_status_to_cloud();
    }
}

void *NtripServerTrans_Thread(void *arg)
{
    (void)arg; // the configuration is read from the shared record
    ns_self = NetThread_Self();
    uint8_t one = 1;
    SetMonitorParaToShareMemory(ENTRY_NS_STATE, &one);
    // A new start forgets an earlier give-up.
    giveup_reason = "";
    giveup_refused = 0;
    inputmode = INFILE;
    reconnect_sec = 1;
    reconnect_sec_max = 256;
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
    char host[32];
    snprintf(host, sizeof(host), "%u.%u.%u.%u", ns.CasterIP[0] & 0xFF, ns.CasterIP[1] & 0xFF, ns.CasterIP[2] & 0xFF,
             ns.CasterIP[3] & 0xFF);
    uint32_t port = ns.CasterPort;
    printf("\r\n%s id:%ld\r\n", __FUNCTION__, (long)syscall(SYS_gettid));
    if (ns.UserPwd[0] == 0) {
        fprintf(stderr, "WARNING: Missing password argument for stream upload - are you really sure?\n");
    } else {
        char enc[64];
        // Encoded only to measure the account: encode returns the full length even though enc cuts
        // the text. A result over 64 is logged and the thread continues, as the SOURCE request
        // does not use this text.
        int l = encode(enc, sizeof(enc), ns.UserName, ns.UserPwd);
        if (l > 64)
            fprintf(stderr, "ERROR: user ID and/or password too long: %d (%d)\n  user ID: %s\n", l, 64,
                    ns.UserName);
        memset(enc, 0, sizeof(enc));
    }
    memset(&ns, 0, sizeof(ns));

    while (inputmode != LAST && !stop_requested()) {
        attempt(host, port);
        close_session();
        if (stop_requested())
            break;
        // The first failure gets an immediate second try, even after give_up. If the password is
        // refused at once, this pass changes 1 to 2, and the second failure finds the limit at 0
        // and stops below.
        if (reconnect_sec == 1) {
            reconnect_sec = 2;
            continue;
        }
        // Reached with the limit still at 0 unless the retry was accepted and send_receive_loop
        // raised it again, so any kind of failure in the second try also ends the server.
        if (reconnect_sec_max == 0) {
            inputmode = LAST;
            report_give_up();
            break;
        }
        reconnect_sec = reconnect(reconnect_sec, reconnect_sec_max);
    }
    // Covers leaving the loop early; after a normal pass the descriptor is already -1 and the call
    // does nothing.
    close_session();
    isNsTransOk = 0;
    ns_self = NULL;
    return NULL;
}
