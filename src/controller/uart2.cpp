// UART2: the line shared by the front panel, the internal radio and the laser
// range finder; its thread, the line switch, message 904 to the panel, the
// panel's text commands, the relay automatics and the panel and radio
// transfer steps.
#include "controller/uart2.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "board/boardcmd.h"
#include "board/gnss.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "controller/radio.h"
#include "controller/hostinfo.h"
#include "core/config.h"
#include "core/device.h"
#include "core/monitor.h"
#include "core/power.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "core/tca6424.h"
#include "core/uart.h"
#include "net/errcode.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "ql_modem.h"
#include "record/record.h"
#include "tilt/laser.h"
#include "update/uart2flash.h"
#include "util/common.h"

// Runs one serial line that several devices take turns on. UART2_Thread opens the port, starts the
// reader threads and then loops with a pause of a second: DISPLAY_M904_Func sends the host
// information to the board and runs a pending transfer, then M925ToDisplayInfo gathers the
// receiver's state in PanelShowInfo, runs the relay automatics and sends the frame. Panel text
// enters through HandlePanelCommand and changes the stored configuration, relay_flag and the radio
// power. UartCom1.lemo_updata_flag joins the update steps to the loop: a step raises it and waits
// for a result byte, and no panel frame goes out until it is 0 again.
PanelInfo PanelShowInfo;
// The device the line is switched to. Crale_Uart2Ctrl keeps it in step with the stored channel and
// the pins.
UART2_SELECT lemo_to_uhf_lcd = UART2_RADIO;
// 0 when not relaying, 1 when the panel turned it on, 2 when relay_automatics started it. The
// panel gets the value as RelayMode.
uint8_t relay_flag;
// Failed tries in a row, shared by the panel and radio transfers. Each sets it back to 0 on
// success or when it gives up.
uint8_t uart2_transfer_failures;

// Physical expander pins that switch UART2 on models with a front panel.
#define PIN_UART2_SEL_PANEL 19
#define PIN_UART2_SEL_RADIO 20
#define CSQ_UNKNOWN 99

/* ---------------- what this module reaches ---------------- */

static int write_uart2(const uint8_t *p, unsigned n)
{
    return WriteMsgToUartx(&Uart2Info, (unsigned char *)p, n);
}
static int write_board(const uint8_t *p, unsigned n)
{
    return Write_Msg_To_Uart(&GNSSUartInfo, (const char *)p, n);
}
static void expander_pin(unsigned pin, int level)
{
    io_extend_config(pin, TCA_PIN_PUTDEF, level ? TCA_PIN_HIGH : TCA_PIN_LOW);
}
static int sim_present(void)
{
    // The presence pin is active low: level 0 means a card is in, and any other result counts as
    // no card.
    return Ql_GPIO_GetLevel(PINNAME_USIM_PRESENCE) == 0;
}
static int board_cmd(const char *cmd, unsigned n)
{
    return GNSS_WriteCMDToOEM(cmd, n);
}

// The entries are matched by position, so their order must be that of the fields in Uart2Calls.
static const Uart2Calls uart2_default_calls = {
    write_uart2,
    write_board,
    board_cmd,
    GNSS_CancelStationMode,
    os_save_config_file,
    PostMonitorOperate,
    send_event_msg,
    expander_pin,
    Crale_RadioCtrl,
    lcd_power_ctrl,
    Storage_DeviceFormat,
    SystemBeep,
    SendLogRecordCommandToOEMBoard,
    encode_cmpversion_msg,
    ReadFirmwareDataForUpdate,
    ReadFirmwareDataForUpdate_newprotocol,
    Velmar_UartTest_Send,
};
Uart2Calls uart2_calls = uart2_default_calls;

void Uart2_Calls_Default(void)
{
    uart2_calls = uart2_default_calls;
}

static void board_text(const char *cmd)
{
    uart2_calls.board_cmd(cmd, (unsigned)strlen(cmd));
}

static void line(const char *text)
{
    printf("%s\r\n", text);
}

/* ---------------- configuration bytes ---------------- */

static uint8_t relay_enable(void)
{
    // The value returned when the read leaves v alone: relaying then counts as not enabled.
    uint8_t v = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_OEM_RELAY, &v);
    return v;
}

static void set_relay_enable(uint8_t v)
{
    SetReceiverConfigParaToShareMemory(ENTRY_OEM_RELAY, &v);
}

static uint8_t work_mode(void)
{
    uint8_t v = ROVER_MODE;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &v);
    return v;
}

static void set_channel_select(uint8_t v)
{
    Uart2ConfigInfo u;
    memset(&u, 0, sizeof(u));
    // The record is read, changed in one field and written back, so its other fields, such as
    // GNSS_Enable, survive. After a failed read nothing is written, since the zeroed copy would
    // wipe them.
    if (GetReceiverConfigParaFromShareMemory(ENTRY_UART2_CONFIG, &u) != 0)
        return;
    u.Channel_Select = v;
    SetReceiverConfigParaToShareMemory(ENTRY_UART2_CONFIG, &u);
}

/* ---------------- the line switch ---------------- */

void Crale_Uart2Ctrl(UART2_SELECT Choose_num, int transfor)
{
    // Any other value, such as the -1 passed in this file, leaves lemo_to_uart2 as it is.
    if (transfor == 0 || transfor == 1)
        UartCom1.lemo_to_uart2 = transfor;
    if (Choose_num == UART2_RADIO) {
        set_channel_select(1);
        lemo_to_uhf_lcd = UART2_RADIO;
        if (DevCheckLcd()) {
            // The pin of the device being left goes low before the other goes high, so this
            // sequence never drives both high together. The panel branch below keeps the same
            // order.
            uart2_calls.expander_pin(PIN_UART2_SEL_PANEL, 0);
            uart2_calls.expander_pin(PIN_UART2_SEL_RADIO, 1);
        }
        return;
    }
    // Without a panel the request is dropped here, and the stored channel, the state and the pins
    // stay as they were.
    if (!DevCheckLcd())
        return;
    set_channel_select(0);
    lemo_to_uhf_lcd = UART2_OLED;
    uart2_calls.expander_pin(PIN_UART2_SEL_RADIO, 0);
    uart2_calls.expander_pin(PIN_UART2_SEL_PANEL, 1);
}

UART2_SELECT get_Uart2_state(void)
{
    return lemo_to_uhf_lcd;
}

/* ---------------- the port ---------------- */

static int open_uart2(int speed)
{
    // A second call (start-up, then the thread) does not leak the first descriptor.
    if (Uart2Info.fd >= 0)
        close(Uart2Info.fd);
    Init_UartInfo(&Uart2Info);
    Uart2Info.fd = Open_Uart_Port(UART2);
    if (Uart2Info.fd < 0)
        return -1;
    return Set_Uart_Port(Uart2Info.fd, speed, 8, 'N', 1, 0);
}

int Radio_InitUartPort(void)
{
    return open_uart2(115200);
}

int LASER_InitUartPort(int nspeed)
{
    return open_uart2(nspeed);
}

/* ---------------- relaying ---------------- */

void relay_mode_ctrl(uint8_t enable)
{
    // Covers the stored enable, the board and the saved configuration only. Callers look after
    // relay_flag and the radio power themselves.
    set_relay_enable(enable);
    board_text(enable ? "set relayrtcmv3 on com3\r\n" : "set relayrtcmv3 off com3\r\n");
    uart2_calls.save_config();
}

/* ---------------- message 904 ---------------- */

// A text into a fixed field: at most size - 1 bytes, the rest zeros.
static void put_text(char *field, size_t size, const char *text)
{
    memset(field, 0, size);
    // The last byte stays zero and ends the text. size must be at least 1, because size - 1 would
    // wrap round for 0.
    memcpy(field, text, strnlen(text, size - 1));
}

static uint8_t capped_percent(int percent)
{
    // 99 and above show as 100, while 98 stays 98.
    return (uint8_t)(percent > 98 ? 100 : percent);
}

static void event(uint8_t id, int v)
{
    uart2_calls.send_event(id, (int8_t)v, 0);
}

// The relay automatics: start relaying network corrections to the radio once
// the rover is fixed, stop when the data link leaves the network.
static void relay_automatics(uint8_t link, uint8_t quality, uint8_t mode)
{
    const bool net_link = link == 4 || link == 5;
    // relay_flag must be 0, so the start happens once and not on every pass while the fix lasts.
    // The stored enable must be 1 as well, and fix status 4 and 15 both count.
    if (net_link && (quality == 4 || quality == 15) && relay_enable() == 1 && relay_flag == 0) {
        relay_flag = 2;
        if (mode == ROVER_MODE || mode == SINGLE_MODE)
            uart2_calls.cancel_station();
        board_text("set relayrtcmv3 on com3\r\n");
    }
    // Stops relaying that the panel turned on as well as the automatic kind. relay_mode_ctrl(0)
    // also clears the stored enable, so relaying does not come back with the network link until it
    // is enabled again.
    if (relay_flag != 0 && !net_link) {
        relay_flag = 0;
        uart2_calls.radio_power(0);
        relay_mode_ctrl(0);
    }
}

static float record_interval_seconds(int8_t x)
{
    // A positive value is outputs per second, otherwise the magnitude is seconds: 5 gives 0.2, -10
    // gives 10 and 0 gives 0.
    return x > 0 ? 1.0f / (float)x : (float)abs((int)x);
}

static uint8_t low_byte_of_hours(float hours)
{
    // Converting a float that uint32_t cannot hold is undefined, so such values, NaN included,
    // become 0 first. In range, 24.5 gives 24 and 256 gives 0, since only the low byte is kept.
    if (!isfinite(hours) || hours < 0.0f || hours >= 4294967296.0f)
        return 0;
    return (uint8_t)((uint32_t)hours & 0xFF);
}

static void fill_panel_info(void)
{
    PanelInfo &p = PanelShowInfo;
    M925Info m925;
    ZDAInfo zda;
    GGAInfo gga;
    // Zeroed first, so that a record the read does not fill shows as zeros and not as stack
    // contents.
    memset(&m925, 0, sizeof(m925));
    memset(&zda, 0, sizeof(zda));
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_M925, &m925);
    GetGNSSInfoFromShareMemory(ENTRY_ZDA, &zda);
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    const uint8_t mode = work_mode();
    const uint8_t link = GetDataLink();

    // An unusable time becomes 0 before the casts to int below. The number is read as hhmmss:
    // 123456 gives hour 12, leaves 3456, and that splits into minute 34 and second 56.
    const float utc = isfinite(zda.utc) && zda.utc >= 0.0f && zda.utc < 1e6f ? zda.utc : 0.0f;
    p.utcHour = (uint8_t)(int)(utc / 10000.0f);
    const int hms = (int)utc % 10000;
    p.utcMinute = (uint8_t)(hms / 100);
    p.utcSecond = (uint8_t)(hms % 100);
    // Fix status 7 takes precedence over the work mode in the M925 header.
    p.WorkMode = gga.fix_status == 7 ? 1 : m925.msg_header.work_mode;
    event(EVENT_ID_DiffDataType, get_diff_type());
    p.Quality = gga.fix_status;
    // Satellites and dilution from the GGA record, the one the board fills.
    p.UsedSatNum = (uint8_t)(gga.fix_satellite > 255 ? 255 : gga.fix_satellite);
    p.TrackedSatNum = p.UsedSatNum;
    p.IsStaticMode = GetReceiverRecUsrState(1);
    p.PDOP = isfinite(gga.hdop) ? gga.hdop : 0.0f;
    p.fStatiSample = 1.0f;
    float all = 0, free_mb = 0;
    GetMonitorParaFromShareMemory(ENTRY_ALL_SPACE, &all);
    GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &free_mb);
    p.fTotalSpace = all / 1000.0f;
    // The negated test catches NaN too. A total under 7, or the 0 that stands when nothing was
    // read, shows 7.4 for both figures, so the available space is a measured one only in the other
    // branch.
    if (!(p.fTotalSpace >= 7.0f)) {
        p.fTotalSpace = 7.4f;
        p.fAvailableSpace = 7.4f;
    } else {
        p.fAvailableSpace = free_mb / 1000.0f;
    }

    DataCallConfig call;
    memset(&call, 0, sizeof(call));
    GetReceiverConfigParaFromShareMemory(ENTRY_CALL_CONFIG, &call);
    memset(p.strApn_Gprs, 0, sizeof(p.strApn_Gprs));
    memcpy(p.strApn_Gprs, call.apn, strnlen(call.apn, sizeof(p.strApn_Gprs)));
    uint32_t ip[IP_L] = {0, 0, 0, 0};
    uint32_t port = 0;
    // Link 3 shows the caster of the server configuration. Every other link shows the client's
    // server, even when no network link is in use.
    if (link == 3) {
        NtripServerConfig ns;
        memset(&ns, 0, sizeof(ns));
        GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
        memcpy(ip, ns.CasterIP, sizeof(ip));
        port = ns.CasterPort;
    } else {
        NtripClientConfig nc;
        memset(&nc, 0, sizeof(nc));
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
        memcpy(ip, nc.ServerIP, sizeof(ip));
        port = nc.ServerPort;
    }
    char text[64];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", (unsigned)ip[0], (unsigned)ip[1], (unsigned)ip[2],
             (unsigned)ip[3]);
    put_text(p.strIpAddr_Gprs, sizeof(p.strIpAddr_Gprs), text);
    p.Baud_Com1 = 38400;
    p.Port_Gprs = (uint16_t)port;
    const int sim = sim_present();
    // Without a card Signal_Gprs is not written and keeps its last value; SimStatus tells the
    // panel that no card is in.
    if (sim) {
        int csq = 0;
        // DevCheckNet comes first, so the modem is not asked when it reports no network. A failed
        // query, the unknown value 99 and anything outside 16 bits all show as 0.
        if (!DevCheckNet() || QL_NW_GetCSQ(&csq) != 0 || csq == CSQ_UNKNOWN || csq < 0 || csq > 0xFFFF)
            csq = 0;
        p.Signal_Gprs = (uint16_t)csq;
    }
    p.BatElcQtyA = capped_percent(bat_get(&bat_msg.bat1_percent));
    p.BatElcQtyB = capped_percent(bat_get(&bat_msg.bat2_percent));
    p.DataLink = link;
    event(EVENT_ID_DataLink, link);
    p.bChargeMode = (uint8_t)bat_get(&bat_msg.bat_flag);
    WlanConfig wlan;
    memset(&wlan, 0, sizeof(wlan));
    GetReceiverConfigParaFromShareMemory(ENTRY_WLAN_CONFIG, &wlan);
    p.bWifiEnable = wlan.sw;
    p.SmartbaseSts = mode == SMART_STATION_MODE ? 1 : 0;
    p.IsTempAlarm = bat_get(&bat_temperature_too_hl) != 0 ? 1 : 0;
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    memset(p.strRadioFre, 0, sizeof(p.strRadioFre));
    memcpy(p.strRadioFre, radio.frequency_buf, 7);
    p.strRadioMode = radio.Workmode;
    p.strRadioProt = radio.Protocol;
    p.strRadioPower = radio.RadioPower;
    Uart2ConfigInfo u2;
    memset(&u2, 0, sizeof(u2));
    GetReceiverConfigParaFromShareMemory(ENTRY_UART2_CONFIG, &u2);
    p.AutoStartDev = u2.GNSS_Enable;
    p.chargeStatus = (uint8_t)bat_get(&bat_msg.charge_status);
    event(EVENT_ID_BatteryAStatus, p.BatElcQtyA);
    event(EVENT_ID_BatteryBStatus, p.BatElcQtyB);
    event(EVENT_ID_STATIC, GetReceiverRecUsrState(1));
    p.openDevFlag = init_over != 0 ? 1 : 0;
    p.SimStatus = sim ? 1 : 0;
    // Must run before RelayMode is copied on the next line, so that the frame carries the state
    // just decided.
    relay_automatics(link, gga.fix_status, mode);
    p.RelayMode = relay_flag;
    RecFileConfig rec;
    memset(&rec, 0, sizeof(rec));
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec);
    p.RecInterval = record_interval_seconds(rec.RecDSPara.EPH[0].Interval);
    p.SampleInternal = low_byte_of_hours(rec.RecInterval);
    p.isLoop = rec.RecCircular;
    p.Err_code = Err_Code;
    p.RestartFlag = 0;
    p.Radio_enable = GetRadio_Enable();
    p.update_infor = (uint16_t)get_update_info();
    p.update_sate = (int8_t)get_update_state();
    p.dev_type = (uint8_t)DevTypeNum;
}

void M925ToDisplayInfo(void)
{
    // Filled on every call, panel or not, because this step also sends the status events and
    // drives the relay automatics. Only the write at the end depends on the panel.
    fill_panel_info();
    uint8_t frame[PANEL_FRAME_LEN];
    ReceiverFrameHeader(frame, M904B_MSG_ID, PANEL_INFO_LEN);
    memcpy(frame + RECEIVER_FRAME_HEAD, &PanelShowInfo, PANEL_INFO_LEN);
    // The payload must be in place before the frame is sealed; the result is the number of bytes
    // to send.
    const int n = ReceiverFrameSeal(frame, PANEL_INFO_LEN);
    // A frame sent during a transfer would land among the image data, and with the line switched
    // to the radio it would reach the wrong device.
    if (DevCheckLcd() && get_Uart2_state() == UART2_OLED && UartCom1.lemo_updata_flag == 0)
        uart2_calls.write_uart2(frame, (unsigned)n);
}

/* ---------------- transfers ---------------- */

static void remove_image(const char *name)
{
    std::string path = std::string(uart2_update_dir) + "/" + name;
    // The result is ignored: an image that is not there needs no removing.
    unlink(path.c_str());
}

static void panel_power_pulse(void)
{
    uart2_calls.lcd_power(1);
    plat_sleep_ms(100);
    uart2_calls.lcd_power(0);
}

static void panel_transfer_step(void)
{
    if (!is_update(UPDATEOP_LCD) || !DevCheckLcd()) {
        // A skip reports 1, the same as success. The caller in hand_over waits for a value other
        // than 0 and would otherwise wait for ever.
        lcd_update_succ = 1;
        remove_image("LCD.bin");
        remove_image("Jorv_LCD.bin");
        line("**********skip update stm32 LCD .....");
        UartCom1.lemo_updata_flag = 0;
        return;
    }
    line("********** updateing stm32 LCD  .....");
    // Cleared before the first handshake, so that an old answer does not end the wait below.
    start_flag = 0;
    // A completion left from an earlier transfer is not this one's.
    finish = 0;
    Crale_Uart2Ctrl(UART2_OLED, -1);
    // Held from here to the unlock at the end, so that others taking uart_mutex stay off the line
    // during the transfer. A return added in between would leave it locked.
    pthread_mutex_lock(&Uart2Info.uart_mutex);
    lcd_update_succ = 0;
    set_web_update_state(UPDATE_STATE_LCD);
    panel_power_pulse();
    uart2_calls.panel_handshake();
    plat_sleep_ms(10);
    int count = 0;
    // Repeats the handshake every 10 ms until start_flag is set. Counts 100, 200 and 300 pulse the
    // power again and 300 ends the wait, about 3.3 s in all. The transfer is then tried even if no
    // answer came.
    while (start_flag == 0) {
        uart2_calls.panel_handshake();
        plat_sleep_ms(10);
        count++;
        if (count % 100 == 0)
            panel_power_pulse();
        if (count >= 300)
            break;
    }
    if (uart2_calls.panel_transfer() == 0) {
        lcd_update_succ = 1;
        uart2_transfer_failures = 0;
        remove_image("Bresk_LCD.bin");
        line("**********update stm32 LCD success!!!!.....");
        set_update_result(UPDATEOP_LCD, 1);
        UartCom1.lemo_updata_flag = 0;
    } else {
        // Holds the count before this failure. The first two failures give 0 and 1 and leave the
        // flag at 1, so the next pass of the thread tries again; the third gives 2 and ends with
        // result 2.
        const uint8_t before = uart2_transfer_failures++;
        if (before >= 2) {
            uart2_transfer_failures = 0;
            lcd_update_succ = 2;
            UartCom1.lemo_updata_flag = 0;
        }
        line("**********update stm32 LCD failed.....");
    }
    pthread_mutex_unlock(&Uart2Info.uart_mutex);
}

static void radio_transfer_step(void)
{
    if (!is_update(UPDATEOP_RADIO) || !DevCheckRadio()) {
        radio_update_succ = 1;
        line("**********skip update RADIO ....\r");
        remove_image("Nusk.bin");
        remove_image("Pelko.bin");
        UartCom1.lemo_updata_flag = 0;
        return;
    }
    const int r = uart2_calls.radio_transfer();
    if (r == 0) {
        radio_update_succ = 1;
        uart2_transfer_failures = 0;
        line("**********update stm32 RADIO success 11.....\r");
        // Gives the line back to the panel. On a unit without one the call returns early and the
        // line stays with the radio.
        Crale_Uart2Ctrl(UART2_OLED, -1);
        UartCom1.lemo_updata_flag = 0;
        set_update_result(UPDATEOP_RADIO, 1);
        return;
    }
    const uint8_t before = uart2_transfer_failures++;
    // The old count is compared, so the sixth failure in a row (before = 5) ends the tries, and -2
    // ends them at once. Otherwise the flag stays at 2 and the next pass tries again.
    if (before > 4 || r == -2) {
        radio_update_succ = 2;
        uart2_transfer_failures = 0;
        line("**********update stm32 RADIO ending 22.....\r");
        Crale_Uart2Ctrl(UART2_OLED, -1);
        UartCom1.lemo_updata_flag = 0;
        set_update_result(UPDATEOP_RADIO, 0);
    }
    line("**********update stm32 RADIO failed.....\r");
}

void DISPLAY_M904_Func(void)
{
    uint8_t host[256];
    memset(host, 0, sizeof(host));
    const int n = SendHostInfoToOEMBoard((char *)host);
    // Keeps the host text off the board's port while a board update is set.
    if (n > 0 && !is_update(UPDATEOP_GNSS))
        uart2_calls.write_board(host, (unsigned)n);
    // The transfer runs on the calling thread, so the whole loop, the panel frames included,
    // stands still until it returns.
    switch (UartCom1.lemo_updata_flag) {
    case 1:
        panel_transfer_step();
        break;
    case 2:
        radio_transfer_step();
        break;
    default:
        break;
    }
}

static int hand_over(unsigned char *result, int flag)
{
    *result = 0;
    // Raised only after the result is cleared. The other way round, a quick finish could be wiped
    // out and the wait below would not end.
    UartCom1.lemo_updata_flag = flag;
    // There is no time limit, so UART2_Thread must be running, and a call from that thread itself
    // would never return. The atomic load makes each round read the byte afresh.
    while (__atomic_load_n(result, __ATOMIC_ACQUIRE) == 0)
        plat_sleep_ms(100);
    return *result;
}

int uart2_radio_update_step(void)
{
    // Returns 1 when the transfer succeeded or was skipped, 2 when it was given up.
    return hand_over(&radio_update_succ, 2);
}

int uart2_panel_update_step(void)
{
    return hand_over(&lcd_update_succ, 1);
}

/* ---------------- the panel's text commands ---------------- */

// The three words after "set static on": a (outputs per second below 1, else
// seconds between outputs), b (file interval, hours) and c (circular 0 or 1).
// 1 with the values, 0 when the words are absent, -1 when they are unusable.
static int static_on_words(const char *after, int8_t *interval, float *hours, uint8_t *circular)
{
    // The whole rest of the line: a word is never cut short.
    std::string copy(after);
    char *save = NULL;
    const char *w[3] = {NULL, NULL, NULL};
    int k = 0;
    // strtok_r writes zeros into the text it cuts, which is why it works on the copy. Words after
    // the third are ignored.
    for (char *t = strtok_r(&copy[0], " \t\r\n", &save); t != NULL && k < 3; t = strtok_r(NULL, " \t\r\n", &save))
        w[k++] = t;
    if (k < 3)
        return 0;
    char *end = NULL;
    const double a = strtod(w[0], &end);
    // The test of *end refuses a number with anything attached, such as "5x".
    if (end == w[0] || *end != '\0' || !isfinite(a) || a <= 0.0)
        return -1;
    // The reverse of record_interval_seconds: 0.2 becomes 5 outputs per second, 30 becomes -30 for
    // one output every 30 seconds. The cast below drops fractions, so 0.3 gives 3.
    const double rate = a < 1.0 ? 1.0 / a : -a;
    // Checked before the cast, since int8_t cannot hold the result: 200 seconds would be -200, and
    // 0.005 would be 200.
    if (rate > 127.0 || rate < -127.0)
        return -1;
    const double b = strtod(w[1], &end);
    if (end == w[1] || *end != '\0' || !isfinite(b) || b < 0.0 || b > 1e6)
        return -1;
    const long c = strtol(w[2], &end, 10);
    if (end == w[2] || *end != '\0' || (c != 0 && c != 1))
        return -1;
    *interval = (int8_t)rate;
    *hours = (float)b;
    *circular = (uint8_t)c;
    // The outputs are set only after all three words have passed, so a refusal leaves the caller's
    // values alone.
    return 1;
}

static void data_stream_update(void)
{
    uint8_t one = 1;
    SetMonitorParaToShareMemory(ENTRY_DSPARA_UPDATE, &one);
}

static int cmd_static_on(const char *at)
{
    int8_t interval = 1;
    float hours = 0;
    uint8_t circular = 0;
    // at points to the command inside the line, so text in front of it plays no part.
    const int words = static_on_words(at + strlen("set static on"), &interval, &hours, &circular);
    if (words < 0) {
        printf("panel: \"set static on\" refused: the interval, file hours or circular flag is not usable\r\n");
        return 0;
    }
    RecFileConfig rec;
    memset(&rec, 0, sizeof(rec));
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec);
    // These fields are set afresh whatever was stored: one output per second, file interval 0, not
    // circular. Usable words replace them below, and the rest of the record is kept.
    rec.FileType = 1;
    rec.RecMode = 0;
    rec.RecInterval = 0;
    rec.RecCircular = 0;
    rec.RecDSPara.Switch.Enable = 1;
    rec.RecDSPara.EPH[0].Interval = 1;
    if (words == 1) {
        rec.RecDSPara.EPH[0].Interval = interval;
        rec.RecInterval = hours;
        rec.RecCircular = circular;
    }
    // Stored before the operation is posted, so that its handler finds the new settings.
    SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &rec);
    uart2_calls.post_operate(ENTRY_REC1_OP);
    SetReceiverRecUsrState(1, 1);
    uart2_calls.beep(300);
    data_stream_update();
    return 1;
}

static int cmd_static_off(void)
{
    uart2_calls.unlog_record(1);
    uart2_calls.post_operate(ENTRY_REC1_OP);
    SetReceiverRecUsrState(1, 0);
    data_stream_update();
    return 1;
}

static int cmd_compversion(void)
{
    const uint8_t radio = DevCheckRadio(), lcd = DevCheckLcd();
    // Goes on only if both checks give 0 or 2. Any other value for either device sends nothing and
    // counts as not done.
    if ((radio != 0 && radio != 2) || (lcd != 0 && lcd != 2))
        return 0;
    uart2_calls.cmpversion(2);
    return 1;
}

static void station_stop_if_smart(void)
{
    if (work_mode() != SMART_STATION_MODE)
        return;
    uint8_t stop = STATION_STOP;
    SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &stop);
    // Leaves the station a second to stop before the caller goes on to the radio.
    plat_sleep_ms(1000);
}

static int cmd_relay_on(void)
{
    // A flag other than 0 keeps relay_automatics from starting relaying a second time as its own.
    relay_flag = 1;
    set_relay_enable(1);
    uart2_calls.post_operate(ENTRY_UART2_OP);
    station_stop_if_smart();
    const uint8_t link = GetDataLink();
    // The radio is powered only on a network link. On any other link relay_automatics ends the
    // relaying on its next pass.
    if (link == 4 || link == 5) {
        uart2_calls.radio_power(1);
        uart2_calls.save_config();
    }
    return 1;
}

static int cmd_datalink_radio_on(void)
{
    station_stop_if_smart();
    // While relaying, the data link has to stay on the network: setting it to 1 would make
    // relay_automatics stop. So only the radio is powered here; without relaying the radio becomes
    // the data link itself.
    if (relay_flag != 0) {
        const uint8_t link = GetDataLink();
        if (link == 4 || link == 5) {
            uart2_calls.radio_power(1);
            uart2_calls.save_config();
        }
    } else {
        SetDataLink(1);
        uart2_calls.radio_power(1);
        uart2_calls.save_config();
    }
    return 1;
}

static int cmd_relay_off(void)
{
    // Nothing to turn off: relay_flag, the data link and the radio power stay as they are, and the
    // command counts as not done.
    if (relay_enable() != 1)
        return 0;
    set_relay_enable(0);
    uart2_calls.post_operate(ENTRY_UART2_OP);
    relay_mode_ctrl(0);
    // Only a radio data link (1) is dropped; a network link stays in use.
    if (GetDataLink() == 1)
        SetDataLink(0);
    relay_flag = 0;
    uart2_calls.radio_power(0);
    uart2_calls.save_config();
    return 1;
}

static int cmd_datalink_radio_off(void)
{
    if (GetDataLink() == 1)
        SetDataLink(0);
    // The stored relay enable is left alone, unlike in cmd_relay_off, so relay_automatics may
    // start relaying again on a network link with a fix.
    relay_flag = 0;
    uart2_calls.radio_power(0);
    uart2_calls.post_operate(ENTRY_RADIO_OP);
    return 1;
}

int HandlePanelCommand(char *text, int len)
{
    if (text == NULL || len <= 0)
        return 0;
    // The line as a terminated text of its own (a line may hold zero bytes).
    std::string s(text, (size_t)len);
    // strstr stops at the first zero byte, so a command behind one is not found.
    const char *l = s.c_str();
    // The index here is the case number in the switch below and the loop bound is 8, so a new
    // entry needs all three changed. Only the first entry found is carried out. Entries ending in
    // CR LF match only with the line end present.
    static const char *const first[] = {
        "FORMATNANDFLASH\r\n", "set static on", "set static off", "log compversion",
        "freset\r\n", "exit auto start\r\n", "set auto start\r\n", "set turn on relay",
    };
    // Looked for separately from the table above, so one text can carry several of these besides a
    // command from there. They run in this order.
    static const char *const others[] = {"set datalink radio on", "set turn off relay", "set datalink radio off"};
    int hit = -1;
    for (int i = 0; i < 8 && hit < 0; i++)
        if (strstr(l, first[i]) != NULL)
            hit = i;
    bool other[3];
    bool any = hit >= 0;
    for (int i = 0; i < 3; i++) {
        other[i] = strstr(l, others[i]) != NULL;
        any = any || other[i];
    }
    // Other traffic leaves here, so the refusal below is printed only for text that holds a
    // command.
    if (!any)
        return 0;
    // Only the panel gives these commands: never from the radio or another
    // device on the line, nor from a panel not identified yet.
    if (get_Uart2_state() != UART2_OLED || DevCheckLcd() != LCD_DETECTED) {
        printf("panel command refused: UART2 is not switched to an identified panel\r\n");
        return 0;
    }
    // Counts the commands carried out; one that is refused adds 0.
    int done = 0;
    switch (hit) {
    case 0:
        uart2_calls.format_card();
        done++;
        break;
    case 1:
        done += cmd_static_on(strstr(l, first[1]));
        break;
    case 2:
        done += cmd_static_off();
        break;
    case 3:
        done += cmd_compversion();
        break;
    case 4:
        uart2_calls.post_operate(ENTRY_RESTORE_OP);
        done++;
        break;
    case 5:
        SetGNSS_Enable(0);
        uart2_calls.post_operate(ENTRY_UART2_OP);
        done++;
        break;
    case 6:
        SetGNSS_Enable(1);
        uart2_calls.post_operate(ENTRY_UART2_OP);
        done++;
        break;
    case 7:
        done += cmd_relay_on();
        break;
    default:
        break;
    }
    if (other[0])
        done += cmd_datalink_radio_on();
    if (other[1])
        done += cmd_relay_off();
    if (other[2])
        done += cmd_datalink_radio_off();
    return done;
}

/* ---------------- the thread ---------------- */

static pthread_t Uart2_Thread[UART2_THREAD_NUM];

static void start_reader(int slot, void *(*body)(void *), void *arg, const char *err)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Each reader gets 128 KiB of stack, so large buffers in the thread bodies belong in static
    // storage.
    pthread_attr_setstacksize(&attr, 128 * 1024);
    // A failure is only printed; the caller goes on without that reader. arg must outlive the
    // thread, as the global Uart2Info does.
    if (pthread_create(&Uart2_Thread[slot], &attr, body, arg) != 0)
        printf("[ERROR] %s\r\n", err);
    pthread_attr_destroy(&attr);
}

static const char LCD_VERSION_QUERY[] = "$$01log lcd version\r\n";

void *UART2_Thread(void *arg)
{
    (void)arg;
    // The port is opened before any reader starts, and laser detection finishes before
    // Laser_Read_Thread is created, so no reader started here takes part in it.
    if (DevTypeNum == TOVIK_DEV) {
        LASER_InitUartPort(19200);
        LaserDetectModule();
    } else {
        Radio_InitUartPort();
    }
    if (DevTypeNum == TOVIK_DEV) {
        start_reader(0, Laser_Read_Thread, NULL, "Create Laser_Read_Thread handle thread failed!");
    } else {
        start_reader(0, Radio_Read_Thread, NULL, "Create Radio_Read_Thread failed!");
        start_reader(1, Radio_Handle_Thread, &Uart2Info, "Create Radio_Handle_Thread failed!");
        if (DevCheckLcd()) {
            // The line has to be on the panel before the version query goes out; the pause gives
            // the switch 20 ms to take effect.
            Crale_Uart2Ctrl(UART2_OLED, -1);
            plat_sleep_ms(20);
            // The length leaves out the terminating zero. The query is sent twice, 20 ms apart.
            uart2_calls.write_uart2((const uint8_t *)LCD_VERSION_QUERY, sizeof(LCD_VERSION_QUERY) - 1);
            plat_sleep_ms(20);
            uart2_calls.write_uart2((const uint8_t *)LCD_VERSION_QUERY, sizeof(LCD_VERSION_QUERY) - 1);
        }
    }
    printf("\r\n%s id:%ld\r\n", "UART2_Thread", (long)syscall(SYS_gettid));
    for (unsigned pass = 1;; pass++) {
        DISPLAY_M904_Func();
        M925ToDisplayInfo();
        // Every third pass, so about every 3 seconds plus the time the work takes.
        if (DevTypeNum == TOVIK_DEV && pass % 3 == 0)
            check_laser_sw();
        plat_sleep_ms(1000);
    }
    return NULL;
}

/* ---------------- line cutter of a whole read ---------------- */

static char com2_lines[64][2048];
static int com2_line_len[64];

int COM2_ReadHandle_Func(pUartInfo pUart2, int len)
{
    if (pUart2 == NULL || len <= 0)
        return 0;
    // Keeps the cutter inside s_buf when len claims more than the buffer holds.
    if (len > (int)sizeof(pUart2->s_buf))
        len = (int)sizeof(pUart2->s_buf);
    // The lines take 64 * 2048 = 131072 bytes, as much as a reader's whole stack, and so are
    // static. Every call reuses them, so only one thread at a time may run this function.
    memset(com2_lines, 0, sizeof(com2_lines));
    memset(com2_line_len, 0, sizeof(com2_line_len));
    int n = mysplit_line(com2_lines, 64, com2_line_len, (const char *)pUart2->s_buf, len);
    for (int i = 0; i < n; i++) {
        // Leaves room for the terminating zero: a line of 2048 bytes or more is cut to 2047.
        int l = com2_line_len[i] < (int)sizeof(com2_lines[i]) - 1 ? com2_line_len[i] : (int)sizeof(com2_lines[i]) - 1;
        com2_lines[i][l] = '\0';
        HandleRadioMsg(com2_lines[i], l);
    }
    return n;
}
