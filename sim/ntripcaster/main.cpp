// The loopback NTRIP caster as a program, for the README's run and for tools
// that need a caster taking sources (rtklib's str2str caster takes only
// clients). Relays each source's stream to the clients of its mount point and,
// with --feed, plays a capture to a mount point in a loop.
//
//   ntripcaster [--port N] [--mount M]... [--user U --password P]
//               [--source-password S] [--feed FILE --feed-mount M --feed-rate BYTES_PER_S]
//               [--state FILE]
// --state keeps FILE up to date once a second: clients, sources, connections
// accepted, the bytes each mount point took from its sources and what the
// caster refused.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "caster.h"

static volatile sig_atomic_t g_stop = 0;
static void on_signal(int)
{
    g_stop = 1;
}

static void write_state(ntripsim::Caster &c, const ntripsim::Options &o, const std::string &path)
{
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == NULL)
        return;
    fprintf(f, "clients %d\nsources %d\naccepted %d\n", c.clients(), c.sources(), c.accepted());
    for (const std::string &m : o.mounts)
        fprintf(f, "bytes %s %zu\n", m.c_str(), c.source_bytes(m));
    std::vector<std::string> refused = c.refused();
    fprintf(f, "refused %zu\n", refused.size());
    for (const std::string &r : refused)
        fprintf(f, "refused_request %s\n", r.c_str());
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

int main(int argc, char **argv)
{
    ntripsim::Options o;
    o.mounts.clear();
    o.quiet = false;
    o.keep_streams = false;
    std::string feed, feed_mount, state;
    long rate = 2000;
    // Every option takes a value.
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr) {
            fprintf(stderr, "ntripcaster: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--port")
            o.port = (uint16_t)atoi(v);
        else if (a == "--mount")
            o.mounts.push_back(v);
        else if (a == "--user")
            o.user = v;
        else if (a == "--password")
            o.password = v;
        else if (a == "--source-password")
            o.source_password = v;
        else if (a == "--feed")
            feed = v;
        else if (a == "--feed-mount")
            feed_mount = v;
        else if (a == "--feed-rate")
            rate = atol(v);
        else if (a == "--state")
            state = v;
        else {
            fprintf(stderr, "ntripcaster: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.mounts.empty())
        o.mounts.push_back("MNT");
    if (feed_mount.empty())
        feed_mount = o.mounts[0];
    ntripsim::Bytes data;
    if (!feed.empty()) {
        std::ifstream f(feed, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (data.empty()) {
            fprintf(stderr, "ntripcaster: cannot read %s\n", feed.c_str());
            return 2;
        }
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);
    ntripsim::Caster c(o);
    if (!c.start()) {
        fprintf(stderr, "ntripcaster: cannot listen on port %u\n", o.port);
        return 1;
    }
    fprintf(stderr, "ntripcaster: listening on 127.0.0.1:%u\n", o.port);
    size_t pos = 0;
    size_t step = rate > 10 ? (size_t)(rate / 10) : 1;
    for (int tick = 1; !g_stop; tick++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!state.empty() && tick % 10 == 0)
            write_state(c, o, state);
        if (tick % 100 == 0) {
            // Every 10 s: what the sources sent and who listens.
            fprintf(stderr, "ntripcaster: %d clients, %d sources", c.clients(), c.sources());
            for (const std::string &m : o.mounts)
                fprintf(stderr, ", %s: %zu bytes from sources", m.c_str(), c.source_bytes(m));
            fprintf(stderr, "\n");
        }
        if (!data.empty()) {
            size_t n = std::min(step, data.size() - pos);
            c.feed(feed_mount, ntripsim::Bytes(data.begin() + (long)pos, data.begin() + (long)(pos + n)));
            pos = (pos + n) % data.size();
        }
    }
    for (const std::string &r : c.refused())
        fprintf(stderr, "ntripcaster: refused %s\n", r.c_str());
    c.stop();
    return 0;
}
