// Shared set-up of the interpreter tests: the segments in a scratch root, a
// thread that runs the operation mailbox as the executor does (taking each
// posted code), and recording fakes for the board port, the controller link,
// the status events, the radio power and the other modules' line handlers.
#ifndef VINTO_TEST_BTCMD_FIXTURE_H
#define VINTO_TEST_BTCMD_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/scratch_root.h"
#include "../../support/records_suite.h"
#include "controller/bluetooth.h"
#include "controller/btcmd.h"
#include "controller/btsystem.h"
#include "controller/bttilt.h"
#include "controller/com1cmd.h"
#include "record/record.h"
#include "core/device.h"
#include "plat_clock.h"
#include "core/sharememory.h"

struct BtCmdRecord {
    std::mutex m;
    std::vector<std::string> board; // lines written to the board
    std::vector<std::string> ctrl;  // messages sent to the controller
    std::vector<std::pair<int, int>> events;
    std::vector<int> radio;         // radio power calls
    std::vector<int> ops;           // operations the executor took
    int smartbase_down = 0;
    std::vector<int> relay;
    uint8_t relay_feature = 0;
    std::string laser_takes, ppp_takes, sbas_takes, misangle_takes;
    std::vector<std::string> shell; // shell command lines, in order
    int bt_fail = 0;                // sends to the controller that fail next
};

inline BtCmdRecord *g_rec;

inline int fake_board(const char *cmd, unsigned len)
{
    std::lock_guard<std::mutex> l(g_rec->m);
    g_rec->board.emplace_back(cmd, len);
    return (int)len;
}
inline int fake_bt(uint8_t *msg, int len)
{
    std::lock_guard<std::mutex> l(g_rec->m);
    g_rec->ctrl.emplace_back((const char *)msg, (size_t)len);
    if (g_rec->bt_fail > 0) {
        g_rec->bt_fail--;
        return 0;
    }
    return len;
}
inline int fake_event(uint8_t ev, int8_t st, uint8_t)
{
    g_rec->events.emplace_back(ev, st);
    return 0;
}
inline uint8_t fake_shell(const char *cmd)
{
    std::lock_guard<std::mutex> l(g_rec->m);
    g_rec->shell.emplace_back(cmd);
    return 2;
}
inline void fake_radio(unsigned char on) { g_rec->radio.push_back(on); }
inline void fake_smartbase(void) { g_rec->smartbase_down++; }
inline void fake_relay(uint8_t on) { g_rec->relay.push_back(on); }
inline uint8_t fake_relay_feature(void) { return g_rec->relay_feature; }
inline bool takes(const std::string &which, const char *line) { return !which.empty() && which == line; }
inline int fake_laser(const char *l) { return takes(g_rec->laser_takes, l) ? 1 : 0; }
inline int fake_ppp(const char *l) { return takes(g_rec->ppp_takes, l) ? 0 : -1; }
inline int fake_sbas(const char *l) { return takes(g_rec->sbas_takes, l) ? 0 : -1; }
inline int fake_misangle(const char *l) { return takes(g_rec->misangle_takes, l) ? 1 : 0; }

class BtCmdTest : public RecordsSuite {
protected:
    void SetUp() override
    {
        ASSERT_NE(OrvaneConfig.para, nullptr);
        memset(OrvaneConfig.para, 0, sizeof(*OrvaneConfig.para));
        memset(OrvaneMonitor.para, 0, sizeof(*OrvaneMonitor.para));
        memset(OrvaneGNSS.para, 0, sizeof(*OrvaneGNSS.para));
        plat_clock_set_virtual(1);
        g_rec = &rec;
        BtCmd_Reset();
        bt.data_link = 0;
        bt.is_bt_set_tcp = 0;
        bt.flag_bt_debug = 0;
        Dev_Set_Ctrl.rewrite_flag = 0;
        DevTypeNum = 2;
        btcmd_calls = BtCmdCalls{fake_board, fake_bt,      fake_event,    fake_radio,
                                 fake_smartbase, fake_relay, fake_relay_feature, fake_laser,
                                 fake_ppp,   fake_sbas,    fake_misangle};
        BtSys_Calls_Default();
        btsys_calls.shell = fake_shell;
        BtTilt_Calls_Default();
        bttilt_calls.write_board = fake_board;
        bttilt_calls.send_bt = fake_bt;
        bttilt_calls.send_event = fake_event;
        record_send_bt = record_calls.send_bt;
        record_calls.send_bt = fake_bt;
        stop = false;
        executor = std::thread([this] {
            while (!stop) {
                Operate op;
                if (GetMonitorOperate(&op) == 0 && op.OperateState == (int8_t)OP_EXE) {
                    {
                        std::lock_guard<std::mutex> l(rec.m);
                        rec.ops.push_back(op.OperateEntry);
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
        BtCmd_Calls_Default();
        BtSys_Calls_Default();
        BtTilt_Calls_Default();
        record_calls.send_bt = record_send_bt;
        plat_clock_set_virtual(0);
    }

    // Runs one line through the interpreter and lets the executor take what it posted.
    int line(const std::string &text)
    {
        std::string buf = text;
        int ret = HandleBtMessagePara(&buf[0], (int)text.size());
        while (GetMonitorOperateState() == OP_EXE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ret;
    }
    // One line as the maintenance port hands it in (lower-cased, and as
    // received), for the commands both ports take.
    void com1_line(const std::string &text)
    {
        std::string lower = text, orig = text;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        HandleCom1MessagePara(&lower[0], (int)lower.size(), &orig[0]);
        while (GetMonitorOperateState() == OP_EXE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<int> ops()
    {
        std::lock_guard<std::mutex> l(rec.m);
        return rec.ops;
    }
    pReceiverConfig cfg() { return OrvaneConfig.para; }
    pReceiverMonitor mon() { return OrvaneMonitor.para; }

    BtCmdRecord rec;
    int (*record_send_bt)(uint8_t *, int) = nullptr;
    std::atomic<bool> stop{false};
    std::thread executor;
};

inline const std::string kOk = "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n";

#endif
