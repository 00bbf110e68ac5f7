// Keys and LED supervision: the key and expander interrupt handlers (on the
// SDK's one interrupt thread), the triple-press window, the two supervisor
// threads (watchdog, charge display, start-up display, battery gauge and
// flat-battery shutdown, fix display, radio-setting time-out), the
// device-control state, the power-off show and the last power-off steps.
#ifndef VINTO_KEYLED_H
#define VINTO_KEYLED_H

#include <stdint.h>

#include <atomic>

#include "ql_gpio.h"

typedef enum {
    NONECTRL = 0,
    REBOOTCTRL = 1,
    SHUTDOWNCTRL = 2,
} DevCtrlFlage_E;

/* Key state. */
extern unsigned int shutdown_c;       // hold time of the key being handled, 10 ms units
extern uint8_t press_once;            // short presses since start
extern uint8_t usb_com;               // the FN key's Type-C mode: 0 serial, 1 USB
extern uint8_t DC_FLAG;               // external power last seen: 0 present, 1 absent, 0xFF none yet
extern unsigned int triple_press_timer;  // tick time the triple-press window opened; 0 none
extern uint8_t o_press_once_count;    // press_once when the window opened

/* Supervisor state. */
extern uint8_t start_SEC;             // 1 once the start-up beep and display are over
extern unsigned int work_led_ctrl;    // clock time of the last fix display
// Tick time a radio setting was sent; 0 none outstanding. Set by the controller
// interpreter, cleared by the radio's confirmation on the UART2 line handler.
extern std::atomic<unsigned int> radio_$$00_timer;

void DevCtrlFlageSet(DevCtrlFlage_E DevCtrlFlage);
DevCtrlFlage_E DevCtrlFlageGet(void);

void key_interrupt_init(void);
void tca_interrupt_init(void);
void eint_callback_GPIO3(Enum_PinName eintPinName, int level);
void eint_callback_POWER_KEY(Enum_PinName eintPinName, int level);
void eint_callback_eint_callback_FN_KEY(Enum_PinName eintPinName, int level);
void eint_callback_eint_callback_OsSwitch(Enum_PinName eintPinName, int level);
void eint_callback_PCM_IN(Enum_PinName eintPinName, int level);
void LED_SAT_DO20_INT_init(void);
void LED_RTK_DO20_INT_init(void);
void eint_callback_LED_SAT(Enum_PinName eintPinName, int level);
void eint_callback_LED_RTK(Enum_PinName eintPinName, int level);

uint8_t get_button_press_count(void);
int send_tilt_event_msg(void);
void multi_press_check(void);

void system_shutdown_freset_ledctrl(unsigned char sf);
void recever_powerdown(void);
void powerchip_powerdown(void);
void CtrlStaticByKey(bool KeySW);

void *LED_KEY_Control_Tovik_Thread(void *arg);
void *LED_KEY_Control_Marlo_Thread(void *arg);
void MarloLedCtr(unsigned char battery, unsigned int *shutdown);
void update_led_ctr(void);
void PrintSystemTime(char *InBuf);

/* One supervisor's timers and counts, so a pass can be run on its own. */
typedef struct tag_LedKeySupervisor {
    uint64_t watchdog_ms;   // last watchdog kick
    uint64_t charge_ms;     // last charge display
    int charge_on;          // charge display timer running
    uint64_t two_s_ms;      // last 2-s pass
    int two_s_on;           // 2-s timer running
    uint64_t display_ms;    // last fix display
    unsigned int low_count; // passes in the lowest band without external power
    int fault_shown;        // the temperature-fault display is up
    int update_shown;       // family 3: the update display has begun
} LedKeySupervisor;

// Timers as the thread sets them at its start.
void LedKey_Tovik_Start(LedKeySupervisor *s);
void LedKey_Marlo_Start(LedKeySupervisor *s);
// One pass; 1 when the thread then sleeps 100 ms, 0 for a skipped pass.
int LedKey_Tovik_Pass(LedKeySupervisor *s);
int LedKey_Marlo_Pass(LedKeySupervisor *s);

/* What the keys and supervisors do to the rest of the program: the real
 * functions by default; tests put recorders in. */
typedef struct tag_KeyLedCalls_s {
    void (*Operate_Shutdown)(void);
    int (*Restore_ConfigFileHandle)(void);
    int (*send_status_event_msg_toBT)(const void *events, int num);
    int (*send_event_msg)(uint8_t event, int8_t status, uint8_t cnt);
    void (*autotest_start)(void);
    int (*Typec_usb_com)(int mode);
    void (*reset_curr_bat_AB)(void);
    void (*set_survey_once)(void);
    void (*Uart2ToPanel)(void);
    void (*CtrlStaticByKey)(bool on);
    void (*marlo_tovik_poweric_shutdown)(void);
    void (*Seppa_shutdown_config_reg8_bit3_0)(void);
    void (*set_laser_off)(void);
    uint8_t (*is_ext_power)(void);
    int (*charge_status_det)(void);
} KeyLedCalls;
extern KeyLedCalls keyled_calls;
void keyled_calls_default(void);

#endif
