// Batteries, chargers and power: the battery record, the two-battery path
// (two chargers at one address behind the select pin) and the single-charger
// path, the battery curves and reading filters, the battery choice and switch,
// the charger set-up lists and charge rules, temperature faults, the charger
// watchdog, the charger power-down steps and the 300 ms power thread.
#ifndef VINTO_POWER_H
#define VINTO_POWER_H

#include <pthread.h>
#include <stdint.h>

/* The battery record, read by the LEDs, the panel, the host frame, the
 * status events and the self-test. */
typedef struct {
    int bat_flag;      // 1 battery A, 2 battery B, 3 external power or charge-only
    int bat1_value;    // stored ADC reading of battery A (larger: emptier)
    int bat1_percent;
    int bat2_value;
    int bat2_percent;
    int charge_status; // 0 none, 1 charging, 3 full; else the selected battery
} bat_status;

typedef struct tag_ChargingStatus {
    uint8_t cs;
    uint16_t status;
    uint16_t temp;
    uint16_t v;
    uint16_t i;
} ChargingStatus, *pChargingStatus;

#define BATA_PERCENT_MIN 4
#define BATA_PERCENT_FULL 100

extern bat_status bat_msg;
// bat_msg (and bat_temperature_too_hl) are written by the power thread and
// read by the LED and key supervisors, the status, panel and cloud senders:
// each field is read and written whole, with these.
static inline int bat_get(const int *field) { return __atomic_load_n(field, __ATOMIC_RELAXED); }
static inline void bat_set(int *field, int v) { __atomic_store_n(field, v, __ATOMIC_RELAXED); }
extern unsigned char external_power;
extern uint8_t curr_bat_AB;
extern pthread_mutex_t bat_switch_mutex;
extern int bat_config_once;
extern unsigned int power1_count;
extern int bat_temperature_too_hl;
extern int QcFlag;
extern int debug_bat;

uint8_t is_ext_power(void);
void set_ext_power_state(unsigned char in_ext);
int charge_status_det(void);
void init_marlo_tovik_bat_switch_mutex(void);
// True on family 4 and IS_Q71 boards (one charger at 0x5c).
bool single_charger_path(void);

/* ---------------- readings and curves ---------------- */

// The two-battery curve: percent of a stored reading.
int bat_curve_percent(int v);
// The single-charger curve of a stored reading; -1 for 0 (keep the percent).
int seppa_curve_percent(int v);
void Get_Bat_Value(void);
void Get_Bat1_Value(void);
void Get_Bat2_Value(void);
uint8_t Get_Bat_value_mp2762(void);
int seppa_bat_percent(void);
// Forgets the filters' counts and flags (a new run of the power thread).
void bat_filters_reset(void);

/* ---------------- choice and switch ---------------- */

void reset_curr_bat_AB(void);
void Battery_Swtich_Handle(void);
uint8_t Battery_Swtich_BAT_reset_radio(unsigned char bat);
uint8_t Battery_Swtich_BAT(unsigned char bat);
void marlo_tovik_poweric_switch_A(void);
void marlo_tovik_poweric_switch_B(void);

/* ---------------- chargers ---------------- */

void charging_config_BQ25890H(void);
void config_BQ25890H(unsigned char A_B);
void charging_config_MP2762A(void);
void marlo_tovik_omrik_set_chargechip(void);
void handle_charging_status_0x6a(void);
void handle_charging_status_0x6b(void);
void handle_charging_status_0x5c(void);
void marlo_tovik_omrik_charge_config(void);
void get_bat_temperature(void);
void poweric_watchdog(void);
void marlo_tovik_poweric_shutdown(void);
void Seppa_shutdown_config_reg8_bit3_0(void);

/* ---------------- power thread ---------------- */

void *Power_Ctl_Thread(void *arg);
// The thread's start (readings and charger set-up) and one pass with its
// 300 ms wait, count and watchdog, so tests can run passes directly.
void Power_Ctl_Start(void);
void Power_Ctl_Step(void);

/* ---------------- helpers no other module uses ---------------- */

int is_charge_change(pChargingStatus p);
uint8_t get_bat_charge_status(void);
int charge_check_func(int *status, int length);
void read_charging_status_0x5c(void);

#endif
