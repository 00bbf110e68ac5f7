// System, board and maintenance commands of the controller: restore, restart,
// shut-down and the debug start-up; the board's power and automatic start; the
// board logs the receiver keeps in step with; the mirrored board settings; the
// status events and reports; the access point; the identity rewrite; and the
// program update over FTP.
#include "controller/btsystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/boardcmd.h"
#include "board/gnss.h"
#include "controller/bluetooth.h"
#include "controller/btsteps.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "controller/sentences.h"
#include "core/config.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "core/tca6424.h"
#include "core/ledbeep.h"
#include "controller/autotest.h"
#include "tilt/tiltout.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "ql_modem.h"
#include "util/common.h"
#include "update/testupgrade.h"

// Runs one numbered command for each call of BtSystemCommand: simple cases act in the switch, the
// others hand the raw line to a helper that finds its own words in it. Board lines, replies and
// events go out through btcmd_calls, which has to be filled beforehand; shell commands and the
// program update go through btsys_calls, which starts with the real functions. The identity
// rewrite runs over several commands: 98 opens it and sets Dev_Set_Ctrl.rewrite_flag, 99 and 100
// store the values, and 101 closes the file and restarts only if that flag is set.
BtSysCalls btsys_calls = {SystemCallExe, OsTestUpgrade};

// Puts the real functions back after an entry has been replaced; start-up needs no call, as the
// table is initialised with the same two.
void BtSys_Calls_Default(void)
{
    btsys_calls.shell = SystemCallExe;
    btsys_calls.os_upgrade = OsTestUpgrade;
}

/* ---------------- helpers ---------------- */

static void save_config(void)
{
    os_save_config_file();
}

// GNSS automatic start with its beep-less steps: store, save, event 62.
static void gnss_enable(uint8_t on)
{
    SetGNSS_Enable(on);
    save_config();
    btcmd_calls.send_event(EVENT_ID_GNSS_ENABLE, (int8_t)on, 0);
}

// Where "$$" starts in the line; NULL when the frame's first data byte lies
// beyond the line.
static const uint8_t *frame_at(const char *order, int len, const char *word)
{
    const char *at = strstr(order, word);
    // Offset plus 7 must fit in len, which makes f[0] to f[6] readable for the callers: a word
    // found at offset 0 needs a line of at least 7 bytes.
    if (at == NULL || (at - order) + 7 > len)
        return NULL;
    return (const uint8_t *)at;
}

static void send_ra_reply(const uint8_t *bytes, int n)
{
    btcmd_calls.send_bt((uint8_t *)bytes, n);
}

static void cmd_ra(const char *order, int len)
{
    const uint8_t *f = frame_at(order, len, "$$RA");
    if (f == NULL)
        return;
    // The byte before the line end is the XOR of the four bytes after "$$": 0x52 ^ 0x41 ^ 0xB1 ^
    // 0x00 = 0xA2. A changed reply needs a new check byte.
    static const uint8_t set_reply[9] = {'$', '$', 'R', 'A', 0xB1, 0x00, 0xA2, '\r', '\n'};
    switch (f[6]) {
    case '1':
    case '0': {
        uint8_t on = f[6] == '1' ? 1 : 0;
        SetGNSS_Enable(on);
        SystemBeep(300);
        save_config();
        btcmd_calls.send_event(EVENT_ID_GNSS_ENABLE, (int8_t)on, 0);
        send_ra_reply(set_reply, sizeof(set_reply));
        break;
    }
    case '2': {
        uint8_t on = GetGNSS_Enable() == 1;
        // The check byte also covers the state digit: 0xA2 ^ 0x01 ^ 0x31 = 0x92 for '1', and with
        // 0x30 it is 0x93 for '0'.
        const uint8_t reply[10] = {'$', '$', 'R', 'A', 0xB1, 0x01, (uint8_t)(on ? '1' : '0'),
                                   (uint8_t)(on ? 0x92 : 0x93), '\r', '\n'};
        send_ra_reply(reply, sizeof(reply));
        break;
    }
    default:
        break;
    }
}

static void cmd_sg(const char *order, int len)
{
    const uint8_t *f = frame_at(order, len, "$$SG");
    // 0xAC is the XOR of 'S', 'G', 0xB8 and 0x00, so a frame with another value in any of these
    // bytes does not shut the receiver down.
    if (f != NULL && f[4] == 0xB8 && f[5] == 0x00 && f[6] == 0xAC)
        BtCmd_PostOperate(ENTRY_SHUTDOWN_OP);
}

static void cmd_unlogall(char *order, int len)
{
    btcmd_calls.write_board(order, (unsigned)len);
    bt.is_bt_set_tcp = 0;
    // With "thisport" in the line the status events are switched off; without it OEM_DEFAULT_CMD
    // runs instead. The message flags below are cleared in both cases.
    if (strstr(order, "thisport") == NULL)
        OEM_DEFAULT_CMD();
    else
        status_event_msg(0);
    CmptMsg = 0;
    M177Msg = 0;
    MsgM178 = 0;
    M5003Msg = 0;
    GnetcMsgOpenFlag = 0;
    GnclcMsgOpenFlag = 0;
    LasrMsgOpenFlag = 0;
    // The forwarded line stops board logs, so the ones for a running recording are requested
    // again, as the last step.
    if (GetReceiverRecUsrState(1) == 1)
        SendLogRecordCommandToOEMBoard(0);
}

static void cmd_rtkdeadreckon(const char *order)
{
    const char *at = strstr(order, "set rtkdeadreckon ");
    BtCmd_RtkDeadReckon(at != NULL ? at + strlen("set rtkdeadreckon ") : NULL);
}

static void cmd_rtkqualitylevel(const char *order)
{
    const char *at = strstr(order, "rtkqualitylevel ");
    uint8_t level = 0;
    if (at != NULL) {
        const char *w = at + 16;
        // The word's length is compared as well, so only a whole word counts: "safely" has n = 6
        // and matches nothing. A word not listed here leaves level 0, and that 0 is reported and
        // stored too.
        size_t n = strcspn(w, " \r\n");
        if (n == 4 && strncmp(w, "safe", 4) == 0)
            level = 1;
        else if (n == 6 && strncmp(w, "normal", 6) == 0)
            level = 2;
        else if (n == 5 && strncmp(w, "quick", 5) == 0)
            level = 4;
    }
    btcmd_calls.send_event(EVENT_ID_RTK_QUALITY_LEVEL, (int8_t)level, 0);
    SetReceiverConfigParaToShareMemory(ENRTY_RTK_FIX_MODE, &level);
    save_config();
}

static void cmd_ionodelay(uint8_t high)
{
    IonosphericPparameter_Set(high);
    btcmd_calls.send_event(EVENT_ID_IONOSPHERIC_PARAMETER, (int8_t)IonosphericPparameter_Get(), 0);
}

/* ---------------- access point ---------------- */

static void cmd_setapn(const char *order)
{
    char buf[1024];
    char *f[SPLIT_MAX_FIELDS];
    snprintf(buf, sizeof(buf), "%s", order);
    int n = 0;
    split(buf, " ", f, &n);
    // Fields 0 and 1 hold the command and 2 to 4 the name, user and password, so all three must be
    // present and none may contain a blank. BtCmd_SetApn cuts the line end off the last.
    if (n < 5) {
        printf("Set apn failed!");
        return;
    }
    if (BtCmd_SetApn(f[2], f[3], f[4]) != 0)
        printf("Set apn failed!");
}

static void cmd_readapn(void)
{
    ql_apn_info_s apn;
    memset(&apn, 0, sizeof(apn));
    if (QL_APN_Get(1, &apn) != 0) {
        btcmd_calls.send_bt((uint8_t *)"Get apn failed\r\n", 16);
        return;
    }
    // Room for the longest name and user name the modem holds; the password
    // is never shown.
    char reply[sizeof(apn.apn_name) + sizeof(apn.username) + 64];
    // The precisions limit each text to its array's size less one, so a name that fills its array
    // without a terminator is not read past the end.
    int n = snprintf(reply, sizeof(reply), "apn name: %.*s\r\nuser name: %.*s\r\npassword: %s\r\n",
                     (int)sizeof(apn.apn_name) - 1, apn.apn_name, (int)sizeof(apn.username) - 1,
                     apn.username, "");
    if (n < 0)
        return;
    // snprintf returns the length it wanted, which can exceed the buffer; the cap keeps the send
    // inside reply.
    if (n >= (int)sizeof(reply))
        n = (int)sizeof(reply) - 1;
    btcmd_calls.send_bt((uint8_t *)reply, n);
}

/* ---------------- identity rewrite ---------------- */

static void cmd_set_sn(const char *order)
{
    const char *at = strstr(order, "set sn ");
    BtCmd_StoreSerialNumber(at != NULL ? at + 7 : "");
}

static void cmd_set_hw(const char *order)
{
    const char *at = strstr(order, "set hwversion");
    // "set hwversion" is 13 characters and the separator one more, so the value starts at 14. A
    // shorter line passes an empty text, which BtCmd_StoreHardwareCode refuses.
    BtCmd_StoreHardwareCode(at != NULL && strlen(at) > 14 ? at + 14 : "");
}

static void cmd_rewrite_done(void)
{
    GNSS_BDS_Config();
    // Takes back the write permission given by entry 98; the syncs put the file and its mode on
    // storage before the restart below.
    btsys_calls.shell("chmod 444 /app/shadow.txt");
    btsys_calls.shell("sync");
    plat_sleep_ms(10);
    btsys_calls.shell("sync");
    if (Dev_Set_Ctrl.rewrite_flag == 1) {
        Dev_Set_Ctrl.rewrite_flag = 0;
        beep_up(400, 14, 3);
        plat_sleep_ms(2000);
        btsys_calls.shell("reboot");
    }
}

/* ---------------- program update ---------------- */

// The same program update as the maintenance port's (checked image, then
// restart); nothing is replaced and no restart follows when it fails.
static void cmd_testupgrade(void)
{
    btsys_calls.os_upgrade();
}

/* ---------------- the commands ---------------- */

int BtSystemCommand(int entry, char *order, int len)
{
    if (order == NULL)
        return -1;
    switch (entry) {
    case 4: // freset
        BtCmd_PostOperate(ENTRY_RESTORE_OP);
        break;
    case 45: // reset
        BtCmd_PostOperate(ENTRY_RESTART_OP);
        break;
    case 37:
        cmd_sg(order, len);
        break;
    case 5: // debug
        Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_HIGH);
        btsys_calls.shell("cp /app/debug/inittab_debug /etc/inittab -r");
        btsys_calls.shell("cp /app/debug/app_debug.sh /app/app.sh -r");
        // The two copied start files must reach storage before the reboot, or the next start could
        // still use the old ones.
        btsys_calls.shell("sync");
        btsys_calls.shell("reboot");
        break;
    case 6: // saveconfig
        save_config();
        break;
    case 13: // gnss on
        gnss_enable(1);
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
        plat_sleep_ms(100);
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_LOW);
        break;
    case 14: // gnss off
        gnss_enable(0);
        break;
    case 15: // set sys on
        // A high pulse of about 100 ms on the pin, ending low; unlike entry 13, this leaves the
        // stored automatic-start setting alone.
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
        plat_sleep_ms(100);
        tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_LOW);
        break;
    case 36:
        cmd_ra(order, len);
        break;
    case 16:
        bt_static_state = 1;
        break;
    case 17:
        bt_static_state = 0;
        break;
    case 18:
        if (GetReceiverRecUsrState(1) == 1)
            SendLogRecordCommandToOEMBoard(0);
        break;
    case 78:
        cmd_unlogall(order, len);
        break;
    case 79:
        cmd_rtkdeadreckon(order);
        break;
    case 108:
        cmd_rtkqualitylevel(order);
        break;
    case 96:
        cmd_ionodelay(1);
        break;
    case 97:
        cmd_ionodelay(0);
        break;
    case 72:
        status_event_msg(1);
        send_all_event_msg();
        break;
    case 73:
        status_event_msg(0);
        break;
    case 41:
        send_modelfeature();
        break;
    case 93:
        encode_cmpversion_msg(0);
        break;
    case 91:
        cmd_flag.bt_test = 1;
        printf("bt test mode \r\n");
        break;
    case 12:
        Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_HIGH);
        autotest_start();
        break;
    case 70:
        cmd_setapn(order);
        break;
    case 71:
        cmd_readapn();
        break;
    case 98: // do20 rewrite
        Dev_Set_Ctrl.rewrite_flag = 1;
        // Owner-writable only while the identity is being rewritten.
        btsys_calls.shell("chmod 644 /app/shadow.txt");
        break;
    case 99:
        cmd_set_sn(order);
        break;
    case 100:
        cmd_set_hw(order);
        break;
    case 101:
        cmd_rewrite_done();
        break;
    case 94:
        cmd_testupgrade();
        break;
    // Accepted without any action, so the caller gets 0 instead of the -1 that an unlisted number
    // returns.
    case 7:
    case 40:
    case 92:
    case 95:
    case 115:
    case 116:
        break;
    default:
        return -1;
    }
    return 0;
}
