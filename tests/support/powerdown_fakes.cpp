/*
 * Swaps the table of outside calls used by the power-down routines for recorders and lets tests
 * read back what was called. install() empties the log, zeroes the virtual clock and points the
 * table at lambdas, which reach the one shared instance through get(). Time moves through the fake
 * sleep alone: it advances the clock, updates the simulated power key and throws once the budget
 * is exceeded. RunUntilHalted() turns that exception into a result.
 */
#include "powerdown_fakes.h"

#include <errno.h>
#include <stdio.h>

#include "plat_sim.h"
#include "core/powerdown.h"

PowerdownFake &PowerdownFake::get()
{
    static PowerdownFake f;
    return f;
}

std::vector<std::string> PowerdownFake::calls()
{
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
}

std::vector<std::string> PowerdownFake::calls_of(const std::string &prefix)
{
    std::vector<std::string> v;
    // calls() hands back a copy made under the lock, so this loop must not take mu_ itself: the
    // mutex is not recursive.
    for (const std::string &c : calls())
        if (c.compare(0, prefix.size(), prefix) == 0)
            v.push_back(c.substr(prefix.size()));
    return v;
}

uint64_t PowerdownFake::now_ms()
{
    std::lock_guard<std::mutex> g(mu_);
    return now_;
}

void PowerdownFake::record(const std::string &call)
{
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(call);
}

static void set_key(int64_t key_up_at_ms, uint64_t now)
{
    // The key is active low. With key_up_at_ms = 500 the pin reads 0 at 499 ms and 1 from 500 ms
    // on; with the default 0 it reads released from the start.
    bool held = key_up_at_ms < 0 || (int64_t)now < key_up_at_ms;
    plat_sim::gpio_set_external(PINNAME_GPIO3, held ? 0 : 1);
}

void PowerdownFake::advance(uint32_t ms)
{
    // The new time is copied out so that the pin change and the throw happen after the lock is
    // released. The sleep is logged first, so even the one that halts the routine appears in the
    // log.
    uint64_t now;
    {
        std::lock_guard<std::mutex> g(mu_);
        calls_.push_back("sleep " + std::to_string(ms));
        now_ += ms;
        now = now_;
    }
    set_key(key_up_at_ms, now);
    // The comparison is strict: with a budget of 60000 a sleep ending exactly at 60000 returns,
    // and one ending at 60001 throws.
    if (now > halt_after_ms)
        throw PowerdownHalted{now};
}

static std::string hex(unsigned v)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%x", v);
    return b;
}

void PowerdownFake::install()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        calls_.clear();
        now_ = 0;
    }
    // The pin needs its starting level before the first sleep. The settings themselves are not
    // reset here, so values set by an earlier test stay in the shared instance until they are
    // overwritten.
    set_key(key_up_at_ms, 0);
    powerdown_calls.system_shutdown_freset_ledctrl = [](unsigned char sf) {
        get().record("ledctrl " + std::to_string(sf));
    };
    powerdown_calls.DevCtrlFlageSet = [](DevCtrlFlage_E f) { get().record("ctrl " + std::to_string((int)f)); };
    powerdown_calls.set_laser_off = [] { get().record("laser off"); };
    powerdown_calls.tca6424_pin_config = [](TCA_PIN pin, STAT_INOUT io, STAT_HIGHLOW hl) {
        get().record("pin " + std::to_string((int)pin) + " " + std::to_string((int)io) + " " +
                     std::to_string((int)hl));
    };
    powerdown_calls.recever_powerdown = [] { get().record("powerdown"); };
    powerdown_calls.Mult_LED_BEEP_CTR = [](int flag, int up_ms, unsigned on_off, int isloop) {
        get().record("leds " + hex((unsigned)flag) + " " + std::to_string(up_ms) + " " + std::to_string(on_off) +
                     " " + std::to_string(isloop));
    };
    powerdown_calls.set_i2c_register = [](int, unsigned char addr, unsigned char reg, unsigned char value) {
        get().record("i2c " + hex(addr) + " " + std::to_string(reg) + " " + hex(value));
        return 0;
    };
    powerdown_calls.GNSS_WriteCMDToOEM = [](const char *cmd, unsigned len) {
        get().record("board " + std::string(cmd, len));
        return (int)len;
    };
    powerdown_calls.SystemBeep = [](uint32_t b) { get().record("beep " + std::to_string(b)); };
    powerdown_calls.shell = [](const char *cmd) -> uint8_t {
        get().record(std::string("shell ") + cmd);
        return get().shell_result ? get().shell_result(cmd) : 2;
    };
    powerdown_calls.sleep_ms = [](uint32_t ms) { get().advance(ms); };
    powerdown_calls.reboot = [](int how) {
        get().record("reboot " + hex((unsigned)how));
        // errno is set after the logging, which could otherwise overwrite it before the caller
        // looks.
        errno = EPERM;
        return get().reboot_result;
    };
}

void PowerdownFake::uninstall()
{
    Powerdown_Calls_Default();
}

bool RunUntilHalted(const std::function<void()> &f)
{
    // Just the halt exception is caught; another exception from f travels on to the test.
    try {
        f();
    } catch (const PowerdownHalted &) {
        return true;
    }
    return false;
}
