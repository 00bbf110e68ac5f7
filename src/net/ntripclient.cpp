/*
 * Runs the NTRIP client thread, which sends a GET request to a caster and either saves and parses
 * the source table or streams corrections to the GNSS board. In data mode, received bytes pass
 * through NtripClient_HeaderFeed until the reply header is accepted, then reach to_board, by way
 * of NtripClient_ChunkDecode when the reply is chunked, and package_cors_send frames them for the
 * UART. A Client record on the thread's stack holds the connection's state.
 * NtripClientTrans_Thread owns the retry loop and closes the socket before it decides on a pause.
 * The global isNcTransOk shows the rest of the program how far the link has come.
 */
#include "net/ntripclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/gnss.h"
#include "core/config.h"
#include "core/sharememory.h"
#include "net/netthread.h"
#include "net/netmanage.h"
#include "plat_clock.h"
#include "ql_modem.h"

MSG318DATA msg318;
char SourceTable[NTRIP_SOURCE_ROWS][NTRIP_SOURCE_ROW_L];
// Copy of the client's open descriptor for use outside the thread; close_socket sets it back to 0,
// which here stands for no socket.
std::atomic<int> sockfd{0};
std::atomic<int> ntrip_client_attempts{0};

/* ---------------- "$$VD" frames to the board ---------------- */

char checksum(const char *buf, int count)
{
    char c = 0;
    for (int i = 0; i < count; i++)
        c ^= buf[i];
    return c;
}

// The caller must provide n + 9 bytes at out and keep n within 0 to 55, since neither is checked
// here.
int NtripClient_CorsFrame(const uint8_t *data, int n, uint8_t *out)
{
    out[0] = '$';
    out[1] = '$';
    out[2] = 'V';
    out[3] = 'D';
    out[4] = 0x18;
    out[5] = (uint8_t)n;
    if (n > 0)
        memcpy(out + 6, data, (size_t)n);
    // The sum starts at the 'V' and runs through the data, so it covers n + 4 bytes and leaves out
    // the two '$'. An empty frame gives 0x56 ^ 0x44 ^ 0x18 ^ 0x00 = 0x0A.
    out[6 + n] = (uint8_t)checksum((const char *)out + 2, n + 4);
    out[7 + n] = 0x0D;
    out[8 + n] = 0x0A;
    return CORS_FRAME_LEN(n);
}

int NtripclientSerialWirte(pUartInfo pUart, const char *buf, int size)
{
    if (pUart == NULL || buf == NULL || size < 0)
        return -1;
    int r = Write_Msg_To_Uart(pUart, buf, (unsigned int)size);
    // A short write counts as a failure too, because a frame cut in the middle is of no use to the
    // board.
    if (r != size) {
        fprintf(stderr, "ntrip client: board write failed (%d of %d bytes)\n", r, size);
        return -1;
    }
    return r;
}

// The receiver of the frames can tell the end of a block by a frame shorter than 55 bytes. 120
// bytes become frames of 55, 55 and 10; 110 bytes become 55, 55 and an empty one. NULL with length
// 0 is allowed and sends a single empty frame.
int package_cors_send(const char *data, int length)
{
    if ((data == NULL && length > 0) || length < 0)
        return -1;
    // At most 80 frames are built at once, then written (on the caller's stack:
    // static thread-local storage would be taken from every thread's stack).
    uint8_t work[80 * CORS_FRAME_LEN(CORSLEN)];
    int done = 0, last = 0;
    for (;;) {
        int used = 0;
        bool end = false;
        // Room for a full 64-byte frame is required before building one, so the buffer of 5120
        // bytes takes up to 80 frames, or 4400 data bytes. Exactly 4400 bytes fill it without
        // reaching the end, and the next pass writes the empty closing frame.
        while (used + CORS_FRAME_LEN(CORSLEN) <= (int)sizeof(work)) {
            int n = length - done;
            if (n > CORSLEN)
                n = CORSLEN;
            used += NtripClient_CorsFrame((const uint8_t *)data + done, n, work + used);
            done += n;
            if (n < CORSLEN) {
                end = true; // the short (possibly empty) last frame
                break;
            }
        }
        last = NtripclientSerialWirte(&GNSSUartInfo, (const char *)work, used);
        // The result is the byte count of the last batch including frame overhead, not a total, so
        // callers can test it only for being negative.
        if (last < 0 || end)
            return last;
    }
}

/* ---------------- request ---------------- */

static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Like snprintf, this returns the length the full text needs even when buf was too small. A result
// of size or more therefore tells the caller that the text was cut.
int encode(char *buf, int size, const char *user, const char *pwd)
{
    if (size <= 0)
        return 0;
    buf[0] = 0;
    if ((user == NULL || !*user) && (pwd == NULL || !*pwd))
        return 0;
    char src[UN_L + PW_L + 4];
    int n = snprintf(src, sizeof(src), "%s:%s", user ? user : "", pwd ? pwd : "");
    if (n < 0 || n >= (int)sizeof(src))
        n = (int)strlen(src);
    int out = 0, ret = 0;
    for (int i = 0; i < n; i += 3) {
        // Three bytes are packed into 24 bits and read back as four 6-bit indexes. "a:b" is
        // 0x613A62, which splits into 24, 19, 41 and 34 and gives "YTpi"; "a:" alone gives "YTo=".
        // The uint8_t casts keep characters above 0x7F from being sign-extended over their
        // neighbours.
        uint32_t v = (uint32_t)(uint8_t)src[i] << 16;
        if (i + 1 < n)
            v |= (uint32_t)(uint8_t)src[i + 1] << 8;
        if (i + 2 < n)
            v |= (uint8_t)src[i + 2];
        char q[4] = {b64[v >> 18 & 63], b64[v >> 12 & 63], i + 1 < n ? b64[v >> 6 & 63] : '=',
                     i + 2 < n ? b64[v & 63] : '='};
        for (char ch : q)
            if (out < size - 1)
                buf[out++] = ch;
        ret += 4;
    }
    buf[out] = 0;
    memset(src, 0, sizeof(src));
    return ret;
}

const char *NtripClient_Agent(void)
{
    // "NTRIP vinto/1.1.8.12" from the program's version text "V1.1.8.12.bin".
    static char agent[64];
    if (agent[0] == 0) {
        const char *v = UPDATE_VERSION;
        if (*v == 'V' || *v == 'v')
            v++;
        int n = (int)strcspn(v, "b");
        if (n > 0 && v[n - 1] == '.')
            n--;
        snprintf(agent, sizeof(agent), "NTRIP vinto/%.*s", n, v);
    }
    return agent;
}

// A blank would end the request target early, and a CR or LF would start a header line of its own.
// An empty name passes and yields "GET / HTTP/1.1".
static int mount_ok(const char *m)
{
    for (; *m; m++)
        if ((uint8_t)*m <= 0x20 || (uint8_t)*m >= 0x7F)
            return 0;
    return 1;
}

int NtripClient_BuildRequest(char *out, int size, const NtripClientConfig *nc, const char *host, int source_table)
{
    char mnt[UN_L + 1], user[UN_L + 1], pwd[PW_L + 1];
    snprintf(mnt, sizeof(mnt), "%s", nc->MountPoint);
    snprintf(user, sizeof(user), "%s", nc->UserName);
    snprintf(pwd, sizeof(pwd), "%s", nc->UserPwd);
    int n;
    // The source table is asked for without an account, so the user name and password have no part
    // in this branch.
    if (source_table) {
        n = snprintf(out, (size_t)size, "GET / HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\nConnection: close\r\n\r\n", host,
                     NtripClient_Agent());
        memset(pwd, 0, sizeof(pwd));
        return n < 0 || n >= size || n > 1000 ? -1 : n;
    }
    if (!mount_ok(mnt)) {
        memset(pwd, 0, sizeof(pwd));
        return -2;
    }
    int auth = user[0] || pwd[0];
    // The header block is left open here. Authorization comes last so that the encoded account can
    // be appended directly after "Basic ", with the closing blank line added at the end.
    n = snprintf(out, (size_t)size, "GET /%s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\nConnection: close%s", mnt,
                 host, NtripClient_Agent(), auth ? "\r\nAuthorization: Basic " : "");
    if (n < 0 || n > 960 || n >= size) {
        fprintf(stderr, "Requested data too long\n");
        memset(pwd, 0, sizeof(pwd));
        return -1;
    }
    int room = size - n;
    // Limits the account text so that the request stays within NTRIP_REQUEST_MAX even when the
    // buffer is larger. With a 1004-byte buffer and 150 bytes written, 854 bytes are left but room
    // becomes 847.
    if (room > NTRIP_REQUEST_MAX + 1 - n)
        room = NTRIP_REQUEST_MAX + 1 - n;
    int e = encode(out + n, room, user, pwd);
    memset(pwd, 0, sizeof(pwd));
    // encode reports the uncut length, so e >= room catches a shortened account. The other two
    // tests keep space for the four closing bytes and the NUL.
    if (e >= room || n + e + 4 > NTRIP_REQUEST_MAX || n + e + 4 >= size) {
        fprintf(stderr, "Username and/or password too long\n");
        memset(out, 0, (size_t)size);
        return -1;
    }
    n += e;
    // Five bytes are copied to include the terminating NUL, which print_request needs to search
    // the text; the returned length leaves it out.
    memcpy(out + n, "\r\n\r\n", 5);
    return n + 4;
}

/* ---------------- reply header ---------------- */

void NtripClient_FirstLine(const char *head, char *out, int size)
{
    // Stops at CR, LF, NUL or a full buffer, and the result is terminated in each case, so a
    // binary reply can be printed as well. The size must be at least 1.
    int k = 0;
    for (; head[k] && head[k] != '\r' && head[k] != '\n' && k < size - 1; k++)
        out[k] = (head[k] >= 0x20 && head[k] < 0x7F) ? head[k] : '.';
    out[k] = 0;
}

// A header line "name: value" (case-insensitive name) whose value begins with want.
static int has_header(const char *head, const char *name, const char *want)
{
    size_t nl = strlen(name);
    // The search begins after the first CRLF, so the status line is never taken for a header. The
    // colon test keeps a longer header name with the same beginning from matching, and comparing
    // just the start of the value lets parameters follow it.
    for (const char *p = strstr(head, "\r\n"); p; p = strstr(p + 2, "\r\n")) {
        const char *l = p + 2;
        if (strncasecmp(l, name, nl) == 0 && l[nl] == ':') {
            const char *v = l + nl + 1;
            while (*v == ' ' || *v == '\t')
                v++;
            if (strncasecmp(v, want, strlen(want)) == 0)
                return 1;
        }
    }
    return 0;
}

// The record must be zeroed before the first block of a connection. While the result is
// NTRIP_HEAD_MORE the block has been kept in h and the caller must not use it as payload; after
// NTRIP_HEAD_OK the bytes from p + *used on are payload.
int NtripClient_HeaderFeed(NtripReplyHeader *h, const uint8_t *p, int n, int *used)
{
    *used = 0;
    int room = NTRIP_HEADER_MAX - h->len;
    int take = n < room ? n : room;
    int old = h->len;
    memcpy(h->head + h->len, p, (size_t)take);
    h->len += take;
    h->head[h->len] = 0;
    // Bytes of a binary stream may hold NULs: search in the collected length.
    const char *icy = (const char *)memmem(h->head, (size_t)h->len, "ICY 200 OK\r\n", 12);
    // The ICY reply counts only at the very start. If "ICY 200" came in the first read, old is 7
    // when the rest arrives, and *used becomes 12 - 7 = 5, so the data following the line in the
    // same read is kept.
    if (icy == h->head) {
        *used = (int)(icy + 12 - h->head) - old;
        h->len = (int)(icy + 12 - h->head);
        h->head[h->len] = 0;
        return NTRIP_HEAD_OK;
    }
    const char *eol = (const char *)memmem(h->head, (size_t)h->len, "\r\n", 2);
    if (eol == NULL)
        return h->len >= NTRIP_HEADER_MAX ? NTRIP_HEAD_TOO_LONG : NTRIP_HEAD_MORE;
    // The character after the code must be a blank or CR, so "HTTP/1.1 200 OK" passes while
    // "HTTP/1.1 2001" does not. The status line is judged as soon as it is complete, so a refusal
    // needs no full header.
    int is_http = h->len >= 12 && (strncmp(h->head, "HTTP/1.1 200", 12) == 0 || strncmp(h->head, "HTTP/1.0 200", 12) == 0) &&
                  (h->head[12] == ' ' || h->head[12] == '\r');
    if (!is_http)
        return NTRIP_HEAD_REFUSED;
    const char *end = (const char *)memmem(h->head, (size_t)h->len, "\r\n\r\n", 4);
    if (end == NULL)
        return h->len >= NTRIP_HEADER_MAX ? NTRIP_HEAD_TOO_LONG : NTRIP_HEAD_MORE;
    // Cuts the collected text behind the blank line before the header search, so that payload
    // bytes are not searched as header lines.
    h->len = (int)(end + 4 - h->head);
    h->head[h->len] = 0;
    *used = h->len - old;
    if (!has_header(h->head, "Content-Type", "gnss/data"))
        return NTRIP_HEAD_NO_TYPE;
    h->chunked = has_header(h->head, "Transfer-Encoding", "chunked");
    return NTRIP_HEAD_OK;
}

/* ---------------- chunked transfer ---------------- */

static int hexval(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// States: 1 before a size line, 2 reading hex digits, 3 expecting the LF, 4 passing payload, 5
// skipping a chunk extension. The position lives in s, so a chunk may be split between reads at
// any byte. A zero-size chunk does not end the decoding; the caller reads on until the connection
// closes.
int NtripClient_ChunkDecode(NtripChunkState *s, const uint8_t *p, int n, NtripSink sink, void *ctx)
{
    int i = 0;
    for (;;) {
        if (s->state <= 1) {
            s->size = 0;
            s->state = 2;
        }
        if (i >= n)
            return 0;
        switch (s->state) {
        case 2: {
            uint8_t c = p[i++];
            int v = hexval(c);
            if (v >= 0) {
                // Tested before the multiplication: a size up to 0x0FFFFFFF can take one more
                // digit and still fit 32 bits, a larger one would overflow.
                if (s->size > 0x0FFFFFFF)
                    return -1; // no chunk is that long
                s->size = s->size * 16 + (uint32_t)v;
            } else if (c == '\r') {
                s->state = 3;
            } else if (c == ';') {
                s->state = 5;
            } else {
                return -1;
            }
            break;
        }
        case 3:
            if (p[i++] != '\n')
                return -1;
            // The CRLF that follows a chunk's payload arrives here as a size line without digits.
            // With "3\r\nabc\r\n", the first line leads to state 4 with size 3, and the last CRLF
            // gives size 0 and so returns to state 1.
            s->state = s->size == 0 ? 1 : 4;
            break;
        case 4: {
            int k = n - i;
            if ((uint32_t)k > s->size)
                k = (int)s->size;
            if (k > 0 && sink(p + i, k, ctx) < 0)
                return -1;
            i += k;
            s->size -= (uint32_t)k;
            if (s->size == 0)
                s->state = 1;
            break;
        }
        case 5:
            if (p[i++] == '\r')
                s->state = 3;
            break;
        default:
            return -1;
        }
    }
}

/* ---------------- source table ---------------- */

// Appends "text/" to an entry, cut to the entry's width.
static void entry_add(char *entry, const char *text)
{
    // The entry must already be a terminated string. A full row leaves room for the NUL alone, so
    // further text is dropped without harm to the row.
    size_t l = strlen(entry);
    snprintf(entry + l, NTRIP_SOURCE_ROW_L - l, "%s/", text);
}

int NtripClient_ParseSourceTable(const char *path)
{
    // Both tables are cleared before the file is opened, so a missing file leaves them empty
    // instead of holding an earlier caster's entries.
    memset(&msg318, 0, sizeof(msg318));
    memset(SourceTable, 0, sizeof(SourceTable));
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return -1;
    char line[1024];
    int rows = 0;
    size_t used318 = 0;
    while (rows < NTRIP_SOURCE_ROWS && fgets(line, sizeof(line), f) != NULL) {
        if (strncmp(line, "END", 3) == 0)
            break;
        // The file holds the whole reply, so its HTTP header lines and other record types are
        // passed over here.
        if (strncmp(line, "STR", 3) != 0)
            continue;
        // Fields by semicolon; absent ones are empty.
        const char *field[33];
        int nf = 0;
        char *p = line;
        field[nf++] = p;
        while (nf < 33 && (p = strchr(p, ';')) != NULL) {
            *p++ = 0;
            field[nf++] = p;
        }
        line[strcspn(line, "\r\n")] = 0;
        for (int k = 0; k < nf; k++)
            ((char *)field[k])[strcspn(field[k], "\r\n")] = 0;
        auto get = [&](int k) { return k < nf ? field[k] : ""; };
        char *entry = SourceTable[rows];
        entry_add(entry, get(1));
        char one[64 + 8];
        int l = snprintf(one, sizeof(one), "STR;%.63s\r\n", get(1));
        // A record that does not fit is left out whole, though a shorter one later may still be
        // added. The strict comparison keeps a NUL at the end of the list.
        if (l > 0 && used318 + (size_t)l < sizeof(msg318.sourcelist)) {
            memcpy(msg318.sourcelist + used318, one, (size_t)l);
            used318 += (size_t)l;
        }
        entry_add(entry, get(3));
        entry_add(entry, get(6));
        entry_add(entry, get(7));
        rows++;
    }
    fclose(f);
    return rows;
}

int GetSourceTableList(void)
{
    int rows = NtripClient_ParseSourceTable(NTRIP_SOURCE_FILE);
    // Published even after a failed parse, so readers then get an empty table.
    SetMonitorParaToShareMemory(ENTRY_NST, SourceTable);
    return rows < 0 ? -1 : 0;
}

/* ---------------- connection ---------------- */

namespace {

struct Client {
    pNetThread self;
    char host[32];
    uint32_t port;
    int source_table;
    int stop;          // the client ends after this attempt
    int data_flowed;   // corrections reached the board in this attempt
    uint64_t flow_first_ms, flow_last_ms; // when they first and last did
    int empty_polls;
    uint64_t gga_ms;   // when the GGA sentence was last sent
    int fd;
};

int stop_requested(Client *c)
{
    return NetThread_StopRequested(c->self);
}

void close_socket(Client *c)
{
    if (c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
    }
    sockfd = 0;
}

// Waits up to ms for the socket to become readable (or writable): 1 ready,
// 0 not yet. On the virtual clock the wait is a sleep of the seam.
int wait_socket(int fd, short ev, int ms)
{
    // An error or hang-up on the socket also counts as ready; the next send or recv reports what
    // happened.
    struct pollfd pfd = {fd, ev, 0};
    if (plat_clock_is_virtual()) {
        plat_sleep_ms((uint32_t)ms);
        return poll(&pfd, 1, 0) > 0;
    }
    return poll(&pfd, 1, ms) > 0;
}

// Sends all bytes, waiting while the socket is full; -1 on failure.
int send_all(Client *c, const char *p, int n)
{
    int done = 0;
    // At most 500 waits of 10 ms, about 5 s, are spent on the whole text; progress does not reset
    // the count. Running out of waits returns -1 with part of the text possibly sent.
    for (int waits = 0; done < n && waits < 500;) {
        ssize_t w = send(c->fd, p + done, (size_t)(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += (int)w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (stop_requested(c))
            return -1;
        wait_socket(c->fd, POLLOUT, 10);
        waits++;
    }
    return done == n ? 0 : -1;
}

// After a failure the descriptor may still be open in c->fd; the thread loop calls close_socket in
// either case.
int connect_caster(Client *c)
{
    struct addrinfo hints, *res = NULL;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char port[12];
    snprintf(port, sizeof(port), "%u", c->port);
    if (getaddrinfo(c->host, port, &hints, &res) != 0 || res == NULL) {
        fprintf(stderr, "Server name lookup failed for '%s'.\n", c->host);
        Err_Code = ERR_CAP_SYSTEM_ERROR;
        return -1;
    }
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c->fd < 0) {
        perror("socket");
        freeaddrinfo(res);
        Err_Code = ERR_CAP_SYSTEM_ERROR;
        return -1;
    }
    sockfd = c->fd;
    int rc = connect(c->fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0 && errno == EINPROGRESS) {
        // Up to 5 s, watching for a stop.
        for (int t = 0; t < 50 && !stop_requested(c); t++) {
            struct pollfd pfd = {c->fd, POLLOUT, 0};
            if (poll(&pfd, 1, 100) > 0) {
                int err = 0;
                socklen_t l = sizeof(err);
                // POLLOUT says only that the attempt is over, not that it worked; SO_ERROR holds
                // the result. It is copied to errno for the message below. If the loop runs out or
                // a stop comes, rc keeps its failure value.
                getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &l);
                rc = err == 0 ? 0 : -1;
                errno = err;
                break;
            }
        }
    }
    if (rc != 0) {
        fprintf(stderr, "ntrip client: connect to %s:%u failed: %s\n", c->host, c->port, strerror(errno));
        Err_Code = ERR_CAP_SYSTEM_ERROR;
        return -1;
    }
    return 0;
}

void send_gga(Client *c)
{
    char gga[NMEA_MSG_LEN + 1];
    memset(gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_NMEA, gga);
    gga[NMEA_MSG_LEN] = 0;
    int n = (int)strnlen(gga, NMEA_MSG_LEN);
    if (n > 0 && send_all(c, gga, n) != 0)
        fprintf(stderr, "ntrip client: could not send the GGA sentence\n");
    // The time is stamped even when the sentence was empty or could not be sent, so the next try
    // waits a full period and is not repeated on every read.
    c->gga_ms = plat_monotonic_ms();
}

int to_board(const uint8_t *p, int n, void *ctx)
{
    Client *c = (Client *)ctx;
    // A failed board write ends the client for good: stop leaves the retry loop, and -1 makes the
    // decoder give up the rest of the block.
    if (package_cors_send((const char *)p, n) < 0) {
        c->stop = 1;
        return -1;
    }
    uint64_t now = plat_monotonic_ms();
    // The first and last times bound the span in which corrections flowed; the retry loop compares
    // it with NTRIP_STABLE_MS.
    if (!c->data_flowed)
        c->flow_first_ms = now;
    c->flow_last_ms = now;
    c->data_flowed = 1;
    isNcTransOk = NTRIP_CONNECT_SUCCESS;
    return 0;
}

// Source-table mode: the whole reply into the file.
int fetch_source_table(Client *c)
{
    FILE *f = fopen(NTRIP_SOURCE_FILE, "wb");
    if (f == NULL) {
        perror(NTRIP_SOURCE_FILE);
        return -1;
    }
    uint8_t buf[NTRIP_MAXDATASIZE];
    // At most 30 s without a byte, and never past a stop.
    for (int idle = 0; idle < 3000 && !stop_requested(c);) {
        ssize_t n = recv(c->fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
        if (n > 0) {
            fwrite(buf, 1, (size_t)n, f);
            idle = 0;
            continue;
        }
        // The request asks for "Connection: close", so a return of 0 is the normal end of the
        // table.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        wait_socket(c->fd, POLLIN, 10);
        idle++;
    }
    // The file must be closed before parsing, or buffered bytes would be missing from what the
    // parser reads.
    fclose(f);
    GetSourceTableList();
    return 0;
}

// Data mode after the request: header, then corrections until the connection
// ends, a stop, or a failure.
void receive_corrections(Client *c)
{
    NtripReplyHeader head;
    memset(&head, 0, sizeof(head));
    NtripChunkState chunk = {1, 0};
    int header_done = 0;
    uint8_t buf[NTRIP_MAXDATASIZE];
    c->empty_polls = 0;
    while (!c->stop && !stop_requested(c)) {
        ssize_t n = recv(c->fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
        if (n == 0) {
            fprintf(stderr, "ntrip client: the caster closed the connection\n");
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                fprintf(stderr, "ntrip client: receive failed: %s\n", strerror(errno));
                return;
            }
            wait_socket(c->fd, POLLIN, 10);
            c->empty_polls++;
            // Prints the signal quality at 600, 900, 1200 and so on empty polls, roughly every 3 s
            // after the first 6 s of silence.
            if (c->empty_polls > 300 && c->empty_polls % 300 == 0 && c->empty_polls >= 600) {
                int csq = 0;
                QL_NW_GetCSQ(&csq);
                printf("SIM1 GPRS CSQ:%d\r\n", csq);
            }
            // After about 25 s of silence a reconnect is requested, but this loop keeps reading
            // until it is told to stop. Restarting the count repeats the request if the silence
            // goes on.
            if (c->empty_polls > NTRIP_SILENT_POLLS) {
                c->empty_polls = 0;
                // The state first: whoever acts on the request sees why.
                isNcTransOk = NTRIP_TIMEOUT;
                flag_reconnect_ntrip_client = 1;
            }
            continue;
        }
        c->empty_polls = 0;
        const uint8_t *p = buf;
        int len = (int)n;
        if (!header_done) {
            int used = 0;
            int r = NtripClient_HeaderFeed(&head, p, len, &used);
            if (r == NTRIP_HEAD_MORE)
                continue;
            if (r != NTRIP_HEAD_OK) {
                char first[256];
                NtripClient_FirstLine(head.head, first, sizeof(first));
                if (r == NTRIP_HEAD_NO_TYPE) {
                    fprintf(stderr, "No 'Content-Type: gnss/data' found\n");
                } else {
                    // An over-long header ends up here as well as a refusal, so both appear as an
                    // authentication failure. A 200 reply with the wrong content type leaves the
                    // state unchanged.
                    isNcTransOk = NTRIP_PASSWORD_ERR;
                    Err_Code = ERR_AUTH_FAIL;
                    fprintf(stderr, "Could not get the requested data: %s\n", first);
                }
                return;
            }
            header_done = 1;
            isNcTransOk = NTRIP_CONNECTING;
            send_gga(c);
            // The read that completed the header may already hold corrections; they are passed on,
            // since dropping them would lose the start of the stream or of the first chunk.
            p += used;
            len -= used;
            if (len == 0)
                continue;
        }
        int rc = head.chunked ? NtripClient_ChunkDecode(&chunk, p, len, to_board, c) : to_board(p, len, c);
        if (rc < 0) {
            // A board write failure also returns a negative value but has set stop, so the message
            // is limited to coding errors.
            if (!c->stop)
                fprintf(stderr, "Error in chunky transfer encoding\n");
            return;
        }
        if (plat_monotonic_ms() - c->gga_ms >= NTRIP_GGA_PERIOD_MS)
            send_gga(c);
    }
}

} // namespace

static void print_request(const char *req)
{
    // The request without the account's encoded text.
    const char *a = strstr(req, "Authorization: Basic ");
    if (a == NULL) {
        fprintf(stderr, "ntrip client request:\n%s", req);
        return;
    }
    fprintf(stderr, "ntrip client request:\n%.*sAuthorization: Basic ****\r\n\r\n", (int)(a - req), req);
}

void *NtripClientTrans_Thread(void *arg)
{
    (void)arg; // the configuration is read from the shared record
    Client c;
    memset(&c, 0, sizeof(c));
    c.self = NetThread_Self();
    // Descriptor 0 is valid, so the zeroed record needs -1 here; otherwise close_socket could
    // close a descriptor the client never opened.
    c.fd = -1;
    uint8_t connecting = NTRIP_CONNECTING;
    SetMonitorParaToShareMemory(ENTRY_NC_STATE, &connecting);
    Operate op;
    memset(&op, 0, sizeof(op));
    GetMonitorOperate(&op);
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
    // A mount point beginning with '%' selects source-table mode just as the operation entry does.
    c.source_table = op.OperateEntry == ENTRY_GNST_OP || nc.MountPoint[0] == '%';
    // The address and port are read once per thread, while the mount point and account are read
    // again for each attempt. A changed caster address thus takes effect with a new thread.
    snprintf(c.host, sizeof(c.host), "%u.%u.%u.%u", nc.ServerIP[0] & 0xFF, nc.ServerIP[1] & 0xFF,
             nc.ServerIP[2] & 0xFF, nc.ServerIP[3] & 0xFF);
    c.port = nc.ServerPort;
    printf("\r\n%s id:%ld\r\n", __FUNCTION__, (long)syscall(SYS_gettid));

    uint32_t backoff = 0;
    while (!c.stop && !stop_requested(&c)) {
        c.data_flowed = 0;
        isNcTransOk = NTRIP_CONNECTING;
        memset(&nc, 0, sizeof(nc));
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
        char req[NTRIP_REQUEST_MAX + 8];
        int n = NtripClient_BuildRequest(req, sizeof(req), &nc, c.host, c.source_table);
        memset(nc.UserPwd, 0, sizeof(nc.UserPwd));
        if (n < 0) {
            if (n == -2)
                fprintf(stderr, "ntrip client: mount point not usable in a request\n");
            c.stop = 1;
            break;
        }
        ntrip_client_attempts++;
        if (connect_caster(&c) == 0) {
            print_request(req);
            if (send_all(&c, req, n) == 0) {
                if (c.source_table)
                    fetch_source_table(&c);
                else
                    receive_corrections(&c);
            } else {
                fprintf(stderr, "ntrip client: could not send the request\n");
            }
        }
        memset(req, 0, sizeof(req));
        close_socket(&c);
        if (c.source_table)
            break;
        if (c.stop || stop_requested(&c))
            break;
        // A stream that ran for a while is tried again at once; a failed or
        // short-lived attempt waits 1 s, doubling up to 60 s, so a caster that
        // drops every connection soon is not hammered.
        if (c.data_flowed) {
            uint64_t span = c.flow_last_ms - c.flow_first_ms;
            if (span >= NTRIP_STABLE_MS) {
                backoff = 0;
                continue;
            }
            fprintf(stderr, "ntrip client: the connection carried corrections for %llu ms only\n",
                    (unsigned long long)span);
        }
        // Failed attempts wait 1, 2, 4, 8, 16 and 32 s, then 60 s, where 64 is cut to the ceiling.
        // A stream of 12 s resets the pause; one of 4 s does not.
        backoff = backoff == 0 ? NTRIP_BACKOFF_FIRST_MS : backoff * 2;
        if (backoff > NTRIP_BACKOFF_MAX_MS)
            backoff = NTRIP_BACKOFF_MAX_MS;
        fprintf(stderr, "ntrip client: next attempt in %u s\n", backoff / 1000);
        if (NetThread_Sleep(c.self, backoff))
            break;
    }
    close_socket(&c);
    if (c.source_table) {
        // Done: the client disables itself; the manager joins it.
        uint8_t zero = 0;
        SetMonitorParaToShareMemory(ENTRY_NC_STATE, &zero);
        // The record is read again before it is written back because the password in nc was wiped
        // after the request was built; storing that copy would erase the saved password.
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
        nc.ClientEnable = 0;
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    }
    memset(&nc, 0, sizeof(nc));
    return NULL;
}
