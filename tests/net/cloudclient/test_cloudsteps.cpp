// The step machine and the watchdog against a recording link on the virtual
// clock: report pace, capture after a fix, low satellites, the pass result of
// a pass that sends nothing, and the watchdog's runs at 20, 40 and 60 s.
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <mutex>
#include <string>
#include <vector>

#include "cloudclient_suite.h"
#include "board/gnss.h"
#include "util/common.h"

namespace {

struct Sent {
    int id;
    std::string body;
};
std::mutex sent_mu;
std::vector<Sent> sent;

int record_send(const uint8_t *f, int len)
{
    if (len < 32)
        return -1;
    std::lock_guard<std::mutex> g(sent_mu);
    sent.push_back({f[4] << 8 | f[5], std::string((const char *)f + 28, (size_t)len - 32)});
    return len;
}
void close_nothing(void) {}

// "f83" of a status-code body.
int status_of(const std::string &body)
{
    json_object *o = json_tokener_parse(body.c_str());
    json_object *v = NULL;
    int r = o && json_object_object_get_ex(o, "f83", &v) ? json_object_get_int(v) : 12345;
    json_object_put(o);
    return r;
}

} // namespace

class CloudSteps : public CloudClientSuite {
protected:
    void SetUp() override
    {
        CloudClientSuite::SetUp();
        if (IsSkipped())
            return;
        plat_clock_set_virtual(1);
        cloud_calls.link_send = record_send;
        cloud_calls.link_close = close_nothing;
        std::lock_guard<std::mutex> g(sent_mu);
        sent.clear();
    }
    std::vector<Sent> take()
    {
        std::lock_guard<std::mutex> g(sent_mu);
        std::vector<Sent> v;
        v.swap(sent);
        return v;
    }
    // Runs n passes; the passes (1-based) on which message id went out.
    std::vector<int> passes_sending(int n, int id)
    {
        std::vector<int> at;
        for (int i = 1; i <= n; i++) {
            TCPClient_Pass();
            for (auto &s : take())
                if (s.id == id)
                    at.push_back(i);
        }
        return at;
    }
    // 20 s on the program tick, then the manager's check.
    void watchdog_after_20s()
    {
        for (int i = 0; i < 200; i++)
            Timer_Tick();
        Err_code_timer_Check();
    }
};

TEST_F(CloudSteps, PositionReportsAtThePace)
{
    struct Row {
        uint32_t code;
        int passes;
        std::vector<int> at;
    } rows[] = {
        {2, 21, {7, 14, 21}},
        {1, 24, {12, 24}},
        {0, 124, {62, 124}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        TCPClient_ResetState();
        stepByStep = UP_POSITION;
        SetWorkSpeed(r.code);
        EXPECT_EQ(passes_sending(r.passes, UP_POSITION), r.at);
    }
}

TEST_F(CloudSteps, TwelveFixedPassesReturnTheAccountAndReportTheBase)
{
    gga(4, 12, 2);
    stepByStep = UP_POSITION;
    for (int i = 0; i < 11; i++)
        TCPClient_Pass();
    take();
    EXPECT_EQ(stepByStep, UP_POSITION);
    TCPClient_Pass();
    auto s = take();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].id, UP_DIF_STATUS_CODE);
    EXPECT_EQ(status_of(s[0].body), STAT_AUTH_SUCC);
    EXPECT_EQ(s[1].id, DIF_ACCOUNT_RECYCLE);
    EXPECT_EQ(Err_Code, STAT_CAP_START_SUCC);
    EXPECT_EQ(stepByStep, UP_BASE_MSG);
    TCPClient_Pass();
    s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, UP_BASE_MSG);
    EXPECT_NE(s[0].body.find("\"f81\": 0"), std::string::npos) << s[0].body;
}

TEST_F(CloudSteps, FixCountsOnlyWithAFreshDifferentialAge)
{
    // Fix quality 4 with age 12 counts as no fix: 32 passes without a fix
    // give -301 and return the account.
    gga(4, 12, 12);
    stepByStep = UP_POSITION;
    SetWorkSpeed(0);
    EXPECT_EQ(passes_sending(32, DIF_ACCOUNT_RECYCLE), std::vector<int>{32});
    EXPECT_EQ(Err_Code, ERR_AUTH_FAIL);
    EXPECT_EQ(stepByStep, UP_BASE_MSG);
}

TEST_F(CloudSteps, LowSatellitesStopTheStation)
{
    // A fixed base position with 11 satellites keeps resetting the counters.
    gga(7, 11, 1);
    stepByStep = UP_POSITION;
    SetWorkSpeed(0);
    EXPECT_TRUE(passes_sending(40, UP_DIF_STATUS_CODE).empty());
    EXPECT_EQ(Err_Code, 0);

    gga(7, 9, 1);
    EXPECT_EQ(passes_sending(11, UP_DIF_STATUS_CODE), std::vector<int>{});
    TCPClient_Pass();
    auto s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, UP_DIF_STATUS_CODE);
    EXPECT_EQ(status_of(s[0].body), ERR_INVALID_PARA);
    EXPECT_EQ(Err_Code, ERR_INVALID_PARA);
    EXPECT_EQ(station_state(), STATION_STOP);
}

TEST_F(CloudSteps, PassWithoutASendKeepsTheLastResult)
{
    // Nothing sent yet and nothing to send: not a failure (no reconnection).
    stepByStep = YUN_ASK_RESET;
    EXPECT_EQ(TCPClient_Pass(), 1);
    // After a report, the quiet passes of step 15 give that report's result.
    stepByStep = UP_POSITION;
    SetWorkSpeed(2);
    int last = 0;
    for (int i = 0; i < 7; i++)
        last = TCPClient_Pass();
    auto s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(last, (int)s[0].body.size() + 32);
    EXPECT_EQ(TCPClient_Pass(), last);
    EXPECT_TRUE(take().empty());
}

TEST_F(CloudSteps, WatchdogReportsAStuckStepAt40AndAgainAt60Seconds)
{
    struct Row {
        int step;
        uint8_t net;
        int code40;      // Err_Code after the 40 s run
        bool sent40;     // 28 sent at 40 s
        int step60;      // step after the 60 s run
        bool stopped60;  // watchdog stopped after the 60 s run
    } rows[] = {
        {UP_LOGIN, 0, ERR_CALL_API_FAIL, true, UP_POSITION, true},
        {UP_VERSION, 0, ERR_CALL_API_FAIL, true, UP_POSITION, true},
        {YUN_DIF_ACCOUNT, 0, ERR_CALL_API_FAIL, true, UP_POSITION, true},
        {UP_BASE_MSG, 0, ERR_CALL_API_FAIL, true, UP_POSITION, true},
        {NO_BEGIN, 1, ERR_NET_UNAVAILABLE, false, NO_BEGIN, true},
        {NO_BEGIN, 0, STAT_UNKNOWN, false, NO_BEGIN, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.step);
        TCPClient_ResetState();
        NET_Status = r.net;
        stepByStep = r.step;
        ErrCode_Timer = GET_TIMER(0);
        take();
        for (int i = 0; i < 199; i++)
            Timer_Tick();
        Err_code_timer_Check(); // 19.9 s: not yet
        EXPECT_TRUE(take().empty());
        Timer_Tick();
        Err_code_timer_Check(); // 20 s: the step is remembered
        EXPECT_TRUE(take().empty());
        EXPECT_EQ(Err_Code, 0);
        watchdog_after_20s(); // 40 s
        EXPECT_EQ(Err_Code, r.code40);
        auto s = take();
        ASSERT_EQ(s.size(), r.sent40 ? 1u : 0u);
        if (r.sent40) {
            EXPECT_EQ(status_of(s[0].body), r.code40);
        }
        watchdog_after_20s(); // 60 s: the changed code is reported
        s = take();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(status_of(s[0].body), r.code40);
        EXPECT_EQ(stepByStep, r.step60);
        EXPECT_EQ(ErrCode_Timer == 0, r.stopped60);
        watchdog_after_20s(); // stopped: nothing more
        EXPECT_TRUE(take().empty());
    }
}

TEST_F(CloudSteps, WatchdogStopsQuietlyInPositionReports)
{
    stepByStep = UP_POSITION;
    ErrCode_Timer = GET_TIMER(0);
    watchdog_after_20s();
    watchdog_after_20s();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(ErrCode_Timer, 0u);
    EXPECT_EQ(Err_Code, 0);
}

// The link's send on a socket whose buffer holds less than one frame: the whole
// frame goes out while the far end reads; when it does not read, the send
// fails instead of reporting part of the frame as sent.
TEST_F(CloudSteps, ShortSendsAreFinishedOrFail)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    pthread_mutex_lock(&CloudLinkInfo.mut_NetTransInfo);
    CloudLinkInfo.ClientSocket = sv[0];
    pthread_mutex_unlock(&CloudLinkInfo.mut_NetTransInfo);
    flag_tcp = 1;

    std::vector<uint8_t> frame(KWB_FRAME_BUF_LEN);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)(i * 7);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t b[512];
        while (got.size() < frame.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ssize_t n = read(sv[1], b, sizeof(b));
            if (n <= 0)
                break;
            got.insert(got.end(), b, b + n);
        }
    });
    EXPECT_EQ(Write_Msg_To_TcpServer(&CloudLinkInfo, frame.data(), (int)frame.size()), (int)frame.size());
    reader.join();
    EXPECT_EQ(got, frame);

    // Nobody reads: -1, not a byte count.
    int r = 0;
    for (int i = 0; i < 20 && r >= 0; i++)
        r = Write_Msg_To_TcpServer(&CloudLinkInfo, frame.data(), (int)frame.size());
    EXPECT_EQ(r, -1);

    // After the link is closed nothing is sent on the old descriptor.
    CloudLink_Close();
    EXPECT_EQ(Write_Msg_To_TcpServer(&CloudLinkInfo, frame.data(), 8), -1);
    close(sv[1]);
}
