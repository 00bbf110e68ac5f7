// Serial-port driver against pseudo-terminal pairs: set-up, ring reads, writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/uart.h"

namespace {

// Drives the serial-port code through pseudo-terminals: the test plays the remote device on the
// master side while the driver works on the slave side. Incoming bytes go from the descriptor into
// a copy of the last read and into a ring, from which a consumer takes them one at a time and
// learns of gaps. Writes are checked for completeness, time-out and exclusion between threads. A
// pair owns both of its descriptors, while a Port only borrows one, so the pair has to outlive the
// reads and writes made through the Port.
struct PtyPair {
    int master = -1, slave = -1;
    PtyPair()
    {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The ports are opened non-blocking, as the driver's owners do.
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
        struct termios t;
        // Without raw mode the terminal layer would hold input back until a newline, echo it to
        // the master and translate CR and LF, and the byte-exact comparisons would fail.
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~PtyPair()
    {
        // A test that closes the master itself sets it to -1, so the descriptor is not closed a
        // second time here, when its number might already belong to something else.
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
};

// Reads from fd until n bytes arrived or timeout_ms passed.
std::string read_n(int fd, size_t n, int timeout_ms = 3000)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        // Waiting in slices of 50 ms lets the loop look at the deadline again; on time-out the
        // caller gets the shorter text and has to check its size.
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        // The size is capped at what is still missing, so bytes beyond n stay in the terminal for
        // a later read.
        ssize_t r = read(fd, buf, std::min(sizeof(buf), n - out.size()));
        if (r > 0)
            out.append(buf, (size_t)r);
    }
    return out;
}

// The loop is needed because write may accept only part of the data. A failed assertion here
// returns from this helper only, not from the test that called it.
void write_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = write(fd, s.data() + done, s.size() - done);
        ASSERT_GT(w, 0);
        done += (size_t)w;
    }
}

// One UartInfo is 1 MiB; tests keep theirs off the stack.
struct Port {
    UartInfo *u = new UartInfo;
    explicit Port(int fd)
    {
        // The descriptor is stored after the initialisation, so that the set-up of the structure
        // cannot overwrite it.
        Init_UartInfo(u);
        u->fd = fd;
    }
    // Only the memory is released; the descriptor stays open and belongs to the PtyPair or to the
    // test.
    ~Port() { delete u; }
};

} // namespace

struct SetCase {
    int speed;
    int flow;
    int nstop;
    speed_t expect_speed;
};

TEST(SetUartPort, RawModeRatesFlowAndStopBits)
{
    // The rates 4800 and 1234567 are expected to end up as 9600, which pins down the fallback for
    // a rate the driver does not take.
    const SetCase cases[] = {
        {115200, 0, 1, B115200}, {460800, 0, 1, B460800}, {921600, 1, 1, B921600},
        {19200, 0, 2, B19200},   {9600, 0, 1, B9600},     {4800, 0, 1, B9600},
        {1234567, 1, 1, B9600},  {230400, 0, 1, B230400},
    };
    for (const auto &c : cases) {
        PtyPair p;
        // Start from cooked settings so the set-up has something to clear.
        struct termios t;
        tcgetattr(p.slave, &t);
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST;
        tcsetattr(p.slave, TCSANOW, &t);

        ASSERT_EQ(Set_Uart_Port(p.slave, c.speed, 8, 'N', c.nstop, c.flow), 0) << c.speed;
        ASSERT_EQ(tcgetattr(p.slave, &t), 0);
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.expect_speed);
        EXPECT_EQ(cfgetospeed(&t), c.expect_speed);
        // The character size is a field of several bits, so it is masked and compared with CS8
        // instead of being tested as a flag.
        EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
        EXPECT_EQ(t.c_cflag & PARENB, 0u);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.flow == 1);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.nstop == 2);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // With these two values a blocking read waits for a first byte and then returns once the
        // line has been quiet for a tenth of a second.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 1);
    }
}

// /dev/null opens normally but has no terminal attributes, so the set-up itself must fail and
// report it.
TEST(SetUartPort, NotATerminal)
{
    int fd = open("/dev/null", O_RDWR);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Set_Uart_Port(fd, 115200, 8, 'N', 1, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("setup serial"), std::string::npos);
    close(fd);
}

// A closed or null port answers -1 at once, while an open but idle one waits about half a second
// and answers 0. The callers can thus tell an error from silence.
TEST(ReadUartPort, ClosedPortAndTimeOut)
{
    Port closed(-1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Read_UartPort(closed.u), -1);
    EXPECT_EQ(Read_UartPort(nullptr), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));

    PtyPair p;
    Port port(p.slave);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Read_UartPort(port.u), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    // The bound lies a little under the 500 ms wait to allow for timer rounding; the upper one is
    // wide because a loaded machine may wake the reader late.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_EQ(port.u->w_index, 0u);
}

TEST(ReadUartPort, ReadsAtMost1024BytesAndKeepsTheLastRead)
{
    PtyPair p;
    Set_Uart_Port(p.slave, 115200, 8, 'N', 1, 0);
    Port port(p.slave);
    std::string data;
    // Since 7 and 256 have no common factor, the pattern runs through all 256 byte values,
    // including zero, CR, LF and the control characters a terminal would act on.
    for (int i = 0; i < 3000; i++)
        data.push_back((char)(i * 7 + 3));
    write_all(p.master, data);
    usleep(50 * 1000);

    std::string got;
    // At 1024 bytes a call, 3000 bytes need at least three reads. The rest of s_buf must be zero
    // after each one, or bytes of a longer earlier read would show behind a shorter one.
    while (got.size() < data.size()) {
        int n = Read_UartPort(port.u);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 1024);
        got.append((const char *)port.u->s_buf, (size_t)n);
        for (int i = n; i < SBUF_MAX_LEN; i++)
            ASSERT_EQ(port.u->s_buf[i], 0) << "after a read of " << n;
    }
    EXPECT_EQ(got, data);
    // The ring started empty at position 0 and 3000 bytes do not wrap, so the write index equals
    // the byte count and the data lies in one piece.
    EXPECT_EQ(port.u->w_index, 3000u);
    EXPECT_EQ(std::string((const char *)port.u->r_buf, 3000), data);

    // Ten more bytes: the copy holds them followed by zeros.
    write_all(p.master, "0123456789");
    ASSERT_EQ(Read_UartPort(port.u), 10);
    EXPECT_EQ(std::string((const char *)port.u->s_buf, 10), "0123456789");
    EXPECT_EQ(port.u->s_buf[10], 0);
}

// A closed socket peer gives an end of file, a read of zero bytes. Such a read must not clear the
// copy of the last data as a successful read does.
TEST(ReadUartPort, PeerHangUpLeavesEverythingAsItWas)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Port port(sv[0]);
    memset(port.u->s_buf, 'x', SBUF_MAX_LEN);
    close(sv[1]);
    EXPECT_EQ(Read_UartPort(port.u), 0);
    EXPECT_EQ(port.u->s_buf[0], 'x');
    EXPECT_EQ(port.u->w_index, 0u);
    close(sv[0]);
}

TEST(ReceiveRing, WrapsAtItsLastPosition)
{
    PtyPair p;
    Port port(p.slave);
    // The ring has 0x100000 positions, so two bytes fit before the end and two go to the start:
    // the write index becomes 2, and the fill is 2 + 1048576 - 1048574 = 4.
    port.u->w_index = port.u->r_index = 0xFFFFE;
    write_all(p.master, "ABCD");
    usleep(20 * 1000);
    ASSERT_EQ(Read_UartPort(port.u), 4);
    EXPECT_EQ(port.u->r_buf[0xFFFFE], 'A');
    EXPECT_EQ(port.u->r_buf[0xFFFFF], 'B');
    EXPECT_EQ(port.u->r_buf[0], 'C');
    EXPECT_EQ(port.u->r_buf[1], 'D');
    EXPECT_EQ(port.u->w_index, 2u);
    EXPECT_EQ(get_r_buff_len(port.u), 4u);

    uint32_t seen = 0;
    std::string got;
    uint8_t ch;
    int gap;
    while (Uart_ring_take_byte(port.u, &ch, &seen, &gap) == 1) {
        EXPECT_EQ(gap, 0);
        got.push_back((char)ch);
    }
    EXPECT_EQ(got, "ABCD");
    EXPECT_EQ(port.u->r_index, 2u);

    // With the write index behind the read index, the size of the ring is added: 5 + 1048576 -
    // 1048570 = 11.
    port.u->w_index = 5;
    port.u->r_index = 1048570;
    EXPECT_EQ(get_r_buff_len(port.u), 11u);
}

TEST(ReceiveRing, OverrunIsCountedAndShownToTheConsumerAtTheGap)
{
    PtyPair p;
    Port port(p.slave);
    // Ten free positions short of full: one position always stays free.
    port.u->r_index = 100;
    // Of 20 bytes, '0' to '8' go to positions 90 to 98 and the write index stops at 99, one short
    // of the read index. Were it to reach 100, a full ring would look like an empty one. The other
    // 11 bytes are counted as lost.
    port.u->w_index = 100 - 10;
    write_all(p.master, "0123456789ABCDEFGHIJ");
    usleep(20 * 1000);
    ASSERT_EQ(Read_UartPort(port.u), 20);
    EXPECT_EQ(port.u->w_index, 99u);
    EXPECT_EQ(port.u->overruns, 1u);
    EXPECT_EQ(port.u->lost_bytes, 11u);
    EXPECT_EQ(port.u->r_buf[98], '8');

    // Until the consumer has caught up, nothing more is stored.
    write_all(p.master, "late");
    usleep(20 * 1000);
    ASSERT_EQ(Read_UartPort(port.u), 4);
    EXPECT_EQ(port.u->w_index, 99u);
    // The four late bytes join the same gap: 11 + 4 = 15. Storing them would place them directly
    // behind '8' and hide the hole in the stream.
    EXPECT_EQ(port.u->lost_bytes, 15u);

    // The consumer reads everything up to the gap without a mark, then meets it.
    uint32_t seen = 0;
    uint8_t ch;
    int gap = 0;
    uint32_t taken = 0;
    // The consumer's count of seen overruns starts at 0 while the port already has 1, yet the mark
    // has to wait until the stored bytes are used up. It comes with the call that delivers no
    // byte, which ends the loop with gap at 1.
    while (Uart_ring_take_byte(port.u, &ch, &seen, &gap) == 1) {
        ASSERT_EQ(gap, 0) << "gap reported early, after " << taken << " bytes";
        taken++;
    }
    EXPECT_EQ(taken, (uint32_t)RBUF_MAX_LEN - 1);
    EXPECT_EQ(gap, 1);
    EXPECT_EQ(seen, 1u);

    // Behind the gap the ring takes bytes again, and the gap is reported once.
    write_all(p.master, "new");
    usleep(20 * 1000);
    ASSERT_EQ(Read_UartPort(port.u), 3);
    std::string got;
    // The same seen counter is passed on, so the overrun already reported is not reported again.
    while (Uart_ring_take_byte(port.u, &ch, &seen, &gap) == 1) {
        EXPECT_EQ(gap, 0);
        got.push_back((char)ch);
    }
    EXPECT_EQ(got, "new");
}

TEST(WriteMsgToUart, CompletesLongWritesAndFailsWhenThePeerStalls)
{
    EXPECT_EQ(Write_Msg_To_Uart(nullptr, "x", 1), -1);
    PtyPair p;
    Port port(p.slave);
    EXPECT_EQ(Write_Msg_To_Uart(port.u, nullptr, 1), -1);

    std::string data;
    // The pattern repeats every 251 bytes, which does not divide the usual buffer sizes: a lost
    // block of 4096 bytes would shift it by 80 and show in the comparison.
    for (int i = 0; i < 256 * 1024; i++)
        data.push_back((char)(i % 251));
    std::string got;
    // The terminal buffers only a small part of 256 KiB, so someone must read while the write is
    // running. The join has to come before got is looked at, as the thread fills it.
    std::thread peer([&] { got = read_n(p.master, data.size(), 20000); });
    EXPECT_EQ(Write_Msg_To_Uart(port.u, data.data(), (unsigned)data.size()), (int)data.size());
    peer.join();
    EXPECT_EQ(got, data);

    // Nobody reads: the write gives up after its time-out and says so.
    auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Write_Msg_To_Uart(port.u, data.data(), (unsigned)data.size()), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("write failed"), std::string::npos);
    // The lower bound shows that the writer waited for room before giving up, and did not fail at
    // the first refused write.
    EXPECT_GE(std::chrono::steady_clock::now() - t0,
              std::chrono::milliseconds(UART_WRITE_TIMEOUT_MS - 100));
}

// The writers use two different functions on one port, so both must respect the same exclusion for
// a whole message. The 3000-byte blocks need several partial writes each, which gives the other
// thread its chance to cut in.
TEST(WriteMsgToUart, TwoWritersNeverInterleave)
{
    PtyPair p;
    Port port(p.slave);
    const int blocks = 40, size = 3000;
    std::string a(size, 'A'), b(size, 'B');
    std::string got;
    std::thread peer([&] { got = read_n(p.master, (size_t)2 * blocks * size, 30000); });
    std::thread wa([&] {
        for (int i = 0; i < blocks; i++)
            EXPECT_EQ(Write_Msg_To_Uart(port.u, a.data(), size), size);
    });
    std::thread wb([&] {
        for (int i = 0; i < blocks; i++)
            EXPECT_EQ(WriteMsgToUartx(port.u, (unsigned char *)b.data(), size), size);
    });
    wa.join();
    wb.join();
    peer.join();
    // The size must be right before slicing: 2 * 40 * 3000 = 240000 bytes. Whole messages then
    // fill whole slices, so each slice is compared with its own first letter repeated.
    ASSERT_EQ(got.size(), (size_t)2 * blocks * size);
    for (size_t off = 0; off < got.size(); off += size) {
        char c = got[off];
        EXPECT_EQ(got.compare(off, size, std::string(size, c)), 0) << "block at " << off;
    }
}

TEST(ReadBleUartPort, ReadsAtMost2048BytesWithoutTheRing)
{
    PtyPair p;
    // This port lives in a global structure, so its descriptor is put back at the end for tests
    // that run later in the same process.
    int saved = UartBleInfo.fd;
    UartBleInfo.fd = p.slave;
    // The 16 extra zero bytes are a guard: a read that stored more than BLE_R_MAX_L bytes would
    // change the first of them.
    std::vector<unsigned char> buf(BLE_R_MAX_L + 16, 0);
    EXPECT_EQ(Read_BleUartPort(buf.data()), 0); // nothing within 500 ms
    write_all(p.master, std::string(3000, 'z'));
    usleep(50 * 1000);
    int n = Read_BleUartPort(buf.data());
    EXPECT_GT(n, 0);
    EXPECT_LE(n, BLE_R_MAX_L);
    EXPECT_EQ(buf[BLE_R_MAX_L], 0);
    EXPECT_EQ(UartBleInfo.w_index, 0u);
    UartBleInfo.fd = saved;
}

TEST(FlowControlUart, OpensThroughTheModemInterface)
{
    PtyPair p;
    char path[64];
    ASSERT_EQ(ptsname_r(p.master, path, sizeof(path)), 0);
    // The port starts without a descriptor and with a non-zero write index, so the checks below
    // prove that the call opened the path itself and reset the ring.
    Port port(-1);
    port.u->w_index = 7;
    testing::internal::CaptureStdout();
    Flow_Control_Uart(port.u, path, FC_RTSCTS);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(port.u->fd, 0) << out;
    EXPECT_EQ(port.u->w_index, 0u);
    struct termios t;
    ASSERT_EQ(tcgetattr(port.u->fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(fcntl(port.u->fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_NE(out.find("baudrate:115200"), std::string::npos) << out;
    EXPECT_NE(out.find("flowctrl:1"), std::string::npos) << out;
    EXPECT_EQ(Write_Msg_To_Uart(port.u, "hi", 2), 2);
    // Neither the Port nor the pair owns this descriptor, since the call opened it separately from
    // the slave.
    close(port.u->fd);

    testing::internal::CaptureStdout();
    Flow_Control_Uart(port.u, (char *)"/nonexistent/tty", FC_NONE);
    testing::internal::GetCapturedStdout();
    // The structure still held the number of the descriptor closed above; a failed open has to
    // replace it with a negative value, or later calls would use a stale number.
    EXPECT_LT(port.u->fd, 0);
}

// A port whose other end hung up reads at once as an end or an error; the
// readers call again at once, so each such read pauses instead of letting
// the reader spin a processor (the lower bound holds on any machine).
TEST(ReadUartPort, LineWhoseOtherEndIsGonePausesEachRead)
{
    PtyPair pty;
    Port port(pty.slave);
    close(pty.master);
    pty.master = -1;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; i++)
        EXPECT_LE(Read_UartPort(port.u), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Three reads in 290 ms ask for a pause of about 97 ms each.
    EXPECT_GE(ms, 290) << "three reads of a hung-up line took " << ms << " ms";
}
