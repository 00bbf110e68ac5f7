// Tilt, INS, laser and sentence commands against recording fakes of the fusion
// library and the tilt manager's calls.
#include "btcmd_fixture.h"

#include <math.h>

#include "controller/btreply.h"
#include "controller/bttilt.h"
#include "controller/sentences.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

namespace {

struct TiltRecord {
    std::vector<std::pair<int, int>> rtk; // (rate, dynamics)
    std::vector<int> rod;
    std::vector<int> free_alignment;
    std::vector<int> init_fast;
    std::vector<std::pair<double, double>> sp;
    int ins_events = 0;
};
TiltRecord *g_tilt;

void f_rod(int mm) { g_tilt->rod.push_back(mm); }
void f_log_rod(int *mm) { *mm = 1800; }
void f_init_fast(uint8_t on) { g_tilt->init_fast.push_back(on); }
void f_free(uint8_t on) { g_tilt->free_alignment.push_back(on); }
void f_get_fast(uint8_t *on, double *h, double *a)
{
    *on = 1;
    *h = 2.8;
    *a = 1.8;
}
void f_rtk(RTKFREQUENCY f, RTK_DYNAMICS d) { g_tilt->rtk.emplace_back((int)f, (int)d); }
void f_sp(double h, double a) { g_tilt->sp.emplace_back(h, a); }
void f_model(SURVEYMODEL) {}
void f_ins_event(void) { g_tilt->ins_events++; }

} // namespace

class BtTiltTest : public BtCmdTest {
protected:
    void SetUp() override
    {
        BtCmdTest::SetUp();
        g_tilt = &tilt;
        bttilt_calls.rod = f_rod;
        bttilt_calls.log_rod = f_log_rod;
        bttilt_calls.init_fast = f_init_fast;
        bttilt_calls.free_alignment = f_free;
        bttilt_calls.get_init_fast = f_get_fast;
        bttilt_calls.get_init_fast_laser = f_get_fast;
        bttilt_calls.rtk_config = f_rtk;
        bttilt_calls.sp_attitude = f_sp;
        bttilt_calls.sp_attitude_laser = f_sp;
        bttilt_calls.laser_model = f_model;
        bttilt_calls.ins_event = f_ins_event;
        rtk_freq = RTK_1_HZ;
        rtk_dyn = DYNAMICS_AUTO;
        insrtk_init_over = 0;
        fd_insrtk = -1;
    }
    TiltRecord tilt;
};

TEST_F(BtTiltTest, RtkRateBands)
{
    struct {
        const char *line;
        const char *cmd; // written to the board (twice for 5 Hz before initialisation)
        int freq;        // rtk_freq afterwards
        int writes;
        bool applied;
    } rows[] = {
        {"set rtkfreq 5\r\n", "set rtkfreq 5\r\n", RTK_5_HZ, 2, true},
        {"set rtkfreq 1\r\n", "set rtkfreq 1\r\n", RTK_1_HZ, 1, false},
        {"set rtkfreq 2\r\n", "set rtkfreq 2\r\n", RTK_2_HZ, 1, false},
        {"set rtkfreq 10\r\n", "set rtkfreq 10\r\n", RTK_10_HZ, 1, false},
        {"set rtkfreq 50\r\n", "set rtkfreq 20\r\n", RTK_20_HZ, 1, false},
        {"set rtkfreq 1.9999\r\n", "", RTK_20_HZ, 0, false}, // on a limit: nothing
        {"set rtkfreq 0\r\n", "", RTK_20_HZ, 0, false},
        {"set rtkfreq abc\r\n", "", RTK_20_HZ, 0, false},   // not a number
        {"set rtkfreq x5\r\n", "", RTK_20_HZ, 0, false},
        {"set rtkfreq \r\n", "", RTK_20_HZ, 0, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        rec.board.clear();
        tilt.rtk.clear();
        EXPECT_EQ(line(r.line), -11);
        EXPECT_EQ(rec.board, std::vector<std::string>((size_t)r.writes, r.cmd));
        EXPECT_EQ((int)rtk_freq, r.freq);
        EXPECT_EQ(!tilt.rtk.empty(), r.applied);
    }
    // Once initialised every rate is applied.
    insrtk_init_over = 1;
    rec.board.clear();
    tilt.rtk.clear();
    line("set rtkfreq 10\r\n");
    EXPECT_EQ(rec.board.size(), 2u);
    EXPECT_EQ(tilt.rtk, (std::vector<std::pair<int, int>>{{RTK_10_HZ, DYNAMICS_AUTO}}));
}

TEST_F(BtTiltTest, IntervalsAreClamped)
{
    struct {
        const char *line;
        std::atomic<float> *f;
        std::atomic<double> *d;
        std::atomic<uint8_t> *flag;
        double want;
    } rows[] = {
        {"log gnetc ontime 0.05\r\n", &gnetc_interval, nullptr, &GnetcMsgOpenFlag, 0.1},
        {"LOG GNETC ONTIME 20\r\n", &gnetc_interval, nullptr, &GnetcMsgOpenFlag, 10},
        {"log gnetc ontime 0.5\r\n", &gnetc_interval, nullptr, &GnetcMsgOpenFlag, 0.5},
        {"log gnclc ontime \r\n", nullptr, &gnclc_interval, &GnclcMsgOpenFlag, 0.1},
        {"Log Gnclr Ontime 2\r\n", nullptr, &lasr_interval, &LasrMsgOpenFlag, 2},
        {"log tiltcompensationparab ontime\r\n", nullptr, &CmptMsgInter, &CmptMsg, 1.0},
        {"log tiltcompensationparab ontime 0.05\r\n", nullptr, &CmptMsgInter, &CmptMsg, 0.1},
        {"log insrtkstatusb ontime 2\r\n", nullptr, &M177MsgInter, &M177Msg, 2.0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        *r.flag = 0;
        line(r.line);
        EXPECT_EQ(*r.flag, 1);
        EXPECT_NEAR(r.f != nullptr ? *r.f : *r.d, r.want, 1e-6);
    }
    line("UNLOG GNETC\r\n");
    EXPECT_EQ(GnetcMsgOpenFlag, 0);
}

TEST_F(BtTiltTest, RodLengthAndSwitches)
{
    line("set antheight 1.8\r\n");
    EXPECT_EQ(tilt.rod, (std::vector<int>{1800}));
    EXPECT_EQ(cfg()->InsRTK.InsRTKCenterRod, 1800u);
    for (const char *l : {"set antheight abc\r\n", "set antheight 0\r\n", "set antheight m1.8\r\n",
                          "set antheight 101\r\n", "set antheight\r\n"}) {
        SCOPED_TRACE(l);
        line(l);
        EXPECT_EQ(cfg()->InsRTK.InsRTKCenterRod, 1800u);
        EXPECT_EQ(tilt.rod.size(), 1u);
    }

    // The controller's free alignment is the library's, not the tilt switch.
    cfg()->InsRTK.InsRTK_sw = 1;
    line("set freealignment 0\r\n");
    line("set freealignment 1\r\n");
    line("set freealignment x\r\n");
    EXPECT_EQ(tilt.free_alignment, (std::vector<int>{0, 1}));
    EXPECT_EQ(cfg()->InsRTK.InsRTK_sw, 1u);
    EXPECT_EQ(rec.events, (std::vector<std::pair<int, int>>{{EVENT_ID_FREE_ALIGNMENT_MODE, 0},
                                                            {EVENT_ID_FREE_ALIGNMENT_MODE, 1}}));

    struct {
        const char *line;
        uint32_t sw;
        size_t sp, fast;
    } rows[] = {
        {"set insrtk off\r\n", 0, 0, 0},
        {"set insrtk on\r\n", 1, 0, 0},
        {"set insrtk spath 2.5 1.5\r\n", 1, 1, 0},
        {"set insrtk spath 5.1 1.5\r\n", 1, 1, 0}, // out of range
        {"set insrtk fastinit on\r\n", 1, 1, 1},
        {"set insrtk fastinit off\r\n", 1, 1, 2},
        {"set insrtk fastinit maybe\r\n", 1, 1, 2},
        {"set insrtk other\r\n", 1, 1, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        line(r.line);
        EXPECT_EQ(cfg()->InsRTK.InsRTK_sw, r.sw);
        EXPECT_EQ(tilt.sp.size(), r.sp);
        EXPECT_EQ(tilt.init_fast.size(), r.fast);
    }
    EXPECT_EQ(tilt.init_fast, (std::vector<int>{1, 0}));
    EXPECT_EQ(tilt.ins_events, 2);

    rec.ctrl.clear();
    line("get insrtk infor\r\n");
    ASSERT_EQ(rec.ctrl.size(), 2u);
    EXPECT_EQ(rec.ctrl[0], "Insrtk Infor:\r\nFast Init:1\r\nSPHeadingTH:2.800000(deg)\r\nSPAttTH:1.800000(deg)\r\n"
                           "Pole_X:0.000000(m)\r\nPole_Y:0.000000(m)\r\nRodLength:1800(mm)\r\n");
}

TEST_F(BtTiltTest, DebugFileWaitsForTimeAtMostTenSeconds)
{
    uint64_t t0 = plat_monotonic_ms();
    line("insrtk debug on\r\n");
    uint64_t waited = plat_monotonic_ms() - t0;
    EXPECT_GE(waited, (uint64_t)INSRTK_TRACE_TIME_WAIT_MS);
    EXPECT_LT(waited, (uint64_t)INSRTK_TRACE_TIME_WAIT_MS + 1000);
    EXPECT_EQ(fd_insrtk, -1);

    ASSERT_EQ(system("mkdir -p /mnt/mmc/mmcblk0"), 0);
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    zda.utc = 123456.0f;
    zda.day = 7;
    zda.month = 3;
    zda.year = 2026;
    zda.available = 1;
    SetGNSSInfoToShareMemory(ENTRY_ZDA, &zda);
    line("insrtk debug on\r\n");
    EXPECT_NE(fd_insrtk, -1);
    EXPECT_EQ(access("/mnt/mmc/mmcblk0/insrtk20260307123456.bin", F_OK), 0);
    line("insrtk debug off\r\n");
    EXPECT_EQ(fd_insrtk, -1);
    EXPECT_EQ(INSRTK_DEBUG_SW, 0);
}

TEST_F(BtTiltTest, ImuTestHooksOnlyStepForward)
{
    memset(&SampleRecord, 0, sizeof(SampleRecord));
    IMUUsingStat = 0;
    fiq_counter = 77;
    struct {
        const char *line;
        uint32_t state;
        uint8_t bits;
    } rows[] = {{"tst ins stat 2\r\n", 0, 0}, {"tst ins stat 1\r\n", 1, 1}, {"tst ins stat 1\r\n", 1, 1},
                {"tst ins stat 3\r\n", 1, 1}, {"tst ins stat 2\r\n", 2, 3}, {"tst ins stat 3\r\n", 3, 7}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        line(r.line);
        EXPECT_EQ(SampleRecord.UsingState, r.state);
        EXPECT_EQ(IMUUsingStat, r.bits);
    }
    EXPECT_EQ(SampleRecord.UsingStateFiqCnt, 77u);
    line("tst ins sam 2\r\n");
    EXPECT_EQ(SampleRecord.SampleFlag, 2u);
    line("tst ins sam 9\r\n");
    EXPECT_EQ(SampleRecord.SampleFlag, 2u);
    line("tst ins fake on\r\n");
    EXPECT_EQ(INSFake, 1);
    line("tst ins fake off\r\n");
    EXPECT_EQ(INSFake, 0);
}
