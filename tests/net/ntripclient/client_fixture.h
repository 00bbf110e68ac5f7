// Shared set-up of the NTRIP client tests: shared records in a scratch root, the
// working directory in the scratch /app, the board port a pseudo-terminal whose
// far side the test reads, and the client started and stopped as the network
// manager does.
#ifndef VINTO_TEST_NTRIPCLIENT_FIXTURE_H
#define VINTO_TEST_NTRIPCLIENT_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/gnss.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "net/netmanage.h"
#include "net/ntripclient.h"
#include "records_suite.h"

// The board's side of the port: every byte the receiver writes.
struct BoardPort {
    // -1 while the port is closed. The slave side is kept only in GNSSUartInfo.fd.
    int master = -1;
    std::thread th;
    std::atomic<bool> run{false};
    // Guards bytes, which the reader thread appends to while the test copies it.
    std::mutex mu;
    std::string bytes;

    // On failure a master already opened stays in the field for close_port, which TearDown reaches
    // because googletest runs it even after a failed SetUp.
    bool open_port()
    {
        bytes.clear();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return false;
        struct termios t;
        tcgetattr(slave, &t);
        // Raw mode keeps the terminal from altering the frames' binary bytes and line ends.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        GNSSUartInfo.fd = slave;
        run = true;
        th = std::thread([this] {
            char buf[4096];
            while (run) {
                struct pollfd p = {master, POLLIN, 0};
                // The 20 ms limit lets the thread notice run going false, so the join in
                // close_port is short.
                if (poll(&p, 1, 20) > 0) {
                    ssize_t n = read(master, buf, sizeof(buf));
                    if (n > 0) {
                        std::lock_guard<std::mutex> g(mu);
                        bytes.append(buf, (size_t)n);
                    }
                }
            }
        });
        return true;
    }
    // Joins the reader before closing, so it cannot poll a descriptor that has been closed or
    // reused. A second call does nothing, which matters because tests close the port themselves
    // before TearDown does.
    void close_port()
    {
        run = false;
        if (th.joinable())
            th.join();
        if (GNSSUartInfo.fd >= 0)
            close(GNSSUartInfo.fd);
        GNSSUartInfo.fd = -1;
        if (master >= 0)
            close(master);
        master = -1;
    }
    std::string seen()
    {
        std::lock_guard<std::mutex> g(mu);
        return bytes;
    }
    // The payloads of the "$$VD" frames seen so far, concatenated; frames with
    // a wrong layout or check byte are counted in *bad.
    std::string payloads(int *frames = nullptr, int *bad = nullptr)
    {
        std::string b = seen(), out;
        size_t i = 0;
        int nf = 0, nb = 0;
        // 9 bytes is the smallest frame: "$$VD", 0x18, the length, the check byte, "\r" and "\n",
        // with no payload.
        while (i + 9 <= b.size()) {
            if (b.compare(i, 4, "$$VD") != 0 || (uint8_t)b[i + 4] != 0x18) {
                // Out of step, the scan moves on one byte at a time, so each skipped byte adds one
                // to the bad count.
                nb++;
                i++;
                continue;
            }
            size_t n = (uint8_t)b[i + 5];
            // A frame cut off at the end is not counted as bad, since its rest may still be on the
            // way.
            if (n > 55 || i + n + 9 > b.size())
                break;
            uint8_t x = 0;
            // The check byte is the XOR from the "V" through the last payload byte. For an empty
            // frame that is 0x56 ^ 0x44 ^ 0x18 ^ 0x00 = 0x0A.
            for (size_t k = i + 2; k < i + 6 + n; k++)
                x ^= (uint8_t)b[k];
            if (x != (uint8_t)b[i + 6 + n] || b[i + 7 + n] != '\r' || b[i + 8 + n] != '\n')
                nb++;
            // A frame with a wrong check byte or line end still adds its payload and counts as a
            // frame, so tests look at *bad as well.
            out.append(b, i + 6, n);
            nf++;
            i += n + 9;
        }
        if (frames)
            *frames = nf;
        if (bad)
            *bad = nb;
        return out;
    }
};

// The count includes ".", ".." and the directory's own descriptor, so it is useful only for
// comparing two calls.
inline int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

// Sleeps in real time even when the client runs on the virtual clock. The time pred itself takes
// is not counted, so the wait can last longer than ms.
template <class F> bool wait_for(F pred, int ms)
{
    for (int i = 0; i < ms / 5 + 1; i++) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Tests that loop over cases call TearDown and SetUp between them to get a fresh port and state.
class ClientTest : public RecordsSuite {
protected:
    BoardPort board;

    void SetUp() override
    {
        ASSERT_EQ(chdir("/app"), 0);
        ASSERT_TRUE(board.open_port());
        NtripClientConfig nc;
        memset(&nc, 0, sizeof(nc));
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
        ClearMonitorOperate();
        SetMonitorOperateState(OP_COMPLETE);
        // These globals outlive a test, so the last client's result must not be taken for this
        // one's.
        Err_Code = 0;
        isNcTransOk = 0;
        flag_reconnect_ntrip_client = 0;
        set_gga("$GPGGA,120000.00,4807.0380,N,01131.0000,E,1,12,0.9,545.4,M,46.9,M,,*47\r\n");
    }
    void TearDown() override
    {
        // The client goes first, as it writes to the port closed next.
        DestroyNtripClientThread();
        board.close_port();
    }
    // s must be shorter than NMEA_MSG_LEN: the copy is not bounded, and the zero fill ends the
    // string.
    void set_gga(const std::string &s)
    {
        uint8_t nmea[NMEA_MSG_LEN];
        memset(nmea, 0, sizeof(nmea));
        memcpy(nmea, s.data(), s.size());
        SetGNSSInfoToShareMemory(ENTRY_NMEA, nmea);
    }
    // Call before start(). Names too long for their fields are cut. The "%s" formats keep a mount
    // such as "%ALPHA", used to ask for the source table, as it is.
    void configure(uint16_t port, const char *mnt, const char *user = "", const char *pwd = "")
    {
        NtripClientConfig nc;
        memset(&nc, 0, sizeof(nc));
        nc.ClientEnable = 1;
        nc.ServerIP[0] = 127;
        nc.ServerIP[3] = 1;
        nc.ServerPort = port;
        snprintf(nc.MountPoint, sizeof(nc.MountPoint), "%s", mnt);
        snprintf(nc.UserName, sizeof(nc.UserName), "%s", user);
        snprintf(nc.UserPwd, sizeof(nc.UserPwd), "%s", pwd);
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    }
    // A failed ASSERT here returns only from start(), not from the test calling it.
    void start() { ASSERT_EQ(NetThread_Start(&NtripClient_Thread, NtripClientTrans_Thread, nullptr), 1); }
};

#endif
