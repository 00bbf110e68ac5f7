// Host build of the platform layer: kernel device events come from the tests
// (or the control socket) instead of the kernel.
#include "plat_uevent.h"
#include "sim_internal.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <vector>
#include <unistd.h>

namespace plat_sim {

int uevent_feed(const void *msg, size_t len)
{
    return uevent_feed_from(0, msg, len);
}

// Each datagram carries the sender's port id in front of the message.
int uevent_feed_from(uint32_t sender, const void *msg, size_t len)
{
    std::vector<uint8_t> dgram(sizeof sender + len);
    memcpy(dgram.data(), &sender, sizeof sender);
    if (len > 0)
        memcpy(dgram.data() + sizeof sender, msg, len);
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int reached = 0;
    for (auto it = s.uevent_writers.begin(); it != s.uevent_writers.end();) {
        if (send(it->second, dgram.data(), dgram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            reached++;
            ++it;
        } else if (errno == EAGAIN) {
            ++it;  // the reader is behind: the message is lost, as with the kernel
        } else {
            close(it->second);  // the reader is gone
            it = s.uevent_writers.erase(it);
        }
    }
    return reached;
}

void uevent_fail_socket(bool fail)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.uevent_fail_socket = fail;
}

void uevent_fail_bind(bool fail)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.uevent_fail_bind = fail;
}

}  // namespace plat_sim

using namespace plat_sim;

int plat_uevent_socket(void)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.uevent_fail_socket) {
        errno = EPROTONOSUPPORT;
        return -1;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    auto old = s.uevent_writers.find(sv[0]);
    if (old != s.uevent_writers.end())
        close(old->second);  // left from a reader closed earlier under this number
    s.uevent_writers[sv[0]] = sv[1];
    return sv[0];
}

int plat_uevent_bind(int sock)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.uevent_writers.count(sock) == 0) {
        errno = EBADF;
        return -1;
    }
    if (s.uevent_fail_bind) {
        errno = EADDRINUSE;
        return -1;
    }
    return 0;
}

ssize_t plat_uevent_recvfrom(int sock, void *buf, size_t len, uint32_t *sender)
{
    std::vector<uint8_t> dgram(sizeof(uint32_t) + len);
    ssize_t n = recv(sock, dgram.data(), dgram.size(), 0);
    if (n < 0)
        return -1;
    if ((size_t)n < sizeof(uint32_t))
        return 0;
    uint32_t from;
    memcpy(&from, dgram.data(), sizeof from);
    if (sender != NULL)
        *sender = from;
    size_t body = (size_t)n - sizeof from;
    if (body > 0)
        memcpy(buf, dgram.data() + sizeof from, body);
    return (ssize_t)body;
}

ssize_t plat_uevent_recv(int sock, void *buf, size_t len)
{
    return plat_uevent_recvfrom(sock, buf, len, NULL);
}
