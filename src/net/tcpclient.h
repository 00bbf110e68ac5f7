// The cloud client: one TCP connection to the cloud service, its main thread
// (connection and step machine), its receive and parse threads, the status
// watchdog and the process-wide network status code.
#ifndef VINTO_TCPCLIENT_H
#define VINTO_TCPCLIENT_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "net/cloudframe.h"
#include "net/errcode.h"


// The cloud host and port are settings of the cloud settings file.
#define CLOUD_HOST_KEY "cloud_host"
#define CLOUD_PORT_KEY "cloud_port"
#define CLOUD_HOST_DEFAULT "cloud.example.net"
#define Brevacloud_port 59510

#define CLOUD_RECV_RING_LEN 2048
// A frame that has seen no byte for this long is dropped by the assembler.
#define CLOUD_FRAME_IDLE_MS 5000

// Position-report pace in passes by pace code 0, 1, 2.
#define LOW_FREQUENCY 60
#define NORMAL_FREQUENCY 10
#define QUICK_FREQUENCY 5

// The cloud link.
typedef struct tag_CloudLinkCtrl_s {
    char ServerIP[16];
    uint16_t ServerPort;
    int ClientSocket;          // -1 while closed
    uint8_t RecvBuffer[CLOUD_RECV_RING_LEN];
    uint32_t WriteIndex;
    uint32_t ReadIndex;
    // One bit per ring byte: set on a byte that does not follow on from the
    // one before it (the first byte of a new connection, or the first byte
    // after bytes the ring had to drop). RecvBreakPending marks the next byte.
    uint8_t RecvBreak[CLOUD_RECV_RING_LEN / 8];
    uint8_t RecvBreakPending;
    uint8_t SendBuffer[KWB_FRAME_BUF_LEN]; // the main thread's build buffer
    pthread_mutex_t mut_NetTransInfo;      // the ring, the socket and each send
    pthread_cond_t cond_recv;              // bytes were added to the ring
    uint8_t Available;                     // 1 while the receive and parse threads run
} CloudLinkCtrl, *pCloudLinkCtrl;

extern CloudLinkCtrl CloudLinkInfo;
extern CloudLinkCtrl *pTCPClientInfo;

extern std::atomic<int> stepByStep;
extern std::atomic<int> flag_tcp;
extern std::atomic<uint32_t> ErrCode_Timer;
extern int upload_mode;

// Starts the cloud client's main thread (512 KB stack); 0, or -1 when it runs
// already or cannot start.
int Creat_TCPClient_WorkThread(void);
void *TCPClient_Thread(void *arg);
// Stops the cloud client (number 1): every thread is asked to stop and joined;
// the socket is closed and the link state cleared. Safe while a send is on.
void DestroyTCPClientThread(unsigned char num);

// One pass of the main loop (its waits included): sends the step's message
// and reconnects when the pass result is a failure. The pass result: the last
// send's result, kept when the pass sent nothing.
int TCPClient_Pass(void);

// Watchdog: one run, and the check that runs it when 20 s have passed.
void Err_code_timer(void);
void Err_code_timer_Check(void);

// Under the link mutex, the whole buffer on the socket: len, or -1 (link down,
// failure, or not all sent within the send time-out).
int Write_Msg_To_TcpServer(CloudLinkCtrl *p, const uint8_t *buf, int len);
// Appends to the receive ring what fits; what does not is dropped and the next
// byte stored is marked as a break. The count stored.
int Net_ReceiveData_WriteBuf(CloudLinkCtrl *p, const uint8_t *buf, int len);
// Marks the next byte stored as the start of a new connection.
void Net_ReceiveData_NewConnection(CloudLinkCtrl *p);

// The parse thread's state: the received stream's assembler and when the
// last byte came.
typedef struct tag_CloudParser_s {
    KWB_Stream stream;
    uint64_t last_byte_ms;
} CloudParser;
void CloudParser_Reset(CloudParser *s);
// One pass of the parse thread: waits up to wait_ms (monotonic) for bytes,
// offers every pending byte to the assembler and dispatches each complete
// frame. A frame cut by a break is dropped before the break's byte is offered;
// a frame that has seen no byte for CLOUD_FRAME_IDLE_MS is dropped; frames
// inside the bytes of a dropped or refused frame are still found. The count
// of bytes taken.
int Net_MessageHandle_Pass(CloudLinkCtrl *p, CloudParser *s, int wait_ms);
int tcpClient_read(int sock, uint8_t *buf, int len);
// The send and the close of the cloud link used by the message code.
int CloudLink_Send(const uint8_t *frame, int len);
void CloudLink_Close(void);
// Puts the board back to plain rover output for cloud work.
void Smart_base_Cmd(void);

// The cloud host (a host name or dotted address) and port from the settings.
void Cloud_GetServer(char *host, int hostlen, uint16_t *port);

// Milliseconds since 1970 by the system clock.
uint64_t timestamp(void);

// Test seam: counters, pace, watchdog memory and results back to their
// start values.
void TCPClient_ResetState(void);

#endif
