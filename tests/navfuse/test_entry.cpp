// The library entry, the restart and the objects built at load.
#include <gtest/gtest.h>

#include <string.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"

namespace {

// One set of input and output records for a test. Everything starts at zero, so a test sets only
// the fields it is about, and a nonzero output field must come from the library.
struct Records {
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    Records()
    {
        memset(&out, 0, sizeof out);
        memset(&imu, 0, sizeof imu);
        memset(&gnss, 0, sizeof gnss);
    }
    // The tests pass 'B' for a call about the IMU record and 'M' for one about the GNSS record.
    // Both records are handed over each time, whatever the type.
    NAVI_STATE_OUT *run(char type) { return SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0); }
};

}  // namespace

TEST(LibraryLoad, FirstCallWorksOnTheBuiltObjects)
{
    // These values are read before this test makes its first call, so they show the state in which
    // the entry finds the objects.
    EXPECT_EQ(kf.nq, 33);
    EXPECT_EQ(kf.nr, 12);
    EXPECT_EQ(kf_sub.nq, 21);
    EXPECT_EQ(kf_sub.nr, 12);
    EXPECT_EQ(mainloop.SINSState, 0);
    EXPECT_EQ(mainloop.bFirstFix, 1);
    EXPECT_EQ(mainloop.DynamicAlignmentState, 1);
    EXPECT_EQ(mainloop.CameraInUse, 99);
    EXPECT_EQ(mainloop.bGNSSPosTrusted, 1);
    EXPECT_DOUBLE_EQ(mainloop.CameraK.m11, 682.5);
    // The start camera looks along a2mat(0, -170 deg, 90 deg).
    EXPECT_NEAR(mainloop.CameraR.m22, cos(-2.9670597283903573), 1e-15);
    EXPECT_EQ(ResetSINSLogic, 0);

    Records r;
    r.out.SINSState = 7;  // overwritten by the call
    r.imu.time_tag = 100.0;
    r.imu.imu_id = 1;
    EXPECT_EQ(r.run('B'), &r.out);
    EXPECT_EQ(r.out.SINSState, 0);
    EXPECT_EQ(r.out.InsRtkProgress, 0u);
    EXPECT_EQ(r.run('M'), &r.out);
    EXPECT_EQ(r.out.SINSState, 0);
}

TEST(LibraryLoad, MissingRecordsAreRefused)
{
    Records r;
    // With no output record there is nothing to hand back, so the result is null. If only an input
    // record is missing, the output pointer still comes back, even when the call type is the one
    // that needs that input.
    EXPECT_EQ(SINSMain(nullptr, &r.imu, &r.gnss, nullptr, nullptr, 'B', 0), nullptr);
    EXPECT_EQ(SINSMain(&r.out, nullptr, &r.gnss, nullptr, nullptr, 'B', 0), &r.out);
    EXPECT_EQ(SINSMain(&r.out, &r.imu, nullptr, nullptr, nullptr, 'M', 0), &r.out);
}

TEST(LogicReset, RebuildsStatesAndFiltersAndKeepsTheLastImuTime)
{
    // Each field below gets a value that differs from its reset value, so the checks after Reset
    // can tell a restored field from one that was never touched. The time tag, 345678.25, is exact
    // in binary and can be compared with equality.
    ins.imu.time_tag = 345678.25;
    ins.att = CVect3(0.1, 0.2, 0.3);
    ins.eb = CVect3(1e-3, 1e-3, 1e-3);
    ins_sub.eb = CVect3(2e-3, 0.0, 0.0);
    ins_reserve.vn = CVect3(1.0, 2.0, 3.0);
    // The filter dimensions are spoiled as well as the contents: Reset has to rebuild the filters
    // at full size, not just clear their matrices.
    kf.nq = 5;
    kf.Pk(0, 0) = 42.0;
    kf_sub.nr = 3;
    InsRtkErrorState = ERROR_GYRO_OUTRANGE;
    InsRtkProgress = 500;
    CenteringRodCorrectionEnable = 1;
    bINSRTK_PoleXY_Valid = 1;
    INSRTK_Pole_X = 0.01;
    bMisAngleXY_Est = 1;
    bINSRTK_MisAngleXY_Valid = 1;
    INSRTK_MisAngle_Y = 1.0;
    bLaserMisAngle_Valid = 1;
    CenteringRodLength = 2.0;

    SINSLogic &m = mainloop;
    m.SINSState = 5;
    m.bFirstFix = 0;
    m.CoarseSpeed = 3.0;
    m.CameraInUse = 1;
    m.DynamicAlignmentState = 3;
    m.bGNSSPosTrusted = 0;
    m.PrevIMU.time_tag = 9.0;
    m.IMUSampleCount = 77;
    m.AlignAtt = CVect3(1.0, 1.0, 1.0);
    // Kept by a reset.
    m.CurGyro = CVect3(4.0, 5.0, 6.0);
    m.RefPointState = 2;
    m.TargetPixel_u = 11;
    m.GyroOverCount = 3;
    m.AlignPos = CVect3(0.5, 0.6, 7.0);
    m.VelUpdateSaveTime = 12.5;

    m.Reset();

    EXPECT_EQ(kf.nq, 33);
    EXPECT_EQ(kf.nr, 12);
    EXPECT_EQ(kf_sub.nq, 21);
    EXPECT_EQ(kf_sub.nr, 12);
    EXPECT_NE(kf.Pk(0, 0), 42.0);
    // Of the navigation states, ins alone carries its IMU time across the reset; the rest of it,
    // such as att and eb, goes back to zero.
    EXPECT_EQ(ins.imu.time_tag, 345678.25);
    EXPECT_EQ(ins.att.z, 0.0);
    EXPECT_EQ(ins.eb.x, 0.0);
    EXPECT_EQ(ins_sub.eb.x, 0.0);
    EXPECT_EQ(ins_reserve.vn.y, 0.0);
    EXPECT_EQ(ins_sub.imu.time_tag, 0.0);

    EXPECT_EQ(InsRtkErrorState, 0u);
    EXPECT_EQ(InsRtkProgress, 0u);
    EXPECT_EQ(CenteringRodCorrectionEnable, 0);
    EXPECT_EQ(bINSRTK_PoleXY_Valid, 0);
    EXPECT_EQ(INSRTK_Pole_X, 0.0);
    EXPECT_EQ(bMisAngleXY_Est, 0);
    EXPECT_EQ(bINSRTK_MisAngleXY_Valid, 0);
    EXPECT_EQ(INSRTK_MisAngle_Y, 0.0);
    EXPECT_EQ(bLaserMisAngle_Valid, 0);
    EXPECT_EQ(CenteringRodLength, 2.0);  // configuration stays

    EXPECT_EQ(m.SINSState, 0);
    EXPECT_EQ(m.bFirstFix, 1);
    EXPECT_EQ(m.CoarseSpeed, 1.0);
    EXPECT_EQ(m.CameraInUse, 99);
    EXPECT_EQ(m.DynamicAlignmentState, 1);
    EXPECT_EQ(m.bGNSSPosTrusted, 1);
    EXPECT_EQ(m.PrevIMU.time_tag, 0.0);
    EXPECT_EQ(m.IMUSampleCount, 0u);
    EXPECT_EQ(m.AlignAtt.x, 0.0);
    // Reset leaves this flag set, so the object itself records that a reset has taken place.
    EXPECT_EQ(m.bResetPending, 1);
    EXPECT_EQ(m.CurGyro.z, 6.0);
    EXPECT_EQ(m.RefPointState, 2);
    EXPECT_EQ(m.TargetPixel_u, 11);
    EXPECT_EQ(m.GyroOverCount, 3u);
    EXPECT_EQ(m.AlignPos.z, 7.0);
    EXPECT_EQ(m.VelUpdateSaveTime, 12.5);
}

TEST(LibraryEntry, RestartLastsUntilUsingStateZeroOrStatic)
{
    INSRTK_DebugOut = 1;
    Records r;
    InsRtk_Reset();
    ASSERT_EQ(ResetSINSLogic, 1);
    // Records marked for dynamic alignment or the working stage keep the
    // library in reset: every call restarts it.
    for (uint8_t using_ : {USING_STATE_DYNAMIC_ALIGN, USING_STATE_APPLICATION}) {
        for (char type : {'B', 'T', 'M'}) {
            // The using state shares the imu_id byte with the sensor number, so the two are
            // combined with a bitwise or; the number here is 1.
            r.imu.imu_id = (uint8_t)(using_ | 1);
            // The state is made dirty before each call. Zeros afterwards then prove that this very
            // call restarted the library, not an earlier one.
            mainloop.SINSState = 3;
            mainloop.IMUSampleCount = 10;
            InsRtkProgress = 7;
            r.run(type);
            EXPECT_EQ(mainloop.SINSState, 0) << type;
            EXPECT_EQ(r.out.SINSState, 0);
            EXPECT_EQ(r.out.InsRtkProgress, 0u);
            EXPECT_EQ(ResetSINSLogic, 1);
            EXPECT_EQ(mainloop.UsingState, 0);
        }
    }
    // While the restart is held, the closing message must not appear, since the reset has not
    // ended yet.
    EXPECT_EQ(TakePrinted().find("Reset OK"), std::string::npos);
    // The first record with using state 0 or static alignment ends it.
    for (uint8_t using_ : {0, USING_STATE_STATIC_ALIGN}) {
        // A new restart is requested for each using state, because the pass before has already
        // ended its own.
        InsRtk_Reset();
        r.imu.imu_id = (uint8_t)(using_ | 1);
        r.run('T');
        EXPECT_EQ(ResetSINSLogic, 0);
        // The record that ends the reset does not yet set UsingState. Only the second call does: 1
        // for static alignment, 0 for using state 0.
        EXPECT_EQ(mainloop.UsingState, 0);
        EXPECT_EQ(TakePrinted(), "INSRTK Reset OK!\r\n");
        r.run('T');
        EXPECT_EQ(mainloop.UsingState, using_ ? 1 : 0);
        // TakePrinted empties the captured text, so an empty string here means that the second
        // call printed nothing of its own.
        EXPECT_EQ(TakePrinted(), "");
    }
}

TEST(LibraryEntry, BaseStationSwitchRestartsWithoutTheFlag)
{
    Records r;
    // The switch mark stays set in the record, so both passes of the loop trigger a restart; only
    // the debug level differs between them.
    r.imu.BaseStation_Switch = 1;
    for (uint32_t level : {1u, 0u}) {
        INSRTK_DebugOut = level;
        mainloop.SINSState = 5;
        // The saved previous output is dirtied too. If it survived the restart, a later call could
        // hand out a result from before the switch.
        DROutPre.SINSState = 5;
        r.run('T');
        EXPECT_EQ(mainloop.SINSState, 0);
        EXPECT_EQ(DROutPre.SINSState, 0);
        // The restart is complete within the one call. The flag is not raised, so the next record
        // is processed normally instead of restarting again.
        EXPECT_EQ(ResetSINSLogic, 0);
        EXPECT_EQ(TakePrinted(),
                  level ? "##BaseStation Switch!!\r\nINSRTK Reset OK!\r\n" : "");
    }
}

TEST(LibraryEntry, UnusableRateOrDynamicsRestartsAtTheNextEpoch)
{
    INSRTK_DebugOut = 1;
    // Each restarting row pairs one bad value with, where possible, a good one. DYNAMICS_AIR
    // passes at 10 Hz, so the 20 Hz row fails by its rate; 5 Hz passes with DYNAMICS_FOOT, so the
    // DYNAMICS_LAND row fails by its dynamics.
    const struct {
        RTKFREQUENCY freq;
        RTK_DYNAMICS dyn;
        bool restarts;
    } rows[] = {
        {RTK_1_HZ, DYNAMICS_FOOT, true},   {RTK_2_HZ, DYNAMICS_FOOT, true},
        {RTK_20_HZ, DYNAMICS_AIR, true},   {RTK_5_HZ, DYNAMICS_LAND, true},
        {RTK_10_HZ, DYNAMICS_AUTO, true},  {(RTKFREQUENCY)7, DYNAMICS_FOOT, true},
        {RTK_5_HZ, DYNAMICS_FOOT, false},  {RTK_10_HZ, DYNAMICS_AIR, false},
    };
    for (const auto &row : rows) {
        RTKConfigforINSRTK(row.freq, row.dyn);
        // The flag and the captured text are cleared after the configuration call, so what is
        // found later belongs to the two calls below.
        ResetSINSLogic = 0;
        TakePrinted();
        Records r;
        r.imu.imu_id = USING_STATE_APPLICATION;  // keeps a requested restart going
        mainloop.SINSState = 3;
        r.run('B');
        // An IMU record does not trigger the check: the state stays 3 and no message appears, even
        // with an unusable configuration. The GNSS call that follows is the one that acts on it.
        EXPECT_EQ(mainloop.SINSState, 3) << row.freq << " " << row.dyn;
        EXPECT_EQ(TakePrinted().find("RTKFreq or RTKDynamics"), std::string::npos);
        r.gnss.time_tag = 100.0;
        r.run('M');
        EXPECT_EQ(mainloop.SINSState, row.restarts ? 0 : 3) << row.freq << " " << row.dyn;
        EXPECT_EQ(ResetSINSLogic, row.restarts ? 1 : 0);
        EXPECT_EQ(TakePrinted(),
                  row.restarts ? "##INSRTK RTKFreq or RTKDynamics Err!!\r\n" : "");
    }
}

TEST(LibraryEntry, TenHertzThinning)
{
    RTKConfigforINSRTK(RTK_10_HZ, DYNAMICS_FOOT);
    // The tag counts in tenths of a second and odd tenths are thinned: 100.1 gives 1001 and is
    // dropped, 100.2 gives 1002 and is kept. State 5 is exempt, and bInitFast exempts state 3 but
    // not 2 or 0. The 604799.9 row is the last tenth of a GNSS week, 6047999, which is odd; the
    // new week starts at an even 0.
    const struct {
        int state;
        uint8_t fast;
        double t;
        bool thinned;
    } rows[] = {
        {3, 0, 100.1, true},  {3, 0, 100.2, false}, {3, 0, 100.0, false},
        {3, 1, 100.1, false}, {2, 1, 100.1, true},  {0, 1, 100.3, true},
        {5, 0, 100.1, false}, {4, 0, 100.1, true},  {3, 0, 604799.9, true},
        {3, 0, 0.0, false},
    };
    for (const auto &row : rows) {
        bInitFast = row.fast;
        Records r;
        mainloop.SINSState = row.state;
        memset(&DROutPre, 0, sizeof DROutPre);
        // A thinned epoch returns a copy of the previous output, so the 42 shows up in r.out. A
        // processed epoch writes a fresh output and the 42 is gone from both records.
        DROutPre.DiffPosDistance = 42.0;  // marks the previous output
        r.gnss.time_tag = row.t;
        r.run('M');
        EXPECT_EQ(r.out.DiffPosDistance, row.thinned ? 42.0 : 0.0)
            << row.state << " " << int(row.fast) << " " << row.t;
        EXPECT_EQ(DROutPre.DiffPosDistance, row.thinned ? 42.0 : 0.0);
        // IMU records are never thinned (each row's sample is a first one:
        // the rows' times are not in order).
        DROutPre.DiffPosDistance = 42.0;
        // Clearing this makes the sample count as the first one, so a time that runs backwards
        // from row to row is not judged against the row before.
        mainloop.bIMUStarted = 0;
        r.imu.time_tag = row.t;
        r.run('B');
        EXPECT_EQ(r.out.DiffPosDistance, 0.0);
    }
    // At 5 Hz nothing is thinned.
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    Records r;
    mainloop.SINSState = 3;
    bInitFast = 0;
    DROutPre.DiffPosDistance = 42.0;
    // The same odd tenth that is dropped at 10 Hz must be processed at 5 Hz.
    r.gnss.time_tag = 100.1;
    r.run('M');
    EXPECT_EQ(r.out.DiffPosDistance, 0.0);
}

TEST(LibraryEntry, OddTimeTagsAreNoHazard)
{
    RTKConfigforINSRTK(RTK_10_HZ, DYNAMICS_FOOT);
    bInitFast = 0;
    mainloop.SINSState = 3;
    // Infinity, NaN and 1e300 fit no integer count of tenths, and -0.1 gives a negative one. No
    // output is checked here; the test passes when every call returns.
    for (double t : {1e300, -1e300, -0.1, (double)NAN, (double)INFINITY}) {
        Records r;
        r.gnss.time_tag = t;
        r.run('M');
        SUCCEED();
    }
}
