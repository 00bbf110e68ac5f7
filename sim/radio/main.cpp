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
#include "sim_peer.h"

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

} // namespace

int main(int argc, char **argv)
{
    // A write to a peer that has gone then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    RadioOptions opt;
    sim_peer::Options args("radio", argc, argv, usage);
    std::string power_pin;
    std::string a;
    while (args.next(&a)) {
        if (a == "--version") opt.version = args.value();
        else if (a == "--model") opt.model = args.value();
        else if (a == "--never-confirm") opt.confirms = false;
        else if (a == "--confirm-from") opt.confirm_from = atoi(args.value());
        else if (a == "--frequency") opt.frequency = args.value();
        else if (a == "--power-pin") power_pin = args.value();
        else
            args.refuse();
    }
    int fd = args.port();
    // The radio copies the options, so they must be complete before it is built.
    RadioDevice radio(opt);
    Control ctl;
    ctl.path = sim_peer::control_socket();
    sim_peer::StateFile state{args.state_path, ""};
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The 5 ms limit keeps the loop turning on a silent line. Answers that have become due and
        // changes of the power pin are noticed only by another pass.
        int ready = poll(&p, 1, 5);
        // One monotonic time serves the whole pass, so setting the wall clock cannot shift when an
        // answer is due.
        int64_t now = clock_ms(CLOCK_MONOTONIC);
        // Power comes before input, so bytes read in this pass meet the new power state. A
        // negative level leaves the power as it was.
        if (!power_pin.empty() && ctl.ready(now)) {
            int level = read_pin(ctl, power_pin);
            if (level >= 0)
                radio.power(level == 1, now);
        }
        // The line is drained even while the radio is off; feed then discards the bytes.
        if (ready > 0 && (p.revents & POLLIN)) {
            sim_peer::drain(fd, [&](const uint8_t *b, size_t n, uint32_t) { radio.feed(b, n, now); });
        }
        std::string out = radio.output(now);
        // EAGAIN means the descriptor can take nothing at the moment, and is not reported.
        if (!out.empty() && write(fd, out.data(), out.size()) < 0 && errno != EAGAIN)
            fprintf(stderr, "radio: write failed: %s\n", strerror(errno));
        // Taken after input and output, so the text includes what this pass changed.
        std::string s = radio.state();
        state.put(s);
    }
}
