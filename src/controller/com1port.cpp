// Maintenance commands of the external connector's routing, the bridge to
// UART2, the front panel and internal radio resets and settings, the update
// hand-overs and the factory self-test start.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "board/boardcmd.h"
#include "board/gnss.h"
#include "controller/autotest.h"
#include "controller/com1cmd.h"
#include "core/config.h"
#include "core/ledbeep.h"
#include "core/sharememory.h"
#include "core/tca6424.h"
#include "core/uart.h"
#include "controller/radio.h"
#include "plat_clock.h"
#include "ql_gpio.h"

// Runs the entry numbers handed to Com1PortCommand, mostly by combining three settings: the
// routing line, the owner of UART2 and lemo_updata_flag. Longer sequences sit in helpers whose
// result the switch passes on. Entries share oem_update: 81 sets it, and from then on 79 and 80
// leave the routing line alone.
uint8_t oem_update;

// Routing line: 1 the external connector to the maintenance port, 0 to the
// GNSS board's own port.
static void route(int to_com1)
{
    Ql_GPIO_SetLevel(PINNAME_PCM_CLK, to_com1 ? PINLEVEL_HIGH : PINLEVEL_LOW);
}

static int set_lemo(const char *order)
{
    // The line must contain "set lemo "; 9 is the length of that text, so w starts at the word
    // behind it. A word that begins with neither usb nor com switches nothing.
    const char *w = strstr(order, "set lemo ") + 9;
    if (strncmp(w, "usb", 3) == 0) {
        beep_up(400, 14, 1);
        tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_LOW);
        tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_LOW);
        Typec_usb_com(1);
    } else if (strncmp(w, "com", 3) == 0) {
        beep_up(400, 14, 2);
        tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
        tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_LOW);
        Typec_usb_com(0);
    }
    return 0;
}

// "$$0000" + one letter + 7 characters of frequency + work mode, protocol, power.
static int radio_settings(const char *order, int len)
{
    // Set before the length check, so a frame refused as too short changes it as well.
    bt_to_radio_wait_ans = 4;
    // order[16], the power, is the last byte read, hence 17: the letter is at 6, the frequency at
    // 7 to 13, then one byte each at 14, 15 and 16.
    if (len < 17) {
        printf("radio settings frame too short\r\n");
        return 0;
    }
    RadioMsg r;
    memset(&r, 0, sizeof(r));
    // The stored record is read first so that fields the frame does not carry keep their values;
    // if the read fails, nothing is written back.
    if (GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &r) != 0)
        return 0;
    memcpy(r.frequency_buf, order + 7, 7);
    r.Workmode = (uint8_t)order[14];
    r.Protocol = (uint8_t)order[15];
    r.RadioPower = (uint8_t)order[16];
    SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &r);
    Crale_RadioCtrl(1);
    Crale_Uart2Ctrl(UART2_RADIO, -1);
    plat_sleep_ms(100);
    os_save_config_file();
    return 0;
}

// Hands the maintenance port to the program-update receiver: bytes not read
// yet belong to the old conversation and are dropped.
static int eg25_update(void)
{
    // Moving the read index up to the write index empties the buffer; the lock keeps both indexes
    // steady meanwhile.
    pthread_mutex_lock(&Com1Info.buf_mutex);
    Com1Info.r_index = Com1Info.w_index;
    pthread_mutex_unlock(&Com1Info.buf_mutex);
    DO20_upflag = 1;
    Crale_Uart2Ctrl(UART2_OLED, 0);
    route(1);
    return 0;
}

static int board_flash_handover(void)
{
    // Set before the resets, so that entries 79 and 80 cannot pull the routing line back to the
    // maintenance port once it is given to the board.
    oem_update = 1;
    GNSS_WriteCMDToOEM("reset\r\n", 7);
    route(0);
    OEM_HWRESET();
    Crale_Uart2Ctrl(UART2_OLED, 0);
    GNSS_WriteCMDToOEM("reset\r\n", 7);
    return 0;
}

int Com1PortCommand(int entry, char *order, int len, char *Abuff)
{
    (void)Abuff;
    switch (entry) {
    case 17:
        return set_lemo(order);
    case 24:
        route(1);
        Crale_Uart2Ctrl(UART2_RADIO, 1);
        UartCom1.lemo_updata_flag = 0;
        return 1;
    case 25:
        route(1);
        Crale_Uart2Ctrl(UART2_OLED, 1);
        UartCom1.lemo_updata_flag = 0;
        return 1;
    case 26:
        route(1);
        autotest_start_service();
        return 0;
    case 27:
        Crale_Uart2Ctrl(UART2_OLED, 0);
        route(0);
        return 1;
    case 28:
        Crale_Uart2Ctrl(UART2_OLED, 0);
        route(1);
        return 1;
    case 38:
        route(1);
        // Routing, flag and UART2 owner are in place before the 10 ms power pulse, so they already
        // hold when it ends. Entry 39 keeps the same order, with its pulse going 0 then 1.
        UartCom1.lemo_updata_flag = 3;
        Crale_Uart2Ctrl(UART2_OLED, 1);
        lcd_power_ctrl(1);
        plat_sleep_ms(10);
        lcd_power_ctrl(0);
        return 1;
    case 39:
        route(1);
        UartCom1.lemo_updata_flag = 4;
        Crale_Uart2Ctrl(UART2_RADIO, 1);
        Crale_RadioCtrl_temp(0);
        plat_sleep_ms(10);
        Crale_RadioCtrl_temp(1);
        return 1;
    case 40:
        bt_to_radio_wait_ans = 4;
        return 1;
    case 41:
        return radio_settings(order, len);
    case 42:
    case 43:
    case 44:
    case 45:
        return GetRadioRelayFeature() == 1 ? 1 : 0;
    case 54:
        return eg25_update();
    case 79:
        if (oem_update)
            return 0;
        route(1);
        printf("The oem board is about to reset!\r\n");
        return 1;
    case 80:
        if (!oem_update)
            route(1);
        return 0;
    case 81:
        return board_flash_handover();
    case 92:
        UartCom1.lemo_updata_flag = 2;
        return 0;
    case 102:
        // The lengths count CR LF but not the closing NUL: 17 + 2 = 19 here and 19 + 2 = 21 below.
        WriteMsgToUartx(&Uart2Info, (unsigned char *)"$$01log radioinfo\r\n", 19);
        WriteMsgToUartx(&Uart2Info, (unsigned char *)"$$01set com3 output\r\n", 21);
        return 0;
    default:
        return 0;
    }
}
