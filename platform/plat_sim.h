// Control of the simulated instrument behind the platform layer on a PC.
// Unit tests drive it directly; simulated peers drive the same state through
// the control socket (plat_ctl_exec takes the socket's command lines).
#ifndef PLAT_SIM_H
#define PLAT_SIM_H

#include "ql_adc.h"
#include "ql_gpio.h"
#include "ql_modem.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace plat_sim {

// Back to the default unit: 24-pin expander at 0x22, a pair of chargers at
// 0x6b behind the select pin, no 16-bit expander, no single charger; all
// lines unconfigured, GPIO6 (charge-only detect) held low and SPI_CS_N (a
// key on family 4) high from outside; ADC readings 1500 mV; SIM ready; empty logs. Stops the
// interrupt and data-call threads (call it from a test's own thread).
void reset();

// ---- GPIO -----------------------------------------------------------------
struct GpioState {
    bool configured;
    int dir;       // PINDIRECTION_*
    int driven;    // level written by the program
    int pull;      // PINPULLSEL_*
    int external;  // level forced from outside, -1 none
    int level;     // what the line reads
};
GpioState gpio(Enum_PinName pin);
int gpio_level(Enum_PinName pin);
// Drives an input from outside (a key, a status output); -1 lets it float.
void gpio_set_external(Enum_PinName pin, int level);
// Outside levels to come, each at its clock-seam time (microseconds): a level
// is applied, with its edge, when the line is next read at or after its time.
void gpio_script(Enum_PinName pin, const std::vector<std::pair<uint64_t, int>> &steps);
// A key press: the line low after after_ms, released (high) ms later.
void gpio_press(Enum_PinName pin, uint32_t ms, uint32_t after_ms = 0);
// Makes Ql_GPIO_GetLevel of the line fail (return -1).
void gpio_fail_reads(Enum_PinName pin, bool fail);

struct GpioChange {
    uint64_t t_us;  // clock seam time
    Enum_PinName pin;
    int level;
    int dir;
};
// The change logs below keep the newest entries of each line and of each bus
// address: a program served for days must not grow with them.
constexpr size_t LOG_KEPT_PER_KEY = 1024;
// Every change of a line's level or direction, oldest first; PINNAME_END = all lines.
std::vector<GpioChange> gpio_log(Enum_PinName pin = PINNAME_END);
void gpio_log_clear();
// Width in microseconds of the nth (0 = first) pulse at level on the line:
// from a change to level to the next change away; -1 when there is none.
int64_t gpio_pulse_width_us(Enum_PinName pin, int level, size_t nth = 0);

// ---- Edge interrupts ----------------------------------------------------------
// Waits until every queued interrupt callback has run and none is running.
void eint_wait_idle();
// True on the interrupt callback thread.
bool eint_on_callback_thread();
int eint_sense(Enum_PinName pin);  // registered edge (EINT_SENSE_*), 0 when none

// ---- ADC --------------------------------------------------------------------
// Fixed reading, or a script: each read takes the next value, the last repeats.
void adc_set(Enum_QADC ch, int mv);
void adc_script(Enum_QADC ch, const std::vector<int> &mv);
void adc_fail(Enum_QADC ch, bool fail);

// ---- I2C --------------------------------------------------------------------
enum DeviceKind { DEV_EXPANDER24, DEV_EXPANDER16, DEV_CHARGER_PAIR, DEV_CHARGER };
void i2c_attach(uint8_t addr, DeviceKind kind);
void i2c_detach(uint8_t addr);
bool i2c_present(uint8_t addr);
// Every transfer to addr fails (no acknowledge) while on.
void i2c_nack(uint8_t addr, bool on);
// The next n transfers to addr fail: a device that answers late.
void i2c_late(uint8_t addr, unsigned n);
void i2c_init_fail(bool fail);  // Ql_I2C_Init fails

// Register contents seen from outside (no write log). For a charger pair,
// which: 0 = battery A's chip, 1 = battery B's; -1 = the selected one.
uint8_t i2c_reg(uint8_t addr, uint8_t reg, int which = -1);
void i2c_set_reg(uint8_t addr, uint8_t reg, uint8_t value, int which = -1);
// A bus write as by an outside tool: goes through the model and the write log.
bool i2c_bus_write(uint8_t addr, uint8_t reg, uint8_t value);

struct I2cWrite {
    uint64_t t_us;
    uint8_t addr;
    uint8_t reg;
    uint8_t value;
    int which;  // charger pair: 0 A, 1 B; else -1
};
std::vector<I2cWrite> i2c_write_log(int addr = -1);
struct I2cTransfer {
    uint64_t t_us;
    uint8_t addr;
    unsigned nmsgs;
    bool write;  // holds a write message
    bool read;   // holds a read message
    bool ok;
};
std::vector<I2cTransfer> i2c_transfer_log();
void i2c_logs_clear();

// Expander pins, numbered as the program numbers them (port * 16 + bit).
// Level seen by the outside on a pin: its output when it is an output,
// else what is applied from outside (default high).
void expander_set_input(uint8_t addr, unsigned pin, int level);
int expander_pin(uint8_t addr, unsigned pin);
struct ExpChange {
    uint64_t t_us;  // clock seam time
    int level;      // the level seen from outside after the change
};
// Every change of the level an expander pin shows outside (a write to its
// output or direction register, a level applied from outside), oldest
// first: a peer that follows a line through the control socket sees each
// pulse, however short, and when it came.
std::vector<ExpChange> expander_log(uint8_t addr, unsigned pin);
bool expander_is_output(uint8_t addr, unsigned pin);
bool expander_int_asserted(uint8_t addr);
// The charger pair is selected by this expander pin: low battery A, high B.
// Default: pin 22 on 0x22, pin 19 on 0x20.
void charger_select_pin(uint8_t expander_addr, unsigned pin);
int charger_selected();  // 0 A, 1 B

// ---- Kernel device events ---------------------------------------------------------
// Delivers one message to every open event socket; the number of sockets reached.
int uevent_feed(const void *msg, size_t len);
// The same from another sender's port id (0 is the kernel).
int uevent_feed_from(uint32_t sender, const void *msg, size_t len);
void uevent_fail_socket(bool fail);
void uevent_fail_bind(bool fail);

// ---- Modem ------------------------------------------------------------------
enum ModemText { TXT_IMEI, TXT_FIRMWARE, TXT_MODEL, TXT_MEID, TXT_ESN, TXT_ICCID, TXT_COUNT };
void modem_set_text(ModemText which, const std::string &text);
void modem_set_csq(int csq);
void modem_set_sim_state(int state);
// Forces the result of one SDK function by name (e.g. "QL_NW_GetCSQ", -1);
// 0 returns to normal behaviour.
void modem_set_result(const std::string &function, int result);
int modem_calls(const std::string &function);  // calls made so far
int modem_airplane_mode();                      // E_QL_MCM_DM_AIRPLANE_MODE_*
bool modem_apn(unsigned char profile, ql_apn_info_s *out);
// Data call: the state a start reaches, whether the state callback comes, the
// present state; a drop ends a connected call with a callback.
void datacall_set_outcome(ql_data_call_state_e state);
void datacall_set_callback(bool deliver);
ql_data_call_state_e datacall_state();
void datacall_drop(int reason);
void datacall_wait_idle();  // waits until every state callback has run

// ---- Lights -----------------------------------------------------------------
// "OK beep=L sat=L ..." : the beeper and each LED of a unit of the family
// (1 to 4; q71, q83: the variants; panel: a model with a front panel, whose
// family-4 battery LEDs are not fitted), read from the lines driving them.
std::string leds_report(int family, bool q71, bool q83, bool panel);

// ---- Control socket -----------------------------------------------------------
// Runs one command line of the control protocol; the reply line without end of line.
std::string exec(const std::string &line);
// Serves the protocol on a Unix stream socket at path (one thread, one client
// at a time). 0 or -1. Called by the layer itself when VINTO_SIM_SOCKET is set.
int ctl_start(const std::string &path);
void ctl_stop();

}  // namespace plat_sim

#endif
