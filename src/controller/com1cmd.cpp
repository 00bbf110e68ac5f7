// The maintenance-port command interpreter: the ordered command list, the
// reply, and the identity, data-card, system, report, modem, Bluetooth and
// diagnostic commands. GNSS and work-mode commands, port routing and the
// update hand-over, and the tilt and laser commands are handed to their groups.
#include "controller/btsteps.h"
#include "controller/com1cmd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DR_IF.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "board/gnss.h"
#include "core/config.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "core/power.h"
#include "core/uart.h"
#include "core/keyled.h"
#include "core/ledbeep.h"
#include "tilt/laser.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "ql_modem.h"
#include "record/record.h"
#include "update/testupgrade.h"
#include "util/common.h"

// Takes one received line, finds the command it stands for and runs it. HandleCom1MessagePara
// keeps the line in two forms, one for matching and one in the case received, and walks kList from
// the top; the first entry that matches and whose handler takes the line ends the walk. The
// handler gets a Com1Hit, and its return code decides whether the acknowledgement follows. Entries
// with a group handler pass the line to functions outside, the others act here. Some commands
// depend on an earlier one: "set sn" and "set hwversion" are taken only while rewrite_flag is 1.
extern char **environ;

int tobtmsg_debug;

// Number of the entry that took the latest line. It is reset to 0 at the start of each line and
// set only after the handler has returned, so it reads 0 while a handler runs.
static int last_entry;

// Room for one line in the case received, terminated.
#define COM1_CMD_LINE 2048
#define SHADOW_FILE "/app/shadow.txt"
// Characters of a serial number.
#define SN_LENGTH 9
// The acknowledgement is sent with this fixed length, not measured, so it has to change together
// with COM1_CMD_ACK.
#define ACK_TEXT_LEN 20

// What a command handler returns: acknowledged, silent, or not taken (the
// line goes on down the list).
#define R_ACK 1
#define R_SILENT 0
#define R_NOT_TAKEN (-1)

// Built afresh for each entry tried. The pointers lead into the static buffers of
// HandleCom1MessagePara, so they hold only until the next line arrives; a handler that wants to
// cut the text copies it first.
typedef struct tag_Com1Hit {
    char *order;       // lower-cased line, terminated
    int len;           // its length with the CR LF
    const char *abuf;  // the line in the case received, terminated
    const char *at;    // where the entry's text was found in order
    int entry;
} Com1Hit;

// T_C finds the text anywhere in the line, T_B at its start, T_BI at its start in either case, and
// T_W wants the text and CR LF to be the whole line.
typedef enum { T_C, T_B, T_W, T_BI } MatchTest;

// Position in the list is part of the meaning: where two texts fit one line, the earlier entry
// wins. "set insrtk check quality time " therefore stands before "set insrtk ", which would match
// the same line. The number is what shared handlers test to tell their commands apart, so
// renumbering an entry means changing its handler too.
typedef struct tag_Com1Entry {
    int num;
    const char *text;
    const char *alt;   // second text of the same command, or NULL
    MatchTest test;
    int (*run)(Com1Hit *h);
} Com1Entry;

// Tells a silent command from a line nobody took, since HandleCom1MessagePara returns 0 for both:
// here the second gives 0.
int Com1Cmd_LastEntry(void)
{
    return last_entry;
}

/* ---------------- output ---------------- */

static void to_com1(const char *text, size_t len)
{
    if (len > 0)
        WriteMsgToUartx(&Com1Info, (unsigned char *)text, (unsigned int)len);
}

// Runs a shell line and prints its output in pieces of up to 511 bytes. The
// shell holds nothing of the program's (its input is /dev/null, its output the
// pipe), so a daemon started from here keeps no port or socket open.
static void print_pipe(const char *cmd)
{
    int out = -1;
    pid_t pid;
    const char *const argv[] = {"/bin/sh", "-c", cmd, NULL};
    if (SpawnStart(argv, &out, &pid) != 0) {
        printf("cannot run: %s\r\n", cmd);
        return;
    }
    char buf[512];
    ssize_t n;
    for (;;) {
        // One byte is kept back for the terminator. The loop ends when every holder of the pipe's
        // write end has closed it, so a command that keeps running holds up the interpreter.
        n = read(out, buf, sizeof(buf) - 1);
        // A signal can interrupt the read before data came; that is not the end of the output.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buf[n] = '\0';
        printf("%s\r\n", buf);
    }
    // Closed before the wait: if the loop left on a read error, a child still writing would
    // otherwise block on a full pipe and the wait would not end.
    close(out);
    SpawnReap(pid, NULL);
    fflush(stdout);
}

/* ---------------- fields ---------------- */

// Copies text (up to the first CR or LF, at most max characters) into out,
// upper-cased.
static void take_upper(char *out, size_t outlen, const char *text, size_t max)
{
    size_t n = strcspn(text, "\r\n");
    if (n > max)
        n = max;
    // The smaller of max and the buffer decides, with one byte left for the terminator.
    if (n >= outlen)
        n = outlen - 1;
    memcpy(out, text, n);
    out[n] = '\0';
    ReplaceEnterCharacterWithNULL(out);
    a2A_func(out, (int)n);
}

// The "on"/"off" word at a fixed distance behind the match: 1, 0, or -1.
static int on_off_at(const Com1Hit *h, size_t offset)
{
    const char *p = h->at + offset;
    // The offset is counted from the match, so on a short line it can point behind the end; such a
    // line counts as having no word.
    if ((size_t)(p - h->order) > (size_t)h->len)
        return -1;
    // Only the first letters are compared, so the CR LF behind the word does not matter.
    if (memcmp(p, "on", 2) == 0)
        return 1;
    if (memcmp(p, "off", 3) == 0)
        return 0;
    return -1;
}

static void store_identity(uint8_t entry, const char *value)
{
    // The setter is given no length, so it gets a zeroed 20-byte buffer instead of the caller's
    // text, which may be shorter.
    char buf[20] = {0};
    snprintf(buf, sizeof(buf), "%s", value);
    SetReceiverConfigParaToShareMemory(entry, buf);
}

// Does not sync by itself. Each caller syncs beforehand, so that files just written reach the
// storage before the system goes down.
static void reboot_now(void)
{
    SystemCallExe("reboot");
}

/* ---------------- identity ---------------- */

static int cmd_set_tool(Com1Hit *h)
{
    // split writes zeros into what it cuts, so it works on a copy and h->order stays whole.
    char line[COM1_CMD_LINE];
    snprintf(line, sizeof(line), "%s", h->order);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(line, " ", f, &n);
    // The line is "set tool", serial number, hardware code: four fields, with the values in f[2]
    // and f[3].
    if (n < 4) {
        printf("Input invalid para!!\r\n");
        return R_ACK;
    }
    char sn[20], hw[10];
    // Up to 19 characters are kept although a serial number has 9, so a longer one is seen as too
    // long and refused instead of being cut to a valid length.
    take_upper(sn, sizeof(sn), f[2], 19);
    take_upper(hw, sizeof(hw), f[3], 9);
    // Both values are checked before either is stored, so a refused line changes nothing.
    if (check_hw_valid(hw) == 0 || strlen(sn) != SN_LENGTH) {
        printf("SN or HWV ERR!!\r\n");
        return R_ACK;
    }
    store_identity(ENTRY_HWV, hw);
    store_identity(ENTRY_SN, sn);
    // One save after both values are stored, so the file does not get the new code with the old
    // number.
    os_save_config_file();
    write_shadow_file();
    Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_HIGH);
    plat_sleep_ms(50);
    printf("RECEIVER %s %s END\r\n", hw, sn);
    fflush(stdout);
    InitOnceDevice();
}

// Without a preceding rewrite command the line is passed on down the list, and if no later entry
// takes it there is no acknowledgement.
static int cmd_set_sn(Com1Hit *h)
{
    if (Dev_Set_Ctrl.rewrite_flag != 1)
        return R_NOT_TAKEN;
    BtCmd_StoreSerialNumber(h->at + strlen("set sn "));
    return R_ACK;
}

static int cmd_set_hwversion(Com1Hit *h)
{
    if (Dev_Set_Ctrl.rewrite_flag != 1)
        return R_NOT_TAKEN;
    const char *p = h->at + strlen("set hwversion");
    // Steps over the one character between the command and the code, but not over the terminator
    // when the line ends right there.
    if (*p != '\0')
        p++;
    BtCmd_StoreHardwareCode(p);
    return R_ACK;
}

static int cmd_rewrite(Com1Hit *)
{
    // Set before the chmod and kept even if that fails, so the identity commands open up in either
    // case.
    Dev_Set_Ctrl.rewrite_flag = 1;
    // Writable by its owner only while the identity is rewritten.
    if (chmod(SHADOW_FILE, 0644) != 0)
        printf("chmod %s: %s\r\n", SHADOW_FILE, strerror(errno));
    return R_ACK;
}

static int cmd_rewrite_done(Com1Hit *)
{
    GNSS_BDS_Config();
    // Takes the write permission away again whether or not a rewrite was open; only the restart
    // below depends on the flag.
    if (chmod(SHADOW_FILE, 0444) != 0)
        printf("chmod %s: %s\r\n", SHADOW_FILE, strerror(errno));
    sync();
    plat_sleep_ms(10);
    sync();
    // Restarts only when a rewrite was really open. Sent on its own, the command applies the GNSS
    // settings and the file mode and is acknowledged.
    if (Dev_Set_Ctrl.rewrite_flag == 1) {
        Dev_Set_Ctrl.rewrite_flag = 0;
        DevCtrlFlageSet(REBOOTCTRL);
        beep_up(400, 14, 3);
        plat_sleep_ms(2000);
        reboot_now();
    }
    return R_ACK;
}

/* ---------------- data card ---------------- */

static void format_card_and_restart(void)
{
    // The pauses and syncs give the new file system time to reach the card before the restart. No
    // confirmation is asked for on the way here.
    mkfs_emmc();
    plat_sleep_ms(1000);
    beep_up(400, 14, 1);
    sync();
    sync();
    plat_sleep_ms(2000);
    reboot_now();
}

// The acknowledgement is written by the caller after the handler returns, hence only after the
// reboot has been requested.
static int cmd_fdisk(Com1Hit *)
{
    format_card_and_restart();
    return R_ACK;
}

// Entries 14, 15 and 16 all end here, so "set omrik emmc name" formats the card too and does not
// just name it.
static int cmd_format_silent(Com1Hit *)
{
    format_card_and_restart();
    return R_SILENT;
}

static int cmd_deldisk(Com1Hit *)
{
    sync();
    plat_sleep_ms(2000);
    SystemCallExe("/home/root/fdisk/deldisk.sh");
    sync();
    plat_sleep_ms(2000);
    reboot_now();
    return R_ACK;
}

/* ---------------- system ---------------- */

static int cmd_freset(Com1Hit *)
{
    // Only posts the request; the restore itself is not done in this call, so the acknowledgement
    // does not mean it has finished.
    PostMonitorOperate(ENTRY_RESTORE_OP);
    return R_ACK;
}

static int cmd_debug(Com1Hit *)
{
    Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_HIGH);
    // Both files are overwritten and nothing here keeps the replaced ones, so the debug start-up
    // stays in force over later restarts.
    SystemCallExe("cp /app/debug/inittab_debug /etc/inittab -r");
    SystemCallExe("cp /app/debug/app_debug.sh /app/app.sh -r");
    sync();
    reboot_now();
    return R_ACK;
}

static int cmd_update_time(Com1Hit *)
{
    SystemCallExe("sed -i '7c export TZ=CST-8' /app/app.sh");
    SystemCallExe("sed -i '8c /app/vinto &' /app/app.sh");
    plat_sleep_ms(10);
    sync();
    return R_ACK;
}

static int cmd_rtd_on(Com1Hit *)
{
    SystemCallExe("sed -i '194c NRPS-DS-R23:,1,3,9,31,59,42,18,19,41,' /app/ConfigFileBackup.txt");
    SystemCallExe("sed -i '195c NRPS-DS-R23-T:,-1,-1,-1,-1,-1,-1,-1,-1,-1,' /app/ConfigFileBackup.txt");
    SystemCallExe("sed -i '196c NRPS-DS-R23-E:,1,1,0,1,1,0,0,0,1,' /app/ConfigFileBackup.txt");
    plat_sleep_ms(10);
    sync();
    plat_sleep_ms(10);
    sync();
    return R_ACK;
}

static int cmd_configfile_update(Com1Hit *)
{
    PostMonitorOperate(ENTRY_UART2_OP);
    // The posted operation runs elsewhere; these two seconds are all the time it gets before the
    // sync and the reboot, as nothing waits for its completion.
    plat_sleep_ms(2000);
    printf("please wait for the device to restart!!!\r\n");
    sync();
    plat_sleep_ms(200);
    sync();
    reboot_now();
    plat_sleep_ms(3000);
    return R_ACK;
}

static int cmd_testupgrade(Com1Hit *)
{
    OsTestUpgrade();
    return R_ACK;
}

static int cmd_cp2102n(Com1Hit *h)
{
    // On this device type the pin is left alone, yet the command is still acknowledged.
    if (DevTypeNum == TOVIK_DEV)
        return R_ACK;
    int on = h->entry == 83;
    tca6424_pin_config(RST_CP, TCA_PIN_OUTPUT, on ? TCA_PIN_HIGH : TCA_PIN_LOW);
    plat_sleep_ms(10);
    printf(on ? "switch cp2102n on \n" : "switch cp2102n off \n");
    return R_ACK;
}

/* ---------------- versions and status ---------------- */

static int cmd_log_version(Com1Hit *)
{
    char rev[64] = {0};
    GetDRRevision(rev);
    char buf[128];
    int n = snprintf(buf, sizeof(buf), "\r\nDO20_%s_%s /%s/%s\r\nINSRTK_V:%s\r\n", DevProductName(),
                     UPDATE_VERSION, __DATE__, __TIME__, rev);
    // snprintf returns the length the text would have had. If that were 140, sending 140 bytes
    // would read past the 128-byte buffer, so it is cut to the 127 characters really there.
    if (n > (int)sizeof(buf) - 1)
        n = (int)sizeof(buf) - 1;
    to_com1(buf, (size_t)n);
    return R_ACK;
}

static int cmd_log_sn(Com1Hit *)
{
    char sn[20] = {0}, hw[20] = {0};
    GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn));
    GetReceiverConfigParaFromShareMemory(ENTRY_HWV, hw);
    char buf[64];
    // The precisions bound the reply whatever the stored texts hold: at most 15 and 9 characters
    // plus 12 fixed ones, 36 in all.
    int n = snprintf(buf, sizeof(buf), "\r\nSN:%.15s*HWV:%.9s\r\n", sn, hw);
    if (n > (int)sizeof(buf) - 1)
        n = (int)sizeof(buf) - 1;
    to_com1(buf, (size_t)n);
    return R_ACK;
}

static int cmd_os_status(Com1Hit *)
{
    printf("bat_value:%d\r\n", bat_get(&bat_msg.bat1_value));
    return R_ACK;
}

static int cmd_compversion(Com1Hit *)
{
    printf("------compversion-------\n");
    encode_cmpversion_msg(1);
    printf("------compversion-------\n");
    return R_SILENT;
}

static int cmd_modelfeatures(Com1Hit *)
{
    static char buf[2048];
    EncodeM905B(buf, 1);
    return R_SILENT;
}

static int cmd_cpumem(Com1Hit *)
{
    // A single pass: without "-n 1" top would go on refreshing and print_pipe would not see the
    // end of its output.
    print_pipe("top -n 1");
    return R_SILENT;
}

// The maintenance port is a service console: "sys:" runs the rest of the line
// as a shell command.
static int cmd_sys(Com1Hit *h)
{
    char cmd[COM1_CMD_LINE];
    // Taken from the line as received, because shell commands and paths depend on case; the 4
    // skips "sys:".
    const char *p = h->abuf + 4;
    size_t n = strcspn(p, "\r\n");
    if (n >= sizeof(cmd))
        n = sizeof(cmd) - 1;
    memcpy(cmd, p, n);
    cmd[n] = '\0';
    if (n == 0)
        return R_SILENT;
    print_pipe(cmd);
    return R_SILENT;
}

/* ---------------- modem ---------------- */

static int cmd_csq(Com1Hit *)
{
    char buf[64];
    int n;
    // A low level on the presence pin is taken as a card being there; only then is the modem
    // asked.
    if (Ql_GPIO_GetLevel(PINNAME_USIM_PRESENCE) == 0) {
        // Preset because the result of the call is not checked: if nothing is filled in, 0 is
        // reported.
        int csq = 0;
        QL_NW_GetCSQ(&csq);
        n = snprintf(buf, sizeof(buf), "SIM1 GPRS strength:%d", csq);
    } else {
        n = snprintf(buf, sizeof(buf), "Please check SIM1 status\r\n");
    }
    to_com1(buf, (size_t)n);
    return R_SILENT;
}

static int cmd_cgsn(Com1Hit *)
{
    // One byte more than the modem is told of, so the text stays terminated even if all 20 are
    // used.
    char imei[21] = {0};
    QL_DEV_GetImei(imei, 20);
    imei[20] = '\0';
    printf("%s\r\n", imei);
    return R_SILENT;
}

static int cmd_setgprs(Com1Hit *h)
{
    char line[COM1_CMD_LINE];
    // The received case is used because access point names and passwords may contain capitals.
    snprintf(line, sizeof(line), "%s", h->abuf);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(line, " ", f, &n);
    // "tst setgprs", name, user and password make five fields. Two blanks in a row count as an
    // empty field, so an empty user name can be given that way.
    if (n < 5) {
        printf("Set apn failed!");
        fflush(stdout);
        return R_ACK;
    }
    if (BtCmd_SetApn(f[2], f[3], f[4]) != 0) {
        printf("Set apn failed!");
        fflush(stdout);
        return R_ACK;
    }
    // What the modem took, as it took it.
    ql_apn_info_s apn;
    copy_to_line_end(apn.apn_name, sizeof(apn.apn_name), f[2]);
    copy_to_line_end(apn.username, sizeof(apn.username), f[3]);
    printf("Set apn success!");
    printf("APN:%s", apn.apn_name);
    printf("UsrName:%s", apn.username);
    // The label is printed with an empty value, so the password just set is not echoed on the
    // console.
    printf("PassWord:%s\r\n", "");
    return R_ACK;
}

static int cmd_readapn(Com1Hit *)
{
    ql_apn_info_s apn;
    memset(&apn, 0, sizeof(apn));
    if (QL_APN_Get(1, &apn) != 0) {
        printf("\nGet apn failed\r\n");
        return R_ACK;
    }
    // The modem's texts are not trusted to be terminated; the password is never shown.
    char name[sizeof(apn.apn_name)], user[sizeof(apn.username)];
    copy_to_line_end(name, sizeof(name), apn.apn_name);
    copy_to_line_end(user, sizeof(user), apn.username);
    // The three labels with their line ends take 37 characters, so 64 on top of both fields holds
    // the longest reply uncut.
    char reply[sizeof(name) + sizeof(user) + 64];
    int n = snprintf(reply, sizeof(reply), "apn name: %s\r\nuser name: %s\r\npassword: %s\r\n", name, user, "");
    (void)n;
    fputs(reply, stdout);
    return R_ACK;
}

/* ---------------- Bluetooth module ---------------- */

static int cmd_bt_passthrough(Com1Hit *h)
{
    const char *p = h->abuf + 3;
    // Drops "bt:" in front and the LF at the end but keeps the CR: "bt:AT\r\n" has 7 characters,
    // and the 3 sent are "AT\r".
    int n = h->len - 1 - 3;
    if (n <= 0)
        return R_SILENT;
    printf("%.*s", n, p);
    Write_Msg_To_Uart(&UartBleInfo, p, (unsigned int)n);
    return R_SILENT;
}

static int cmd_bt_baud(Com1Hit *h)
{
    int fast = strstr(h->order, "921600") != NULL;
    int slow = strstr(h->order, "115200") != NULL;
    if (DevTypeNum == TOVIK_DEV) {
        // 115200 is tested first in both branches, so it wins if a line holds both numbers; a line
        // with neither changes nothing.
        if (slow)
            PL_Setbaud115200();
        else if (fast)
            PL_Setbaud921600();
    } else if (slow) {
        Write_Msg_To_Uart(&UartBleInfo, "AT+BAUD=115200\r", 15);
    } else if (fast) {
        Write_Msg_To_Uart(&UartBleInfo, "AT+BAUD=921600\r", 15);
    }
    return R_SILENT;
}

/* ---------------- diagnostic switches ---------------- */

static int cmd_do20_debug(Com1Hit *h)
{
    // Entries 3 and 4 share this handler, and 3 is the one that opens.
    bt.flag_bt_debug = h->entry == 3 ? 1 : 0;
    return R_ACK;
}

static int cmd_beep_debug(Com1Hit *h)
{
    char line[COM1_CMD_LINE];
    snprintf(line, sizeof(line), "%s", h->order);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(line, " ", f, &n);
    int v[3];
    // The field count comes first, because f[2] to f[4] are set only when there are five fields.
    // Period and pattern must not be negative, the pattern being passed on as unsigned; the
    // repeats are not limited here.
    if (n < 5 || field_int(f[2], &v[0]) != NUM_READ || field_int(f[3], &v[1]) != NUM_READ ||
        field_int(f[4], &v[2]) != NUM_READ || v[0] < 0 || v[1] < 0) {
        printf("beep debug: three numbers wanted (period, pattern, repeats)\r\n");
        return R_SILENT;
    }
    printf("%d-%d-%d\r\n", v[0], v[1], v[2]);
    beep_up(v[0], (unsigned)v[1], v[2]);
    return R_SILENT;
}

static int cmd_record_debug(Com1Hit *h)
{
    // 17 is the length of "set record debug ", the entry's text, and must change with it; the
    // other switches carry their own lengths in the same way. A word other than on or off leaves
    // the switch as it is but is still acknowledged.
    int v = on_off_at(h, 17);
    if (v >= 0)
        Record_SetDebug((uint8_t)v);
    return R_ACK;
}

static int cmd_bat_debug(Com1Hit *h)
{
    int v = on_off_at(h, 10);
    if (v >= 0)
        debug_bat = v;
    return R_ACK;
}

static int cmd_tobtmsg_debug(Com1Hit *h)
{
    int v = on_off_at(h, 18);
    if (v >= 0)
        tobtmsg_debug = v;
    return R_ACK;
}

static int cmd_bt_test(Com1Hit *h)
{
    int on = h->entry == 85;
    cmd_flag.bt_test = (uint8_t)on;
    printf(on ? "bt test mode on\n" : "bt test mode off\n");
    return R_SILENT;
}

static int cmd_rtk_led(Com1Hit *h)
{
    int on = h->entry == 88;
    cmd_flag.rtk_led = (uint8_t)on;
    printf(on ? "open rtk led status display\n" : "close rtk led status display\n");
    return R_SILENT;
}

static int cmd_rtk_time(Com1Hit *h)
{
    // Here the higher number switches on: 91 is on and 90 is off, the reverse of the pairs 85/86
    // and 88/89.
    int on = h->entry == 91;
    cmd_flag.rtk_time = (uint8_t)on;
    printf(on ? "open rtk time display\n" : "close rtk time display\n");
    return R_SILENT;
}

static int cmd_auth_debug(Com1Hit *h)
{
    int v = on_off_at(h, 21);
    // Any other word changes nothing and prints nothing, so a mistyped line gives no sign at all.
    if (v == 1) {
        AuthenticationDebugSet(AuthDebug_On);
        printf("Authentication Mode On\r\n");
    } else if (v == 0) {
        AuthenticationDebugSet(AuthDebug_Off);
        printf("Authentication Mode Off\r\n");
    }
    return R_SILENT;
}

static int cmd_bt_debug(Com1Hit *h)
{
    int v = on_off_at(h, 9);
    if (v >= 0)
        BtDebugSwitchSet(v);
    return R_ACK;
}

/* ---------------- the other groups ---------------- */

static int gnss_group(Com1Hit *h)
{
    // A group can answer only with acknowledged or silent. Once its entry has matched, the line is
    // used up, even if the group made nothing of it.
    return Com1GnssCommand(h->entry, h->order, h->len, (char *)h->abuf) != 0 ? R_ACK : R_SILENT;
}

static int port_group(Com1Hit *h)
{
    return Com1PortCommand(h->entry, h->order, h->len, (char *)h->abuf) != 0 ? R_ACK : R_SILENT;
}

static int tilt_group(Com1Hit *h)
{
    return Com1TiltCommand(h->entry, h->order, h->len, (char *)h->abuf) != 0 ? R_ACK : R_SILENT;
}

static int laser_handler(Com1Hit *h)
{
    // Unlike the groups, a 0 here means the line is not a laser command and the walk goes on.
    // Entry 55 has no text, so each line not taken by entries 1 to 54 is offered to this handler.
    return ConfigLaserMsgHandle(h->order) != 0 ? R_ACK : R_NOT_TAKEN;
}

/* ---------------- the list ---------------- */

static const Com1Entry kList[COM1_CMD_ENTRIES] = {
    {1, "set datalink radio on", NULL, T_C, gnss_group},
    {2, "set datalink radio off", NULL, T_C, gnss_group},
    {3, "do20 debug open", NULL, T_C, cmd_do20_debug},
    {4, "do20 debug close", NULL, T_C, cmd_do20_debug},
    {5, "set statevent debug on", NULL, T_C, gnss_group},
    {6, "set statevent debug off", NULL, T_C, gnss_group},
    {7, "set tool ", NULL, T_C, cmd_set_tool},
    {8, "set sn ", NULL, T_C, cmd_set_sn},
    {9, "set hwversion", NULL, T_C, cmd_set_hwversion},
    {10, "do20 rewrite", "os rewrite", T_W, cmd_rewrite},
    {11, "do20 rewrite done", "os rewrite done", T_C, cmd_rewrite_done},
    {12, "fdisk emmc", NULL, T_C, cmd_fdisk},
    {13, "deldisk emmc", NULL, T_C, cmd_deldisk},
    {14, "set omrik emmc name", NULL, T_C, cmd_format_silent},
    {15, "partition emmc", NULL, T_C, cmd_format_silent},
    {16, "format emmc", NULL, T_C, cmd_format_silent},
    {17, "set lemo ", NULL, T_C, port_group},
    {18, "do20 freset", "os freset", T_C, cmd_freset},
    {19, "freset", NULL, T_B, cmd_freset},
    {20, "debug", NULL, T_B, cmd_debug},
    {21, "log do20 version", "log os version", T_C, cmd_log_version},
    {22, "log do20 sn", "log os sn", T_C, cmd_log_sn},
    {23, "log os status", NULL, T_C, cmd_os_status},
    {24, "tst connect lemo uhfcmd", NULL, T_C, port_group},
    {25, "tst connect lemo lcd", NULL, T_C, port_group},
    {26, "log autotest", NULL, T_C, port_group},
    {27, "tst connect lemo com1", NULL, T_C, port_group},
    {28, "tst connect lemo do20", "tst connect lemo os", T_C, port_group},
    {29, "gnss on", NULL, T_C, gnss_group},
    {30, "gnss off", NULL, T_C, gnss_group},
    {31, "saveconfig", NULL, T_C, gnss_group},
    {32, "fix none", NULL, T_C, gnss_group},
    {33, "fix auto", NULL, T_C, gnss_group},
    {34, "fix position", NULL, T_C, gnss_group},
    {35, "tcp client", NULL, T_C, gnss_group},
    {36, "tcp server", NULL, T_C, gnss_group},
    {37, "cors srctable", NULL, T_C, gnss_group},
    {38, "$$01lcdreset", NULL, T_B, port_group},
    {39, "$$01radioreset", NULL, T_B, port_group},
    {40, "$$00118readpara*28", NULL, T_C, port_group},
    {41, "$$0000", NULL, T_C, port_group},
    {42, "$$01set repet mode", NULL, T_C, port_group},
    {43, "$$01cancel repet mode", NULL, T_C, port_group},
    {44, "$$01set airbt 52000", NULL, T_C, port_group},
    {45, "$$01set airbt 11000", NULL, T_C, port_group},
    {46, "beep debug", NULL, T_C, cmd_beep_debug},
    {47, "brevacloud", NULL, T_C, gnss_group},
    {48, "smartbase on", NULL, T_C, gnss_group},
    {49, "smartbase off", NULL, T_C, gnss_group},
    {50, "at+csq", NULL, T_C, cmd_csq},
    {51, "unlogall", NULL, T_C, gnss_group},
    {52, "set rtkdeadreckon ", NULL, T_C, gnss_group},
    {53, "at+cgsn", NULL, T_C, cmd_cgsn},
    {54, "eg25 update", NULL, T_C, port_group},
    {55, NULL, NULL, T_C, laser_handler},
    {56, "tst laser cntinus ", NULL, T_C, tilt_group},
    {57, "set antheight", NULL, T_C, tilt_group},
    {58, "insrtk reset", NULL, T_C, tilt_group},
    {59, "insrtk init", NULL, T_C, tilt_group},
    {60, "set insmode ", NULL, T_C, tilt_group},
    {61, "set rtkfreq ", NULL, T_C, tilt_group},
    {62, "rtkdynamics ", NULL, T_C, tilt_group},
    {63, "set insrtk check quality time ", NULL, T_C, tilt_group},
    {64, "set insrtk ", NULL, T_C, tilt_group},
    {65, "get insrtk infor", NULL, T_C, tilt_group},
    {66, "tst ins debug 3", NULL, T_C, tilt_group},
    {67, "insrtk debug ", NULL, T_C, tilt_group},
    {68, "tst ins fake ", NULL, T_C, tilt_group},
    {69, "tst ins sam ", NULL, T_C, tilt_group},
    {70, "tst ins stat ", NULL, T_C, tilt_group},
    {71, "tst setgprs", NULL, T_C, cmd_setgprs},
    {72, "tst readapn", NULL, T_C, cmd_readapn},
    {73, "set rtd on", NULL, T_C, cmd_rtd_on},
    {74, "set configfile update", NULL, T_C, cmd_configfile_update},
    {75, "set record debug ", NULL, T_C, cmd_record_debug},
    {76, "bat debug ", NULL, T_C, cmd_bat_debug},
    {77, "set tobtmsg debug ", NULL, T_C, cmd_tobtmsg_debug},
    {78, "update time", NULL, T_C, cmd_update_time},
    {79, "reset", NULL, T_W, port_group},
    {80, "$$sx", NULL, T_C, port_group},
    {81, "oem update", NULL, T_C, port_group},
    {82, "compversion", NULL, T_C, cmd_compversion},
    {83, "set cp2102n on", NULL, T_C, cmd_cp2102n},
    {84, "set cp2102n off", NULL, T_C, cmd_cp2102n},
    {85, "bt test on", NULL, T_C, cmd_bt_test},
    {86, "bt test off", NULL, T_C, cmd_bt_test},
    {87, "set fastfixfunc ", NULL, T_C, gnss_group},
    {88, "rtk led status on", NULL, T_C, cmd_rtk_led},
    {89, "rtk led status off", NULL, T_C, cmd_rtk_led},
    {90, "rtk time off", NULL, T_C, cmd_rtk_time},
    {91, "rtk time on", NULL, T_C, cmd_rtk_time},
    {92, "update on", NULL, T_C, port_group},
    {93, "testupgrade os", NULL, T_C, cmd_testupgrade},
    {94, "unlog gpgga", NULL, T_C, gnss_group},
    {95, "log modelfeaturesb", NULL, T_C, cmd_modelfeatures},
    {96, "log cpumem infor", NULL, T_C, cmd_cpumem},
    {97, "sys:", NULL, T_C, cmd_sys},
    {98, "bt:", NULL, T_C, cmd_bt_passthrough},
    {99, "set bt baud", NULL, T_C, cmd_bt_baud},
    {100, "log eventb onchanged", NULL, T_C, gnss_group},
    {101, "unlog eventb", NULL, T_C, gnss_group},
    {102, "radio test", NULL, T_C, port_group},
    {103, "set ionodelay high", NULL, T_C, gnss_group},
    {104, "set ionodelay auto", NULL, T_C, gnss_group},
    {105, "authentication debug ", NULL, T_C, cmd_auth_debug},
    {106, "set freealignment on", NULL, T_C, tilt_group},
    {107, "set freealignment off", NULL, T_C, tilt_group},
    {108, "set measurement points", NULL, T_C, tilt_group},
    {109, "log m1874info", NULL, T_C, gnss_group},
    {110, "m1874 debug ", NULL, T_C, gnss_group},
    {111, "freeins dbug ", NULL, T_C, tilt_group},
    {112, "bt debug ", NULL, T_C, cmd_bt_debug},
    {113, "log laser version", NULL, T_C, tilt_group},
    {114, "rtkqualitylevel ", NULL, T_C, gnss_group},
    {115, "unlog gnetc", NULL, T_BI, gnss_group},
    {116, "log gnetc ontime ", NULL, T_BI, gnss_group},
    {117, "unlog gnclc", NULL, T_BI, gnss_group},
    {118, "log gnclc ontime ", NULL, T_BI, gnss_group},
    {119, "unlog gnclr", NULL, T_BI, gnss_group},
    {120, "log gnclr ontime ", NULL, T_BI, gnss_group},
};

// Where text matches the line by the entry's test, or NULL.
static const char *match(const char *order, int len, const char *text, MatchTest test)
{
    size_t n = strlen(text);
    switch (test) {
    case T_C:
        return strstr(order, text);
    case T_B:
        return strncmp(order, text, n) == 0 ? order : NULL;
    case T_BI:
        return strncasecmp(order, text, n) == 0 ? order : NULL;
    case T_W:
        // Tested by length first: "reset\r\n" has 5 + 2 = 7 characters and matches, "reset
        // now\r\n" does not. This also lets "do20 rewrite done" pass entry 10 and reach entry 11.
        return (size_t)len == n + 2 && memcmp(order, text, n) == 0 && order[n] == '\r' && order[n + 1] == '\n'
                   ? order
                   : NULL;
    }
    return NULL;
}

// The caller passes order already lower-cased, since the case is not folded here and most tests
// are case-sensitive. Abuff, when given, must hold at least orderlen bytes. The static copies mean
// that only one line can be handled at a time. Returns 1 when the line was acknowledged, otherwise
// 0.
int HandleCom1MessagePara(char *order, int orderlen, char *Abuff)
{
    last_entry = 0;
    if (order == NULL || orderlen <= 0)
        return 0;
    // Longer lines are cut to 2047 characters, which leaves room for the terminator. The CR LF is
    // lost with the cut.
    if (orderlen >= COM1_CMD_LINE)
        orderlen = COM1_CMD_LINE - 1;
    // Both copies end at the line's end, whatever a longer earlier line left
    // behind in the caller's buffers.
    static char line[COM1_CMD_LINE];
    static char abuf[COM1_CMD_LINE];
    memcpy(line, order, (size_t)orderlen);
    line[orderlen] = '\0';
    if (Abuff != NULL)
        memcpy(abuf, Abuff, (size_t)orderlen);
    else
        memcpy(abuf, order, (size_t)orderlen);
    abuf[orderlen] = '\0';
    // Measured again on the copy: a zero byte inside the line ends it there, and the handlers
    // count on a length that agrees with the text.
    int len = (int)strlen(line);

    int result = 0;
    // Clears a failure noted before this line, so that the check after the loop speaks for this
    // command alone.
    ConfigSaveFailureTake(NULL, 0);
    for (const Com1Entry &e : kList) {
        Com1Hit h = {line, len, abuf, line, e.num};
        if (e.text != NULL) {
            const char *at = match(line, len, e.text, e.test);
            // The second text is tried only if the first is not found, so "log os version" reaches
            // the same entry as "log do20 version".
            if (at == NULL && e.alt != NULL)
                at = match(line, len, e.alt, e.test);
            if (at == NULL)
                continue;
            h.at = at;
        }
        int r = e.run(&h);
        // Neither last_entry nor result is touched, so a line declined by its entry and not taken
        // later ends like an unknown one.
        if (r == R_NOT_TAKEN)
            continue;
        last_entry = e.num;
        result = r;
        break;
    }
    // A setting that was not stored is said on the port, silent command or not,
    // before the acknowledgement.
    char why[64];
    if (ConfigSaveFailureTake(why, sizeof(why))) {
        char text[128];
        int n = snprintf(text, sizeof(text), "\r\n" COM1_NOT_SAVED_TEXT " (%s)\r\n", why);
        // The leading CR LF is meant for the port; the console print skips those two characters.
        printf("%s", text + 2);
        to_com1(text, (size_t)n);
    }
    // Sent last, so output that the handler wrote to the port itself comes before the
    // acknowledgement.
    if (result != 0)
        to_com1(COM1_CMD_ACK, ACK_TEXT_LEN);
    return result;
}
