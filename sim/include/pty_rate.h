// The rate the receiver gave its side of a pseudo-terminal, as a simulated peer
// reads it from the terminal settings of the master side (0 when unknown).
#ifndef SIM_PTY_RATE_H
#define SIM_PTY_RATE_H

#include <stdint.h>
#include <termios.h>

inline uint32_t pty_rate(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return 0;
    switch (cfgetospeed(&t)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
    }
}

#endif
