// Maintenance commands of the positioning side: data link and board power,
// work modes and the base position, the NTRIP accounts, the cloud server, the
// board's dead-reckoning, ionosphere and RTK quality settings, fast fix and the
// status events.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/fastfix.h"
#include "board/gnss.h"
#include "controller/sentences.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "controller/btsteps.h"
#include "controller/com1cmd.h"
#include "controller/command.h"
#include "core/config.h"
#include "core/device.h"
#include "core/keyled.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "core/tca6424.h"
#include "core/uart.h"
#include "plat_clock.h"
#include "net/netmanage.h"

char m1874_flag;

// Working records of the NTRIP account commands, kept from one line to the
// next: the maintenance port's own, apart from the controller's.
static NtripClientConfig com1_nc_config;
static NtripServerConfig com1_ns_config;
// Tells which of the two records the account line applies to: 1 after "tcp client", 0 after "tcp
// server", -1 while neither has been given. cors_srctable tests for -1 first, so a new value must
// not be negative.
static int com1_is_client = -1;

// Size of the copy split_copy cuts into words: at most 2047 characters of a line and the closing
// NUL. The buffers are locals of the handlers, so a larger value costs stack in each of them.
#define GNSS_LINE 2048

// Afterwards an account line is turned down with a printed hint until "tcp client" or "tcp server"
// has loaded a record again. The copies in shared memory are not touched.
void Com1Gnss_Reset(void)
{
    memset(&com1_nc_config, 0, sizeof(com1_nc_config));
    memset(&com1_ns_config, 0, sizeof(com1_ns_config));
    com1_is_client = -1;
}

// Splits a copy, so the caller's line stays whole for later use, such as the error print in
// cors_srctable. A line that does not fit in n is cut at n - 1 characters. Returns the number of
// fields, which callers must check before they use an index: f[7] needs a count of at least 8.
static int split_copy(const char *line, char *buf, size_t n, char **f)
{
    snprintf(buf, n, "%s", line);
    int k = 0;
    split(buf, " ", f, &k);
    return k;
}

// Ends the text at its first CR or LF and leaves it alone when there is neither. The last word of
// a line still carries the line end, which would otherwise become part of a port or password.
static void strip_crlf(char *t)
{
    t[strcspn(t, "\r\n")] = '\0';
}

// Returns 0 on a TOVIK_DEV device, so the line is not acknowledged and nothing is switched.
static int datalink_radio(int on)
{
    if (DevTypeNum == TOVIK_DEV)
        return 0;
    if (on) {
        Crale_RadioCtrl(1);
        BtCmd_SetDataLink(1);
        SetNClientEnable(0);
    } else {
        // The data link is cleared just when it stands at 1, the value the "on" branch sets;
        // another selected link survives the radio being switched off.
        if (bt.data_link == 1)
            BtCmd_SetDataLink(0);
        Crale_RadioCtrl(0);
    }
    return 1;
}

// Stores the setting and reports the event for both directions, but drives the pin just for
// switching on.
static int gnss_power(int on)
{
    SetGNSS_Enable((uint8_t)on);
    os_save_config_file();
    send_event_msg(EVENT_ID_GNSS_ENABLE, (int8_t)on, 0);
    if (on) {
        // Switching on is a pulse: the pin goes high, stays so for 100 ms and returns to low. The
        // call blocks the command interpreter for that time.
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
        plat_sleep_ms(100);
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    }
    return 1;
}

// A save only: the USB select line is not the save's business (toggling it
// could drop the USB data lines of a connected computer).
static int save_config(void)
{
    os_save_config_file();
    return 1;
}

static int fix_position(char *order)
{
    BtCmd_FixPosition(order);
    return 1;
}

// First half of a two-line dialogue. It stops both NTRIP directions, loads the stored client
// record into com1_nc_config and puts in the new host and port. Nothing goes back to shared memory
// here; cors_srctable does that once the mount point and account are known.
static int tcp_client(const char *abuf)
{
    com1_is_client = 1;
    SetNClientEnable(0);
    SetNServerEnable(0);
    plat_sleep_ms(100);
    memset(&com1_nc_config, 0, sizeof(com1_nc_config));
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &com1_nc_config);
    com1_nc_config.ClientEnable = 1;
    isNcTransOk = 1;
    char buf[GNSS_LINE];
    char *f[SPLIT_MAX_FIELDS];
    int n = split_copy(abuf, buf, sizeof(buf), f);
    // Host and port are the seventh and eighth words, f[6] and f[7]. With fewer words the address
    // loaded from shared memory stays in the record.
    if (n >= 8) {
        strip_crlf(f[7]);
        BtCmd_SetHost(f[6], f[7], com1_nc_config.ServerIP, &com1_nc_config.ServerPort);
    }
    return 1;
}

// Host and port come from the line as received (a host name's case is kept).
static int tcp_server(const char *abuf)
{
    // From here on cors_srctable fills the server record; a later "tcp client" turns the choice
    // round again, so the last of the two lines counts.
    com1_is_client = 0;
    SetNClientEnable(0);
    SetNServerEnable(0);
    plat_sleep_ms(100);
    memset(&com1_ns_config, 0, sizeof(com1_ns_config));
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &com1_ns_config);
    com1_ns_config.ServerDSPara.Switch.Enable = 1;
    char buf[GNSS_LINE];
    char *f[SPLIT_MAX_FIELDS];
    int n = split_copy(abuf, buf, sizeof(buf), f);
    if (n >= 8) {
        strip_crlf(f[7]);
        BtCmd_SetHost(f[6], f[7], com1_ns_config.CasterIP, &com1_ns_config.CasterPort);
    }
    return 1;
}

// The precision leaves room for the NUL and the optional "sn", so long text is cut to fit. For
// example, a 32-byte member takes 31 characters without the prefix and 29 with it.
static void account_text(char *member, size_t size, const char *text, int prefix_sn)
{
    snprintf(member, size, "%s%.*s", prefix_sn ? "sn" : "", (int)(size - 1 - (prefix_sn ? 2 : 0)), text);
}

// Mount point, user and password, in the case received, for the caster chosen
// by the "tcp client" or "tcp server" before it.
static int cors_srctable(const char *order, const char *abuf)
{
    if (com1_is_client < 0) {
        printf("cors srctable: give \"tcp client\" or \"tcp server\" first\r\n");
        return 1;
    }
    char sn[20] = {0};
    GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
    sn[sizeof(sn) - 1] = '\0';
    char buf[GNSS_LINE];
    char *f[SPLIT_MAX_FIELDS];
    int n = split_copy(abuf, buf, sizeof(buf), f);
    // The enable member was set by the "tcp client" or "tcp server" line. If it is not set,
    // neither branch runs and the line is acknowledged without storing anything.
    if (com1_is_client != 0 && com1_nc_config.ClientEnable == 1) {
        if (n < 8) {
            printf("input err! %s\r\n", order);
            return 1;
        }
        // Must come before the comparison below: with the line end still attached, a password
        // equal to the serial number would not match. A user name or password that matches it
        // exactly is stored with "sn" in front; the server branch adds no such prefix.
        strip_crlf(f[7]);
        int user_sn = sn[0] != '\0' && strcmp(f[6], sn) == 0;
        int pwd_sn = sn[0] != '\0' && strcmp(f[7], sn) == 0;
        account_text(com1_nc_config.MountPoint, sizeof(com1_nc_config.MountPoint), f[5], 0);
        account_text(com1_nc_config.UserName, sizeof(com1_nc_config.UserName), f[6], user_sn);
        account_text(com1_nc_config.UserPwd, sizeof(com1_nc_config.UserPwd), f[7], pwd_sn);
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &com1_nc_config);
    } else if (com1_is_client == 0 && com1_ns_config.ServerDSPara.Switch.Enable) {
        if (n < 8)
            return 1;
        strip_crlf(f[7]);
        account_text(com1_ns_config.MountPoint, sizeof(com1_ns_config.MountPoint), f[5], 0);
        account_text(com1_ns_config.UserName, sizeof(com1_ns_config.UserName), f[6], 0);
        account_text(com1_ns_config.UserPwd, sizeof(com1_ns_config.UserPwd), f[7], 0);
        uint8_t one = 1;
        SetMonitorParaToShareMemory(ENTRY_DSPARA_UPDATE, &one);
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &com1_ns_config);
    }
    return 1;
}

static int cloud_server(char *order)
{
    EthTCPConfig tcp;
    memset(&tcp, 0, sizeof(tcp));
    GetReceiverConfigParaFromShareMemory(ENTRY_TCP1_CONFIG, &tcp);
    char buf[GNSS_LINE];
    char *f[SPLIT_MAX_FIELDS];
    int n = split_copy(order, buf, sizeof(buf), f);
    // The host is f[1] and the port f[2]. A line with a host alone passes NULL for the port, and a
    // line of one word keeps the stored server and goes on to the steps below.
    if (n >= 2) {
        strip_crlf(f[1]);
        if (n >= 3)
            strip_crlf(f[2]);
        // A host or port that is refused changes nothing at all.
        if (!BtCmd_SetHost(f[1], n >= 3 ? f[2] : NULL, tcp.ServerIP, &tcp.ServerPort))
            return 1;
    }
    uint8_t mode = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
    // A smart base station is shut down and the device made a rover with its radio off before the
    // server record is stored and the monitor is asked to act on it.
    if (mode == SMART_STATION_MODE) {
        Shutdown_SmartBase_station();
        BtCmd_ChangeWorkMode(ROVER_MODE);
        Crale_RadioCtrl(0);
    }
    SetReceiverConfigParaToShareMemory(ENTRY_TCP1_CONFIG, &tcp);
    PostMonitorOperate(ENTRY_TCP1_OP);
    return 1;
}

static int rtk_deadreckon(char *order)
{
    // The line must contain the command text, because the search result is used without a test;
    // the list match that selects this entry has to guarantee it. The returned 0 keeps the command
    // silent.
    BtCmd_RtkDeadReckon(strstr(order, "set rtkdeadreckon ") + strlen("set rtkdeadreckon "));
    return 0;
}

static int ionodelay(int high)
{
    const char *cmd = high ? "set ionodelay high\r\n" : "set ionodelay auto\r\n";
    // Both texts are exactly 20 bytes, CR LF included: 3 + 1 + 9 + 1 + 4 + 2. A text of another
    // length needs this count changed too.
    WriteMsgToUartx(&GNSSUartInfo, (unsigned char *)cmd, 20);
    IonosphericPparameter_Set(high ? 1 : 0);
    send_event_msg(EVENT_ID_IONOSPHERIC_PARAMETER, (int8_t)IonosphericPparameter_Get(), 0);
    return 1;
}

static int quality_level(char *order)
{
    const char *at = strstr(order, "rtkqualitylevel ");
    // 16 is the length of "rtkqualitylevel " with its space. The words are compared by prefix, so
    // the line end behind them does not matter; a word that matches none leaves level 0, which is
    // reported and stored like the others.
    const char *w = at + 16;
    uint8_t level = 0;
    if (strncmp(w, "safe", 4) == 0)
        level = 1;
    else if (strncmp(w, "normal", 6) == 0)
        level = 2;
    else if (strncmp(w, "quick", 5) == 0)
        level = 4;
    send_event_msg(EVENT_ID_RTK_QUALITY_LEVEL, (int8_t)level, 0);
    SetReceiverConfigParaToShareMemory(ENRTY_RTK_FIX_MODE, &level);
    os_save_config_file();
    // The board gets the line from "rtkqualitylevel" onwards, its line end included, without
    // whatever stood before it.
    GNSS_WriteCMDToOEM(at, (unsigned int)strlen(at));
    return 0;
}

static int log_m1874(void)
{
    M1874Info m;
    memset(&m, 0, sizeof(m));
    GetGNSSInfoFromShareMemory(ENTRY_M1874, &m);
    printf("*******************\r\n");
    printf("m1874.rtk_state:%d\r\n", m.rtk_state);
    printf("m1874.ppp_state:%d\r\n", m.ppp_state);
    printf("m1874.delta_state:%d\r\n", m.delta_state);
    printf("m1874.pdp_state:%d\r\n", m.pdp_state);
    printf("m1874.ppp_source:%d\r\n", m.ppp_source);
    printf("m1874.ppp2RTKTime:%d\r\n", (int)m.ppp2RTKTime);
    // The record is packed: its members are copied out, never pointed at.
    double v[4][3];
    memcpy(v[0], (const void *)m.rtk_pos, sizeof(v[0]));
    memcpy(v[1], (const void *)m.ppp_pos, sizeof(v[1]));
    memcpy(v[2], (const void *)m.delta, sizeof(v[2]));
    memcpy(v[3], (const void *)m.pdp_pos, sizeof(v[3]));
    // The names follow the order of the rows copied into v; swapping one without the other would
    // mislabel the printout.
    static const char *const names[4] = {"rtk_pos", "ppp_pos", "delta", "pdp_pos"};
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 3; i++)
            printf("m1874.%s[%d]:%lf\r\n", names[k], i, v[k][i]);
    printf("*******************\r\n");
    return 1;
}

// Compares prefixes, so a line end may follow the word. Returns -1 for anything else, on which the
// callers keep their setting yet still acknowledge the line.
static int on_off_word(const char *p)
{
    if (memcmp(p, "on", 2) == 0)
        return 1;
    if (memcmp(p, "off", 3) == 0)
        return 0;
    return -1;
}

// The interval from the line's eighteenth character, kept within 0.1 to 10 s;
// a word that is not a number changes nothing.
static int sentence_interval(int entry, const char *order)
{
    double v;
    // A line shorter than 17 characters gives NULL instead of a pointer beyond its end. The limits
    // below turn 0.02 into 0.1 and 30 into 10.
    if (field_double(strlen(order) < 17 ? NULL : order + 17, &v) != NUM_READ) {
        printf("sentence interval: a number of seconds wanted\r\n");
        return 1;
    }
    if (v < 0.1)
        v = 0.1;
    if (v > 10)
        v = 10;
    // Giving an interval also switches the sentence on. Entries 115, 117 and 119 clear the flags
    // again and leave the intervals as they are.
    if (entry == 116) {
        GnetcMsgOpenFlag = 1;
        gnetc_interval = (float)v;
    } else if (entry == 118) {
        GnclcMsgOpenFlag = 1;
        gnclc_interval = v;
    } else {
        LasrMsgOpenFlag = 1;
        lasr_interval = v;
        printf("lasr_interval = %lf\r\n", v);
    }
    return 1;
}

// The case numbers are positions in the ordered command list, so inserting or moving an entry
// there means renumbering here. An entry without a case returns 0 and gets no acknowledgement.
int Com1GnssCommand(int entry, char *order, int len, char *Abuff)
{
    (void)len;
    const char *abuf = Abuff != NULL ? Abuff : order;
    switch (entry) {
    case 1:
        return datalink_radio(1);
    case 2:
        return datalink_radio(0);
    case 5:
    case 6:
        set_statevent_debug(entry == 5 ? 1 : 0);
        return 1;
    case 29:
        return gnss_power(1);
    case 30:
        return gnss_power(0);
    case 31:
        return save_config();
    case 32:
        BtCmd_ChangeWorkMode(ROVER_MODE);
        return 1;
    case 33: {
        uint8_t m = STATION_MODE;
        SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &m);
        return 1;
    }
    case 34:
        return fix_position(order);
    case 35:
        return tcp_client(abuf);
    case 36:
        return tcp_server(abuf);
    case 37:
        return cors_srctable(order, abuf);
    case 47:
        return cloud_server(order);
    case 48:
        key_interrupt_init();
        BtCmd_ChangeWorkMode(SMART_STATION_MODE);
        BtCmd_SetStationState(STATION_STARTUP);
        return 1;
    case 49:
        Crale_gpio_init();
        BtCmd_ChangeWorkMode(ROVER_MODE);
        BtCmd_SetStationState(STATION_STOP);
        return 1;
    case 51:
        OEM_DEFAULT_CMD();
        return 0;
    case 52:
        return rtk_deadreckon(order);
    case 87: {
        int v = on_off_word(strstr(order, "set fastfixfunc ") + 16);
        if (v >= 0)
            enable_fast_fix((uint8_t)v);
        return 1;
    }
    case 94:
        return 1;
    case 100:
        status_event_msg(1);
        set_statevent_debug(1);
        send_all_event_msg();
        return 1;
    // Stops the status events but leaves the debug switch that entry 100 turned on; entry 6 clears
    // that one.
    case 101:
        status_event_msg(0);
        return 1;
    case 103:
        return ionodelay(1);
    case 104:
        return ionodelay(0);
    case 109:
        return log_m1874();
    case 110: {
        int v = on_off_word(strstr(order, "m1874 debug ") + 12);
        if (v >= 0)
            m1874_flag = (char)v;
        return 1;
    }
    case 114:
        return quality_level(order);
    case 115:
        GnetcMsgOpenFlag = 0;
        return 1;
    case 117:
        GnclcMsgOpenFlag = 0;
        return 1;
    case 119:
        LasrMsgOpenFlag = 0;
        return 1;
    case 116:
    case 118:
    case 120:
        return sentence_interval(entry, order);
    default:
        return 0;
    }
}
