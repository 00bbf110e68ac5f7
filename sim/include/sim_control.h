// The simulated peers' side of the platform control socket: a line-protocol
// client, the clocks they pace themselves by, and the reading of a pin as the
// receiver drives it.
#ifndef SIM_CONTROL_H
#define SIM_CONTROL_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace sim_control {

inline int64_t clock_ms(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// One line-protocol client of the platform control socket.
struct Control {
    std::string path;
    int fd = -1;
    int64_t next_try = 0;
    std::string pending;  // what was read past the last reply line

    bool ready(int64_t now)
    {
        if (fd >= 0 || path.empty())
            return fd >= 0;
        if (now < next_try)
            return false;
        next_try = now + 500;
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        struct sockaddr_un a;
        memset(&a, 0, sizeof(a));
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
        if (connect(s, (struct sockaddr *)&a, sizeof(a)) != 0) {
            close(s);
            return false;
        }
        fd = s;
        return true;
    }

    // Sends one command; the reply line, or "" when the socket failed.
    std::string ask(const std::string &cmd)
    {
        std::string line = cmd + "\n";
        if (write(fd, line.data(), line.size()) != (ssize_t)line.size()) {
            drop();
            return "";
        }
        // The reply is read in blocks, not byte by byte: peers ask many times
        // a second, and each read is a system call.
        size_t nl;
        while ((nl = pending.find('\n')) == std::string::npos) {
            char buf[512];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) {
                drop();
                return "";
            }
            pending.append(buf, (size_t)r);
        }
        std::string reply = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return reply;
    }

    void drop()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        pending.clear();
    }
};

// A pin as "exp ADDR PIN" (expander) or "gpio NAME" (modem line). Reads it as
// driven by the program: 1 high output, 0 low output, -1 not driven.
inline int read_pin(Control &ctl, const std::string &spec)
{
    std::string reply;
    if (spec.compare(0, 4, "exp ") == 0) {
        reply = ctl.ask("exp pin " + spec.substr(4));
        int level;
        char dir[8];
        if (sscanf(reply.c_str(), "OK %d %7s", &level, dir) == 2)
            return strcmp(dir, "out") == 0 ? level : -1;
    } else if (spec.compare(0, 5, "gpio ") == 0) {
        reply = ctl.ask("gpio get " + spec.substr(5));
        int level;
        char dir[8];
        if (sscanf(reply.c_str(), "OK level=%d dir=%3s", &level, dir) == 2)
            return strcmp(dir, "out") == 0 ? level : -1;
    }
    return -1;
}

// A line as "exp ADDR PIN" or "gpio NAME", followed edge by edge through the
// platform's change log rather than by reading its level: a pulse shorter
// than the peer's polling, or one that came while the peer was not
// scheduled, is still seen, with its time (clock seam microseconds, the
// monotonic clock in the sandbox).
struct LineLog {
    std::string spec;
    uint64_t seen_us = 0;  // time of the last change taken

    struct Change {
        uint64_t t_us;
        int level;
    };
    // Appends the changes since the last call; false when the socket failed.
    bool take(Control &ctl, std::vector<Change> *out)
    {
        std::string reply;
        if (spec.compare(0, 4, "exp ") == 0)
            reply = ctl.ask("exp log " + spec.substr(4));
        else if (spec.compare(0, 5, "gpio ") == 0)
            reply = ctl.ask("gpio log " + spec.substr(5));
        if (reply.compare(0, 2, "OK") != 0)
            return false;
        const char *p = reply.c_str() + 2;
        unsigned long long t;
        int level, used;
        while (sscanf(p, " %llu:%d%n", &t, &level, &used) == 2) {
            p += used;
            if (t <= seen_us)
                continue;
            seen_us = t;
            out->push_back({(uint64_t)t, level});
        }
        return true;
    }
};

}  // namespace sim_control

#endif
