// Batteries, chargers and power.
#include "core/power.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/device.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "core/tca6424.h"
#include "plat_clock.h"
#include "ql_adc.h"
#include "ql_gpio.h"

// The stored battery values are raw readings that run backwards: a higher reading is an emptier
// battery, and 0 means nothing has been stored yet. Nearly every comparison below depends on this
// direction.
bat_status bat_msg;
// 0xFF stands for not yet determined. The charge rules and the battery choice test for exactly 1,
// so an undetermined state is handled like running on battery.
unsigned char external_power = 0xFF;
// 1 or 2 is the battery carrying the load. 0 means none has been chosen, which makes the next
// choice switch even if it picks the same battery as before.
uint8_t curr_bat_AB;
// Guards the charger select line together with the register accesses that follow it, because both
// chargers are reached at the same address. It is a default, non-recursive mutex, so a function
// that takes it must not be called by one that already holds it.
pthread_mutex_t bat_switch_mutex = PTHREAD_MUTEX_INITIALIZER;
// A one-shot request: 1 asks for the charge rules to be written, and the pass that writes them
// sets it back to 0.
int bat_config_once = 1;
// Counts passes of the power thread and times the periodic checks. Requests for the charge rules
// also overwrite it, which shifts those checks.
unsigned int power1_count;
int bat_temperature_too_hl;
// -1 is the undetermined state, in which the charge rules wait for a number of passes; 1 and 2 let
// them be written straight away.
int QcFlag = -1;
int debug_bat;

#define SEPPA_CHARGER_ADDR 0x5c
// A reading this far below the stored one (a fuller battery) is a jump.
#define BAT_JUMP_MV 240
// Readings in a row that jump before the jump is believed.
#define BAT_JUMP_COUNT 6

// Per battery: the charger's done report, the count of jumps while charging,
// and the count of jumps while on battery (a fuller battery swapped in).
struct BatFilter {
    int done;
    uint8_t low_count;
    uint8_t swap_count;
    int swap_ref;  // first reading of the current run of jumps
};
static BatFilter filter_a, filter_b, filter_single;

void bat_filters_reset(void)
{
    filter_a = filter_b = filter_single = BatFilter{};
}

// The acquire load pairs with the release store below, so the state can be read from another
// thread without the battery mutex.
uint8_t is_ext_power(void) { return __atomic_load_n(&external_power, __ATOMIC_ACQUIRE); }
void set_ext_power_state(unsigned char in_ext) { __atomic_store_n(&external_power, in_ext, __ATOMIC_RELEASE); }

int charge_status_det(void)
{
    if (Ql_GPIO_GetLevel(PINNAME_GPIO6) != 1)
        return 0;
    // The pin has to be high twice, 10 ms apart, so a short spike is not taken for the charge-only
    // state. A call that finds the pin high therefore blocks for those 10 ms.
    plat_sleep_ms(10);
    return Ql_GPIO_GetLevel(PINNAME_GPIO6) == 1 ? 1 : 0;
}

void init_marlo_tovik_bat_switch_mutex(void)
{
    // Initialised statically, so a reading before this call is guarded too.
}

bool single_charger_path(void) { return DevTypeNum == SEPPA_DEV || IS_Q71; }

static int qc_flag(void) { return __atomic_load_n(&QcFlag, __ATOMIC_ACQUIRE); }

static uint16_t gga_satellites(void)
{
    GGAInfo gga;
    // Cleared first, so if the lookup leaves the structure untouched the result is 0 satellites
    // rather than stack contents.
    memset(&gga, 0, sizeof gga);
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    return gga.fix_satellite;
}

/* ---------------- curves ---------------- */

// Each curve is made monotonic where its pieces meet: a piece never starts
// above where the previous one ended, so an emptier battery never shows more.
int bat_curve_percent(int v)
{
    if (v <= 1000)
        return 99;
    if (v <= 1200) {
        // 1120 gives 100 - 6 = 94. Just above 1000 the division yields 0 and the formula gives
        // 100, so the cap keeps it at 99; 100 is set elsewhere, when a charger reports full.
        int p = 100 - (v - 1000) / 20;
        return p > 99 ? 99 : p;
    }
    // Runs from 90 down to 7 at a reading of 2200, since 1000 / 12 is 83 in integer arithmetic.
    if (v <= 2200)
        return 90 - (v - 1200) / 12;
    if (v <= 2800) {
        // At 2210 the formula gives 10, more than the 7 reached at 2200, hence the cap. At 2800 it
        // is 10 - 9 = 1, which joins the flat piece that follows.
        int p = 10 - (v - 2200) / 65;
        return p > 7 ? 7 : p;
    }
    if (v <= 3450)
        return 1;
    return 0;
}

int seppa_curve_percent(int v)
{
    // Nothing stored yet: -1 tells seppa_bat_percent to keep the previous percentage instead of
    // showing a full battery.
    if (v == 0)
        return -1;
    if (v <= 1000)
        return 99;
    if (v <= 1200) {
        int p = 100 - (v - 1000) / 20;
        return p > 99 ? 99 : p;
    }
    if (v <= 2700)
        return 90 - (v - 1200) / 20;
    if (v <= 3300) {
        // The piece before ends at 90 - 75 = 15, while this formula starts at 16, so it is capped
        // at 15. It reaches 1 at 3300 and, unlike the other curve, this one never goes down to 0.
        int p = 16 - (v - 2700) / 40;
        return p > 15 ? 15 : p;
    }
    return 1;
}

// On battery the stored reading only rises (the battery only empties), but a
// run of readings well below it that agree with each other is a fuller
// battery put in: then it is taken.
static void store_on_battery(int *stored, int r, BatFilter *f)
{
    if (*stored == 0 || *stored < r) {
        bat_set(stored, r);
        f->swap_count = 0;
    } else if (*stored - r > BAT_JUMP_MV) {
        // A run starts at its first jump and later readings must stay within 240 of it. With 2000
        // stored, six readings near 1700 are accepted as a fuller battery, whereas 1700 followed
        // by 1400 starts a new run at 1400.
        if (f->swap_count == 0 || r - f->swap_ref > BAT_JUMP_MV || f->swap_ref - r > BAT_JUMP_MV) {
            f->swap_ref = r;
            f->swap_count = 0;
        }
        if (++f->swap_count >= BAT_JUMP_COUNT) {
            bat_set(stored, r);
            f->swap_count = 0;
        }
    } else {
        // A reading only slightly lower, such as 1900 against 2000, is treated as noise: the
        // stored value stays and any run of jumps ends.
        f->swap_count = 0;
    }
}

/* ---------------- two-battery path ---------------- */

struct BatSide {
    // Gathers what differs between the two batteries so that read_battery can serve both. The
    // texts are printf formats for one value, except t_full and t_jump, which are printed through
    // "%s" and must take no argument.
    bool is_a;
    Enum_QADC adc;
    Enum_PinName stat;
    int *value;
    int *percent;
    BatFilter *f;
    const char *t_v, *t_level, *t_reg, *t_full, *t_jump, *t_pct;
};

// The two charger types keep their charge status in different registers, and powerchip_addr tells
// which type is fitted.
static uint8_t status_reg(void) { return powerchip_addr == POWERIC_ADDR_A ? 0x0B : 0x08; }

// The caller must hold the battery mutex and have selected this battery's charger, since the
// status register is read from whichever charger is selected. The common charge_status is written
// on the pass for battery A alone, so the second pass cannot overwrite it.
static void read_battery(const BatSide &b)
{
    int r = ql_adc_show(b.adc);
    if (debug_bat)
        printf(b.t_v, r);
    bool while_charging = false;
    uint8_t det = 0;
    // If this read fails, neither branch runs and the percentage is worked out again from the
    // value already stored.
    if (get_i2c_register(i2c_file, io_extend_chip_addr, DC_Detect_reg, &det) == 0) {
        // The detect bit is set when no external supply is present and clear when there is one.
        // Losing the supply also drops the remembered full report.
        if ((det & DC_Detect_pin) != 0) {
            if (b.is_a)
                bat_set(&bat_msg.charge_status, 0);
            b.f->done = 0;
            store_on_battery(b.value, r, b.f);
        } else {
            if (b.is_a && bat_msg.bat1_percent == 100 && bat_msg.bat2_percent == 100)
                bat_set(&bat_msg.charge_status, 3);
            // Once the charger has reported full, the battery stays at 100 until the supply is
            // removed, whatever the readings do.
            if (b.f->done && *b.percent == 100)
                return;
            // 1 in the charge-only state; otherwise the number of the battery now in use, which
            // can still be 0 before the first choice.
            if (b.is_a)
                bat_set(&bat_msg.charge_status, charge_status_det() == 1 ? 1 : curr_bat_AB);
            int level = Ql_GPIO_GetLevel(b.stat);
            if (debug_bat)
                printf(b.t_level, level);
            uint8_t st = 0;
            if (level == 0) {
                if (get_i2c_register(i2c_file, powerchip_addr, status_reg(), &st) == 0) {
                    if (debug_bat)
                        printf(b.t_reg, st);
                    // Both bits set counts as charging finished and is remembered in done. With
                    // both clear, the stored value may only rise, as on battery; other
                    // combinations leave it alone.
                    if ((st & 0x18) == 0x18) {
                        b.f->done = 1;
                        bat_set(b.percent, 100);
                        if (debug_bat)
                            printf("%s", b.t_full);
                        return;
                    }
                    if ((st & 0x18) == 0 && (*b.value == 0 || *b.value < r))
                        bat_set(b.value, r);
                }
            } else if (level == 1) {
                if (*b.value - r > BAT_JUMP_MV) {
                    b.f->low_count++;
                    if (debug_bat)
                        printf("%s", b.t_jump);
                    // The first five jumps return with value and percentage unchanged; the sixth
                    // clears the count and is processed like an ordinary reading.
                    if (b.f->low_count <= 5)
                        return;
                    b.f->low_count = 0;
                }
                // Without satellites the value may only fall, so the percentage does not drop
                // during charging. With satellites in the fix it may only rise, as it does on
                // battery.
                if (gga_satellites() == 0) {
                    if (*b.value == 0 || *b.value > r)
                        bat_set(b.value, r);
                } else if (*b.value == 0 || *b.value < r) {
                    bat_set(b.value, r);
                }
                while_charging = true;
            }
        }
    }
    int p = bat_curve_percent(*b.value);
    // While charging, 8 is taken off: a stored 1600 gives 90 - 33 = 57 and is shown as 49. Results
    // of 8 or less are left as they are, so the subtraction cannot reach 0 or below.
    if (while_charging && p > 8)
        p -= 8;
    bat_set(b.percent, p);
    if (debug_bat)
        printf(b.t_pct, p);
}

void Get_Bat1_Value(void)
{
    read_battery(BatSide{true, ADC0, PINNAME_PCM_OUT, &bat_msg.bat1_value, &bat_msg.bat1_percent, &filter_a,
                         "Bat1_v:%d\r\n", "STAT_CHG_LEVEL %d --\r\n", "val_DC bat1  0x%02x--------\r\n",
                         "bat1_percent:100\r", "bat1_value - temp_v > 240\r", "bat1_percent:%d\r\n"});
}

void Get_Bat2_Value(void)
{
    read_battery(BatSide{false, ADC1, PINNAME_SPI_CS_N, &bat_msg.bat2_value, &bat_msg.bat2_percent, &filter_b,
                         "Bat2_v:%d\r\n", "STAT_CHG_R_LEVEL %d --\r\n", "val_DC bat2  0x%02x--------\r\n",
                         "bat2_percent:100\r", "bat2_value - temp_l > 240\r", "bat2_percent:%d\r\n"});
}

// The level of this line decides which charger the following register accesses reach: low for A,
// high for B. It has to be set, under the mutex, before each group of accesses.
void marlo_tovik_poweric_switch_A(void) { tca6424_pin_config(PIN_SEL_I2C, TCA_PIN_PUTDEF, TCA_PIN_LOW); }
void marlo_tovik_poweric_switch_B(void) { tca6424_pin_config(PIN_SEL_I2C, TCA_PIN_PUTDEF, TCA_PIN_HIGH); }

static void select_charger(int bat)
{
    // Anything other than 2 selects charger A, including the 0 of an unset choice.
    if (bat == 2)
        marlo_tovik_poweric_switch_B();
    else
        marlo_tovik_poweric_switch_A();
}

void Get_Bat_Value(void)
{
    // Held across both readings, so no other function can move the select line between selecting a
    // charger and reading its status.
    pthread_mutex_lock(&bat_switch_mutex);
    marlo_tovik_poweric_switch_A();
    Get_Bat1_Value();
    marlo_tovik_poweric_switch_B();
    Get_Bat2_Value();
    pthread_mutex_unlock(&bat_switch_mutex);
}

void reset_curr_bat_AB(void) { __atomic_store_n(&curr_bat_AB, 0, __ATOMIC_RELEASE); }

// The battery switch of the selected charger: on or off.
static void battery_switch(bool on)
{
    if (powerchip_addr == POWERIC_ADDR_A) {
        // The register bit disables the switch, so turning a battery on writes 0.
        set_i2c_register_bit(i2c_file, POWERIC_ADDR_A, 0x09, 5, on ? 0 : 1);
    } else if (powerchip_addr == POWERIC_ADDR_B) {
        set_i2c_register_bit(i2c_file, POWERIC_ADDR_B, 0x07, 5, on ? 0 : 1);
        set_i2c_register(i2c_file, POWERIC_ADDR_B, 0x06, on ? 0xE6 : 0xEF);
    }
}

uint8_t Battery_Swtich_BAT(unsigned char bat)
{
    pthread_mutex_lock(&bat_switch_mutex);
    select_charger(bat);
    // The chosen battery is switched on before the other is switched off, so the load is not left
    // without a battery in between. The other charger remains selected afterwards; code that
    // follows must select again.
    battery_switch(true);
    select_charger(bat == 2 ? 1 : 2);
    battery_switch(false);
    __atomic_store_n(&curr_bat_AB, bat, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&bat_switch_mutex);
    return bat;
}

uint8_t Battery_Swtich_BAT_reset_radio(unsigned char bat)
{
    // Called on each two-battery pass outside the charge-only state, so an unchanged choice must
    // leave here; otherwise GPIO1 would be pulsed and the charge rules requested every time.
    if (bat == __atomic_load_n(&curr_bat_AB, __ATOMIC_ACQUIRE))
        return bat;
    // GPIO1 is high from 50 ms before the switch until 50 ms after it, then goes low again.
    Ql_GPIO_SetLevel(PINNAME_GPIO1, PINLEVEL_HIGH);
    plat_sleep_ms(50);
    Battery_Swtich_BAT(bat);
    plat_sleep_ms(50);
    Ql_GPIO_SetLevel(PINNAME_GPIO1, PINLEVEL_LOW);
    marlo_tovik_omrik_charge_config();
    return bat;
}

void Battery_Swtich_Handle(void)
{
    // B only when A is nearly flat and B is there and fuller: an absent or
    // emptier B would leave the unit worse off (or without power).
    bool b_usable = bat_msg.bat2_value > 0 && bat_msg.bat2_percent > 0 &&
                    bat_msg.bat2_percent > bat_msg.bat1_percent;
    // Equal percentages keep A, and a battery 2 without a stored value is never chosen.
    unsigned char bat = bat_msg.bat1_percent < BATA_PERCENT_MIN && b_usable ? 2 : 1;
    bat_set(&bat_msg.bat_flag, bat);
    Battery_Swtich_BAT_reset_radio(bat);
}

static void battery_choice(void)
{
    if (charge_status_det() == 1) {
        bat_set(&bat_msg.bat_flag, 3);
        return;
    }
    if (is_ext_power() == 1) {
        bat_set(&bat_msg.bat_flag, 3);
        // On external power the load stays on A until A shows the full percentage and then moves
        // to B. The flag stays 3 either way.
        Battery_Swtich_BAT_reset_radio(bat_msg.bat1_percent == BATA_PERCENT_FULL ? 2 : 1);
        return;
    }
    Battery_Swtich_Handle();
}

/* ---------------- charger set-up ---------------- */

struct RegValue {
    uint8_t reg, value;
};

static void write_list(uint8_t chip, const RegValue *list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        set_i2c_register(i2c_file, chip, list[i].reg, list[i].value);
}

// Expects the mutex to be held and the charger selected. Both lists leave bit 5 of the switch
// register clear, so each battery is switched on at first; the first battery choice then turns one
// off.
void config_BQ25890H(unsigned char A_B)
{
    if (powerchip_addr == POWERIC_ADDR_A) {
        // A_B affects a single register: 0x03 gets 0x5e for charger 1 and 0x58 for the other.
        const RegValue list[] = {{0x00, 0x7f}, {0x04, 0x00}, {0x03, (uint8_t)(A_B == 1 ? 0x5e : 0x58)},
                                 {0x02, 0x10}, {0x05, 0x23}, {0x06, 0x63},
                                 {0x07, 0x98}, {0x09, 0x56}};
        write_list(POWERIC_ADDR_A, list, sizeof list / sizeof list[0]);
    } else if (powerchip_addr == POWERIC_ADDR_B) {
        static const RegValue list[] = {{0x00, 0x1f}, {0x01, 0xde}, {0x02, 0x81}, {0x03, 0x21},
                                        {0x04, 0x61}, {0x05, 0x9e}, {0x06, 0xe6}, {0x07, 0x54}};
        write_list(POWERIC_ADDR_B, list, sizeof list / sizeof list[0]);
    }
}

void charging_config_BQ25890H(void)
{
    pthread_mutex_lock(&bat_switch_mutex);
    marlo_tovik_poweric_switch_A();
    config_BQ25890H(1);
    marlo_tovik_poweric_switch_B();
    config_BQ25890H(2);
    pthread_mutex_unlock(&bat_switch_mutex);
    // The enable line is driven low only after both chargers have received their settings.
    tca6424_pin_config(PIN_CHG_EN, TCA_PIN_OUTPUT, TCA_PIN_LOW);
}

void charging_config_MP2762A(void)
{
    set_i2c_register_bit(i2c_file, SEPPA_CHARGER_ADDR, 0x08, 3, 0);
    set_i2c_register(i2c_file, SEPPA_CHARGER_ADDR, 0x01, 0x2d);
    // Written strictly in order, with register 0x01 appearing more than once. The last entry
    // leaves bit 4 of register 0x08 set and bit 3 clear, two bits that the single-charger code
    // changes again later.
    static const RegValue list[] = {{0x10, 0x01}, {0x11, 0xff}, {0x12, 0x77}, {0x2d, 0x0f}, {0x36, 0xf5},
                                    {0x01, 0x2c}, {0x02, 0x01}, {0x00, 0x50}, {0x0f, 0x50}, {0x01, 0x2d},
                                    {0x03, 0x32}, {0x04, 0x4e}, {0x05, 0x03}, {0x30, 0x00}, {0x09, 0x4c},
                                    {0x0a, 0x04}, {0x08, 0x16}};
    write_list(SEPPA_CHARGER_ADDR, list, sizeof list / sizeof list[0]);
}

/* ---------------- charge rules ---------------- */

void marlo_tovik_omrik_charge_config(void)
{
    bat_config_once = 1;
    // With the charger type undetermined, the two-battery pass waits for a count above 50, so
    // starting from 31 means about 20 more passes. With a known type of 1 or 2 the next pass
    // writes the rules.
    power1_count = 31;
}

// Register 0x09 of the 0x6a chip also holds the battery switch (bit 5): a
// rule's value goes into the other bits, the switch stays as the battery
// choice left it. Nothing is written when the register cannot be read.
static void write_0x6a_reg9(uint8_t value)
{
    uint8_t cur = 0;
    if (get_i2c_register(i2c_file, POWERIC_ADDR_A, 0x09, &cur) != 0)
        return;
    // For example, 0x54 written while the register holds 0x76 becomes 0x74: the battery that was
    // switched off stays off.
    set_i2c_register(i2c_file, POWERIC_ADDR_A, 0x09, (uint8_t)((value & ~0x20) | (cur & 0x20)));
}

// The charger-type flag in the charge-only state: 1 set, 0 clear, -1 unread.
static int dc_flag_bit(void)
{
    uint8_t v = 0;
    // A failed read is kept apart from a clear flag, so the rules do not pick a charge value from
    // an unknown state.
    if (get_i2c_register(i2c_file, io_extend_chip_addr, DC_Flag_reg, &v) != 0)
        return -1;
    return (v & DC_Flag_pin) != 0 ? 1 : 0;
}

void handle_charging_status_0x6a(void)
{
    // Runs with the mutex held and the charger already selected by
    // marlo_tovik_omrik_set_chargechip. Without external power no register is touched.
    if (is_ext_power() != 1)
        return;
    set_i2c_register(i2c_file, POWERIC_ADDR_A, 0x06, 0x5f);
    write_0x6a_reg9(0x54);
    int v = 0;
    if (charge_status_det() != 1) {
        v = gga_satellites() == 0 ? 12 : 0;
    } else {
        int flag = dc_flag_bit();
        if (flag < 0)
            return;
        v = flag == 0 ? 22 : 12;
    }
    // Later tests override earlier ones. A charge-only unit with the flag clear starts at 22,
    // charger type 1 lowers that to 2, and a temperature out of range forces 0 in any case.
    if (qc_flag() == 1)
        v = 2;
    if (bat_get(&bat_temperature_too_hl))
        v = 0;
    printf("handle_charging_status_0x6a 0x09 %d\r\n", v);
    write_0x6a_reg9((uint8_t)v);
    set_i2c_register_bit(i2c_file, POWERIC_ADDR_A, 0x03, 4, 1);
    set_i2c_register_bit(i2c_file, POWERIC_ADDR_A, 0x03, 6, 1);
}

void handle_charging_status_0x6b(void)
{
    if (is_ext_power() != 1)
        return;
    int v = 0;
    if (charge_status_det() != 1) {
        v = gga_satellites() == 0 ? 200 : 129;
    } else {
        int flag = dc_flag_bit();
        if (flag < 0)
            return;
        v = flag == 0 ? 217 : 205;
    }
    // Here the charger type and the temperature share one fallback: either replaces a chosen 200,
    // 205 or 217 with 129.
    if (qc_flag() == 1 || bat_get(&bat_temperature_too_hl))
        v = 129;
    printf("QcFlag %d----handle_charg------\r\n", qc_flag());
    printf("handle_charging_status_0x6b 0x02 %x\r\n", v);
    set_i2c_register(i2c_file, POWERIC_ADDR_B, 0x02, (uint8_t)v);
}

void handle_charging_status_0x5c(void)
{
    int v;
    if (charge_status_det() == 1) {
        v = qc_flag() == 1 ? 1 : 27;
    } else {
        uint16_t sats = gga_satellites();
        printf("on fix_satellite:%d--------\r\n", sats);
        // Type 1 wins over everything. After that the satellites decide, but only outside the
        // charge-only state: 4 with a fix, 10 without one.
        v = qc_flag() == 1 ? 1 : sats != 0 ? 4 : 10;
    }
    printf("charge status val:0x%x QcFlag:%d\r\n", v, qc_flag());
    set_i2c_register(i2c_file, SEPPA_CHARGER_ADDR, 0x02, (uint8_t)v);
    set_i2c_register_bit(i2c_file, SEPPA_CHARGER_ADDR, 0x08, 4, 1);
}

void marlo_tovik_omrik_set_chargechip(void)
{
    pthread_mutex_lock(&bat_switch_mutex);
    for (int bat = 1; bat <= 2; bat++) {
        select_charger(bat);
        if (powerchip_addr == POWERIC_ADDR_A)
            handle_charging_status_0x6a();
        else if (powerchip_addr == POWERIC_ADDR_B)
            handle_charging_status_0x6b();
    }
    pthread_mutex_unlock(&bat_switch_mutex);
}

// Undetermined type and a wait of 50: due from count 51. Type 1 or 2: due at once. Any other type
// value never makes the rules due.
static bool rules_due(unsigned int wait_passes)
{
    if (bat_config_once != 1)
        return false;
    int qc = qc_flag();
    return qc == 1 || qc == 2 || (qc == -1 && power1_count > wait_passes);
}

/* ---------------- temperature, watchdog, power-down ---------------- */

// Fault of the selected charger: 1, -1, 0; 2 when it could not be read.
static int charger_fault(void)
{
    const uint8_t fault_reg = powerchip_addr == POWERIC_ADDR_A ? 0x0C : 0x09;
    uint8_t f = 0;
    if (get_i2c_register(i2c_file, powerchip_addr, fault_reg, &f) != 0)
        return 2;
    // Codes 6 and 3 give 1. Code 5 counts as -1 only while bit 2 of the status register is set and
    // otherwise reads as no fault.
    switch (f & 7) {
    case 6:
    case 3:
        return 1;
    case 5: {
        uint8_t st = 0;
        if (get_i2c_register(i2c_file, powerchip_addr, status_reg(), &st) != 0)
            return 2;
        return (st & 0x04) != 0 ? -1 : 0;
    }
    default:
        return 0;
    }
}

void get_bat_temperature(void)
{
    // Remembers the last result between calls so that the return to normal can be recognised. It
    // has no lock of its own, so this function is meant for one thread.
    static int previous;
    pthread_mutex_lock(&bat_switch_mutex);
    marlo_tovik_poweric_switch_A();
    int a = charger_fault();
    marlo_tovik_poweric_switch_B();
    int b = charger_fault();
    if (DevTypeNum == OMRIK_DEV || a == 2 || b == 2) {
        // Family 3 has no temperature rule; an unread charger leaves the state.
        pthread_mutex_unlock(&bat_switch_mutex);
        return;
    }
    // If the two chargers disagree, 1 takes precedence over -1, and either outweighs a normal
    // reading.
    int t = (a == 1 || b == 1) ? 1 : (a == -1 || b == -1) ? -1 : 0;
    bat_set(&bat_temperature_too_hl, t);
    if (t != 0) {
        for (int bat = 1; bat <= 2; bat++) {
            select_charger(bat);
            if (powerchip_addr == POWERIC_ADDR_A)
                set_i2c_register(i2c_file, POWERIC_ADDR_A, 0x04, 0x00);
            else if (powerchip_addr == POWERIC_ADDR_B)
                set_i2c_register(i2c_file, POWERIC_ADDR_B, 0x02, 0x80);
        }
    }
    pthread_mutex_unlock(&bat_switch_mutex);
    // The rules were chosen with the temperature state taken into account, so they have to be
    // written again once it is back to 0. A steady normal state requests nothing.
    if (t == 0 && previous != 0)
        marlo_tovik_omrik_charge_config();
    previous = t;
}

void poweric_watchdog(void)
{
    pthread_mutex_lock(&bat_switch_mutex);
    for (int bat = 1; bat <= 2; bat++) {
        select_charger(bat);
        uint8_t reg = powerchip_addr == POWERIC_ADDR_A ? 0x03 : 0x01;
        if (powerchip_addr == POWERIC_ADDR_A || powerchip_addr == POWERIC_ADDR_B) {
            // The same two bits that the 0x6a rule sets after its values. Power_Ctl_Step repeats
            // this on both chargers every 60 counts.
            set_i2c_register_bit(i2c_file, powerchip_addr, reg, 4, 1);
            set_i2c_register_bit(i2c_file, powerchip_addr, reg, 6, 1);
        }
    }
    pthread_mutex_unlock(&bat_switch_mutex);
}

void marlo_tovik_poweric_shutdown(void)
{
    pthread_mutex_lock(&bat_switch_mutex);
    for (int bat = 1; bat <= 2; bat++) {
        select_charger(bat);
        // Both shutdown values have bit 5 set, which is the off position used by battery_switch,
        // so this disconnects both batteries.
        if (powerchip_addr == POWERIC_ADDR_A)
            set_i2c_register(i2c_file, POWERIC_ADDR_A, 0x09, 0x64);
        else if (powerchip_addr == POWERIC_ADDR_B)
            set_i2c_register(i2c_file, POWERIC_ADDR_B, 0x07, 0x74);
    }
    pthread_mutex_unlock(&bat_switch_mutex);
}

void Seppa_shutdown_config_reg8_bit3_0(void)
{
    set_i2c_register_bit(i2c_file, SEPPA_CHARGER_ADDR, 0x08, 3, 0);
    plat_sleep_ms(100);
}

/* ---------------- single-charger path ---------------- */

int seppa_bat_percent(void)
{
    int p = seppa_curve_percent(bat_msg.bat1_value);
    if (p >= 0)
        bat_set(&bat_msg.bat1_percent, p);
    // There is one battery here, so its percentage is mirrored to the second entry, and readers of
    // either get the same number.
    bat_set(&bat_msg.bat2_percent, bat_msg.bat1_percent);
    return bat_msg.bat1_percent;
}

static int read_reg(uint8_t reg)
{
    // Register contents are 0 to 255, so -1 cannot be mistaken for one. Callers must test the sign
    // before using any bits.
    uint8_t v = 0;
    return get_i2c_register(i2c_file, SEPPA_CHARGER_ADDR, reg, &v) == 0 ? v : -1;
}

uint8_t Get_Bat_value_mp2762(void)
{
    // On this path ADC0 measures the supply and ADC1 the battery, unlike the two-battery path,
    // where the channels belong to batteries A and B. A supply reading below 200 counts as no
    // charger.
    int vbus = ql_adc_show(ADC0);
    int b = ql_adc_show(ADC1);
    uint8_t result;
    if (vbus < 200) {
        bat_set(&bat_msg.charge_status, 0);
        store_on_battery(&bat_msg.bat1_value, b, &filter_single);
        seppa_bat_percent();
        result = 0;
        if (charge_status_det() == 1) {
            // Only charging and the charger gone: the unit switches itself off.
            Seppa_shutdown_config_reg8_bit3_0();
            io_extend_config(2, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
        }
    } else {
        result = 1;
        int st = read_reg(0x13);
        if (st >= 0) {
            // Bits 2 and 3 hold the charge state: 0x0C gives 3, full, and sets 100 without using
            // the curve. In states 1 and 2 the stored value may only fall; state 0 takes the
            // reading as it is.
            switch ((st >> 2) & 3) {
            case 1:
            case 2:
                if (bat_msg.bat1_value == 0 || bat_msg.bat1_value > b)
                    bat_set(&bat_msg.bat1_value, b);
                seppa_bat_percent();
                break;
            case 3:
                bat_set(&bat_msg.bat1_percent, 100);
                bat_set(&bat_msg.bat2_percent, 100);
                break;
            default:
                bat_set(&bat_msg.bat1_value, b);
                seppa_bat_percent();
                break;
            }
        }
        bat_set(&bat_msg.charge_status, bat_msg.bat1_percent == 100 ? 3 : 1);
    }
    if (debug_bat) {
        printf("mp2762 reg02 :%02x \r\n", read_reg(0x02));
        printf("mp2762 reg13 :%02x \r\n", read_reg(0x13));
        printf("mp2762 reg14 :%02x \r\n", read_reg(0x14));
        printf("bat_temperature_too_hl : %d\r\n", bat_get(&bat_temperature_too_hl));
        printf("BAT percent : %d\r\n", bat_msg.bat1_percent);
        printf("ADC1 bat_value : %d\r\n", b);
        printf("ADC0 vbus_value : %d\r\n", vbus);
    }
    return result;
}

static void input_limit_rule(void)
{
    int lo = read_reg(0x1C), hi = read_reg(0x1D);
    if (lo < 0 || hi < 0)
        return;
    // The two registers hold a 10-bit number in their upper bits. With hi 0x5A and lo 0 it is
    // 23040 >> 6 = 360, times 25 gives 9000, and the middle setting 0x56 is chosen.
    int v = ((hi * 256 + lo) >> 6) * 25;
    printf("V_val:%d---------------------\r\n", v);
    uint8_t value = v <= 5700 ? 0x2d : v <= 10000 ? 0x56 : 0x73;
    set_i2c_register(i2c_file, SEPPA_CHARGER_ADDR, 0x01, value);
}

static void rules_due_now(void)
{
    bat_config_once = 1;
    // Immediate only for a known charger type. While the type is undetermined, the count has to
    // climb from 0 past 20 before the rules are written.
    power1_count = 0;
}

// What the single-charger pass remembers between its checks.
static struct {
    unsigned char ext;
    int charge_only;
    int sats_zero;
} single_prev;

static void single_charger_pass(void)
{
    if (rules_due(20)) {
        handle_charging_status_0x5c();
        bat_config_once = 0;
    }
    // The rest runs on counts 1, 4, 7 and so on, one pass in three.
    if (power1_count % 3 != 1)
        return;
    const bool sats_zero = gga_satellites() == 0;
    int t = read_reg(0x14);
    if (t >= 0)
        bat_set(&bat_temperature_too_hl, (t & 7) == 1 ? -1 : (t & 7) == 4 ? 1 : 0);
    // Combined with the test above this is true at counts 10, 40, 70. A measurement of 2 or less
    // then sets bit 4 of register 0x08 for one second, which holds up the power thread for that
    // time.
    if (power1_count % 10 == 0) {
        int lo = read_reg(0x1E), hi = read_reg(0x1F);
        uint8_t r8 = 0;
        if (lo >= 0 && hi >= 0 && ((hi * 256 + lo) >> 6) <= 2 &&
            get_i2c_register(i2c_file, SEPPA_CHARGER_ADDR, 0x08, &r8) == 0) {
            set_i2c_register(i2c_file, SEPPA_CHARGER_ADDR, 0x08, (uint8_t)(r8 | 0x10));
            plat_sleep_ms(1000);
            set_i2c_register(i2c_file, SEPPA_CHARGER_ADDR, 0x08, (uint8_t)(r8 & ~0x10));
        }
    }
    set_ext_power_state(Get_Bat_value_mp2762());
    // Sampled once, so all the comparisons below and the values remembered at the end describe the
    // same moment.
    const unsigned char ext = is_ext_power();
    const int charge_only = charge_status_det();
    const bool q58 = strcmp(DevHw_num(), "Q58") == 0, q83 = strcmp(DevHw_num(), "Q83") == 0;
    // These blocks react to changes, not to states: losing the supply resets registers once, and
    // gaining it requests the charge rules once.
    if (single_prev.ext == 1 && ext == 0) {
        bat_set(&bat_msg.bat_flag, 1);
        Seppa_shutdown_config_reg8_bit3_0();
        set_i2c_register(i2c_file, SEPPA_CHARGER_ADDR, 0x01, 0x2d);
    } else if (ext == 1 && single_prev.ext != 1) {
        bat_set(&bat_msg.bat_flag, 3);
        rules_due_now();
        if (q58)
            input_limit_rule();
    }
    if (single_prev.charge_only == 1 && charge_only != 1) {
        set_i2c_register_bit(i2c_file, SEPPA_CHARGER_ADDR, 0x08, 3, 0);
        rules_due_now();
        if (q58 || q83)
            input_limit_rule();
    }
    if (single_prev.sats_zero != (sats_zero ? 1 : 0)) {
        set_i2c_register_bit(i2c_file, SEPPA_CHARGER_ADDR, 0x08, 3, 0);
        rules_due_now();
    }
    // Stored after all comparisons; doing it earlier would hide the changes they look for.
    single_prev.ext = ext;
    single_prev.charge_only = charge_only;
    single_prev.sats_zero = sats_zero ? 1 : 0;
}

/* ---------------- two-battery pass ---------------- */

static struct {
    int sats_zero;
    bool boost_released;
} dual_prev;

static void read_ext_power(void)
{
    uint8_t det = 0;
    // The bit is clear when the supply is present. A failed read leaves the previous state in
    // place.
    if (get_i2c_register(i2c_file, io_extend_chip_addr, DC_Detect_reg, &det) == 0)
        set_ext_power_state((det & DC_Detect_pin) == 0 ? 1 : 0);
}

static void two_battery_pass(void)
{
    const bool sats_zero = gga_satellites() == 0;
    if (power1_count % 5 == 0) {
        read_ext_power();
        if (is_ext_power() == 1)
            get_bat_temperature();
    }
    // The order matters: the rules and the battery choice below should work with values and
    // percentages from this same pass.
    Get_Bat_Value();
    if (rules_due(50)) {
        marlo_tovik_omrik_set_chargechip();
        bat_config_once = 0;
    }
    battery_choice();
    // Tested after the rules have been handled, so a change in satellite state leads to new rules
    // in a later pass.
    if (dual_prev.sats_zero != (sats_zero ? 1 : 0))
        marlo_tovik_omrik_charge_config();
    dual_prev.sats_zero = sats_zero ? 1 : 0;
    if (powerchip_addr == POWERIC_ADDR_B && charge_status_det() != 1) {
        if (is_ext_power() == 1) {
            // On external power the pin is released once, after a one-second delay; the flag
            // spares later passes that delay.
            if (!dual_prev.boost_released) {
                plat_sleep_ms(1000);
                tca6424_pin_config(PIN_BOOST_EN, TCA_PIN_INPUT, TCA_PIN_DEFAULT);
                dual_prev.boost_released = true;
            }
        } else {
            dual_prev.boost_released = false;
            int pct = curr_bat_AB == 2 ? bat_msg.bat2_percent : bat_msg.bat1_percent;
            // On battery the pin follows the battery in use: high at 47 percent or less, low from
            // 48.
            tca6424_pin_config(PIN_BOOST_EN, TCA_PIN_OUTPUT, pct <= 47 ? TCA_PIN_HIGH : TCA_PIN_LOW);
        }
    }
}

/* ---------------- power thread ---------------- */

void Power_Ctl_Start(void)
{
    bat_filters_reset();
    // -1 matches neither state, so the first two-battery pass sees a change and requests the
    // charge rules.
    dual_prev.sats_zero = -1;
    dual_prev.boost_released = false;
    if (single_charger_path()) {
        set_ext_power_state(Get_Bat_value_mp2762());
        charging_config_MP2762A();
        // Filled from the present state, so the first single-charger pass does not react to a
        // change that never happened.
        single_prev.ext = is_ext_power();
        single_prev.charge_only = charge_status_det();
        single_prev.sats_zero = gga_satellites() == 0 ? 1 : 0;
    } else {
        read_ext_power();
        Get_Bat_Value();
        charging_config_BQ25890H();
    }
}

void Power_Ctl_Step(void)
{
    if (single_charger_path())
        single_charger_pass();
    else
        two_battery_pass();
    // Sets the pace: a pass lasts at least 300 ms, so 60 counts are 18 seconds or more.
    plat_sleep_ms(300);
    power1_count++;
    if (power1_count % 60 == 0 && !single_charger_path())
        poweric_watchdog();
}

void *Power_Ctl_Thread(void *arg)
{
    (void)arg;
    // Must come before the loop, because it resets the filters and the remembered states that each
    // pass compares against.
    Power_Ctl_Start();
    printf("\r\n%s id:%ld\r\n", "Power_Ctl_Thread", (long)syscall(SYS_gettid));
    for (;;)
        Power_Ctl_Step();
    return NULL;
}

/* ---------------- helpers ---------------- */

int is_charge_change(pChargingStatus p)
{
    // The counts persist between calls and are shared by all callers. Three matching samples in a
    // row are needed, and a single sample that does not match starts that count again.
    static int current_count, cs_count;
    if (p == NULL)
        return 0;
    current_count = (p->i <= 0x200 || p->i >= 0x3500) ? current_count + 1 : 0;
    cs_count = (p->cs & 0x0F) == 4 ? cs_count + 1 : 0;
    return current_count > 2 || cs_count > 2;
}

uint8_t get_bat_charge_status(void)
{
    // Bit 0 reports the status pin of battery 1 and bit 1 that of battery 2, so 3 means both pins
    // are high.
    uint8_t s = 0;
    if (Ql_GPIO_GetLevel(PINNAME_PCM_OUT) == 1)
        s |= 1;
    if (Ql_GPIO_GetLevel(PINNAME_SPI_CS_N) == 1)
        s |= 2;
    return s;
}

int charge_check_func(int *status, int length)
{
    // Nothing to compare counts as not equal, whereas a single entry agrees with itself and gives
    // 1.
    if (status == NULL || length <= 0)
        return 0;
    for (int i = 1; i < length; i++)
        if (status[i] != status[0])
            return 0;
    return 1;
}

void read_charging_status_0x5c(void)
{
    printf("mp2762 reg02 :%02x \r\n", read_reg(0x02));
    printf("ADC1 temp_adc1 : %d\r\n", ql_adc_show(ADC1));
    printf("ADC0 temp_adc0 : %d\r\n", ql_adc_show(ADC0));
}
