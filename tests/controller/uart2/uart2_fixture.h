// Shared set-up of the UART2 tests: the shared records in a scratch root, a
// unit model by its hardware code, recorders behind every call the UART2 side
// makes outside itself, and an independent CRC-32.
#ifndef VINTO_TEST_UART2_FIXTURE_H
#define VINTO_TEST_UART2_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../../support/records_suite.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "controller/hostinfo.h"
#include "controller/uart2.h"
#include "core/device.h"
#include "core/monitor.h"
#include "core/power.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "core/uart.h"
#include "net/netmanage.h"
#include "plat_clock.h"
#include "plat_sim.h"
#include "update/uart2flash.h"

namespace u2test {

// Bitwise CRC-32 as the frames carry it: reflected 0xEDB88320, initial value
// 0, no final inversion.
inline uint32_t crc32(const uint8_t *p, size_t n)
{
    // Starting at 0 makes leading zero bytes invisible: they leave c at 0, and so does empty
    // input. The single byte 0x01 gives 0x77073096.
    uint32_t c = 0;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int b = 0; b < 8; b++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
}

// Everything one test sees of the outside world, plus the scripted answers it wants back. The
// recorders capture nothing, so they all reach this through the global rec.
struct Rec {
    std::vector<std::string> calls;       // "op 38", "radio 1", "save", "pin 19 1", "format", ...
    std::vector<std::string> board;       // board commands
    std::vector<std::vector<uint8_t>> uart2, host;
    std::vector<std::pair<int, int>> events; // (id, status as sent)
    // Each transfer takes its result from the front of its list. Once the list is empty the
    // recorder returns -1, so a test that expects another result must script one per transfer.
    std::vector<int> radio_results, panel_results; // scripted transfer results, in order
    // handshakes counts from 1, so the default of -1 never matches and the panel stays silent.
    // With 3, the third handshake sets start_flag.
    int handshakes = 0, answer_after = -1;          // start_flag set at this handshake
    int lcd_pulses = 0;
    bool real_events = false;                       // through the event sender's on-change rule
};
inline Rec *rec;

// Must run before any recorder is called, since rec is null until then. The object is static and
// is overwritten by a fresh one, so its address stays the same from test to test.
inline void reset_rec()
{
    static Rec r;
    r = Rec();
    rec = &r;
}

// Turns a call list into one comparable text, such as "save|op 38". An empty list gives an empty
// text.
inline std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &x : v)
        s += (s.empty() ? "" : "|") + x;
    return s;
}

inline Uart2Calls recording_calls()
{
    Uart2Calls c;
    c.write_uart2 = [](const uint8_t *p, unsigned n) {
        // The bytes are copied, so the caller may reuse its buffer, and returning n reports a
        // complete write.
        rec->uart2.emplace_back(p, p + n);
        return (int)n;
    };
    c.write_board = [](const uint8_t *p, unsigned n) {
        rec->host.emplace_back(p, p + n);
        return (int)n;
    };
    c.board_cmd = [](const char *cmd, unsigned n) {
        rec->board.emplace_back(cmd, n);
        return (int)n;
    };
    c.cancel_station = []() {
        rec->calls.push_back("cancel station");
        return 0;
    };
    c.save_config = []() {
        rec->calls.push_back("save");
        return 0;
    };
    c.post_operate = [](OPERATE_ENTRY op) {
        rec->calls.push_back("op " + std::to_string((int)op));
        return 0;
    };
    c.send_event = [](uint8_t id, int8_t st, uint8_t cnt) {
        // Two modes: by default every call is recorded and reported as sent with 1. With
        // real_events set, send_event_msg decides, and only a positive result is recorded, so an
        // event it holds back leaves no entry.
        if (rec->real_events) {
            int n = send_event_msg(id, st, cnt);
            if (n > 0)
                rec->events.emplace_back(id, st);
            return n;
        }
        rec->events.emplace_back(id, st);
        return 1;
    };
    c.expander_pin = [](unsigned pin, int level) {
        rec->calls.push_back("pin " + std::to_string(pin) + " " + std::to_string(level));
    };
    c.radio_power = [](unsigned char on) { rec->calls.push_back("radio " + std::to_string(on)); };
    c.lcd_power = [](unsigned char on) {
        // Only switching on is counted, so an off and on pair adds one pulse.
        if (on)
            rec->lcd_pulses++;
    };
    c.format_card = []() {
        rec->calls.push_back("format");
        return 0;
    };
    c.beep = [](uint32_t ms) { rec->calls.push_back("beep " + std::to_string(ms)); };
    c.unlog_record = [](uint8_t t) {
        rec->calls.push_back("unlog " + std::to_string(t));
        return 0;
    };
    c.cmpversion = [](unsigned port) { rec->calls.push_back("cmpversion " + std::to_string(port)); };
    c.radio_transfer = []() {
        rec->calls.push_back("radio transfer");
        // The call itself is logged before the script is looked at, so an attempt without a
        // scripted result still shows in calls.
        if (rec->radio_results.empty())
            return -1;
        int r = rec->radio_results.front();
        rec->radio_results.erase(rec->radio_results.begin());
        return r;
    };
    c.panel_transfer = []() {
        rec->calls.push_back("panel transfer");
        if (rec->panel_results.empty())
            return -1;
        int r = rec->panel_results.front();
        rec->panel_results.erase(rec->panel_results.begin());
        return r;
    };
    c.panel_handshake = []() {
        // The count goes up before the comparison, so answer_after = 1 answers the very first
        // handshake.
        if (++rec->handshakes == rec->answer_after)
            start_flag = PANEL_MODULE_CODE;
        return 0;
    };
    return c;
}

// Copies the table entry whose hardware code matches exactly into Dev_Info. An unknown code leaves
// Dev_Info all zero, and entries without a code are skipped because strcmp cannot take a null
// pointer. The loop does not stop at a match, so the last of several equal codes would win.
inline void set_model(const char *code)
{
    memset(&Dev_Info, 0, sizeof(Dev_Info));
    for (const Dev_Character &m : Product_Chara)
        if (m.hw_num != nullptr && strcmp(m.hw_num, code) == 0)
            Dev_Info = m;
    // DevTypeNum repeats the type held in Dev_Info, so both have to change together. Tests should
    // switch models through this function.
    DevTypeNum = Dev_Info.hw_type;
}

// The SIM-presence input reads low while a card is in.
inline void set_sim(bool present)
{
    plat_sim::gpio_set_external(PINNAME_USIM_PRESENCE, present ? 0 : 1);
}

// Puts the globals that the UART2 code works on into one known state before each test, and gives
// the call tables and the clock back afterwards. A new global that UART2 code keeps between calls
// needs a line in SetUp, or one test's value reaches the next.
class Uart2Suite : public RecordsSuite {
protected:
    void SetUp() override
    {
        // The three record pointers are dereferenced here, so the shared records must already be
        // attached when this runs.
        memset(OrvaneConfig.para, 0, sizeof(*OrvaneConfig.para));
        memset(OrvaneMonitor.para, 0, sizeof(*OrvaneMonitor.para));
        memset(OrvaneGNSS.para, 0, sizeof(*OrvaneGNSS.para));
        // The simulator is reset before the SIM input and the signal value are set at the end, so
        // that those are what the test starts with.
        plat_sim::reset();
        plat_clock_set_virtual(1);
        reset_rec();
        uart2_calls = recording_calls();
        // The host side gets the same two recorders as the UART2 side, so events and board writes
        // from both land in one list, in the order they happened.
        hostinfo_calls.send_event = uart2_calls.send_event;
        hostinfo_calls.write_board = uart2_calls.write_board;
        status_events_reset();
        memset(&tmpHostInfo, 0, sizeof(tmpHostInfo));
        memset(&PanelShowInfo, 0, sizeof(PanelShowInfo));
        memset(&bat_msg, 0, sizeof(bat_msg));
        bat_temperature_too_hl = 0;
        bt.data_link = 0;
        bt.is_connect_kw5820 = 0;
        bt.is_bt_set_tcp = 0;
        isNcTransOk = 0;
        isNsTransOk = 0;
        relay_flag = 0;
        lemo_to_uhf_lcd = UART2_RADIO;
        UartCom1.lemo_to_uart2 = 0;
        UartCom1.lemo_updata_flag = 0;
        uart2_transfer_failures = 0;
        start_flag = 0;
        lcd_update_succ = radio_update_succ = 0;
        init_over = 2;
        set_model("S439");
        set_sim(true);
        plat_sim::modem_set_csq(20);
    }
    void TearDown() override
    {
        // The call tables are global and outlive the test, so the recorders are taken out again
        // here.
        Uart2_Calls_Default();
        HostInfo_Calls_Default();
        plat_clock_set_virtual(0);
    }
};

}  // namespace u2test

#endif
