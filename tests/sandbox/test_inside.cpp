// Run through the sandbox launcher: what a unit test sees inside.
#include "plat_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// Returns the whole command log of this run as one string, or an empty string when the variable is
// unset or the file cannot be opened, so a missing log shows as failed searches in the tests.
static std::string cmdlog()
{
    const char *run = getenv("VINTO_SANDBOX_RUN");
    std::ifstream f(std::string(run ? run : "/nonexistent") + "/cmdlog");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Inside, ScratchDirsPortsAndFreshKeys)
{
    // Outside the launcher the assertion ends the test here, before anything below writes to the
    // machine's own directories.
    ASSERT_STREQ("1", getenv("VINTO_SANDBOX"));
    for (const char *d : {"/app", "/usrdata", "/backup", "/home/root", "/WEBSERVER", "/mnt/mmc/mmcblk0"}) {
        std::string f = std::string(d) + "/probe";
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before access() looks for it.
        std::ofstream(f) << "x";
        EXPECT_EQ(0, access(f.c_str(), R_OK)) << d;
    }
    for (const char *t : {"/dev/ttyHSL0", "/dev/ttyHSL1", "/dev/ttyHSL2", "/dev/ttyHS0"}) {
        int fd = open(t, O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << t;
        EXPECT_EQ(1, isatty(fd)) << t;
        close(fd);
    }
    EXPECT_EQ(0, access("/dev/i2c-2", R_OK | W_OK));
    std::ofstream("/sys/class/android_usb/android0/enable") << "0";
    // IPC_EXCL makes the call fail if the key already exists, so success shows that no earlier
    // segment is visible here.
    EXPECT_GE(shmget(3456, 11968, IPC_CREAT | IPC_EXCL | 0666), 0) << "the key is free";
}

TEST(Inside, StandInToolsLogAndReachTheSimulatedBus)
{
    plat_sim::i2c_attach(0x5c, plat_sim::DEV_CHARGER);  // also opens the control socket
    EXPECT_EQ(0, system("i2cset -f -y 2 0x5c 0x10 0x01"));
    EXPECT_EQ(0x01, plat_sim::i2c_reg(0x5c, 0x10));
    plat_sim::i2c_nack(0x5c, true);
    EXPECT_NE(0, system("i2cset -f -y 2 0x5c 0x11 0xff 2>/dev/null"));

    EXPECT_EQ(0, system("udhcpc -x 'hostname:my unit;x' -n >/dev/null"));
    EXPECT_EQ(0, system("ip route | grep -q '^default via 192.0.2.1'"));
    // The card may not be mounted yet, so the semicolon drops the status of umount and only that
    // of mount counts.
    EXPECT_EQ(0, system("umount /dev/mmcblk0 2>/dev/null; mount /dev/mmcblk0 /mnt/mmc/mmcblk0/"));
    EXPECT_NE(0, system("mkfs.vfat -n X /dev/mmcblk0 2>/dev/null")) << "a mounted card is not formatted";
    EXPECT_EQ(0, system("umount -lf /dev/mmcblk0"));
    EXPECT_EQ(0, system("reboot"));  // only logged in this mode

    std::string log = cmdlog();
    // The shell strips the single quotes, so udhcpc gets one argument holding a blank and a
    // semicolon; the log shows both escaped with backslashes.
    for (const char *line : {"i2cset -f -y 2 0x5c 0x10 0x01\n", "udhcpc -x hostname:my\\ unit\\;x -n\n",
                             "mount /dev/mmcblk0 /mnt/mmc/mmcblk0/\n", "umount -lf /dev/mmcblk0\n", "reboot\n"})
        EXPECT_NE(std::string::npos, log.find(line)) << line << "in:\n" << log;
}
