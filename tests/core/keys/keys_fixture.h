// A unit of a chosen family with its keys registered, on the virtual clock;
// what the keys and supervisors do to the rest of the program is recorded.
#ifndef VINTO_TEST_KEYS_FIXTURE_H
#define VINTO_TEST_KEYS_FIXTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "board/gnssframe.h"
#include "controller/btreply.h"
#include "core/device.h"
#include "core/keyled.h"
#include "core/ledbeep.h"
#include "core/startup.h"
#include "core/tca6424.h"
#include "core/power.h"
#include "controller/autotest.h"
#include "plat_clock.h"
#include "plat_sim.h"
#include "util/common.h"

struct KeyRecorder {
    std::mutex mu;
    std::vector<std::string> calls;
    uint8_t ext = 0;     // is_ext_power
    int charge_only = 0; // charge_status_det
    void add(const std::string &c)
    {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(c);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> v;
        v.swap(calls);
        return v;
    }
    size_t count(const std::string &c)
    {
        std::lock_guard<std::mutex> g(mu);
        size_t n = 0;
        for (auto &x : calls)
            n += x == c;
        return n;
    }
};
inline KeyRecorder &Rec()
{
    static KeyRecorder r;
    return r;
}

class KeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_sim::reset();
        plat_clock_set_virtual(1);
        i2c_file = 3;
        io_extend_chip_addr = 0x22;
        DC_Detect_reg = 2, DC_Detect_pin = 0x01, DC_Flag_reg = 2, DC_Flag_pin = 0x80;
        shutdown_c = 0;
        press_once = 0;
        usb_com = 0;
        DC_FLAG = 0xFF;
        triple_press_timer = 0;
        start_SEC = 1;
        radio_$$00_timer = 0;
        DO20_upflag_bt = 0;
        autotest_is_running = 0;
        bat_temperature_too_hl = 0;
        DevCtrlFlageSet(NONECTRL);
        QcFlag = -1;
        bat_msg = bat_status{};
        Rec().take();
        Rec().ext = 0;
        Rec().charge_only = 0;
        keyled_calls.Operate_Shutdown = [] { Rec().add("shutdown"); };
        keyled_calls.Restore_ConfigFileHandle = [] { Rec().add("restore"); return 0; };
        keyled_calls.send_status_event_msg_toBT = [](const void *ev, int n) {
            const EventType *e = (const EventType *)ev;
            for (int i = 0; i < n; i++)
                Rec().add("event " + std::to_string(e[i].event_ID) + "/" + std::to_string(e[i].event_status) +
                          "/" + std::to_string(e[i].event_cnt));
            return 1;
        };
        keyled_calls.send_event_msg = [](uint8_t ev, int8_t st, uint8_t) {
            Rec().add("event " + std::to_string(ev) + "/" + std::to_string((int)(uint8_t)st));
            return 1;
        };
        keyled_calls.autotest_start = [] { Rec().add("autotest"); };
        keyled_calls.Typec_usb_com = [](int m) { Rec().add("typec " + std::to_string(m)); return 0; };
        keyled_calls.reset_curr_bat_AB = [] { Rec().add("reselect"); };
        keyled_calls.set_survey_once = [] { Rec().add("survey_once"); };
        keyled_calls.Uart2ToPanel = [] { Rec().add("uart2 panel"); };
        keyled_calls.CtrlStaticByKey = [](bool on) { Rec().add(on ? "static on" : "static off"); };
        keyled_calls.marlo_tovik_poweric_shutdown = [] { Rec().add("chargers off"); };
        keyled_calls.Seppa_shutdown_config_reg8_bit3_0 = [] { Rec().add("single charger off"); };
        keyled_calls.set_laser_off = [] { Rec().add("laser off"); };
        keyled_calls.is_ext_power = [] { return Rec().ext; };
        keyled_calls.charge_status_det = [] { return Rec().charge_only; };
    }
    void TearDown() override
    {
        plat_sim::reset();
        plat_clock_set_virtual(0);
        keyled_calls_default();
        DevTypeNum = 0;
        IS_Q71 = IS_Q83 = 0;
        Dev_Info = Dev_Character{};
        DevCtrlFlageSet(NONECTRL);
        start_SEC = 0;
    }
    // A unit of the family with its set-up done and its keys registered.
    void Unit(uint32_t family, uint8_t q83 = 0, uint8_t lcd = 0, uint8_t stat = 1)
    {
        DevTypeNum = family;
        IS_Q71 = 0;
        IS_Q83 = q83;
        Dev_Info.Lcd_status = lcd;
        Dev_Info.static_status = stat;
        Dev_Info.Radio_status = 0;
        LedBeepArry_init();
        if (family == TOVIK_DEV)
            init_i2c_tca6424L_tovik();
        else if (family == SEPPA_DEV)
            init_i2c_tca6424L_seppa();
        else
            init_i2c_tca6424L_marlo();
        Crale_gpio_init();
        key_interrupt_init();
        tca_interrupt_init();
        plat_sim::eint_wait_idle();
    }
    // A press of ms on the line, after_ms from now; waits until every handler has ended.
    // A handler that ends before the release leaves it to come: the clock is
    // moved on to it and the line read, so the next press has its edge.
    static void Press(Enum_PinName pin, uint32_t ms, uint32_t after_ms = 0)
    {
        uint64_t release = plat_monotonic_ms() + after_ms + ms;
        plat_sim::gpio_press(pin, ms, after_ms);
        plat_sim::eint_wait_idle();
        if (plat_monotonic_ms() < release)
            plat_clock_advance_ms(release - plat_monotonic_ms());
        plat_sim::gpio(pin);
        plat_sim::eint_wait_idle();
    }
    // Advances the clock and the tick counter by ms in 100 ms steps.
    static void Advance(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 100) {
            plat_clock_advance_ms(100);
            Timer_Tick();
        }
    }
};

#endif
