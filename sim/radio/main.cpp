// radio: the simulated internal radio on the master side of UART2, for models
// without a front panel (UART2 is the radio alone). In the sandbox it is
// started as the peer of ttyHSL2 (descriptor $VINTO_PTY_FD); with --power-pin
// it follows the radio's power line through the platform control socket
// ($VINTO_SIM_SOCKET).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "radio_sim.h"
#include "sim_control.h"

namespace {

using namespace sim_control;

void usage()
{
    fprintf(stderr,
            "usage: radio [options]\n"
            "  --fd N              UART2 descriptor (default $VINTO_PTY_FD)\n"
            "  --device PATH       open PATH instead\n"
            "  --version X.Y.Z     firmware level it reports (default 2.1.3)\n"
            "  --model TEXT        model text of its \"Board Type:\" line (default NuskG)\n"
            "  --never-confirm     channel frames are never confirmed\n"
            "  --confirm-from N    the first channel frame it confirms (default 1)\n"
            "  --frequency TEXT    its channel's 7-digit frequency text (default 4631250)\n"
            "  --power-pin SPEC    follow 'exp ADDR PIN' or 'gpio NAME' (default: always on)\n"
            "  --state FILE        keep its state in FILE (default $VINTO_SANDBOX_RUN/radio.state)\n");
}

void write_state(const std::string &path, const std::string &text)
{
    if (path.empty())
        return;
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return;
    fputs(text.c_str(), f);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    RadioOptions opt;
    int fd = getenv("VINTO_PTY_FD") ? atoi(getenv("VINTO_PTY_FD")) : -1;
    std::string state_path =
        getenv("VINTO_SANDBOX_RUN") ? std::string(getenv("VINTO_SANDBOX_RUN")) + "/radio.state" : "";
    std::string power_pin;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                usage();
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--fd") fd = atoi(next());
        else if (a == "--device") {
            fd = open(next(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                perror("radio: device");
                return 1;
            }
        } else if (a == "--version") opt.version = next();
        else if (a == "--model") opt.model = next();
        else if (a == "--never-confirm") opt.confirms = false;
        else if (a == "--confirm-from") opt.confirm_from = atoi(next());
        else if (a == "--frequency") opt.frequency = next();
        else if (a == "--power-pin") power_pin = next();
        else if (a == "--state") state_path = next();
        else {
            usage();
            return 2;
        }
    }
    if (fd < 0) {
        usage();
        return 2;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    RadioDevice radio(opt);
    Control ctl;
    if (getenv("VINTO_SIM_SOCKET"))
        ctl.path = getenv("VINTO_SIM_SOCKET");
    std::string last_state;
    uint8_t buf[1024];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 5);
        int64_t now = clock_ms(CLOCK_MONOTONIC);
        if (!power_pin.empty() && ctl.ready(now)) {
            int level = read_pin(ctl, power_pin);
            if (level >= 0)
                radio.power(level == 1, now);
        }
        if (ready > 0 && (p.revents & POLLIN)) {
            for (;;) {
                ssize_t n = read(fd, buf, sizeof(buf));
                if (n <= 0)
                    break;
                radio.feed(buf, (size_t)n, now);
            }
        }
        std::string out = radio.output(now);
        if (!out.empty() && write(fd, out.data(), out.size()) < 0 && errno != EAGAIN)
            fprintf(stderr, "radio: write failed: %s\n", strerror(errno));
        std::string s = radio.state();
        if (s != last_state) {
            write_state(state_path, s);
            last_state = s;
        }
    }
}
