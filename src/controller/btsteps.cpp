// What the controller's command groups share: interpreter state, shared steps
// and the calls outside.
#include "controller/btsteps.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controller/bluetooth.h"
#include "board/boardset.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "board/gnss.h"
#include "tilt/insrtk.h"
#include "tilt/laser.h"
#include "controller/radio.h"
#include "core/config.h"
#include "core/device.h"
#include "core/sharememory.h"
#include "ql_modem.h"

// Carries out the steps that several command handlers have in common, keeping the results in
// shared memory and a few globals. Handlers pass in raw text; it is copied or parsed into locals
// and checked first, and a rejected value changes no setting. A change that the monitor has to act
// on is stored first and then posted as an operation, as in BtCmd_ChangeWorkMode, which
// BtCmd_FixStation also uses. The pointers in btcmd_calls start out null, so BtCmd_Calls_Ensure or
// BtCmd_Calls_Default has to run before a handler calls through them.
std::atomic<uint8_t> o_work_mode{0};
int flag_is_client = -1;
NtripClientConfig NC_config;
NtripServerConfig NS_config;
int bt_static_state;

BtCmdCalls btcmd_calls;

/* ---------------- the calls outside ---------------- */

void BtCmd_Calls_Default(void)
{
    btcmd_calls.write_board = GNSS_WriteCMDToOEM;
    btcmd_calls.send_bt = SendMsg2BT;
    btcmd_calls.send_event = send_event_msg;
    btcmd_calls.radio_ctrl = Crale_RadioCtrl;
    btcmd_calls.shutdown_smartbase = Shutdown_SmartBase_station;
    btcmd_calls.relay_mode_ctrl = relay_mode_ctrl;
    btcmd_calls.radio_relay_feature = GetRadioRelayFeature;
    btcmd_calls.laser_handle = ConfigLaserMsgHandle;
    btcmd_calls.ppp_handle = BoardPPPOrderHandle;
    btcmd_calls.sbas_handle = BoardSBASOrderHandle;
    btcmd_calls.misangle_handle = ConfigLaserMisAngleMsgHandle;
}

// Only write_board is tested, as the mark for the whole table: if it is null, every entry is set,
// replacing others already there. Code that installs its own functions therefore has to set
// write_board too.
void BtCmd_Calls_Ensure(void)
{
    if (btcmd_calls.write_board == NULL)
        BtCmd_Calls_Default();
}

/* ---------------- shared steps ---------------- */

int BtCmd_PostOperate(uint8_t op)
{
    return PostMonitorOperate((OPERATE_ENTRY)op);
}

int BtCmd_ChangeWorkMode(uint8_t mode)
{
    uint8_t cur = 0;
    if (GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &cur) != 0)
        return -1;
    o_work_mode = cur;
    if (cur == mode)
        return 0;
    // Stored before the operation is posted, so whoever handles the operation can already read the
    // new mode.
    SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &mode);
    o_work_mode = mode;
    BtCmd_PostOperate(ENTRY_WMODE_OP);
    return 1;
}

void BtCmd_SetStationState(uint8_t state)
{
    SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &state);
}

void BtCmd_FixStation(double lat, double lon, double height)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    Coordinates pos;
    memset(&pos, 0, sizeof(pos));
    pos.Longitude = lon;
    pos.LonDirection = (uint8_t)gga.londir;
    pos.Latitude = lat;
    pos.LatDirection = (uint8_t)gga.latdir;
    pos.Elevation = height;
    pos.Available = 1;
    // The position goes in before the mode change, because the posted work-mode operation may be
    // handled at once and would otherwise meet the old coordinates.
    SetReceiverConfigParaToShareMemory(ENTRY_STATION_POS, &pos);
    BtCmd_ChangeWorkMode(STATION_MODE);
    BtCmd_SetStationState(STATION_NULL);
}

int BtCmd_FixPosition(const char *line)
{
    char buf[2048];
    snprintf(buf, sizeof(buf), "%s", line);
    char *f[SPLIT_MAX_FIELDS];
    int n = 0;
    split(buf, " ", f, &n);
    double lat = 0, lon = 0, height = 0;
    // The field count is tested first, because f[2] to f[4] are set only when the line has at
    // least five fields, as in "fix position 31.5 121.2 12.0".
    if (n < 5 || field_double(f[2], &lat) != NUM_READ || field_double(f[3], &lon) != NUM_READ ||
        field_double(f[4], &height) != NUM_READ || fabs(lat) > 90.0 || fabs(lon) > 180.0) {
        printf("fix position: latitude, longitude and height wanted\r\n");
        return -1;
    }
    BtCmd_FixStation(lat, lon, height);
    return 0;
}

// Up to max characters of text before its line end, upper-cased, into out
// (20 bytes, zero-filled behind the text).
static void identity_text(char out[20], const char *text, size_t max)
{
    memset(out, 0, 20);
    size_t n = strcspn(text != NULL ? text : "", "\r\n");
    if (n > max)
        n = max;
    memcpy(out, text, n);
    a2A_func(out, (int)n);
}

int BtCmd_StoreSerialNumber(const char *text)
{
    char sn[20];
    // Up to 19 characters are kept, not 9, so that an overlong entry fails the length test: 12
    // characters stay 12 and are refused instead of being cut to a plausible 9.
    identity_text(sn, text, 19);
    if (strlen(sn) != 9) {
        printf("sn err!!!\n");
        printf("please input %d Byte\n", 9);
        return -1;
    }
    SetReceiverConfigParaToShareMemory(ENTRY_SN, sn);
    os_save_config_file();
    write_shadow_file();
    Dev_Set_Ctrl.set_sn_flag = 1;
    printf("sn:%s\r\n", sn);
    return 0;
}

int BtCmd_StoreHardwareCode(const char *text)
{
    char hw[20];
    identity_text(hw, text, HWV_MAX_L);
    if (hw[0] == '\0' || check_hw_valid(hw) == 0) {
        printf("hard_ver err!!!\n");
        return -1;
    }
    SetReceiverConfigParaToShareMemory(ENTRY_HWV, hw);
    os_save_config_file();
    write_shadow_file();
    printf("hard_ver:%s\r\n", hw);
    Dev_Set_Ctrl.set_hw_flag = 1;
    return 0;
}

int BtCmd_SetApn(const char *name, const char *user, const char *password)
{
    ql_apn_info_s apn;
    memset(&apn, 0, sizeof(apn));
    apn.profile_idx = 1;
    apn.pdp_type = QL_APN_PDP_TYPE_IPV4;
    copy_to_line_end(apn.apn_name, sizeof(apn.apn_name), name);
    copy_to_line_end(apn.username, sizeof(apn.username), user);
    copy_to_line_end(apn.password, sizeof(apn.password), password);
    // The modem is asked first; when it refuses, the stored call configuration keeps its previous
    // values.
    if (QL_APN_Set(&apn) != 0)
        return -1;
    DataCallConfig call;
    memset(&call, 0, sizeof(call));
    // Read, change, write back: only the three access-point fields are replaced and the other call
    // settings survive. Clearing the fields first removes the tail of a longer old text.
    GetReceiverConfigParaFromShareMemory(ENTRY_CALL_CONFIG, &call);
    memset(call.apn, 0, sizeof(call.apn));
    memset(call.uname, 0, sizeof(call.uname));
    memset(call.upwd, 0, sizeof(call.upwd));
    copy_to_line_end(call.apn, sizeof(call.apn), name);
    copy_to_line_end(call.uname, sizeof(call.uname), user);
    copy_to_line_end(call.upwd, sizeof(call.upwd), password);
    SetReceiverConfigParaToShareMemory(ENTRY_CALL_CONFIG, &call);
    return 0;
}

void BtCmd_SetDataLink(uint8_t link)
{
    bt.data_link = link;
    uint8_t v = link;
    SetReceiverConfigParaToShareMemory(ENTRY_DATA_LINK, &v);
}

int BtCmd_SetHost(const char *host, const char *port_text, uint32_t addr[IP_L], uint32_t *port)
{
    // A line half applied would join the new host to the old port or the
    // reverse: both fields are checked before either is taken.
    long p = 0;
    // A null port text skips this test and leaves *port alone. Otherwise 0 and 65535 pass, while
    // 65536, -1 or a word is refused before the host is looked up.
    if (port_text != NULL && !(field_long(port_text, &p) == NUM_READ && p >= 0 && p <= 65535)) {
        printf("port %.*s is no port number, host and port kept\r\n", (int)strcspn(port_text, "\r\n"),
               port_text);
        return 0;
    }
    char ip[DOMAIN_IP_LEN];
    uint32_t words[IP_L] = {0, 0, 0, 0};
    if (domain_to_ip(host, ip, sizeof(ip)) == NULL || ipstr_to_numeric(ip, words) != 0) {
        printf("host %s not resolved, host and port kept\r\n", host != NULL ? host : "");
        return 0;
    }
    memcpy(addr, words, sizeof(words));
    if (port_text != NULL)
        *port = (uint32_t)p;
    return 1;
}

int BtCmd_RodMillimetres(double metres)
{
    // Whole millimetres, truncated; the small allowance keeps 4.35 m at
    // 4350 mm where the binary product falls just short of it.
    double mm = floor(metres * 1000.0 + 1e-6);
    // Written as a negated range so that NaN, which fails both comparisons, also gives -1 before
    // the cast to int. 0.0009 m becomes 0 mm and is refused; 100 m becomes 100000 mm and is
    // accepted.
    if (!(mm >= 1 && mm <= 100000))
        return -1;
    return (int)mm;
}

void BtCmd_RtkDeadReckon(const char *text)
{
    int n = 0;
    int r = field_int(text, &n);
    if (r == NUM_READ && OrvaneConfig.para != NULL && semaphore_p(OrvaneConfig.sem) == 0) {
        // Compared as an unsigned number: negative values count as large.
        uint32_t u = (uint32_t)n;
        // An input of -1 has become 4294967295 here and takes the second branch. 45 meets neither,
        // yet the value in force is still sent to the board below.
        if (u <= 44)
            OrvaneConfig.para->RTKdeadreckon = 1;
        else if (u >= 46)
            OrvaneConfig.para->RTKdeadreckon = 0;
        // Copied while the semaphore is held, so the board command and the event can run after its
        // release without keeping other users waiting.
        uint8_t on = OrvaneConfig.para->RTKdeadreckon;
        semaphore_v(OrvaneConfig.sem);
        OEM_rtkdeadreckon(on);
        send_RTKdeadreckon_event_msg();
    } else if (r != NUM_READ && r != NUM_END) {
        // A word such as "off" would read as 0 and switch dead reckoning on.
        printf("set rtkdeadreckon: no number, setting kept\r\n");
    }
    os_save_config_file();
}

void BtCmd_InsSampleMark(char c)
{
    if (c != '1' && c != '2')
        return;
    // Mark and counter change under one lock, so a reader holding the mutex cannot pair the new
    // mark with the old count.
    pthread_mutex_lock(&sample_record_mutex);
    SampleRecord.SampleFlag = (uint32_t)(c - '0');
    SampleRecord.SampleFiqCnt = (uint32_t)fiq_counter;
    pthread_mutex_unlock(&sample_record_mutex);
}

void BtCmd_InsUsingStep(char c)
{
    static const struct {
        char c;
        uint32_t from, to;
        uint8_t bit;
    } steps[] = {{'1', 0, 1, 1}, {'2', 1, 2, 2}, {'3', 2, 3, 4}};
    pthread_mutex_lock(&sample_record_mutex);
    for (const auto &s : steps) {
        // The state must equal the step's starting stage, so steps cannot be skipped or repeated:
        // '3' in stage 1 does nothing. The usage bits add up; '1', '2' and '3' in turn set 1, 2
        // and 4, together 7.
        if (c == s.c && SampleRecord.UsingState == s.from) {
            SampleRecord.UsingState = s.to;
            SampleRecord.UsingStateFiqCnt = (uint32_t)fiq_counter;
            IMUUsingStat |= s.bit;
            break;
        }
    }
    pthread_mutex_unlock(&sample_record_mutex);
}
