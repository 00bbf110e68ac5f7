// Calibration state, working-stage actions, INS restarts, bias refresh and the
// position check.
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/ledbeep.h"
#include "core/sharememory.h"
#include "manager_fixture.h"
#include "plat_clock.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

static void no_level(void) {}

// Arms the beeper channel with silent handlers; the count of beeps asked for.
static void beeper_watch()
{
    LedBeepArry[BEEP].high = no_level;
    LedBeepArry[BEEP].low = no_level;
    LedBeepArry[BEEP].loop_count = 0;
    LedBeepArry[BEEP].flag_beep = 0;
}

static bool beeped_once()
{
    return LedBeepArry[BEEP].loop_count == 1 && LedBeepArry[BEEP].flag_beep == 14;
}

class ColibTest : public ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        if (IsSkipped())
            return;
        IMUUsingStat = 1;
        insrtk_mode = ROD;
        insrtk_init_over = 0;
        rtk_freq = RTK_10_HZ;
        set_insrtk_poleXY(0, 0);
    }
    int8_t colib(int32_t sins, int32_t dyn = 0)
    {
        NAVI_STATE_OUT o{};
        o.SINSState = sins;
        o.DynamicAlignmentState = dyn;
        configColibState(&o);
        return IMUSenSt.ColibStat;
    }
};

TEST_F(ColibTest, CalibrationStateSequences)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(colib(0), -1);
    EXPECT_EQ(colib(1), 0);
    EXPECT_EQ(colib(2), 3);
    EXPECT_EQ(colib(3, 0), 2);
    EXPECT_EQ(colib(3, 1), 3);
    EXPECT_EQ(colib(5), 4);
    EXPECT_EQ(insrtk_init_over, 1);
    EXPECT_EQ(colib(5), 4);
    // The board's rate once per arming.
    EXPECT_EQ(board_cmds, (std::vector<std::string>{"set rtkfreq 10\r\n"}));
    EXPECT_EQ(colib(0), -1);
    colib(5);
    EXPECT_EQ(board_cmds.size(), 2u);

    insrtk_mode = LASER;
    EXPECT_EQ(colib(3, 0), 3);
    EXPECT_EQ(colib(3, 1), 3);
    IMUUsingStat = 3;
    EXPECT_EQ(colib(5), -1);
    testing::internal::GetCapturedStdout();
}

TEST_F(ColibTest, WorkingStageStoresTheLearntOffset)
{
    mkdir("/usrdata", 0755);
    mkdir("/usrdata/appback", 0755);
    unlink("/usrdata/appback/Pole_XY.ini");
    stub.pole_valid = 1;
    stub.pole_x = 0.012;
    stub.pole_y = -0.004;
    beeper_watch();
    testing::internal::CaptureStdout();
    colib(5);
    colib(5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(beeped_once());
    EXPECT_NE(out.find("write GetPole_X :0.012000 GetPole_Y;-0.004000"), std::string::npos) << out;
    for (const char *path : {POLE_XY_FILE, "/usrdata/appback/Pole_XY.ini"}) {
        SCOPED_TRACE(path);
        uint8_t rec[200];
        int fd = open(path, O_RDONLY);
        ASSERT_GE(fd, 0);
        ssize_t n = read(fd, rec, sizeof(rec));
        close(fd);
        ASSERT_EQ(n, 128);
        double x, y;
        memcpy(&x, rec, 8);
        memcpy(&y, rec + 64, 8);
        EXPECT_EQ(x, 0.012);
        EXPECT_EQ(y, -0.004);
        for (int i = 8; i < 64; i++)
            ASSERT_EQ(rec[i], 0);
    }
    std::vector<std::string> fast;
    for (const auto &s : stub.texts())
        if (s.rfind("INSRTKInitFast", 0) == 0)
            fast.push_back(s);
    EXPECT_EQ(fast, (std::vector<std::string>{"INSRTKInitFast(1)"})); // once per arming
    double x, y;
    Get_insrtk_poleXY(&x, &y);
    EXPECT_EQ(x, 0.012);

    // No valid offset: nothing stored.
    SetUp();
    stub.pole_valid = 0;
    testing::internal::CaptureStdout();
    colib(5);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("write Pole_XY_valid err:0"), std::string::npos);
    struct stat st;
    EXPECT_TRUE(stat(POLE_XY_FILE, &st) != 0 || st.st_size == 0);
}

static const std::vector<std::string> kResetCalls = {
    "InsRtk_Reset()",
    "INSRTKConfigure(n=0,part=0,imu=0,gnss=0,survey=0,,,,,bias=0,0,0/0,0,0)",
    "ConfigLaserMisAngleEst(0)", // a running mis-angle calibration stops
    "RTKConfigforINSRTK(2,2)",
    "INSRTKInitFast(0)",
    "SetINSRTK_LaserModel(0)",
    "INSRTKFreeAlignment(1)",
    "SPAttitudeTHConfigure(2.8,1.8)",
    "SPAttitudeTH_LaserConfigure(2.8,1.8)",
};

TEST_F(ColibTest, ErrorWordRestartsAtMostEveryThreeSeconds)
{
    memset(&ConfigInfo, 0, sizeof(ConfigInfo));
    testing::internal::CaptureStdout();
    NAVI_STATE_OUT o{};
    o.InsRtkErrorState = ERROR_RTK_UNSTABLE;
    o.SINSState = 5;
    CheckStateOutStatus(&o);
    EXPECT_TRUE(stub.calls.empty());
    GNCLCInfo clc{};
    GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
    EXPECT_EQ(clc.Notification, 0);

    o.SINSState = 3;
    CheckStateOutStatus(&o);
    EXPECT_EQ(stub.texts(), kResetCalls);
    EXPECT_EQ(board_cmds, (std::vector<std::string>{"set rtkfreq 5\r\n"}));
    GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
    EXPECT_EQ(clc.Notification, 1);
    // The library keeps the bit: no further restart within 3 s.
    for (int i = 0; i < 299; i++) {
        plat_clock_advance_ms(10);
        CheckStateOutStatus(&o);
    }
    EXPECT_EQ(insrtk_error_resets, 1u);
    plat_clock_advance_ms(10);
    CheckStateOutStatus(&o);
    EXPECT_EQ(insrtk_error_resets, 2u);
    EXPECT_EQ(board_cmds.size(), 2u);
    testing::internal::GetCapturedStdout();
}

// Which error words restart the INS: a long break in the IMU samples does,
// in the working stage too (the library never clears that bit itself), and
// so does a specific force beyond the accelerometer's range in the working
// stage (the attitude integrated through a cut-off sample is doubtful);
// bits the library clears with the next good record do not, nor do the
// bits of a record that rests on no usable epoch or sample.
TEST_F(ColibTest, ErrorWordsThatRestart)
{
    struct Row {
        uint32_t bits;
        int32_t sins;
        int restart;
    };
    const Row rows[] = {
        {ERROR_IMUDATA_LONGGAP, 5, 1},
        {ERROR_IMUDATA_LONGGAP, 3, 1},
        {ERROR_GYRO_OUTRANGE, 5, 1},
        {ERROR_RTK_UNSTABLE, 3, 1},
        {ERROR_RTK_UNSTABLE, 5, 0},
        {ERROR_RTK_FIXEDERR, 5, 0},
        {ERROR_ACC_OUTRANGE, 5, 1},
        {ERROR_ACC_OUTRANGE, 3, 0},
        {ERROR_GNSSDATA_UNUSABLE, 5, 0},
        {ERROR_IMUDATA_UNUSABLE, 5, 0},
        {0, 5, 0},
    };
    memset(&ConfigInfo, 0, sizeof(ConfigInfo));
    testing::internal::CaptureStdout();
    for (const Row &r : rows) {
        NAVI_STATE_OUT o{};
        o.InsRtkErrorState = r.bits;
        o.SINSState = r.sins;
        EXPECT_EQ(IsResetErrorState(&o), r.restart) << std::hex << r.bits << " in " << r.sins;
        stub.calls.clear();
        plat_clock_advance_ms(INSRTK_RESET_MIN_MS);
        CheckStateOutStatus(&o);
        EXPECT_EQ(stub.texts(), r.restart ? kResetCalls : std::vector<std::string>{})
            << std::hex << r.bits;
        GNCLCInfo clc{};
        GetGNSSInfoFromShareMemory(ENTRY_CLC, &clc);
        EXPECT_EQ(clc.Notification, r.restart) << std::hex << r.bits;
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(ColibTest, ResetFromAnotherThreadRunsOnTheInsThread)
{
    memset(&ConfigInfo, 0, sizeof(ConfigInfo));
    InsrtkBindThread(); // this thread plays the INS thread
    std::thread cmd([] { insrtk_reset(); });
    cmd.join();
    EXPECT_TRUE(stub.calls.empty()); // posted, not run on the command's thread
    testing::internal::CaptureStdout();
    ASSERT_EQ(feed(imu_frame(ImuFields())), 0);
    testing::internal::GetCapturedStdout();
    std::vector<std::string> want = kResetCalls;
    want.push_back("SINSMain(B,0,null,null)"); // the restart comes before the record
    EXPECT_EQ(stub.texts(), want);
    stub.clear();
    insrtk_reset(); // on the INS thread itself: at once
    EXPECT_EQ(stub.texts(), kResetCalls);
    InsrtkUnbindThread();
}

TEST_F(ColibTest, BiasFilesOnTheFirstValidRecordAndEvery30002)
{
    NAVI_STATE_OUT o{};
    o.bIMUBiasValid = 1;
    o.SmoothedGyroBias[2] = 0.0125;
    o.SmoothedAccBias[0] = -0.002;
    o.SmoothedAccBias[1] = 0.003;
    std::vector<int> written;
    for (int rec = 1; rec <= 60005; rec++) {
        unlink(GYRO_BIAS_FILE);
        RefreshSmoothedGyroBiasToConfig(&o);
        if (access(GYRO_BIAS_FILE, F_OK) == 0)
            written.push_back(rec);
    }
    EXPECT_EQ(written, (std::vector<int>{1, 30003, 60005}));
    EXPECT_EQ(GetSmoothedGyroBiasByConfig(), 0.0125);
    double acc[2] = {9, 9};
    GetSmoothedAccBiasByConfig(acc);
    EXPECT_EQ(acc[0], -0.002);
    EXPECT_EQ(acc[1], 0.003);
    EXPECT_EQ(ConfigInfo.InitINSRTKBias[0][2], 0.0125);
}

TEST_F(ColibTest, PositionCheck)
{
    // Meridian radius at 30 degrees from the corrected latitude.
    double lon, lat, hgt;
    GetRtkPositionCompensation(114.0, 30.0, 10.0, 0.0, 0.5, 0.25, &lon, &lat, &hgt);
    double dphi = (lat - 30.0) * 3.1415926 / 180;
    EXPECT_NEAR(0.5 / dphi - 10.0, 6351377.0, 1.0);
    EXPECT_EQ(hgt, 10.25);
    EXPECT_EQ(lon, 114.0);
    // East offset on the parallel: prime-vertical radius times cos(latitude).
    GetRtkPositionCompensation(114.0, 30.0, 10.0, 1.0, 0.0, 0.0, &lon, &lat, &hgt);
    double e2 = 2 / 298.257223563 - 1 / (298.257223563 * 298.257223563);
    double s = sin(30.0 * 3.1415926 / 180);
    double rn = 6378137.0 / sqrt(1 - e2 * s * s);
    EXPECT_NEAR((lon - 114.0) * 3.1415926 / 180 * (rn + 10) * cos(30.0 * 3.1415926 / 180), 1.0,
                1e-9);

    // A pair with the same millisecond is checked; a difference of -5 cm is reported.
    set_insrtk_pos(30.0, 114.0, 10.0, 0);
    EXPECT_EQ(insrtk_pos_dis, 0.03); // no tolerance given: the stored one
    struct Diff {
        double north, up;
        bool beep;
    } diffs[] = {{0, -0.05, true}, {0, 0.02, false}, {-0.04, 0, true}, {0, 0.031, true}};
    std::string out;
    for (const Diff &d : diffs) {
        SCOPED_TRACE(d.up);
        beeper_watch();
        set_fixpos(30.0, 114.0, 10.0, 5000);
        set_TiltComp(d.north, 0.0, d.up, 5000);
        testing::internal::CaptureStdout();
        EXPECT_EQ(insrtk_check_once(), 1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(beeped_once(), d.beep) << out;
    }
    set_fixpos(30.0, 114.0, 10.0, 5000);
    set_TiltComp(0.0, 0.0, -0.05, 5000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(insrtk_check_once(), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("h_dt;-0.050000(m)"), std::string::npos) << out;

    // Time 0 is never paired: the fix waits until a later correction.
    set_fixpos(30.0, 114.0, 10.0, 0);
    set_TiltComp(0.0, 0.0, 0.0, 0);
    std::thread later([] { set_TiltComp(0.0, 0.0, 0.0, 100); });
    EXPECT_EQ(insrtk_check_once(), 0);
    later.join();

    testing::internal::CaptureStdout();
    Destroy_insrtk_poscheck_pthread();
    start_poscheck_pthread();
    start_poscheck_pthread();
    Destroy_insrtk_poscheck_pthread();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("launch poscheck_pthread first!\r\n"), std::string::npos);
    EXPECT_NE(out.find("Create insrtk_check_handle thread success!\r\n"), std::string::npos);
    EXPECT_NE(out.find("poscheck running...\r\n"), std::string::npos);
    EXPECT_NE(out.find("poscheck_pthread pthread_cancel ok!\r\n"), std::string::npos);
}
