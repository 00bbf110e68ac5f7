/*
 * Swaps the descriptor in GNSSUartInfo for one end of a socket pair, reads the other end, and puts
 * the earlier descriptor back on destruction.
 */
#include "board_capture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "board/gnss.h"

BoardCapture::BoardCapture()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
        throw std::runtime_error("socketpair");
    // Asks for 1 MiB buffers, so that many writes can queue before a test reads them.
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    saved_fd_ = GNSSUartInfo.fd;
    GNSSUartInfo.fd = sv[0];
    own_ = sv[0];
    peer_ = sv[1];
}

BoardCapture::~BoardCapture()
{
    // A descriptor set by someone else in the meantime is left in place.
    if (GNSSUartInfo.fd == own_)
        GNSSUartInfo.fd = saved_fd_;
    close(own_);
    close(peer_);
}

std::vector<std::string> BoardCapture::Writes()
{
    std::vector<std::string> out;
    char buf[65536];
    for (;;) {
        // MSG_DONTWAIT makes an empty queue return -1, which ends the loop.
        ssize_t n = recv(peer_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0)
            break;
        out.emplace_back(buf, (size_t)n);
    }
    return out;
}

std::string BoardCapture::Bytes()
{
    std::string all;
    for (const std::string &w : Writes())
        all += w;
    return all;
}
