// The Bluetooth link to the field controller: module set-up (AT-command module
// on families 2 to 4, binary A5 01 module on family 1), the reader thread that
// keeps the link state and cuts the stream into lines and "$$" frames, and the
// one way to the controller, SendMsg2BT, with its sender thread.
#ifndef VINTO_BLUETOOTH_H
#define VINTO_BLUETOOTH_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include "util/common.h"

#define BT_ORDER_LEN 2048
#define BT_PIECE_MAX 2048
#define BT_LINE_WINDOW 2040
#define BT_OK_TEXT "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n"
#define BT_OK_TEXT_LEN 38

// The link state. The fields that other threads read or set are atomic; the
// chunk itself belongs to the reader thread.
typedef struct bt_info_s {
    uint8_t bt_order[BT_ORDER_LEN];     // the chunk read last
    std::atomic<uint8_t> data_link;     // correction data-link code, mirrored into DataLink
    int bt_order_len;
    std::atomic<int> is_connect_kw5820; // 1 while a controller is connected
    std::atomic<int> is_bt_set_tcp;     // 1 once the controller chose a TCP data link
    std::atomic<int> flag_bt_debug;     // traffic print switch
} bt_info;

extern bt_info bt;

typedef struct {
    long btmsg_type;
    uint8_t btmsg_buf[BT_PIECE_MAX];
} BTMsg;

typedef enum {
    AuthDebug_None = 0,
    AuthDebug_On = 1,
    AuthDebug_Off = 2,
} AuthDebug_E;

typedef struct {
    uint8_t rtk_led;
    uint8_t rtk_time;
    uint8_t bt_test;
} FLAG_test;

extern FLAG_test cmd_flag;
extern std::atomic<tmsg_buffer *> bt_msg_queue;
extern pthread_mutex_t BTSendMsg_mutex;

/* ---------------- link ---------------- */

void *BT_MessageHandle_Thread(void *arg);
void *bt_send_fifo_init(void *arg);
// Queues msg for the controller in pieces of at most 2048 bytes; the number of
// bytes queued, 0 for len <= 0, -1 while the link is down, an update runs or the
// sender's queue does not exist yet.
int SendMsg2BT(uint8_t *msg, int len);
int Ble_InitUartPort(int baud);
int PL_Setbaud921600(void);
int PL_Setbaud115200(void);
uint8_t EncodeBtSetName1(uint8_t *outbuf, uint8_t *bt_name);
void EncodeBtSetName2(uint8_t *outbuf, uint8_t *bt_name);
void ReviseBarrotBtBaudRate(void);
void bt_BARROT_set_band(int baud);
// Starts the controller's source-table fetch on its own thread (result -15 of
// the interpreter); bt_source_table_fetch is that fetch, run to its end.
void bt_message_handle(int ret);
void bt_source_table_fetch(void);
int bt_source_table_running(void);
void BtDebugSwitchSet(int Val);
int BtDebugSwitchGet(void);
void AuthenticationDebugSet(AuthDebug_E val);
AuthDebug_E AuthenticationDebugGet(void);

// Start-up half of the reader thread: the sender thread and the module set-up
// for the device family.
void BT_Link_Start(void);
// The module set-up of the device family (port, rate, name).
void BT_Module_Setup(void);
// One pass of the read loop: one read of the module port (reopening it once a
// second while it cannot be opened), the module's texts, the update and the
// line reader. Returns the byte count read, 0 on a time-out, -1 without a port.
int BT_Read_Pass(void);
// One pass of the sender thread: takes one piece (1 ms wait) and writes it.
// Returns the bytes written, 0 when nothing was queued.
int bt_send_fifo_pass(void);

// The module's reset line: held low, and pulsed (low 100 ms, then high). The
// board-pin layer by default; tests put the simulated module's line here.
typedef struct {
    void (*hold_low)(void);
    void (*pulse)(void);
} BtResetLine;
extern BtResetLine bt_reset_line;
void BT_ResetLine_Default(void);

// Makes a zero-terminated copy of chunk for the traffic print, with the
// password of NTRIP account lines ("cors srctable") replaced by '*'.
void bt_trace_copy(char *out, const uint8_t *chunk, int len);
// Keeps the link state from the module's texts in the first n bytes of
// bt.bt_order ("IM_READY", "IM_CONN", "ERROR").
void bt_connection_texts(int n);

/* ---------------- controller lines and frames ---------------- */

int DecodeBtMessagePara(const uint8_t *order, int len);
// Where the line reader hands the lines it does not answer itself: the command
// interpreter by default, recording fakes in tests.
typedef int (*BtLineHandler)(char *order, int orderlen);
extern BtLineHandler bt_line_handler;
// Drops a line in progress (start, tests).
void BtLineReader_Reset(void);
char *memnmem(const char *buff, const char *token, unsigned bufflen, unsigned tokenlen);
int StrReplace(char *strRes, const char *from, const char *to);
int get_enterline_len(const char *buf);
void SaveBtData2File(char *bufIn, int len);

#endif
