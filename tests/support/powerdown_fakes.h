// Recording fakes of everything the restart, shutdown and factory restore do to
// the instrument: LEDs, pins, the board, the shell, sleeps and the reboot call.
// Sleeps run on a virtual clock that also drives the power key; once the
// routine has slept past the time budget (it is sleeping for ever) the fake
// sleep throws PowerdownHalted, which ends the call in the test.
#ifndef VINTO_TEST_POWERDOWN_FAKES_H
#define VINTO_TEST_POWERDOWN_FAKES_H

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct PowerdownHalted {
    uint64_t at_ms; // virtual time when it was thrown
};

struct PowerdownFake {
    // Settings, read by the fakes.
    std::function<uint8_t(const std::string &)> shell_result; // default: every command succeeds (2)
    int64_t key_up_at_ms = 0;       // the power key is held (reads 0) until then; -1: never released
    uint64_t halt_after_ms = 60000; // virtual time after which the sleep throws
    int reboot_result = -1;         // what the reboot system call returns

    // What happened, in order: "ledctrl 1", "ctrl 2", "laser off", "pin 3 -1 0",
    // "powerdown", "leds 0x... 1000 1 0", "i2c 0x22 12 0xff", "board <text>",
    // "beep 3000", "shell <command>", "sleep <ms>", "reboot <how>".
    std::vector<std::string> calls();
    // Only the entries starting with prefix (prefix removed).
    std::vector<std::string> calls_of(const std::string &prefix);
    uint64_t now_ms();

    void record(const std::string &call);
    void advance(uint32_t ms); // the fake sleep

    // Points powerdown_calls at the fakes with fresh state and the settings above.
    void install();
    // Back to the real functions.
    static void uninstall();

    static PowerdownFake &get();

private:
    std::mutex mu_;
    std::vector<std::string> calls_;
    uint64_t now_ = 0;
};

// Runs f (a routine that never returns) until the fake sleep halts it. Returns
// false when f returned instead.
bool RunUntilHalted(const std::function<void()> &f);

#endif
