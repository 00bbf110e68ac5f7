// Shared set-up of the maintenance interpreter tests: the segments in a scratch
// root, a thread that takes posted operations as the executor does, the
// maintenance and Bluetooth module ports as pipes read back by the test, and
// the sandbox's command log.
#ifndef VINTO_TEST_COM1CMD_FIXTURE_H
#define VINTO_TEST_COM1CMD_FIXTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/records_suite.h"
#include "controller/com1cmd.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "plat_clock.h"

// Drains what is waiting in the descriptor. On an empty non-blocking pipe read() returns -1 and
// the loop ends; on a blocking one it would wait until every writer had closed. The bytes are
// consumed, so a second call returns just what was written since.
inline std::string read_all_fd(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    return out;
}

// A file that is missing or cannot be opened gives an empty string, not an error, so a comparison
// with "" cannot tell it from an empty file.
inline std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Com1CmdTest : public RecordsSuite {
protected:
    void SetUp() override
    {
        ASSERT_NE(OrvaneConfig.para, nullptr);
        // Every test starts from zeroed segments, which is why the tests can expect an untouched
        // field to read as "" or 0.
        memset(OrvaneConfig.para, 0, sizeof(*OrvaneConfig.para));
        memset(OrvaneMonitor.para, 0, sizeof(*OrvaneMonitor.para));
        plat_clock_set_virtual(1);
        Dev_Set_Ctrl = Set_Dev{0, 0, 0};
        Com1Gnss_Reset();
        oem_update = 0;
        DO20_upflag = 0;
        DevTypeNum = MARLO_DEV;
        // O_NONBLOCK lets read_all_fd() return once the pipe is empty, and O_CLOEXEC keeps the
        // descriptors out of programs started by exec.
        ASSERT_EQ(pipe2(com1, O_NONBLOCK | O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(ble, O_NONBLOCK | O_CLOEXEC), 0);
        Com1Info.fd = com1[1];
        UartBleInfo.fd = ble[1];
        const char *run = getenv("VINTO_SANDBOX_RUN");
        cmdlog_path = std::string(run ? run : "/nonexistent") + "/cmdlog";
        cmdlog_start = read_file(cmdlog_path).size();
        stop = false;
        executor = std::thread([this] {
            while (!stop) {
                Operate op;
                if (GetMonitorOperate(&op) == 0 && op.OperateState == (int8_t)OP_EXE) {
                    {
                        std::lock_guard<std::mutex> l(m);
                        // Recorded before the state is changed, so once line() sees the state
                        // leave OP_EXE the entry is already in the list that ops() returns.
                        taken.push_back(op.OperateEntry);
                    }
                    ClearMonitorOperate();
                    SetMonitorOperateState(OP_COMPLETE);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override
    {
        stop = true;
        executor.join();
        // The ports are set to -1 before the pipes are closed, so neither keeps a number that a
        // later open could reuse.
        Com1Info.fd = -1;
        UartBleInfo.fd = -1;
        for (int fd : {com1[0], com1[1], ble[0], ble[1]})
            close(fd);
        plat_clock_set_virtual(0);
    }

    // One line through the interpreter as the maintenance port hands it in:
    // lower-cased, and in the case received. The interpreter's COM1 output.
    std::string line(const std::string &text, int *result = nullptr)
    {
        std::string lower = text, orig = text;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        int r = HandleCom1MessagePara(&lower[0], (int)lower.size(), &orig[0]);
        if (result)
            *result = r;
        // Waits until the executor has taken a posted operation; without this ops() could be read
        // too early.
        while (GetMonitorOperateState() == OP_EXE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return read_all_fd(com1[0]);
    }
    pReceiverConfig cfg() { return OrvaneConfig.para; }
    std::vector<int> ops()
    {
        std::lock_guard<std::mutex> l(m);
        return taken;
    }
    // Command-log lines written since the test started.
    std::vector<std::string> cmdlog()
    {
        std::string all = read_file(cmdlog_path);
        std::vector<std::string> out;
        // substr() throws when the start lies past the end, so the offset is capped: a log that
        // has become shorter than at set-up gives no lines.
        std::stringstream s(all.substr(std::min(cmdlog_start, all.size())));
        std::string l;
        while (std::getline(s, l))
            out.push_back(l);
        return out;
    }

    int com1[2] = {-1, -1};
    int ble[2] = {-1, -1};
    std::string cmdlog_path;
    size_t cmdlog_start = 0;
    std::mutex m;
    std::vector<int> taken;
    // Atomic because the test thread sets it while the executor thread reads it in its loop.
    std::atomic<bool> stop{false};
    std::thread executor;
};

inline const std::string kAck = "\r\nDO20 command ok!\r\n";

#endif
