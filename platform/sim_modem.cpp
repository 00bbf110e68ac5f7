// Host build of the platform layer: the cellular modem (identity, signal, SIM,
// data call with its callback thread, airplane mode, access points).
#include "sim_internal.h"

#include <stdio.h>
#include <string.h>

namespace plat_sim {

// Puts the modem back to its default answers. The caller holds the lock. The delivery thread is
// left as it is, so one already started goes on waiting for events.
void modem_defaults_locked(State &s)
{
    s.text[TXT_IMEI] = "860000000000017";
    s.text[TXT_FIRMWARE] = "SIMMODEM01A01V01";
    s.text[TXT_MODEL] = "SIMMODEM";
    s.text[TXT_MEID] = "A0000000000001";
    s.text[TXT_ESN] = "80000001";
    s.text[TXT_ICCID] = "8900000000000000017";
    s.csq = 20;
    s.sim_state = E_QL_SIM_STAT_READY;
    s.forced.clear();
    s.calls.clear();
    s.airplane = E_QL_MCM_DM_AIRPLANE_MODE_UNKNOWN;
    s.dm_client = false;
    s.apn.clear();
    ql_apn_info_s a;
    memset(&a, 0, sizeof a);
    a.profile_idx = 1;
    a.pdp_type = QL_APN_PDP_TYPE_IPV4;
    snprintf(a.apn_name, sizeof a.apn_name, "internet");
    s.apn[1] = a;
    // With no callback registered, QL_Data_Call_Start() reports not ready until
    // QL_Data_Call_Init() has been called again.
    s.dc_cb = nullptr;
    s.dc_outcome = QL_DATA_CALL_CONNECTED;
    s.dc_state = QL_DATA_CALL_DISCONNECTED;
    s.dc_profile = 1;
    s.dc_deliver = true;
    s.dc_q.clear();
}

// The call is counted even when a failure is forced. Zero means nothing is forced and the caller
// goes on with its normal work.
int forced_result_locked(State &s, const char *fn)
{
    s.calls[fn]++;
    auto it = s.forced.find(fn);
    return it == s.forced.end() ? 0 : it->second;
}

void modem_set_text(ModemText which, const std::string &text)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (which >= 0 && which < TXT_COUNT)
        s.text[which] = text;
}

void modem_set_csq(int csq)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.csq = csq;
}

void modem_set_sim_state(int state)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.sim_state = state;
}

// A forced result stays for every later call of that function until it is set to 0 or the defaults
// are restored. Zero removes the entry, because the lookup already treats a missing one as 0.
void modem_set_result(const std::string &function, int result)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (result == 0)
        s.forced.erase(function);
    else
        s.forced[function] = result;
}

// Uses find() so that asking about a function never called does not add an entry.
int modem_calls(const std::string &function)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.calls.find(function);
    return it == s.calls.end() ? 0 : it->second;
}

int modem_airplane_mode()
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.airplane;
}

// `out` may be null when only the profile's existence matters.
bool modem_apn(unsigned char profile, ql_apn_info_s *out)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.apn.find(profile);
    if (it == s.apn.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

static void fill_addr(ql_data_call_addr_s *a)
{
    // Documentation addresses: nothing here is ever contacted.
    snprintf(a->ip, sizeof a->ip, "192.0.2.10");
    snprintf(a->gateway, sizeof a->gateway, "192.0.2.1");
    snprintf(a->pri_dns, sizeof a->pri_dns, "192.0.2.53");
    snprintf(a->sec_dns, sizeof a->sec_dns, "192.0.2.54");
}

// Queues an event for the delivery thread; the caller holds the lock and has already set
// dc_profile, which is copied into the event. Without a callback, or with delivery switched off,
// the event is dropped although the caller's state change stands.
static void queue_state_locked(State &s, ql_data_call_state_e state, int reason)
{
    if (!s.dc_cb || !s.dc_deliver)
        return;
    ql_data_call_state_s ev;
    memset(&ev, 0, sizeof ev);
    ev.profile_idx = s.dc_profile;
    snprintf(ev.name, sizeof ev.name, "rmnet_data0");
    ev.ip_family = QL_DATA_CALL_TYPE_IPV4;
    ev.state = state;
    ev.err = reason;
    // Only a connected event carries addresses; in the others they stay zero from the memset.
    if (state == QL_DATA_CALL_CONNECTED)
        fill_addr(&ev.v4);
    s.dc_q.push_back(ev);
    s.dc_cv.notify_all();
}

// Delivers queued events one at a time, in order, on its own thread. The lock is held except while
// the callback runs, so the callback may call the modem functions, which take the same lock.
static void dc_thread_body()
{
    State &s = st();
    std::unique_lock<std::mutex> lk(s.mu);
    for (;;) {
        s.dc_cv.wait(lk, [&] { return s.dc_stop || !s.dc_q.empty(); });
        // Stopping goes ahead of delivery, so events still queued at that point are not sent.
        if (s.dc_stop)
            break;
        ql_data_call_state_s ev = s.dc_q.front();
        s.dc_q.pop_front();
        // The callback is read at delivery, not when the event was queued. After
        // QL_Data_Call_Destroy() it is null, and the event is taken off the queue without a call.
        ql_data_call_evt_cb_t cb = s.dc_cb;
        // Set before the lock is released: the queue may already be empty while the callback is
        // still running, and datacall_wait_idle() must not return then.
        s.dc_busy = true;
        lk.unlock();
        if (cb)
            cb(&ev);
        lk.lock();
        s.dc_busy = false;
        // Wakes datacall_wait_idle(), which shares this condition variable with the thread.
        s.dc_cv.notify_all();
    }
    s.dc_busy = false;
    s.dc_cv.notify_all();
}

// Sets the state that the next QL_Data_Call_Start() will reach; a call already up is not changed.
void datacall_set_outcome(ql_data_call_state_e state)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.dc_outcome = state;
}

void datacall_set_callback(bool deliver)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.dc_deliver = deliver;
}

ql_data_call_state_e datacall_state()
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.dc_state;
}

// Simulates the network ending the call. Unless a call is connected this does nothing, so a second
// drop sends no second event.
void datacall_drop(int reason)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.dc_state != QL_DATA_CALL_CONNECTED)
        return;
    s.dc_state = QL_DATA_CALL_DISCONNECTED;
    queue_state_locked(s, QL_DATA_CALL_DISCONNECTED, reason);
}

// Blocks until the queue is empty and no callback is running. It must not be called from the
// callback itself, as dc_busy stays set until that returns and the wait would never end.
void datacall_wait_idle()
{
    State &s = st();
    std::unique_lock<std::mutex> lk(s.mu);
    s.dc_cv.wait(lk, [&] { return s.dc_q.empty() && !s.dc_busy; });
}

}  // namespace plat_sim

using namespace plat_sim;

// Shared body of the identity queries: a forced result comes first, then the buffer check, then
// the copy.
static int get_text(const char *fn, ModemText which, char *buf, size_t len)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, fn);
    if (r)
        return r;
    if (!buf || len == 0)
        return -1;
    // A text longer than the buffer is cut and still terminated: with len 4, "860000000000017"
    // comes back as "860".
    snprintf(buf, len, "%s", s.text[which].c_str());
    return 0;
}

extern "C" int QL_DEV_GetImei(char *imei, size_t len)
{
    return get_text("QL_DEV_GetImei", TXT_IMEI, imei, len);
}

extern "C" int QL_DEV_GetFirmwareVersion(char *version, size_t len)
{
    return get_text("QL_DEV_GetFirmwareVersion", TXT_FIRMWARE, version, len);
}

extern "C" int QL_DEV_GetDeviceModel(char *model, size_t len)
{
    return get_text("QL_DEV_GetDeviceModel", TXT_MODEL, model, len);
}

extern "C" int QL_DEV_GetMeid(char *meid, size_t len)
{
    return get_text("QL_DEV_GetMeid", TXT_MEID, meid, len);
}

extern "C" int QL_DEV_GetEsn(char *esn, size_t len)
{
    return get_text("QL_DEV_GetEsn", TXT_ESN, esn, len);
}

extern "C" int QL_SIM_GetICCID(E_QL_SIM_SLOT slot, char *iccid, size_t len)
{
    // The slot is checked before get_text(), so a call for another slot is not counted.
    if (slot != E_QL_SIM_EXTERNAL_SLOT_1)
        return -1;
    return get_text("QL_SIM_GetICCID", TXT_ICCID, iccid, len);
}

extern "C" int QL_NW_GetCSQ(int *csq)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_NW_GetCSQ");
    if (r)
        return r;
    if (!csq)
        return -1;
    *csq = s.csq;
    return 0;
}

// The state is the return value itself, so a forced result takes its place and any slot but 0
// gives -1.
extern "C" int QL_SIM_GetState(int slot)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_SIM_GetState");
    if (r)
        return r;
    return slot == 0 ? s.sim_state : -1;
}

extern "C" int QL_Data_Call_Init(ql_data_call_evt_cb_t evt_cb)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_Data_Call_Init");
    if (r)
        return r;
    s.dc_cb = evt_cb;
    // The thread is started once; a later call only replaces the callback.
    if (!s.dc_thread.joinable())
        s.dc_thread = std::thread(dc_thread_body);
    return 0;
}

// The return value tells whether the request was accepted, not whether the call came up. With
// another outcome set, this still returns 0 and the result shows in the event and in the stored
// state.
extern "C" int QL_Data_Call_Start(ql_data_call_s *call, ql_data_call_error_e *err)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_Data_Call_Start");
    ql_data_call_error_e e = QL_DATA_CALL_ERROR_NONE;
    if (r)
        e = QL_DATA_CALL_ERROR_NO_SERVICE;
    else if (!call) {
        e = QL_DATA_CALL_ERROR_INVALID_PARAMS;
        r = -1;
    } else if (!s.dc_cb) {
        e = QL_DATA_CALL_ERROR_NOT_READY;
        r = -1;
    }
    // The error code is written on every path, success included, before any return.
    if (err)
        *err = e;
    if (r)
        return r;
    // Must come before queue_state_locked(), which takes the event's profile number from here.
    s.dc_profile = call->profile_idx;
    s.dc_state = s.dc_outcome;
    queue_state_locked(s, s.dc_state, 0);
    return 0;
}

extern "C" int QL_Data_Call_Info_Get(char profile_idx, ql_data_call_ip_family_e ip_family,
                                     ql_data_call_info_s *info, ql_data_call_error_e *err)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_Data_Call_Info_Get");
    if (err)
        *err = r ? QL_DATA_CALL_ERROR_UNKNOWN : QL_DATA_CALL_ERROR_NONE;
    if (r)
        return r;
    if (!info) {
        if (err)
            *err = QL_DATA_CALL_ERROR_INVALID_PARAMS;
        return -1;
    }
    // Zeroed first so that a profile without a connected call returns 0 with an empty v4 part
    // instead of stale data.
    memset(info, 0, sizeof *info);
    info->profile_idx = profile_idx;
    info->ip_family = ip_family;
    // Any family other than plain IPv6 gets the IPv4 details, provided the profile is the one last
    // started.
    if (profile_idx == s.dc_profile && ip_family != QL_DATA_CALL_TYPE_IPV6 &&
        s.dc_state == QL_DATA_CALL_CONNECTED) {
        info->v4.state = QL_DATA_CALL_CONNECTED;
        snprintf(info->v4.name, sizeof info->v4.name, "rmnet_data0");
        fill_addr(&info->v4.addr);
    }
    return 0;
}

extern "C" int QL_Data_Call_Stop(char profile_idx, ql_data_call_ip_family_e ip_family, ql_data_call_error_e *err)
{
    (void)ip_family;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_Data_Call_Stop");
    if (err)
        *err = r ? QL_DATA_CALL_ERROR_UNKNOWN : QL_DATA_CALL_ERROR_NONE;
    if (r)
        return r;
    // Stopping another profile, or a call that is not connected, succeeds without an event.
    if (profile_idx == s.dc_profile && s.dc_state == QL_DATA_CALL_CONNECTED) {
        s.dc_state = QL_DATA_CALL_DISCONNECTED;
        queue_state_locked(s, QL_DATA_CALL_DISCONNECTED, 0);
    }
    return 0;
}

extern "C" int QL_Data_Call_Destroy(void)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_Data_Call_Destroy");
    if (r)
        return r;
    // Only the callback goes; the call state and the thread remain. Events still queued are
    // discarded by the thread if it reaches them while no callback is set.
    s.dc_cb = nullptr;
    return 0;
}

extern "C" int QL_MCM_DM_Client_Init(dm_client_handle_type *h_dm)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_MCM_DM_Client_Init");
    if (r)
        return r;
    if (!h_dm)
        return -1;
    *h_dm = 1;
    // Remembered because QL_MCM_DM_SetAirplaneMode() refuses to work until a client exists, and
    // then accepts only the handle 1 given out here.
    s.dm_client = true;
    return 0;
}

extern "C" int QL_MCM_DM_SetAirplaneMode(dm_client_handle_type h_dm, E_QL_MCM_DM_AIRPLANE_MODE_TYPE_T mode)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_MCM_DM_SetAirplaneMode");
    if (r)
        return r;
    if (!s.dm_client || h_dm != 1)
        return -1;
    // The mode is just recorded for modem_airplane_mode(); signal, SIM and data call are not
    // affected.
    s.airplane = mode;
    return 0;
}

extern "C" int QL_APN_Set(ql_apn_info_s *apn)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_APN_Set");
    if (r)
        return r;
    if (!apn)
        return -1;
    ql_apn_info_s a = *apn;
    // The caller's fields may be filled to the last byte, so each copy is terminated here. A name
    // that uses the whole field loses its last character.
    a.apn_name[sizeof a.apn_name - 1] = 0;
    a.username[sizeof a.username - 1] = 0;
    a.password[sizeof a.password - 1] = 0;
    // Stored under the profile number inside the structure, replacing any earlier entry for it.
    s.apn[a.profile_idx] = a;
    return 0;
}

extern "C" int QL_APN_Get(unsigned char profile_idx, ql_apn_info_s *apn)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int r = forced_result_locked(s, "QL_APN_Get");
    if (r)
        return r;
    auto it = s.apn.find(profile_idx);
    // A null target and an unknown profile give the same -1.
    if (!apn || it == s.apn.end())
        return -1;
    *apn = it->second;
    return 0;
}

// Stands in for functions that have no simulated effect: the call is counted under its name and
// returns 0 or the forced result. The Ethernet and Wi-Fi functions below ignore their arguments.
static int counted(const char *fn)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return forced_result_locked(s, fn);
}

extern "C" int ql_sgmii_autoneg_set(int on)
{
    (void)on;
    return counted("ql_sgmii_autoneg_set");
}

extern "C" int ql_sgmii_speed_set(ql_sgmii_speed_e speed)
{
    (void)speed;
    return counted("ql_sgmii_speed_set");
}

extern "C" int ql_sgmii_duplex_set(ql_sgmii_duplex_e duplex)
{
    (void)duplex;
    return counted("ql_sgmii_duplex_set");
}

extern "C" int ql_sgmii_enable(void)
{
    return counted("ql_sgmii_enable");
}

extern "C" int ql_wifi_ap_restart(ql_wifi_ap_index_e idx)
{
    (void)idx;
    return counted("ql_wifi_ap_restart");
}

extern "C" int ql_wifi_ap_stop(ql_wifi_ap_index_e idx)
{
    (void)idx;
    return counted("ql_wifi_ap_stop");
}
