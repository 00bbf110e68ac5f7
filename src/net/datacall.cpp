// The modem's data call: start on profile 1 over IPv4 with the SDK's own
// reconnection, the access point of the configuration, the modem status in the
// monitor record, and the modem's data-call script after repeated failures.
#include "net/datacall.h"

#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>

#include "core/sharememory.h"
#include "plat_clock.h"
#include "util/common.h"
#include "util/debug.h"

static const debug_level debug = DEBUG_LEVEL_ERR;

uint8_t NET_Status;
ql_data_call_info_s g_call_info;

static ql_data_call_s g_call = {DATACALL_PROFILE, true, QL_DATA_CALL_TYPE_IPV4, "", ""};
static std::atomic<bool> g_dail_cb_recv{false};
static int fail_count;
static pid_t script_pid = -1;

// The failure count after which the script is restarted: every twelfth failure.
#define DATACALL_SCRIPT_AFTER 10

void DataCall_Reset(void)
{
    fail_count = 0;
    if (script_pid > 0)
        waitpid(script_pid, NULL, 0);
    script_pid = -1;
    NET_Status = 0;
    memset(&g_call_info, 0, sizeof(g_call_info));
    g_dail_cb_recv = false;
}

// Starts the modem's data-call script in the background unless the one started
// before still runs. No shell: the script and its one argument are fixed.
static void run_datacall_script(void)
{
    if (script_pid > 0) {
        if (waitpid(script_pid, NULL, WNOHANG) == 0) {
            printf("data-call script still running: not started again\r\n");
            return;
        }
        script_pid = -1;
    }
    const char *const argv[] = {DATACALL_SCRIPT, "-r", NULL};
    pid_t pid;
    int rc = SpawnStart(argv, NULL, &pid);
    if (rc != 0) {
        printf("data-call script %s could not be started: %s\r\n", DATACALL_SCRIPT, strerror(rc));
        return;
    }
    script_pid = pid;
}

// A text field of the configuration, which need not end in a NUL.
static void field_text(char *out, size_t outlen, const char *field, size_t fieldlen)
{
    size_t n = strnlen(field, fieldlen);
    if (n >= outlen)
        n = outlen - 1;
    memcpy(out, field, n);
    out[n] = 0;
}

// Writes the configured access point, user and password into the modem's
// profile; an empty access point leaves the profile as the modem has it.
static void apply_apn(const DataCallConfig *cfg)
{
    ql_apn_info_s apn;
    memset(&apn, 0, sizeof(apn));
    field_text(apn.apn_name, sizeof(apn.apn_name), cfg->apn, sizeof(cfg->apn));
    if (apn.apn_name[0] == 0)
        return;
    if (QL_APN_Get(DATACALL_PROFILE, &apn) != 0) {
        memset(&apn, 0, sizeof(apn));
        apn.pdp_type = QL_APN_PDP_TYPE_IPV4;
    }
    apn.profile_idx = DATACALL_PROFILE;
    field_text(apn.apn_name, sizeof(apn.apn_name), cfg->apn, sizeof(cfg->apn));
    field_text(apn.username, sizeof(apn.username), cfg->uname, sizeof(cfg->uname));
    field_text(apn.password, sizeof(apn.password), cfg->upwd, sizeof(cfg->upwd));
    apn.auth_proto = apn.username[0] ? QL_APN_AUTH_PROTO_PAP_CHAP : QL_APN_AUTH_PROTO_DEFAULT;
    if (QL_APN_Set(&apn) != 0)
        printf("access point %s could not be set on profile %d\r\n", apn.apn_name, DATACALL_PROFILE);
}

int DataCall_GetModelInfo(void)
{
    DataCallInfo info;
    memset(&info, 0, sizeof(info));
    char buf[128];
    int r = QL_DEV_GetImei(info.imei, sizeof(info.imei));
    r = QL_DEV_GetFirmwareVersion(buf, sizeof(buf));
    if (r == 0 && debug >= DEBUG_LEVEL_DEBUG)
        printf("modem firmware: %s\r\n", buf);
    r = QL_DEV_GetDeviceModel(info.model, sizeof(info.model));
    r = QL_DEV_GetMeid(buf, sizeof(buf));
    if (r == 0 && debug >= DEBUG_LEVEL_DEBUG)
        printf("modem MEID: %s\r\n", buf);
    r = QL_DEV_GetEsn(buf, sizeof(buf));
    if (r == 0 && debug >= DEBUG_LEVEL_DEBUG)
        printf("modem ESN: %s\r\n", buf);
    int csq = 0;
    r = QL_NW_GetCSQ(&csq);
    info.csq = csq;
    r = QL_SIM_GetICCID(E_QL_SIM_EXTERNAL_SLOT_1, info.iccid, sizeof(info.iccid));
    int sim = QL_SIM_GetState(0);
    info.sim_state = sim < 0 ? (uint8_t)E_QL_SIM_STAT_UNKNOWN : (uint8_t)sim;
    // The call state is entry 16's; a refresh of the modem status keeps it.
    DataCallInfo old;
    memset(&old, 0, sizeof(old));
    GetMonitorParaFromShareMemory(ENTRY_CALL_INFO, &old);
    info.connect_state = old.connect_state;
    SetMonitorParaToShareMemory(ENTRY_CALL_INFO, &info);
    return r;
}

void data_call_state_callback(ql_data_call_state_s *state)
{
    if (state == NULL || state->profile_idx != g_call.profile_idx)
        return;
    if (state->state == QL_DATA_CALL_CONNECTED) {
        // Profile 1 keeps the modem's own routes and name servers.
        if (debug >= DEBUG_LEVEL_DEBUG)
            printf("data call %s connected\r\n", state->name);
    } else if (debug >= DEBUG_LEVEL_DEBUG) {
        printf("data call %s disconnected, reason %d\r\n", state->name, state->err);
    }
    g_dail_cb_recv = true;
}

static void publish_state(uint8_t connected)
{
    SetMonitorParaToShareMemory(ENTRY_CALL_STATE, &connected);
}

// A start that failed: counted; every twelfth restarts the modem's script.
static int start_failed(void)
{
    QL_Data_Call_Destroy();
    if (fail_count++ > DATACALL_SCRIPT_AFTER) {
        fail_count = 0;
        run_datacall_script();
    }
    return -1;
}

int DataCall_Startup(void)
{
    g_call.reconnect = true;
    NET_Status = 0;
    g_dail_cb_recv = false;
    if (QL_Data_Call_Init(data_call_state_callback) != 0) {
        printf("data call init failure\r\n");
        return start_failed();
    }
    ql_data_call_error_e err = QL_DATA_CALL_ERROR_NONE;
    if (QL_Data_Call_Start(&g_call, &err) != 0) {
        if (debug >= DEBUG_LEVEL_ERR)
            printf("start data call failure: %x\n", (unsigned)err);
        return start_failed();
    }
    for (int i = 0; i < 10 && !g_dail_cb_recv; i++)
        plat_sleep_ms(1000);
    memset(&g_call_info, 0, sizeof(g_call_info));
    if (QL_Data_Call_Info_Get(DATACALL_PROFILE, QL_DATA_CALL_TYPE_IPV4, &g_call_info, &err) != 0) {
        if (debug >= DEBUG_LEVEL_DEBUG)
            printf("get data call failure: %d\n", (int)err);
        publish_state(0);
        return start_failed();
    }
    if (debug >= DEBUG_LEVEL_DEBUG)
        printf("IPv4 %s %s gw %s\r\n", g_call_info.v4.state == QL_DATA_CALL_CONNECTED ? "Connected" : "Disconnected",
               g_call_info.v4.addr.ip, g_call_info.v4.addr.gateway);
    publish_state(g_call_info.v4.state == QL_DATA_CALL_CONNECTED ? 1 : 0);
    if (g_call_info.v4.state != QL_DATA_CALL_CONNECTED) {
        printf("data call started but not connected\r\n");
        return start_failed();
    }
    NET_Status = 1;
    fail_count = 0;
    return 0;
}

int DataCall_Stop(void)
{
    g_dail_cb_recv = false;
    ql_data_call_error_e err = QL_DATA_CALL_ERROR_NONE;
    if (QL_Data_Call_Stop(DATACALL_PROFILE, QL_DATA_CALL_TYPE_IPV4, &err) != 0) {
        printf("stop data call failure: %d\n", (int)err);
        QL_Data_Call_Destroy();
        return -1;
    }
    for (int i = 0; i < 5 && !g_dail_cb_recv; i++)
        plat_sleep_ms(1000);
    QL_Data_Call_Destroy();
    memset(&g_call_info, 0, sizeof(g_call_info));
    NET_Status = 0;
    publish_state(0);
    return 0;
}

int DataCall_Handle(void)
{
    DataCall_GetModelInfo();
    DataCallConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    if (GetReceiverConfigParaFromShareMemory(ENTRY_CALL_CONFIG, &cfg) != 0)
        return -1;
    bool connected = g_call_info.v4.state == QL_DATA_CALL_CONNECTED;
    if (cfg.enable == 0) {
        // Data call switched off: bring a running call down, start nothing.
        if (connected || NET_Status)
            DataCall_Stop();
        return 0;
    }
    if (connected)
        return 0;
    plat_sleep_ms(2000);
    apply_apn(&cfg);
    return DataCall_Startup();
}
