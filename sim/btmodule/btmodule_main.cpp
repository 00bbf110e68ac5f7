// The simulated Bluetooth module as a peer program. With --console a person
// types controller command lines (sent with CR LF) and sees what the receiver
// sends, item by item.
//
//   btmodule-sim [--binary] [--baud N] [--fd N | --link PATH] [--ctl SOCKET --reset-pin PIN]
//                [--connect] [--console]
//
// Console lines: /connect, /disconnect, /update FILE [BLOCK] (an update
// transfer of FILE), anything else a controller line.
//
// --fd: the pseudo-terminal master to serve (default: $VINTO_PTY_FD, else a new
// pair whose slave path is printed and, with --link, linked at PATH).
// --ctl/--reset-pin: read the reset line's changes through the simulated
// instrument's control socket (default socket: $VINTO_SIM_SOCKET).
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "btmodule_sim.h"
#include "sim_peer.h"

// "/update FILE [BLOCK]": sends FILE as an update transfer, one frame after
// another, each when the receiver has answered the one before (at most 5 s).
static void send_update(btsim::BtModule &m, const std::string &args)
{
    std::istringstream in(args);
    std::string path;
    size_t block = 102400;
    in >> path >> block;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == NULL || block == 0 || block > 102400) {
        printf("update: cannot read %s (block size 1 to 102400)\n", path.c_str());
        if (f)
            fclose(f);
        return;
    }
    std::vector<uint8_t> pkg;
    int c;
    while ((c = fgetc(f)) != EOF)
        pkg.push_back((uint8_t)c);
    fclose(f);
    for (const auto &fr : btsim::update_transfer(pkg, block)) {
        size_t before = m.items().size();
        m.controller_send(fr);
        m.wait_items([before](const std::vector<btsim::Item> &v) { return v.size() > before; }, 5000);
    }
    printf("update: %zu bytes sent\n", pkg.size());
}

// One question to the platform control socket; "" when nobody answers.
static std::string ctl_query(const std::string &path, const std::string &line)
{
    sim_control::Control c;
    c.path = path;
    std::string reply = c.ready(sim_control::clock_ms(CLOCK_MONOTONIC)) ? c.ask(line) : "";
    c.drop();
    return reply;
}

// Rising edges in a "gpio log" reply: "OK t:level t:level ...".
static int edges_in(const std::string &reply)
{
    std::istringstream in(reply);
    std::string w;
    int last = -1, edges = 0;
    in >> w;
    while (in >> w) {
        size_t c = w.find(':');
        if (c == std::string::npos)
            continue;
        int level = atoi(w.c_str() + c + 1);
        if (last == 0 && level == 1)
            edges++;
        last = level;
    }
    return edges;
}

static void print_items(btsim::BtModule &m)
{
    for (const btsim::Item &it : m.take_items()) {
        if (it.kind == btsim::Item::UPDATE_FRAME && it.bytes.size() >= 12) {
            // The type letters and the payload in hexadecimal ("$$SE" steps
            // carry binary fields).
            const std::vector<uint8_t> &f = it.bytes;
            size_t len = (size_t)f[5] | (size_t)f[6] << 8 | (size_t)f[7] << 16 | (size_t)f[8] << 24;
            if (len > f.size() - 12)
                len = f.size() - 12;
            std::string hex;
            char h[4];
            for (size_t i = 0; i < len && i < 64; i++) {
                snprintf(h, sizeof(h), "%02x", f[9 + i]);
                hex += h;
            }
            printf("[%s] %c%c %s\n", btsim::kind_name(it.kind), f[2], f[3], hex.c_str());
            continue;
        }
        if (it.kind == btsim::Item::RECEIVER_FRAME || it.kind == btsim::Item::BAD_FRAME) {
            // The payload in hex behind the header, for scripts that check it.
            std::string hex;
            char h[4];
            for (size_t i = 28; i + 4 < it.bytes.size(); i++) {
                snprintf(h, sizeof(h), "%02x", it.bytes[i]);
                hex += h;
            }
            printf("[%s %u, %zu bytes] %s\n", btsim::kind_name(it.kind), it.msg_id, it.bytes.size(), hex.c_str());
            // A caster's source table: its records, one a line, after the
            // 28-byte header and before the CRC.
            if (it.kind == btsim::Item::RECEIVER_FRAME && it.msg_id == 318 && it.bytes.size() > 32) {
                std::string rec;
                for (size_t i = 28; i < it.bytes.size() - 4; i++) {
                    uint8_t b = it.bytes[i];
                    if (b == '\r' || b == '\n' || b == 0) {
                        if (!rec.empty())
                            printf("  %s\n", rec.c_str());
                        rec.clear();
                        if (b == 0)
                            break;
                    } else {
                        rec += (b >= 0x20 && b < 0x7F) ? (char)b : '?';
                    }
                }
                if (!rec.empty())
                    printf("  %s\n", rec.c_str());
            }
            continue;
        }
        std::string t;
        for (uint8_t b : it.bytes)
            t += (b >= 0x20 && b < 0x7F) ? std::string(1, (char)b) : (b == '\n' ? "\\n" : b == '\r' ? "\\r" : "?");
        printf("[%s] %s\n", btsim::kind_name(it.kind), t.c_str());
    }
}

static void usage()
{
    fprintf(stderr, "usage: btmodule-sim [--binary] [--baud N] [--fd N | --link PATH] [--ctl SOCKET --reset-pin PIN] "
                    "[--connect] [--console]\n");
}

int main(int argc, char **argv)
{
    // Line by line also into a pipe or a file (a script, tee, a log).
    setvbuf(stdout, NULL, _IOLBF, 0);
    bool binary = false, console = false, conn = false;
    int baud = 921600;
    sim_peer::Options args("btmodule-sim", argc, argv, usage, sim_peer::OPT_FD);
    std::string link, ctl = sim_peer::control_socket(), pin;
    std::string a;
    while (args.next(&a)) {
        if (a == "--binary") {
            binary = true;
            baud = 115200;
        } else if (a == "--baud") {
            baud = atoi(args.value());
        } else if (a == "--link") {
            link = args.value();
        } else if (a == "--ctl") {
            ctl = args.value();
        } else if (a == "--reset-pin") {
            pin = args.value();
        } else if (a == "--connect") {
            conn = true;
        } else if (a == "--console") {
            console = true;
        } else {
            args.refuse();
        }
    }
    int fd = args.fd();
    if (fd < 0) {
        fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
            perror("pseudo-terminal");
            return 1;
        }
        const char *slave = ptsname(fd);
        printf("module port: %s\n", slave);
        if (!link.empty()) {
            unlink(link.c_str());
            if (symlink(slave, link.c_str()) != 0)
                perror("link");
        }
    }
    std::function<int()> edges;
    if (!ctl.empty() && !pin.empty())
        edges = [ctl, pin]() { return edges_in(ctl_query(ctl, "gpio log " + pin)); };
    btsim::BtModule m(fd, binary ? btsim::BtModule::BINARY_MODULE : btsim::BtModule::AT_MODULE, baud, edges);
    m.start();
    if (conn)
        m.connect();
    std::string line;
    for (;;) {
        struct pollfd p = {0, POLLIN, 0};
        int r = console ? poll(&p, 1, 200) : (usleep(200000), 0);
        print_items(m);
        if (r <= 0)
            continue;
        char buf[1024];
        ssize_t n = read(0, buf, sizeof(buf));
        if (n <= 0) {
            console = false;
            continue;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\n') {
                line.push_back(buf[i]);
                continue;
            }
            if (line == "/connect")
                m.connect();
            else if (line == "/disconnect")
                m.disconnect();
            else if (line.rfind("/update ", 0) == 0)
                send_update(m, line.substr(8));
            else
                m.controller_send(line + "\r\n");
            line.clear();
        }
    }
}
