// Keys and LED supervision.
#include "core/keyled.h"
#include "tilt/insrtk.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "board/boardcmd.h"
#include "board/gnssframe.h"
#include "controller/btreply.h"
#include "core/config.h"
#include "core/device.h"
#include "core/ledbeep.h"
#include "core/orvane.h"
#include "core/powerdown.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "core/tca6424.h"
#include "core/power.h"
#include "controller/autotest.h"
#include "tilt/laser.h"
#include "update/gnssflash.h"
#include "update/uart2flash.h"
#include "controller/radio.h"
#include "record/record.h"
#include "plat_clock.h"
#include "util/common.h"

// Handles the keys and supervises LEDs, batteries and charging. A key callback polls its pin until
// the press is decided, then counts it, sends an event, switches a function or powers off.
// Meanwhile a supervisor thread repeats its pass function, and the deadlines in LedKeySupervisor
// decide which steps are due. Both sides share shutdown_c, press_once and the triple-press window,
// so a held key can suspend the battery display. Actions such as the shutdown go through the
// keyled_calls table. DevTypeNum and the variant flags have to be set before the keys are
// registered.
unsigned int shutdown_c;
uint8_t press_once;
uint8_t usb_com;
// Neither 0 nor 1, so the first successful reading of the external-power input counts as a change
// in either direction.
uint8_t DC_FLAG = 0xFF;
unsigned int triple_press_timer;
uint8_t o_press_once_count;
uint8_t start_SEC;
unsigned int work_led_ctrl;
std::atomic<unsigned int> radio_$$00_timer;

static volatile DevCtrlFlage_E G_DevCtrlFlage = NONECTRL;

/* ---------------- calls out ---------------- */

static void shutdown_real(void) { Operate_Shutdown(); }
static int events_real(const void *events, int num)
{
    return send_status_event_msg_toBT((const EventType *)events, num);
}
static void uart2_panel_real(void) { Crale_Uart2Ctrl(UART2_OLED, -1); }

KeyLedCalls keyled_calls;

void keyled_calls_default(void)
{
    // The values are assigned by position, so their order must follow the members of KeyLedCalls.
    keyled_calls = KeyLedCalls{shutdown_real,
                               Restore_ConfigFileHandle,
                               events_real,
                               send_event_msg,
                               autotest_start,
                               Typec_usb_com,
                               reset_curr_bat_AB,
                               set_survey_once,
                               uart2_panel_real,
                               CtrlStaticByKey,
                               marlo_tovik_poweric_shutdown,
                               Seppa_shutdown_config_reg8_bit3_0,
                               set_laser_off,
                               is_ext_power,
                               charge_status_det};
}

// The table is filled before main() runs.
static struct KeyLedCallsInit {
    // Static constructors of other source files may run earlier than this one, so they must not
    // call through the table.
    KeyLedCallsInit() { keyled_calls_default(); }
} keyled_calls_init;

/* ---------------- device-control state ---------------- */

void DevCtrlFlageSet(DevCtrlFlage_E DevCtrlFlage) { G_DevCtrlFlage = DevCtrlFlage; }
DevCtrlFlage_E DevCtrlFlageGet(void) { return G_DevCtrlFlage; }

/* ---------------- registrations ---------------- */

static void register_key(Enum_PinName pin, Ql_EINT_Callback cb)
{
    Ql_GPIO_SetPullSelection(pin, PINPULLSEL_DISABLE);
    // The keys read 0 while pressed, so the falling edge is the start of a press. The callback
    // then follows the pin by polling.
    Ql_EINT_Enable(pin, EINT_SENSE_FALLING, cb);
}

void LED_SAT_DO20_INT_init(void) {}
void LED_RTK_DO20_INT_init(void) {}
void eint_callback_LED_SAT(Enum_PinName eintPinName, int level)
{
    (void)eintPinName;
    (void)level;
}
void eint_callback_LED_RTK(Enum_PinName eintPinName, int level)
{
    (void)eintPinName;
    (void)level;
}

void key_interrupt_init(void)
{
    switch (DevTypeNum) {
    case TOVIK_DEV:
        register_key(PINNAME_GPIO3, eint_callback_GPIO3);
        LED_SAT_DO20_INT_init();
        LED_RTK_DO20_INT_init();
        break;
    case MARLO_DEV:
    case OMRIK_DEV:
        register_key(PINNAME_GPIO3, eint_callback_POWER_KEY);
        register_key(PINNAME_GPIO4, eint_callback_eint_callback_FN_KEY);
        break;
    case SEPPA_DEV:
        register_key(PINNAME_GPIO3, eint_callback_POWER_KEY);
        // IS_Q83 has to be known by now; set later, it would leave the FN key unregistered.
        if (IS_Q83)
            register_key(PINNAME_GPIO4, eint_callback_eint_callback_FN_KEY);
        register_key(PINNAME_SPI_CS_N, eint_callback_eint_callback_OsSwitch);
        break;
    default:
        break;
    }
}

// Reads every input port of the expander (which clears its interrupt); the
// byte of the external-power detect register in *detect. false when that
// register could not be read.
static bool read_input_ports(uint8_t *detect)
{
    const unsigned ports = io_extend_chip_addr == EXP16_ADDR ? 2 : 3;
    bool ok = false;
    for (unsigned r = 0; r < ports; r++) {
        uint8_t v = 0;
        // The loop goes on after the wanted register has been found, because the remaining ports
        // must be read too before the interrupt is released. A failed read of another port does
        // not affect the result.
        if (get_i2c_register(i2c_file, io_extend_chip_addr, (uint8_t)r, &v) == 0 && r == DC_Detect_reg) {
            *detect = v;
            ok = true;
        }
    }
    return ok;
}

void tca_interrupt_init(void)
{
    register_key(PINNAME_PCM_IN, eint_callback_PCM_IN);
    plat_sleep_ms(1);
    uint8_t v = 0;
    // Clears an interrupt that was already pending. Otherwise the line could stay low and never
    // give the falling edge the callback waits for. The value itself is not needed.
    read_input_ports(&v);
}

/* ---------------- key handlers ---------------- */

uint8_t get_button_press_count(void) { return press_once; }

int send_tilt_event_msg(void)
{
    EventType ev;
    ev.event_ID = EVENT_ID_KEY1;
    ev.event_status = 1;
    ev.event_cnt = press_once;
    return keyled_calls.send_status_event_msg_toBT(&ev, 1);
}

void multi_press_check(void)
{
    // A timer of 0 means that no window is open. Later presses inside an open window leave both
    // the start time and the starting count as they are.
    if (triple_press_timer != 0)
        return;
    o_press_once_count = press_once;
    triple_press_timer = do20_timer.load();
}

// Closes the triple-press window after window_ms; three presses start the self-test.
static void triple_press_close(uint32_t window_ms)
{
    if (triple_press_timer == 0 || TIMER_STATUS(triple_press_timer, window_ms) != TIMER_TIMEOUT)
        return;
    // The cast keeps the difference right when the 8-bit counter wraps: starting at 254, three
    // presses lead to 1, and 1 - 254 is 3 modulo 256.
    if ((uint8_t)(press_once - o_press_once_count) > 2)
        keyled_calls.autotest_start();
    triple_press_timer = 0;
}

void eint_callback_GPIO3(Enum_PinName eintPinName, int level)
{
    (void)eintPinName;
    (void)level;
    unsigned release = 0;
    bool counted = false, reported = false;
    // Counts polls of about 10 ms. The LED passes read it and hold back their battery display
    // during a long press, so it has to be 0 again on exit.
    shutdown_c = 0;
    for (;;) {
        plat_sleep_ms(10);
        int lv = Ql_GPIO_GetLevel(PINNAME_GPIO3);
        shutdown_c++;
        if (lv == 0) {
            release = 0;
            // The callback stays active for about half a second after a release, so it has to
            // notice a second press itself.
            if (counted && reported) {
                // A new press within the release time: measured afresh.
                shutdown_c = 0;
                counted = reported = false;
                continue;
            }
            // Three low polls, about 30 ms, make a press. A release before that is treated as
            // contact bounce and leaves the loop without an event.
            if (shutdown_c == 3)
                counted = true;
            // 300 polls of 10 ms are about 3 s of holding.
            if (shutdown_c >= 300) {
                tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_LOW);
                keyled_calls.Operate_Shutdown();
                break;
            }
        } else if (lv == 1) {
            release++;
            if (!counted)
                break;
            // The press is reported at its first released poll, and reported keeps the following
            // released polls from counting it again.
            if (!reported && shutdown_c < 300) {
                reported = true;
                beep_up(400, 14, 1);
                press_once++;
                if (insrtk_init_over == 0)
                    keyled_calls.set_survey_once();
                send_tilt_event_msg();
            }
            // More than 50 released polls, a little over half a second, end the handling.
            if (release > 50)
                break;
        }
    }
    shutdown_c = 0;
}

void eint_callback_POWER_KEY(Enum_PinName eintPinName, int level)
{
    (void)eintPinName;
    (void)level;
    unsigned int combo = 0;
    shutdown_c = 0;
    for (;;) {
        plat_sleep_ms(50);
        int lv = Ql_GPIO_GetLevel(PINNAME_GPIO3);
        if (lv == 0) {
            // Only family 2 has the two-key combination. Each counter is cleared while the other
            // runs, so time spent on the combination does not add to the power-off hold.
            if (DevTypeNum == MARLO_DEV && Ql_GPIO_GetLevel(PINNAME_GPIO4) == 0) {
                shutdown_c = 0;
                combo += 5;
                if (combo % 100 == 0)
                    printf("POWER double_shotdown_c :%d \r\n", combo);
            } else {
                // A poll takes 50 ms and adds 5, so the counter is in units of 10 ms as in
                // eint_callback_GPIO3. The limit of 300 is reached after 60 polls, about 3 s.
                shutdown_c += 5;
                combo = 0;
                if (shutdown_c % 100 == 0)
                    printf("POWER shutdown_c :%d \r\n", shutdown_c);
            }
            if (combo >= 300) {
                keyled_calls.Restore_ConfigFileHandle();
                plat_sleep_ms(1000u * 1000u);
                shutdown_c = 0;
                return;
            }
            if (shutdown_c >= 300) {
                keyled_calls.Operate_Shutdown();
                shutdown_c = 0;
                return;
            }
        } else if (lv == 1) {
            // One low poll already gives 5 and passes the lower limit. A combination that ends
            // with both keys released together leaves 0 here and reports no press.
            if (shutdown_c > 3 && shutdown_c < 300) {
                if (DevTypeNum == OMRIK_DEV) {
                    beep_up(400, 14, 1);
                    // Must come before press_once is raised, so that the starting count excludes
                    // this press. With 7 before it, three presses lead to 10, and the difference
                    // of 3 starts the self-test.
                    multi_press_check();
                }
                press_once++;
                send_tilt_event_msg();
                // From 85 on, about 0.85 s of holding, the press also resets the battery
                // selection, in addition to being counted.
                if (shutdown_c > 80)
                    keyled_calls.reset_curr_bat_AB();
            }
            printf("POWER shutdown_c :%d  press_once :%d\r\n", shutdown_c, press_once);
            shutdown_c = 0;
            return;
        }
    }
}

void eint_callback_eint_callback_FN_KEY(Enum_PinName eintPinName, int level)
{
    (void)eintPinName;
    (void)level;
    enum { FN_NONE, FN_PRESSED, FN_SECOND } state = FN_NONE;
    unsigned press = 0, release = 0;
    for (;;) {
        plat_sleep_ms(10);
        int lv = Ql_GPIO_GetLevel(PINNAME_GPIO4);
        if (lv == 0) {
            // A second press has to begin after 1 to 50 released polls, so within about half a
            // second. The first press must have lasted three polls, or the state is still FN_NONE.
            if (state == FN_PRESSED && release >= 1 && release <= 50)
                state = FN_SECOND;
            release = 0;
            press++;
            if (press == 3 && state == FN_NONE)
                state = FN_PRESSED;
            // press is not cleared between two presses, so it adds up the low polls of both. 300
            // of them, about 3 s, make a long press.
            if (press >= 300) {
                if (DevCheckLcd() == 0 && DevCheckStatic()) {
                    beep_up(400, 14, 1);
                    // The long press toggles recording: state 0 starts it and state 1 stops it.
                    // Another state changes nothing, but the press is still used up.
                    uint8_t rec = GetReceiverRecUsrState(1);
                    if (rec == 0) {
                        keyled_calls.CtrlStaticByKey(true);
                    } else if (rec == 1) {
                        set_record_pthread_is_running(0);
                        keyled_calls.CtrlStaticByKey(false);
                    }
                }
                return;
            }
        } else if (lv == 1) {
            if (release++ > 50)
                return;
            // The switch happens when the second press is released, so a second press that is held
            // on can still become a long one.
            if (state == FN_SECOND) {
                if (usb_com == 0) {
                    usb_com = 1;
                    beep_up(400, 14, 2);
                    printf("type-c connect usb!\r");
                    tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_LOW);
                } else {
                    usb_com = 0;
                    beep_up(400, 14, 1);
                    printf("type-c connect uart!\r");
                    tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
                }
                tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_LOW);
                keyled_calls.Typec_usb_com(usb_com);
                return;
            }
        }
    }
}

void eint_callback_eint_callback_OsSwitch(Enum_PinName eintPinName, int level)
{
    (void)eintPinName;
    (void)level;
    // The panel gets the UART for radio status 0 or 2; only Radio_EXIST keeps it from being
    // switched.
    if (Ql_GPIO_GetLevel(PINNAME_SPI_CS_N) == 0 && DevCheckRadio() != Radio_EXIST)
        keyled_calls.Uart2ToPanel();
}

void eint_callback_PCM_IN(Enum_PinName eintPinName, int level)
{
    (void)eintPinName;
    (void)level;
    uint8_t detect = 0;
    // The ports are read before the family is checked, because the read releases the expander's
    // interrupt. Returning earlier for family 4 would leave it pending.
    bool ok = read_input_ports(&detect);
    plat_sleep_ms(100);
    if (!ok) {
        // Nothing is known about the external power from a failed read.
        printf("expander interrupt: input port %d unreadable, ignored\r\n", DC_Detect_reg);
        return;
    }
    if (DevTypeNum == SEPPA_DEV)
        return;
    // Other inputs raise this interrupt too, so DC_FLAG filters out calls in which the external
    // power did not change.
    if ((detect & DC_Detect_pin) == 0) {
        if (DC_FLAG != 0) {
            DC_FLAG = 0;
            keyled_calls.reset_curr_bat_AB();
        }
    } else if (DC_FLAG != 1) {
        // Drops an earlier quick-charger result when the power input changes to set.
        // marlo_charge_display looks for the value 2 and shows the normal blink until it appears
        // again.
        __atomic_store_n(&QcFlag, -1, __ATOMIC_RELEASE);
        DC_FLAG = 1;
        keyled_calls.reset_curr_bat_AB();
    }
}

/* ---------------- power-off ---------------- */

void system_shutdown_freset_ledctrl(unsigned char sf)
{
    Crale_RadioCtrl(0);
    FresetAllLed();
    if (sf == 1)
        beep_up(1000, 1022, 1);
    else
        beep_up(3000, 0x3FFFFFFEu, 1);
}

void powerchip_powerdown(void)
{
    // Family 2 is split by IS_Q71: with the flag set it fails this test and takes the expander
    // path below, like family 4.
    if (DevTypeNum == TOVIK_DEV || DevTypeNum == OMRIK_DEV || (DevTypeNum == MARLO_DEV && !IS_Q71)) {
        keyled_calls.marlo_tovik_poweric_shutdown();
    } else if (DevTypeNum == SEPPA_DEV || IS_Q71) {
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_INPUT, TCA_PIN_DEFAULT);
        keyled_calls.Seppa_shutdown_config_reg8_bit3_0();
    }
}

void recever_powerdown(void)
{
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    if (DevTypeNum == TOVIK_DEV)
        keyled_calls.set_laser_off();
    powerchip_powerdown();
    // Comes last because it ends the power-off sequence: Bluetooth, laser and power chip have been
    // dealt with by then. If the unit is still running after 3 s, the pin goes back to low.
    tca6424_pin_config(PIN_OFF_SYS, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    plat_sleep_ms(3000);
    tca6424_pin_config(PIN_OFF_SYS, TCA_PIN_OUTPUT, TCA_PIN_LOW);
}

void CtrlStaticByKey(bool KeySW)
{
    printf(KeySW ? "key set static on\r" : "key set static off\r");
    RecFileConfig rec;
    memset(&rec, 0, sizeof rec);
    // The record is read, changed in two members and written back, which keeps the other settings.
    // After a failed read nothing is written, so the zeroed record cannot replace the stored one.
    if (GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec) == 0) {
        rec.RecDSPara.Switch.Enable = KeySW ? 1 : 0;
        rec.RecMode = MANUAL_REC;
        SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &rec);
    }
    SendLogRecordCommandToOEMBoard(KeySW ? LOG_CMD_TYPE : UNLOG_CMD_TYPE);
    // Set before the operation is posted, so that whoever handles the operation finds the new
    // state.
    SetReceiverRecUsrState(1, KeySW ? 1 : 0);
    // Through the posting protocol: a pending operation is never overwritten.
    PostMonitorOperate(ENTRY_REC1_OP);
    os_save_config_file();
}

void PrintSystemTime(char *InBuf)
{
    time_t now = time(NULL);
    struct tm tmv;
    char text[64];
    // localtime_r fills the local tmv instead of a buffer shared between threads. strftime returns
    // 0 when the text does not fit, and text is then not usable.
    if (now == (time_t)-1 || localtime_r(&now, &tmv) == NULL ||
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tmv) == 0) {
        printf("无法获取当前时间");
        return;
    }
    printf("%s 当前时间是: %s", InBuf != NULL ? InBuf : "", text);
}

/* ---------------- supervisors ---------------- */

static int battery_value(void)
{
    // Integer mean of both batteries: 81 and 40 give 60. A battery that reports 0 still counts, so
    // 80 and 0 give 40.
    return (bat_get(&bat_msg.bat1_percent) + bat_get(&bat_msg.bat2_percent)) / 2;
}

// The battery debug line: "TAG battery1:.. battery2:.. battery:V".
static void print_batteries(const char *tag, int v)
{
    printf("%s battery1:%d battery2:%d battery:%d\r\n", tag, bat_get(&bat_msg.bat1_percent),
           bat_get(&bat_msg.bat2_percent), v);
}

static void on(int ch) { LED_BEEP_CTR(ch, 1000, 1, 0); }
static void off(int ch) { LED_BEEP_CTR(ch, 1000, 0, 0); }
static void blink(int ch) { LED_BEEP_CTR(ch, 1000, 31, -1); }
static void on_or_blink(int ch, bool b) { b ? blink(ch) : on(ch); }

static bool due(uint64_t *t, uint64_t period_ms)
{
    uint64_t now = plat_monotonic_ms();
    // The unsigned difference stays right even if a start time set in the past wrapped below zero.
    // After a long delay the step runs once, because the new period starts now and missed ones are
    // not made up.
    if (now - *t < period_ms)
        return false;
    *t = now;
    return true;
}

static void low_power_shutdown(void)
{
    printf("low power!\r\nreceiver shutdown!\r");
    keyled_calls.Operate_Shutdown();
}

void LedKey_Tovik_Start(LedKeySupervisor *s)
{
    memset(s, 0, sizeof *s);
    uint64_t now = plat_monotonic_ms();
    // Set back by one full period, so the charging display appears in the first pass. The watchdog
    // step starts from now and is first due after 20 s.
    s->charge_ms = now - 5000;
    s->charge_on = 1;
    s->watchdog_ms = now;
}

void LedKey_Marlo_Start(LedKeySupervisor *s)
{
    memset(s, 0, sizeof *s);
    uint64_t now = plat_monotonic_ms();
    s->charge_ms = now - 1000;
    s->charge_on = 1;
    s->watchdog_ms = now;
}

// Family 1 while only charging: the three-LED bar.
static void tovik_charge_display(LedKeySupervisor *s)
{
    int v = battery_value();
    if (debug_bat)
        print_batteries("108", v);
    const int bar = FLAG_LED_SAT | FLAG_LED_TOVIKLED2 | FLAG_LED_TOVIKLED_BAT1;
    if (bat_get(&bat_temperature_too_hl)) {
        // fault_shown limits the common switch-off to the first pass of a fault; later passes only
        // renew the blink.
        if (!s->fault_shown)
            Mult_LED_BEEP_CTR(bar, 1000, 0, 0);
        s->fault_shown = 1;
        Mult_LED_BEEP_CTR(bar, 1000, 31, -1);
        off(LED_RTK);
        off(LED_TOVIKLED_BAT2);
        return;
    }
    s->fault_shown = 0;
    if (v > 100)
        return;
    off(LED_RTK);
    off(LED_TOVIKLED_BAT2);
    // The blinking LED marks the part being charged and those below it stay on. At 70, LED_SAT
    // blinks above two steady LEDs; at 100 the three are steady.
    if (v <= 19) {
        blink(LED_TOVIKLED_BAT1);
        off(LED_TOVIKLED2);
        off(LED_SAT);
    } else if (v <= 62) {
        blink(LED_TOVIKLED2);
        on(LED_TOVIKLED_BAT1);
        off(LED_SAT);
    } else if (v <= 99) {
        blink(LED_SAT);
        on(LED_TOVIKLED2);
        on(LED_TOVIKLED_BAT1);
    } else {
        Mult_LED_BEEP_CTR(bar, 1000, 1, 0);
    }
}

static void tovik_battery_pass(LedKeySupervisor *s, int v)
{
    const bool ext = keyled_calls.is_ext_power() == 1;
    if (v >= 1 && v <= 5) {
        off(LED_TOVIKLED_BAT1);
        // External power ends the low-battery countdown, so a unit on a charger is not switched
        // off here.
        if (ext) {
            s->low_count = 0;
            blink(LED_TOVIKLED_BAT2);
            return;
        }
        on(LED_TOVIKLED_BAT2);
        // The pass runs every 2 s, so the warning sounds about every 8 s.
        if ((uint16_t)s->low_count % 4 == 0)
            beep_up(400, 14, 2);
        s->low_count = (uint16_t)(s->low_count + 1);
        // The count passes 604 after 605 passes, about 20 minutes at 2 s each. A level of 1 does
        // not wait for that.
        if (s->low_count > 604 || v == 1) {
            tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_LOW);
            low_power_shutdown();
        }
    } else if (v == 0 || (v >= 6 && v <= 30)) {
        s->low_count = 0;
        off(LED_TOVIKLED_BAT1);
        on_or_blink(LED_TOVIKLED_BAT2, ext);
    } else if (v >= 31 && v <= 99) {
        s->low_count = 0;
        off(LED_TOVIKLED_BAT2);
        on_or_blink(LED_TOVIKLED_BAT1, ext);
    } else if (v == 100) {
        s->low_count = 0;
        off(LED_TOVIKLED_BAT2);
        on(LED_TOVIKLED_BAT1);
    }
}

int LedKey_Tovik_Pass(LedKeySupervisor *s)
{
    // Stands before the returns below, so the watchdog is also served while charging and while the
    // display is held back.
    if (due(&s->watchdog_ms, 20000))
        Crale_WatchDog();
    if (keyled_calls.charge_status_det() == 1) {
        // charge_on is cleared by the start-up step, so the charging bar appears only before the
        // unit has been started.
        if (s->charge_on && due(&s->charge_ms, 5000))
            tovik_charge_display(s);
        return 1;
    }
    // Runs once, in the first pass that finds the unit no longer just charging. two_s_on is set
    // here, so the battery step cannot run before it.
    if (start_SEC == 0) {
        int v = battery_value();
        uint64_t now = plat_monotonic_ms();
        s->charge_on = 0;
        s->two_s_on = 1;
        s->two_s_ms = now - 2000;
        s->display_ms = now - 1000;
        beep_up(1000, 1022, 1);
        Mult_LED_BEEP_CTR(FLAG_LED_RTK | FLAG_LED_SAT | FLAG_LED_TOVIKLED2 | FLAG_LED_TOVIKLED_BAT1 |
                              FLAG_LED_TOVIKLED_BAT2,
                          0, 0, 0);
        if (v <= 29)
            LED_BEEP_CTR(LED_TOVIKLED_BAT1, 1000, 1023, 3);
        else if (v <= 79)
            Mult_LED_BEEP_CTR(FLAG_LED_TOVIKLED_BAT1 | FLAG_LED_TOVIKLED2, 1000, 1023, 3);
        else if (v <= 100)
            Mult_LED_BEEP_CTR(FLAG_LED_TOVIKLED_BAT1 | FLAG_LED_TOVIKLED2 | FLAG_LED_SAT, 1000, 1023, 3);
        // Leaves the start-up display visible. The battery step is due right afterwards and would
        // overwrite it.
        plat_sleep_ms(3000);
        start_SEC = 1;
    }
    triple_press_close(2000);
    if (s->two_s_on && due(&s->two_s_ms, 2000)) {
        int v = battery_value();
        if (debug_bat)
            print_batteries("254", v);
        // Above 250, about 2.5 s into a press, the unit is close to powering off and the display
        // is left alone. The result 0 makes the thread call the next pass without its 100 ms
        // sleep; the battery step itself is not due again for 2 s.
        if (shutdown_c > 250)
            return 0;
        // An update in progress or a device operation such as a reboot owns the LEDs, so the
        // battery state is not drawn over it.
        if (DO20_upflag_bt > 1 || DevCtrlFlageGet() != NONECTRL) {
            FresetAllLed();
            return 0;
        }
        tovik_battery_pass(s, v);
    }
    if (due(&s->display_ms, 1000)) {
        work_led_ctrl = (unsigned int)plat_monotonic_ms();
        gpgga_ctrl_led();
    }
    return 1;
}

void *LED_KEY_Control_Tovik_Thread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "LED_KEY_Control_Tovik_Thread", (long)syscall(SYS_gettid));
    LedKeySupervisor s;
    LedKey_Tovik_Start(&s);
    for (;;)
        if (LedKey_Tovik_Pass(&s))
            plat_sleep_ms(100);
    return NULL;
}

// Listed from the bottom of the gauge upwards; gauge() relies on this order.
static const int marlo_gauge[4] = {LED_MARLOLED_BAT1, LED_MARLOLED_BAT2, LED_MARLOLED_BAT3,
                                   LED_MARLOLED_BAT4};

// The gauge with `lit` LEDs on from the bottom, the next one blinking when
// `blink_top`, the rest off.
static void gauge(int lit, bool blink_top)
{
    // gauge(2, true) lights the first two LEDs, blinks the third and turns the fourth off. With 4
    // lit there is none left to blink.
    for (int i = 0; i < 4; i++) {
        if (i < lit)
            on(marlo_gauge[i]);
        else if (i == lit && blink_top)
            blink(marlo_gauge[i]);
        else
            off(marlo_gauge[i]);
    }
}

void MarloLedCtr(unsigned char battery, unsigned int *shutdown)
{
    const uint8_t ext = keyled_calls.is_ext_power();
    if (battery >= 1 && battery <= 7) {
        // Only a clear 0 counts as running on battery. Another value stops the countdown and shows
        // the blinking first LED.
        if (ext == 0) {
            for (int i = 1; i < 4; i++)
                off(marlo_gauge[i]);
            LED_BEEP_CTR(LED_MARLOLED_BAT1, 1500, 31, 3);
            // With a pass every 2 s, the warning sounds about every 20 s, beginning with the first
            // low pass.
            if (*shutdown % 10 == 0)
                beep_up(400, 14, 2);
            // The test comes before the increment, so the limit is reached in the 606th low pass,
            // after about 20 minutes. A level of 1 or 2 shuts down at once.
            if (*shutdown > 604 || battery <= 2)
                low_power_shutdown();
            (*shutdown)++;
        } else {
            *shutdown = 0;
            gauge(0, true);
        }
        return;
    }
    // Levels outside 1 to 100 are not usable readings: the LEDs and the countdown stay as they
    // are.
    if (battery == 0 || battery > 100)
        return;
    *shutdown = 0;
    // On external power the top LED of the range blinks instead of being steady. A level of 60
    // gives two steady and one blinking LED with power, three steady ones without.
    const bool b = ext == 1;
    if (battery <= 25)
        gauge(b ? 0 : 1, b);
    else if (battery <= 50)
        gauge(b ? 1 : 2, b);
    else if (battery <= 75)
        gauge(b ? 2 : 3, b);
    else if (battery <= 99)
        gauge(b ? 3 : 4, b);
    else
        gauge(4, false);
}

void update_led_ctr(void)
{
    static bool started;
    if (DevTypeNum != OMRIK_DEV)
        return;
    // The static flag lasts as long as the process, so the update display is started once, however
    // many passes come here.
    if (!started) {
        started = true;
        Mult_LED_BEEP_CTR(0x780e, 0, 0, 0);
        led_update_show();
    }
    if ((gnss_update_succ == 2 || radio_update_succ == 2) && DO20_upflag_bt != 4) {
        Mult_LED_BEEP_CTR(0x780e, 0, 0, 0);
        // Storing 4 makes this block run once. As 4 is still above 1, omrik_battery_pass keeps
        // coming here instead of drawing the battery state.
        DO20_upflag_bt = 4;
        Mult_LED_BEEP_CTR(FLAG_LED_STATIC | FLAG_LED_SAT | FLAG_OMRIK_LED_BLE | FLAG_OMRIK_LED_BAT1, 600, 7,
                          -1);
    }
}

static int seppa_status_mask(void) { return IS_Q83 ? 0x1800e : 0x800a; }

static void marlo_charge_display(LedKeySupervisor *s)
{
    int v = battery_value();
    if (debug_bat)
        print_batteries("charge", v);
    const int gauge_mask = FLAG_LED_MARLOLED_BAT1 | FLAG_LED_MARLOLED_BAT2 | FLAG_LED_MARLOLED_BAT3 |
                           FLAG_LED_MARLOLED_BAT4;
    if (DevTypeNum == MARLO_DEV) {
        if (bat_get(&bat_temperature_too_hl)) {
            if (!s->fault_shown)
                Mult_LED_BEEP_CTR(gauge_mask, 1000, 0, 0);
            s->fault_shown = 1;
            Mult_LED_BEEP_CTR(gauge_mask, 1000, 31, -1);
            return;
        }
        s->fault_shown = 0;
        // The charging gauge already counts 96 as full, while MarloLedCtr waits for 100. A level
        // of 0 or above 100 leaves the LEDs unchanged.
        if (v >= 1 && v <= 25)
            gauge(0, true);
        else if (v >= 26 && v <= 50)
            gauge(1, true);
        else if (v >= 51 && v <= 75)
            gauge(2, true);
        else if (v >= 76 && v <= 95)
            gauge(3, true);
        else if (v >= 96 && v <= 100)
            gauge(4, false);
    } else if (DevTypeNum == OMRIK_DEV) {
        if (v < 100) {
            off(LED_OMRIK_LED_BAT1);
            // Fast blink on a quick charger.
            if (__atomic_load_n(&QcFlag, __ATOMIC_ACQUIRE) == 2)
                LED_BEEP_CTR(LED_OMRIK_LED_BAT2, 600, 7, -1);
            else
                blink(LED_OMRIK_LED_BAT2);
        } else {
            on(LED_OMRIK_LED_BAT1);
            off(LED_OMRIK_LED_BAT2);
        }
    } else if (DevTypeNum == SEPPA_DEV) {
        if (bat_get(&bat_temperature_too_hl)) {
            if (!s->fault_shown) {
                Mult_LED_BEEP_CTR(seppa_status_mask(), 1000, 0, 0);
                if (!IS_Q83)
                    off(LED_SEPPA_LED_BATA2);
            }
            s->fault_shown = 1;
            Mult_LED_BEEP_CTR(seppa_status_mask(), 1000, 31, -1);
            return;
        }
        s->fault_shown = 0;
        off(LED_STATIC);
        off(LED_SAT);
        // Family 4 is judged by battery 1 alone, not by the mean, which the missing second value
        // would pull down. 99 already counts as full.
        if (bat_get(&bat_msg.bat1_percent) >= 99) {
            on(LED_SEPPA_LED_BATA1);
            off(LED_SEPPA_LED_BATA2);
        } else {
            off(LED_SEPPA_LED_BATA1);
            blink(LED_SEPPA_LED_BATA2);
        }
    }
}

static void marlo_startup(LedKeySupervisor *s)
{
    uint64_t now = plat_monotonic_ms();
    if (IS_Q71)
        Ql_GPIO_SetLevel(PINNAME_SDC1_DATA2, PINLEVEL_HIGH);
    s->charge_on = 0;
    s->two_s_on = 1;
    // Set back by more than the 2 s period, so the battery step follows in the same pass, once the
    // display time below is over.
    s->two_s_ms = now - 3000;
    s->display_ms = now - 1000;
    beep_up(1000, 1022, 1);
    if (DevTypeNum == MARLO_DEV) {
        Mult_LED_BEEP_CTR(0x78e, 0, 0, 0);
        led_startup_show();
        plat_sleep_ms(3000);
    } else if (DevTypeNum == OMRIK_DEV) {
        Mult_LED_BEEP_CTR(0x780e, 0, 0, 0);
        led_startup_show();
        plat_sleep_ms(3200);
    } else if (DevTypeNum == SEPPA_DEV) {
        Mult_LED_BEEP_CTR(0x1800e, 0, 0, 0);
        led_startup_show();
        // The sleeps add up: with IS_Q83 the start-up display gets 3200 ms, otherwise 2400 ms.
        if (IS_Q83)
            plat_sleep_ms(800);
        plat_sleep_ms(2400);
    }
    // Set last, so start_SEC does not read 1 while the start-up display is still running.
    start_SEC = 1;
}

static void omrik_battery_pass(LedKeySupervisor *s, int v)
{
    // Family 3 shows an update through its own LED pattern, which is why LedKey_Marlo_Pass does
    // not clear its LEDs as it does for families 2 and 4.
    if (DO20_upflag_bt > 1) {
        update_led_ctr();
        return;
    }
    if (keyled_calls.is_ext_power() == 1) {
        s->low_count = 0;
        if (v < 100) {
            off(LED_OMRIK_LED_BAT1);
            LED_BEEP_CTR(LED_OMRIK_LED_BAT2, 1000, 63, -1);
        } else {
            on(LED_OMRIK_LED_BAT1);
            off(LED_OMRIK_LED_BAT2);
        }
        return;
    }
    if (v >= 1 && v <= 10) {
        off(LED_OMRIK_LED_BAT1);
        on(LED_OMRIK_LED_BAT2);
        if (s->low_count % 10 == 0)
            beep_up(400, 14, 2);
        // Level 1 or 2 shuts down at once, levels 3 to 10 after about 20 minutes of low passes.
        // The count is cleared by external power, not by a level that rises again.
        if (s->low_count > 604 || v <= 2)
            low_power_shutdown();
        s->low_count++;
    } else if (v >= 11 && v <= 30) {
        blink(LED_OMRIK_LED_BAT1);
        off(LED_OMRIK_LED_BAT2);
    } else if (v > 30) {
        on(LED_OMRIK_LED_BAT1);
        off(LED_OMRIK_LED_BAT2);
    }
}

static void seppa_battery_pass(LedKeySupervisor *s)
{
    const uint8_t ext = keyled_calls.is_ext_power();
    const int p = bat_get(&bat_msg.bat1_percent);
    if (ext == 1) {
        s->low_count = 0;
        if (p >= 99)
            on(LED_SEPPA_LED_BATA1);
        else
            blink(LED_SEPPA_LED_BATA1);
        off(LED_SEPPA_LED_BATA2);
    } else if (ext != 0) {
        on(LED_SEPPA_LED_BATA1);
        off(LED_SEPPA_LED_BATA2);
    } else if (p >= 1 && p <= 9) {
        // 0 % is no reading: no low-battery action on it.
        s->low_count++;
        // The count is raised first here, so the first warning sounds in the tenth low pass, about
        // 20 s in, and not at once as in the family 3 pass.
        if (s->low_count % 10 == 0)
            beep_up(400, 14, 2);
        if (s->low_count > 604 || p <= 2)
            low_power_shutdown();
        off(LED_SEPPA_LED_BATA1);
        on(LED_SEPPA_LED_BATA2);
    } else if (p >= 10 && p <= 20) {
        off(LED_SEPPA_LED_BATA1);
        on(LED_SEPPA_LED_BATA2);
    } else if (p > 20) {
        on(LED_SEPPA_LED_BATA1);
        off(LED_SEPPA_LED_BATA2);
    }
}

static void radio_timeout_check(void)
{
    // A timer of 0 means that nothing is pending. Clearing it below makes one expiry send its pair
    // of events once; the first carries 255 cast to int8_t, which is -1.
    if (radio_$$00_timer != 0 && TIMER_STATUS(radio_$$00_timer, 2000) == TIMER_TIMEOUT) {
        keyled_calls.send_event_msg(EVENT_ID_RADIO, (int8_t)255, 0);
        radio_$$00_timer = 0;
        keyled_calls.send_event_msg(EVENT_ID_RADIO, 1, 0);
    }
}

int LedKey_Marlo_Pass(LedKeySupervisor *s)
{
    if (due(&s->watchdog_ms, 20000))
        Crale_WatchDog();
    if (keyled_calls.charge_status_det() == 1) {
        if (s->charge_on && due(&s->charge_ms, 1000))
            marlo_charge_display(s);
        // Repeated here because the charging path returns before the call at the end of the pass.
        radio_timeout_check();
        return 1;
    }
    if (start_SEC == 0)
        marlo_startup(s);
    if (s->two_s_on && due(&s->two_s_ms, 2000)) {
        // A key held for about 2 s or a running self-test keeps the battery state off the LEDs.
        if (shutdown_c > 200 || autotest_is_running)
            return 0;
        int v = battery_value();
        if (debug_bat)
            print_batteries("254", v);
        if (DevTypeNum == MARLO_DEV || DevTypeNum == SEPPA_DEV) {
            if (DO20_upflag_bt > 1 || DevCtrlFlageGet() != NONECTRL) {
                FresetAllLed();
                return 0;
            }
            if (DevTypeNum == MARLO_DEV)
                MarloLedCtr((unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v), &s->low_count);
            else
                seppa_battery_pass(s);
        } else if (DevTypeNum == OMRIK_DEV) {
            omrik_battery_pass(s, v);
        }
    }
    // Independent of the 2 s battery step, so the position LEDs are refreshed every second.
    if (due(&s->display_ms, 1000)) {
        work_led_ctrl = (unsigned int)plat_monotonic_ms();
        gpgga_ctrl_led();
    }
    // Closed here and not in the key callback, because the window has to end even when no further
    // press comes.
    triple_press_close(2500);
    radio_timeout_check();
    return 1;
}

void *LED_KEY_Control_Marlo_Thread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "LED_KEY_Control_Marlo_Thread", (long)syscall(SYS_gettid));
    LedKeySupervisor s;
    LedKey_Marlo_Start(&s);
    // After a result of 0 the next pass follows at once. The steps skipped by the early return get
    // their turn there, since the battery step is no longer due.
    for (;;)
        if (LedKey_Marlo_Pass(&s))
            plat_sleep_ms(100);
    return NULL;
}
