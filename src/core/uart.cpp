// Serial-port driver: open by port number, raw set-up, ring reads and locked writes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "core/uart.h"


// Opens and sets up the serial ports, buffers what they receive and writes whole messages to them.
// Read_UartPort moves bytes from a port into its record's ring, and a consumer takes them out
// singly or in blocks; buf_mutex guards that exchange. When the ring overflows, the loss is marked
// at one position so that the consumer learns where the stream breaks. Message writes hold the
// separate uart_mutex, so sending does not block receiving. The Bluetooth port's read function
// bypasses the ring and fills the caller's buffer.
UartInfo Com1Info;
UartInfo Uart2Info;
UartInfo GNSSUartInfo;
UartInfo UartBleInfo;
UartCom1Info UartCom1;
HostUart2Info UartCom2;

// The records start zeroed, with no port open.
static struct UartRecordsClosed {
    // Zero is a valid descriptor, so a merely zeroed record would look like an open port to the fd
    // < 0 tests below.
    UartRecordsClosed()
    {
        Com1Info.fd = -1;
        Uart2Info.fd = -1;
        GNSSUartInfo.fd = -1;
        UartBleInfo.fd = -1;
        UartCom2.fd = -1;
    }
} uart_records_closed;

// Wipes the whole record, including the mutexes and the descriptor, without closing anything. It
// must therefore run before other threads use the record and before its port is opened.
void Init_UartInfo(pUartInfo pUart)
{
    if (pUart == NULL)
        return;
    memset(pUart, 0, sizeof(*pUart));
    pUart->fd = -1;
    pthread_mutex_init(&pUart->uart_mutex, NULL);
    pthread_mutex_init(&pUart->buf_mutex, NULL);
}

struct PortEntry {
    const char *path;
    int flags;
    const char *failure;
};

// The caller owns the returned descriptor and still has to set speed and format with
// Set_Uart_Port. Numbers without an entry, such as 4, give -1 without a message.
int Open_Uart_Port(int comport)
{
    // Ports opened with O_NONBLOCK can answer EAGAIN, which Read_UartPort treats as no data and
    // write_all as a reason to wait.
    static const int usart = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    static const int uart = O_RDWR | O_NOCTTY | O_CLOEXEC;
    PortEntry e;
    switch (comport) {
    case 0:
        e = {"/dev/ttyHSL0", usart, "can't open serial port USART"};
        break;
    case 1:
        e = {"/dev/ttyHSL2", usart, "can't open serial port USART"};
        break;
    case 2:
        e = {"/dev/ttyHSL1", usart, "can't open serial port USART"};
        break;
    case 3:
        // Never the program's controlling terminal: a hang-up there would end it.
        e = {"/dev/ttyS2", usart, "can't open serial port USART"};
        break;
    case 5:
        e = {"/dev/ttyUSB0", uart, "can't open serial port UART"};
        break;
    case 6:
        e = {"/dev/ttyHS0", uart, "can't open serial port UART"};
        break;
    default:
        return -1;
    }
    int fd = open(e.path, e.flags);
    if (fd < 0) {
        perror(e.failure);
        return -1;
    }
    return fd;
}

// An unlisted speed falls back to 9600 without a message; 14400, for instance, gives B9600.
static speed_t speed_of(int nspeed)
{
    switch (nspeed) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B9600;
    }
}

int Set_Uart_Port(int fd, int nspeed, int nbits, char nevent, int nstop, int flow)
{
    (void)nevent; // every caller asks for no parity
    struct termios oldtio, newtio;
    // The old settings are not reused; the call serves to reject a descriptor that is not a
    // terminal.
    if (tcgetattr(fd, &oldtio) != 0) {
        perror("setup serial");
        return -1;
    }
    // Starting from zero leaves the port raw: no line editing, echo, signal characters or newline
    // translation, so binary data passes unchanged.
    memset(&newtio, 0, sizeof(newtio));
    newtio.c_cflag |= CLOCAL | CREAD;
    newtio.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    if (flow == 1)
        newtio.c_cflag |= CRTSCTS;
    newtio.c_cflag |= (nbits == 7) ? CS7 : CS8;
    speed_t sp = speed_of(nspeed);
    cfsetispeed(&newtio, sp);
    cfsetospeed(&newtio, sp);
    if (nstop == 2)
        newtio.c_cflag |= CSTOPB;
    // A blocking read waits for at least one byte, then returns once the line has been quiet for
    // 0.1 second or the buffer is full.
    newtio.c_cc[VTIME] = 1;
    newtio.c_cc[VMIN] = 1;
    // Drops bytes queued under the old settings, which could be garbled at another speed.
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &newtio) != 0) {
        perror("com set");
        return -1;
    }
    return 0;
}

// Takes no lock itself; ring_append calls it with buf_mutex held. Example of the wrapped case:
// with r_index 5 below RBUF_MAX_LEN and w_index at 10, 15 bytes are waiting.
unsigned int get_r_buff_len(pUartInfo pUart)
{
    if (pUart->w_index >= pUart->r_index)
        return pUart->w_index - pUart->r_index;
    return pUart->w_index + RBUF_MAX_LEN - pUart->r_index;
}

// Appends a read to the ring under buf_mutex. A full ring drops what does not
// fit and then refuses everything until the consumer has caught up, so the
// consumer meets a single gap and can start afresh behind it.
static void ring_append(pUartInfo p, const uint8_t *b, uint32_t n)
{
    if (p->gap_pending) {
        if (p->r_index != p->w_index) {
            p->lost_bytes += n;
            return;
        }
        p->gap_pending = 0;
    }
    // One slot always stays empty, because equal indices mean an empty ring and a completely full
    // one would look the same.
    uint32_t room = RBUF_MAX_LEN - 1 - get_r_buff_len(p);
    uint32_t take = n <= room ? n : room;
    uint32_t w = p->w_index;
    for (uint32_t i = 0; i < take; i++) {
        p->r_buf[w] = b[i];
        w = (w == RBUF_MAX_LEN - 1) ? 0 : w + 1;
    }
    p->w_index = w;
    // Example: with room for 30 bytes and 50 arriving, 30 are stored, 20 are counted as lost and
    // gap_index points just behind the 30th. The consumer recognises the gap on reaching that
    // index with an overruns count it has not seen.
    if (take < n) {
        p->gap_pending = 1;
        p->gap_index = w;
        p->overruns++;
        p->lost_bytes += n - take;
        printf("uart fd %d: receive ring overrun, %u bytes lost\r\n", p->fd, n - take);
    }
}

// Moves the reader's index up to the writer's, so the waiting bytes are skipped; the overrun
// counters stay as they are.
void Uart_ring_discard(pUartInfo pUart)
{
    if (pUart == NULL)
        return;
    pthread_mutex_lock(&pUart->buf_mutex);
    pUart->r_index = pUart->w_index;
    pthread_mutex_unlock(&pUart->buf_mutex);
}

// The pause after a read that finds the line's other end gone.
#define UART_GONE_PAUSE_MS 100

int Read_UartPort(pUartInfo pUart)
{
    if (pUart == NULL || pUart->fd < 0)
        return -1;
    struct pollfd pfd = {pUart->fd, POLLIN, 0};
    // The 500 ms limit returns control to the calling thread regularly even on a silent line.
    int r = poll(&pfd, 1, 500);
    if (r < 0) {
        if (errno != EINTR)
            perror("select");
        return 0;
    }
    if (r == 0)
        return 0;
    // The read goes to a local buffer before the lock is taken, so a consumer is not held up by
    // the port.
    uint8_t buf[R_MAX_L];
    ssize_t n = read(pUart->fd, buf, sizeof(buf));
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n <= 0) {
        // The line's other end is gone (a hang-up reads at once as an end or
        // an error): the reader threads call again at once, so pause here
        // rather than spin a processor until it comes back.
        poll(NULL, 0, UART_GONE_PAUSE_MS);
        return (int)n;
    }
    pthread_mutex_lock(&pUart->buf_mutex);
    // s_buf holds just the latest read, with zeros behind it, while the ring keeps the bytes until
    // they are taken.
    memset(pUart->s_buf, 0, sizeof(pUart->s_buf));
    memcpy(pUart->s_buf, buf, (size_t)n);
    ring_append(pUart, buf, (uint32_t)n);
    pthread_mutex_unlock(&pUart->buf_mutex);
    return (int)n;
}

// The caller keeps seen_overruns between calls. The gap is tested before the empty check, so a
// call may return 0 with *gap set, and the caller has to look at *gap in both cases.
int Uart_ring_take_byte(pUartInfo pUart, uint8_t *ch, uint32_t *seen_overruns, int *gap)
{
    pthread_mutex_lock(&pUart->buf_mutex);
    *gap = 0;
    if (*seen_overruns != pUart->overruns && pUart->r_index == pUart->gap_index) {
        *gap = 1;
        *seen_overruns = pUart->overruns;
    }
    if (pUart->r_index == pUart->w_index) {
        pthread_mutex_unlock(&pUart->buf_mutex);
        return 0;
    }
    *ch = pUart->r_buf[pUart->r_index];
    pUart->r_index = (pUart->r_index + 1) & RBUF_INDEX_MASK;
    pthread_mutex_unlock(&pUart->buf_mutex);
    return 1;
}

// The block form of Uart_ring_take_byte, with the same gap rule. It returns the number of bytes
// copied, which may be 0 and never exceeds max.
int Uart_ring_take(pUartInfo pUart, uint8_t *out, uint32_t max, uint32_t *seen_overruns, int *gap)
{
    pthread_mutex_lock(&pUart->buf_mutex);
    *gap = 0;
    if (*seen_overruns != pUart->overruns && pUart->r_index == pUart->gap_index) {
        *gap = 1;
        *seen_overruns = pUart->overruns;
    }
    uint32_t r = pUart->r_index;
    // The mask handles the wrap in one step, which needs RBUF_MAX_LEN to be a power of two and the
    // mask one less.
    uint32_t n = (pUart->w_index - r) & RBUF_INDEX_MASK;
    // Bytes behind an unreported gap wait for the next call, which reports it.
    if (*seen_overruns != pUart->overruns) {
        uint32_t to_gap = (pUart->gap_index - r) & RBUF_INDEX_MASK;
        if (to_gap < n)
            n = to_gap;
    }
    if (n > max)
        n = max;
    // The copy is split at the end of the array. With r 4 below RBUF_MAX_LEN and n at 10, 4 bytes
    // come from the end and 6 from the start; without a wrap the second copy has length 0.
    uint32_t first = RBUF_MAX_LEN - r < n ? RBUF_MAX_LEN - r : n;
    memcpy(out, pUart->r_buf + r, first);
    memcpy(out + first, pUart->r_buf, n - first);
    pUart->r_index = (r + n) & RBUF_INDEX_MASK;
    pthread_mutex_unlock(&pUart->buf_mutex);
    return (int)n;
}

// Writes all len bytes: waits for the port to take more after a short write or
// EAGAIN, and gives up with -1 after UART_WRITE_TIMEOUT_MS without progress.
static int write_all(int fd, const uint8_t *p, unsigned int len)
{
    unsigned int done = 0;
    while (done < len) {
        ssize_t w = write(fd, p + done, len - done);
        if (w > 0) {
            done += (unsigned int)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            int r;
            do {
                // The time limit applies to each stall, not to the whole message, so a slow port
                // that keeps taking bytes can go on longer.
                r = poll(&pfd, 1, UART_WRITE_TIMEOUT_MS);
            } while (r < 0 && errno == EINTR);
            if (r > 0 && !(pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
        }
        // Part of the message may already have gone out when -1 is returned, so a repeated call
        // sends those bytes twice.
        printf("uart fd %d: write failed after %u of %u bytes\r\n", fd, done, len);
        return -1;
    }
    return (int)done;
}

// Takes no lock, so messages from several threads on one descriptor can interleave.
int Write_UartPort(int fd, const char *ptr, unsigned int len)
{
    if (fd < 0 || ptr == NULL)
        return -1;
    return write_all(fd, (const uint8_t *)ptr, len);
}

int Write_Msg_To_Uart(pUartInfo pUart, const char *ptr, unsigned int len)
{
    if (pUart == NULL || ptr == NULL)
        return -1;
    // Held for the whole message, stalls included, so messages sent through this function stay in
    // one piece. The descriptor is tested under the same lock.
    pthread_mutex_lock(&pUart->uart_mutex);
    int r = pUart->fd < 0 ? -1 : write_all(pUart->fd, (const uint8_t *)ptr, len);
    pthread_mutex_unlock(&pUart->uart_mutex);
    return r;
}

int WriteMsgToUartx(pUartInfo pUart, unsigned char *cmd, unsigned int len)
{
    return Write_Msg_To_Uart(pUart, (const char *)cmd, len);
}

// The buffer must hold BLE_R_MAX_L bytes, and no terminator is added. A hang-up gives -1 at once,
// without the pause Read_UartPort makes.
int Read_BleUartPort(unsigned char *buf)
{
    if (buf == NULL || UartBleInfo.fd < 0)
        return -1;
    struct pollfd pfd = {UartBleInfo.fd, POLLIN, 0};
    int r = poll(&pfd, 1, 500);
    if (r < 0) {
        if (errno != EINTR)
            perror("select");
        return 0;
    }
    if (r == 0)
        return 0;
    ssize_t n = read(UartBleInfo.fd, buf, BLE_R_MAX_L);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    // Readable but nothing to read: the far side hung up.
    return n == 0 ? -1 : (int)n;
}

void Flow_Control_Uart(pUartInfo UART, char *s, Enum_FlowCtrl uart_mode)
{
    if (UART == NULL || s == NULL)
        return;
    // Resets the record first, so a failed open leaves it with a negative descriptor and usable
    // mutexes.
    Init_UartInfo(UART);
    UART->fd = Ql_UART_Open(s, 115200, uart_mode);
    printf("Ql_UART_Open %s fd:%d\r\n", s, UART->fd);
    if (UART->fd < 0)
        return;
    ST_UARTDCB dcb = {115200, DB_8BIT, SB_ONE, PB_NONE, uart_mode};
    int r = Ql_UART_SetDCB(UART->fd, &dcb);
    printf("Ql_UART_SetDCB ret:%d\r\n", r);
    // Cleared before the read-back, so the printed values are not simply those just requested. A
    // failure of either call is printed and the port stays open.
    memset(&dcb, 0, sizeof(dcb));
    r = Ql_UART_GetDCB(UART->fd, &dcb);
    printf("Ql_UART_GetDCB ret:%d baudrate:%u databit:%d stopbit:%d parity:%d flowctrl:%d\r\n", r,
           dcb.baudrate, (int)dcb.databit, (int)dcb.stopbit, (int)dcb.parity, (int)dcb.flowctrl);
}
