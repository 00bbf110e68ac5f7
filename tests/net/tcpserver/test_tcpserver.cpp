// The TCP server of TCP link 1 in server mode, fed by the fan-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sample.h"
#include "core/sharememory.h"
#include "net/net_trans.h"
#include "net/netmanage.h"
#include "net/tcp_server.h"
#include "plat_clock.h"
#include "records_suite.h"

namespace {

// Drives the server of link 1 end to end over loopback. SetUp configures the link and opens the
// listener, queue() puts a message into the fan-out, and passes() runs the server loop in the
// test's own thread, so accepting, sending and closing happen just when a test asks for them. The
// client sockets are plain ones read with read_some(), and pattern() supplies bytes whose order
// and completeness can be checked. The last test differs: it closes the server that SetUp opened
// and runs the real thread instead.
const uint16_t kPort = 2601;

int connect_to(uint16_t port, int rcvbuf = 0)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because the window offered to the server in the handshake is drawn from
    // this buffer.
    if (rcvbuf > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds before the server has accepted: the kernel completes the handshake for a listening
    // socket. A pass must follow before the server knows the client.
    if (connect(s, (struct sockaddr *)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Reads what is there within ms; "" and *closed when the server closed.
std::string read_some(int fd, int ms, bool *closed = nullptr)
{
    std::string out;
    if (closed)
        *closed = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Data does not end the wait; only a close does. A call on an open connection therefore takes
    // the full ms.
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0)
            continue;
        char buf[65536];
        // A negative result, such as nothing to read after all, is ignored and polled again until
        // the time is up; only 0 counts as closed.
        ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0) {
            if (closed)
                *closed = true;
            break;
        }
        if (n > 0)
            out.append(buf, (size_t)n);
    }
    return out;
}

// Since 11 is odd, 256 successive bytes all differ, and i >> 8 shifts each further block by one.
// With seed 4, byte 0 is 4 and byte 256 is 5, so a loss of exactly 256 bytes shows too.
std::string pattern(size_t n, uint8_t seed)
{
    std::string b(n, 0);
    for (size_t i = 0; i < n; i++)
        b[i] = (char)(i * 11 + seed + (i >> 8));
    return b;
}

} // namespace

class TcpServer : public RecordsSuite {
protected:
    pTCPServerEpollInfo info = &TCPServerInfo[0];
    bool running = false;

    void SetUp() override
    {
        NetworkTrans_InitTCPServerTransInfo();
        EthTCPConfig tcp;
        memset(&tcp, 0, sizeof(tcp));
        tcp.WorkMode = TCP_SERVER_MODE;
        tcp.LocalPort = kPort;
        tcp.TCPDSPara.Switch.Enable = 1;
        tcp.TCPDSPara.Switch.Type = CUSTOM_DS_TYPE;
        // The 4000 here is the msg_id that queue() puts in its header.
        tcp.TCPDSPara.Custom[0] = {4000, -128, 0, 1};
        SetReceiverConfigParaToShareMemory(ENTRY_TCP1_CONFIG, &tcp);
        info->port = kPort;
        ASSERT_EQ(TCPServer_Init(info), 0);
        // Reached only if the init succeeded, since a failed ASSERT leaves SetUp; TearDown then
        // closes nothing that was not opened.
        running = true;
    }
    void TearDown() override
    {
        if (running)
            TCPServer_Close(info);
        plat_clock_set_virtual(0);
    }
    // One message through the fan-out.
    void queue(const std::string &s)
    {
        std::unique_ptr<BinaryMsg> m(new BinaryMsg());
        memset(m.get(), 0, sizeof(BinaryMsg));
        // The length is not checked, so s must fit msg and its size the 16-bit t_len. The largest
        // message here is 4000 bytes.
        memcpy(m->msg, s.data(), s.size());
        m->header.msg_id = 4000;
        m->header.t_len = (uint16_t)s.size();
        // A failed ASSERT in a helper leaves the helper only; the test records the failure and
        // runs on.
        ASSERT_EQ(NetworkTrans_TCPHandle(m.get(), nullptr, 1), 0);
    }
    void passes(int n, int ms = 20)
    {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(TCPServer_Pass(info, ms), 0);
    }
};

TEST_F(TcpServer, TenClientsGetTheRingTheEleventhIsRefused)
{
    // Bytes queued before anyone joined are not sent to those who join later.
    queue(pattern(700, 1));
    std::vector<int> c;
    for (int i = 0; i < 10; i++) {
        c.push_back(connect_to(kPort));
        ASSERT_GE(c.back(), 0);
        // One pass per connection lets the server take each client before the next one arrives.
        passes(1, 5);
    }
    passes(5);
    EXPECT_EQ(TCPServer_Clients(info), 10);
    int extra = connect_to(kPort);
    ASSERT_GE(extra, 0);
    passes(3);
    bool closed = false;
    // The eleventh connect succeeds in the kernel, so the refusal shows as an end of stream with
    // no byte before it.
    EXPECT_EQ(read_some(extra, 200, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(TCPServer_Clients(info), 10);

    std::string want;
    // Together 7501 bytes. The seed is the size cut to 8 bits, 244 for 500, so the messages start
    // differently.
    for (size_t n : {1, 500, 3000, 4000}) {
        std::string b = pattern(n, (uint8_t)n);
        queue(b);
        want += b;
        passes(3);
    }
    for (int fd : c) {
        std::string got;
        // Sends continue while reading, as one pass need not deliver everything. Had the 700 early
        // bytes been sent, they would stand first in got and the comparison would fail.
        for (int k = 0; k < 50 && got.size() < want.size(); k++) {
            passes(1, 5);
            got += read_some(fd, 10);
        }
        EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
        close(fd);
    }
    close(extra);
    passes(3);
    EXPECT_EQ(TCPServer_Clients(info), 0);
}

TEST_F(TcpServer, PartialSendsLoseNothing)
{
    // The small receive buffer makes the server's sends back up after little data.
    int c = connect_to(kPort, 2048);
    ASSERT_GE(c, 0);
    passes(3);
    // The client reads nothing while the server's sends fill the socket;
    // each message waits until the previous one has been handed to the socket,
    // so that the ring is never lapped.
    std::string want;
    bool stalled = false;
    for (int i = 0; i < 400 && !stalled; i++) {
        std::string b = pattern(4000, (uint8_t)i);
        queue(b);
        want += b;
        passes(2, 5);
        pthread_mutex_lock(&info->TCPServerTrans.mut_NetTransInfo);
        // Written counts what entered the ring, sent_total what this client's socket has taken; a
        // difference after two passes means the socket is full. Both are read under the lock that
        // guards the ring.
        stalled = info->TCPServerTrans.Written != info->g_Events[0].sent_total;
        pthread_mutex_unlock(&info->TCPServerTrans.mut_NetTransInfo);
    }
    // Without a stall no send was partial and the comparison below would prove nothing.
    ASSERT_TRUE(stalled);
    std::string got;
    for (int k = 0; k < 2000 && got.size() < want.size(); k++) {
        passes(1, 2);
        got += read_some(c, 5);
    }
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
    close(c);
}

TEST_F(TcpServer, IdleClientsClosedAfterAMinute)
{
    // Switched before the clients connect, so that their idle times start on the clock that the
    // loop advances.
    plat_clock_set_virtual(1);
    int quiet = connect_to(kPort), talker = connect_to(kPort);
    passes(3);
    ASSERT_EQ(TCPServer_Clients(info), 2);
    // Data sent to them is not activity; data they send is.
    for (int s = 0; s < 70; s += 10) {
        queue(pattern(10, (uint8_t)s));
        ASSERT_EQ(send(talker, "hi", 2, 0), 2);
        passes(2, 5);
        // Seven rounds make 70 s: the quiet client passes the minute, while the talker is heard
        // every 10 s. The pass after the step lets the server notice the new time.
        plat_clock_advance_ms(10000);
        passes(1, 5);
    }
    bool closed = false;
    // The queued messages come out first and are dropped; the end of stream behind them is what
    // counts.
    read_some(quiet, 100, &closed);
    EXPECT_TRUE(closed);
    read_some(talker, 100, &closed);
    EXPECT_FALSE(closed);
    EXPECT_EQ(TCPServer_Clients(info), 1);
    close(quiet);
    close(talker);
}

TEST_F(TcpServer, NoBusyLoopWhenIdle)
{
    // The real thread, two connected clients, nothing to send.
    TCPServer_Close(info);
    running = false;
    ASSERT_EQ(NetThread_Start(&TCPServerThread[0], TCPServer_Thread, info), 1);
    int a = -1, b = -1;
    // The thread opens its listener in its own time, so connecting is retried for about a second.
    for (int i = 0; i < 200 && (a = connect_to(kPort)) < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    b = connect_to(kPort);
    ASSERT_GE(b, 0);
    // Lets the accepts finish, so that their cost stays out of the measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct rusage r0, r1;
    getrusage(RUSAGE_SELF, &r0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    getrusage(RUSAGE_SELF, &r1);
    // User plus system time of the whole process. A negative microsecond part corrects the
    // seconds: from 1.9 to 2.1 gives 1 - 0.8 = 0.2.
    double cpu = (double)(r1.ru_utime.tv_sec - r0.ru_utime.tv_sec + r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
                 (double)(r1.ru_utime.tv_usec - r0.ru_utime.tv_usec + r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpu, 0.3) << "seconds of CPU in 3 s idle";
    // Data still flows promptly: the fan-out wakes the server.
    queue(pattern(100, 4));
    std::string got = read_some(a, 500);
    EXPECT_EQ(got, pattern(100, 4));
    close(a);
    close(b);
    // Stops at once although its wait is a second long.
    auto t0 = std::chrono::steady_clock::now();
    DestroyTCPServerThread(1);
    // Half the length of the wait, so a stop that sat the wait out would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}
