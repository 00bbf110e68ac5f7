// Latency of corrections from an NTRIP caster to the GNSS board's port: the
// client's path (caster -> client -> "$$VD" frames on a pseudo-terminal) next
// to a plain socket client of the same caster (rtklib's str2str relaying the
// same stream). Reports the median and 99th percentile in microseconds. Runs
// in private mount, IPC and network namespaces (loopback only).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/sharememory.h"
#include "core/uart.h"
#include "net/netmanage.h"
#include "net/ntripclient.h"
#include "scratch_root.h"

// Times 200-byte blocks from the write into str2str's input port until the last byte comes out at
// the far end. One benchmark reads them back over a plain socket from str2str's caster port; the
// other starts the receiver's client against a second str2str and reads the framed result from a
// pseudo-terminal. Each sends one block and waits for it before the next, so samples do not queue
// behind one another. main enters the private namespaces and sets up the shared records before the
// benchmarks run, because the client's configuration is passed through those records.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

bool loopback_namespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

int connect_to(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&a, sizeof(a)) != 0) {
        // Callers retry while str2str is starting, so a failed try must not keep its descriptor.
        close(s);
        return -1;
    }
    return s;
}

pid_t start_str2str(uint16_t in, uint16_t out)
{
    std::string ins = "tcpsvr://:" + std::to_string(in), outs = "ntripc://:" + std::to_string(out) + "/MNT:STR";
    const char *argv[] = {"str2str", "-in", ins.c_str(), "-out", outs.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "str2str", &fa, nullptr, (char *const *)argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stop_process(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Reads until n more bytes have come; false after 2 s without them.
bool read_bytes(int fd, size_t n)
{
    char buf[4096];
    auto end = Clock::now() + std::chrono::seconds(2);
    while (n > 0 && Clock::now() < end) {
        // The short poll brings the loop back to the deadline check every 100 ms when nothing
        // arrives.
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        // Asks for no more than the n bytes still due, so bytes of a following block stay unread
        // for the next call.
        ssize_t r = read(fd, buf, std::min(sizeof(buf), n));
        if (r <= 0)
            return false;
        n -= (size_t)r;
    }
    return n == 0;
}

// Sorts the caller's samples in place. With 300 samples the median is us[150] and the 99th
// percentile us[297]; with a single sample both are us[0]. Without samples no counters are set.
void report(benchmark::State &state, std::vector<double> &us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

const size_t kBlock = 200; // one RTCM epoch's worth

// A plain socket client of str2str's caster: its relaying latency.
void BM_Str2StrRelay(benchmark::State &state)
{
    pid_t pid = start_str2str(2401, 2402);
    int src = -1, cli = -1;
    // str2str needs time to open its port: up to 200 tries 10 ms apart, about 2 s.
    for (int i = 0; i < 200 && (src = connect_to(2401)) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 200 && cli < 0; i++) {
        cli = connect_to(2402);
        const char req[] = "GET /MNT HTTP/1.0\r\nUser-Agent: NTRIP bench\r\n\r\n";
        // 12 bytes is the length of "ICY 200 OK\r\n", the NTRIP 1 success reply. Taking it here
        // lets the timed reads start at the relayed data.
        if (cli >= 0 && (write(cli, req, sizeof(req) - 1) != (ssize_t)sizeof(req) - 1 || !read_bytes(cli, 12))) {
            close(cli);
            cli = -1;
        }
        if (cli < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> us;
    std::string block(kBlock, 'x');
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (write(src, block.data(), block.size()) != (ssize_t)block.size() || !read_bytes(cli, kBlock)) {
            // A range-for benchmark loop has to be left explicitly after SkipWithError.
            state.SkipWithError("str2str did not relay");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report(state, us);
    close(src);
    close(cli);
    stop_process(pid);
}

// The receiver's client on the same caster, to the board's pseudo-terminal.
void BM_ClientToBoard(benchmark::State &state)
{
    pid_t pid = start_str2str(2411, 2412);
    int src = -1;
    for (int i = 0; i < 200 && (src = connect_to(2411)) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios t;
    tcgetattr(slave, &t);
    // Without raw mode the terminal would rewrite the binary stream, for instance turning "\n"
    // into "\r\n", and the byte counts below would no longer match.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    GNSSUartInfo.fd = slave;
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    nc.ClientEnable = 1;
    nc.ServerIP[0] = 127;
    nc.ServerIP[3] = 1;
    nc.ServerPort = 2412;
    strcpy(nc.MountPoint, "MNT");
    SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    NetThread_Start(&NtripClient_Thread, NtripClientTrans_Thread, nullptr);
    // Wait until blocks get through.
    std::string block(kBlock, 'y');
    // Each frame adds 9 bytes around its payload, and a block gets kBlock / CORSLEN + 1 frames.
    // With a CORSLEN of 55, 200 bytes make 3 full frames and one of 35 bytes: 200 + 9 * 4 = 236.
    size_t framed = kBlock + 9 * (kBlock / CORSLEN + 1);
    bool up = false;
    // A block sent before the client is connected may go nowhere, so each round sends a fresh one
    // and allows it up to 2 s.
    for (int i = 0; i < 100 && !up; i++) {
        if (write(src, block.data(), block.size()) != (ssize_t)block.size())
            break;
        up = read_bytes(master, framed);
    }
    std::vector<double> us;
    for (auto _ : state) {
        if (!up) {
            state.SkipWithError("no corrections reached the board");
            break;
        }
        auto t0 = Clock::now();
        if (write(src, block.data(), block.size()) != (ssize_t)block.size() || !read_bytes(master, framed)) {
            state.SkipWithError("corrections lost");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report(state, us);
    // The client writes to the slave side, so its thread is stopped before the descriptors are
    // closed.
    DestroyNtripClientThread();
    close(src);
    close(slave);
    close(master);
    GNSSUartInfo.fd = -1;
    stop_process(pid);
}

} // namespace

// Real time is used because the work happens in other threads and processes, which this thread's
// CPU time would not show.
BENCHMARK(BM_Str2StrRelay)->Iterations(300)->UseRealTime();
BENCHMARK(BM_ClientToBoard)->Iterations(300)->UseRealTime();

int main(int argc, char **argv)
{
    std::string why;
    // Exits with 0, so a machine without the needed privileges does not count as a failed run.
    if (!ScratchRoot_Enter(&why) || !loopback_namespace()) {
        fprintf(stderr, "ntrip latency benchmark needs private namespaces (root): %s\n", why.c_str());
        return 0;
    }
    InitShareMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
