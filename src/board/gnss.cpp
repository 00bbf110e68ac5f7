// The GNSS board link.
#include "board/gnss.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "controller/bluetooth.h"
#include "board/boardcmd.h"
#include "board/boardset.h"
#include "core/config.h"
#include "util/debug.h"
#include "board/decode.h"
#include "core/device.h"
#include "tilt/laser.h"
#include "controller/hostinfo.h"
#include "plat_clock.h"
#include "core/sample.h"
#include "core/sharememory.h"
#include "net/netmanage.h"


int GNSS_WriteCMDToOEM(const char *cmd, unsigned int len)
{
    return Write_Msg_To_Uart(&GNSSUartInfo, cmd, len);
}

/* ======================= board link start-up ======================= */

static int write_text(const char *s)
{
    return GNSS_WriteCMDToOEM(s, (unsigned int)strlen(s));
}

// One pass of the rate change: commands at 115200, a further one at 921600,
// then the port at 460800 and a settling wait. Whichever of the three rates the
// board's com2 used, one of the commands reaches it.
static void gnss_rate_pass(int fd, uint32_t settle_ms)
{
    Set_Uart_Port(fd, GNSS_START_BAUD, 8, 'N', 1, 0);
    SendSetCOMCommandToOEMBoard(GNSS_OEM_PORT, GNSS_WORK_BAUD);
    plat_sleep_ms(100);
    SendSetCOMCommandToOEMBoard(GNSS_OEM_PORT, GNSS_WORK_BAUD);
    plat_sleep_ms(100);
    Set_Uart_Port(fd, GNSS_FAST_BAUD, 8, 'N', 1, 0);
    plat_sleep_ms(100);
    SendSetCOMCommandToOEMBoard(GNSS_OEM_PORT, GNSS_WORK_BAUD);
    plat_sleep_ms(100);
    Set_Uart_Port(fd, GNSS_WORK_BAUD, 8, 'N', 1, 0);
    plat_sleep_ms(settle_ms);
}

int GNSS_InitUartPort(int port_num)
{
    (void)port_num;
    int fd = Open_Uart_Port(GNSS_OEM_PORT);
    if (fd < 0)
        return -1;
    GNSSUartInfo.fd = fd;
    int r = Set_Uart_Port(fd, GNSS_START_BAUD, 8, 'N', 1, 0);
    if (r != 0)
        return r;
    // The first pass starts at 115200 already set.
    gnss_rate_pass(fd, 100);
    return 0;
}

int GNSS_Relink(pShareConfig cfg)
{
    gnss_rate_pass(GNSSUartInfo.fd, 100);
    GNSS_CancelRoverMode(GNSS_OEM_PORT);
    return GNSS_SystemInit(cfg);
}

int GNSS_UartInit(void)
{
    Init_UartInfo(&GNSSUartInfo);
    GNSS_InitUartPort(GNSS_OEM_PORT);
    return GNSS_CancelRoverMode(GNSS_OEM_PORT);
}

int GNSS_UnlogAll(void)
{
    return write_text("unlogall\r\n");
}

int GNSS_Saveconfig(void)
{
    return write_text("saveconfig\r\n");
}

int GNSS_OEMVersionLog(void)
{
    return write_text("log versiona\r\nlog versiona\r\n");
}

int GNSS_OEMVersionBLog(void)
{
    return write_text("log versionb\r\nlog versionb\r\n");
}

int GNSSLogOemVersion(void)
{
    write_text("log oemversion\r\n");
    return 0;
}

// The period of a default log the data streams may want faster: "1" (once a
// second) unless a stream asks for more.
static const char *default_period(uint16_t id, char *buf, size_t size)
{
    int interval = OwnLogInterval(id, &OrvaneConfig);
    if (interval <= 1)
        return "1";
    snprintf(buf, size, "%.2f", 1.0 / interval);
    return buf;
}

int OEM_DEFAULT_CMD(void)
{
    char buf[512], gga[16], rmc[16];
    // GGA and RMC at the fastest rate anyone asks for, so that requesting the
    // defaults never slows down a stream's sentences.
    const char *gga_period = default_period(218, gga, sizeof(gga));
    const char *rmc_period = default_period(225, rmc, sizeof(rmc));
    int n = snprintf(buf, sizeof(buf),
                     "log gpgga ontime %s\r\n"
                     "log gpgga ontime %s\r\n"
                     "log gprmc ontime %s\r\n"
                     "log satmsgb ontime 2\r\n"
                     "log bestposb ontime 1\r\n"
                     "log REFSTATIONb ontime 5\r\n",
                     gga_period, gga_period, rmc_period);
    BoardPPPInfo ppp;
    memset(&ppp, 0, sizeof(ppp));
    GetReceiverConfigParaFromShareMemory(ENTRY_BOARD_PPP, &ppp);
    if (Get_OEM_Version_Flag() > 7 && ppp.Board_PPP_stat == 1)
        n += snprintf(buf + n, sizeof(buf) - (size_t)n, "%s", "log rtkpppmess ontime 1\r\n");
    if (bt.is_connect_kw5820 == 1)
        n += snprintf(buf + n, sizeof(buf) - (size_t)n, "%s", "log SATMSG ontime 1\r\n");
    return Write_Msg_To_Uart(&GNSSUartInfo, buf, (unsigned int)n);
}

// The decoder thread keeps the board's version reply; its first byte is
// written last.
static int board_answered(void)
{
    return __atomic_load_n(&board_versiona[0], __ATOMIC_ACQUIRE) != 0;
}

// Start-up version query: one request, the board's own version log three
// times, then up to eight more requests 100 ms apart while no reply is kept.
static void gnss_version_query(void)
{
    GNSS_OEMVersionLog();
    plat_sleep_ms(100);
    for (int i = 0; i < 3; i++)
        GNSSLogOemVersion();
    for (int i = 0; i < GNSS_VERSION_RETRIES && !board_answered(); i++) {
        GNSS_OEMVersionLog();
        plat_sleep_ms(100);
        if (i < GNSS_VERSION_RETRIES - 1)
            printf("send logversiona to oem\r");
    }
}

// Everything the board must be asked for once it listens: the logs of the
// data-stream settings, board port com1, the default logs and the work mode.
static void gnss_apply_requests(pShareConfig cfg)
{
    static int list_ready = 0;
    if (!list_ready) {
        list_init(&MsgCtrlList, NULL);
        list_ready = 1;
    }
    MsgSampleCtrlInfoUpdate(&MsgCtrlList, cfg, 1);
    GNSS_SerialPortTransferHandle(1);
    OEM_DEFAULT_CMD();
    GNSS_WorkModeHandle();
}

// After a hardware reset: up to eight passes of the rate change, each ending
// with a version request. Each pass waits 100 ms for the answer, which would
// otherwise arrive while the next pass has the port at another rate.
// 1 when the board answered.
static int gnss_resync(void)
{
    for (int i = 0; i < GNSS_RESYNC_PASSES && !board_answered(); i++) {
        gnss_rate_pass(GNSSUartInfo.fd, 500);
        GNSS_OEMVersionLog();
        plat_sleep_ms(100);
    }
    return board_answered();
}

int GNSS_SystemInit(pShareConfig cfg)
{
    if (cfg == NULL)
        return -1;
    uint8_t mode = ROVER_MODE, link = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
    GetReceiverConfigParaFromShareMemory(ENTRY_DATA_LINK, &link);
    bt.data_link = link;
    if (mode == ROVER_MODE || mode == SINGLE_MODE)
        GNSS_CancelStationMode();
    OEM_DEFAULT_CMD();
    char host[256];
    memset(host, 0, sizeof(host));
    int n = SendHostInfoToOEMBoard(host);
    if (n > 0)
        Write_Msg_To_Uart(&GNSSUartInfo, host, (unsigned int)n);
    gnss_version_query();
    gnss_apply_requests(cfg);
    if (board_answered())
        return 0;
    OEM_HWRESET();
    // A board that comes back after the reset has lost the requests made
    // before it: make them again.
    if (gnss_resync()) {
        OEM_DEFAULT_CMD();
        gnss_apply_requests(cfg);
    }
    return 0;
}

int GNSSPowerOnConfig(void)
{
    int gen = Get_OEM_Version_Flag();
    if (gen > 4) {
        SendPPPCmdToGNSS();
        printf("set ppp success!\r");
    }
    if (gen > 5) {
        SendSBASCmdToGNSS();
        printf("set sbas success!\r");
    }
    uint8_t fix_mode = 0;
    GetReceiverConfigParaFromShareMemory(ENRTY_RTK_FIX_MODE, &fix_mode);
    if (fix_mode == 1)
        write_text("rtkqualitylevel safe\r\n");
    else if (fix_mode == 2)
        write_text("rtkqualitylevel normal\r\n");
    else if (fix_mode == 4)
        write_text("rtkqualitylevel quick\r\n");
    return GNSS_Saveconfig();
}

int OEM_rtkdeadreckon(uint8_t on_off)
{
    char buf[CMD_MAX_LEN];
    snprintf(buf, sizeof(buf), "set rtkdeadreckon %d\r\n", on_off == 1 ? 32 : 59);
    return write_text(buf);
}

int GNSS_BDS_Config(void)
{
    uint8_t en;
    if (IsBdsDevice()) {
        write_text("set bdsmode on\r\n");
        en = 0;
    } else {
        write_text("set bdsmode off\r\n");
        en = 1;
    }
    SetReceiverConfigParaToShareMemory(ENTRY_GPS_ENABLE, &en);
    SetReceiverConfigParaToShareMemory(ENTRY_GLO_ENABLE, &en);
    SetReceiverConfigParaToShareMemory(ENTRY_GAL_ENABLE, &en);
    WriteOrvaneConfigPara(&OrvaneConfig);
    GNSS_Saveconfig();
    return write_text("reset\r\n");
}

int GNSS_DSParaSampleUpdateHandle(pShareConfig arg)
{
    if (arg == NULL)
        return -1;
    uint8_t flag = 0;
    GetMonitorParaFromShareMemory(ENTRY_DSPARA_UPDATE, &flag);
    if (flag == 0)
        return 0;
    // Cleared before the rebuild: a setting changed while the list is being
    // rebuilt sets the flag again and is picked up by the next pass.
    uint8_t clear = 0;
    SetMonitorParaToShareMemory(ENTRY_DSPARA_UPDATE, &clear);
    MsgSampleCtrlInfoUpdate(&MsgCtrlList, arg, 0);
    return 0;
}

/* ======================= work modes and base station ======================= */

int GNSS_CancelStationMode(void)
{
    return write_text("unlogall com3\r\nfix none\r\n");
}

// Cancelling the base stops every log on board port com3, which also carries
// the outputs of the second serial-port setting: they are requested again.
static void gnss_cancel_station_keep_ports(void)
{
    GNSS_CancelStationMode();
    GNSS_SerialPortTransferHandle(3);
}

int GNSS_AutoStationMode(void)
{
    return write_text("fix auto\r\n");
}

int GNSS_UnAutoPosition(int key)
{
    return write_text(key ? "set autotobase on\r\n" : "set autotobase off\r\n");
}

int GNSS_CancelRoverMode(int com_num)
{
    char buf[2 * CMD_MAX_LEN];
    int n = snprintf(buf, sizeof(buf), "interfacemode com%d compass compass on\r\n", com_num);
    memcpy(buf + n, buf, (size_t)n);
    return GNSS_WriteCMDToOEM(buf, (unsigned int)(2 * n));
}

int GNSS_StartupRoverMode(int com_num, int mode)
{
    (void)mode;
    char buf[CMD_MAX_LEN];
    snprintf(buf, sizeof(buf), "interfacemode com%d auto auto on\r\n", com_num);
    return write_text(buf);
}

// ddmm.mmmm (or dddmm.mmmm) to degrees.
static double nmea_to_degrees(double v)
{
    v = fabs(v);
    double d = floor(v / 100.0);
    return d + (v - 100.0 * d) / 60.0;
}

int GNSS_StartupStationMode(double h)
{
    Coordinates pos;
    memset(&pos, 0, sizeof(pos));
    GetReceiverConfigParaFromShareMemory(ENTRY_STATION_POS, &pos);
    if (pos.Available == 0)
        return -1;
    double lat, lon;
    if (pos.Available == 3) {
        lon = nmea_to_degrees(pos.Longitude);
        if (pos.LonDirection == 'W')
            lon = -lon;
        lat = nmea_to_degrees(pos.Latitude);
        if (pos.LatDirection == 'S')
            lat = -lat;
    } else {
        lat = pos.Latitude;
        lon = pos.Longitude;
    }
    double hgt = pos.Elevation + h;
    pos.Available = 0;
    SetReceiverConfigParaToShareMemory(ENTRY_STATION_POS, &pos);
    write_text("set appscene refstation\r\n");
    write_text("undulation user 0\r\n");
    char buf[CMD_MAX_LEN * 2];
    snprintf(buf, sizeof(buf), "fix position %.8lf %.8lf %.8lf\r\n", lat, lon, hgt);
    write_text(buf);
    GNSS_Saveconfig();
    return 0;
}

static uint8_t monitor_byte(uint8_t entry)
{
    uint8_t v = 0;
    GetMonitorParaFromShareMemory(entry, &v);
    return v;
}

static void set_station_state(uint8_t state)
{
    SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &state);
}

void GNSS_WorkModeHandle(void)
{
    uint8_t mode = ROVER_MODE;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
    uint8_t state = monitor_byte(ENTRY_STATION_STATE);
    switch (mode) {
    case SINGLE_MODE:
        gnss_cancel_station_keep_ports();
        GNSS_CancelRoverMode(GNSS_OEM_PORT);
        set_station_state(STATION_STOP);
        break;
    case ROVER_MODE:
        gnss_cancel_station_keep_ports();
        if (monitor_byte(ENTRY_NS_STATE) != 0)
            DestroyNtripServerThread();
        set_station_state(STATION_STOP);
        break;
    case STATION_MODE:
        if (state == STATION_NULL) {
            GNSS_CancelRoverMode(GNSS_OEM_PORT);
            if (monitor_byte(ENTRY_NC_STATE) != 0)
                DestroyNtripClientThread();
            GNSS_StartupStationMode(0.0);
            set_station_state(STATION_STARTUP);
        } else if (state == STATION_STOP) {
            gnss_cancel_station_keep_ports();
        }
        break;
    case SMART_STATION_MODE:
        if (state == STATION_NULL) {
            if (Err_Code == ERR_AUTH_FAIL || Err_Code == RADIO_STATION) {
                GNSS_UnAutoPosition(1);
            } else {
                GNSS_CancelRoverMode(GNSS_OEM_PORT);
                if (monitor_byte(ENTRY_NC_STATE) != 0)
                    DestroyNtripClientThread();
                GNSS_StartupStationMode(0.0);
            }
        } else if (state == STATION_STARTUP) {
            gnss_cancel_station_keep_ports();
        }
        break;
    default:
        break;
    }
}

// A GGA record that can serve as a position: a fix (not invalid, not dead
// reckoning) from more than three satellites.
static int gga_has_fix(const GGAInfo *gga)
{
    return gga->fix_status != 0 && gga->fix_status != 6 && gga->fix_satellite > 3;
}

int GNSS_SetCurPosition(void)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
    if (!gga_has_fix(&gga)) {
        printf("no position fix (quality %d, %d satellites): current position kept\r\n",
               gga.fix_status, gga.fix_satellite);
        return -1;
    }
    Coordinates cur;
    memset(&cur, 0, sizeof(cur));
    cur.Longitude = gga.longitude;
    cur.LonDirection = (uint8_t)gga.londir;
    cur.Latitude = gga.latitude;
    cur.LatDirection = (uint8_t)gga.latdir;
    cur.Elevation = gga.altitude + gga.undulation;
    cur.Available = 3;
    SetMonitorParaToShareMemory(ENTRY_CUR_POS, &cur);
    return 0;
}

// Logs (enable non-zero) or unlogs every requested row of a group on a board port.
static void send_group(const MsgCfgPara *rows, uint16_t count, int enable, uint8_t port)
{
    for (uint16_t i = 0; i < count; i++)
        if (rows[i].Available == 1)
            SendLogMsgCommandToOEMBoard(enable ? LOG_CMD_TYPE : UNLOG_CMD_TYPE, port, rows[i].MsgID,
                                        rows[i].Interval);
}

int GNSS_SerialPortTransferHandle(int num)
{
    if (num < 1 || num > 3)
        return -1;
    SerialPortConfig sp;
    memset(&sp, 0, sizeof(sp));
    GetReceiverConfigParaFromShareMemory(num == 1 ? ENTRY_SP1_CONFIG : ENTRY_SP2_CONFIG, &sp);
    uint16_t count = 0;
    pMsgCfgPara rows = TransDSGroup(&sp.COMDSPara, sp.COMDSPara.Switch.Type, &count);
    if (rows == NULL)
        return -1;
    SendSetCOMCommandToOEMBoard((uint8_t)num, sp.Baudrate);
    send_group(rows, count, sp.COMDSPara.Switch.Enable, (uint8_t)num);
    return 0;
}

// A correction stream on its one board port: logged or unlogged row by row.
// The group's row count, or -1 for a type without a group.
static int diff_stream(DiffDSPara *ds, int enable, uint8_t port)
{
    uint16_t count = 0;
    pMsgCfgPara rows = DiffDSGroup(ds, ds->Switch.Type, &count);
    if (rows == NULL)
        return -1;
    send_group(rows, count, enable, port);
    return count;
}

int GNSS_RadioTransferHandle(int num)
{
    if (num != 3)
        return -1;
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    return diff_stream(&radio.RadioDSPara, radio.RadioDSPara.Switch.Enable, 3);
}

int GNSS_NtripServerTransferHandle(int num)
{
    if (num != 2)
        return -1;
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
    return diff_stream(&ns.ServerDSPara, ns.ServerDSPara.Switch.Enable, 2);
}

int unlogall_gprs_send_cmd(int num)
{
    if (num != 2)
        return -1;
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
    return diff_stream(&ns.ServerDSPara, 0, 2);
}

int set_radio_trans(void)
{
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    radio.Workmode = '0';
    radio.RadioDSPara.Switch.Enable = 1;
    radio.RadioDSPara.Switch.Type = RTCM32_DS_TYPE;
    static const struct {
        int row;
        int8_t interval;
    } broadcast[] = {{0, -3}, {12, -3}, {2, -128}, {4, -128}, {6, -128}, {8, -128}, {9, -128}, {10, -10}};
    for (const auto &b : broadcast) {
        radio.RadioDSPara.RTCM32[b.row].Available = 1;
        radio.RadioDSPara.RTCM32[b.row].Interval = b.interval;
    }
    return SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &radio);
}

static void wait_operation_idle(void)
{
    while (GetMonitorOperateState() == OP_EXE)
        plat_sleep_ms(10);
}

static void set_radio_enable(uint8_t on)
{
    Uart2ConfigInfo u2;
    memset(&u2, 0, sizeof(u2));
    GetReceiverConfigParaFromShareMemory(ENTRY_UART2_CONFIG, &u2);
    u2.Radio_Enable = on;
    SetReceiverConfigParaToShareMemory(ENTRY_UART2_CONFIG, &u2);
}

int Set_SmartBase_station(void)
{
    Coordinates cur;
    memset(&cur, 0, sizeof(cur));
    GetMonitorParaFromShareMemory(ENTRY_CUR_POS, &cur);
    if (Err_Code == RADIO_STATION || cur.Available != 2) {
        // The board's own position: only from a real fix.
        if (GNSS_SetCurPosition() != 0) {
            printf("smart base not started: no position fix\r\n");
            return -1;
        }
    }
    GetMonitorParaFromShareMemory(ENTRY_CUR_POS, &cur);
    SetReceiverConfigParaToShareMemory(ENTRY_STATION_POS, &cur);
    wait_operation_idle();
    set_station_state(STATION_NULL);
    uint8_t mode = SMART_STATION_MODE;
    SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &mode);
    PostMonitorOperate(ENTRY_WMODE_OP);
    set_radio_trans();
    set_radio_enable(1);
    PostMonitorOperate(ENTRY_RADIO_OP);
    OEM_DEFAULT_CMD();
    return 0;
}

void Shutdown_SmartBase_station(void)
{
    if (monitor_byte(ENTRY_NC_STATE) != 0)
        DestroyNtripClientThread();
    if (monitor_byte(ENTRY_NS_STATE) != 0)
        DestroyNtripServerThread();
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &radio);
    radio.RadioDSPara.Switch.Enable = 0;
    radio.RadioDSPara.Switch.Type = RTCM32_DS_TYPE;
    SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &radio);
    set_radio_enable(0);
    PostMonitorOperate(ENTRY_RADIO_OP);
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
    ns.ServerDSPara.Switch.Enable = 0;
    ns.ServerDSPara.Switch.Type = RTCM32_DS_TYPE;
    SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
    GNSS_NtripServerTransferHandle(2);
    gnss_cancel_station_keep_ports();
    if (Err_Code != ERR_INVALID_PARA)
        Err_Code = 0;
}

void pos2ecef(const double *pos, double *r)
{
    const double a = 6378137.0, e2 = 0.0066943799901413165;
    double sinp = sin(pos[0]), cosp = cos(pos[0]), sinl = sin(pos[1]), cosl = cos(pos[1]);
    double n = a / sqrt(1.0 - e2 * sinp * sinp);
    r[0] = (n + pos[2]) * cosp * cosl;
    r[1] = (n + pos[2]) * cosp * sinl;
    r[2] = (n * (1.0 - e2) + pos[2]) * sinp;
}
