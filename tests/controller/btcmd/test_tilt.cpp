// Tilt, INS, laser and sentence commands against recording fakes of the fusion
// library and the tilt manager's calls.
#include "btcmd_fixture.h"

#include <math.h>

#include <ostream>
#include <tuple>

#include "controller/btreply.h"
#include "controller/bttilt.h"
#include "controller/sentences.h"
#include "core/uart.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

namespace {

// Each call appends one entry, so a vector's size is the number of calls and its order is the
// order in which they came.
struct TiltRecord {
    std::vector<std::pair<int, int>> rtk; // (rate, dynamics)
    std::vector<int> rod;
    std::vector<int> models;
    std::vector<int> free_alignment;
    std::vector<int> init_fast;
    std::vector<std::pair<double, double>> sp;
    int ins_events = 0;
};
// The hooks are plain functions with no context argument, so they reach the running test's record
// through this pointer. SetUp must set it before a command line runs.
TiltRecord *g_tilt;

void f_rod(int mm) { g_tilt->rod.push_back(mm); }
// Gives the same 1800 mm that the rod test stores, so its report reads 1800 from either source.
void f_log_rod(int *mm) { *mm = 1800; }
void f_init_fast(uint8_t on) { g_tilt->init_fast.push_back(on); }
void f_free(uint8_t on) { g_tilt->free_alignment.push_back(on); }
// Fixed answers for the "get insrtk infor" report. They do not follow what f_init_fast was given:
// the report shows "Fast Init:1" even after "fastinit off", which proves that it asks the library.
void f_get_fast(uint8_t *on, double *h, double *a)
{
    *on = 1;
    *h = 2.8;
    *a = 1.8;
}
void f_rtk(RTKFREQUENCY f, RTK_DYNAMICS d) { g_tilt->rtk.emplace_back((int)f, (int)d); }
void f_sp(double h, double a) { g_tilt->sp.emplace_back(h, a); }
void f_model(SURVEYMODEL m) { g_tilt->models.push_back((int)m); }
void f_ins_event(void) { g_tilt->ins_events++; }

} // namespace

class BtTiltTest : public BtCmdTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first; the hooks and the tilt state below are laid over it.
        BtCmdTest::SetUp();
        g_tilt = &tilt;
        bttilt_calls.rod = f_rod;
        bttilt_calls.log_rod = f_log_rod;
        bttilt_calls.init_fast = f_init_fast;
        bttilt_calls.free_alignment = f_free;
        bttilt_calls.get_init_fast = f_get_fast;
        // The rod and laser variants share one fake, here and for sp_attitude, so the record does
        // not show which of the two was called.
        bttilt_calls.get_init_fast_laser = f_get_fast;
        bttilt_calls.rtk_config = f_rtk;
        bttilt_calls.sp_attitude = f_sp;
        bttilt_calls.sp_attitude_laser = f_sp;
        bttilt_calls.laser_model = f_model;
        bttilt_calls.ins_event = f_ins_event;
        // Known start for the rate tests: 1 Hz, automatic dynamics, fusion not initialised and no
        // trace file open. The globals outlive a test, so without this a rate left by one would
        // leak into the next.
        rtk_freq = RTK_1_HZ;
        rtk_dyn = DYNAMICS_AUTO;
        insrtk_init_over = 0;
        fd_insrtk = -1;
    }
    // A new fixture object is made for each test, so the record starts empty.
    TiltRecord tilt;
};

TEST_F(BtTiltTest, RtkRateBands)
{
    // The rows run in order and share rtk_freq: the refused lines at the end expect 20 Hz because
    // the row for 50 left it there. That row also shows the band at work: 50 is sent to the board
    // as "set rtkfreq 20", not as received.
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
        // The reply code is the same for a refused rate, so only the board record and rtk_freq
        // tell the two apart.
        EXPECT_EQ(line(r.line), -11);
        // The count constructor repeats the command; with 0 writes it gives an empty list, and the
        // command text no longer matters.
        EXPECT_EQ(rec.board, std::vector<std::string>((size_t)r.writes, r.cmd));
        EXPECT_EQ((int)rtk_freq, r.freq);
        EXPECT_EQ(!tilt.rtk.empty(), r.applied);
    }
    // Once initialised every rate is applied.
    insrtk_init_over = 1;
    rec.board.clear();
    tilt.rtk.clear();
    line("set rtkfreq 10\r\n");
    // One write when the line arrives and one when the rate is applied, as for 5 Hz before
    // initialisation.
    EXPECT_EQ(rec.board.size(), 2u);
    EXPECT_EQ(tilt.rtk, (std::vector<std::pair<int, int>>{{RTK_10_HZ, DYNAMICS_AUTO}}));
}

TEST_F(BtTiltTest, IntervalsAreClamped)
{
    struct {
        const char *line;
        // Exactly one of f and d is set in a row, because the GNETC interval is a float and the
        // others are doubles.
        std::atomic<float> *f;
        std::atomic<double> *d;
        std::atomic<uint8_t> *flag;
        // The limits seen here are 0.1 and 10: 0.05 is raised to 0.1 and 20 is cut to 10. With no
        // number the fallback depends on the sentence: 0.1 for gnclc, 1.0 for
        // tiltcompensationparab.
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
        // A tolerance is needed because 0.1 held as a float is not equal to the double 0.1.
        EXPECT_NEAR(r.f != nullptr ? *r.f : *r.d, r.want, 1e-6);
    }
    line("UNLOG GNETC\r\n");
    EXPECT_EQ(GnetcMsgOpenFlag, 0);
}

TEST_F(BtTiltTest, RodLengthAndSwitches)
{
    line("set antheight 1.8\r\n");
    // The line gives metres, the library and the stored setting take whole millimetres: 1.8
    // becomes 1800.
    EXPECT_EQ(tilt.rod, (std::vector<int>{1800}));
    EXPECT_EQ(cfg()->InsRTK.InsRTKCenterRod, 1800u);
    // No number, zero, a letter in front, more than 100 m, and nothing at all. Each must leave
    // both the stored rod and the count of library calls untouched.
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
    // The event carries the new mode as its value, and the "x" line sends none.
    EXPECT_EQ(rec.events, (std::vector<std::pair<int, int>>{{EVENT_ID_FREE_ALIGNMENT_MODE, 0},
                                                            {EVENT_ID_FREE_ALIGNMENT_MODE, 1}}));

    struct {
        const char *line;
        uint32_t sw;
        // Running totals since the start of the test, not calls per row: a row that repeats the
        // previous numbers must have made no call. Inserting a row shifts the totals of those
        // after it.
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
    // Two for the whole table, which holds one plain "off" and one plain "on"; the threshold and
    // fast-start lines leave the count alone.
    EXPECT_EQ(tilt.ins_events, 2);

    rec.ctrl.clear();
    line("get insrtk infor\r\n");
    ASSERT_EQ(rec.ctrl.size(), 2u);
    EXPECT_EQ(rec.ctrl[0], "Insrtk Infor:\r\nFast Init:1\r\nSPHeadingTH:2.800000(deg)\r\nSPAttTH:1.800000(deg)\r\n"
                           "Pole_X:0.000000(m)\r\nPole_Y:0.000000(m)\r\nRodLength:1800(mm)\r\n");
}

TEST_F(BtTiltTest, DebugFileWaitsForTimeAtMostTenSeconds)
{
    // The monotonic clock is read on both sides because the command itself blocks while it waits
    // for a valid time.
    uint64_t t0 = plat_monotonic_ms();
    line("insrtk debug on\r\n");
    uint64_t waited = plat_monotonic_ms() - t0;
    EXPECT_GE(waited, (uint64_t)INSRTK_TRACE_TIME_WAIT_MS);
    // The extra second allows for scheduling; a wait started over would run past it.
    EXPECT_LT(waited, (uint64_t)INSRTK_TRACE_TIME_WAIT_MS + 1000);
    // No time arrived, so no trace file was opened.
    EXPECT_EQ(fd_insrtk, -1);

    ASSERT_EQ(system("mkdir -p /mnt/mmc/mmcblk0"), 0);
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    // The time is packed as hhmmss, so 123456 is 12:34:56. With the date it gives the file name's
    // 20260307123456, where month and day are padded to two digits.
    zda.utc = 123456.0f;
    zda.day = 7;
    zda.month = 3;
    zda.year = 2026;
    // With the time marked as available the same command opens its file, unlike the first attempt.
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
    // A recognisable count, so that the later check can show it was copied into the record at a
    // state change.
    fiq_counter = 77;
    struct {
        const char *line;
        uint32_t state;
        // State n leaves the lowest n bits set: 1 gives 1, 2 gives 3, 3 gives 7. A jump from 0 to
        // 2 or from 1 to 3 changes neither the state nor the bits, and repeating the current state
        // is harmless.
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
    // 9 is refused and the earlier value stays.
    EXPECT_EQ(SampleRecord.SampleFlag, 2u);
    line("tst ins fake on\r\n");
    EXPECT_EQ(INSFake, 1);
    line("tst ins fake off\r\n");
    EXPECT_EQ(INSFake, 0);
}

namespace {

// What a tilt command left behind: the calls into the fusion library and the
// tilt manager, the tilt record and the tilt manager's settings.
struct TiltAfter {
    TiltRecord calls;
    uint32_t stored_rod, sw;
    int mode, freq, dyn, fake;
    // Ties references to the compared fields, so the result must not outlive the object. A field
    // missing here is not compared between the ports; free_alignment is left out.
    auto key() const
    {
        return std::tie(calls.rod, calls.models, calls.rtk, calls.init_fast, calls.sp, calls.ins_events, stored_rod,
                        sw, mode, freq, dyn, fake);
    }
    bool operator==(const TiltAfter &o) const { return key() == o.key(); }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TiltAfter. It makes a mismatch between the ports readable.
void PrintTo(const TiltAfter &a, std::ostream *os)
{
    *os << "rod calls " << testing::PrintToString(a.calls.rod) << ", models " << testing::PrintToString(a.calls.models)
        << ", rtk " << testing::PrintToString(a.calls.rtk) << ", fast " << testing::PrintToString(a.calls.init_fast)
        << ", thresholds " << testing::PrintToString(a.calls.sp) << ", events " << a.calls.ins_events << ", stored rod "
        << a.stored_rod << ", switch " << a.sw << ", mode " << a.mode << ", rate " << a.freq << ", dynamics " << a.dyn
        << ", fake " << a.fake;
}

} // namespace

// The tilt commands both ports take do the same through either: the same
// line from the same state hands the same to the fusion library and the tilt
// manager, stores the same and says the same on the console. Where the two
// command lists differ (the board's rate command, the reply), each port does
// its own.
TEST_F(BtTiltTest, TheCommandsBothPortsTakeDoTheSameThroughEither)
{
    typedef std::vector<std::string> Lines;
    struct Row {
        const char *line;
        SURVEYMODEL mode; // before; also rate 10 Hz, dynamics auto, rod 2000 mm, tilt on
        uint8_t init_over;
        // Run on the result of each port, so a fault common to both is caught as well; comparing
        // the ports with each other would miss it.
        std::function<void(const TiltAfter &)> check;
        const char *said; // on the console of both, or ""
        // Whole lines with their line end, in order. They are kept per port because the controller
        // may write the board where the maintenance port does not.
        Lines bt_board, com1_board;
    };
    const Lines none;
    const Row rows[] = {
        {"set antheight 1.8", ROD, 0,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.calls.rod, std::vector<int>{1800});
             EXPECT_EQ(a.stored_rod, 1800u);
         },
         "", none, none},
        // Rounded to 0 mm, or beyond 100 m: refused, and said so.
        {"set antheight 0.0004", ROD, 0, [](const TiltAfter &a) { EXPECT_EQ(a.stored_rod, 2000u); },
         "out of range", none, none},
        {"set antheight 200", ROD, 0, [](const TiltAfter &a) { EXPECT_EQ(a.stored_rod, 2000u); }, "out of range",
         none, none},
        {"set insmode laser", ROD, 0,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.mode, LASER);
             EXPECT_EQ(a.calls.models, std::vector<int>{LASER});
         },
         "", none, none},
        // "laserx" names no model: the controller's line goes to the board.
        {"set insmode laserx", ROD, 0,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.mode, ROD);
             EXPECT_TRUE(a.calls.models.empty());
         },
         "", Lines{"set insmode laserx\r\n"}, none},
        {"set insmode rod", LASER, 0,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.mode, ROD);
             EXPECT_EQ(a.calls.models, std::vector<int>{ROD});
             // Going back to the rod model also hands over the stored length again, here the 2000
             // mm set before each run.
             EXPECT_EQ(a.calls.rod, std::vector<int>{2000});
         },
         "", none, none},
        {"set insmode laser", LASER, 0, [](const TiltAfter &a) { EXPECT_TRUE(a.calls.models.empty()); }, "", none,
         none},
        // The rate's band; the controller writes the board first whatever
        // the state, both write it in the last step.
        {"set rtkfreq 5", ROD, 0,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.freq, RTK_5_HZ);
             // Before initialisation 5 Hz is still applied. The controller therefore writes the
             // board twice, on arrival and in the last step, and the maintenance port once.
             EXPECT_EQ(a.calls.rtk, (std::vector<std::pair<int, int>>{{RTK_5_HZ, DYNAMICS_AUTO}}));
         },
         "", Lines(2, "set rtkfreq 5\r\n"), Lines(1, "set rtkfreq 5\r\n")},
        {"set rtkfreq 2", ROD, 0,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.freq, RTK_2_HZ);
             // At 2 Hz and not initialised the last step does nothing, which leaves the
             // controller's early write alone.
             EXPECT_TRUE(a.calls.rtk.empty());
         },
         "", Lines(1, "set rtkfreq 2\r\n"), none},
        // In no band: the rate is kept, and the last step gives it again.
        {"set rtkfreq 1.9999", ROD, 1,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.freq, RTK_10_HZ);
             EXPECT_EQ(a.calls.rtk, (std::vector<std::pair<int, int>>{{RTK_10_HZ, DYNAMICS_AUTO}}));
         },
         "in no band", none, none},
        {"rtkdynamics air", ROD, 0,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.dyn, DYNAMICS_AIR);
             // The rate was 10 Hz before the line, yet the library is given 5 Hz while
             // initialisation is not over. Compare the next row, where it is over and 10 Hz is
             // passed on.
             EXPECT_EQ(a.calls.rtk, (std::vector<std::pair<int, int>>{{RTK_5_HZ, DYNAMICS_AIR}}));
         },
         "", none, none},
        {"rtkdynamics airx", ROD, 1,
         [](const TiltAfter &a) {
             // "airx" names no dynamics, so automatic stays, and the last step still hands the
             // pair to the library.
             EXPECT_EQ(a.dyn, DYNAMICS_AUTO);
             EXPECT_EQ(a.calls.rtk, (std::vector<std::pair<int, int>>{{RTK_10_HZ, DYNAMICS_AUTO}}));
         },
         "", none, none},
        {"set insrtk off", ROD, 0,
         [](const TiltAfter &a) {
             EXPECT_EQ(a.sw, 0u);
             EXPECT_EQ(a.calls.ins_events, 1);
         },
         "", Lines{"tst insrtk off\r\n"}, Lines{"tst insrtk off\r\n"}},
        // "offset" is not "off".
        {"set insrtk offset", ROD, 0, [](const TiltAfter &a) { EXPECT_EQ(a.sw, 1u); }, "", none, none},
        {"set insrtk fastinit off", ROD, 0,
         [](const TiltAfter &a) { EXPECT_EQ(a.calls.init_fast, std::vector<int>{0}); }, "Insrtk fastinit off!", none,
         none},
        {"set insrtk fastinit onx", ROD, 0, [](const TiltAfter &a) { EXPECT_TRUE(a.calls.init_fast.empty()); }, "",
         none, none},
        {"set insrtk spath 2.5 1.5", ROD, 0,
         [](const TiltAfter &a) { EXPECT_EQ(a.calls.sp, (std::vector<std::pair<double, double>>{{2.5, 1.5}})); },
         "SPHeadingt:2.500000 SPAttTH:1.500000", none, none},
        {"set insrtk spath 5.2 1.5", ROD, 0, [](const TiltAfter &a) { EXPECT_TRUE(a.calls.sp.empty()); },
         "err!!para out of range!", none, none},
        {"tst ins fake on", ROD, 0, [](const TiltAfter &a) { EXPECT_EQ(a.fake, 1); }, "", none, none},
        {"tst ins fake onx", ROD, 0, [](const TiltAfter &a) { EXPECT_EQ(a.fake, 0); }, "", none, none},
    };
    // Clears what an earlier test may have left in the maintenance port's line handling.
    Com1Gnss_Reset();
    Com1Info.fd = -1; // the maintenance port's answers go nowhere
    for (const Row &r : rows) {
        TiltAfter after[2];
        // The index is the port: 1 is the controller, 0 the maintenance port. Both runs must start
        // from the state set below, or a difference would come from the first run and not from the
        // port.
        for (int bt = 1; bt >= 0; bt--) {
            SCOPED_TRACE(std::string(bt ? "controller: " : "maintenance port: ") + r.line);
            // Assigns to the same object, so g_tilt stays valid.
            tilt = TiltRecord();
            rec.board.clear();
            InsRTKInfo info = {1, 2000};
            SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &info);
            insrtk_mode = r.mode;
            insrtk_init_over = r.init_over;
            rtk_freq = RTK_10_HZ;
            rtk_dyn = DYNAMICS_AUTO;
            INSFake = 0;
            testing::internal::CaptureStdout();
            if (bt)
                line(std::string(r.line) + "\r\n");
            else
                com1_line(std::string(r.line) + "\r\n");
            // Taken before the checks, so that their failure messages are not swallowed by the
            // capture.
            std::string said = testing::internal::GetCapturedStdout();
            // Read back from shared memory, because the local copy still holds the values from
            // before the line.
            GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &info);
            // The values are matched by position to the fields of TiltAfter. The rod and the
            // switch have the same type, so swapping them would compile without a word.
            after[bt] = TiltAfter{tilt,      info.InsRTKCenterRod, info.InsRTK_sw,  (int)insrtk_mode.load(),
                                  (int)rtk_freq.load(), (int)rtk_dyn.load(), INSFake.load()};
            r.check(after[bt]);
            // An empty expected text is found in whatever was printed, so "" in a row means that
            // the console is not checked.
            EXPECT_NE(said.find(r.said), std::string::npos) << said;
            EXPECT_EQ(rec.board, bt ? r.bt_board : r.com1_board);
        }
        EXPECT_EQ(after[1], after[0]) << r.line;
    }
    // The controller's reply: taken for a model, the board's otherwise.
    EXPECT_EQ(line("set insmode rod\r\n"), -11);
    // -11 means that the line was taken here; 0 goes with the line passed on to the board, as the
    // "laserx" row shows.
    EXPECT_EQ(line("set insmode laserx\r\n"), 0);
}
