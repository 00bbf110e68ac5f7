// The LED and beeper engine.
#include "core/ledbeep.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/gnssframe.h"
#include "controller/bluetooth.h"
#include "core/device.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "core/tca6424.h"
#include "core/keyled.h"
#include "core/power.h"
#include "controller/autotest.h"
#include "record/record.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "net/netmanage.h"

// Plays on/off patterns on a beeper and LEDs, one bit per 100 ms. LedBeepArry_init must run first,
// because requests for a channel without handlers are dropped. The display functions build
// patterns and store them in this table through the request functions; BEEP_LED_Handle_pthread
// steps through them and drives the pins through each channel's on and off handlers. ledbeep_mutex
// guards the table and is held while handlers run, so a handler must not call a function that
// takes it.
LedBeepS LedBeepArry[DEV_MUN_MAX];
pthread_mutex_t ledbeep_mutex = PTHREAD_MUTEX_INITIALIZER;

/* ---------------- handlers ---------------- */

static void gpio(Enum_PinName pin, int on) { Ql_GPIO_SetLevel(pin, on ? PINLEVEL_HIGH : PINLEVEL_LOW); }
static void pin(TCA_PIN p, int on) { tca6424_pin_config(p, TCA_PIN_PUTDEF, on ? TCA_PIN_HIGH : TCA_PIN_LOW); }
static void xpin(unsigned p, int on) { io_extend_config(p, TCA_PIN_PUTDEF, on ? TCA_PIN_HIGH : TCA_PIN_LOW); }

static void beep_line(int on) { gpio(PINNAME_PCM_SYNC, on); }

// Does nothing on TOVIK_DEV. The pins here are the ones led_rtk uses on another model or family:
// 22 and 23 swap with IS_Q83, and DATA0 and CLK swap between MARLO_DEV and OMRIK_DEV. Change both
// functions together.
static void led_static(int on)
{
    if (DevTypeNum == SEPPA_DEV)
        xpin(IS_Q83 ? 23 : 22, on);
    else if (DevTypeNum == MARLO_DEV)
        gpio(PINNAME_SDC1_DATA0, on);
    else if (DevTypeNum == OMRIK_DEV)
        gpio(PINNAME_SDC1_CLK, on);
}

static void led_rtk(int on)
{
    if (DevTypeNum == SEPPA_DEV)
        xpin(IS_Q83 ? 22 : 23, on);
    else if (DevTypeNum == TOVIK_DEV || DevTypeNum == MARLO_DEV)
        gpio(PINNAME_SDC1_CLK, on);
    else if (DevTypeNum == OMRIK_DEV)
        gpio(PINNAME_SDC1_DATA0, on);
}

static void led_sat(int on)
{
    if (DevTypeNum == SEPPA_DEV)
        xpin(21, on);
    else
        gpio(PINNAME_SDC1_DATA1, on);
}

// There is no family test here: the same pin is led_static's on MARLO_DEV and led_rtk's on
// OMRIK_DEV, so a request for this channel there would move that LED.
static void led_tovikled2(int on) { gpio(PINNAME_SDC1_DATA0, on); }
static void led_bat1(int on) { pin(PIN_BAT1, on); }
static void led_bat2(int on) { pin(PIN_BAT2, on); }
static void led_bat3(int on) { pin(PIN_BAT3, on); }
static void led_bat4(int on) { pin(PIN_UART2_EN, on); }

static void led_red_sat(int on)
{
    if (DevTypeNum == OMRIK_DEV)
        gpio(PINNAME_SDC1_CMD, on);
}

static void led_omrik_ble(int on) { pin(PIN_SEL_DB, on); }
static void led_omrik_bat1(int on) { pin(PIN_LED, on); }
static void led_omrik_bat2(int on) { pin(PIN_NULL3, on); }

// When DevCheckLcd() is not 0 the pin is left alone, yet level() still records the new state, so
// old_state then tells what was asked and not what the pin does.
static void led_seppa_bat1(int on)
{
    if (DevCheckLcd() == 0)
        xpin(20, on);
}

static void led_seppa_bat2(int on)
{
    if (DevCheckLcd() == 0)
        xpin(19, on);
}

// Table handlers take no argument, so each channel gets a pair of small functions that fix the on
// or off value.
#define HANDLERS(name, fn)                                                                    \
    static void name##_on(void) { fn(1); }                                                    \
    static void name##_off(void) { fn(0); }
HANDLERS(beep, beep_line)
HANDLERS(led_static, led_static)
HANDLERS(led_rtk, led_rtk)
HANDLERS(led_sat, led_sat)
HANDLERS(led_tovikled2, led_tovikled2)
HANDLERS(led_tovikled_BAT1, led_bat1)
HANDLERS(led_tovikled_BAT2, led_bat2)
HANDLERS(led_marloled_BAT1, led_bat1)
HANDLERS(led_marloled_BAT2, led_bat2)
HANDLERS(led_marloled_BAT3, led_bat3)
HANDLERS(led_marloled_BAT4, led_bat4)
HANDLERS(led_red_sat, led_red_sat)
HANDLERS(led_omrikled_BLE, led_omrik_ble)
HANDLERS(led_omrikled_BAT1, led_omrik_bat1)
HANDLERS(led_omrikled_BAT2, led_omrik_bat2)
HANDLERS(led_seppa_led_BAT1, led_seppa_bat1)
HANDLERS(led_seppa_led_BAT2, led_seppa_bat2)
#undef HANDLERS

void LedBeepArry_init(void)
{
    // The order is the channel number: entry i serves channel i and bit i of the masks. Both
    // arrays must keep the same order.
    static const LedBeepHandler on[DEV_MUN_MAX] = {
        beep_on, led_static_on, led_rtk_on, led_sat_on, led_tovikled2_on,
        led_tovikled_BAT1_on, led_tovikled_BAT2_on, led_marloled_BAT1_on, led_marloled_BAT2_on,
        led_marloled_BAT3_on, led_marloled_BAT4_on, led_red_sat_on, led_omrikled_BLE_on,
        led_omrikled_BAT1_on, led_omrikled_BAT2_on, led_seppa_led_BAT1_on, led_seppa_led_BAT2_on};
    static const LedBeepHandler off[DEV_MUN_MAX] = {
        beep_off, led_static_off, led_rtk_off, led_sat_off, led_tovikled2_off,
        led_tovikled_BAT1_off, led_tovikled_BAT2_off, led_marloled_BAT1_off, led_marloled_BAT2_off,
        led_marloled_BAT3_off, led_marloled_BAT4_off, led_red_sat_off, led_omrikled_BLE_off,
        led_omrikled_BAT1_off, led_omrikled_BAT2_off, led_seppa_led_BAT1_off, led_seppa_led_BAT2_off};
    pthread_mutex_lock(&ledbeep_mutex);
    // This also stops running patterns and sets old_state to 0 without touching a pin. Handlers
    // are filled in under the same lock, so no tick sees a half-built table.
    memset(LedBeepArry, 0, sizeof LedBeepArry);
    for (int i = 0; i < DEV_MUN_MAX; i++) {
        LedBeepArry[i].high = on[i];
        LedBeepArry[i].low = off[i];
    }
    pthread_mutex_unlock(&ledbeep_mutex);
}

/* ---------------- engine ---------------- */

static void level(pLedBeepS c, unsigned int on)
{
    if (on) {
        if (c->old_state != 1)
            c->high();
        c->old_state = 1;
    } else {
        if (c->old_state != 0)
            c->low();
        c->old_state = 0;
    }
}

// The caller holds ledbeep_mutex. isloop is the number of passes, negative for endless, and 0 for
// a steady level taken from bit 0 at once.
void LedBeepSet(pLedBeepS ledbeep, int up_ms, unsigned int on_off, int isloop)
{
    ledbeep->loop_count = isloop;
    ledbeep->loop_time_ms = up_ms;
    ledbeep->flag_beep = on_off;
    // A channel already playing keeps its current pass, and the new pattern is loaded when that
    // pass ends. Repeating the same request therefore doesn't restart a blink.
    if (ledbeep->available == 0) {
        ledbeep->curr_time_ms = up_ms;
        ledbeep->curr_flag_beep = on_off;
    }
    if (isloop != 0) {
        ledbeep->available = 1;
        return;
    }
    ledbeep->available = 0;
    level(ledbeep, on_off & 1);
}

static bool channel_ready(int ch)
{
    return ch >= 0 && ch < DEV_MUN_MAX && LedBeepArry[ch].high != NULL && LedBeepArry[ch].low != NULL;
}

void LedBeep_Tick(void)
{
    pthread_mutex_lock(&ledbeep_mutex);
    for (int i = 0; i < DEV_MUN_MAX; i++) {
        pLedBeepS c = &LedBeepArry[i];
        if (c->available != 1 || !channel_ready(i))
            continue;
        // Bit 0 is shown first. With 400 ms and pattern 3 the ticks give on, on, off, off; a fifth
        // tick then reloads and holds the last level, so a pass lasts one tick more than its time.
        if (c->curr_time_ms > 99) {
            level(c, c->curr_flag_beep & 1);
            c->curr_flag_beep >>= 1;
            c->curr_time_ms -= 100;
        } else {
            c->curr_time_ms = c->loop_time_ms;
            c->curr_flag_beep = c->flag_beep;
            // A negative count is never lowered, so it repeats endlessly. A count of 1 reaches 0
            // after the first pass, which stops the channel and switches it off.
            if (c->loop_count > 0)
                c->loop_count--;
            if (c->loop_count == 0) {
                c->available = 0;
                level(c, 0);
            }
        }
    }
    pthread_mutex_unlock(&ledbeep_mutex);
}

void *BEEP_LED_Handle_pthread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "BEEP_LED_Handle_pthread", (long)syscall(SYS_gettid));
    for (;;) {
        LedBeep_Tick();
        // This sleep sets the length of a pattern bit; changing it rescales every pattern, as
        // LedBeep_Tick always subtracts 100.
        plat_sleep_ms(100);
    }
    return NULL;
}

void LED_BEEP_CTR(int LED, int up_ms, unsigned int on_off, int isloop)
{
    pthread_mutex_lock(&ledbeep_mutex);
    if (channel_ready(LED))
        LedBeepSet(&LedBeepArry[LED], up_ms, on_off, isloop);
    pthread_mutex_unlock(&ledbeep_mutex);
}

int beep_up(int up_ms, unsigned int on_off, int isloop)
{
    LED_BEEP_CTR(BEEP, up_ms, on_off, isloop);
    return 0;
}

// One lock covers all the chosen channels, so idle ones start on the same tick and stay in step.
void Mult_LED_BEEP_CTR(int flag, int up_ms, unsigned int on_off, int isloop)
{
    pthread_mutex_lock(&ledbeep_mutex);
    for (int i = 0; i < DEV_MUN_MAX; i++)
        if ((flag & (1 << i)) != 0 && channel_ready(i))
            LedBeepSet(&LedBeepArry[i], up_ms, on_off, isloop);
    pthread_mutex_unlock(&ledbeep_mutex);
}

void Mult_LED_BEEP_STRUCT_SET(const SetLedBeepS *LedBeep, int COUNT)
{
    if (LedBeep == NULL)
        return;
    pthread_mutex_lock(&ledbeep_mutex);
    for (int i = 0; i < COUNT; i++) {
        const SetLedBeepS *r = &LedBeep[i];
        // Rows with channel -1 are skipped here, which lets a caller pass a fixed-size array with
        // unused rows.
        if (channel_ready(r->beep_lcd))
            LedBeepSet(&LedBeepArry[r->beep_lcd], r->loop_time_ms, r->flag_beep, r->loop_count);
    }
    pthread_mutex_unlock(&ledbeep_mutex);
}

// Gives the last level sent to the channel's handler, not a pin reading, and 0 for a channel out
// of range.
unsigned int led_channel_state(int ch)
{
    if (ch < 0 || ch >= DEV_MUN_MAX)
        return 0;
    pthread_mutex_lock(&ledbeep_mutex);
    unsigned int s = LedBeepArry[ch].old_state;
    pthread_mutex_unlock(&ledbeep_mutex);
    return s;
}

/* ---------------- displays ---------------- */

int FresetAllLed_mask(void)
{
    switch (DevTypeNum) {
    case TOVIK_DEV:
        return 0x38;
    case MARLO_DEV:
        // Bit 2, the led_rtk channel, is the only difference: 0x78e has it and 0x78a doesn't.
        return IS_Q71 ? 0x78e : 0x78a;
    case OMRIK_DEV:
        return 0x300a;
    case SEPPA_DEV:
        return IS_Q83 ? 0x1800e : 0x800a;
    default:
        return 0;
    }
}

void FresetAllLed(void)
{
    // With a loop count of 0 only bit 0 of the pattern counts, so the masked LEDs go on steadily
    // and stay on until another request.
    Mult_LED_BEEP_CTR(FresetAllLed_mask(), 0, DevTypeNum == TOVIK_DEV ? 0x3FFF : 1023, 0);
}

void gpgga_led_rows(uint8_t fix_status, uint8_t age, uint8_t data_link, int ns_streaming,
                    int recorded, int *fix_zero_count, SetLedBeepS rows[3])
{
    for (int i = 0; i < 3; i++)
        LED_BEEP_SET(rows[i], -1, 0, 0, 0);
    // A 1000 ms pass reaches bits 0 to 9 only, so 0x1F00 gives 800 ms off, then on for bits 8 and
    // 9. Zero keeps the LED dark.
    LED_BEEP_SET(rows[2], LED_STATIC, 1000, recorded ? 0x1F00u : 0u, -1);
    switch (fix_status) {
    case 0:
        // The count lives with the caller, so four calls leave the LED_SAT row unused and the
        // fifth asks for one 100 ms flash. Other fix values don't reset it.
        if (++*fix_zero_count > 4) {
            *fix_zero_count = 0;
            LED_BEEP_SET(rows[0], LED_SAT, 200, 1, 1);
        }
        LED_BEEP_SET(rows[1], LED_RTK, 1600, 0, -1);
        break;
    case 4:
    case 5:
        // Only status 4 with age up to 5 gives a steady LED_SAT; otherwise it blinks 200 ms on,
        // 200 ms off. LED_RTK is lit 500 ms of each 1600 ms while age is at most 5, and dark
        // beyond that.
        if (fix_status == 4 && age <= 5)
            LED_BEEP_SET(rows[0], LED_SAT, 400, 1, 0);
        else
            LED_BEEP_SET(rows[0], LED_SAT, 400, 3, -1);
        LED_BEEP_SET(rows[1], LED_RTK, 1600, age <= 5 ? 0x1Fu : 0u, -1);
        break;
    case 7:
        LED_BEEP_SET(rows[0], LED_SAT, 400, 3, -1);
        // For any other data_link the row stays at -1, so LED_RTK carries on with its earlier
        // pattern.
        if (data_link == 3)
            LED_BEEP_SET(rows[1], LED_RTK, 1600, ns_streaming ? 0xFu : 0u, -1);
        else if (data_link == 1)
            LED_BEEP_SET(rows[1], LED_RTK, 1600, 0x1F, -1);
        break;
    default:  // 1 and any other value
        LED_BEEP_SET(rows[0], LED_SAT, 400, 3, -1);
        LED_BEEP_SET(rows[1], LED_RTK, 1600, 0, -1);
        break;
    }
}

void gpgga_ctrl_led(void)
{
    static int fix_zero_count;
    GGAInfo gga;
    memset(&gga, 0, sizeof gga);
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    // Leaves the LEDs to other displays. A key hold counts from above 250 units of 10 ms, that is
    // 2.5 s. Returning before the record flag is read keeps that flag for a later call.
    if (DO20_upflag_bt > 1 || autotest_is_running || shutdown_c > 250 ||
        DevCtrlFlageGet() != NONECTRL) {
        if (cmd_flag.rtk_led == 1)
            printf("DO20_upflag_bt:%d autotest_is_running:%d bat_temperature_too_hl:%d\r\n",
                   DO20_upflag_bt, autotest_is_running.load(), bat_get(&bat_temperature_too_hl));
        return;
    }
    const uint8_t data_link = bt.data_link.load();
    if (cmd_flag.rtk_led == 1)
        printf(" gga.fix_status %d gga.age %d bt.data_link %d static: %d\r\n", gga.fix_status,
               gga.age, data_link, GetReceiverRecUsrState(1));
    // The flag is cleared once read, so one recording mark sets the LED_STATIC pattern for one
    // call, and the next call without a mark sends the dark pattern.
    int recorded = record_pthread_is_running() != 0;
    if (recorded)
        set_record_pthread_is_running(0);
    SetLedBeepS rows[3];
    gpgga_led_rows(gga.fix_status, gga.age, data_link, isNsTransOk, recorded, &fix_zero_count,
                   rows);
    Mult_LED_BEEP_STRUCT_SET(rows, 3);
}

// Row k of a start-up display: bits 8k, 8k+1, 8k+4, 8k+5.
static SetLedBeepS startup_row(int ch, int k, int ms)
{
    SetLedBeepS r;
    // Row 1 gives bits 8, 9, 12 and 13: two 200 ms flashes starting at 0.8 s and 1.2 s. Rising k
    // makes the LEDs flash in turn, and ms must reach past bit 8k+5.
    LED_BEEP_SET(r, ch, ms, 0x33u << (8 * k), 1);
    return r;
}

void led_startup_show(void)
{
    SetLedBeepS rows[6];
    int n = 0;
    if (DevTypeNum == MARLO_DEV) {
        rows[n++] = startup_row(LED_MARLOLED_BAT1, 0, 3200);
        // 0x3333 flashes along with BAT1 and BAT2, and LED_SAT's 0x33330000 with BAT3 and BAT4.
        // This branch fills all six rows, so another row needs a larger array.
        LED_BEEP_SET(rows[n], IS_Q71 ? LED_RTK : LED_STATIC, 3200, 0x3333u, 1);
        n++;
        rows[n++] = startup_row(LED_MARLOLED_BAT2, 1, 3200);
        rows[n++] = startup_row(LED_MARLOLED_BAT3, 2, 3200);
        rows[n++] = startup_row(LED_MARLOLED_BAT4, 3, 3200);
        LED_BEEP_SET(rows[n], LED_SAT, 3200, 0x33330000u, 1);
        n++;
    } else if (DevTypeNum == OMRIK_DEV) {
        static const int ch[4] = {LED_OMRIK_LED_BAT1, LED_OMRIK_LED_BLE, LED_RTK, LED_SAT};
        for (int k = 0; k < 4; k++)
            rows[n++] = startup_row(ch[k], k, 3200);
    } else if (DevTypeNum == SEPPA_DEV && IS_Q83) {
        static const int ch[4] = {LED_SEPPA_LED_BATA1, LED_RTK, LED_SAT, LED_STATIC};
        for (int k = 0; k < 4; k++)
            rows[n++] = startup_row(ch[k], k, 3200);
    } else if (DevTypeNum == SEPPA_DEV) {
        static const int ch[3] = {LED_SAT, LED_SEPPA_LED_BATA1, LED_STATIC};
        for (int k = 0; k < 3; k++)
            rows[n++] = startup_row(ch[k], k, 2400);
        // These two rows have a loop count of 0, so both LEDs go off at once instead of playing a
        // pattern.
        LED_BEEP_SET(rows[n], LED_SEPPA_LED_BATA2, 3200, 0, 0);
        n++;
        LED_BEEP_SET(rows[n], LED_RTK, 3200, 0, 0);
        n++;
    }
    // For a family without a branch, such as TOVIK_DEV, n is 0 and nothing is changed.
    Mult_LED_BEEP_STRUCT_SET(rows, n);
}

void led_update_show(void)
{
    SetLedBeepS rows[4];
    // Each pattern has three bits of its own out of twelve, so the LEDs light one after another
    // for 300 ms each. The last stays on through the reload tick as well, and the chase repeats
    // until other requests replace it.
    LED_BEEP_SET(rows[0], LED_SAT, 1200, 0x007u, -1);
    LED_BEEP_SET(rows[1], LED_RTK, 1200, 0x038u, -1);
    LED_BEEP_SET(rows[2], LED_OMRIK_LED_BLE, 1200, 0x1C0u, -1);
    LED_BEEP_SET(rows[3], LED_OMRIK_LED_BAT1, 1200, 0xE00u, -1);
    Mult_LED_BEEP_STRUCT_SET(rows, 4);
}
