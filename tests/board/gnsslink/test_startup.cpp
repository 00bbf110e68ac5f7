// Board initialisation at start-up against the simulated board: the version
// query, the log requests, the reset path, the base position check and the
// first GGA record.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_peer.h"
#include "board/decode.h"
#include "board/gnss.h"
#include "board/gnssframe.h"
#include "link_fixture.h"
#include "sandbox_root.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "plat_clock.h"

namespace {

const char *kSerial = "SIM000123";

SimBoardOptions answering()
{
    SimBoardOptions o;
    o.com2_rate = 460800;
    o.serial = kSerial;
    return o;
}

class StartupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!link_shared_memory(&why_))
            return;
        link_default_config(OrvaneConfig.para);
        int master = sandbox_pty_at("/dev/ttyHSL1");
        if (master < 0) {
            why_ = "no pseudo-terminal";
            return;
        }
        SimBoardOptions o = answering();
        o.com2_rate = 115200;
        peer_ = new BoardPeer(master, o);
        GNSS_UartInit();
        pthread_t t;
        pthread_create(&t, NULL, GNSS_ReadHandle_Thread, NULL);
        pthread_detach(t);
        pthread_create(&t, NULL, GNSS_MessageHandle_Thread, NULL);
        pthread_detach(t);
        init_thread_ = pthread_self();
        plat_clock_set_sleep_hook(catch_up);
    }
    static void TearDownTestSuite() { plat_clock_set_sleep_hook(nullptr); }
    // The start-up's waits (100 ms for the board's answer, the settling after
    // each rate change) are timed for a board that answers at once. Here the
    // board, and the program's reader and decoder, are threads that a loaded
    // machine may leave unscheduled for longer than that: before each wait of
    // the start-up, they catch up with what was written so far.
    static void catch_up(uint64_t)
    {
        if (peer_ == nullptr || !pthread_equal(pthread_self(), init_thread_))
            return;
        EXPECT_TRUE(peer_->catch_up()) << "the simulated board fell behind";
        // A version reply the board sent is decoded within the wait, as the
        // real board's is; a reply that never decodes is waited for once.
        int sent = peer_->with([](SimBoard &b) { return b.version_replies(); });
        if (!answers_ || sent == 0 || sent == waited_replies_)
            return;
        waited_replies_ = sent;
        int64_t end = peer_now_ms() + 3000;
        while (__atomic_load_n(&board_versiona[0], __ATOMIC_ACQUIRE) == 0 && peer_now_ms() < end)
            usleep(1000);
    }
    void SetUp() override
    {
        if (!why_.empty())
            GTEST_SKIP() << why_;
        edit_config([](ReceiverConfig *c) { link_default_config(c); });
        semaphore_p(OrvaneMonitor.sem);
        memset(OrvaneMonitor.para, 0, sizeof(*OrvaneMonitor.para));
        semaphore_v(OrvaneMonitor.sem);
        memset(board_versiona, 0, sizeof(board_versiona));
    }
    // The board-link threads read the configuration meanwhile: edits are made
    // under its semaphore, as the program's own writers make them.
    template <typename F> static void edit_config(F f)
    {
        semaphore_p(OrvaneConfig.sem);
        f(OrvaneConfig.para);
        semaphore_v(OrvaneConfig.sem);
    }
    void TearDown() override
    {
        if (why_.empty())
            expect_nothing_refused();
    }
    // The board knew every command the receiver sent it.
    void expect_nothing_refused()
    {
        peer_->settle();
        std::vector<std::string> r = peer_->with([](SimBoard &b) { return b.refused(); });
        EXPECT_TRUE(r.empty()) << "the board refused \"" << r[0] << "\"";
    }
    // A fresh board (and an empty wire log) for the next start-up.
    void board(const SimBoardOptions &o)
    {
        expect_nothing_refused();
        peer_->replace(o);
        peer_->clear_wire();
        waited_replies_ = 0;
        answers_ = !o.silent && !o.no_version;
    }
    std::vector<std::string> table()
    {
        peer_->settle();
        return peer_->with([](SimBoard &b) { return b.log_table(2); });
    }
    static size_t count(const std::vector<std::string> &v, const std::string &line, size_t from = 0,
                        size_t to = std::string::npos)
    {
        to = std::min(to, v.size());
        return from >= to ? 0 : (size_t)std::count(v.begin() + (long)from, v.begin() + (long)to, line);
    }
    static size_t first_of(const std::vector<std::string> &v, const std::string &prefix, size_t from = 0)
    {
        for (size_t i = from; i < v.size(); i++)
            if (v[i].compare(0, prefix.size(), prefix) == 0)
                return i;
        return v.size();
    }
    // The first line whose text (after its "rate:" label) begins with prefix.
    // Lines written just before the program changes the port's rate can carry
    // the new rate when this side reads them late (a loaded machine).
    static size_t first_text(const std::vector<std::string> &v, const std::string &prefix, size_t from = 0)
    {
        for (size_t i = from; i < v.size(); i++) {
            size_t colon = v[i].find(':');
            if (colon != std::string::npos && v[i].compare(colon + 1, prefix.size(), prefix) == 0)
                return i;
        }
        return v.size();
    }
    static std::string why_;
    static BoardPeer *peer_;
    static pthread_t init_thread_;
    static int waited_replies_;
    static bool answers_; // the board sends its version replies
};

std::string StartupTest::why_;
BoardPeer *StartupTest::peer_ = nullptr;
pthread_t StartupTest::init_thread_;
int StartupTest::waited_replies_ = 0;
bool StartupTest::answers_ = true;

const std::vector<std::string> kDefaults = {"bestposb ontime 1.00", "gpgga ontime 1.00", "gprmc ontime 1.00",
                                            "refstationb ontime 5.00", "satmsgb ontime 2.00"};

std::vector<std::string> with_defaults(std::vector<std::string> extra)
{
    extra.insert(extra.end(), kDefaults.begin(), kDefaults.end());
    std::sort(extra.begin(), extra.end());
    return extra;
}

// After start-up the board logs on com2 exactly what the configuration's data
// streams ask for, besides the default logs; a message both ask for runs at the
// faster of the two rates (the default logs, requested last, never slow down a
// stream's GGA).
TEST_F(StartupTest, BoardLogTableFollowsTheConfiguration)
{
    struct Case {
        const char *name;
        void (*setup)(ReceiverConfig *);
        std::vector<std::string> table;
    };
    const Case cases[] = {
        {"system stream only", [](ReceiverConfig *) {}, with_defaults({"gpzda ontime 1.00"})},
        {"NTRIP server",
         [](ReceiverConfig *c) {
             DiffDSPara &ns = c->NtripServerUsr.ServerDSPara;
             ns.Switch = {1, RTCM32_DS_TYPE};
             ns.RTCM32[0] = {1005, -10, 0, 1};
             ns.RTCM32[1] = {1074, 1, 0, 1};
             ns.RTCM32[2] = {1084, 1, 0, 0};
         },
         with_defaults({"gpzda ontime 1.00", "rtcm1005b ontime 10.00", "rtcm1074b ontime 1.00"})},
        {"TCP links and an automatic recorder",
         [](ReceiverConfig *c) {
             TransDSPara &t = c->TCP[0].TCPDSPara;
             t.Switch = {1, NMEA_DS_TYPE};
             t.NMEA[0] = {218, 5, 0, 1};
             t.NMEA[1] = {223, -5, 0, 1};
             TransDSPara &t2 = c->TCP[1].TCPDSPara;
             t2.Switch = {0, NMEA_DS_TYPE};
             t2.NMEA[0] = {226, 1, 0, 1};
             RecFileConfig &r = c->RecConf[0];
             r.RecMode = 1;
             r.RecDSPara.Switch = {1, EPH_DS_TYPE};
             r.RecDSPara.EPH[0] = {41, -128, 0, 1};
         },
         [] {
             std::vector<std::string> t =
                 with_defaults({"gpgsv ontime 5.00", "gpzda ontime 1.00", "rawephemb onchanged"});
             *std::find(t.begin(), t.end(), "gpgga ontime 1.00") = "gpgga ontime 0.20";
             return t;
         }()},
    };
    for (const Case &c : cases) {
        SetUp();
        edit_config(c.setup);
        board(answering());
        ASSERT_EQ(GNSS_SystemInit(&OrvaneConfig), 0);
        EXPECT_STREQ(board_versiona[0] ? "kept" : "empty", "kept") << c.name;
        EXPECT_EQ(table(), c.table) << c.name;
    }
}

TEST_F(StartupTest, AnsweringBoardIsNotReset)
{
    // The unit's own board, and a replaced board that names another serial.
    for (const char *serial : {kSerial, "SIM999888"}) {
        SCOPED_TRACE(serial);
        SimBoardOptions o = answering();
        o.serial = serial;
        memset(board_versiona, 0, sizeof(board_versiona));
        board(o);
        ASSERT_EQ(GNSS_SystemInit(&OrvaneConfig), 0);
        std::vector<std::string> w = peer_->wire();
        // One query (two copies in one write), answered within its 100 ms wait.
        EXPECT_EQ(count(w, "460800:log versiona"), 2u);
        EXPECT_EQ(count(w, "460800:log oemversion"), 3u);
        EXPECT_EQ(first_of(w, "115200:"), w.size());  // no re-synchronisation
        EXPECT_LT(first_text(w, "log com2 "), w.size()); // the requests went out
        EXPECT_NE(std::string(board_versiona).find(serial), std::string::npos);
    }
}

TEST_F(StartupTest, SilentBoardGetsTheQueriesAResetAndEightResyncPasses)
{
    SimBoardOptions o = answering();
    o.silent = true;
    board(o);
    ASSERT_EQ(GNSS_SystemInit(&OrvaneConfig), 0);
    std::vector<std::string> w = peer_->wire();
    size_t requests = first_text(w, "log com2 ");
    std::string all;
    for (const std::string &l : w)
        all += l + "\n";
    ASSERT_LT(requests, w.size()) << all;
    EXPECT_EQ(count(w, "460800:log versiona", 0, requests), 18u);  // nine writes of two
    size_t resync = first_of(w, "115200:com com2 460800", requests);
    ASSERT_LT(resync, w.size());
    EXPECT_GT(resync, requests);
    EXPECT_EQ(count(w, "115200:com com2 460800", resync), 32u);
    EXPECT_EQ(count(w, "921600:com com2 460800", resync), 16u);
    EXPECT_EQ(count(w, "460800:log versiona", resync), 16u);
    // Nothing answered: no requests after the passes.
    EXPECT_EQ(first_text(w, "log com2 ", resync), w.size());
    EXPECT_EQ(board_versiona[0], 0);
}

TEST_F(StartupTest, BoardThatAnswersAfterTheResetGetsItsRequestsAgain)
{
    SimBoardOptions o = answering();
    o.boot_ms = 2200;  // still booting through the query and the first pass
    board(o);
    peer_->with([](SimBoard &b) {
        b.set_reset(true, peer_now_ms());
        b.set_reset(false, peer_now_ms());
        return 0;
    });
    ASSERT_EQ(GNSS_SystemInit(&OrvaneConfig), 0);
    EXPECT_NE(board_versiona[0], 0);
    std::vector<std::string> w = peer_->wire();
    size_t resync = first_of(w, "115200:com com2 460800");
    ASSERT_LT(resync, w.size());
    EXPECT_LT(first_of(w, "460800:log com2 gpzda", resync), w.size());
    EXPECT_EQ(table(), with_defaults({"gpzda ontime 1.00"}));
}

TEST_F(StartupTest, RefusedBasePositionFallsBackToTheBoardsOwn)
{
    board(answering());
    Coordinates far;
    memset(&far, 0, sizeof(far));
    far.Longitude = 11620.5;
    far.LonDirection = 'E';
    far.Latitude = 3955.8;  // about 1.1 km north of the board
    far.LatDirection = 'N';
    far.Elevation = 50.0;
    far.Available = 3;
    edit_config([&](ReceiverConfig *c) {
        c->WorkMode = STATION_MODE;
        c->StationPos = far;
    });
    GNSS_WorkModeHandle();
    EXPECT_TRUE(peer_->wait_for(
        [](SimBoard &b) {
            const auto &c = b.commands();
            return b.is_base() && std::find(c.begin(), c.end(), "fix auto") != c.end();
        },
        3000));
}

TEST_F(StartupTest, GgaRecordFilledSoonAfterStartUp)
{
    memset(&OrvaneGNSS.para->GGA, 0, sizeof(GGAInfo));
    board(answering());
    int64_t t0 = peer_now_ms();
    ASSERT_EQ(GNSS_SystemInit(&OrvaneConfig), 0);
    GGAInfo gga;
    for (;;) {
        GetGNSSInfoFromShareMemory(ENTRY_GGA, &gga);
        if (gga.fix_satellite != 0 || peer_now_ms() - t0 > 3000)
            break;
        usleep(10000);
    }
    EXPECT_EQ(gga.fix_satellite, 14);
    EXPECT_EQ(gga.fix_status, 1);
    EXPECT_NEAR(gga.latitude, 3955.2, 1e-6);
}

}  // namespace

// The board reader and decoder run for the life of the process, as in the
// program: leave without running static destructors under them.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int r = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(r);
}
