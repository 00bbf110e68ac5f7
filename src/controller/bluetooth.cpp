// Bluetooth link: module set-up, link state, the reader thread and the sender
// thread that carries everything for the controller to the module port.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "util/debug.h"
#include "board/gnssframe.h"
#include "board/decode.h"
#include "core/device.h"
#include "core/keyled.h"
#include "core/ledbeep.h"
#include "tilt/laser.h"
#include "plat_clock.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "net/netmanage.h"
#include "net/ntripclient.h"
#include "update/update.h"

// Runs the Bluetooth link in both directions. The reader thread starts the sender thread, sets up
// the module, then loops: each chunk read into bt.bt_order updates the link state, goes to the
// update code and, unless a transfer is under way, to the command decoder. Whatever is meant for
// the controller goes through SendMsg2BT into bt_msg_queue, which the sender thread empties to the
// module port. A source-table request is handed to a thread of its own.
[[maybe_unused]] static const debug_level debug = DEBUG_LEVEL_ERR;

bt_info bt;
FLAG_test cmd_flag;
// Null until BT_Link_Start or the sender thread makes the queue; SendMsg2BT refuses messages until
// then.
std::atomic<tmsg_buffer *> bt_msg_queue{nullptr};
pthread_mutex_t BTSendMsg_mutex = PTHREAD_MUTEX_INITIALIZER;
static BTMsg BTMsg_stage; // the piece being queued, under BTSendMsg_mutex
static std::atomic<int> G_BtDebugFlage{0};
static std::atomic<int> G_AuthDebugFlage{AuthDebug_Off};

// The serial number, the module's name.
static char bt_name[32];

static void hold_low_default(void)
{
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_LOW);
}

// The reset line is worked through these two pointers so that they can be replaced;
// BT_ResetLine_Default puts the real functions back.
BtResetLine bt_reset_line = {hold_low_default, BT_PL_init};

void BT_ResetLine_Default(void)
{
    bt_reset_line = {hold_low_default, BT_PL_init};
}

static bool family1(void)
{
    return DevTypeNum == TOVIK_DEV;
}

/* ---------------- print switches ---------------- */

void BtDebugSwitchSet(int Val)
{
    G_BtDebugFlage = Val;
}

int BtDebugSwitchGet(void)
{
    return G_BtDebugFlage;
}

void AuthenticationDebugSet(AuthDebug_E val)
{
    G_AuthDebugFlage = val;
}

AuthDebug_E AuthenticationDebugGet(void)
{
    return (AuthDebug_E)G_AuthDebugFlage.load();
}

/* ---------------- sending ---------------- */

int SendMsg2BT(uint8_t *msg, int len)
{
    tmsg_buffer *q = bt_msg_queue.load();
    // Messages are refused without a link and, with DO20_upflag_bt above 1, during an update, so
    // nothing is mixed into the transfer.
    if (!bt.is_connect_kw5820 || DO20_upflag_bt > 1 || q == NULL)
        return -1;
    if (msg == NULL || len <= 0)
        return 0;
    int count = 0;
    // Held for the whole message, not for each piece: it protects the shared BTMsg_stage and keeps
    // the pieces of two callers from interleaving.
    pthread_mutex_lock(&BTSendMsg_mutex);
    while (count < len) {
        int n = len - count < BT_PIECE_MAX ? len - count : BT_PIECE_MAX;
        BTMsg_stage.btmsg_type = 1;
        memcpy(BTMsg_stage.btmsg_buf, msg + count, (size_t)n);
        q->sendmsg(q, 0, 0, (char *)BTMsg_stage.btmsg_buf, n);
        count += n;
    }
    pthread_mutex_unlock(&BTSendMsg_mutex);
    return count;
}

// Takes one element off the queue and writes it to the port. Returns what the write returned, or 0
// when there was no queue or nothing to send.
int bt_send_fifo_pass(void)
{
    tmsg_buffer *q = bt_msg_queue.load();
    if (q == NULL)
        return 0;
    tmsg_element *elm = q->get_timeout(q, 1);
    if (elm == NULL)
        return 0;
    int n = 0;
    if (elm->dt != NULL && elm->dt_len > 0)
        n = Write_Msg_To_Uart(&UartBleInfo, elm->dt, (unsigned int)elm->dt_len);
    // Reached for elements without data too, so each one taken from the queue is freed once.
    free_tmsg_element(elm);
    return n;
}

void *bt_send_fifo_init(void *arg)
{
    (void)arg;
    // BT_Link_Start normally has made the queue already; a second one would lose the messages
    // waiting in the first.
    if (bt_msg_queue.load() == NULL)
        bt_msg_queue = msg_buffer_init();
    printf("\r\n%s id:%ld\r\n", "bt_send_fifo_init", (long)syscall(SYS_gettid));
    for (;;)
        bt_send_fifo_pass();
    return NULL;
}

/* ---------------- module port and set-up ---------------- */

static int ble_write(const char *s, unsigned int len)
{
    return Write_Msg_To_Uart(&UartBleInfo, s, len);
}

static int ble_write_text(const char *s)
{
    return ble_write(s, (unsigned int)strlen(s));
}

int Ble_InitUartPort(int baud)
{
    Init_UartInfo(&UartBleInfo);
    int fd = Open_Uart_Port(6);
    if (fd < 0) {
        printf("open bt uart error!\r\n");
        return -1;
    }
    int r = Set_Uart_Port(fd, baud, 8, 'N', 1, family1() ? 0 : 1);
    if (r < 0) {
        printf("Set bt uart error!\r\n");
        close(fd);
        return -1;
    }
    // Stored only after the port is opened and configured; a port that could not be configured is
    // closed above.
    UartBleInfo.fd = fd;
    return r;
}

static const uint8_t rate_921600[13] = {0xA5, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00,
                                        0x00, 0x03, 0x0E, 0x10, 0x00, 0xBF};
static const uint8_t rate_115200[13] = {0xA5, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00,
                                        0x00, 0x03, 0x01, 0xC2, 0x00, 0x62};

int PL_Setbaud921600(void)
{
    return ble_write((const char *)rate_921600, sizeof(rate_921600));
}

int PL_Setbaud115200(void)
{
    return ble_write((const char *)rate_115200, sizeof(rate_115200));
}

// Builds a 19-byte frame: 9 bytes of head, 9 of name and the Xor result over those 18. outbuf must
// hold 19 bytes and the name 9 readable ones; a longer name loses its tail.
static uint8_t encode_name(uint8_t *outbuf, const uint8_t *head, const uint8_t *bt_name_in)
{
    memcpy(outbuf, head, 9);
    memcpy(outbuf + 9, bt_name_in, 9);
    outbuf[18] = (uint8_t)Xor((const char *)outbuf, 18);
    return outbuf[18];
}

uint8_t EncodeBtSetName1(uint8_t *outbuf, uint8_t *bt_name_in)
{
    static const uint8_t head[9] = {0xA5, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x09};
    return encode_name(outbuf, head, bt_name_in);
}

void EncodeBtSetName2(uint8_t *outbuf, uint8_t *bt_name_in)
{
    static const uint8_t head[9] = {0xA5, 0x01, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x09};
    encode_name(outbuf, head, bt_name_in);
}

static void read_name(void)
{
    // The zeros matter for encode_name, which copies nine bytes whatever the length: a serial
    // number of six characters is followed by three zeros.
    memset(bt_name, 0, sizeof(bt_name));
    GetReceiverConfigText(ENTRY_SN, bt_name, sizeof(bt_name));
}

static void write_at_name(void)
{
    // Large enough for the longest name: 8 characters of command, 31 of name, the CR and the NUL
    // make 41.
    char cmd[50];
    snprintf(cmd, sizeof(cmd), "AT+NAME=%s\r", bt_name);
    ble_write_text(cmd);
}

// Searches by length instead of stopping at a zero byte; a failed or empty read, with len 0 or
// less, holds nothing.
static bool holds(const uint8_t *buf, int len, const char *text)
{
    return len > 0 && memnmem((const char *)buf, text, (unsigned)len, (unsigned)strlen(text)) != NULL;
}

// One read of the module's answer into bt_order; the byte count (0 or less: none).
static int read_answer(void)
{
    // Cleared first so that nothing of an earlier answer remains behind a shorter one.
    memset(bt.bt_order, 0, sizeof(bt.bt_order));
    int n = Read_BleUartPort(bt.bt_order);
    return n;
}

static void print_answer(int n)
{
    if (n > 0)
        printf("%.*s\r\n", n, (const char *)bt.bt_order);
}

// Asks up to four times, 500 ms apart, whether the module answers at 921600. If it does not,
// bt_BARROT_set_band moves it to that rate.
void ReviseBarrotBtBaudRate(void)
{
    for (int i = 0; i < 4; i++) {
        ble_write_text("AT+BAUD?\r");
        int n = read_answer();
        if (BtDebugSwitchGet() == 1)
            print_answer(n);
        // "$$SI" in place of an answer is taken as a controller already talking over the link,
        // which also shows that the port rate is right.
        bool si = holds(bt.bt_order, n, "$$SI");
        if (si)
            bt.is_connect_kw5820 = 1;
        if (si || holds(bt.bt_order, n, "921600")) {
            printf(" 921600 break! \r\n");
            return;
        }
        plat_sleep_ms(500);
    }
    bt_BARROT_set_band(921600);
}

void bt_BARROT_set_band(int baud)
{
    // Only the two rates this function can switch between are accepted; TOVIK_DEV is set up by
    // setup_family1 instead.
    if (family1() || (baud != 115200 && baud != 921600))
        return;
    // The module is expected to be at the other rate, so the commands must go out at that one: to
    // reach 921600 the port is first set to 115200.
    int other = baud == 921600 ? 115200 : 921600;
    read_name();
    bt_reset_line.hold_low();
    bt_reset_line.pulse();
    plat_sleep_ms(1000);
    if (UartBleInfo.fd < 0)
        Ble_InitUartPort(other);
    else
        Set_Uart_Port(UartBleInfo.fd, other, 8, 'N', 1, 1);
    plat_sleep_ms(1000);
    write_at_name();
    ble_write_text("AT+MULTICONN=0\r");
    char cmd[32];
    snprintf(cmd, sizeof(cmd), "AT+BAUD=%d\r", baud);
    ble_write_text(cmd);
    plat_sleep_ms(2000);
    ble_write_text("AT+RESET\r");
    print_answer(read_answer());
    plat_sleep_ms(2000);
    bt_reset_line.pulse();
    plat_sleep_ms(2000);
    // The port follows only after the module has been told the new rate and restarted; switching
    // earlier would garble the commands above.
    if (UartBleInfo.fd >= 0)
        Set_Uart_Port(UartBleInfo.fd, baud, 8, 'N', 1, 1);
    plat_sleep_ms(100);
    // Asks for the rate up to three times and stops at an answer naming either rate. The answer is
    // only printed; the caller gets no result.
    for (int i = 0; i < 3; i++) {
        ble_write_text("AT+BAUD?\r");
        int n = read_answer();
        print_answer(n);
        if (holds(bt.bt_order, n, "921600") || holds(bt.bt_order, n, "115200"))
            break;
    }
}

static void setup_family1(void)
{
    Ble_InitUartPort(115200);
    plat_sleep_ms(100);
    // Sent while the port is still at 115200, the rate it was opened with; the port itself changes
    // after a second's wait.
    PL_Setbaud921600();
    plat_sleep_ms(1000);
    if (UartBleInfo.fd >= 0)
        Set_Uart_Port(UartBleInfo.fd, 921600, 8, 'N', 1, 0);
    uint8_t cmd[64];
    memset(cmd, 0, sizeof(cmd));
    EncodeBtSetName1(cmd, (uint8_t *)bt_name);
    ble_write((const char *)cmd, 19);
    EncodeBtSetName2(cmd, (uint8_t *)bt_name);
    ble_write((const char *)cmd, 19);
    plat_sleep_ms(100);
    // Set without waiting for a controller, because BT_Read_Pass does not look for the module's
    // connection texts on this family, and SendMsg2BT would otherwise refuse everything.
    bt.is_connect_kw5820 = 1;
}

static void setup_at_module(void)
{
    Ble_InitUartPort(921600);
    plat_sleep_ms(2000);
    ReviseBarrotBtBaudRate();
    plat_sleep_ms(10);
    write_at_name();
    ble_write_text("AT+MULTICONN=0\r");
    ble_write_text("AT+CLASS=0X001F00\r");
    plat_sleep_ms(1500);
}

// Called once at the start of the reader thread. The queue is made before the sender thread and
// the module set-up, so both find it in place.
void BT_Link_Start(void)
{
    bt.is_connect_kw5820 = 0;
    read_name();
    if (bt_msg_queue.load() == NULL)
        bt_msg_queue = msg_buffer_init();
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    // If the sender thread cannot be created only a message is printed, and set-up and reading go
    // on.
    if (pthread_create(&tid, &attr, bt_send_fifo_init, NULL) != 0)
        printf("Create bt_fifo_send thread failed!\r\n");
    else
        pthread_detach(tid);
    pthread_attr_destroy(&attr);
    printf("\r\n%s id:%ld\r\n", "BT_MessageHandle_Thread", (long)syscall(SYS_gettid));
    bt.flag_bt_debug = 0;
    BT_Module_Setup();
}

void BT_Module_Setup(void)
{
    // The name is read again here, so a call without BT_Link_Start picks up the current serial
    // number.
    read_name();
    if (family1())
        setup_family1();
    else
        setup_at_module();
    printf("BT NAME: %s\r\n", bt_name);
    printf("BT init success!\r\n");
}

/* ---------------- reading ---------------- */

void bt_trace_copy(char *out, const uint8_t *chunk, int len)
{
    // out needs len + 1 bytes, one for the terminating zero that the text search relies on.
    memcpy(out, chunk, (size_t)len);
    out[len] = 0;
    // Blank the seventh field (the password) of every account line: fields are
    // separated by blanks, the line ends at CR or LF.
    const char *key = "cors srctable";
    for (char *p = strstr(out, key); p != NULL; p = strstr(p + 1, key)) {
        // The count starts at 0 with "cors" itself, so the blanked field begins after the seventh
        // blank: in "cors srctable a b c d e f" it is f. Two blanks in a row count as two
        // separators.
        int field = 0;
        for (char *q = p; *q && *q != '\r' && *q != '\n'; q++) {
            if (*q == ' ')
                field++;
            else if (field == 7)
                *q = '*';
        }
    }
}

// Where the last of text starts in the chunk; -1 when it is not there.
static int last_at(const uint8_t *buf, int len, const char *text)
{
    int tl = (int)strlen(text), at = -1;
    for (int i = 0; i + tl <= len; i++)
        if (memcmp(buf + i, text, (size_t)tl) == 0)
            at = i;
    return at;
}

// The module's last text in the chunk tells the link's state: when a
// controller disconnects and connects again at once, both of the module's
// texts can come in one chunk.
void bt_connection_texts(int n)
{
    int ready = last_at(bt.bt_order, n, "IM_READY");
    int conn = last_at(bt.bt_order, n, "IM_CONN");
    int error = last_at(bt.bt_order, n, "ERROR\r\n");
    // Positions are compared, and a missing text is -1: with "IM_READY" at 0 and "IM_CONN" at 10
    // the link counts as connected, in the opposite order as lost.
    if (ready >= 0 && ready > conn && ready > error) {
        bt.is_connect_kw5820 = 0;
        if (DevTypeNum == OMRIK_DEV)
            LED_BEEP_CTR(LED_OMRIK_LED_BLE, 1000, 0, 0);
    } else if (conn >= 0 && conn > error) {
        bt.is_connect_kw5820 = 1;
        if (DevTypeNum == OMRIK_DEV && start_SEC)
            LED_BEEP_CTR(LED_OMRIK_LED_BLE, 1000, 1, 0);
    } else if (error >= 0) {
        bt.is_connect_kw5820 = 0;
        // An error from the module is answered by pulsing its reset line, and the link counts as
        // lost until it reports a connection again.
        bt_reset_line.pulse();
        printf("BT_PL_init ERROR--------------------\r\n");
        if (DevTypeNum == OMRIK_DEV)
            LED_BEEP_CTR(LED_OMRIK_LED_BLE, 1000, 0, 0);
    }
}

// 0 means no attempt yet, so the first one is made without waiting.
static uint64_t last_open_try_ms;

int BT_Read_Pass(void)
{
    if (UartBleInfo.fd < 0) {
        // A port that cannot be opened is tried again once a second.
        uint64_t now = plat_monotonic_ms();
        // Sleeps for what is left of the second: an attempt 300 ms ago means 700 ms here.
        if (last_open_try_ms != 0 && now - last_open_try_ms < 1000)
            plat_sleep_ms((uint32_t)(1000 - (now - last_open_try_ms)));
        last_open_try_ms = plat_monotonic_ms();
        if (Ble_InitUartPort(921600) < 0)
            return -1;
    }
    memset(bt.bt_order, 0, sizeof(bt.bt_order));
    int n = Read_BleUartPort(bt.bt_order);
    if (BtDebugSwitchGet() == 1)
        printf("bt link:%d\r\n", bt.is_connect_kw5820.load());
    if (n < 0) {
        // A port that fails its reads (device gone) is not polled at full speed.
        plat_sleep_ms(1000);
        return n;
    }
    if (n == 0)
        return 0;
    bt.bt_order_len = n;
    if (bt.flag_bt_debug || AuthenticationDebugGet() == AuthDebug_On) {
        // Static to keep it off the thread's stack, with one byte more than the read buffer for
        // the terminating zero.
        static char trace[BT_ORDER_LEN + 1];
        bt_trace_copy(trace, bt.bt_order, n);
        if (bt.flag_bt_debug)
            printf("\r\nrecv From Bt len:%d %s\r\n", n, trace);
        if (AuthenticationDebugGet() == AuthDebug_On)
            printf("Auth:%s\r\n", trace);
    }
    if (cmd_flag.bt_test)
        printf("bt link:%d upflag:%d\r\n", bt.is_connect_kw5820.load(), DO20_upflag_bt);
    if (!family1())
        bt_connection_texts(n);
    // Runs before the test of DO20_upflag_bt, so a state it changes already applies to this chunk.
    update_bt();
    // Once the update handshake is done every chunk is package data until the
    // transfer ends: read as commands, its bytes would reach the board and
    // the settings (and no reply could reach the controller meanwhile).
    if (DO20_upflag_bt == 2 || DO20_upflag_bt == 3)
        return n;
    int ret = DecodeBtMessagePara(bt.bt_order, n);
    bt_message_handle(ret);
    return n;
}

void *BT_MessageHandle_Thread(void *arg)
{
    (void)arg;
    BT_Link_Start();
    for (;;)
        BT_Read_Pass();
    return NULL;
}

/* ---------------- source-table fetch ---------------- */

static void wait_while_executing(void)
{
    while (GetMonitorOperateState() == OP_EXE)
        plat_sleep_ms(10);
}

static std::atomic<int> source_table_busy{0};

// Makes up to four attempts, each of at least 3 s, and sends the table to the controller after the
// first that yields one. Both ways out reset the posted operation and stop the client.
void bt_source_table_fetch(void)
{
    printf("************************app tcp client!!!************************\r\n");
    // Emptied first so that a table from an earlier request cannot be sent as the new one.
    memset(&msg318, 0, sizeof(msg318));
    // A client that still runs in data mode would never fetch the table.
    DestroyNtripClientThread();
    // Static, so two fetches must not overlap; bt_message_handle sees to this with
    // source_table_busy.
    static uint8_t frame[4096 + 32 + 4];
    for (int tries = 1;; tries++) {
        // Posted before the client is enabled, so the request is in place when the client starts.
        PostMonitorOperate(ENTRY_GNST_OP);
        NtripClientConfig nc;
        if (GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc) == 0) {
            nc.ClientEnable = 1;
            SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
        }
        wait_while_executing();
        PostMonitorOperate(ENTRY_NULL_OP);
        plat_sleep_ms(3000);
        memset(frame, 0, sizeof(frame));
        int len = EncodeM318Info((char *)frame);
        // A frame of 32 bytes or fewer counts as no table and leads to another attempt.
        if (len > 32) {
            SendMsg2BT(frame, len);
            wait_while_executing();
            PostMonitorOperate(ENTRY_NULL_OP);
            DestroyNtripClientThread();
            return;
        }
        // tries starts at 1, so the fourth unsuccessful attempt is the last.
        if (tries > 3) {
            PostMonitorOperate(ENTRY_NULL_OP);
            DestroyNtripClientThread();
            return;
        }
    }
}

static void *source_table_thread(void *arg)
{
    (void)arg;
    bt_source_table_fetch();
    // Cleared only after the fetch has returned and no longer uses its static frame.
    source_table_busy = 0;
    return NULL;
}

int bt_source_table_running(void)
{
    return source_table_busy.load();
}

// The fetch waits for the network side for several seconds: it runs on a
// thread of its own so that the Bluetooth reader goes on reading. A request
// while one runs is answered by the running one.
void bt_message_handle(int ret)
{
    // Of the decoder's results only -15, the source-table request, needs work here.
    if (ret != -15)
        return;
    if (source_table_busy.exchange(1))
        return;
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&th, &attr, source_table_thread, NULL) != 0) {
        printf("source table fetch: no thread\r\n");
        // No thread will clear the flag, so it is released here; otherwise later requests would be
        // ignored.
        source_table_busy = 0;
    }
    pthread_attr_destroy(&attr);
}
