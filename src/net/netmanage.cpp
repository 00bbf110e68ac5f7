/*
 * Brings the running network threads into line with the stored configuration.
 * NetworkTrans_ManagePass reads the work mode, the TCP1 server address, the station state and the
 * satellite count, then handles the cloud client, the NTRIP client and the NTRIP server in that
 * order. A start that fails, or whose condition is not met yet, is looked at again on the next
 * pass. NetworkTrans_ManageInit must run before the first pass, because the flags in NetManageCtx
 * decide between start and stop.
 */
#include "net/netmanage.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/gnss.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "net/net_trans.h"
#include "net/ntripclient.h"
#include "net/ntripserver.h"
#include "net/tcpclient.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "util/common.h"
#include "util/debug.h"

static const debug_level debug = DEBUG_LEVEL_INFO;

std::atomic<int> isNcTransOk{0};
std::atomic<int> flag_reconnect_ntrip_client{0};
std::atomic<int> isNsTransOk{0};

NetThread NtripClient_Thread = NET_THREAD_INIT("ntripclient");
NetThread NtripServer_Thread = NET_THREAD_INIT("ntripserver");
NetThread TCPServerThread[TCPTRANS_THREAD_NUM] = {NET_THREAD_INIT("TCPServer-1"), NET_THREAD_INIT("TCPServer-2")};

// Satellites in use above which the cloud client starts, and above which a
// smart base stopped by a satellite loss is armed again.
#define CLOUD_START_SATS 9
#define CLOUD_REARM_SATS 10

// Only a level above 0 means that no card is present; 0 or a negative result counts as a card
// being there.
static int sim_absent(void)
{
    return Ql_GPIO_GetLevel(PINNAME_USIM_PRESENCE) > 0;
}

NetManageCalls net_manage_calls;

void NetworkTrans_ManageCallsDefault(void)
{
    // The values are matched by position, so their order must follow the fields of NetManageCalls.
    net_manage_calls = {Shutdown_SmartBase_station, Set_SmartBase_station,   Err_code_timer,
                        Creat_TCPClient_WorkThread, DestroyTCPClientThread, NtripClientTrans_Thread,
                        NtripServerTrans_Thread,    sim_absent};
}

// The constructor fills the table during static initialisation, so it is ready before the manager
// runs and can still be replaced afterwards.
static struct CallsInit {
    CallsInit() { NetworkTrans_ManageCallsDefault(); }
} calls_init;

/* ---------------- stops ---------------- */

void DestroyNtripClientThread(void)
{
    // A result of 0 also covers a call from the client thread itself: then only the stop request
    // is set, and the states below wait for a stop from another thread.
    if (!NetThread_Stop(&NtripClient_Thread))
        return;
    // Written after the join, so the ended thread can no longer overwrite it.
    isNcTransOk = NTRIP_NOT_CONNECTED;
    printf("NtripClientThread stopped\r\n");
    uint8_t zero = 0;
    SetMonitorParaToShareMemory(ENTRY_NC_STATE, &zero);
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    // The whole entry is read, changed in one field and written back. If the read fails nothing is
    // written, since the zeroed copy would wipe the other stored settings.
    if (GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc) == 0) {
        nc.ClientEnable = 0;
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    }
}

void DestroyNtripServerThread(void)
{
    if (!NetThread_Stop(&NtripServer_Thread))
        return;
    isNsTransOk = 0;
    printf("NtripServerThread stopped\r\n");
    uint8_t zero = 0;
    SetMonitorParaToShareMemory(ENTRY_NS_STATE, &zero);
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    // As for the client, the switch is cleared in the stored entry so that the next manager pass
    // does not start the server again.
    if (GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns) == 0) {
        ns.ServerDSPara.Switch.Enable = 0;
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
    }
}

/* ---------------- manager ---------------- */

void NetworkTrans_ManageInit(NetManageCtx *ctx)
{
    NetworkTrans_InitTCPServerTransInfo();
    NetworkTrans_InitTCPClientTransInfo();
    NetworkTrans_InitNtripServerTransInfo();
    // Both cloud flags start at 0, meaning nothing is started; clearing them later would make the
    // manager forget a running cloud client.
    memset(ctx, 0, sizeof(*ctx));
}

static uint8_t monitor_byte(uint8_t entry)
{
    // Starts at 0, so a read that stores nothing yields 0.
    uint8_t v = 0;
    GetMonitorParaFromShareMemory(entry, &v);
    return v;
}

static void set_monitor_byte(uint8_t entry, uint8_t v)
{
    SetMonitorParaToShareMemory(entry, &v);
}

static void cloud_pass(NetManageCtx *ctx, uint8_t work_mode, uint8_t station, uint16_t sats)
{
    // A smart base stopped by a satellite loss is armed again.
    if (Err_Code == ERR_INVALID_PARA && station == STATION_STOP && work_mode == SMART_STATION_MODE &&
        sats > CLOUD_REARM_SATS) {
        // With 10 satellites a stopped base stays stopped; 11 arm it again. That is one more than
        // the 10 needed for a first start, so an armed base also passes the start threshold below.
        net_manage_calls.Shutdown_SmartBase_station();
        uint8_t stored = 0;
        // The mode is read again after the shutdown, because work_mode dates from the start of the
        // pass. The write and the posted operation follow only if it has changed since.
        GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &stored);
        if (stored != SMART_STATION_MODE) {
            stored = SMART_STATION_MODE;
            SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &stored);
            PostMonitorOperate(ENTRY_WMODE_OP);
        }
        // The local copy changes too, so the start condition below already sees the new state in
        // this pass.
        station = STATION_STARTUP;
        set_monitor_byte(ENTRY_STATION_STATE, station);
    }

    if (!ctx->cloud_thread && ctx->cloud_started == 0 && work_mode == SMART_STATION_MODE &&
        station != STATION_STOP) {
        // 9 satellites still wait, 10 start.
        if (sats <= CLOUD_START_SATS)
            return;
        if (net_manage_calls.SimAbsent()) {
            // No SIM card: a base on the internal radio only.
            net_manage_calls.Shutdown_SmartBase_station();
            // cloud_started is set but cloud_thread stays 0, so a later stop shuts the base down
            // without trying to end a client thread.
            ctx->cloud_started = 1;
            Err_Code = RADIO_STATION;
            net_manage_calls.Set_SmartBase_station();
            return;
        }
        if (net_manage_calls.Creat_TCPClient_WorkThread() == 0) {
            // Both flags are set only on success. After a failure they stay 0 and the next pass
            // tries again.
            ctx->cloud_thread = 1;
            net_manage_calls.Shutdown_SmartBase_station();
            ErrCode_Timer = GET_TIMER(0);
            ctx->cloud_started = 1;
            Err_Code = 0;
            if (debug >= DEBUG_LEVEL_INFO)
                printf("create TCPClient_Thread:%d success!\r\n", 1);
        } else {
            printf("create TCPClient_Thread:%d failed!\r\n", 1);
        }
    } else if (ctx->cloud_started == 1 && (work_mode != SMART_STATION_MODE || station == STATION_STOP)) {
        // Reached when the work mode has left the smart base or the station has stopped. The start
        // condition requires the opposite of both, so one pass never takes both branches.
        net_manage_calls.Shutdown_SmartBase_station();
        ctx->cloud_started = 0;
        if (ctx->cloud_thread) {
            ErrCode_Timer = 0;
            net_manage_calls.DestroyTCPClientThread(1);
            ctx->cloud_thread = 0;
        }
    }
}

static void ntrip_client_pass(NetManageCtx *ctx)
{
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &ctx->nc);
    int running = NetThread_Running(&NtripClient_Thread);
    // ClientEnable 1 starts and 0 stops; another value does neither.
    if (!running && ctx->nc.ClientEnable == 1) {
        if (NetThread_Start(&NtripClient_Thread, net_manage_calls.NtripClientTrans_Thread, &ctx->nc) == 1)
            printf("create ntripclient thread!\r\n");
    } else if (running && ctx->nc.ClientEnable == 0) {
        // Readers see state 0 while the join inside DestroyNtripClientThread is still waiting.
        set_monitor_byte(ENTRY_NC_STATE, 0);
        DestroyNtripClientThread();
    } else if (flag_reconnect_ntrip_client.exchange(0) == 1) {
        // A reconnect takes two passes: this one stops the client, which also clears the stored
        // ClientEnable, then sets it back to 1; the next pass finds no running thread and starts a
        // new one. The exchange consumes the request, so it is served once.
        DestroyNtripClientThread();
        // Must follow the stop, which writes 0 to the same entry.
        set_monitor_byte(ENTRY_NC_STATE, NTRIP_CONNECTING);
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &ctx->nc);
        ctx->nc.ClientEnable = 1;
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &ctx->nc);
    }
}

static void ntrip_server_pass(NetManageCtx *ctx)
{
    GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ctx->ns);
    int running = NetThread_Running(&NtripServer_Thread);
    if (!running && ctx->ns.ServerDSPara.Switch.Enable == 1) {
        if (NetThread_Start(&NtripServer_Thread, net_manage_calls.NtripServerTrans_Thread, &ctx->ns) == 1)
            DEBUG_DEBUG("Create ntripserver thread!");
    } else if (running && ctx->ns.ServerDSPara.Switch.Enable == 0) {
        DestroyNtripServerThread();
    }
}

void NetworkTrans_ManagePass(NetManageCtx *ctx)
{
    if (TIMER_STATUS(ErrCode_Timer, 20000) == TIMER_TIMEOUT)
        net_manage_calls.Err_code_timer();

    // The defaults here (rover mode, zero satellites below) apply when a read stores nothing, and
    // 0 satellites cannot start the cloud client.
    uint8_t work_mode = ROVER_MODE;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &work_mode);
    EthTCPConfig tcp;
    memset(&tcp, 0, sizeof(tcp));
    GetReceiverConfigParaFromShareMemory(ENTRY_TCP1_CONFIG, &tcp);
    // Copied before cloud_pass, so a changed address is in place before a client can be created in
    // this pass. The size is the source's, so the destination must be at least as large.
    memcpy(TCPClientInfo[0].ServerIP, tcp.ServerIP, sizeof(tcp.ServerIP));
    TCPClientInfo[0].ServerPort = tcp.ServerPort;
    uint8_t station = monitor_byte(ENTRY_STATION_STATE);
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);

    cloud_pass(ctx, work_mode, station, gga.fix_satellite);
    ntrip_client_pass(ctx);
    ntrip_server_pass(ctx);
}

void *NetworkTrans_Manage_Thread(void *arg)
{
    (void)arg;
    // Static because the NTRIP threads receive pointers to the configuration copies inside it.
    static NetManageCtx ctx;
    NetworkTrans_ManageInit(&ctx);
    printf("\r\n%s id:%ld\r\n", __FUNCTION__, (long)syscall(SYS_gettid));
    for (;;) {
        NetworkTrans_ManagePass(&ctx);
        plat_sleep_ms(100);
    }
    return NULL;
}
