// Controller commands that reach the devices behind the other ports: the
// external connector's routing, UART2 and its bridge to the maintenance port,
// the internal radio's frames with the wait for its confirmation, the relay
// requests, the connector's USB or serial mode and the USB-serial bridge chip.
#include <stdio.h>
#include <string.h>

#include "board/boardcmd.h"
#include "controller/btsteps.h"
#include "controller/btreply.h"
#include "controller/radio.h"
#include "core/config.h"
#include "core/device.h"
#include "core/keyled.h"
#include "core/ledbeep.h"
#include "core/sharememory.h"
#include "core/tca6424.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "util/common.h"

namespace {

// Routing line: 1 the external connector to the maintenance port, 0 to the
// GNSS board's own port.
void route(int to_com1)
{
    Ql_GPIO_SetLevel(PINNAME_PCM_CLK, to_com1 ? PINLEVEL_HIGH : PINLEVEL_LOW);
}

// Length is passed on as given, with no terminator needed, so slices of the received line can go
// out as they are.
void uart2_bytes(const char *p, unsigned n)
{
    radio_calls.write_uart2((const uint8_t *)p, n);
}

// An entry set in btcmd_calls takes precedence; GetRadioRelayFeature is asked only when that
// pointer is NULL.
uint8_t relay_feature(void)
{
    return btcmd_calls.radio_relay_feature != NULL ? btcmd_calls.radio_relay_feature() : GetRadioRelayFeature();
}

// Uses the btcmd_calls entry when one is set and the radio_calls one otherwise, so exactly one of
// them runs with argument 1.
void radio_power_on(void)
{
    if (btcmd_calls.radio_ctrl != NULL)
        btcmd_calls.radio_ctrl(1);
    else
        radio_calls.radio_ctrl(1);
}

// Where text occurs in the line, or NULL.
const char *find(const char *order, int len, const char *text)
{
    // The search is bounded by len instead of a NUL, so zero bytes inside a binary radio frame do
    // not end it early.
    return (const char *)memmem(order, (size_t)len, text, strlen(text));
}

// Borrows the maintenance port line for one text: the route is switched first and given 100 ms,
// and another 100 ms passes before it is switched back, so the bytes are not cut off by the
// change. The relay status is stored and reported only where the relay feature exists, but the
// text is written either way.
void repeat_mode(const char *text, uint8_t status)
{
    route(1);
    plat_sleep_ms(100);
    radio_calls.write_com1((const uint8_t *)text, (unsigned)strlen(text));
    if (relay_feature()) {
        SetRadioRelayStatus(status);
        SendRadioRepeatStateEvent_msg();
    }
    plat_sleep_ms(100);
    route(0);
}

// Passes the controller's line to the radio unchanged, three times with 100 ms between the writes,
// then gives UART2 back to UART2_OLED. The length stops at the first zero byte or at len.
void air_rate(const char *order, int len)
{
    radio_calls.uart2_ctrl(UART2_RADIO, 1);
    plat_sleep_ms(100);
    const unsigned n = (unsigned)strnlen(order, (size_t)len);
    for (int i = 0; i < 3; i++) {
        if (i > 0)
            plat_sleep_ms(100);
        uart2_bytes(order, n);
    }
    plat_sleep_ms(100);
    radio_calls.uart2_ctrl(UART2_OLED, -1);
}

// Forwards a radio frame; the radio's answer goes to the controller.
void radio_request(const char *p, unsigned n)
{
    // Set before the frame is written, so that a quick answer already finds the flag raised.
    bt_to_radio_wait_ans = 1;
    radio_power_on();
    radio_calls.uart2_ctrl(UART2_RADIO, -1);
    plat_sleep_ms(100);
    uart2_bytes(p, n);
}

// Takes the new channel from a "$$0000" frame found anywhere in the line, stores it in the radio
// configuration and sends the frame on. A frame that is short or refused by DecodeRadioMessage
// changes neither the configuration nor the radio.
void channel_frame(const char *order, int len)
{
    const char *p = find(order, len, "$$0000");
    if (p == NULL)
        return;
    // Bytes from the frame's start to the line's end; with the frame at offset 4 of a 30-byte line
    // this is 26. The length test comes before the fixed offsets up to p[16] are read.
    const int rest = len - (int)(p - order);
    if (rest < RADIO_CHANNEL_FRAME_LEN || !DecodeRadioMessage(p, rest, MSG_$$_00)) {
        printf("radio channel frame too short (%d bytes), not sent\r\n", rest);
        return;
    }
    RadioMsg r;
    memset(&r, 0, sizeof(r));
    // The stored record is read first because the frame supplies only frequency, mode, protocol
    // and power; the other members must keep their values when the whole record is written back.
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &r);
    memcpy(r.frequency_buf, p + 7, 7);
    r.Workmode = (uint8_t)p[14];
    r.Protocol = (uint8_t)p[15];
    r.RadioPower = (uint8_t)p[16];
    SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &r);

    bt_to_radio_wait_ans = 1;
    radio_power_on();
    radio_calls.uart2_ctrl(UART2_RADIO, -1);
    plat_sleep_ms(100);
    // Re-sent every 200 ms until the radio's confirmation clears the timer, for
    // at most 2 s (and at most as many writes as fit in 2 s, should the tick
    // counter stand still).
    radio_$$00_timer = GET_TIMER(0);
    // The count allows 2000 / 200 + 1 = 11 writes. Only RADIO_CHANNEL_FRAME_LEN bytes go out each
    // time, so whatever follows the frame in the line is not sent.
    for (int n = 0; n < 2000 / 200 + 1 && TIMER_STATUS(radio_$$00_timer, 2000) == TIMER_RUNNING; n++) {
        uart2_bytes(p, RADIO_CHANNEL_FRAME_LEN);
        plat_sleep_ms(200);
    }
    radio_calls.save_config();
}

// Shared by the "$$0011" and "$$RS" requests, with kind selecting the check. Everything from the
// match to the end of the line is checked and forwarded, not a fixed length.
void read_or_setting_frame(const char *order, int len, const char *text, int kind)
{
    const char *p = find(order, len, text);
    if (p == NULL)
        return;
    const int rest = len - (int)(p - order);
    if (!DecodeRadioMessage(p, rest, kind)) {
        printf("radio frame %s refused by its check, not sent\r\n", text);
        return;
    }
    radio_request(p, (unsigned)rest);
}

void connector_mode(const char *order, int len)
{
    const char *p = find(order, len, "set lemo ");
    if (p == NULL)
        return;
    // The 9 is the length of "set lemo ", so rest counts what follows it. At least three bytes
    // must remain before the word is compared; a word other than "usb" or "com" changes no pin.
    const int rest = len - (int)(p - order) - 9;
    if (rest < 3)
        return;
    const char *w = p + 9;
    if (memcmp(w, "usb", 3) == 0) {
        beep_up(400, 14, 1);
        tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_LOW);
        tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_LOW);
        Typec_usb_com(1);
    } else if (memcmp(w, "com", 3) == 0) {
        // The two modes set PIN_SEL_USB alike and differ in the PIN_USB_UART level and the
        // Typec_usb_com argument, so these calls have to be changed together.
        beep_up(400, 14, 2);
        tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
        tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_LOW);
        Typec_usb_com(0);
    }
}

// Writes the text six times in all, once after a 500 ms wait and five times after UART2 is
// selected again, then returns UART2 to UART2_OLED.
void modulation(const char *text)
{
    const unsigned n = (unsigned)strlen(text);
    radio_calls.uart2_ctrl(UART2_RADIO, 1);
    plat_sleep_ms(500);
    uart2_bytes(text, n);
    radio_calls.uart2_ctrl(UART2_RADIO, 1);
    for (int i = 0; i < 5; i++)
        uart2_bytes(text, n);
    plat_sleep_ms(100);
    radio_calls.uart2_ctrl(UART2_OLED, -1);
}

} // namespace

// Runs the command numbered entry and returns a code for the caller. Zero stands for missing
// input, an unknown entry, or a repeat or air rate command on a unit without the relay feature.
// The frame commands return their code even when the frame was refused.
int BtRadioPortCommand(int entry, char *order, int len)
{
    if (order == NULL || len <= 0)
        return 0;
    switch (entry) {
    case 8:
        radio_calls.uart2_ctrl(UART2_OLED, 0);
        route(0);
        return -6;
    case 9:
        route(1);
        radio_calls.uart2_ctrl(UART2_OLED, 0);
        return -7;
    case 10:
        route(1);
        radio_calls.uart2_ctrl(UART2_RADIO, 1);
        UartCom1.lemo_updata_flag = 0;
        return 5;
    case 11:
        route(1);
        radio_calls.uart2_ctrl(UART2_OLED, 1);
        UartCom1.lemo_updata_flag = 0;
        return 6;
    case 30:
        repeat_mode("$$01set repet mode\r\n", 1);
        return relay_feature() ? -16 : 0;
    case 31:
        repeat_mode("$$01cancel repet mode\r\n", 0);
        return relay_feature() ? -16 : 0;
    case 32:
        air_rate(order, len);
        return relay_feature() ? -16 : 0;
    case 33:
        channel_frame(order, len);
        return -17;
    case 34:
        read_or_setting_frame(order, len, "$$0011", MSG_$$_READ);
        return -18;
    case 35:
        read_or_setting_frame(order, len, "$$RS", MSG_$$_RSII);
        return -96;
    case 54:
        return -11;
    case 55:
        // The 21 is the text's length with CR LF and without the terminator; it has to follow any
        // change of the text.
        uart2_bytes("$$01set com3 output\r\n", 21);
        plat_sleep_ms(20);
        return 11;
    case 88:
        connector_mode(order, len);
        return -209;
    case 89:
        tca6424_pin_config(PIN_OCB, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
        plat_sleep_ms(10);
        printf("switch cp2102n on \r\n");
        return -300;
    case 90:
        // On a TOVIK_DEV unit the pin is left as it is, yet the code returned is the same.
        if (DevTypeNum != TOVIK_DEV) {
            tca6424_pin_config(PIN_OCB, TCA_PIN_OUTPUT, TCA_PIN_LOW);
            plat_sleep_ms(10);
            printf("switch cp2102n off\r\n");
        }
        return -300;
    case 106:
        modulation("$$01SET LORA\r\n");
        return -10;
    case 107:
        modulation("$$01SET FSK\r\n");
        return -10;
    default:
        return 0;
    }
}
