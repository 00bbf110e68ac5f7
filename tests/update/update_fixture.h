// Shared pieces of the update tests' fixtures: raw terminal lines, the
// Bluetooth module's line, the update state at rest and the operation
// executor as the main thread runs it.
#ifndef VINTO_TEST_UPDATE_UPDATE_FIXTURE_H
#define VINTO_TEST_UPDATE_UPDATE_FIXTURE_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/operate.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "package_fixture.h"
#include "net/netmanage.h"
#include "sandbox_root.h"
#include "update/gnssflash.h"
#include "update/uart2flash.h"
#include "update/update.h"

// Puts a terminal (either end of a pseudo-terminal) in raw mode.
inline void make_raw(int fd)
{
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// The Bluetooth module's line in the sandbox, both ends raw: the simulated
// module's end in *peer, the program's in UartBleInfo.fd.
inline void open_bt_line(int *peer)
{
    *peer = sandbox_pty_at("/dev/ttyHS0");
    ASSERT_GE(*peer, 0);
    make_raw(*peer);
    UartBleInfo.fd = open("/dev/ttyHS0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(UartBleInfo.fd, 0);
    make_raw(UartBleInfo.fd);
}

inline void close_bt_line(int peer)
{
    if (UartBleInfo.fd >= 0)
        close(UartBleInfo.fd);
    UartBleInfo.fd = -1;
    if (peer >= 0)
        close(peer);
}

// No update under way: no Bluetooth transfer, no update buffer held, no
// update asked for, the last operation complete.
inline void update_at_rest()
{
    DO20_upflag_bt = 0;
    update_buffer_release(UPDATE_BUF_BT);
    update_buffer_release(UPDATE_BUF_COM1);
    uint32_t zero = 0;
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &zero);
    SetMonitorOperateState(OP_COMPLETE);
}

// The Bluetooth update's steps as the program has them.
inline void bt_update_calls_default()
{
    update_bt_calls = {DestroyNtripClientThread, update_radio_flash, update_gnss_flash, update_panel_flash,
                       update_over, update_bt_install};
}

// Starts the loopback FTP server script serving /srvftp on `port` to the one
// account, `rate` (when given) the bytes a second it sends, and waits up to
// 10 s for its ready file; its process id, -1 when it did not start.
inline pid_t spawn_ftp_server(const std::string &script, int port, const char *user, const char *password,
                              const std::string &ready, const char *rate = nullptr)
{
    extern char **environ;
    const std::string p = std::to_string(port);
    unlink(ready.c_str());
    std::vector<const char *> argv = {"/usr/bin/python3", script.c_str(), "/srvftp", p.c_str(),
                                      user, password, ready.c_str()};
    if (rate != nullptr)
        argv.push_back(rate);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, (char *const *)argv.data(), environ) != 0)
        pid = -1;
    for (int k = 0; k < 200 && !file_exists(ready); k++)
        usleep(50 * 1000);
    return pid;
}

inline void stop_server(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Polls the operation executor on a thread of its own, as the main thread
// does, from start() until stop().
class OperateExecutor
{
  public:
    void start()
    {
        run_ = true;
        thread_ = std::thread([this] {
            while (run_) {
                Orvane_OperateHandle();
                usleep(2000);
            }
        });
    }
    void stop()
    {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    ~OperateExecutor() { stop(); }

  private:
    std::atomic<bool> run_{false};
    std::thread thread_;
};

#endif
