// The NTRIP server: streams the board's corrections from the NTRIP server ring
// to an NTRIP caster as a source (NTRIP 1 "SOURCE password /MOUNT").
#ifndef VINTO_NTRIPSERVER_H
#define VINTO_NTRIPSERVER_H

#include <atomic>
#include <stdint.h>

#include "core/orvane.h"
#include "net/net_trans.h"

typedef enum {
    INFILE = 3, // the input is the server ring
    LAST = 7,   // the server gave up
} MODE;

typedef enum {
    NTRIP1 = 3,
} OUTPUT_MODE;

// The caster must answer the request within this time.
#define NS_REPLY_TIMEOUT_MS 15000
#define NS_RECONNECT_WAIT_MS 60000
// Bytes that wait this long with no byte acknowledged by the caster end the
// connection: a caster that keeps the socket open but takes nothing (its
// program no longer reads, its machine or the link is gone) is a lost
// connection.
#define NS_SEND_STALL_MS 30000

// What the caster has acknowledged on one connection. On TCP the bytes not
// yet acknowledged are the socket's output queue (SIOCOUTQ); on other sockets
// a byte the kernel took counts as taken.
typedef struct tag_NsSendWatch_s {
    int fd;
    int tcp;
    uint64_t handed;   // bytes the kernel took for sending
    uint64_t acked;    // of them, taken by the peer
    uint64_t since_ms; // last progress (or nothing waiting), program clock
} NsSendWatch;
void NtripServer_WatchStart(NsSendWatch *w, int fd);
// 1 (with the warning printed) when bytes have waited NS_SEND_STALL_MS with
// none taken by the peer; else 0.
int NtripServer_WatchStalled(NsSendWatch *w);

extern std::atomic<int> socket_tcp;
extern std::atomic<int> inputmode;
extern std::atomic<int> reconnect_sec;
extern std::atomic<int> reconnect_sec_max;
extern std::atomic<int> err_code_timer;
extern std::atomic<int> Last_Err_code;
// Connection attempts and waits for a full socket, since the program started.
extern std::atomic<int> ntrip_server_attempts;
extern std::atomic<int> ntrip_server_send_waits;

void *NtripServerTrans_Thread(void *arg);
// The request; its length, -1 when too long or when the password or mount
// point hold characters that cannot stand in the request line.
int NtripServer_BuildRequest(char *out, int size, const NtripServerConfig *ns);
// 1 when the reply's first line accepts the stream ("ICY 200 OK" or
// "HTTP/1.x 200"), 0 when it refuses, -1 while the first line is incomplete.
int NtripServer_ReplyAccepted(const char *reply, int len);
// The reconnect rule: the next delay value; waits 60 s.
int reconnect(int rec_sec, int rec_sec_max);
void close_session(void);
// Sends every byte on a non-blocking socket, waiting while it is full; -1 when
// the connection is gone, the peer took no byte for NS_SEND_STALL_MS, or the
// thread is asked to stop.
int NtripServer_SendAll(int fd, const uint8_t *p, int n);
// Sends the caster request in full: 1, with the request shown without its
// password; 0 with a warning when it could not be sent whole.
int send_to_caster(const char *request, int socket, int size);
// Why the server last gave up (a caster's refusal or a local failure), or ""
// while it has not; cleared at each start.
const char *NtripServer_GiveUpReason(void);

#endif
