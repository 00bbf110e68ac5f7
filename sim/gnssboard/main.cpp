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

#include <string>
#include <vector>

#include "board.h"
#include "pty_rate.h"
#include "sim_control.h"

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
            "  --frame-log FILE    append one line per RTCM 3 frame sent or taken to FILE\n"
            "  --rtk-from-rtcm     only intact RTCM 3 corrections count; fixed once a station message came\n"
            "  --timed-replay      capture times kept (one week rollover on), one range epoch a second chosen by the time\n");
}

void write_state(const std::string &path, const std::string &text)
{
    if (path.empty())
        return;
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == NULL)
        return;
    fputs(text.c_str(), f);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    SimBoardOptions opt;
    opt.capture = GNSSBOARD_DEFAULT_CAPTURE;
    int fd = getenv("VINTO_PTY_FD") ? atoi(getenv("VINTO_PTY_FD")) : -1;
    std::string state_path = getenv("VINTO_SANDBOX_RUN") ? std::string(getenv("VINTO_SANDBOX_RUN")) + "/gnssboard.state" : "";
    std::string reset_pin = "exp 0x22 2", power_pin = "exp 0x22 33";
    bool wait_power = false, quiet = false;
    std::string frame_log_path;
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
                perror("gnssboard: device");
                return 1;
            }
        } else if (a == "--rate") opt.com2_rate = (uint32_t)atol(next());
        else if (a == "--serial") opt.serial = next();
        else if (a == "--firmware") opt.firmware = next();
        else if (a == "--low-generation") opt.firmware = "FW090A0123456";
        else if (a == "--silent") opt.silent = true;
        else if (a == "--no-version") opt.no_version = true;
        else if (a == "--no-serial") opt.version_without_sn = true;
        else if (a == "--position") {
            opt.lat = atof(next());
            opt.lon = atof(next());
            opt.hgt = atof(next());
        } else if (a == "--capture") opt.capture = next();
        else if (a == "--state") state_path = next();
        else if (a == "--reset-pin") reset_pin = next();
        else if (a == "--power-pin") power_pin = next();
        else if (a == "--wait-power") wait_power = true;
        else if (a == "--boot-delay") opt.boot_ms = atoi(next());
        else if (a == "--quiet") quiet = true;
        else if (a == "--frame-log") frame_log_path = next();
        else if (a == "--rtk-from-rtcm") opt.rtk_from_rtcm = true;
        else if (a == "--timed-replay") opt.timed_replay = true;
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

    SimBoard board(opt);
    int64_t now = clock_ms(CLOCK_MONOTONIC);
    if (wait_power)
        board.power_off();
    Control ctl;
    if (getenv("VINTO_SIM_SOCKET"))
        ctl.path = getenv("VINTO_SIM_SOCKET");
    fprintf(stderr, "gnssboard: com2 at %u, %s\n", opt.com2_rate, wait_power ? "waiting for power" : "on");

    int last_power = -1;
    size_t shown = 0;
    std::string last_state;
    int64_t next_state = 0;
    uint8_t buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 2);
        now = clock_ms(CLOCK_MONOTONIC);
        // The rate is read with each read of bytes already there: a rate
        // change discards what was not yet read, so they were written at it.
        if (ready > 0 && (p.revents & POLLIN)) {
            for (;;) {
                uint32_t rate = pty_rate(fd);
                ssize_t n = read(fd, buf, sizeof(buf));
                if (n <= 0)
                    break;
                board.receive(buf, (size_t)n, rate, now);
            }
        }
        // Frames taken above were taken by now (wall clock, shared with the
        // other units' boards): their lines in the frame log carry this time.
        int64_t taken_utc = clock_ms(CLOCK_REALTIME);
        if (ctl.ready(now)) {
            int r = read_pin(ctl, reset_pin);
            if (ctl.fd >= 0) {
                bool asserted = (r == 0);
                if (asserted != board.in_reset())
                    fprintf(stderr, "gnssboard: reset %s\n", asserted ? "held" : "released");
                board.set_reset(asserted, now);
            }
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
            if (s != last_state) {
                write_state(state_path, s);
                last_state = s;
            }
        }
    }
}
