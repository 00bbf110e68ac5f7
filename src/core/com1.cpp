// Maintenance port (COM1): text commands line by line, the bridge to UART2, the
// program update frames and the install of a received program.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/boardcmd.h"
#include "controller/com1cmd.h"
#include "controller/command.h"
#include "util/common.h"
#include "util/debug.h"
#include "core/keyled.h"
#include "tilt/laser.h"
#include "core/powerdown.h"
#include "plat_clock.h"
#include "core/uart.h"
#include "update/update.h"

static const debug_level debug = DEBUG_LEVEL_ERR;

int DO20_upflag;
DO20_Updata_status DO20_Updata = DO20_UPDATA_ENTER;
int crc_do20_ok;
int Timer_flag;

Com1LineHandler com1_line_handler = HandleCom1MessagePara;
Com1FrameHandler com1_frame_handler = os_update;

// The port record is shared: other threads write to COM1 (replies, the
// bridge's copies) at any time, so its locks stay as they are and the
// descriptor changes only under the write lock.
static void com1_set_fd(int fd)
{
    pthread_mutex_lock(&Com1Info.uart_mutex);
    int old = Com1Info.fd;
    Com1Info.fd = fd;
    pthread_mutex_unlock(&Com1Info.uart_mutex);
    if (old >= 0)
        close(old);
}

// Opens COM1 and sets it to 115200 8N1: 0 with the port in use, -1 when it
// cannot be opened (printed with open_failed), -2 when it cannot be set up
// (the descriptor is closed again).
static int com1_open(const char *open_failed)
{
    int fd = Open_Uart_Port(0);
    if (fd < 0) {
        printf(open_failed, fd);
        return -1;
    }
    if (Set_Uart_Port(fd, 115200, 8, 'N', 1, 0) < 0) {
        close(fd);
        return -2;
    }
    com1_set_fd(fd);
    return 0;
}

int COM1_InitUartPort(void)
{
    // A descriptor left from an attempt whose set-up failed is closed, not leaked.
    com1_set_fd(-1);
    pthread_mutex_lock(&Com1Info.buf_mutex);
    memset(Com1Info.r_buf, 0, sizeof(Com1Info.r_buf));
    memset(Com1Info.s_buf, 0, sizeof(Com1Info.s_buf));
    Com1Info.w_index = Com1Info.r_index = 0;
    Com1Info.Available = 0;
    Com1Info.overruns = Com1Info.lost_bytes = 0;
    Com1Info.gap_pending = 0;
    Com1Info.gap_index = 0;
    pthread_mutex_unlock(&Com1Info.buf_mutex);
    return com1_open("open gnss uart error! fd:%d\r\n") == 0 ? 0 : -1;
}

int COM1_ReInitUartPort(void)
{
    if (Com1Info.fd != -1) {
        printf("COM1_ReInitUartPort\r\n");
        com1_set_fd(-1);
    }
    int r = com1_open("REOpen_Uart_Port DEBUG_COM1 error!\r\n");
    if (r == -2)
        printf("RESet_Uart_Port DEBUG_COM1 error!\r\n");
    return r == 0 ? 0 : -1;
}

/* ---------------- update frames ---------------- */

static int known_update_frame(uint8_t a, uint8_t b)
{
    return (a == 'S' && b == 'S') || (a == 'A' && b == 'T') || (a == 'S' && b == 'X');
}

unsigned int Uart_get_$$_update(UartInfo *pUart, unsigned char *outbuff)
{
    if (pUart == NULL || outbuff == NULL)
        return 0;
    unsigned int len = 0;
    pthread_mutex_lock(&pUart->buf_mutex);
    while (get_r_buff_len(pUart) > 8) {
        uint32_t r = pUart->r_index;
        const uint8_t *rb = pUart->r_buf;
        if (rb[r] != '$' || rb[(r + 1) & RBUF_INDEX_MASK] != '$') {
            pUart->r_index = (r + 1) & RBUF_INDEX_MASK;
            continue;
        }
        if (!known_update_frame(rb[(r + 2) & RBUF_INDEX_MASK], rb[(r + 3) & RBUF_INDEX_MASK])) {
            pUart->r_index = (r + 1) & RBUF_INDEX_MASK;
            break;
        }
        unsigned int flen = rb[(r + 5) & RBUF_INDEX_MASK] + 9u;
        if (flen > UPDATE_FRAME_MAX || get_r_buff_len(pUart) < flen)
            break;
        uint32_t first = RBUF_MAX_LEN - r;
        if (first >= flen) {
            memcpy(outbuff, rb + r, flen);
        } else {
            memcpy(outbuff, rb + r, first);
            memcpy(outbuff + first, rb, flen - first);
        }
        pUart->r_index = (r + flen) & RBUF_INDEX_MASK;
        len = flen;
        break;
    }
    pthread_mutex_unlock(&pUart->buf_mutex);
    return len;
}

void Send_Updata_Msg(unsigned char ch1, unsigned char ch2, unsigned char ch)
{
    // "$$SS" carries the board identity text (31 characters), every other
    // reply the one status byte; "$$SC" has type byte 1.
    uint8_t msg[40] = {'$', '$', ch1, ch2, 0, 1, ch};
    unsigned int n = 1;
    if (ch1 == 'S' && ch2 == 'S') {
        n = 31;
        memcpy(msg + 6, update_identity_text, n);
    }
    if (ch1 == 'S' && ch2 == 'C')
        msg[4] = 1;
    msg[5] = (uint8_t)n;
    uint8_t x = 0;
    for (unsigned int i = 0; i < 6 + n; i++)
        x ^= msg[i];
    msg[6 + n] = x;
    msg[7 + n] = '\r';
    msg[8 + n] = '\n';
    plat_sleep_ms(10);
    WriteMsgToUartx(&Com1Info, msg, n + 9);
}

/* ---------------- lines ---------------- */

// Bytes of a line that has not seen its CR LF yet, kept across reads so that a
// command typed one character at a time still arrives whole.
#define COM1_PENDING_MAX (COM1_LINE_LEN + R_MAX_L)
static char com1_pending[COM1_PENDING_MAX];
static int com1_pending_len;
static int com1_skipping; // dropping an overlong line up to its CR LF

static int find_crlf(const char *p, int len)
{
    for (int i = 0; i + 1 < len; i++) {
        if (p[i] == '\r' && p[i + 1] == '\n')
            return i;
    }
    return -1;
}

static void drop_pending(int n)
{
    memmove(com1_pending, com1_pending + n, (size_t)(com1_pending_len - n));
    com1_pending_len -= n;
}

static void hand_lines(void)
{
    static char lines[COM1_LINE_MAX][COM1_LINE_LEN];
    static int lens[COM1_LINE_MAX];
    static char original[COM1_LINE_LEN];
    for (;;) {
        if (com1_skipping) {
            int p = find_crlf(com1_pending, com1_pending_len);
            if (p < 0) {
                // Keep a trailing CR: its LF may come with the next read.
                int keep = (com1_pending_len > 0 && com1_pending[com1_pending_len - 1] == '\r');
                drop_pending(com1_pending_len - keep);
                return;
            }
            drop_pending(p + 2);
            com1_skipping = 0;
        }
        int n = mysplit_line(lines, COM1_LINE_MAX, lens, com1_pending, com1_pending_len);
        int used = 0;
        for (int k = 0; k < n; k++) {
            memset(original, 0, sizeof(original));
            memcpy(original, lines[k], (size_t)lens[k]);
            A2a_func(lines[k], lens[k]);
            com1_line_handler(lines[k], lens[k], original);
            used += lens[k];
        }
        drop_pending(used);
        if (n == COM1_LINE_MAX)
            continue;
        // A correction frame that the read did not bring whole is dropped
        // with the rest of the read: its length byte must not hold back the
        // lines of later reads.
        if (com1_pending_len >= 4 && memcmp(com1_pending, "$$VD", 4) == 0) {
            printf("COM1: incomplete \"$$VD\" frame dropped with the rest of its read (%d bytes)\r\n",
                   com1_pending_len);
            drop_pending(com1_pending_len);
            return;
        }
        int p = find_crlf(com1_pending, com1_pending_len);
        if (p >= 0 && p + 2 >= COM1_LINE_LEN) {
            printf("COM1: line of %d bytes dropped\r\n", p + 2);
            drop_pending(p + 2);
            continue;
        }
        if (p < 0 && com1_pending_len >= COM1_LINE_LEN - 1) {
            printf("COM1: line longer than %d bytes dropped\r\n", COM1_LINE_LEN - 1);
            com1_skipping = 1;
            continue;
        }
        return;
    }
}

int COM1_ReadHandle_Func(pUartInfo pUart2, int len)
{
    static uint8_t frame[UPDATE_FRAME_MAX];
    if (len == 0) {
        plat_sleep_ms(2);
        if (DO20_Updata > DO20_UPDATA_SAVE) {
            if (Timer_flag <= 10) {
                Timer_flag++;
            } else {
                Timer_flag = 0;
                Send_Updata_Msg('S', 'X', 0);
            }
        }
        return 0;
    }
    if (len > 0 && pUart2 != NULL) {
        if (len > R_MAX_L)
            len = R_MAX_L;
        memcpy(com1_pending + com1_pending_len, pUart2->s_buf, (size_t)len);
        com1_pending_len += len;
        hand_lines();
    }
    if (DO20_upflag && pUart2 != NULL) {
        unsigned int n;
        while ((n = Uart_get_$$_update(pUart2, frame)) > 0) {
            Timer_flag = 0;
            com1_frame_handler((char *)frame, (int)n);
        }
    } else if (pUart2 != NULL) {
        // No update waits for the ring's bytes: the lines above were cut from
        // the read itself, so what is left would only fill the ring.
        Uart_ring_discard(pUart2);
    }
    return 1;
}

/* ---------------- program install ---------------- */

int COM1_UpdateInstall(void)
{
    crc_do20_ok = 0;
    DO20_upflag = 0;
    DO20_Updata = DO20_UPDATA_ENTER;
    int r = update_install_received_package(update_firmware_path);
    update_buffer_release(UPDATE_BUF_COM1);
    if (r != 0) {
        // The tool had "$$SX" 1 for the CRC packet: it learns here that
        // nothing was installed.
        printf("update: install failed, the program was not changed\r\n");
        Send_Updata_Msg('S', 'X', 0);
        return -1;
    }

    // Only a program in place is reported complete to the PC tool.
    Send_Updata_Msg('S', 'C', 0x8E);
    DevCtrlFlageSet(REBOOTCTRL);
    SystemBeep(3000);
    OEM_HWRESET();
    plat_sleep_ms(3000);
    SendFresetCommandToOEMBoard();
    Operate_Restart();
    return 0;
}

/* ---------------- the thread ---------------- */

int Com1_Rec_Pass(void)
{
    int n = Read_UartPort(&Com1Info);
    if (UartCom1.lemo_to_uart2 && n > 0)
        WriteMsgToUartx(&Uart2Info, Com1Info.s_buf, (unsigned int)n);
    COM1_ReadHandle_Func(&Com1Info, n);
    if (crc_do20_ok == 1)
        COM1_UpdateInstall();
    plat_sleep_ms(1);
    return n;
}

void *Com1_Rec_Thread(void *arg)
{
    (void)arg;
    signal(SIGPIPE, SIG_IGN);
    while (COM1_InitUartPort() < 0) {
        printf("init COM1 waiting...\r\n");
        plat_sleep_ms(1000);
    }
    printf("\r\n%s id:%ld\r\n", "Com1_Rec_Thread", (long)syscall(SYS_gettid));
    for (;;)
        Com1_Rec_Pass();
    return NULL;
}

int Creat_Com1_WorkThread(void)
{
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(&tid, &attr, Com1_Rec_Thread, NULL);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        DEBUG_ERR("Create com1 manage thread failed!");
        return -1;
    }
    return 0;
}

/* ---------------- helpers no caller uses yet ---------------- */

void CheckCom1IsValid(int readLength)
{
    static uint64_t last_ms;
    uint64_t now = plat_monotonic_ms();
    printf("sec:%ld  usec:%ld\r\n", (long)(now / 1000), (long)(now % 1000 * 1000));
    if (readLength <= 0) {
        uint64_t diff_us = (now - last_ms) * 1000;
        if (diff_us > 1000000)
            diff_us = 1000000;
        if (diff_us < 100000) {
            printf("Com1_Rec_Thread is running.nread = %d, Com1Info.fd = %d\r\n", readLength,
                   Com1Info.fd);
            COM1_ReInitUartPort();
            plat_sleep_ms(1);
        }
        printf("TimeDifference:%d  errTimeDifference:%d,\r\n", (int)diff_us, 100000);
    }
    last_ms = now;
}

int com1_check_cmd(unsigned char *cmd)
{
    static unsigned char buf[R_MAX_L];
    static int len;
    int r = 0;
    pthread_mutex_lock(&Com1Info.buf_mutex);
    while (Com1Info.r_index != Com1Info.w_index) {
        unsigned char c = Com1Info.r_buf[Com1Info.r_index];
        Com1Info.r_index = (Com1Info.r_index + 1) & RBUF_INDEX_MASK;
        if (len >= R_MAX_L) {
            len = 0;
            continue;
        }
        buf[len++] = c;
        if (c == '\n' && len >= 2 && buf[len - 2] == '\r') {
            memcpy(cmd, buf, (size_t)len);
            r = len;
            len = 0;
            break;
        }
    }
    pthread_mutex_unlock(&Com1Info.buf_mutex);
    return r;
}

void newprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (Com1Info.fd < 0) {
        vprintf(fmt, ap);
    } else {
        char buf[R_MAX_L];
        int n = vsnprintf(buf, sizeof(buf), fmt, ap);
        if (n > (int)sizeof(buf) - 1)
            n = (int)sizeof(buf) - 1;
        if (n > 0)
            Write_Msg_To_Uart(&Com1Info, buf, (unsigned int)n);
    }
    va_end(ap);
}
