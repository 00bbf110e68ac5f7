// The simulated modem and the kernel device-event source.
#include "plat_uevent.h"
#include "platform_test_util.h"
#include "ql_modem.h"

#include <atomic>
#include <string.h>
#include <thread>
#include <unistd.h>

using namespace plat_sim;

namespace {
// The callback thread writes these and the test thread reads them, so they are atomic.
std::atomic<int> g_cb_count{0};
std::atomic<int> g_cb_state{-1};
std::atomic<int> g_cb_err{0};
std::atomic<bool> g_cb_other_thread{false};
std::thread::id g_test_thread;

void state_cb(ql_data_call_state_s *s)
{
    g_cb_state = s->state;
    g_cb_err = s->err;
    g_cb_other_thread = std::this_thread::get_id() != g_test_thread;
    // Counted last, so that a reader who sees the new count also sees the state, error and thread
    // flag stored above.
    g_cb_count++;
}
}  // namespace

TEST_F(PlatformTest, DataCallReportsThroughCallbackThread)
{
    // Must be set before a callback can run: state_cb compares against it, and unlike the counters
    // it is a plain variable.
    g_test_thread = std::this_thread::get_id();
    g_cb_count = 0;
    ql_data_call_s call;
    memset(&call, 0, sizeof call);
    call.profile_idx = 1;
    call.reconnect = true;
    call.ip_family = QL_DATA_CALL_TYPE_IPV4;
    ql_data_call_error_e err = QL_DATA_CALL_ERROR_UNKNOWN;

    EXPECT_NE(0, QL_Data_Call_Start(&call, &err)) << "not initialised";
    ASSERT_EQ(0, QL_Data_Call_Init(state_cb));
    ASSERT_EQ(0, QL_Data_Call_Start(&call, &err));
    EXPECT_EQ(QL_DATA_CALL_ERROR_NONE, err);
    datacall_wait_idle();
    EXPECT_EQ(1, g_cb_count.load());
    EXPECT_EQ(QL_DATA_CALL_CONNECTED, g_cb_state.load());
    EXPECT_TRUE(g_cb_other_thread.load());

    ql_data_call_info_s info;
    ASSERT_EQ(0, QL_Data_Call_Info_Get(1, QL_DATA_CALL_TYPE_IPV4, &info, &err));
    EXPECT_EQ(QL_DATA_CALL_CONNECTED, info.v4.state);
    EXPECT_STRNE("", info.v4.addr.gateway);

    datacall_drop(7);
    datacall_wait_idle();
    EXPECT_EQ(2, g_cb_count.load());
    EXPECT_EQ(QL_DATA_CALL_DISCONNECTED, g_cb_state.load());
    EXPECT_EQ(7, g_cb_err.load());
    ASSERT_EQ(0, QL_Data_Call_Info_Get(1, QL_DATA_CALL_TYPE_IPV4, &info, &err));
    EXPECT_EQ(QL_DATA_CALL_DISCONNECTED, info.v4.state);

    // A start that fails, and one whose callback never comes.
    modem_set_result("QL_Data_Call_Start", -1);
    EXPECT_NE(0, QL_Data_Call_Start(&call, &err));
    EXPECT_NE(QL_DATA_CALL_ERROR_NONE, err);
    modem_set_result("QL_Data_Call_Start", 0);
    datacall_set_callback(false);
    datacall_set_outcome(QL_DATA_CALL_DISCONNECTED);
    ASSERT_EQ(0, QL_Data_Call_Start(&call, &err));
    datacall_wait_idle();
    // Neither the failed start nor the silent one reached state_cb, so the count stays at the
    // connect and the drop.
    EXPECT_EQ(2, g_cb_count.load());
    // Refused starts count too: the one before the init, the connect, the scripted failure and the
    // silent one make 4.
    EXPECT_EQ(4, modem_calls("QL_Data_Call_Start"));
}

TEST_F(PlatformTest, IdentitySignalSimAirplaneAndApn)
{
    char buf[128];
    ASSERT_EQ(0, QL_DEV_GetImei(buf, sizeof buf));
    EXPECT_EQ(15u, strlen(buf));
    modem_set_text(TXT_MODEL, "MODEL-X");
    // A 4-byte buffer holds three characters and the terminator, so MODEL-X comes back as MOD.
    ASSERT_EQ(0, QL_DEV_GetDeviceModel(buf, 4));
    EXPECT_STREQ("MOD", buf) << "cut to the caller's buffer";
    ASSERT_EQ(0, QL_SIM_GetICCID(E_QL_SIM_EXTERNAL_SLOT_1, buf, sizeof buf));

    int csq = -1;
    modem_set_csq(17);
    ASSERT_EQ(0, QL_NW_GetCSQ(&csq));
    EXPECT_EQ(17, csq);
    modem_set_result("QL_NW_GetCSQ", -2);
    EXPECT_EQ(-2, QL_NW_GetCSQ(&csq));

    EXPECT_EQ(E_QL_SIM_STAT_READY, QL_SIM_GetState(0));
    modem_set_sim_state(E_QL_SIM_STAT_NOT_INSERTED);
    EXPECT_EQ(E_QL_SIM_STAT_NOT_INSERTED, QL_SIM_GetState(0));

    dm_client_handle_type h = 0;
    // The handle is still 0 here and is refused; the same call succeeds with the one the client
    // init fills in.
    EXPECT_NE(0, QL_MCM_DM_SetAirplaneMode(h, E_QL_MCM_DM_AIRPLANE_MODE_ON));
    ASSERT_EQ(0, QL_MCM_DM_Client_Init(&h));
    ASSERT_EQ(0, QL_MCM_DM_SetAirplaneMode(h, E_QL_MCM_DM_AIRPLANE_MODE_ON));
    EXPECT_EQ(E_QL_MCM_DM_AIRPLANE_MODE_ON, modem_airplane_mode());

    ql_apn_info_s apn;
    memset(&apn, 0, sizeof apn);
    apn.profile_idx = 1;
    apn.pdp_type = QL_APN_PDP_TYPE_IPV4;
    strcpy(apn.apn_name, "field.apn");
    strcpy(apn.username, "surveyor");
    ASSERT_EQ(0, QL_APN_Set(&apn));
    ql_apn_info_s back;
    ASSERT_EQ(0, QL_APN_Get(1, &back));
    EXPECT_STREQ("field.apn", back.apn_name);
    EXPECT_STREQ("surveyor", back.username);
    EXPECT_NE(0, QL_APN_Get(5, &back));
}

TEST_F(PlatformTest, UeventsReachEveryOpenSocket)
{
    // The array holds two strings parted by a NUL; sizeof counts that byte and the final one,
    // where strlen would stop at the first.
    static const char msg[] = "change@/devices/virtual/android_usb/android0\0ACTION=change";
    EXPECT_EQ(0, uevent_feed(msg, sizeof msg)) << "nobody listens yet";
    int a = plat_uevent_socket();
    ASSERT_GE(a, 0);
    ASSERT_EQ(0, plat_uevent_bind(a));
    int b = plat_uevent_socket();
    ASSERT_GE(b, 0);
    // The return value is the number of sockets the message reached: 0 before one is open, 2 here
    // although b was never bound, 1 once b is closed.
    EXPECT_EQ(2, uevent_feed(msg, sizeof msg));

    char buf[1024];
    memset(buf, 0, sizeof buf);
    ASSERT_EQ((ssize_t)sizeof msg, plat_uevent_recv(a, buf, sizeof buf));
    EXPECT_EQ(0, memcmp(buf, msg, sizeof msg));
    close(b);
    // Only the first 10 bytes are sent, so the receive must return 10 although the buffer has room
    // for more.
    EXPECT_EQ(1, uevent_feed(msg, 10));
    ASSERT_EQ(10, plat_uevent_recv(a, buf, sizeof buf)) << "one message per receive";
    close(a);

    uevent_fail_socket(true);
    EXPECT_EQ(-1, plat_uevent_socket());
    uevent_fail_socket(false);
    uevent_fail_bind(true);
    // Opening works again, so the failure below comes from the bind alone; the descriptor is still
    // the test's to close.
    int c = plat_uevent_socket();
    EXPECT_EQ(-1, plat_uevent_bind(c));
    close(c);
}
