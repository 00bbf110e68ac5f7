// The network manager: every 100 ms it compares the configuration and the
// monitor state with the network threads that run, and starts or stops the
// NTRIP client, the NTRIP server and the cloud client. Also the process-wide
// network status code and the link states the other subsystems read.
#ifndef VINTO_NETMANAGE_H
#define VINTO_NETMANAGE_H

#include <atomic>
#include <stdint.h>

#include "core/orvane.h"
#include "net/netthread.h"

// Process-wide network status code (cloud, NTRIP client and server, manager).
extern std::atomic<int> Err_Code;
// Start of the cloud status watchdog on the tick timer; 0 when stopped.
extern std::atomic<uint32_t> ErrCode_Timer;
// NTRIP client link state (NTRIP_CONNECT_STATE) and its no-data request.
extern std::atomic<int> isNcTransOk;
extern std::atomic<int> flag_reconnect_ntrip_client;
// 1 while the caster accepts the NTRIP server's stream.
extern std::atomic<int> isNsTransOk;

typedef enum {
    NTRIP_NOT_CONNECTED = 0,
    NTRIP_CONNECTING = 1,
    NTRIP_CONNECT_SUCCESS = 10,
    NTRIP_TIMEOUT = -1,
    NTRIP_PASSWORD_ERR = -2,
} NTRIP_CONNECT_STATE;

#define ERR_CAP_SYSTEM_ERROR (-211)
#define ERR_CAP_NOT_INCLUDE (-220)
#define ERR_NET_UNAVAILABLE (-101)
#define STAT_CAP_START_SUCC 101
#ifndef RADIO_STATION
#define RADIO_STATION (-996)
#endif

// The network threads.
extern NetThread NtripClient_Thread;
extern NetThread NtripServer_Thread;
extern NetThread TCPServerThread[TCPTRANS_THREAD_NUM];

// What the manager calls; tests put recorders in their place.
typedef struct {
    void (*Shutdown_SmartBase_station)(void);
    int (*Set_SmartBase_station)(void);
    void (*Err_code_timer)(void);
    void *(*TCPClient_Thread)(void *);
    void *(*NtripClientTrans_Thread)(void *);
    void *(*NtripServerTrans_Thread)(void *);
    int (*SimAbsent)(void); // non-zero: no SIM card
} NetManageCalls;
extern NetManageCalls net_manage_calls;
void NetworkTrans_ManageCallsDefault(void);

// The manager's own state: the configuration copies it hands to the threads it
// starts, and the cloud-started flag.
typedef struct {
    NtripClientConfig nc;
    NtripServerConfig ns;
    uint8_t cloud_started;
} NetManageCtx;

void NetworkTrans_ManageInit(NetManageCtx *ctx);
// One pass of the manager's loop (without its 100 ms sleep).
void NetworkTrans_ManagePass(NetManageCtx *ctx);
void *NetworkTrans_Manage_Thread(void *arg);

// Stops the NTRIP client: asks its thread to end and joins it, link state 0,
// monitor client state 0, ClientEnable 0. Nothing when no client runs.
void DestroyNtripClientThread(void);
// Stops the NTRIP server likewise: isNsTransOk 0, monitor server state 0,
// the server stream's switch off.
void DestroyNtripServerThread(void);
// Stops the cloud client of link num (1 or 2).
void DestroyTCPClientThread(uint8_t num);

#endif
