// Serial ports of the receiver: one record per port with its descriptor, write
// lock, 1 MiB receive ring and a copy of the latest read, and the maintenance
// port (COM1) that reads text commands and program update frames.
#ifndef VINTO_UART_H
#define VINTO_UART_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "ql_uart.h"

/* ---------------- port identifiers (not the numbers of Open_Uart_Port) ---------------- */

#define ORVANE_COM1 1
#define GNSS_UART 2
#define ORVANE_COM2 3
#define DO20_UART2 4

#define RBUF_MAX_LEN (1024 * 1024)
#define RBUF_INDEX_MASK (RBUF_MAX_LEN - 1)
#define SBUF_MAX_LEN 2048
#define R_MAX_L 1024
#define BLE_R_MAX_L 2048

// How long a write may wait for the port to take more bytes before it fails.
#define UART_WRITE_TIMEOUT_MS 2000

typedef struct tag_UartInfo_s {
    int fd;                    // descriptor of the open device, -1 when closed
    pthread_mutex_t uart_mutex; // held for one whole write
    pthread_mutex_t buf_mutex;  // held while the ring or its indices change
    uint32_t w_index;          // next ring position the reader writes
    uint32_t r_index;          // next ring position the consumer reads
    uint8_t r_buf[RBUF_MAX_LEN];
    uint8_t s_buf[SBUF_MAX_LEN]; // bytes of the latest read, then zeros
    uint8_t Available;
    // Overrun bookkeeping. When a read finds the ring full, the bytes that do not
    // fit are dropped and the ring takes nothing more until its consumer has
    // emptied it, so there is exactly one gap, at gap_index. The consumer learns
    // of it when it reaches that position (Uart_ring_take_byte).
    uint32_t overruns;         // number of gaps since the record was set up
    uint32_t lost_bytes;       // bytes dropped by all gaps
    uint8_t gap_pending;       // 1 while the ring refuses bytes after a gap
    uint32_t gap_index;        // ring position of the latest gap
} UartInfo, *pUartInfo;

typedef struct {
    int fd;
    char order[512];
} HostUart2Info;

// State of the maintenance port shared with the UART2 side.
typedef struct {
    pthread_mutex_t uart_mutex;
    pthread_mutex_t buf_mutex;
    // Set by the interpreters and the update code, read by the maintenance-port,
    // UART2 and radio threads.
    std::atomic<int> lemo_to_uart2;    // non-zero: COM1 input is copied to UART2 and back
    std::atomic<int> lemo_updata_flag; // 0 none, 1 panel, 2 radio transfer; 3, 4 PC tool through the bridge
} UartCom1Info;

extern UartInfo Com1Info;     // maintenance port, /dev/ttyHSL0
extern UartInfo Uart2Info;    // UART2, /dev/ttyHSL2
extern UartInfo GNSSUartInfo; // GNSS board, /dev/ttyHSL1
extern UartInfo UartBleInfo;  // Bluetooth module, /dev/ttyHS0
extern UartCom1Info UartCom1;
extern HostUart2Info UartCom2;

/* ---------------- driver ---------------- */

void Init_UartInfo(pUartInfo pUart);
int Open_Uart_Port(int comport);
int Set_Uart_Port(int fd, int nspeed, int nbits, char nevent, int nstop, int flow);
int Read_UartPort(pUartInfo pUart);
unsigned int get_r_buff_len(pUartInfo pUart);
int Write_UartPort(int fd, const char *ptr, unsigned int len);
int Write_Msg_To_Uart(pUartInfo pUart, const char *ptr, unsigned int len);
int WriteMsgToUartx(pUartInfo pUart, unsigned char *cmd, unsigned int len);
int Read_BleUartPort(unsigned char *buf);
// Opens device path s through the modem SDK at 115200 8N1 with the flow mode.
void Flow_Control_Uart(pUartInfo UART, char *s, Enum_FlowCtrl uart_mode);

// Drops every unread byte of the receive ring (for a port whose reader has no
// use for what is waiting there).
void Uart_ring_discard(pUartInfo pUart);
// Takes the next unread byte of the ring. Returns 1 with the byte in *ch, or 0
// when the ring is empty. *gap is set to 1 when bytes were lost in an overrun
// right before this position (the consumer should drop what it has assembled),
// else to 0; seen_overruns is the consumer's own count of gaps already reported.
int Uart_ring_take_byte(pUartInfo pUart, uint8_t *ch, uint32_t *seen_overruns, int *gap);

// Takes up to max unread bytes of the ring under one lock and returns how many
// (0 when it is empty). Stops short of an overrun gap; the call that reaches the
// gap sets *gap as Uart_ring_take_byte does.
int Uart_ring_take(pUartInfo pUart, uint8_t *out, uint32_t max, uint32_t *seen_overruns, int *gap);

/* ---------------- maintenance port ---------------- */

typedef enum {
    DO20_UPDATA_ENTER = 0,
    DO20_UPDATA_START = 1,
    DO20_UPDATA_SAVE = 2,
    DO20_UPDATA_DATA = 3,
    DO20_UPDATA_DATA_fail = 4,
} DO20_Updata_status;

#define COM1_LINE_MAX 64
#define COM1_LINE_LEN 2048
#define UPDATE_FRAME_MAX 1024

extern int DO20_upflag;
extern DO20_Updata_status DO20_Updata;
extern int crc_do20_ok;
extern int Timer_flag;

int COM1_InitUartPort(void);
int COM1_ReInitUartPort(void);
void *Com1_Rec_Thread(void *arg);
int Creat_Com1_WorkThread(void);
// One pass of the thread: one read, bridge copy, line and frame handling, and
// the install when an update has completed. Returns the read's result.
int Com1_Rec_Pass(void);
int COM1_ReadHandle_Func(pUartInfo pUart2, int len);
// Installs a received program package; 0 when installed (the receiver then
// restarts), -1 when it failed and the old program was kept.
int COM1_UpdateInstall(void);
void CheckCom1IsValid(int readLength);
int com1_check_cmd(unsigned char *cmd);
void newprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

unsigned int Uart_get_$$_update(UartInfo *pUart, unsigned char *outbuff);
void Send_Updata_Msg(unsigned char ch1, unsigned char ch2, unsigned char ch);

// Where the maintenance port hands its lines and update frames; the command
// interpreter and the update receiver by default, recording fakes in tests.
typedef int (*Com1LineHandler)(char *order, int orderlen, char *Abuff);
typedef void (*Com1FrameHandler)(char *order, int len);
extern Com1LineHandler com1_line_handler;
extern Com1FrameHandler com1_frame_handler;

#endif
