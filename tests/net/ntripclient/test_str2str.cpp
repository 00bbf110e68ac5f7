// The NTRIP client against Debian rtklib's str2str as caster (an independent
// implementation of the protocol): corrections written to the caster's input
// reach the board byte for byte, the GGA sentence reaches the caster, a wrong
// password is a refusal with back-off, and the source table is stored as the
// caster sent it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "client_fixture.h"
#include "controller/btreply.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that str2str runs
// with the test's own environment.
extern char **environ;

namespace {

// Returns -1 when nothing listens on the loopback port yet, so callers can simply repeat the call
// until the other side is up.
int connect_to(uint16_t port)
{
    // Close-on-exec keeps the socket out of a spawned str2str, where an inherited copy would hold
    // the connection open after the test closed its own.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int listen_on(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Allows the bind while connections of an earlier run on the same port are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(s, 4) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// str2str serving one mount point to clients, fed through a TCP server input.
struct Str2Str {
    pid_t pid = -1;
    uint16_t in_port, caster_port;
    Str2Str(uint16_t in, uint16_t caster, const std::string &account)
        : in_port(in), caster_port(caster)
    {
        std::string ins = "tcpsvr://:" + std::to_string(in);
        std::string out = "ntripc://" + account + ":" + std::to_string(caster) + "/MNT:STR";
        const char *argv[] = {"str2str", "-in", ins.c_str(), "-out", out.c_str(), "-b", "1", nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // On failure pid stays -1, so the destructor has nothing to stop and ready() reports the
        // missing caster.
        if (posix_spawnp(&pid, "str2str", &fa, nullptr, (char *const *)argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Str2Str()
    {
        // The guard matters: kill() with pid -1 would signal every process the test may signal.
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        // Up to 200 * 10 ms = 2 s are given for a normal exit. After that SIGKILL and a blocking
        // waitpid make sure no child or zombie outlives the test.
        for (int i = 0; i < 200; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Probes the caster port with connections that are closed at once. The input port is not
    // covered, so a test connects to that one with its own retry.
    bool ready()
    {
        return wait_for([&] {
            int s = connect_to(caster_port);
            if (s >= 0)
                close(s);
            return s >= 0;
        }, 5000);
    }
};

// Passes one connection through to a port, keeping what came back.
struct Proxy {
    int lfd;
    std::thread th;
    // Written by the thread without a lock; read it only after th has been joined.
    std::string down;
    Proxy(uint16_t port, uint16_t to)
    {
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns, even if accept has not run yet.
        lfd = listen_on(port);
        th = std::thread([this, to] {
            int a = accept(lfd, nullptr, nullptr);
            int b = connect_to(to);
            if (a < 0 || b < 0)
                return;
            char buf[4096];
            for (;;) {
                struct pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
                // Five seconds without traffic in either direction end the relay, as does either
                // side closing.
                if (poll(p, 2, 5000) <= 0)
                    break;
                // Tests for any event, not just POLLIN: a hang-up also leads to the read, which
                // then returns 0 or an error and ends the loop.
                if (p[0].revents) {
                    ssize_t n = read(a, buf, sizeof(buf));
                    if (n <= 0)
                        break;
                    if (write(b, buf, (size_t)n) != n)
                        break;
                }
                if (p[1].revents) {
                    ssize_t n = read(b, buf, sizeof(buf));
                    if (n <= 0)
                        break;
                    down.append(buf, (size_t)n);
                    if (write(a, buf, (size_t)n) != n)
                        break;
                }
            }
            close(a);
            close(b);
        });
    }
    ~Proxy()
    {
        // A test may already have joined the thread to read down, and joining twice is an error.
        if (th.joinable())
            th.join();
        close(lfd);
    }
};

// A file that cannot be opened yields an empty string, which the callers' comparisons then reject.
std::string read_file(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(ClientTest, Str2StrCorrectionsReachTheBoardExactly)
{
    Str2Str caster(2301, 2302, "");
    ASSERT_TRUE(caster.ready());
    int src = -1;
    ASSERT_TRUE(wait_for([&] { return (src = connect_to(2301)) >= 0; }, 3000));
    configure(2302, "MNT");
    start();
    // The GGA sentence comes back on the input connection (str2str -b 1)
    // once the client is on the mount.
    std::string back;
    // MSG_DONTWAIT keeps the predicate from blocking. The text is gathered over calls because the
    // sentence may arrive in parts. Corrections must wait for it: bytes sent with no client on the
    // mount would be missing from the exact comparison.
    ASSERT_TRUE(wait_for([&] {
        char buf[512];
        ssize_t n = recv(src, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0)
            back.append(buf, (size_t)n);
        return back.find("$GPGGA,120000.00") != std::string::npos;
    }, 5000)) << back;

    std::string rtcm = read_file(VINTO_TESTDATA_DIR "/rtklib/GMSD7_20121014.rtcm3").substr(0, 40000);
    // 40000 bytes go out as 28 pieces of 1400 and one of 800, cut without regard to RTCM frames,
    // since only the byte sequence is compared.
    for (size_t at = 0; at < rtcm.size(); at += 1400) {
        std::string piece = rtcm.substr(at, 1400);
        ASSERT_EQ(write(src, piece.data(), piece.size()), (ssize_t)piece.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(wait_for([&] { return board.payloads().size() >= rtcm.size(); }, 10000))
        << board.payloads().size();
    int bad = 0;
    // The wait above accepts too many bytes as well; this equality also catches extra or reordered
    // ones.
    EXPECT_TRUE(board.payloads(nullptr, &bad) == rtcm);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(isNcTransOk.load(), NTRIP_CONNECT_SUCCESS);
    close(src);
}

TEST_F(ClientTest, Str2StrWrongPassword)
{
    Str2Str caster(2311, 2312, "user:pass@");
    ASSERT_TRUE(caster.ready());
    configure(2312, "MNT", "user", "wrong");
    // The counter runs on across the tests of the process, so only the difference from here
    // counts.
    int a0 = ntrip_client_attempts;
    start();
    ASSERT_TRUE(wait_for([&] { return isNcTransOk.load() == NTRIP_PASSWORD_ERR; }, 5000));
    EXPECT_EQ(Err_Code.load(), ERR_AUTH_FAIL);
    // 1 s, then 2 s between attempts.
    std::vector<std::chrono::steady_clock::time_point> at;
    int seen = 0;
    wait_for([&] {
        int n = ntrip_client_attempts - a0;
        // Adds one entry per attempt even if two fall between polls, so the index stays the
        // attempt number.
        while (seen < n) {
            at.push_back(std::chrono::steady_clock::now());
            seen++;
        }
        return n >= 3;
    }, 8000);
    ASSERT_EQ(at.size(), 3u);
    // The first time is taken only after the refusal was seen, hence late, which shortens the
    // measured gap. The limits therefore sit 100 ms below the 1 s and 2 s waits.
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(900));
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(1900));
    EXPECT_EQ(board.seen(), "");
}

TEST_F(ClientTest, Str2StrSourceTableStoredAsSent)
{
    Str2Str caster(2321, 2322, "");
    ASSERT_TRUE(caster.ready());
    Proxy proxy(2323, 2322);
    // Removes the file of an earlier run, which could otherwise pass for the one fetched now.
    unlink("sourcetable.txt");
    configure(2323, "MNT");
    SetMonitorOperate(ENTRY_GNST_OP); // the fetch is pending in the mailbox
    start();
    // The client clearing ClientEnable in the shared configuration is the sign that the fetch is
    // over.
    ASSERT_TRUE(wait_for([&] {
        NtripClientConfig nc;
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
        return nc.ClientEnable == 0;
    }, 10000));
    // Ends the thread that writes proxy.down before the comparison reads it.
    proxy.th.join();
    std::string file = read_file("sourcetable.txt");
    EXPECT_EQ(file.compare(0, 20, "SOURCETABLE 200 OK\r\n"), 0);
    EXPECT_TRUE(file == proxy.down) << file;
    EXPECT_EQ(std::string(msg318.sourcelist), "STR;MNT\r\n");
    // The controller's message 318 carries that list.
    static char frame[4096 + 64];
    int len = EncodeM318Info(frame);
    ASSERT_GT(len, 32);
    EXPECT_NE(std::string(frame, (size_t)len).find("STR;MNT\r\n"), std::string::npos);
    // The mailbox is shared state, so the operation is cleared and marked complete rather than
    // left pending for the next test.
    ClearMonitorOperate();
    SetMonitorOperateState(OP_COMPLETE);
}
