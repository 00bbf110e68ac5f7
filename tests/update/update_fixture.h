// Shared pieces of the update tests' fixtures: raw terminal lines, the
// Bluetooth module's line, the update state at rest and the operation
// executor as the main thread runs it.
#ifndef VINTO_TEST_UPDATE_UPDATE_FIXTURE_H
#define VINTO_TEST_UPDATE_UPDATE_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/operate.h"
#include "core/sharememory.h"
#include "core/uart.h"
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
