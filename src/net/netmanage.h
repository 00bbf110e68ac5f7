// The network manager: every 100 ms it compares the configuration and the
// monitor state with the network threads that run, and starts or stops the
// NTRIP client, the NTRIP server and the cloud client. Also the process-wide
// network status code and the link states the other subsystems read.
#ifndef VINTO_NETMANAGE_H
#define VINTO_NETMANAGE_H

#include <atomic>
#include <stdint.h>

#include "core/orvane.h"
#include "net/errcode.h"
#include "net/netthread.h"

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


// The network threads.
extern NetThread NtripClient_Thread;
extern NetThread NtripServer_Thread;
// The TCP servers of the two TCP links.
extern NetThread TCPServerThread[TCPTRANS_THREAD_NUM];

// What the manager calls; tests put recorders in their place.
typedef struct {
    void (*Shutdown_SmartBase_station)(void);
    int (*Set_SmartBase_station)(void);
    void (*Err_code_timer)(void);
    int (*Creat_TCPClient_WorkThread)(void); // 0 when the cloud client started
    void (*DestroyTCPClientThread)(unsigned char);
    void *(*NtripClientTrans_Thread)(void *);
    void *(*NtripServerTrans_Thread)(void *);
    int (*SimAbsent)(void); // non-zero: no SIM card
} NetManageCalls;
extern NetManageCalls net_manage_calls;
void NetworkTrans_ManageCallsDefault(void);

// The manager's own state: the configuration copies it hands to the threads it
// starts, the cloud-started flag, and whether the cloud client's thread runs.
typedef struct {
    NtripClientConfig nc;
    NtripServerConfig ns;
    uint8_t cloud_started;
    uint8_t cloud_thread;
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

#endif
