// The operation executor and the radio start-up thread.
//
// Whoever changes a setting that needs an action posts an operation code to
// the one mailbox slot of the monitor segment. The main thread runs it here
// within one supervision pass, leaves the result in the slot's state for the
// poster, saves the configuration when the operation changed settings and
// flushes the file systems.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "controller/bluetooth.h"
#include "board/boardcmd.h"
#include "board/boardset.h"
#include "util/common.h"
#include "core/config.h"
#include "record/record.h"
#include "util/debug.h"
#include "board/gnss.h"
#include "core/operate.h"
#include "update/update.h"
#include "plat_clock.h"
#include "core/powerdown.h"
#include "net/netmanage.h"
#include "net/datacall.h"
#include "controller/radio.h"
#include "update/gnssflash.h"


std::atomic<int> flag_upgrade_finish{0};
pthread_t RadioStart_thread;
pthread_attr_t RadioStart_thread_attr;

// The controller link keeps its own copy of the data link.
static void bt_set_data_link(uint8_t link)
{
    bt.data_link = link;
}

static constexpr OperateCalls operate_calls_default = {
    SystemCallExe,
    os_save_config_file,
    bt_set_data_link,
    plat_sleep_ms,

    Network_SetIP,
    Network_SetNetMask,
    Network_SetGateway,
    Network_SetNetDNS,
    Network_UDHCPC,
    Network_GetNetConfig,
    DataCall_Handle,
    DestroyNtripClientThread,

    GNSS_WriteCMDToOEM,
    GNSS_Saveconfig,
    GNSS_UnlogAll,
    OEM_DEFAULT_CMD,
    GNSS_WorkModeHandle,
    GNSS_SetCurPosition,
    GNSS_CancelRoverMode,
    GNSS_StartupRoverMode,
    GNSS_SerialPortTransferHandle,
    GNSS_RadioTransferHandle,
    GNSS_NtripServerTransferHandle,
    GNSS_OEMPPSFuncControl,
    GNSS_OEMEventFuncControl,
    GNSS_OEMCutoffAngleControl,
    GNSS_OEMMoothFuncControl,
    GNSS_OEMSatelliteSystemControl,
    GNSS_SetAntennaPara,
    GNSS_OEMCleanRawEph,
    SendFresetCommandToOEMBoard,

    Storage_DeviceFormat,
    Record_DeleteFileHandle,
    update_do20,
    Update_GnssFirmwareHandle,

    Restore_ConfigFileHandle,
    Operate_Restart,
    Operate_Shutdown,
    Restore_Lighttpd_Handle,

    Crale_RadioCtrl,
    SendConfig2Radio,
};

OperateCalls operate_calls = operate_calls_default;

void Operate_Calls_Default(void)
{
    operate_calls = operate_calls_default;
}

/* ---------------- shared steps of the actions ---------------- */

// The data link is kept in the controller link's state and in the configuration.
static void set_data_link(uint8_t link)
{
    operate_calls.bt_set_data_link(link);
    SetReceiverConfigParaToShareMemory(ENTRY_DATA_LINK, &link);
}

static uint8_t configured_work_mode(void)
{
    uint8_t mode = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
    return mode;
}

static void store_work_mode(uint8_t mode)
{
    SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &mode);
}

// Stores and applies the work mode when it differs from the configured one.
static void switch_work_mode(uint8_t mode)
{
    if (configured_work_mode() == mode)
        return;
    store_work_mode(mode);
    operate_calls.GNSS_WorkModeHandle();
}

static void set_station_state(uint8_t state)
{
    SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &state);
}

// The mailbox state of a result: 0 for success; a failure keeps its value
// unless that would read as "still running" (OP_EXE) or does not fit the
// state byte, which then holds -1.
static int8_t result_state(int result)
{
    if (result == 0)
        return OP_COMPLETE;
    if (result == OP_EXE || result < -128 || result > 127)
        return -1;
    return (int8_t)result;
}

/* ---------------- network settings ---------------- */

static int op_ip(void)
{
    uint32_t ip[IP_L] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_IP, ip);
    return operate_calls.Network_SetIP(ip);
}

static int op_gateway(void)
{
    uint32_t gate[IP_L] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_GATEWAY, gate);
    return operate_calls.Network_SetGateway(gate);
}

// Mask and gateway: failed when either step failed.
static int op_netmask(void)
{
    uint32_t mask[IP_L] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_NETMASK, mask);
    int r_mask = operate_calls.Network_SetNetMask(mask);
    int r_gate = op_gateway();
    return (r_mask != 0 || r_gate != 0) ? -1 : 0;
}

static int op_dns1(void)
{
    uint32_t dns[IP_L] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_DNS1, dns);
    return operate_calls.Network_SetNetDNS(dns, 1);
}

static int op_dns2(void)
{
    uint32_t dns[IP_L] = {0};
    GetReceiverConfigParaFromShareMemory(ENTRY_DNS2, dns);
    return operate_calls.Network_SetNetDNS(dns, 2);
}

static int op_hport(void)
{
    printf("ENTRY_HPORT_OP\r\n");
    return 0;
}

static int op_fport(void)
{
    printf("ENTRY_FPORT_OP\r\n");
    return 0;
}

static int op_dn(void)
{
    printf("ENTRY_DN_OP\r\n");
    return 0;
}

// One run of the DHCP client when addresses come by DHCP; a failed run is a
// failed setting and leaves the interface settings as they were.
static int op_dhcp(void)
{
    uint8_t auto_ip = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_AUTO_IP, &auto_ip);
    if (auto_ip != 1)
        return 0;
    if (operate_calls.Network_UDHCPC() != 0)
        return -1;
    operate_calls.Network_GetNetConfig();
    return 0;
}

// The data call reports its own progress through the network status code;
// the mailbox state stays 0.
static int op_call(void)
{
    operate_calls.DataCall_Handle();
    return 0;
}

/* ---------------- board settings ---------------- */

static int op_work_mode(void)
{
    operate_calls.GNSS_WorkModeHandle();
    return 0;
}

#define BOARD_OP(name, call)                                                                  \
    static int name(void)                                                                     \
    {                                                                                         \
        call;                                                                                 \
        return 0;                                                                             \
    }
BOARD_OP(op_pps, operate_calls.GNSS_OEMPPSFuncControl())
BOARD_OP(op_event, operate_calls.GNSS_OEMEventFuncControl())
BOARD_OP(op_mask_angle, operate_calls.GNSS_OEMCutoffAngleControl())
BOARD_OP(op_mooth, operate_calls.GNSS_OEMMoothFuncControl())
BOARD_OP(op_gps, operate_calls.GNSS_OEMSatelliteSystemControl(ENTRY_GPSE_OP))
BOARD_OP(op_bds, operate_calls.GNSS_OEMSatelliteSystemControl(ENTRY_BDE_OP))
BOARD_OP(op_glonass, operate_calls.GNSS_OEMSatelliteSystemControl(ENTRY_GLOE_OP))
BOARD_OP(op_galileo, operate_calls.GNSS_OEMSatelliteSystemControl(ENTRY_GALE_OP))
BOARD_OP(op_antenna, operate_calls.GNSS_SetAntennaPara())
BOARD_OP(op_serial1, operate_calls.GNSS_SerialPortTransferHandle(1))
BOARD_OP(op_serial2, operate_calls.GNSS_SerialPortTransferHandle(3))
BOARD_OP(op_clean_eph, operate_calls.GNSS_OEMCleanRawEph())
BOARD_OP(op_cur_pos, operate_calls.GNSS_SetCurPosition())
BOARD_OP(op_update_gnss, operate_calls.Update_GnssFirmwareHandle())
#undef BOARD_OP

static int op_source_table(void)
{
    uint8_t one = 1;
    SetMonitorParaToShareMemory(ENTRY_GET_NST, &one);
    return 0;
}

static int op_update_program(void)
{
    operate_calls.SendFresetCommandToOEMBoard();
    operate_calls.update_do20();
    flag_upgrade_finish = 1;
    return 0;
}

// The text the web side wants typed to the board.
static int op_web_command(void)
{
    char buf[BUFF_TO_BOARD_L];
    memset(buf, 0, sizeof(buf));
    GetMonitorParaFromShareMemory(ENTRY_BUFFTOBOARD, buf);
    printf("\r\n\r\n%s\r\n", buf);
    operate_calls.GNSS_WriteCMDToOEM(buf, (unsigned int)strlen(buf));
    return 0;
}

/* ---------------- data card and records ---------------- */

// The card is erased when it is mounted and holds nothing but hidden entries.
static bool emmc_erased(void)
{
    if (!emmc_is_mounted())
        return false;
    DIR *d = opendir(EMMC_MOUNT_POINT);
    if (d == NULL)
        return false;
    bool empty = true;
    struct dirent *e;
    while (empty && (e = readdir(d)) != NULL)
        empty = e->d_name[0] == '.';
    closedir(d);
    return empty;
}

static int op_format(void)
{
    int r = operate_calls.Storage_DeviceFormat();
    if (r < 0 || !emmc_erased()) {
        printf("format emmc failed!\r\n");
        return -1;
    }
    return 0;
}

static int op_delete_file(void)
{
    operate_calls.Record_DeleteFileHandle();
    return 0;
}

/* ---------------- ends of the run ---------------- */

// Returns only when there is no backup file to restore from; the restore has
// printed why, and the mailbox is left with state 0.
static int op_restore(void)
{
    operate_calls.Restore_ConfigFileHandle();
    return 0;
}

static int op_restart(void)
{
    operate_calls.Operate_Restart();
    return 0;
}

static int op_shutdown(void)
{
    operate_calls.Operate_Shutdown();
    return 0;
}

static int op_web_server(void)
{
    return operate_calls.Restore_Lighttpd_Handle();
}

/* ---------------- radio, NTRIP server and client switches ---------------- */

void RadioOperate(void)
{
    Uart2ConfigInfo uart2;
    memset(&uart2, 0, sizeof(uart2));
    GetReceiverConfigParaFromShareMemory(ENTRY_UART2_CONFIG, &uart2);
    operate_calls.Crale_RadioCtrl(uart2.Radio_Enable ? 1 : 0);
}

static bool radio_enabled(void)
{
    Uart2ConfigInfo uart2;
    memset(&uart2, 0, sizeof(uart2));
    GetReceiverConfigParaFromShareMemory(ENTRY_UART2_CONFIG, &uart2);
    return uart2.Radio_Enable != 0;
}

static void start_radio_thread(void)
{
    pthread_attr_init(&RadioStart_thread_attr);
    pthread_attr_setstacksize(&RadioStart_thread_attr, RADIO_START_STACK);
    pthread_attr_setdetachstate(&RadioStart_thread_attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&RadioStart_thread, &RadioStart_thread_attr, RadioStart_Thread, NULL) != 0)
        printf("Create RadioStart_ thread failed!\r\n");
    pthread_attr_destroy(&RadioStart_thread_attr);
}

static int op_radio(void)
{
    RadioOperate();
    if (radio_enabled()) {
        set_data_link(1);
        start_radio_thread();
        return 0;
    }
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    if (radio.Workmode == '1') {
        // The radio was receiving corrections: com3 back to the board's protocol.
        operate_calls.GNSS_CancelRoverMode(3);
        if (configured_work_mode() != SMART_STATION_MODE) {
            set_data_link(0);
            switch_work_mode(SINGLE_MODE);
        }
    } else if (radio.Workmode == '0') {
        // The radio was sending base corrections: stop them.
        radio.RadioDSPara.Switch.Enable = 0;
        SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &radio);
        operate_calls.GNSS_RadioTransferHandle(3);
        if (configured_work_mode() != SMART_STATION_MODE) {
            uint8_t server = 0;
            GetMonitorParaFromShareMemory(ENTRY_NS_STATE, &server);
            if (server != 0) {
                set_data_link(3);
            } else {
                set_data_link(0);
                switch_work_mode(SINGLE_MODE);
            }
        }
    }
    operate_calls.GNSS_Saveconfig();
    return 0;
}

static int op_ntrip_server(void)
{
    NtripServerConfig server;
    memset(&server, 0, sizeof(server));
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &server);
    if (server.ServerDSPara.Switch.Enable == 1) {
        set_data_link(3);
        if (configured_work_mode() != STATION_MODE) {
            set_station_state(STATION_NULL);
            store_work_mode(STATION_MODE);
            operate_calls.GNSS_WorkModeHandle();
        }
        operate_calls.GNSS_NtripServerTransferHandle(2);
        operate_calls.GNSS_Saveconfig();
    } else if (configured_work_mode() != SMART_STATION_MODE) {
        operate_calls.GNSS_NtripServerTransferHandle(2);
        if (radio_enabled()) {
            // The radio goes on sending the base's corrections.
            set_data_link(3);
        } else {
            set_data_link(0);
            switch_work_mode(SINGLE_MODE);
        }
    }
    return 0;
}

static int op_ntrip_client(void)
{
    NtripClientConfig client;
    memset(&client, 0, sizeof(client));
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &client);
    if (client.ClientEnable == 1) {
        operate_calls.GNSS_WriteCMDToOEM("unlogall\r\n", 10);
        operate_calls.OEM_DEFAULT_CMD();
        set_data_link(4);
        switch_work_mode(ROVER_MODE);
        operate_calls.GNSS_Saveconfig();
    } else if (configured_work_mode() != SMART_STATION_MODE) {
        set_data_link(0);
        switch_work_mode(SINGLE_MODE);
    }
    return 0;
}

void *RadioStart_Thread(void *arg)
{
    (void)arg;
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    printf("\r\n%s id:%ld\r\n", "RadioStart_Thread", (long)syscall(SYS_gettid));

    operate_calls.sleep_ms(RADIO_START_WAIT_MS);
    operate_calls.SendConfig2Radio();

    if (radio.Workmode == '0') {
        // Base: the board's corrections go out over the radio.
        operate_calls.GNSS_CancelRoverMode(3);
        uint8_t mode = configured_work_mode();
        if (mode != STATION_MODE) {
            set_station_state(STATION_NULL);
            bool smart = mode == SMART_STATION_MODE;
            if (!(smart && (Err_Code == 101 || Err_Code == 201)))
                operate_calls.GNSS_WriteCMDToOEM("fix auto\r\n", 10);
            store_work_mode(smart ? SMART_STATION_MODE : STATION_MODE);
            PostMonitorOperate(ENTRY_WMODE_OP);
        }
        // Read again: the settings may have changed during the wait.
        GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
        radio.RadioDSPara.Switch.Enable = 1;
        SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &radio);
        operate_calls.GNSS_RadioTransferHandle(3);
    } else if (radio.Workmode == '1') {
        // Rover: corrections come in from the radio on com3.
        operate_calls.GNSS_UnlogAll();
        operate_calls.OEM_DEFAULT_CMD();
        NtripClientConfig client;
        memset(&client, 0, sizeof(client));
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &client);
        if (client.ClientEnable == 1)
            operate_calls.DestroyNtripClientThread();
        if (configured_work_mode() != ROVER_MODE) {
            store_work_mode(ROVER_MODE);
            PostMonitorOperate(ENTRY_WMODE_OP);
        }
        operate_calls.GNSS_CancelRoverMode(2);
        operate_calls.GNSS_StartupRoverMode(3, 0);
    }
    operate_calls.GNSS_Saveconfig();
    return NULL;
}

/* ---------------- the table ---------------- */

typedef struct {
    int (*action)(void); // NULL: nothing to do besides the save
    uint8_t save;        // save the configuration after the action
} OperateRow;

static const OperateRow OperateTable[64] = {
    /* 0 ENTRY_NULL_OP */ {NULL, 0},
    /* 1 ENTRY_IP_OP */ {op_ip, 1},
    /* 2 ENTRY_NETMASK_OP */ {op_netmask, 1},
    /* 3 ENTRY_GATEWAY_OP */ {op_gateway, 1},
    /* 4 ENTRY_DNS1_OP */ {op_dns1, 1},
    /* 5 ENTRY_DNS2_OP */ {op_dns2, 1},
    /* 6 ENTRY_HPORT_OP */ {op_hport, 1},
    /* 7 ENTRY_FPORT_OP */ {op_fport, 1},
    /* 8 ENTRY_DN_OP */ {op_dn, 1},
    /* 9 ENTRY_DHCP_OP */ {op_dhcp, 1},
    /* 10 */ {NULL, 0},
    /* 11 ENTRY_SID_OP */ {NULL, 1},
    /* 12 ENTRY_WMODE_OP */ {op_work_mode, 1},
    /* 13 ENTRY_DLINK_OP */ {NULL, 1},
    /* 14 ENTRY_PPS_OP */ {op_pps, 1},
    /* 15 ENTRY_EVENT_OP */ {op_event, 1},
    /* 16 ENTRY_MANGLE_OP */ {op_mask_angle, 1},
    /* 17 ENTRY_MOOTH_OP */ {op_mooth, 1},
    /* 18 ENTRY_GPSE_OP */ {op_gps, 1},
    /* 19 ENTRY_BDE_OP */ {op_bds, 1},
    /* 20 ENTRY_GLOE_OP */ {op_glonass, 1},
    /* 21 ENTRY_GALE_OP */ {op_galileo, 1},
    /* 22 ENTRY_CALL_OP */ {op_call, 1},
    /* 23 ENTRY_SPOS_OP */ {NULL, 1},
    /* 24 ENTRY_RHI_OP */ {NULL, 1},
    /* 25 ENTRY_ANT_OP */ {op_antenna, 1},
    /* 26 ENTRY_REC1_OP */ {NULL, 1},
    /* 27 ENTRY_REC2_OP */ {NULL, 1},
    /* 28 ENTRY_SP1_OP */ {op_serial1, 1},
    /* 29 ENTRY_SP2_OP */ {op_serial2, 1},
    /* 30 ENTRY_TCP1_OP */ {NULL, 1},
    /* 31 ENTRY_TCP2_OP */ {NULL, 1},
    /* 32 ENTRY_FTP1_OP */ {NULL, 1},
    /* 33 ENTRY_FTP2_OP */ {NULL, 1},
    /* 34 ENTRY_MALARM_OP */ {NULL, 1},
    /* 35 ENTRY_STATION_OP */ {op_work_mode, 1},
    /* 36 ENTRY_FORMAT_OP */ {op_format, 0},
    /* 37 ENTRY_CLEANEPH_OP */ {op_clean_eph, 0},
    /* 38 ENTRY_RESTORE_OP */ {op_restore, 0},
    /* 39 ENTRY_RESTART_OP */ {op_restart, 0},
    /* 40 ENTRY_SHUTDOWN_OP */ {op_shutdown, 0},
    /* 41 ENTRY_REC1_STATE_OP */ {NULL, 0},
    /* 42 ENTRY_REC2_STATE_OP */ {NULL, 0},
    /* 43 ENTRY_GPOS_OP */ {op_cur_pos, 1},
    /* 44 ENTRY_GNST_OP */ {op_source_table, 0},
    /* 45 ENTRY_UPDATEF_OP */ {op_update_program, 0},
    /* 46 ENTRY_UPDATEP_OP */ {NULL, 0},
    /* 47 ENTRY_UPDATEG_OP */ {op_update_gnss, 0},
    /* 48 ENTRY_CONFIG_OP */ {NULL, 0},
    /* 49 ENTRY_OP_TYPE */ {NULL, 0},
    /* 50 ENTRY_OP_STATE */ {NULL, 0},
    /* 51 ENTRY_OP_SUCCESS */ {NULL, 0},
    /* 52 ENTRY_OP_FAILED */ {NULL, 0},
    /* 53 ENTRY_WLAN_OP */ {NULL, 1},
    /* 54 ENTRY_DELFILE_OP */ {op_delete_file, 0},
    /* 55 ENTRY_UPDATEW_OP */ {NULL, 0},
    /* 56 ENTRY_RADIO_OP */ {op_radio, 1},
    /* 57 ENTRY_RESTORE_LIGHTTPD_OP */ {op_web_server, 0},
    /* 58 ENTRY_NS_OP */ {op_ntrip_server, 1},
    /* 59 ENTRY_NC_OP */ {op_ntrip_client, 1},
    /* 60 ENTRY_RADIO_PARA_OP */ {NULL, 1},
    /* 61 ENTRY_UART2_OP */ {NULL, 1},
    /* 62 ENTRY_BT_OP */ {NULL, 1},
    /* 63 ENTRY_WEB_SENDCMD_OP */ {op_web_command, 0},
};

int Orvane_OperateHandle(void)
{
    Operate op;
    if (GetMonitorOperate(&op) != 0 || op.OperateState != (int8_t)OP_EXE)
        return 0;

    int result = 0;
    uint8_t save = 0;
    if (op.OperateEntry < sizeof(OperateTable) / sizeof(OperateTable[0])) {
        const OperateRow *row = &OperateTable[op.OperateEntry];
        if (row->action != NULL)
            result = row->action();
        save = row->save;
    }

    // The save comes before the result is posted, so that a save that failed
    // (a full /app) is the operation's result and never read as success.
    if (save && operate_calls.os_save_config_file() < 0) {
        printf("operation %d: configuration not saved\r\n", op.OperateEntry);
        result = -1;
    }
    ClearMonitorOperate();
    SetMonitorOperateState((OPERATE_STATE)result_state(result));
    operate_calls.shell("sync");
    return 0;
}
