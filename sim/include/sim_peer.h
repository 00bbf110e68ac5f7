// What every simulated peer's program does the same way: its command line
// (the port's descriptor, a device to open in its place, the state file), the
// port made non-blocking, the platform control socket named by the sandbox,
// and the state file rewritten whole whenever the state changes.
#ifndef SIM_PEER_H
#define SIM_PEER_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "pty_rate.h"
#include "sim_control.h"

namespace sim_peer {

// The options every peer takes, beside its own.
enum Common : unsigned {
    OPT_FD = 1,      // --fd N: the port's descriptor (default $VINTO_PTY_FD)
    OPT_DEVICE = 2,  // --device PATH: open PATH as the port instead
    OPT_STATE = 4,   // --state FILE: the state file (default $VINTO_SANDBOX_RUN/NAME.state)
    OPT_ALL = 7,
};

// Reads a peer's command line:
//     sim_peer::Options args("laser", argc, argv, usage);
//     std::string a;
//     while (args.next(&a)) {
//         if (a == "--distance") opt.distance_mm = atol(args.value());
//         else args.refuse();
//     }
//     int fd = args.port();
class Options {
  public:
    Options(const char *name, int argc, char **argv, void (*usage)(), unsigned common = OPT_ALL)
        : name_(name), argc_(argc), argv_(argv), usage_(usage), common_(common)
    {
        if (getenv("VINTO_PTY_FD"))
            fd_ = atoi(getenv("VINTO_PTY_FD"));
        const char *run = getenv("VINTO_SANDBOX_RUN");
        if ((common & OPT_STATE) && run != nullptr && *run != '\0')
            state_path = std::string(run) + "/" + name + ".state";
    }

    // The next option that is the program's own (the common ones are taken
    // here); false after the last.
    bool next(std::string *opt)
    {
        while (++i_ < argc_) {
            std::string a = argv_[i_];
            if ((common_ & OPT_FD) && a == "--fd") {
                fd_ = atoi(value());
            } else if ((common_ & OPT_DEVICE) && a == "--device") {
                const char *path = value();
                fd_ = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (fd_ < 0) {
                    fprintf(stderr, "%s: device %s: ", name_, path);
                    perror(nullptr);
                    exit(1);
                }
            } else if ((common_ & OPT_STATE) && a == "--state") {
                state_path = value();
            } else {
                *opt = a;
                return true;
            }
        }
        return false;
    }

    // The value of the option just read; without one, the usage and exit 2.
    const char *value()
    {
        if (i_ + 1 >= argc_)
            refuse();
        return argv_[++i_];
    }

    // An option the program does not take: the usage, exit 2.
    [[noreturn]] void refuse()
    {
        usage_();
        exit(2);
    }

    // The port's descriptor as given, -1 when none was.
    int fd() const { return fd_; }

    // The port, non-blocking; without one, the usage and exit 2.
    int port()
    {
        if (fd_ < 0)
            refuse();
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return fd_;
    }

    std::string state_path;

  private:
    const char *name_;
    int argc_;
    char **argv_;
    void (*usage_)();
    unsigned common_;
    int i_ = 0;
    int fd_ = -1;
};

// Reads all the port holds, piece by piece: take(bytes, count, rate), with
// the rate the program had set when the piece was read (a rate change
// discards what was not read yet, so what is read was written at it).
template <class Take>
void drain(int fd, Take take)
{
    uint8_t buf[4096];
    for (;;) {
        uint32_t rate = pty_rate(fd);
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return;
        take(buf, (size_t)n, rate);
    }
}

// The platform control socket the sandbox names in $VINTO_SIM_SOCKET (no
// socket when it names none).
inline std::string control_socket()
{
    const char *p = getenv("VINTO_SIM_SOCKET");
    return p != nullptr ? p : "";
}

// The state file: rewritten whole (a new file renamed over the old one, so a
// reader never sees half of it) when the text differs from the last one.
struct StateFile {
    std::string path, last;

    void put(const std::string &text)
    {
        if (text == last)
            return;
        last = text;
        if (path.empty())
            return;
        std::string tmp = path + ".tmp";
        FILE *f = fopen(tmp.c_str(), "w");
        if (f == nullptr)
            return;
        fputs(text.c_str(), f);
        fclose(f);
        rename(tmp.c_str(), path.c_str());
    }
};

}  // namespace sim_peer

#endif
