// The data call on the simulated modem: a start counts only when the call is
// connected, the state callback is awaited afresh for every start, the modem's
// script runs on every twelfth failure and never twice at once, the stored
// switch and access point are obeyed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../../support/child_probe.h"
#include "core/sharememory.h"
#include "net/datacall.h"
#include "plat_clock.h"
#include "plat_sim.h"
#include "records_suite.h"

static const char *SCRIPT_LOG = "/tmp/datacall-script.log";
static const char *SCRIPT_HOLD = "/tmp/datacall-script.hold";

class DataCall : public RecordsSuite {
protected:
    void SetUp() override
    {
        if (getenv("VINTO_SANDBOX") == nullptr)
            GTEST_SKIP() << "runs only inside the sandbox";
        plat_sim::reset();
        plat_clock_set_virtual(1);
        DataCall_Reset();
        config("", "", "", 1);
        unlink(SCRIPT_LOG);
        unlink(SCRIPT_HOLD);
        FILE *f = fopen(DATACALL_SCRIPT, "w");
        ASSERT_NE(f, nullptr) << "cannot write " DATACALL_SCRIPT " in the sandbox";
        fprintf(f, "#!/bin/sh\necho \"$@\" >> %s\nwhile [ -e %s ]; do sleep 0.02; done\necho done >> %s\n",
                SCRIPT_LOG, SCRIPT_HOLD, SCRIPT_LOG);
        fclose(f);
        chmod(DATACALL_SCRIPT, 0755);
    }
    void TearDown() override
    {
        unlink(SCRIPT_HOLD);
        DataCall_Reset(); // waits for a script still running
        plat_sim::reset();
        plat_clock_set_virtual(0);
    }
    void config(const char *apn, const char *user, const char *pwd, uint8_t enable)
    {
        DataCallConfig c;
        memset(&c, 0, sizeof(c));
        memcpy(c.apn, apn, strnlen(apn, sizeof(c.apn)));
        memcpy(c.uname, user, strnlen(user, sizeof(c.uname)));
        memcpy(c.upwd, pwd, strnlen(pwd, sizeof(c.upwd)));
        c.enable = enable;
        SetReceiverConfigParaToShareMemory(ENTRY_CALL_CONFIG, &c);
    }
    // Entry 16 is written only; it is the call state of entry 15.
    uint8_t call_state()
    {
        DataCallInfo info;
        memset(&info, 0xEE, sizeof(info));
        GetMonitorParaFromShareMemory(ENTRY_CALL_INFO, &info);
        return info.connect_state;
    }
    // Starts of the script ("-r" lines), once every started script has ended
    // ("done" lines); waits (bounded) for at least the expected count.
    int script_runs(int expected)
    {
        int starts = 0, ends = 0;
        for (int i = 0; i < 300; i++) {
            starts = ends = 0;
            std::ifstream in(SCRIPT_LOG);
            std::string l;
            while (std::getline(in, l))
                (l == "done" ? ends : starts)++;
            if (starts == ends && starts >= expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(starts, ends) << "script still running";
        // "done" is the script's last line: give its process the moment it
        // takes to end, so the next start does not find it still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return starts;
    }
    int script_lines_now()
    {
        std::ifstream in(SCRIPT_LOG);
        int n = 0;
        std::string l;
        while (std::getline(in, l))
            n++;
        return n;
    }
};

TEST_F(DataCall, ConnectedStartPublishesTheCall)
{
    plat_sim::modem_set_text(plat_sim::TXT_IMEI, "861234567890123");
    plat_sim::modem_set_csq(23);
    plat_sim::datacall_set_outcome(QL_DATA_CALL_CONNECTED);
    EXPECT_EQ(DataCall_Handle(), 0);
    EXPECT_EQ(NET_Status, 1);
    EXPECT_EQ(call_state(), 1);
    DataCallInfo info;
    GetMonitorParaFromShareMemory(ENTRY_CALL_INFO, &info);
    EXPECT_STREQ(info.imei, "861234567890123");
    EXPECT_EQ(info.csq, 23);

    // Already connected: only the status is refreshed, no new start.
    int starts = plat_sim::modem_calls("QL_Data_Call_Start");
    EXPECT_EQ(DataCall_Handle(), 0);
    EXPECT_EQ(plat_sim::modem_calls("QL_Data_Call_Start"), starts);
    EXPECT_EQ(NET_Status, 1);
    EXPECT_EQ(call_state(), 1); // the refresh keeps the call state
}

TEST_F(DataCall, DisconnectedStartIsAFailure)
{
    plat_sim::datacall_set_outcome(QL_DATA_CALL_DISCONNECTED);
    EXPECT_EQ(DataCall_Handle(), -1);
    EXPECT_EQ(NET_Status, 0);
    EXPECT_EQ(call_state(), 0);
    // The main loop's next try starts again.
    plat_sim::datacall_set_outcome(QL_DATA_CALL_CONNECTED);
    EXPECT_EQ(DataCall_Handle(), 0);
    EXPECT_EQ(NET_Status, 1);
}

TEST_F(DataCall, EveryStartWaitsForItsOwnCallback)
{
    plat_sim::datacall_set_outcome(QL_DATA_CALL_CONNECTED);
    EXPECT_EQ(DataCall_Startup(), 0);
    plat_sim::datacall_wait_idle();
    // The callback of the first start must not count for the second: without a
    // callback the second start waits its full 10 s.
    plat_sim::datacall_set_callback(false);
    uint64_t t0 = plat_monotonic_ms();
    EXPECT_EQ(DataCall_Startup(), 0);
    EXPECT_GE(plat_monotonic_ms() - t0, 10000u);
}

TEST_F(DataCall, ScriptOnEveryTwelfthFailureAndNeverTwiceAtOnce)
{
    plat_sim::modem_set_result("QL_Data_Call_Start", -1);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(DataCall_Handle(), -1);
    EXPECT_EQ(script_runs(0), 0);
    EXPECT_EQ(DataCall_Handle(), -1);
    EXPECT_EQ(script_runs(1), 1);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(DataCall_Handle(), -1);
    EXPECT_EQ(script_runs(2), 2);

    // A script still running is not started a second time.
    FILE *f = fopen(SCRIPT_HOLD, "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    for (int i = 0; i < 12; i++)
        DataCall_Handle();
    for (int i = 0; i < 200 && script_lines_now() < 5; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(script_lines_now(), 5);
    for (int i = 0; i < 12; i++)
        DataCall_Handle();
    EXPECT_EQ(script_lines_now(), 5);
    unlink(SCRIPT_HOLD);
    EXPECT_EQ(script_runs(3), 3);
    for (int i = 0; i < 12; i++)
        DataCall_Handle();
    EXPECT_EQ(script_runs(4), 4);
}

// The script runs on for a while in the background: it holds nothing of the
// program's (ports, sockets, its input) and sees no signal setting of it.
TEST_F(DataCall, ScriptStartsClean)
{
    const char *out = "/tmp/datacall-probe.out";
    unlink(out);
    FILE *f = fopen(DATACALL_SCRIPT, "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#!/bin/sh\nexec > %s.tmp 2>&1\n%s\nmv %s.tmp %s\n", out, CHILD_PROBE_SH, out, out);
    fclose(f);
    ChildProbe probe;
    ASSERT_TRUE(probe.ready());
    plat_sim::modem_set_result("QL_Data_Call_Start", -1);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(DataCall_Handle(), -1);
    std::string text;
    for (int i = 0; i < 1000 && text.empty(); i++) {
        std::ifstream in(out);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(text.empty()) << "the data-call script wrote no probe within 10 s";
    probe.check(text, "data-call script");
    unlink(out);
}

TEST_F(DataCall, SwitchedOffCallIsStoppedAndNotStarted)
{
    plat_sim::datacall_set_outcome(QL_DATA_CALL_CONNECTED);
    ASSERT_EQ(DataCall_Handle(), 0);
    config("", "", "", 0);
    EXPECT_EQ(DataCall_Handle(), 0);
    plat_sim::datacall_wait_idle();
    EXPECT_EQ(plat_sim::datacall_state(), QL_DATA_CALL_DISCONNECTED);
    EXPECT_EQ(NET_Status, 0);
    EXPECT_EQ(call_state(), 0);
    int starts = plat_sim::modem_calls("QL_Data_Call_Start");
    EXPECT_EQ(DataCall_Handle(), 0);
    EXPECT_EQ(plat_sim::modem_calls("QL_Data_Call_Start"), starts);
    DataCallConfig c;
    GetReceiverConfigParaFromShareMemory(ENTRY_CALL_CONFIG, &c);
    EXPECT_EQ(c.enable, 0); // the stored switch is left as the user set it
}

TEST_F(DataCall, ConfiguredAccessPointGoesToProfileOne)
{
    ql_apn_info_s before;
    bool had = plat_sim::modem_apn(1, &before);
    plat_sim::datacall_set_outcome(QL_DATA_CALL_CONNECTED);
    // No access point configured: the modem's profile is left alone.
    ASSERT_EQ(DataCall_Handle(), 0);
    EXPECT_EQ(plat_sim::modem_calls("QL_APN_Set"), 0);
    ql_apn_info_s now;
    EXPECT_EQ(plat_sim::modem_apn(1, &now), had);

    DataCall_Reset();
    plat_sim::reset();
    plat_sim::datacall_set_outcome(QL_DATA_CALL_CONNECTED);
    // Full-width fields without a terminator are read at their width.
    config("internet.test.ap", "surveyor", "0123456789abcdefg", 1);
    ASSERT_EQ(DataCall_Handle(), 0);
    ql_apn_info_s apn;
    ASSERT_TRUE(plat_sim::modem_apn(1, &apn));
    EXPECT_STREQ(apn.apn_name, "internet.test.ap");
    EXPECT_STREQ(apn.username, "surveyor");
    EXPECT_STREQ(apn.password, "0123456789abcdefg");
    EXPECT_EQ(apn.auth_proto, QL_APN_AUTH_PROTO_PAP_CHAP);
}
