// Opening the receiver's ports by number, inside the private root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sandbox_root.h"
#include "core/uart.h"

// Opens receiver ports by number in a private root, where pseudo-terminals stand at the device
// paths, and checks which device was opened and with which flags. Each test enters the sandbox
// first and is skipped with the reason when that fails. The check has to be a macro: GTEST_SKIP
// returns from the function it is written in, so inside a helper it would end only the helper and
// the test would run on.
#define REQUIRE_SANDBOX()                                                                   \
    do {                                                                                    \
        std::string why;                                                                    \
        if (!sandbox_enter(&why))                                                           \
            GTEST_SKIP() << why;                                                            \
    } while (0)

struct OpenCase {
    int port;
    const char *path;
    bool nonblocking;
    bool noctty;
};

TEST(OpenUartPort, DevicesFlagsAndCloseOnExec)
{
    REQUIRE_SANDBOX();
    const OpenCase cases[] = {
        {0, "/dev/ttyHSL0", true, true}, {1, "/dev/ttyHSL2", true, true},
        {2, "/dev/ttyHSL1", true, true}, {3, "/dev/ttyS2", true, true},
        {5, "/dev/ttyUSB0", false, true}, {6, "/dev/ttyHS0", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int master = sandbox_pty_at(c.path);
        ASSERT_GE(master, 0);
        int fd = Open_Uart_Port(c.port);
        ASSERT_GE(fd, 0);
        // The device number of the open descriptor is compared with that of the node at the path,
        // which proves that the port number led to this device and not merely to some terminal.
        struct stat a, b;
        ASSERT_EQ(fstat(fd, &a), 0);
        ASSERT_EQ(stat(c.path, &b), 0);
        EXPECT_EQ(a.st_rdev, b.st_rdev);
        int fl = fcntl(fd, F_GETFL);
        // The access mode is a value under a mask, not a single bit, so it is masked and compared,
        // unlike O_NONBLOCK.
        EXPECT_EQ((fl & O_ACCMODE), O_RDWR);
        EXPECT_EQ((fl & O_NONBLOCK) != 0, c.nonblocking);
        // Ports never leak into the commands and daemons the program starts.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        close(fd);
        close(master);
        // Detaching takes the mount off the path at once, even if something still holds it open.
        umount2(c.path, MNT_DETACH);
    }
}

// An unknown number fails silently, whereas a known number whose device is missing fails with a
// message on stderr.
TEST(OpenUartPort, UnknownNumbersAndMissingDevices)
{
    REQUIRE_SANDBOX();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Open_Uart_Port(4), -1);
    EXPECT_EQ(Open_Uart_Port(7), -1);
    EXPECT_EQ(Open_Uart_Port(-1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // These are the paths of ports 1 and 6, so the two opens below fail for want of a device.
    unlink("/dev/ttyHSL2");
    unlink("/dev/ttyHS0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Open_Uart_Port(1), -1);
    EXPECT_EQ(Open_Uart_Port(6), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can't open serial port USART"), std::string::npos) << err;
    EXPECT_NE(err.find("can't open serial port UART:"), std::string::npos) << err;
}
