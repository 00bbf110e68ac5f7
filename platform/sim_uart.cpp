// The SDK's serial-port calls on a PC: plain termios on the device, which in
// the sandbox is a pseudo-terminal held by a simulated peer.
#include "ql_uart.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Rate {
    unsigned int baud;
    speed_t speed;
};

// The table serves both directions: Ql_UART_SetDCB refuses a rate missing here, and Ql_UART_GetDCB
// reports such a speed as 0 while still returning success.
const Rate k_rates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool to_speed(unsigned int baud, speed_t *out)
{
    for (const Rate &r : k_rates)
        if (r.baud == baud) {
            *out = r.speed;
            return true;
        }
    return false;
}

unsigned int from_speed(speed_t sp)
{
    for (const Rate &r : k_rates)
        if (r.speed == sp)
            return r.baud;
    return 0;
}

}  // namespace

// The settings are built in a local termios and applied by one call at the end, so a refused field
// leaves the port as it was.
extern "C" int Ql_UART_SetDCB(int fd, ST_UARTDCB *dcb)
{
    speed_t sp;
    if (fd < 0 || !dcb || !to_speed(dcb->baudrate, &sp))
        return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return -1;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // The size bits must be cleared before the switch ORs in a new size: cfmakeraw has set CS8,
    // and with those bits left in, 5, 6 or 7 data bits would still read as 8.
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    switch (dcb->databit) {
    case DB_5BIT: tio.c_cflag |= CS5; break;
    case DB_6BIT: tio.c_cflag |= CS6; break;
    case DB_7BIT: tio.c_cflag |= CS7; break;
    case DB_8BIT: tio.c_cflag |= CS8; break;
    default: return -1;
    }
    if (dcb->stopbit == SB_TWO)
        tio.c_cflag |= CSTOPB;
    else if (dcb->stopbit != SB_ONE)
        return -1;
    if (dcb->parity == PB_ODD)
        tio.c_cflag |= PARENB | PARODD;
    else if (dcb->parity == PB_EVEN)
        tio.c_cflag |= PARENB;
    else if (dcb->parity != PB_NONE)
        return -1;
    if (dcb->flowctrl == FC_RTSCTS)
        tio.c_cflag |= CRTSCTS;
    else if (dcb->flowctrl == FC_XONXOFF)
        tio.c_iflag |= IXON | IXOFF;
    else if (dcb->flowctrl != FC_NONE)
        return -1;
    // A blocking read waits for one byte without a timer. Descriptors from Ql_UART_Open are
    // non-blocking, so there an empty port gives EAGAIN at once.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, sp);
    cfsetospeed(&tio, sp);
    return tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : -1;
}

extern "C" int Ql_UART_GetDCB(int fd, ST_UARTDCB *dcb)
{
    struct termios tio;
    if (fd < 0 || !dcb || tcgetattr(fd, &tio) != 0)
        return -1;
    dcb->baudrate = from_speed(cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
    case CS5: dcb->databit = DB_5BIT; break;
    case CS6: dcb->databit = DB_6BIT; break;
    case CS7: dcb->databit = DB_7BIT; break;
    default: dcb->databit = DB_8BIT; break;
    }
    dcb->stopbit = (tio.c_cflag & CSTOPB) ? SB_TWO : SB_ONE;
    // PARODD means something only while PARENB is set, so PARENB is tested first.
    dcb->parity = !(tio.c_cflag & PARENB) ? PB_NONE : (tio.c_cflag & PARODD) ? PB_ODD : PB_EVEN;
    // Hardware flow control wins if both kinds are set, and IXON alone is enough to report
    // XON/XOFF.
    dcb->flowctrl = (tio.c_cflag & CRTSCTS) ? FC_RTSCTS : (tio.c_iflag & IXON) ? FC_XONXOFF : FC_NONE;
    return 0;
}

// Opens the port as 8N1 and returns the descriptor, which the caller then owns; a failed setup
// closes it first.
extern "C" int Ql_UART_Open(const char *port, unsigned int baudrate, Enum_FlowCtrl flowctrl)
{
    if (!port)
        return -1;
    int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ST_UARTDCB dcb = {baudrate, DB_8BIT, SB_ONE, PB_NONE, flowctrl};
    if (Ql_UART_SetDCB(fd, &dcb) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
