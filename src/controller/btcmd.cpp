// The controller command interpreter: the ordered command list, the result
// protocol, the shared steps, and the correction-link and work-mode commands.
// Commands of the other groups (radio and port routing, system and board,
// recording, tilt and laser) are handed to their modules.
#include "controller/btcmd.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "controller/autotest.h"
#include "controller/bluetooth.h"
#include "board/boardset.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "core/config.h"
#include "util/debug.h"
#include "core/device.h"
#include "board/gnss.h"
#include "tilt/laser.h"
#include "controller/radio.h"
#include "controller/btsystem.h"
#include "controller/bttilt.h"
#include "controller/tiltcmd.h"
#include "plat_clock.h"
#include "core/sharememory.h"
#include "net/netmanage.h"

// Runs each controller line through an ordered command list and turns the result into two
// decisions: whether the line also goes to the GNSS board, and whether the controller is
// acknowledged. HandleBtMessagePara wraps the line in a Hit, interpret finds the first entry that
// takes it, and run_entry calls that entry's function. The link commands share the working copies
// NC_config and NS_config: "TCP Client" or "TCP Server" loads one, then "cors srctable" adds the
// account and stores it, so they must come in that order. The current entry and the last entry
// number are plain statics, so only one thread at a time may interpret lines.
static const debug_level debug = DEBUG_LEVEL_ERR;

// Working copy of a line that a command splits.
#define BT_CMD_LINE_LEN 1024

static int last_entry;

// Leaves flag_is_client at -1, which is neither client (1) nor server (0): "cors srctable" is then
// refused until a TCP command has chosen a side, while "fix none" still switches to rover mode.
void BtCmd_Reset(void)
{
    o_work_mode = 0;
    flag_is_client = -1;
    memset(&NC_config, 0, sizeof(NC_config));
    memset(&NS_config, 0, sizeof(NS_config));
    bt_static_state = 0;
    last_entry = 0;
}

// Tells apart two cases that both give result 0: "log com2 rtcm..." leaves 23 here, a line that no
// entry took leaves 0.
int BtCmd_LastEntry(void)
{
    return last_entry;
}

// Polls every 10 ms and returns only when the monitor state is no longer OP_EXE, so it must not be
// called from the thread that has to finish that operation.
static void wait_mailbox_idle(void)
{
    while (GetMonitorOperateState() == OP_EXE)
        plat_sleep_ms(10);
}

// Copies the line into buf (cut to fit) and splits it at blanks.
static int split_line(const char *line, char *buf, size_t buflen, char **fields)
{
    // The split works on this copy because the original line is still needed whole afterwards, for
    // the board and for the report of a failed save. At most buflen - 1 characters are kept, 1023
    // with the buffers used here.
    snprintf(buf, buflen, "%s", line);
    int n = 0;
    split(buf, " ", fields, &n);
    return n;
}

// Copies text into a 33-byte account member, at most 32 characters, with "sn"
// in front when prefix_sn is set.
static void set_account_text(char *member, size_t size, const char *text, int prefix_sn)
{
    // snprintf cuts to the member's size and always ends the text with a zero. With the prefix, a
    // 33-byte member has room for 30 characters of the text itself.
    snprintf(member, size, "%s%s", prefix_sn ? "sn" : "", text);
}

// The text of a field without a trailing CR LF (the last field of a line
// carries the line end).
static void strip_line_end(char *text)
{
    size_t n = strlen(text);
    // The length test keeps the two index reads inside the text. "pw\r\n" has n = 4, so the zero
    // goes to index 2 and "pw" remains; a text without the pair stays as it is.
    if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n')
        text[n - 2] = '\0';
}

/* ---------------- correction link and work mode ---------------- */

struct Hit {
    // The caller's own zero-terminated buffer, not a copy; a command that wants to split it goes
    // through split_line.
    char *order;
    // The full byte count. For a binary frame it can be larger than strlen(order), as the data may
    // hold zero bytes.
    int len;
    const char *at; // where the entry's text was found
};

// The order is fixed: the link code changes and the NTRIP client goes off before the radio is
// switched on, and the radio event with value 1 is sent only after radio_ctrl has returned.
static int cmd_datalink_com3_on(Hit *)
{
    bt.data_link = 1;
    btcmd_calls.send_event(EVENT_ID_RADIO, 2, 0);
    BtCmd_SetDataLink(1);
    SetNClientEnable(0);
    btcmd_calls.radio_ctrl(1);
    btcmd_calls.send_event(EVENT_ID_RADIO, 1, 0);
    return -2;
}

static int cmd_datalink_com3_off(Hit *)
{
    // Clears the link code only while it is the radio's own code 1. If the controller has
    // meanwhile chosen a TCP client (code 4), switching the radio off must not drop that choice.
    if (bt.data_link == 1)
        BtCmd_SetDataLink(0);
    btcmd_calls.radio_ctrl(0);
    btcmd_calls.send_event(EVENT_ID_RADIO, 0, 0);
    return -2;
}

// Changes nothing; the entry exists so that the line is acknowledged and kept from the board.
static int cmd_datalink_com2(Hit *)
{
    return -2;
}

static int cmd_fix_none(Hit *)
{
    // A unit set up as NTRIP server (flag_is_client 0) keeps its work mode. With 1 or -1 it
    // becomes a rover, and the wait is made only when BtCmd_ChangeWorkMode returned 1.
    if (flag_is_client != 0 && BtCmd_ChangeWorkMode(ROVER_MODE) == 1)
        wait_mailbox_idle(); // the rover set-up runs before the board gets the line
    return 12;
}

static int cmd_fix_auto(Hit *)
{
    uint8_t mode = STATION_MODE;
    // Writes the mode straight to shared memory, without BtCmd_ChangeWorkMode and without a wait;
    // the result 12 then sends the line on to the board.
    SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &mode);
    return 12;
}

static int cmd_fix_position(Hit *h)
{
    BtCmd_FixPosition(h->order);
    return -14;
}

static int cmd_setcors_disconn(Hit *)
{
    SetNClientEnable(0);
    SetNServerEnable(0);
    plat_sleep_ms(100);
    return -1;
}

// "log com2 rtcm..." and kin: the message name starts 9 characters behind the
// match ("log comN " is 9 long).
static int cmd_log_com2_stream(Hit *h)
{
    // For "log com2 rtcm1074 ontime 1" the pointer lands on "rtcm1074 ontime 1". The entry texts
    // are longer than 9 characters, so the offset stays inside the line.
    NS_config_rtcm_flag(h->at + 9);
    return 0;
}

static int cmd_log_com3_stream(Hit *h)
{
    RADIO_config_rtcm_flag(h->at + 9);
    return 0;
}

static void ntrip_switches_off(void)
{
    SetNClientEnable(0);
    SetNServerEnable(0);
    plat_sleep_ms(100);
}

static int cmd_tcp_client(Hit *h)
{
    // Marks the TCP choice and sets flag_is_client to 1, which later makes "cors srctable" write
    // its account into NC_config rather than NS_config.
    bt.is_bt_set_tcp = 1;
    BtCmd_SetDataLink(4);
    flag_is_client = 1;
    ntrip_switches_off();
    // Zeroed first so that a failed read leaves an empty record instead of values from an earlier
    // command.
    memset(&NC_config, 0, sizeof(NC_config));
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &NC_config);
    NC_config.ClientEnable = 1;
    isNcTransOk = 1;

    char buf[BT_CMD_LINE_LEN];
    char *f[SPLIT_MAX_FIELDS];
    int n = split_line(h->order, buf, sizeof(buf), f);
    // f[7] is the highest field used, so at least 8 fields are needed. With fewer, the stored host
    // and port stay, and the source-table fetch is still requested.
    if (n > 7) {
        BtCmd_SetHost(f[6], f[7], NC_config.ServerIP, &NC_config.ServerPort);
        // The source-table fetch that follows starts the client from the stored
        // record: it must ask the caster just named. The account and the mount
        // point are stored by "cors srctable".
        NtripClientConfig stored;
        // Only host and port go into a freshly read record. The ClientEnable set above stays in
        // the working copy until "cors srctable" stores it, and a failed read writes nothing back.
        if (GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &stored) == 0) {
            memcpy(stored.ServerIP, NC_config.ServerIP, sizeof(stored.ServerIP));
            stored.ServerPort = NC_config.ServerPort;
            SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &stored);
        }
    }
    return BT_CMD_SOURCE_TABLE;
}

// Fills NS_config only; nothing is stored or started until "cors srctable" brings the account.
// flag_is_client 0 selects the server branch there and also stops "fix none" from changing the
// work mode.
static int cmd_tcp_server(Hit *h)
{
    bt.is_bt_set_tcp = 1;
    BtCmd_SetDataLink(3);
    flag_is_client = 0;
    ntrip_switches_off();
    memset(&NS_config, 0, sizeof(NS_config));
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &NS_config);
    NS_config.ServerDSPara.Switch.Enable = 1;

    char buf[BT_CMD_LINE_LEN];
    char *f[SPLIT_MAX_FIELDS];
    int n = split_line(h->order, buf, sizeof(buf), f);
    if (n > 7)
        BtCmd_SetHost(f[6], f[7], NS_config.CasterIP, &NS_config.CasterPort);
    return -16;
}

static int cmd_cors_srctable(Hit *h)
{
    char sn[20];
    memset(sn, 0, sizeof(sn));
    GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
    sn[sizeof(sn) - 1] = '\0';

    // Without an earlier TCP command there is no loaded record to complete, so nothing is stored.
    // The result is -17 here too, which means the controller still gets the acknowledgement.
    if (flag_is_client < 0) {
        printf("cors srctable: no caster chosen yet (TCP Client or TCP Server first)\r\n");
        return -17;
    }
    char buf[BT_CMD_LINE_LEN];
    char *f[SPLIT_MAX_FIELDS];
    int n = split_line(h->order, buf, sizeof(buf), f);
    if (n <= 7) {
        printf("cors srctable: mount point, user and password required\r\n");
        return -17;
    }
    char *mount = f[5], *user = f[6], *pwd = f[7];
    // Must come before the comparison with the serial number: a password sent as the last field
    // would otherwise still carry CR LF and never be equal.
    strip_line_end(pwd);

    uint8_t on = 1, off = 0;
    if (flag_is_client != 0) {
        // A user name or password equal to the unit's serial number is stored with "sn" in front:
        // serial 1234567 becomes "sn1234567". The test for an empty sn keeps an unread serial from
        // matching an empty field. The server branch stores both texts unchanged.
        int user_is_sn = sn[0] != '\0' && strcmp(user, sn) == 0;
        int pwd_is_sn = sn[0] != '\0' && strcmp(pwd, sn) == 0;
        set_account_text(NC_config.MountPoint, sizeof(NC_config.MountPoint), mount, 0);
        set_account_text(NC_config.UserName, sizeof(NC_config.UserName), user, user_is_sn);
        set_account_text(NC_config.UserPwd, sizeof(NC_config.UserPwd), pwd, pwd_is_sn);
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &NC_config);
        // The two state flags are written as a pair, one on and the other off, so that client and
        // server are not both marked active.
        SetMonitorParaToShareMemory(ENTRY_NC_STATE, &on);
        SetMonitorParaToShareMemory(ENTRY_NS_STATE, &off);
    } else {
        set_account_text(NS_config.MountPoint, sizeof(NS_config.MountPoint), mount, 0);
        set_account_text(NS_config.UserName, sizeof(NS_config.UserName), user, 0);
        set_account_text(NS_config.UserPwd, sizeof(NS_config.UserPwd), pwd, 0);
        NS_config.ServerDSPara.Switch.Enable = 1;
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &NS_config);
        SetMonitorParaToShareMemory(ENTRY_NS_STATE, &on);
        SetMonitorParaToShareMemory(ENTRY_NC_STATE, &off);
        // Posted last, when the record and the states it relies on are already in shared memory.
        BtCmd_PostOperate(ENTRY_NS_OP);
    }
    return -17;
}

static int cmd_rj(Hit *)
{
    BtCmd_SetDataLink(2);
    return -98;
}

static int cmd_vd(Hit *)
{
    // The switch to this link is made only while the link code is not yet 5; a frame that finds 5
    // already set goes to the board without further steps. Work mode, stored NTRIP client and
    // radio are touched only on the change.
    if (bt.data_link != 5) {
        BtCmd_ChangeWorkMode(ROVER_MODE);
        BtCmd_SetDataLink(5);
        NtripClientConfig nc;
        // Written back only if the client was enabled, which avoids a needless store.
        if (GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc) == 0 && nc.ClientEnable) {
            nc.ClientEnable = 0;
            SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
        }
        if (GetRadio_Enable() == 1)
            btcmd_calls.radio_ctrl(0);
    }
    return BT_CMD_TO_BOARD_NO_ACK;
}

static int cmd_cloud(Hit *h)
{
    char buf[BT_CMD_LINE_LEN];
    char *f[SPLIT_MAX_FIELDS];
    int n = split_line(h->order, buf, sizeof(buf), f);
    if (n < 3) {
        printf("brevacloud: host and port required\r\n");
        return -11;
    }
    // A host or port that is refused changes nothing at all.
    EthTCPConfig tcp;
    if (GetReceiverConfigParaFromShareMemory(ENTRY_TCP1_CONFIG, &tcp) != 0) {
        DEBUG_ERR("first TCP link not read\r\n");
        return -11;
    }
    // Host and port are checked into the local copy before anything else happens, so a refused
    // address leaves the smart base running and the stored link unchanged.
    if (!BtCmd_SetHost(f[1], f[2], tcp.ServerIP, &tcp.ServerPort))
        return -11;
    uint8_t mode = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
    // Keeps the mode that was in force before this command, as the switch to rover below may
    // replace it.
    o_work_mode = mode;
    if (mode == SMART_STATION_MODE) {
        btcmd_calls.shutdown_smartbase();
        BtCmd_ChangeWorkMode(ROVER_MODE);
        btcmd_calls.radio_ctrl(0);
    }
    SetReceiverConfigParaToShareMemory(ENTRY_TCP1_CONFIG, &tcp);
    // Posted after the store, so that the operation finds the new address in the record.
    BtCmd_PostOperate(ENTRY_TCP1_OP);
    return -11;
}

static int cmd_smartbase_on(Hit *)
{
    BtCmd_ChangeWorkMode(SMART_STATION_MODE);
    BtCmd_SetStationState(STATION_STARTUP);
    return -11;
}

static int cmd_smartbase_off(Hit *)
{
    BtCmd_ChangeWorkMode(ROVER_MODE);
    BtCmd_SetStationState(STATION_STOP);
    return -11;
}

static int cmd_rtcmforward_off(Hit *)
{
    uint8_t relay = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_OEM_RELAY, &relay);
    // Acts only while the relay is on. Otherwise, or when the read fails and relay keeps its 0,
    // the radio stays as it is and the line is just acknowledged.
    if (relay == 1) {
        btcmd_calls.send_event(EVENT_ID_CORS_RETRANSMISSION, 0, 0);
        btcmd_calls.relay_mode_ctrl(0);
        relay_flag = 0;
        btcmd_calls.radio_ctrl(0);
    }
    return -10;
}

/* ---------------- commands of the other groups ---------------- */

// Sentinel: the entry did not take the line; the next entries are tried.
#define BT_CMD_NEXT INT_MIN

struct Entry;
// The entry being run. The group commands share one function per module and learn their number and
// result from here, so they may be called only through run_entry.
static const Entry *current;

static int radio_port_cmd(Hit *h);
static int system_cmd(Hit *h);
static int record_cmd(Hit *h);
static int tilt_cmd(Hit *h);

// Radio repeat and air-link commands answer -16 only with the radio's relay feature.
static int radio_relay_cmd(Hit *h)
{
    // The command runs in either case; the feature decides only the answer. Without it the result
    // 0 also sends the line to the board.
    radio_port_cmd(h);
    return btcmd_calls.radio_relay_feature() ? -16 : 0;
}

static int identity_cmd(Hit *h)
{
    // While rewriting is not enabled the entry declines the line. The search goes on, and if no
    // later entry takes it, the result is 0 and the board gets the line.
    if (Dev_Set_Ctrl.rewrite_flag != 1)
        return BT_CMD_NEXT;
    return system_cmd(h);
}

// "tst laser cntinus " with "auto", "exit" or "shot" on family 1.
static int laser_cntinus_cmd(Hit *h)
{
    // Runs for its effect only; the entry's result is dropped and chosen again below. On another
    // family, or with another word, the 0 passes the line to the board.
    tilt_cmd(h);
    const char *arg = h->at + strlen("tst laser cntinus ");
    if (DevTypeNum == TOVIK_DEV &&
        (strncmp(arg, "auto", 4) == 0 || strncmp(arg, "exit", 4) == 0 || strncmp(arg, "shot", 4) == 0))
        return -11;
    return 0;
}

// "set insmode " takes "laser" and "rod"; another word goes to the board.
static int insmode_cmd(Hit *h)
{
    tilt_cmd(h);
    return TiltCmd_SurveyModel(h->at + strlen("set insmode ")) >= 0 ? -11 : 0;
}

static int laser_handler(Hit *h)
{
    // The handlers signal in different ways: here and for misangle a nonzero return means the line
    // was taken, for ppp and sbas it is zero.
    return btcmd_calls.laser_handle(h->order) != 0 ? -11 : BT_CMD_NEXT;
}

static int ppp_handler(Hit *h)
{
    return btcmd_calls.ppp_handle(h->order) == 0 ? 3 : BT_CMD_NEXT;
}

static int sbas_handler(Hit *h)
{
    return btcmd_calls.sbas_handle(h->order) == 0 ? 3 : BT_CMD_NEXT;
}

static int misangle_handler(Hit *h)
{
    return btcmd_calls.misangle_handle(h->order) != 0 ? -10 : BT_CMD_NEXT;
}

/* ---------------- the list ---------------- */

enum MatchTest {
    T_C,       // the text anywhere in the line
    T_B,       // the line begins with the text
    // The line end counts too: "set datalink com3 on" without CR LF does not match its entry.
    T_W,       // the whole line equals the text
    T_BI,      // begins with, letters of either case
    T_M,       // anywhere within len bytes, zero bytes included
    T_HANDLER, // a handler decides
};

struct Entry {
    // Counts from 1, so it is one more than the index in kEntries.
    int num;
    const char *text;
    const char *alt; // a second text of the same entry
    MatchTest test;
    // Returned by the group commands through current. Functions that return their own value do not
    // read it, so a change here alone does not alter their answer.
    int result;      // the entry's result (a handler's may differ)
    int (*run)(Hit *);
};

// The order decides which command runs, because many texts contain others. "unlog compversion"
// (92) must precede "log compversion" (93), which is part of it, and "set datarecord start" (85)
// must precede "set datarecord " (86). A new entry also needs a higher BT_CMD_ENTRIES; a count
// larger than the list leaves zeroed entries, which read as T_C with a NULL text and would crash
// match_text.
static const Entry kEntries[BT_CMD_ENTRIES] = {
    {1, "set datalink com3 on\r\n", NULL, T_W, -2, cmd_datalink_com3_on},
    {2, "set datalink com3 off\r\n", NULL, T_W, -2, cmd_datalink_com3_off},
    {3, "set datalink com2", NULL, T_C, -2, cmd_datalink_com2},
    {4, "freset", NULL, T_B, 2, system_cmd},
    {5, "debug\r\n", NULL, T_B, -3, system_cmd},
    {6, "saveconfig\r\n", NULL, T_B, 3, system_cmd},
    {7, "log do20 version", "log os version", T_B, -4, system_cmd},
    {8, "tst connect lemo com1", NULL, T_B, -6, radio_port_cmd},
    {9, "tst connect lemo do20", NULL, T_B, -7, radio_port_cmd},
    {10, "tst connect lemo uhfcmd", NULL, T_C, 5, radio_port_cmd},
    {11, "tst connect lemo lcd", NULL, T_C, 6, radio_port_cmd},
    {12, "log autotest", NULL, T_C, -2, system_cmd},
    {13, "gnss on", NULL, T_B, -8, system_cmd},
    {14, "gnss off", NULL, T_B, -9, system_cmd},
    {15, "set sys on", NULL, T_C, -9, system_cmd},
    {16, "log rawephemb onchanged", NULL, T_B, 10, system_cmd},
    {17, "unlog rawephemb", NULL, T_B, 11, system_cmd},
    {18, "unlog galephemerisb", NULL, T_C, -11, system_cmd},
    {19, "fix none", NULL, T_C, 12, cmd_fix_none},
    {20, "fix auto", NULL, T_C, 12, cmd_fix_auto},
    {21, "fix position", NULL, T_C, -14, cmd_fix_position},
    {22, "tst setcors disconn", NULL, T_C, -1, cmd_setcors_disconn},
    {23, "log com2 rtcm", NULL, T_C, 0, cmd_log_com2_stream},
    {24, "log com2 cmr", NULL, T_C, 0, cmd_log_com2_stream},
    {25, "log com3 rtcm", NULL, T_C, 0, cmd_log_com3_stream},
    {26, "log com3 cmr", NULL, T_C, 0, cmd_log_com3_stream},
    {27, "TCP Client", NULL, T_C, -15, cmd_tcp_client},
    {28, "TCP Server", NULL, T_C, -16, cmd_tcp_server},
    {29, "cors srctable", NULL, T_C, -17, cmd_cors_srctable},
    {30, "$$01set repet mode", NULL, T_C, -16, radio_relay_cmd},
    {31, "$$01cancel repet mode", NULL, T_C, -16, radio_relay_cmd},
    {32, "$$01set airbt ", NULL, T_C, -16, radio_relay_cmd},
    {33, "$$0000", NULL, T_C, -17, radio_port_cmd},
    {34, "$$0011", NULL, T_C, -18, radio_port_cmd},
    {35, "$$RS", NULL, T_C, -96, radio_port_cmd},
    {36, "$$RA", NULL, T_C, -97, system_cmd},
    {37, "$$SG", NULL, T_C, -97, system_cmd},
    {38, "$$RJ", NULL, T_C, -98, cmd_rj},
    {39, "$$VD", NULL, T_M, 99, cmd_vd},
    {40, "set cpufreq", NULL, T_B, -21, system_cmd},
    {41, "log modelfeaturesb", NULL, T_C, -100, system_cmd},
    {42, "brevacloud", NULL, T_C, -11, cmd_cloud},
    {43, "smartbase on", NULL, T_C, -11, cmd_smartbase_on},
    {44, "smartbase off", NULL, T_C, -11, cmd_smartbase_off},
    {45, "reset", NULL, T_B, 2, system_cmd},
    {46, "log tiltcompensationparab ontime", NULL, T_C, -19, tilt_cmd},
    {47, "unlog tiltcompensationparab\r\n", NULL, T_C, -20, tilt_cmd},
    {48, "log inscalculationresultb ontime", NULL, T_C, -19, tilt_cmd},
    {49, "unlog inscalculationresultb\r\n", NULL, T_C, -20, tilt_cmd},
    {50, "log tiltsensorstatusb", NULL, T_C, -21, tilt_cmd},
    {51, "log insrtkstatusb ontime", NULL, T_C, -33, tilt_cmd},
    {52, "unlog insrtkstatusb\r\n", NULL, T_C, -33, tilt_cmd},
    {53, "get insrtk infor", NULL, T_C, 0, tilt_cmd},
    {54, "com2 auto auto on", NULL, T_C, -11, radio_port_cmd},
    {55, "com3 auto auto on", NULL, T_C, 11, radio_port_cmd},
    {56, NULL, NULL, T_HANDLER, -11, laser_handler},
    {57, "unlog laserrangingb", NULL, T_C, -11, tilt_cmd},
    {58, "log laserrangingb ontime ", NULL, T_C, -11, tilt_cmd},
    {59, "tst laser cntinus ", NULL, T_C, -11, laser_cntinus_cmd},
    {60, "set anthigh", NULL, T_C, -23, tilt_cmd},
    {61, "set antheight", NULL, T_C, -23, tilt_cmd},
    {62, "insrtk reset", NULL, T_C, -24, tilt_cmd},
    {63, "insrtk init", NULL, T_C, -24, tilt_cmd},
    {64, "set insmode ", NULL, T_C, -11, insmode_cmd},
    {65, "set rtkfreq ", NULL, T_C, -11, tilt_cmd},
    {66, "rtkdynamics ", NULL, T_C, -11, tilt_cmd},
    {67, "set insrtk check quality time ", NULL, T_C, -11, tilt_cmd},
    {68, "set insrtk ", NULL, T_C, -11, tilt_cmd},
    {69, "set freealignment ", NULL, T_C, -11, tilt_cmd},
    {70, "tst setcom2", NULL, T_C, -13, system_cmd},
    {71, "tst readapn", NULL, T_C, -13, system_cmd},
    {72, "log eventb onchanged", NULL, T_C, -33, system_cmd},
    {73, "unlog eventb", NULL, T_C, -33, system_cmd},
    {74, "insrtk debug ", NULL, T_C, -11, tilt_cmd},
    {75, "tst ins fake ", NULL, T_C, -31, tilt_cmd},
    {76, "tst ins sam ", NULL, T_C, -35, tilt_cmd},
    {77, "tst ins stat ", NULL, T_C, -32, tilt_cmd},
    {78, "unlogall", NULL, T_C, -2, system_cmd},
    {79, "set rtkdeadreckon ", NULL, T_C, -2, system_cmd},
    {80, "log datarecord", NULL, T_C, -201, record_cmd},
    {81, "log recordfile", NULL, T_C, -202, record_cmd},
    {82, "set datarecord stop", NULL, T_C, -205, record_cmd},
    {83, "log antenna", NULL, T_C, -207, record_cmd},
    {84, "set antenna", NULL, T_C, -208, record_cmd},
    {85, "set datarecord start", NULL, T_C, -204, record_cmd},
    {86, "set datarecord ", NULL, T_C, -299, record_cmd},
    {87, "delfile ", NULL, T_C, -209, record_cmd},
    {88, "set lemo ", NULL, T_C, -209, radio_port_cmd},
    {89, "set cp2102n on", NULL, T_C, -300, radio_port_cmd},
    {90, "set cp2102n off", NULL, T_C, -300, radio_port_cmd},
    {91, "bt test", NULL, T_C, -300, system_cmd},
    {92, "unlog compversion", NULL, T_C, -105, system_cmd},
    {93, "log compversion", NULL, T_C, -105, system_cmd},
    {94, "testupgrade os", NULL, T_C, -10, system_cmd},
    {95, "unlog gpgga", NULL, T_C, -301, system_cmd},
    {96, "set ionodelay high", NULL, T_C, 1, system_cmd},
    {97, "set ionodelay auto", NULL, T_C, 1, system_cmd},
    {98, "do20 rewrite\r\n", "os rewrite\r\n", T_B, 2, system_cmd},
    {99, "set sn ", NULL, T_C, 2, identity_cmd},
    {100, "set hwversion", NULL, T_C, 2, identity_cmd},
    {101, "do20 rewrite done", "os rewrite done", T_C, 2, system_cmd},
    {102, "set rtcmforward off", NULL, T_C, -10, cmd_rtcmforward_off},
    {103, NULL, NULL, T_HANDLER, 3, ppp_handler},
    {104, NULL, NULL, T_HANDLER, 3, sbas_handler},
    {105, NULL, NULL, T_HANDLER, -10, misangle_handler},
    {106, "$$01SET LORA", NULL, T_BI, -10, radio_port_cmd},
    {107, "$$01SET FSK", NULL, T_BI, -10, radio_port_cmd},
    {108, "rtkqualitylevel ", NULL, T_C, 10, system_cmd},
    {109, "unlog gnetc", NULL, T_BI, -10, tilt_cmd},
    {110, "log gnetc ontime ", NULL, T_BI, -10, tilt_cmd},
    {111, "unlog gnclc", NULL, T_BI, -10, tilt_cmd},
    {112, "log gnclc ontime ", NULL, T_BI, -10, tilt_cmd},
    {113, "unlog gnclr", NULL, T_BI, -10, tilt_cmd},
    {114, "log gnclr ontime ", NULL, T_BI, -10, tilt_cmd},
    {115, "unlog rangecmpb", NULL, T_C, 10, system_cmd},
    {116, "log rangecmpb ontime ", NULL, T_C, 10, system_cmd},
};

// The group commands run their module's command and answer the entry's result.
static int radio_port_cmd(Hit *h)
{
    BtRadioPortCommand(current->num, h->order, h->len);
    return current->result;
}

static int system_cmd(Hit *h)
{
    BtSystemCommand(current->num, h->order, h->len);
    return current->result;
}

static int record_cmd(Hit *h)
{
    BtRecordCommand(current->num, h->order, h->len);
    return current->result;
}

static int tilt_cmd(Hit *h)
{
    BtTiltCommand(current->num, h->order, h->len);
    return current->result;
}

// Where the text occurs in the line under the entry's test, or NULL.
static const char *match_text(const char *text, MatchTest test, const char *order, int len)
{
    size_t tl = strlen(text);
    switch (test) {
    case T_C:
        // strstr stops at the first zero byte, so text behind one is not found; T_M searches the
        // full len bytes for that reason.
        return strstr(order, text);
    case T_B:
        return strncmp(order, text, tl) == 0 ? order : NULL;
    case T_W:
        return strcmp(order, text) == 0 ? order : NULL;
    case T_BI:
        return strncasecmp(order, text, tl) == 0 ? order : NULL;
    case T_M:
        return len > 0 ? (const char *)memmem(order, (size_t)len, text, tl) : NULL;
    default:
        return NULL;
    }
}

static int run_entry(const Entry *e, Hit *h)
{
    // Saved and put back so that a command which has another line interpreted still finds its own
    // entry, and with it its own result, afterwards.
    const Entry *outer = current;
    current = e;
    int ret = e->run(h);
    current = outer;
    return ret;
}

// Runs the first entry that takes the line; the line's result, 0 when none did.
static int interpret(Hit *h)
{
    // A correction frame is data: it goes to its own entry before any text test,
    // so correction bytes that happen to spell a command word never run it.
    if (h->len >= 4 && memcmp(h->order, "$$VD", 4) == 0) {
        // Index 38 is entry 39, "$$VD". Inserting or removing an entry before it shifts the index,
        // and this line must follow.
        const Entry *vd = &kEntries[38];
        h->at = h->order;
        last_entry = vd->num;
        return run_entry(vd, h);
    }
    for (const Entry &e : kEntries) {
        const char *at = NULL;
        if (e.test != T_HANDLER) {
            at = match_text(e.text, e.test, h->order, h->len);
            if (at == NULL && e.alt != NULL)
                at = match_text(e.alt, e.test, h->order, h->len);
            if (at == NULL)
                continue;
        }
        // A handler entry has no match position and gets the start of the line.
        h->at = at != NULL ? at : h->order;
        int ret = run_entry(&e, h);
        // INT_MIN lies outside the results in the list, so declining cannot be mistaken for an
        // answer.
        if (ret == BT_CMD_NEXT)
            continue;
        last_entry = e.num;
        return ret;
    }
    return 0;
}

// A command whose save did not write the configuration file: its setting is
// in force until the unit restarts, and the controller is told with a status
// event (commands with a failure reply of their own have sent it already).
static void report_unsaved(const char *order, int len)
{
    char why[64];
    if (!ConfigSaveFailureTake(why, sizeof(why)))
        return;
    // Runs from 1 to 255 and then starts again at 1, leaving out 0, so two reports in a row never
    // carry the same number.
    static uint8_t count;
    if (++count == 0)
        count = 1;
    // Prints the command without its line end, and never more than len bytes.
    int shown = (int)strcspn(order, "\r\n");
    if (shown > len)
        shown = len;
    printf("%.*s: setting not stored (%s)\r\n", shown, order, why);
    btcmd_calls.send_event(EVENT_ID_CONFIG_NOT_SAVED, -1, count);
}

int HandleBtMessagePara(char *order, int len)
{
    // Comes before interpret because the commands, like the board and Bluetooth writes below, go
    // through btcmd_calls.
    BtCmd_Calls_Ensure();
    last_entry = 0;
    // An empty line also returns 0, but here nothing is written to the board and nothing is
    // acknowledged.
    if (order == NULL || len <= 0)
        return 0;
    Hit h = {order, len, order};
    // Discards a failure left from before this line, so that report_unsaved does not blame it on
    // this command.
    ConfigSaveFailureTake(NULL, 0);
    int ret = interpret(&h);
    report_unsaved(order, len);

    if (ret >= 0) {
        // The board gets the line only after the command has run, which "fix none" relies on for
        // its rover set-up. Writing len bytes rather than up to the first zero keeps binary frames
        // whole.
        int w = btcmd_calls.write_board(order, (unsigned)len);
        if (bt.flag_bt_debug)
            printf("SendToOem:%s, ret=%d len %d\r\n", order, w, len);
        if (ret != BT_CMD_TO_BOARD_NO_ACK)
            btcmd_calls.send_bt((uint8_t *)BT_OK_TEXT, BT_OK_TEXT_LEN);
    } else {
        btcmd_calls.send_bt((uint8_t *)BT_OK_TEXT, BT_OK_TEXT_LEN);
    }
    return ret;
}
