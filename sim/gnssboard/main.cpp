// gnssboard: the simulated GNSS board on the master side of the receiver's
// board port. In the sandbox it is started as the peer of ttyHSL1 (descriptor
// $VINTO_PTY_FD) and follows the board's reset and power pins through the
// platform control socket ($VINTO_SIM_SOCKET).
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

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board.h"
#include "pty_rate.h"
#include "sim_control.h"
#include "sim_peer.h"

#ifndef GNSSBOARD_DEFAULT_CAPTURE
#define GNSSBOARD_DEFAULT_CAPTURE ""
#endif

namespace {

using namespace sim_control;

void usage()
{
    fprintf(stderr,
            "usage: gnssboard [options]\n"
            "  --fd N              board link descriptor (default $VINTO_PTY_FD)\n"
            "  --device PATH       open PATH as the board link instead\n"
            "  --rate R            com2 rate at power-up (default 115200)\n"
            "  --serial SN         the unit's serial number (default: from the host frame)\n"
            "  --firmware CODE     13-character firmware code of the version reply\n"
            "  --low-generation    an old firmware code\n"
            "  --silent            send nothing at all\n"
            "  --no-version        never answer the version request\n"
            "  --no-serial         version reply without the unit's serial number\n"
            "  --position LAT LON H own position (degrees, metres)\n"
            "  --capture FILE      board log capture for range and ephemeris logs\n"
            "  --state FILE        keep the board's state in FILE (default $VINTO_SANDBOX_RUN/gnssboard.state)\n"
            "  --reset-pin SPEC    'exp ADDR PIN' or 'gpio NAME' (default 'exp 0x22 2')\n"
            "  --power-pin SPEC    (default 'exp 0x22 33')\n"
            "  --wait-power        stay off until the power-on pulse\n"
            "  --boot-delay MS     deaf and silent this long after power-up and resets\n"
            "  --quiet             do not print the commands taken\n"
            "  --frame-log FILE    append one line per RTCM 3 frame sent or taken, and per range frame sent, to FILE\n"
            "  --rtk-from-rtcm     only intact RTCM 3 corrections count; fixed once a station message came\n"
            "  --timed-replay      capture times kept (one week rollover on), one range epoch a second chosen by the time\n"
            "  --noise S           every S seconds a burst of line noise between frames (broken frame starts, stray bytes)\n"
            "  --loader-overwrites the loader writes each block over the firmware: after a transfer that did\n"
            "                      not end, every start runs the loader until a flashing completes\n");
}

// A burst of what a noisy line delivers: stray bytes and frame starts that
// never finish (binary, NMEA, RTCM 3), different each time.
Bytes noise_burst(uint32_t *seed)
{
    static const uint8_t starts[][4] = {{0xAA, 0x44, 0x12, 0x1C}, {'$', 'G', 'P', 'G'}, {0xD3, 0x00, 0x13, 0x3E}};
    Bytes b;
    for (int part = 0; part < 4; part++) {
        *seed = *seed * 1103515245u + 12345u;
        const uint8_t *st = starts[(*seed >> 16) % 3];
        b.insert(b.end(), st, st + 1 + (*seed >> 8) % 4);
        for (int i = 0; i < 8 + (int)(*seed % 24); i++) {
            *seed = *seed * 1103515245u + 12345u;
            b.push_back((uint8_t)(*seed >> 16));
        }
    }
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    SimBoardOptions opt;
    opt.capture = GNSSBOARD_DEFAULT_CAPTURE;
    sim_peer::Options args("gnssboard", argc, argv, usage);
    std::string reset_pin = "exp 0x22 2", power_pin = "exp 0x22 33";
    bool wait_power = false, quiet = false;
    int noise_s = 0;
    std::string frame_log_path;
    std::string a;
    while (args.next(&a)) {
        if (a == "--rate") opt.com2_rate = (uint32_t)atol(args.value());
        else if (a == "--serial") opt.serial = args.value();
        else if (a == "--firmware") opt.firmware = args.value();
        else if (a == "--low-generation") opt.firmware = "FW090A0123456";
        else if (a == "--silent") opt.silent = true;
        else if (a == "--no-version") opt.no_version = true;
        else if (a == "--no-serial") opt.version_without_sn = true;
        else if (a == "--position") {
            opt.lat = atof(args.value());
            opt.lon = atof(args.value());
            opt.hgt = atof(args.value());
        } else if (a == "--capture") opt.capture = args.value();
        else if (a == "--reset-pin") reset_pin = args.value();
        else if (a == "--power-pin") power_pin = args.value();
        else if (a == "--wait-power") wait_power = true;
        else if (a == "--boot-delay") opt.boot_ms = atoi(args.value());
        else if (a == "--quiet") quiet = true;
        else if (a == "--frame-log") frame_log_path = args.value();
        else if (a == "--rtk-from-rtcm") opt.rtk_from_rtcm = true;
        else if (a == "--timed-replay") opt.timed_replay = true;
        else if (a == "--loader-overwrites") opt.loader_overwrites = true;
        else if (a == "--noise") noise_s = atoi(args.value());
        else
            args.refuse();
    }
    int fd = args.port();

    SimBoard board(opt);
    int64_t now = clock_ms(CLOCK_MONOTONIC);
    if (wait_power)
        board.power_off();
    Control ctl;
    ctl.path = sim_peer::control_socket();
    fprintf(stderr, "gnssboard: com2 at %u, %s\n", opt.com2_rate, wait_power ? "waiting for power" : "on");

    int last_power = -1;
    size_t shown = 0;
    sim_peer::StateFile state{args.state_path, ""};
    int64_t next_state = 0;
    int64_t next_noise = now + noise_s * 1000;
    uint32_t noise_seed = 1;
    uint64_t noise_bursts = 0;
    // A reader of its own takes the bytes as soon as they are written, with
    // the rate of that moment: a serial line sends them at once, and the
    // receiver flushes its port when it changes the rate a millisecond later
    // (the loader entry writes its reset text at three rates in a row).
    // Reads happen under the inbox mutex, by the reader thread or by the
    // main loop draining the line, so the bytes keep their order.
    std::mutex inbox_mutex;
    std::vector<std::pair<uint32_t, Bytes>> inbox;
    auto take_line = [fd, &inbox_mutex, &inbox] {
        std::lock_guard<std::mutex> lock(inbox_mutex);
        sim_peer::drain(fd, [&](const uint8_t *b, size_t n, uint32_t rate) { inbox.emplace_back(rate, Bytes(b, b + n)); });
    };
    std::thread([fd, take_line] {
        for (;;) {
            struct pollfd rp = {fd, POLLIN, 0};
            if (poll(&rp, 1, -1) <= 0)
                continue;
            if (!(rp.revents & POLLIN)) {
                usleep(2000);
                continue;
            }
            take_line();
        }
    }).detach();
    // The reset line is followed edge by edge: a real board's reset input
    // takes every pulse, however briefly it is held and however late this
    // process gets to run.
    LineLog reset_log{reset_pin};
    for (;;) {
        poll(nullptr, 0, 2);
        now = clock_ms(CLOCK_MONOTONIC);
        std::vector<LineLog::Change> edges;
        int reset_level = -2;
        if (ctl.ready(now) && reset_log.take(ctl, &edges))
            reset_level = read_pin(ctl, reset_pin);
        // What the receiver wrote before those edges is on the line by now
        // (a read also hands on what the kernel still holds for the line):
        // it is taken before them, the reset text before its reset pulse.
        take_line();
        std::vector<std::pair<uint32_t, Bytes>> taken;
        {
            std::lock_guard<std::mutex> lock(inbox_mutex);
            taken.swap(inbox);
        }
        for (const auto &in : taken)
            board.receive(in.second.data(), in.second.size(), in.first, now);
        // Frames taken above were taken by now (wall clock, shared with the
        // other units' boards): their lines in the frame log carry this time.
        int64_t taken_utc = clock_ms(CLOCK_REALTIME);
        auto reset_to = [&](bool asserted, int64_t at_ms) {
            if (asserted != board.in_reset())
                fprintf(stderr, "gnssboard: reset %s\n", asserted ? "held" : "released");
            board.set_reset(asserted, at_ms);
        };
        for (const LineLog::Change &e : edges)
            reset_to(e.level == 0, std::min<int64_t>((int64_t)(e.t_us / 1000), now));
        if (reset_level != -2 && ctl.fd >= 0) {
            // The line as it is now (a restarted program's line starts
            // undriven, with no edge to tell).
            reset_to(reset_level == 0, now);
            int pw = read_pin(ctl, power_pin);
            if (pw == 1 && last_power != 1 && !board.powered()) {
                fprintf(stderr, "gnssboard: power-on pulse\n");
                board.power_on(now);
            }
            last_power = pw;
        }
        for (; shown < board.commands().size(); shown++)
            if (!quiet)
                fprintf(stderr, "gnssboard: < %s\n", board.commands()[shown].c_str());
        Bytes out;
        uint32_t rate = pty_rate(fd);
        // Frames made by this poll are sent at this time, or later.
        int64_t sent_utc = clock_ms(CLOCK_REALTIME);
        board.poll(now, sent_utc, rate, &out);
        if (noise_s > 0 && now >= next_noise && board.powered() && !board.in_reset()) {
            next_noise = now + noise_s * 1000;
            Bytes n = noise_burst(&noise_seed);
            out.insert(out.end(), n.begin(), n.end());
            noise_bursts++;
        }
        if (!out.empty()) {
            // A line nobody reads loses what does not fit, as a serial line does.
            ssize_t w = write(fd, out.data(), out.size());
            if (getenv("GNSSBOARD_TRACE"))
                fprintf(stderr, "gnssboard: %zu bytes out at %u, written %zd (%s)\n", out.size(), rate, w,
                        w < 0 ? strerror(errno) : "ok");
        }
        std::vector<std::string> frames = board.take_frame_log();
        if (!frames.empty() && !frame_log_path.empty()) {
            FILE *f = fopen(frame_log_path.c_str(), "a");
            if (f != NULL) {
                for (const std::string &l : frames)
                    fprintf(f, "%s %lld\n", l.c_str(), (long long)(l[0] == 't' ? sent_utc : taken_utc));
                fclose(f);
            }
        }
        if (now >= next_state) {
            next_state = now + 100;
            std::string s = board.state_text(now);
            if (noise_s > 0)
                s += "noise_bursts " + std::to_string(noise_bursts) + "\n";
            state.put(s);
        }
    }
}
