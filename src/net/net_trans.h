// Network outputs: the send rings of the two TCP links, of the TCP servers and
// of the NTRIP server, and the fan-out that copies the board's messages into
// them at each output's configured rate. The board decoders call
// NetworkTrans_DataHandle on the board decoder thread for every message.
#ifndef VINTO_NET_TRANS_H
#define VINTO_NET_TRANS_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include "board/gnssframe.h"
#include "core/orvane.h"

#define NET_SENDBUFFER_SIZE 10240
#define NET_RECVBUFFER_SIZE 2048
#define NTRIPSERVER_SENDBUFFER_SIZE 5120
#define RANGECMP_ID 140
// Slack of the rate test: a message this much early still goes out.
#define TIME_OFFSET 20
// Interval of a row that outputs every message (the board's "on change").
#define INTERVAL_EVERY_MESSAGE (-128)

typedef enum {
    TCP_CLIENT_MODE = 1,
    TCP_SERVER_MODE = 2,
} TCP_MODE;

// One output's buffers. The send ring is written at WriteIndex; Written counts
// every byte ever queued, so a reader that keeps its own count can tell that
// the writer has lapped it.
typedef struct tag_NetTransInfo_s {
    uint8_t SendBuffer[NET_SENDBUFFER_SIZE];
    uint8_t RecvBuffer[NET_RECVBUFFER_SIZE];
    uint32_t SendLen;
    uint32_t RecvLen;
    uint32_t WriteIndex;
    uint32_t ReadIndex;
    uint64_t Written;
    uint32_t Dropped; // messages refused as longer than the ring
    pthread_mutex_t mut_NetTransInfo;
    uint8_t Available;
} NetTransInfo, *pNetTransInfo;

typedef struct tag_TCPClientCtrlInfo_s {
    uint8_t num; // link 1 or 2
    uint32_t ServerIP[IP_L];
    uint32_t ServerPort;
    int ClientSocket;
    NetTransInfo TCPClientTrans;
    uint8_t Available;
} TCPClientCtrlInfo, *pTCPClientCtrlInfo;

#define MAX_EVENTS 10
struct tag_TcpEvent_s;
typedef void (*TcpEventHandler)(int fd, int events, struct tag_TcpEvent_s *ev, int *epoll_fd);

// One epoll slot of a TCP server: slots 0-9 are clients, slot 10 listens.
typedef struct tag_TcpEvent_s {
    int fd;
    TcpEventHandler call_back1; // readable
    TcpEventHandler call_back2; // writable
    int events;
    void *arg;
    int status; // 1 while registered with epoll
    char recv_buff[NET_RECVBUFFER_SIZE];
    int recv_len;
    int send_len;
    long last_active; // seconds on the clock seam
    uint32_t send_index;
    uint64_t sent_total; // bytes of the ring this client has been given
    NetTransInfo *pTCPServerTrans;
} TcpEvent_S;

typedef struct tag_TCPServerEpollInfo_s {
    uint32_t port;
    int g_epollFd;
    NetTransInfo TCPServerTrans;
    TcpEvent_S g_Events[MAX_EVENTS + 1];
} TCPServerEpollInfo, *pTCPServerEpollInfo;

typedef struct tag_NtripServerCtrlInfo_s {
    uint8_t SendBuffer[NTRIPSERVER_SENDBUFFER_SIZE];
    uint32_t WriteIndex;
    uint32_t ReadIndex;
    uint64_t Written;  // bytes ever queued
    uint64_t ReadTotal; // bytes ever taken by the reader
    uint32_t Dropped;  // messages refused as longer than the ring
    uint32_t Laps;     // times the reader was lapped and skipped ahead
    pthread_mutex_t mut_NtripServerInfo;
    uint8_t Available;
} NtripServerCtrlInfo, *pNtripServerCtrlInfo;

extern TCPClientCtrlInfo TCPClientInfo[TCPTRANS_THREAD_NUM];
extern TCPServerEpollInfo TCPServerInfo[TCPTRANS_THREAD_NUM];
extern NtripServerCtrlInfo NtripServerInfo;
// Wake-up descriptors of the running TCP servers (-1 when none), written once
// per message queued to a server ring; set and cleared under the ring's mutex.
extern std::atomic<int> TCPServerNotifyFd[TCPTRANS_THREAD_NUM];

void NetworkTrans_InitTCPServerTransInfo(void);
void NetworkTrans_InitNtripServerTransInfo(void);
void NetworkTrans_InitTCPClientTransInfo(void);

// Exactly one of the two is given. -1 when both are null, else 0.
int NetworkTrans_DataHandle(pBinaryMsg pBMsg, pNMEAMsg pNMsg);
// One message for TCP link tcp_num (1 or 2): 0 queued; -1 bad arguments, no
// matching row, interval 0 or too early; 1 table type not 1-10, Binex frame
// rejected, message longer than the ring, or no ring for the link's mode.
int NetworkTrans_TCPHandle(pBinaryMsg pBMsg, pNMEAMsg pNMsg, unsigned char tcp_num);
// One frame for the NTRIP server: 0 queued; -1 null frame or ring, no row or
// interval 0; 1 table type not 3, 4, 5, 6 or 10, or frame longer than the ring.
int NetworkTrans_NtripServerHandle(pBinaryMsg pBMsg, pNtripServerCtrlInfo pTTrans, unsigned char ns_num);

/* ---------------- rate rule ---------------- */

// Period of a row's interval in ms: -1 never (interval 0), 0 every message
// (-128), |n| s for negative n, 1000 / n ms for positive n.
int32_t NetworkTrans_Period(int8_t interval);
// 1 when a message stamped now is due after the row's output stamped last,
// stamps on a clock that wraps at modulus ms (0 for the full 32-bit range).
int NetworkTrans_RateDue(uint32_t period, uint32_t last, uint32_t now, uint32_t modulus);
// Compressed range frames, by their GPS milliseconds of the week: 1 when due.
// *stamp holds the row's time stamp and is updated when due.
int NetworkTrans_RangeDue(int8_t interval, uint32_t *stamp, uint32_t gps_ms);

/* ---------------- rings ---------------- */

// Writes n bytes at *w of a ring of size bytes, wrapping once. A message not
// smaller than the ring is refused: -1, nothing written.
int NetTrans_RingWrite(uint8_t *ring, uint32_t size, uint32_t *w, const uint8_t *src, uint32_t n);
// The NTRIP server ring's pending bytes (at most up to the ring's end); 0 when
// none. A reader that the writer lapped loses the overwritten bytes and goes on
// at the write index, so it never hands out stale or torn data.
int GetNtripServerTransData(pNtripServerCtrlInfo p, uint8_t *buf);
// A (re)connecting reader starts at the write index: nothing old is sent.
void NtripServerTrans_ReaderSync(pNtripServerCtrlInfo p);

#endif
