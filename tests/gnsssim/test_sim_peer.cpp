// The board program as a peer: it follows the reset and power-on lines of the
// simulated instrument through the platform's control socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "plat_sim.h"

namespace {

class Peer {
public:
    explicit Peer(const std::vector<std::string> &args)
    {
        char d[] = "/tmp/gnssboard-peer-XXXXXX";
        dir_ = mkdtemp(d);
        sock_ = dir_ + "/platform.sock";
        EXPECT_EQ(plat_sim::ctl_start(sock_), 0);
        int slave;
        EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
        slave_ = slave;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(master_, 3);
            setenv("VINTO_SIM_SOCKET", sock_.c_str(), 1);
            std::vector<const char *> argv = {GNSSBOARD_BIN, "--fd", "3", "--quiet", "--state",
                                              nullptr};
            std::string state = dir_ + "/state";
            argv[5] = state.c_str();
            for (const auto &a : args)
                argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execv(GNSSBOARD_BIN, (char **)argv.data());
            _exit(127);
        }
    }
    ~Peer()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        plat_sim::ctl_stop();
        close(master_);
        close(slave_);
        int ignored = system(("rm -rf " + dir_).c_str());
        (void)ignored;
    }
    // The receiver's end of the board link.
    int line() const { return slave_; }
    pid_t pid() const { return pid_; }
    // Waits until the board's state holds line; whether it did.
    bool state_has(const std::string &line, int ms = 3000)
    {
        for (int t = 0; t < ms; t += 10) {
            std::stringstream ss;
            ss << std::ifstream(dir_ + "/state").rdbuf();
            if (("\n" + ss.str()).find("\n" + line + "\n") != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }

private:
    std::string dir_, sock_;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
};

// Expander 0x22: output port 0 is register 4, its configuration register 12
// (1 = input); port 2 registers 6 and 14. Reset is pin 2, power-on pin 33.
void reset_line(bool hold)
{
    plat_sim::i2c_bus_write(0x22, 4, 0xFB);
    plat_sim::i2c_bus_write(0x22, 12, hold ? 0xFB : 0xFF);
}

void power_line(int level)
{
    plat_sim::i2c_bus_write(0x22, 6, level ? 0xFF : 0xFD);
    plat_sim::i2c_bus_write(0x22, 14, 0xFD);
}

TEST(SimBoardPeer, FollowsTheResetLine)
{
    plat_sim::reset();
    Peer p({});
    ASSERT_TRUE(p.state_has("reset 0"));
    reset_line(true);
    EXPECT_TRUE(p.state_has("reset 1"));
    reset_line(false);
    EXPECT_TRUE(p.state_has("reset 0"));
    EXPECT_TRUE(p.state_has("resets 1"));
}

// The loader entry as the receiver makes it (the reset text, then a 10 ms
// reset pulse), all of it while the board's process is not running, as on a
// busy machine: the board still takes the text before the pulse and the
// pulse itself, and starts its loader. The text comes at the firmware's rate
// (a firmware command) or at the loader's (its monitor's).
TEST(SimBoardPeer, TakesAResetPulseAndTheTextBeforeItWhileNotRunning)
{
    for (speed_t rate : {B460800, B115200}) {
        SCOPED_TRACE(rate == B460800 ? "at the firmware's rate" : "at the loader's rate");
        plat_sim::reset();
        Peer p({"--rate", "460800"});
        ASSERT_TRUE(p.state_has("reset 0"));
        struct termios t;
        ASSERT_EQ(tcgetattr(p.line(), &t), 0);
        cfmakeraw(&t);
        cfsetispeed(&t, rate);
        cfsetospeed(&t, rate);
        ASSERT_EQ(tcsetattr(p.line(), TCSANOW, &t), 0);
        ASSERT_EQ(kill(p.pid(), SIGSTOP), 0);
        ASSERT_EQ(write(p.line(), "reset\r\n", 7), 7);
        reset_line(true);
        usleep(10000);
        reset_line(false);
        ASSERT_EQ(kill(p.pid(), SIGCONT), 0);
        EXPECT_TRUE(p.state_has("loader 1"));
        EXPECT_TRUE(p.state_has("loader_entries 1"));
    }
}

TEST(SimBoardPeer, WaitsForThePowerOnPulse)
{
    plat_sim::reset();
    Peer p({"--wait-power"});
    ASSERT_TRUE(p.state_has("powered 0"));
    usleep(600000);  // past a retry of the socket connection
    EXPECT_TRUE(p.state_has("powered 0", 10));
    power_line(1);
    usleep(100000);
    power_line(0);
    EXPECT_TRUE(p.state_has("powered 1"));
}

}  // namespace
