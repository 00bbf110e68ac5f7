// panel: the master side of UART2 with the simulated front panel behind it.
// In the sandbox it is started as the peer of ttyHSL2 (descriptor
// $VINTO_PTY_FD). It follows the line's routing pins through the platform
// control socket ($VINTO_SIM_SOCKET): bytes reach the panel while the line is
// switched to it and the radio while switched to the radio; otherwise they
// are dropped, as on the wire.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "loader_host.h"
#include "panel_sim.h"
#include "radio_sim.h"
#include "sim_control.h"
#include "sim_peer.h"

namespace {

using namespace sim_control;

void usage()
{
    fprintf(stderr,
            "usage: panel [options]\n"
            "  --fd N              UART2 descriptor (default $VINTO_PTY_FD)\n"
            "  --device PATH       open PATH instead\n"
            "  --panel-pin SPEC    pin high while the line is on the panel (default 'exp 0x22 19')\n"
            "  --radio-pin SPEC    pin high while the line is on the radio (default 'exp 0x22 20')\n"
            "  --always-panel      the line is the panel's whatever the pins say\n"
            "  --version TEXT      the panel's version text (default 'V1.0.4 PNL')\n"
            "  --radio             the simulated internal radio behind the line as well\n"
            "  --commands FILE     lines appended to FILE are control words (default\n"
            "                      $VINTO_SANDBOX_RUN/panel.cmd):\n"
            "                        panel TEXT       the panel sends its command TEXT\n"
            "                        radio-line TEXT  TEXT and CR LF from the radio's side of the line\n"
            "                        panel-loader silent-after N, radio-loader silent-after N\n"
            "                                         the loader hears no data packet of a transfer\n"
            "                                         after the N-th (-1: all answered again)\n"
            "  --state FILE        keep the state in FILE (default $VINTO_SANDBOX_RUN/panel.state)\n");
}

// Who is connected to the line at the moment. With ROUTE_NONE, bytes are dropped in both
// directions.
enum Route { ROUTE_NONE, ROUTE_PANEL, ROUTE_RADIO };

// These words go into the "line" entry of the state text.
const char *route_name(Route r)
{
    return r == ROUTE_PANEL ? "panel" : r == ROUTE_RADIO ? "radio" : "none";
}

// New complete lines of the control file since the last call.
struct CommandFile {
    std::string path;
    // Offset in the file up to which bytes have been read.
    off_t done = 0;
    // Text after the last line break, kept until the rest of its line arrives.
    std::string partial;

    // Opens the file anew on each call, so it may be created after the program starts; until then
    // there are no lines. If it holds "panel A", a line break and "pan", the call returns "panel
    // A", sets done to 11 and keeps "pan"; when "el B" and a line break follow, the next call
    // returns "panel B". The file must only be appended to, because done never goes back.
    std::vector<std::string> take()
    {
        std::vector<std::string> lines;
        if (path.empty())
            return lines;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return lines;
        if (lseek(fd, done, SEEK_SET) == done) {
            char buf[1024];
            ssize_t n;
            while ((n = read(fd, buf, sizeof(buf))) > 0) {
                done += n;
                partial.append(buf, (size_t)n);
            }
        }
        close(fd);
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            lines.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
        return lines;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // A write to a closed peer then fails with an error that send reports, instead of ending the
    // program.
    signal(SIGPIPE, SIG_IGN);
    sim_peer::Options args("panel", argc, argv, usage);
    const std::string run = getenv("VINTO_SANDBOX_RUN") ? getenv("VINTO_SANDBOX_RUN") : "";
    CommandFile commands;
    // Without the sandbox directory the path is empty and take() returns nothing, unless
    // --commands names a file.
    commands.path = run.empty() ? "" : run + "/panel.cmd";
    std::string panel_pin = "exp 0x22 19", radio_pin = "exp 0x22 20", version = "V1.0.4 PNL";
    bool always_panel = false, with_radio = false;
    std::string a;
    while (args.next(&a)) {
        if (a == "--panel-pin") panel_pin = args.value();
        else if (a == "--radio-pin") radio_pin = args.value();
        else if (a == "--always-panel") always_panel = true;
        else if (a == "--version") version = args.value();
        else if (a == "--commands") commands.path = args.value();
        else if (a == "--radio") with_radio = true;
        else
            args.refuse();
    }
    int fd = args.port();
    SimPanel panel_app(version);
    // Each device runs its firmware with its loader beside it; a flashing
    // installs the image's version.
    LoaderHost panel(LoaderHost::PANEL, panel_app, [&panel_app] { return panel_app.pending(); },
                     [&panel_app](const std::string &v) { panel_app.set_version(v); });
    // The second device on the line: the internal radio, when asked for.
    std::unique_ptr<RadioDevice> radio_device;
    // Declared after radio_device so that it would be destroyed first: its callbacks hold a plain
    // pointer to that device.
    std::unique_ptr<LoaderHost> radio_host;
    if (with_radio) {
        radio_device.reset(new RadioDevice(RadioOptions()));
        RadioDevice *rd = radio_device.get();
        radio_host.reset(new LoaderHost(LoaderHost::RADIO, *rd, [rd] { return rd->pending(); },
                                        [rd](const std::string &v) { rd->set_version(v); }));
    }
    // Null without --radio, so each use below tests it first.
    Uart2Device *radio = radio_host.get();
    Control ctl;
    ctl.path = sim_peer::control_socket();
    // Nothing is connected until the pins have been read once, except with --always-panel, where
    // the route never changes.
    Route route = always_panel ? ROUTE_PANEL : ROUTE_NONE;
    int64_t next_commands = 0;
    unsigned long dropped_in = 0, dropped_out = 0, control_refused = 0;
    std::string radio_pending;
    // Exactly one pin must read 1 to select a device: panel 1 and radio 0 give the panel, 0 and 1
    // the radio, while 1 and 1 or 0 and 0 give none. While the control socket is not ready, the
    // last route stands.
    auto read_route = [&](int64_t now) {
        if (always_panel || !ctl.ready(now))
            return;
        int p = read_pin(ctl, panel_pin), r = read_pin(ctl, radio_pin);
        // Tested again after the reads: with the control descriptor gone, their results must not
        // change the route.
        if (ctl.fd < 0)
            return;
        route = p == 1 && r != 1 ? ROUTE_PANEL : r == 1 && p != 1 ? ROUTE_RADIO : ROUTE_NONE;
    };
    // Writes a device's output only while the line is switched to that device. Otherwise the bytes
    // are counted and lost, not held until the line switches back.
    auto send = [&](const std::string &out, Route from) {
        if (out.empty())
            return;
        if (route != from) {
            dropped_out += out.size();
            return;
        }
        if (write(fd, out.data(), out.size()) < 0 && errno != EAGAIN)
            fprintf(stderr, "panel: write failed: %s\n", strerror(errno));
    };
    sim_peer::StateFile state{args.state_path, ""};
    // The order within a pass matters: input goes by the old route, then the pins are read, then
    // commands run, and output goes by the new route.
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        // The short timeout keeps passes coming on a silent line, since pins, commands and the
        // devices' output are all polled here.
        int ready = poll(&pfd, 1, 5);
        int64_t now = clock_ms(CLOCK_MONOTONIC);
        if (ready > 0 && (pfd.revents & POLLIN)) {
            // Bytes go where the line was switched before they arrived (the
            // pins are read on every pass): a write followed at once by a
            // switch stays on the old device, as on the wire.
            sim_peer::drain(fd, [&](const uint8_t *b, size_t n, uint32_t) {
                // Without --radio, bytes that arrive while the line is on the radio fall through
                // to dropped_in.
                if (route == ROUTE_PANEL)
                    panel.feed(b, n, now);
                else if (route == ROUTE_RADIO && radio)
                    radio->feed(b, n, now);
                else
                    dropped_in += (unsigned long)n;
            });
        }
        read_route(now);
        // Looks at the command file at most every 50 ms, while the pins are read on every pass.
        // The first pass looks at once.
        if (now >= next_commands) {
            next_commands = now + 50;
            for (const std::string &l : commands.take()) {
                // The space in the prefix keeps "panel-loader" lines out. A command the panel does
                // not take falls through the other tests and ends up counted as refused.
                if (l.compare(0, 6, "panel ") == 0 && panel_app.command(l.substr(6)))
                    continue;
                int silent;
                // Demands a number: "silent-after x" converts nothing, so the line is refused.
                if (sscanf(l.c_str(), "panel-loader silent-after %d", &silent) == 1) {
                    panel.set_silent_after(silent);
                    continue;
                }
                if (radio_host && sscanf(l.c_str(), "radio-loader silent-after %d", &silent) == 1) {
                    radio_host->set_silent_after(silent);
                    continue;
                }
                if (l.compare(0, 11, "radio-line ") == 0) {
                    // Lines taken in the same pass are joined: "radio-line A" and "radio-line B"
                    // go out as one write of six bytes, A and B each with CR LF. They are accepted
                    // without --radio too.
                    radio_pending += l.substr(11) + "\r\n";
                    continue;
                }
                // Empty lines and radio-loader lines without --radio are counted here as well.
                control_refused++;
            }
        }
        // Output is fetched whatever the route, so what a device says while switched away is lost
        // rather than sent late.
        send(panel.output(now), ROUTE_PANEL);
        if (radio)
            send(radio->output(now), ROUTE_RADIO);
        if (!radio_pending.empty()) {
            send(radio_pending, ROUTE_RADIO);
            // Cleared even when the route dropped the text, so each line gets a single attempt.
            radio_pending.clear();
        }
        // Rebuilt on every pass: the panel's own state, then route and counters since the start,
        // then the radio's state if there is one.
        std::string s = panel.state();
        s += "line " + std::string(route_name(route)) + "\n";
        s += "dropped_in " + std::to_string(dropped_in) + "\n";
        s += "dropped_out " + std::to_string(dropped_out) + "\n";
        s += "control_refused " + std::to_string(control_refused) + "\n";
        if (radio)
            s += radio->state();
        state.put(s);
    }
}
