// The network manager: which threads it starts and stops from the
// configuration, the satellites, the SIM card and the work mode, and the start
// and stop of one network thread from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string.h>
#include <thread>
#include <vector>

#include "board/gnss.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "net/net_trans.h"
#include "net/netmanage.h"
#include "net/tcpclient.h"
#include "records_suite.h"
#include "util/common.h"

namespace {

// Drives the network manager one pass at a time against replaced callbacks and checks what each
// pass leaves behind. The fakes count into one shared object, and the cloud, client and server
// threads all run the same counting body. A test writes the work mode, station state, satellites
// or switches to shared memory, calls NetworkTrans_ManagePass, then reads the thread flags,
// counters and stored states. The context keeps the manager's memory between passes, so the order
// of writes and passes matters. SetUp installs the fakes before the manager is initialised, and
// TearDown stops the threads before the default callbacks return.
struct Calls {
    std::atomic<int> shutdown{0}, set_base{0}, err_timer{0};
    // An input, not a count: fake_sim_absent hands it to the manager.
    std::atomic<int> sim_absent{0};
    std::atomic<int> live{0}, max_live{0}, bodies{0};
} calls;

// A network thread that runs until asked to stop, counting how many run at once.
void *body(void *)
{
    // The atomic increment gives each body its own number, so two overlapping bodies see 1 and 2.
    int now = ++calls.live;
    int seen = calls.max_live.load();
    // Raises the maximum without a lock. A failed exchange reloads seen: with now 2 and seen 1,
    // another thread storing 2 first makes seen 2, and the loop ends.
    while (now > seen && !calls.max_live.compare_exchange_weak(seen, now)) {
    }
    // Counted after live and max_live, so a test that has waited for this number finds both
    // already updated.
    calls.bodies++;
    pNetThread self = NetThread_Self();
    while (!NetThread_StopRequested(self))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Tests read live as 0 directly after a stop, so the stop has to wait until the body has
    // passed this line.
    calls.live--;
    return nullptr;
}

void fake_shutdown(void) { calls.shutdown++; }
int fake_set_base(void)
{
    calls.set_base++;
    return 0;
}
void fake_err_timer(void) { calls.err_timer++; }
// The cloud client: a thread like the others.
NetThread cloud = NET_THREAD_INIT("cloud");
// Maps the start result 1 to 0 and every other result to -1, the form this callback returns.
int fake_cloud_start(void) { return NetThread_Start(&cloud, body, nullptr) == 1 ? 0 : -1; }
void fake_cloud_stop(unsigned char) { NetThread_Stop(&cloud); }
int fake_sim_absent(void) { return calls.sim_absent.load(); }

// Fits one-byte entries only: the getter writes through a bare pointer into a single byte.
uint8_t monitor_byte(uint8_t e)
{
    uint8_t v = 0;
    GetMonitorParaFromShareMemory(e, &v);
    return v;
}

// Bodies started so far, once the started ones have begun to run.
int bodies_after_start(int expected)
{
    // Waits up to 2000 steps of 1 ms, about two seconds. With expected 0 it returns the count at
    // once.
    for (int i = 0; i < 2000 && calls.bodies.load() < expected; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return calls.bodies.load();
}

} // namespace

class Manager : public RecordsSuite {
protected:
    NetManageCtx ctx;

    void SetUp() override
    {
        // The values are positional, so their order must follow the fields of net_manage_calls.
        net_manage_calls = {fake_shutdown,  fake_set_base, fake_err_timer, fake_cloud_start,
                            fake_cloud_stop, body,          body,           fake_sim_absent};
        // live is not reset here: it has to fall back to 0 through the bodies ending, which the
        // tests check.
        calls.shutdown = calls.set_base = calls.err_timer = calls.sim_absent = 0;
        calls.bodies = calls.max_live = 0;
        NetworkTrans_ManageInit(&ctx);
        NtripClientConfig nc;
        // All-zero configurations leave the client and server switches off, so a pass starts
        // neither until a test enables one.
        memset(&nc, 0, sizeof(nc));
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
        NtripServerConfig ns;
        memset(&ns, 0, sizeof(ns));
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
        set_mode(ROVER_MODE);
        set_station(STATION_NULL);
        set_sats(0);
        Err_Code = 0;
        ErrCode_Timer = 0;
        flag_reconnect_ntrip_client = 0;
    }
    void TearDown() override
    {
        // The threads must end while the fakes are still in place. This runs for stopped threads
        // too, and also clears the client's enable switch.
        DestroyNtripClientThread();
        DestroyNtripServerThread();
        NetThread_Stop(&cloud);
        SetMonitorOperateState(OP_COMPLETE);
        NetworkTrans_ManageCallsDefault();
    }
    void set_mode(uint8_t m) { SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &m); }
    void set_station(uint8_t s) { SetMonitorParaToShareMemory(ENTRY_STATION_STATE, &s); }
    void set_sats(uint16_t n)
    {
        GGAInfo gga;
        memset(&gga, 0, sizeof(gga));
        gga.fix_satellite = n;
        SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
    }
    // Reads, changes and writes back the whole record, so the other client settings survive.
    void client_enable(uint8_t on)
    {
        NtripClientConfig nc;
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
        nc.ClientEnable = on;
        SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    }
    uint8_t client_enabled()
    {
        NtripClientConfig nc;
        GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
        return nc.ClientEnable;
    }
    void server_enable(uint8_t on)
    {
        NtripServerConfig ns;
        GetReceiverConfigParaFromShareMemory(ENTRY_NS_CONFIG, &ns);
        ns.ServerDSPara.Switch.Enable = on;
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
    }
};

TEST_F(Manager, CloudStartsOnSatellitesSimAndWorkMode)
{
    // Ten satellites start the cloud and nine do not. A stopped station or another work mode
    // blocks it even with 20, and a missing SIM card gives the radio-only base instead.
    struct {
        uint8_t mode;
        uint8_t station;
        uint16_t sats;
        int sim_absent;
        bool cloud;      // cloud thread started
        int radio_base;  // radio-only base set up
        int err_after;
    } cases[] = {
        {SMART_STATION_MODE, STATION_NULL, 10, 0, true, 0, 0},
        {SMART_STATION_MODE, STATION_STARTUP, 12, 0, true, 0, 0},
        {SMART_STATION_MODE, STATION_NULL, 9, 0, false, 0, 5},
        {SMART_STATION_MODE, STATION_STOP, 20, 0, false, 0, 5},
        {STATION_MODE, STATION_NULL, 20, 0, false, 0, 5},
        {ROVER_MODE, STATION_NULL, 20, 0, false, 0, 5},
        {SMART_STATION_MODE, STATION_NULL, 10, 1, false, 1, RADIO_STATION},
    };
    for (auto &c : cases) {
        // Called by hand for each row, on top of the fixture's own call, so that no counter or
        // manager state carries over.
        SetUp();
        // A marker value: rows that start nothing must still hold 5, while a cloud start clears it
        // to 0.
        Err_Code = 5;
        calls.sim_absent = c.sim_absent;
        set_mode(c.mode);
        set_station(c.station);
        set_sats(c.sats);
        NetworkTrans_ManagePass(&ctx);
        NetworkTrans_ManagePass(&ctx); // a second pass changes nothing
        EXPECT_EQ(NetThread_Running(&cloud) != 0, c.cloud) << c.mode << "/" << c.sats;
        // The running flag can be set before the body has counted itself, hence the wait. One body
        // after two passes shows that the second started nothing.
        EXPECT_EQ(bodies_after_start(c.cloud ? 1 : 0), c.cloud ? 1 : 0);
        EXPECT_EQ(calls.set_base.load(), c.radio_base);
        EXPECT_EQ(Err_Code.load(), c.err_after);
        // Also 1 for the radio-only base, although no cloud thread runs then.
        EXPECT_EQ(ctx.cloud_started, (c.cloud || c.radio_base) ? 1 : 0);
        if (c.cloud) {
            EXPECT_EQ(calls.shutdown.load(), 1);
            EXPECT_NE(ErrCode_Timer.load(), 0u);
        }
        TearDown();
    }
}

TEST_F(Manager, CloudStopsWhenTheWorkModeLeavesAndStartsAgain)
{
    set_mode(SMART_STATION_MODE);
    set_sats(15);
    NetworkTrans_ManagePass(&ctx);
    ASSERT_TRUE(NetThread_Running(&cloud));
    set_mode(ROVER_MODE);
    NetworkTrans_ManagePass(&ctx);
    EXPECT_FALSE(NetThread_Running(&cloud));
    EXPECT_EQ(calls.live.load(), 0);
    EXPECT_EQ(ctx.cloud_started, 0);
    EXPECT_EQ(ErrCode_Timer.load(), 0u);
    set_mode(SMART_STATION_MODE);
    NetworkTrans_ManagePass(&ctx);
    EXPECT_TRUE(NetThread_Running(&cloud));
    // bodies adds up over the test: one from the first start and one from the restart.
    EXPECT_EQ(bodies_after_start(2), 2);

    // Without a SIM card the radio-only base is set up once, and again only
    // after the work mode has left smart base and returned.
    TearDown();
    SetUp();
    calls.sim_absent = 1;
    set_mode(SMART_STATION_MODE);
    set_sats(15);
    // Five passes under unchanged conditions must give a single set-up.
    for (int i = 0; i < 5; i++)
        NetworkTrans_ManagePass(&ctx);
    EXPECT_EQ(calls.set_base.load(), 1);
    set_mode(ROVER_MODE);
    NetworkTrans_ManagePass(&ctx);
    set_mode(SMART_STATION_MODE);
    NetworkTrans_ManagePass(&ctx);
    EXPECT_EQ(calls.set_base.load(), 2);
    EXPECT_FALSE(NetThread_Running(&cloud));
}

TEST_F(Manager, SmartBaseReArmedAfterSatelliteLoss)
{
    // Re-arming a stopped base takes 11 satellites, one more than a start from STATION_NULL needs.
    struct {
        uint16_t sats;
        bool rearmed;
    } cases[] = {{10, false}, {11, true}};
    for (auto &c : cases) {
        SetUp();
        // The stored error matters: the first test leaves a stopped base with 20 satellites and
        // error 5 as it is.
        Err_Code = ERR_INVALID_PARA;
        set_mode(SMART_STATION_MODE);
        set_station(STATION_STOP);
        set_sats(c.sats);
        NetworkTrans_ManagePass(&ctx);
        EXPECT_EQ(monitor_byte(ENTRY_STATION_STATE), c.rearmed ? STATION_STARTUP : STATION_STOP);
        // Re-armed, the cloud starts in the same pass.
        EXPECT_EQ(NetThread_Running(&cloud) != 0, c.rearmed) << c.sats;
        TearDown();
    }
}

TEST_F(Manager, NtripClientAndServerFollowTheirSwitches)
{
    client_enable(1);
    NetworkTrans_ManagePass(&ctx);
    EXPECT_TRUE(NetThread_Running(&NtripClient_Thread));
    client_enable(0);
    // body never reports a client state, so the test writes one to show that the stop resets it.
    uint8_t state = NTRIP_CONNECTING;
    SetMonitorParaToShareMemory(ENTRY_NC_STATE, &state);
    NetworkTrans_ManagePass(&ctx); // stopped within one pass
    EXPECT_FALSE(NetThread_Running(&NtripClient_Thread));
    EXPECT_EQ(calls.live.load(), 0);
    EXPECT_EQ(monitor_byte(ENTRY_NC_STATE), 0);

    // A client that asks for a reconnection is destroyed and enabled again;
    // the next pass starts a new one.
    client_enable(1);
    NetworkTrans_ManagePass(&ctx);
    // Plays the part of a client that timed out and raised the reconnect flag, which body never
    // does.
    isNcTransOk = NTRIP_TIMEOUT;
    flag_reconnect_ntrip_client = 1;
    NetworkTrans_ManagePass(&ctx);
    EXPECT_FALSE(NetThread_Running(&NtripClient_Thread));
    EXPECT_EQ(flag_reconnect_ntrip_client.load(), 0);
    EXPECT_EQ(isNcTransOk.load(), NTRIP_NOT_CONNECTED);
    EXPECT_EQ(monitor_byte(ENTRY_NC_STATE), NTRIP_CONNECTING);
    EXPECT_EQ(client_enabled(), 1);
    NetworkTrans_ManagePass(&ctx);
    EXPECT_TRUE(NetThread_Running(&NtripClient_Thread));
    // Three bodies in total: the first start, the one after re-enabling and the one after the
    // reconnection.
    EXPECT_EQ(bodies_after_start(3), 3);

    // A stop from another subsystem disables the client: it stays stopped.
    DestroyNtripClientThread();
    // The cleared switch is what keeps the next pass from starting the client again, unlike the
    // reconnection above, which leaves it at 1.
    EXPECT_EQ(client_enabled(), 0);
    NetworkTrans_ManagePass(&ctx);
    EXPECT_FALSE(NetThread_Running(&NtripClient_Thread));

    server_enable(1);
    NetworkTrans_ManagePass(&ctx);
    EXPECT_TRUE(NetThread_Running(&NtripServer_Thread));
    isNsTransOk = 1;
    server_enable(0);
    NetworkTrans_ManagePass(&ctx);
    EXPECT_FALSE(NetThread_Running(&NtripServer_Thread));
    EXPECT_EQ(isNsTransOk.load(), 0);
    EXPECT_EQ(monitor_byte(ENTRY_NS_STATE), 0);
}

TEST_F(Manager, WatchdogRunsEveryTwentySeconds)
{
    NetworkTrans_ManagePass(&ctx);
    EXPECT_EQ(calls.err_timer.load(), 0); // stopped
    // Puts the start of the timer 20000 ms back, so the full interval has passed when the manager
    // looks.
    ErrCode_Timer = GET_TIMER(0) - 20000;
    NetworkTrans_ManagePass(&ctx);
    EXPECT_EQ(calls.err_timer.load(), 1);
}

TEST_F(Manager, ConcurrentStartsAndStopsLeaveOneThreadAtMost)
{
    std::atomic<int> go{0};
    std::vector<std::thread> ts;
    // Each of the six threads makes 150 calls, 50 stops and 100 starts. Adding k shifts the
    // pattern, so stops in one thread meet starts in another.
    for (int k = 0; k < 6; k++)
        ts.emplace_back([&, k] {
            while (!go.load()) {
            }
            for (int i = 0; i < 150; i++) {
                if ((i + k) % 3 == 0)
                    DestroyNtripClientThread();
                else
                    NetThread_Start(&NtripClient_Thread, body, nullptr);
            }
        });
    go = 1;
    for (auto &t : ts)
        t.join();
    // A peak above 1 would mean that a start did not wait for the previous body to finish.
    EXPECT_LE(calls.max_live.load(), 1);
    // Gives a thread started last the time to count itself in live before it is compared with the
    // running flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.live.load(), NetThread_Running(&NtripClient_Thread) ? 1 : 0);
    DestroyNtripClientThread();
    EXPECT_EQ(calls.live.load(), 0);
    // Shows that threads really were started repeatedly, so the limit of one was put to the test.
    EXPECT_GT(calls.bodies.load(), 1);
}
