// A peer on the far side of a serial port: holds the pseudo-terminal's master
// as descriptor 3, answers a "PING" line with the line speed the program set.
#include <poll.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <string>

int main()
{
    std::string line;
    for (int i = 0; i < 200; i++) {  // 20 s at most
        struct pollfd p = {3, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char b[64];
        ssize_t n = read(3, b, sizeof b);
        if (n <= 0)
            continue;
        line.append(b, (size_t)n);
        if (line.find("PING\r\n") == std::string::npos)
            continue;
        struct termios tio;
        if (tcgetattr(3, &tio) != 0)
            return 1;
        unsigned speed = 0;
        switch (cfgetospeed(&tio)) {
        case B115200: speed = 115200; break;
        case B460800: speed = 460800; break;
        case B921600: speed = 921600; break;
        default: break;
        }
        char reply[32];
        int len = snprintf(reply, sizeof reply, "SPEED %u\r\n", speed);
        return write(3, reply, (size_t)len) == len ? 0 : 1;
    }
    return 1;
}
