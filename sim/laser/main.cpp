// laser: the simulated laser range finder on the master side of UART2. In the
// sandbox it is started as the peer of ttyHSL2 (descriptor $VINTO_PTY_FD) and
// follows the module's power and serial-path pins through the platform control
// socket ($VINTO_SIM_SOCKET).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "laser_sim.h"
#include "pty_rate.h"
#include "sim_control.h"
#include "sim_peer.h"

namespace {

using namespace sim_control;

void usage()
{
    fprintf(stderr,
            "usage: laser [options]\n"
            "  --fd N              UART2 descriptor (default $VINTO_PTY_FD)\n"
            "  --device PATH       open PATH instead\n"
            "  --old               the old module (19200 baud, register protocol)\n"
            "  --distance MM       the distance it measures (default 1234)\n"
            "  --error-status N    old module: EE status with each measurement\n"
            "  --error-digit D     new module: <0E00D> in place of distances\n"
            "  --version N         new module: version reply <V1.00N> (default 2)\n"
            "  --power-pin SPEC    'exp ADDR PIN' or 'gpio NAME' (default 'gpio SDC1_CMD')\n"
            "  --power-low         the power pin is active low\n"
            "  --on                powered from the start (no pin to follow)\n"
            "  --state FILE        keep the module's state in FILE (default $VINTO_SANDBOX_RUN/laser.state)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    // With the signal ignored, writing to a control socket whose other end has closed returns an
    // error instead of ending the process. ask() then drops the connection, and ready() tries
    // again at most every 500 ms.
    signal(SIGPIPE, SIG_IGN);
    SimLaserOptions opt;
    sim_peer::Options args("laser", argc, argv, usage);
    std::string power_pin = "gpio SDC1_CMD";
    bool power_low = false, always_on = false;
    std::string a;
    while (args.next(&a)) {
        if (a == "--old") opt.old_module = true;
        else if (a == "--distance") opt.distance_mm = (uint32_t)atol(args.value());
        else if (a == "--error-status") opt.error_status = atoi(args.value());
        else if (a == "--error-digit") opt.new_error_digit = atoi(args.value());
        else if (a == "--version") opt.version = atoi(args.value());
        else if (a == "--power-pin") power_pin = args.value();
        else if (a == "--power-low") power_low = true;
        else if (a == "--on") always_on = true;
        else
            args.refuse();
    }
    int fd = args.port();
    SimLaser sim(opt);
    int64_t now = clock_ms(CLOCK_MONOTONIC);
    // With --on the control socket is never consulted, so this is the only power change in the
    // run.
    if (always_on)
        sim.set_power(true, now);
    Control ctl;
    ctl.path = sim_peer::control_socket();
    sim_peer::StateFile state{args.state_path, ""};
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The 5 ms timeout keeps the loop turning on a quiet line, so that pin changes and due
        // measurements are still handled.
        int ready = poll(&p, 1, 5);
        now = clock_ms(CLOCK_MONOTONIC);
        if (ready > 0 && (p.revents & POLLIN)) {
            // drain() reads until read() returns nothing more, which relies on args.port() having
            // made the descriptor non-blocking. These bytes are judged by the power state of the
            // previous pass, as the pin is read afterwards.
            sim_peer::drain(fd, [&](const uint8_t *b, size_t n, uint32_t rate) { sim.receive(b, n, rate, now); });
        }
        if (!always_on && ctl.ready(now)) {
            int level = read_pin(ctl, power_pin);
            // read_pin() gives -1 both for an undriven pin and for a failed request; in either
            // case the module keeps its last power state. With --power-low a level of 0 means on.
            if (ctl.fd >= 0 && level >= 0)
                sim.set_power(power_low ? level == 0 : level == 1, now);
        }
        std::vector<uint8_t> out;
        sim.poll(now, &out);
        // sim.poll() has already emptied its queue, so output that does not fit is lost, not
        // retried. A full line (EAGAIN) is passed over without a message.
        if (!out.empty() && write(fd, out.data(), out.size()) < 0 && errno != EAGAIN)
            fprintf(stderr, "laser: write failed: %s\n", strerror(errno));
        std::string s = sim.state_text();
        // put() touches the disk only when the text differs from the last one, so calling it on
        // each pass costs little while nothing happens.
        state.put(s);
    }
}
