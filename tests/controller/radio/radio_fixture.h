// Shared set-up of the radio tests: the segments in a scratch root and
// recording fakes for UART2 (with the device it is switched to), the radio's
// power, the controller, the status events, the board, the maintenance port
// and the configuration saves. Frames are built here from the radio protocol:
// "$$", type, command byte, length byte, data, XOR of the bytes from the first
// type letter to the end of the data, CR LF.
#ifndef VINTO_TEST_RADIO_FIXTURE_H
#define VINTO_TEST_RADIO_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../support/records_suite.h"
#include "controller/radio.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "plat_clock.h"
#include "plat_sim.h"
#include "update/uart2flash.h"

struct RadioRecord {
    std::mutex m;
    int selected = UART2_RADIO;
    std::vector<std::string> uart2;        // each write, prefixed "radio:" or "panel:"
    std::vector<std::string> uart2_nolock;
    std::vector<std::pair<int, int>> switches; // (selection, bridge)
    std::vector<int> route_at_switch;          // the routing line when UART2 was switched
    std::vector<int> power, pin;
    std::vector<std::string> ctrl;         // to the controller; events as "event N:S"
    std::vector<std::string> board;
    std::vector<std::string> com1;
    int saves = 0, board_saves = 0, panel_lines = 0;
};

inline RadioRecord *g_radio;

inline std::string sel_name(int s) { return s == UART2_OLED ? "panel:" : "radio:"; }
inline int rf_uart2(const uint8_t *p, unsigned n)
{
    std::lock_guard<std::mutex> l(g_radio->m);
    g_radio->uart2.push_back(sel_name(g_radio->selected) + std::string((const char *)p, n));
    return (int)n;
}
inline int rf_uart2_nolock(const uint8_t *p, unsigned n)
{
    g_radio->uart2_nolock.emplace_back((const char *)p, n);
    return (int)n;
}
inline void rf_ctrl(UART2_SELECT s, int bridge)
{
    std::lock_guard<std::mutex> l(g_radio->m);
    g_radio->switches.emplace_back(s, bridge);
    g_radio->route_at_switch.push_back(plat_sim::gpio_level(PINNAME_PCM_CLK));
    g_radio->selected = s;
}
inline void rf_power(unsigned char on) { g_radio->power.push_back(on); }
inline void rf_pin(unsigned char on) { g_radio->pin.push_back(on); }
inline int rf_bt(uint8_t *m, int n)
{
    std::lock_guard<std::mutex> l(g_radio->m);
    g_radio->ctrl.emplace_back((const char *)m, (size_t)n);
    return n;
}
inline int rf_event(uint8_t ev, int8_t st, uint8_t)
{
    std::lock_guard<std::mutex> l(g_radio->m);
    g_radio->ctrl.push_back("event " + std::to_string(ev) + ":" + std::to_string(st));
    return 0;
}
inline int rf_board(const char *c, unsigned n)
{
    std::lock_guard<std::mutex> l(g_radio->m);
    g_radio->board.emplace_back(c, n);
    return (int)n;
}
inline int rf_board_save(void) { return ++g_radio->board_saves; }
inline int rf_com1(const uint8_t *p, unsigned n)
{
    g_radio->com1.emplace_back((const char *)p, n);
    return (int)n;
}
inline int rf_save(void) { return ++g_radio->saves; }
inline int rf_panel(char *, int) { return ++g_radio->panel_lines, 0; }

// A radio "$$" frame with its XOR and CR LF.
inline std::string radio_frame(const std::string &type, uint8_t cmd, const std::string &data)
{
    std::string f = "$$" + type;
    f.push_back((char)cmd);
    f.push_back((char)data.size());
    f += data;
    uint8_t x = 0;
    for (size_t i = 2; i < f.size(); i++)
        x ^= (uint8_t)f[i];
    f.push_back((char)x);
    return f + "\r\n";
}

class RadioTest : public RecordsSuite {
protected:
    void SetUp() override
    {
        ASSERT_NE(OrvaneConfig.para, nullptr);
        memset(OrvaneConfig.para, 0, sizeof(*OrvaneConfig.para));
        memset(OrvaneMonitor.para, 0, sizeof(*OrvaneMonitor.para));
        plat_clock_set_virtual(1);
        g_radio = &rec;
        radio_calls = RadioCalls{rf_uart2, rf_uart2_nolock, rf_ctrl,  rf_power, rf_pin,  rf_bt,
                                 rf_event, rf_board,        rf_board_save, rf_com1, rf_save, rf_panel};
        bt_to_radio_wait_ans = 0;
        radioVersionNum = 0;
        memset(radio_version_text, 0, sizeof(radio_version_text));
        UartCom1.lemo_to_uart2 = 0;
        UartCom1.lemo_updata_flag = 0;
        start_flag = 0;
        ack_update = -1;
        finish = 0;
        relay_flag = 0;
        Dev_Info.Radio_status = Radio_EXIST;
        Dev_Info.Lcd_status = NO_LCD;
        GNSSUartInfo.fd = Com1Info.fd = Uart2Info.fd = -1;
    }
    void TearDown() override
    {
        Radio_Calls_Default();
        plat_clock_set_virtual(0);
    }
    // One line as the line assembler hands it over.
    void line(const std::string &text)
    {
        std::string buf = text;
        HandleRadioMsg(&buf[0], (int)buf.size());
    }
    RadioMsg radio()
    {
        RadioMsg r;
        GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &r);
        return r;
    }
    void set_radio(const char *freq, char mode, char prot, char power)
    {
        RadioMsg r = radio();
        memcpy(r.frequency_buf, freq, 7);
        r.Workmode = (uint8_t)mode;
        r.Protocol = (uint8_t)prot;
        r.RadioPower = (uint8_t)power;
        SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &r);
    }
    RadioRecord rec;
};

#endif
