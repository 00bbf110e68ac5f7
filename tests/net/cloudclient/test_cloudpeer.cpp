// The whole cloud client against the simulated cloud service on loopback,
// reached by its host name: the dialogue up to the base report, reconnection
// after the service closes the connection (with no descriptor left behind),
// and stopping the client while it sends.
#include <dirent.h>
#include <pthread.h>
#include <stdio.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cloudclient_suite.h"
#include "cloudpeer.h"

class CloudWithPeer : public CloudClientSuite {
protected:
    CloudPeer peer;
    CloudPeerConfig cfg;

    void SetUp() override
    {
        CloudClientSuite::SetUp();
        if (IsSkipped())
            return;
        cfg.sn9 = "SN4471200";
        // No executor runs here: the operation a command posts would hold the
        // mailbox for the next test's command.
        ClearMonitorOperate();
        SetMonitorOperateState(OP_COMPLETE);
    }
    void TearDown() override
    {
        plat_clock_set_sleep_hook(nullptr);
        DestroyTCPClientThread(1);
        peer.stop();
        CloudClientSuite::TearDown();
    }
    // The client connected to a service that does not answer, on the virtual
    // clock stepped by scaled_sleep, no operation posted.
    void start_unanswered_client();
    // Starts the service and points the cloud host setting at it by name.
    void start_peer()
    {
        int port = peer.start(cfg);
        ASSERT_GT(port, 0);
        std::ofstream hosts("/etc/hosts", std::ios::app);
        hosts << "127.0.0.1 cloud.sim.test\n";
        hosts.close();
        std::ofstream ini(CLOUD_SETTINGS_FILE);
        ini << "cloud_host=cloud.sim.test\ncloud_port=" << port << "\n";
    }
    static std::vector<int> ids(const std::vector<CloudPeerMsg> &m)
    {
        std::vector<int> v;
        for (auto &x : m)
            if (v.empty() || v.back() != x.id)
                v.push_back(x.id);
        return v;
    }
    static int open_fds()
    {
        int n = 0;
        DIR *d = opendir("/proc/self/fd");
        while (d && readdir(d))
            n++;
        if (d)
            closedir(d);
        return n;
    }
};

TEST_F(CloudWithPeer, FullDialogueUpToTheBaseReport)
{
    // Real time: one pass a second, as the service sees it.
    cfg.caster_host = "127.0.0.1";
    cfg.caster_port = 2101;
    start_peer();
    gga(4, 12, 2);
    SetWorkSpeed(2);
    ASSERT_EQ(Creat_TCPClient_WorkThread(), 0);
    ASSERT_TRUE(CloudPeer::wait_for(
        [&] {
            std::vector<int> v = ids(peer.received());
            return v.size() >= 8;
        },
        60000))
        << "stopped in step " << stepByStep;
    // Login, versions, account; position reports at the pace; after the 12th
    // fixed pass the status 201 and the account's return; the base report,
    // whose answer brings the reports back.
    std::vector<int> v = ids(peer.received());
    v.resize(8);
    EXPECT_EQ(v, (std::vector<int>{1, 2, 23, 15, 28, 24, 25, 15}));
    for (auto &m : peer.received()) {
        if (m.id == 28) {
            EXPECT_NE(m.json.find("\"f83\": 201"), std::string::npos) << m.json;
        }
    }
    EXPECT_EQ(Err_Code, STAT_CAP_START_SUCC);

    // The account now drives the NTRIP client.
    NtripClientConfig nc;
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
    EXPECT_EQ(nc.ServerIP[0], 127u);
    EXPECT_EQ(nc.ServerIP[3], 1u);
    EXPECT_EQ(nc.ServerPort, 2101u);
    EXPECT_STREQ(nc.MountPoint, "CLOUDBASE");
    EXPECT_STREQ(nc.UserName, "clouduser");
    EXPECT_EQ(nc.ClientEnable, 1);
    EXPECT_TRUE(peer.refused().empty()) << peer.refused()[0];
}

TEST_F(CloudWithPeer, ReconnectsAndLogsInAgainWithoutLeakingDescriptors)
{
    cfg.answer = false; // the login is resent every pass
    start_peer();
    plat_clock_set_virtual(1);
    ASSERT_EQ(Creat_TCPClient_WorkThread(), 0);
    ASSERT_TRUE(CloudPeer::wait_for([&] { return !peer.received().empty(); }, 120000));
    int fds = open_fds();
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        int before = peer.connections();
        Err_Code = ERR_CALL_API_FAIL;
        peer.drop_client();
        peer.clear();
        ASSERT_TRUE(CloudPeer::wait_for(
            [&] {
                auto m = peer.received();
                return peer.connections() > before && !m.empty() && m.back().id == UP_LOGIN;
            },
            120000));
        EXPECT_EQ(Err_Code, 0); // a new connection starts with no status
    }
    // Every old socket was closed: the count is what it was (give or take the
    // one being replaced right now).
    EXPECT_LE(open_fds(), fds + 1);
    EXPECT_TRUE(peer.refused().empty()) << peer.refused()[0];
}

TEST_F(CloudWithPeer, StoppingWhileSendingLeavesTheLinkUsable)
{
    cfg.answer = false;
    start_peer();
    plat_clock_set_virtual(1);
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Creat_TCPClient_WorkThread(), 0);
        ASSERT_TRUE(CloudPeer::wait_for([&] { return !peer.received().empty(); }, 120000));
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
        DestroyTCPClientThread(1);
        // No thread left the link mutex locked, and the closed link refuses sends.
        ASSERT_EQ(pthread_mutex_trylock(&CloudLinkInfo.mut_NetTransInfo), 0);
        pthread_mutex_unlock(&CloudLinkInfo.mut_NetTransInfo);
        uint8_t b[4] = {1, 2, 3, 4};
        EXPECT_EQ(Write_Msg_To_TcpServer(&CloudLinkInfo, b, 4), -1);
        EXPECT_EQ(encode_kelvaro_send_data(UP_LOGIN, NULL), -1);
        EXPECT_EQ(CloudLinkInfo.Available, 0);
        peer.clear();
    }
    EXPECT_TRUE(peer.refused().empty()) << peer.refused()[0];
}

TEST_F(CloudWithPeer, CommandsAreLoggedAndOnlySafeOrdersObeyed)
{
    start_peer();
    ASSERT_EQ(Creat_TCPClient_WorkThread(), 0);
    ASSERT_TRUE(CloudPeer::wait_for([&] { return stepByStep >= UP_VERSION; }, 120000));
    testing::internal::CaptureStdout();
    // The pace command is obeyed and answered.
    ASSERT_TRUE(peer.send_frame(21, "{\"f27\":7,\"f26\":{\"f47\":0}}"));
    bool answered = CloudPeer::wait_for(
        [&] {
            for (auto &m : peer.received())
                if (m.id == 21)
                    return true;
            return false;
        },
        120000);
    // An update order whose host would carry a command is refused: no answer,
    // nothing run; it is logged all the same.
    ASSERT_TRUE(peer.send_frame(22, "{\"f27\":8,\"f26\":{\"f19\":\"1.2\",\"f20\":\"7\",\"f21\":\"h;reboot\","
                                    "\"f22\":21,\"f23\":\"u\",\"f24\":\"p\",\"f25\":\"/a.bin\",\"f37\":10,\"f63\":1}}"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered) << out;
    EXPECT_EQ(GetWorkSpeed(), 0u);
    EXPECT_NE(out.find("cloud command 7 received in message 21"), std::string::npos);
    EXPECT_NE(out.find("cloud command 8 received in message 22"), std::string::npos);
    EXPECT_NE(out.find("cloud update order refused"), std::string::npos);
    for (auto &m : peer.received())
        EXPECT_NE(m.id, 22);
    EXPECT_TRUE(peer.refused().empty()) << peer.refused()[0];
}

namespace {

// The pace command of 57 bytes: {"f27":7,"f26":{"f47":0}}.
std::vector<uint8_t> pace_zero()
{
    return cloudpeer_frame(21, "{\"f27\":7,\"f26\":{\"f47\":0}}");
}

// A 3,007-byte reply frame (more than the receive ring holds).
std::vector<uint8_t> big_reply()
{
    std::string body = "{\"f0\":0,\"f90\":\"";
    body += std::string(2975 - body.size() - 2, 'x');
    body += "\"}";
    return cloudpeer_frame(15, body);
}

// The virtual clock runs a thousand times faster than real time: an
// unanswered login is resent every 3 ms, not in a tight loop.
void scaled_sleep(uint64_t us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us / 1000));
}

// No executor takes the operations the pace command posts.
int post_nothing(OPERATE_ENTRY)
{
    return 0;
}

bool pace_answered(CloudPeer &peer)
{
    for (auto &m : peer.received())
        if (m.id == 21)
            return true;
    return false;
}

} // namespace

void CloudWithPeer::start_unanswered_client()
{
    cfg.answer = false;
    start_peer();
    plat_clock_set_virtual(1);
    plat_clock_set_sleep_hook(scaled_sleep);
    cloud_calls.post_operate = post_nothing;
    ASSERT_EQ(Creat_TCPClient_WorkThread(), 0);
    ASSERT_TRUE(CloudPeer::wait_for([&] { return !peer.received().empty(); }, 120000));
}

TEST_F(CloudWithPeer, CommandAfterAFrameLargerThanTheRingIsCarriedOut)
{
    ASSERT_NO_FATAL_FAILURE(start_unanswered_client());
    std::vector<uint8_t> big = big_reply();
    ASSERT_EQ(big.size(), 3007u);
    std::vector<uint8_t> cmd = pace_zero();
    ASSERT_EQ(cmd.size(), 57u);

    // From the cloud in one write: nothing is lost, both are taken.
    std::vector<uint8_t> burst = big;
    burst.insert(burst.end(), cmd.begin(), cmd.end());
    ASSERT_TRUE(peer.send_bytes(burst));
    EXPECT_TRUE(CloudPeer::wait_for([&] { return pace_answered(peer); }, 120000));
    EXPECT_EQ(GetWorkSpeed(), 0u);

    // Stored at once into the ring, the big frame does not fit: it is dropped
    // and the command after it is carried out all the same.
    SetWorkSpeed(2);
    peer.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Net_ReceiveData_WriteBuf(&CloudLinkInfo, big.data(), (int)big.size()), CLOUD_RECV_RING_LEN - 1);
    EXPECT_TRUE(CloudPeer::wait_for(
        [] {
            pthread_mutex_lock(&CloudLinkInfo.mut_NetTransInfo);
            bool empty = CloudLinkInfo.ReadIndex == CloudLinkInfo.WriteIndex;
            pthread_mutex_unlock(&CloudLinkInfo.mut_NetTransInfo);
            return empty;
        },
        120000));
    EXPECT_EQ(Net_ReceiveData_WriteBuf(&CloudLinkInfo, cmd.data(), (int)cmd.size()), (int)cmd.size());
    bool answered = CloudPeer::wait_for([&] { return pace_answered(peer); }, 120000);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered) << out;
    EXPECT_EQ(GetWorkSpeed(), 0u);
    EXPECT_NE(out.find("cloud receive ring full: 960 bytes dropped"), std::string::npos) << out;
    EXPECT_NE(out.find("cloud frame dropped after 2047 bytes"), std::string::npos) << out;
    EXPECT_TRUE(peer.refused().empty()) << peer.refused()[0];
}

TEST_F(CloudWithPeer, PartialFrameDoesNotOutliveItsConnection)
{
    ASSERT_NO_FATAL_FAILURE(start_unanswered_client());
    std::vector<uint8_t> big = big_reply();
    ASSERT_TRUE(peer.send_bytes(std::vector<uint8_t>(big.begin(), big.begin() + 1000)));
    int before = peer.connections();
    peer.drop_client();
    ASSERT_TRUE(CloudPeer::wait_for([&] { return peer.connections() > before && peer.connected(); }, 120000));
    ASSERT_TRUE(peer.send_bytes(pace_zero()));
    EXPECT_TRUE(CloudPeer::wait_for([&] { return pace_answered(peer); }, 120000));
    EXPECT_EQ(GetWorkSpeed(), 0u);

    // The same in the ring, without time for the silence rule: the first byte
    // of the new connection ends the partial frame.
    SetWorkSpeed(2);
    peer.clear();
    testing::internal::CaptureStdout();
    Net_ReceiveData_WriteBuf(&CloudLinkInfo, big.data(), 1000);
    Net_ReceiveData_NewConnection(&CloudLinkInfo);
    std::vector<uint8_t> cmd = pace_zero();
    Net_ReceiveData_WriteBuf(&CloudLinkInfo, cmd.data(), (int)cmd.size());
    bool answered = CloudPeer::wait_for([&] { return pace_answered(peer); }, 120000);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered) << out;
    EXPECT_EQ(GetWorkSpeed(), 0u);
    EXPECT_NE(out.find("cloud frame dropped after 1000 bytes (cut by a new connection"), std::string::npos) << out;
    EXPECT_TRUE(peer.refused().empty()) << peer.refused()[0];
}
