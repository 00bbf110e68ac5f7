// The control socket's protocol, and the SDK serial calls on a pseudo-terminal.
#include "platform_test_util.h"
#include "ql_gpio.h"
#include "ql_uart.h"

#include <pty.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace plat_sim;

// Checks the simulator's control protocol and the SDK calls that see its effects. The first test
// hands command lines straight to exec(), the second sends them through the Unix socket with ask()
// from two clients at once, and the third opens a pseudo-terminal with the UART calls and looks at
// it from the other end. The simulated hardware is one state for the process, which the fixture
// resets around each test.
TEST_F(PlatformTest, ControlCommandsDriveTheState)
{
    // The order of the rows matters, as later ones read what earlier ones set: GPIO3 reads 0 while
    // driven and 1 after "none", and the write to 0x5c fails only once nack is on. The doubled
    // backslashes are C++ escapes; exec() sees \0A and \q.
    struct Case {
        const char *cmd;
        const char *reply;  // prefix
    } cases[] = {
        {"ping", "OK pong"},
        {"gpio ext PINNAME_GPIO3 0", "OK"},
        {"gpio get GPIO3", "OK level=0 dir=in"},
        {"gpio ext gpio3 none", "OK"},
        {"gpio get GPIO3", "OK level=1"},
        {"adc set 1 2200 2300", "OK"},
        {"i2c attach 0x5c charger", "OK"},
        {"i2c write 0x5c 0x10 0x01", "OK"},
        {"i2c get 0x5c 0x10", "OK 0x01"},
        {"i2c set 0x6b 0x0b 0x18 b", "OK"},
        {"i2c get 0x6b 0x0b b", "OK 0x18"},
        {"i2c writes 0x5c", "OK 0x5c:0x10=0x01"},
        {"exp input 0x22 32 0", "OK"},
        {"exp pin 0x22 32", "OK 0 in"},
        {"i2c nack 0x5c on", "OK"},
        {"i2c write 0x5c 0x10 0x02", "ERR"},
        {"modem csq 9", "OK"},
        {"modem result QL_SIM_GetState -1", "OK"},
        {"datacall outcome disconnected", "OK"},
        {"datacall state", "OK disconnected"},
        {"uevent add@/x\\0A=b", "OK 0"},
        // Bad input is refused with a reason and changes nothing.
        {"gpio ext NOPIN 1", "ERR"},
        {"i2c get 0x99 0", "ERR"},
        {"i2c get 0x40 0", "ERR no device"},
        {"adc set 7 100", "ERR"},
        {"uevent bad\\q", "ERR"},
        {"exp input 0x22 99 1", "ERR"},
        {"frobnicate", "ERR unknown"},
        {"", "ERR"},
    };
    for (const Case &c : cases) {
        std::string r = exec(c.cmd);
        // rfind from position 0 can match only at the start, which makes this a prefix test; a
        // reply that differs gives npos.
        EXPECT_EQ(0u, r.rfind(c.reply, 0)) << c.cmd << " -> " << r;
    }
    EXPECT_EQ(0, Ql_GPIO_GetLevel(PINNAME_PCM_IN)) << "the detect input interrupted";
    // The first of the two values set for channel 1. The SDK calls must see what the commands did.
    EXPECT_EQ(2200, ql_adc_show(ADC1));
    EXPECT_EQ(-1, QL_SIM_GetState(0));
}

// Sends one line and blocks until its reply line is complete or the server closes. Reading byte by
// byte leaves anything after the newline for the next call; the newline itself is dropped.
static std::string ask(int fd, const std::string &line)
{
    std::string out = line + "\n";
    if (write(fd, out.data(), out.size()) != (ssize_t)out.size())
        return "write failed";
    std::string r;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n')
        r += ch;
    return r;
}

TEST_F(PlatformTest, PeersTalkThroughTheSocket)
{
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
    char dir[] = "/tmp/platctlXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/platform.sock";
    ASSERT_EQ(0, ctl_start(path));
    EXPECT_EQ(-1, ctl_start(path)) << "one server per process";

    int fds[2];
    // By reference, so that the sockets land in fds. Both stay open together for the checks across
    // clients.
    for (int &fd : fds) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        ASSERT_EQ(0, connect(fd, (struct sockaddr *)&sa, sizeof sa));
    }
    EXPECT_EQ("OK", ask(fds[0], "gpio ext GPIO4 0"));
    // The carriage return before the newline must not become part of the command.
    EXPECT_EQ("OK pong", ask(fds[1], "ping\r"));
    EXPECT_EQ(0, Ql_GPIO_GetLevel(PINNAME_GPIO4));
    // Set by the first client and read by the second: they share one state.
    EXPECT_EQ(0u, ask(fds[1], "gpio get GPIO4").rfind("OK level=0", 0));

    // A line without end that grows too long closes that client only.
    std::string junk(5000, 'x');
    ASSERT_EQ((ssize_t)junk.size(), write(fds[0], junk.data(), junk.size()));
    std::string r;
    char ch;
    // Runs to the end of the stream, so it finishes only because the server closes this client.
    // Unlike ask() it keeps the newline.
    while (read(fds[0], &ch, 1) == 1)
        r += ch;
    EXPECT_EQ("ERR line too long\n", r);
    EXPECT_EQ("OK pong", ask(fds[1], "ping"));

    close(fds[0]);
    close(fds[1]);
    ctl_stop();
    unlink(path.c_str());
    // rmdir needs an empty directory, so the socket file goes first.
    rmdir(dir);
}

TEST_F(PlatformTest, UartSettingsReachThePeerSide)
{
    int master, slave;
    char name[64];
    ASSERT_EQ(0, openpty(&master, &slave, name, nullptr, nullptr));
    // Opens the terminal's slave end a second time, by name as for a real port; the slave from
    // openpty stays open beside it.
    int fd = Ql_UART_Open(name, 460800, FC_RTSCTS);
    ASSERT_GE(fd, 0);

    struct termios peer;
    // On Linux both ends of a pseudo-terminal share one set of settings, so the master shows what
    // was set on the slave.
    ASSERT_EQ(0, tcgetattr(master, &peer));
    EXPECT_EQ((speed_t)B460800, cfgetospeed(&peer));
    EXPECT_TRUE(peer.c_cflag & CRTSCTS);

    ST_UARTDCB dcb = {115200, DB_8BIT, SB_ONE, PB_NONE, FC_NONE};
    ASSERT_EQ(0, Ql_UART_SetDCB(fd, &dcb));
    // Zeroed, so that the rate of 115200 below can come only from the call.
    ST_UARTDCB back = {};
    ASSERT_EQ(0, Ql_UART_GetDCB(fd, &back));
    EXPECT_EQ(115200u, back.baudrate);
    EXPECT_EQ(DB_8BIT, back.databit);
    EXPECT_EQ(SB_ONE, back.stopbit);
    EXPECT_EQ(PB_NONE, back.parity);
    EXPECT_EQ(FC_NONE, back.flowctrl);

    dcb.baudrate = 12345;
    EXPECT_NE(0, Ql_UART_SetDCB(fd, &dcb)) << "no such rate";
    // The refused rate must leave the port usable.
    ASSERT_EQ(4, write(fd, "ping", 4));
    // Zero-filled and longer than the four bytes read, which gives the string its terminator.
    char buf[8] = {};
    ASSERT_EQ(4, read(master, buf, sizeof buf));
    EXPECT_STREQ("ping", buf);
    EXPECT_LT(Ql_UART_Open("/nonexistent/tty", 115200, FC_NONE), 0);
    close(fd);
    close(slave);
    close(master);
}
