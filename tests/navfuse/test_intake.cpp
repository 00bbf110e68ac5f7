// Raw data intake and the process state machine, through SINSMain.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "EKFGSF_yaw.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"
#include "pole_synth.h"

namespace {

// Keeps the three records handed to SINSMain. They are members so that a test can read back what
// the library wrote into them, such as imu.dt and gnss.flaggps.
struct Rec {
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    Rec() { clear(); }
    void clear()
    {
        memset(&out, 0, sizeof out);
        memset(&imu, 0, sizeof imu);
        memset(&gnss, 0, sizeof gnss);
    }
    // Sends one main IMU sample with no rotation and 1.0 on the up axis. The id byte can also
    // carry a mark in its other bits, as in USING_STATE_APPLICATION | 1.
    void imuAt(double t, uint8_t id = 1)
    {
        memset(&imu, 0, sizeof imu);
        memset(&gnss, 0, sizeof gnss);
        imu.imu_id = id;
        imu.time_tag = t;
        imu.acc[2] = 1.0;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'B', 0);
    }
    // Sends a GNSS epoch in degrees and metres. A mark such as Flag_BASE_POINT travels in imu_id
    // here too, although the IMU record is otherwise empty.
    void epochAt(double t, uint32_t flag, double lat = 30.0, double lon = 114.0, double h = 20.0,
                 uint8_t id = 0)
    {
        memset(&imu, 0, sizeof imu);
        memset(&gnss, 0, sizeof gnss);
        imu.imu_id = id;
        gnss.time_tag = t;
        gnss.flaggps = flag;
        gnss.pos[0] = lat;
        gnss.pos[1] = lon;
        gnss.pos[2] = h;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'M', 0);
    }
};

// Meridian and prime-vertical radii plus height, for 6378137 m and 1/298.257.
void radii(double lat, double h, double *RMh, double *RNh)
{
    const double a = 6378137.0, f = 1.0 / 298.257, e2 = f * (2 - f);
    const double w = sqrt(1 - e2 * sin(lat) * sin(lat));
    *RMh = a * (1 - e2) / (w * w * w) + h;
    *RNh = a / w + h;
}

}  // namespace

TEST(Intake, PositionTypeIsWrittenBack)
{
    // Each pair is the incoming type and the one expected after intake: 144 becomes 4, 14 becomes
    // 5, and 7 and 6 become 0. The caller's record and both filters must agree.
    const uint32_t rows[][2] = {{144, 4}, {14, 5}, {7, 0}, {4, 4}, {3, 3}, {0, 0}, {6, 0}};
    Rec r;
    for (const auto &row : rows) {
        r.epochAt(100.0, row[0]);
        EXPECT_EQ(r.gnss.flaggps, row[1]) << row[0];
        EXPECT_EQ(kf.gnssFlag, (int)row[1]);
        EXPECT_EQ(kf_sub.gnssFlag, (int)row[1]);
    }
}

TEST(Intake, TimeStepIsWrittenBack)
{
    Rec r;
    r.imuAt(100.0);
    EXPECT_EQ(r.imu.dt, 100.0);  // the first record after load: its whole time tag
    r.imuAt(100.01);
    EXPECT_NEAR(r.imu.dt, 0.01, 1e-12);
    EXPECT_NEAR(ins.imu.dt, 0.01, 1e-12);
    EXPECT_NEAR(ins_sub.imu.dt, 0.01, 1e-12);
    // The first record uses its own rates as the mean, then the mean of two.
    EXPECT_EQ(ins.imu.time_tag, 100.01);
    // After a reset the previous record is cleared again.
    InsRtk_Reset();
    r.imuAt(100.02);
    EXPECT_EQ(r.imu.dt, 100.02);
}

TEST(Intake, TraceLinesEvery200Milliseconds)
{
    INSRTK_DebugOut = 3;
    Rec r;
    r.imuAt(100.19);
    TakePrinted();
    r.imuAt(100.2);
    const std::string at200 = TakePrinted();
    EXPECT_EQ(at200.rfind("$IMU_B,100.200,0.01000,1,", 0), 0u) << at200;
    r.imuAt(100.21);
    EXPECT_EQ(TakePrinted(), "");
    memset(&r.imu, 0, sizeof r.imu);
    r.imu.imu_id = 2;
    SINSMain(&r.out, &r.imu, &r.gnss, nullptr, nullptr, 'T', 0);
    EXPECT_EQ(TakePrinted(), "");  // the second IMU traces on the main IMU's time
    r.imuAt(100.4);
    TakePrinted();
    // The second IMU record has no time tag of its own. Its trace takes time and interval from the
    // main IMU: after samples at 100.21 and 100.4 it shows 100.400 and 0.19000.
    memset(&r.imu, 0, sizeof r.imu);
    r.imu.imu_id = 2;
    SINSMain(&r.out, &r.imu, &r.gnss, nullptr, nullptr, 'T', 0);
    EXPECT_EQ(TakePrinted().rfind("$IMU_T,100.400,0.19000,2,", 0), 0u);
    r.epochAt(100.4, 4, 30.0, 114.0, 20.0);
    EXPECT_EQ(TakePrinted().rfind("$GNSS,100.40000,4,0.000,0.000,-0.000,30.0000000000,"
                                  "114.0000000000,20.000,", 0),
              0u);
    r.epochAt(100.5, 4, 30.0, 114.0, 20.0);
    EXPECT_EQ(TakePrinted().find("$GNSS"), std::string::npos);
    INSRTK_DebugOut = 2;
    r.imuAt(100.6);
    EXPECT_EQ(TakePrinted(), "");
}

TEST(Intake, LongGapFromStateTwoOn)
{
    for (int state : {3, 2, 0, 1}) {
        Rec r;
        r.imuAt(1000.0);
        InsRtkErrorState = 0;
        mainloop.SINSState = state;
        r.imuAt(1000.010);
        // Set again because a record can move the state; state 1, for instance, falls back to 0.
        mainloop.SINSState = state;
        r.imuAt(1000.512);
        EXPECT_NEAR(r.imu.dt, 0.502, 1e-9);
        EXPECT_EQ((InsRtkErrorState & ERROR_IMUDATA_LONGGAP) != 0, state >= 2) << state;
    }
}

TEST(Intake, GyroRangeByModelAndUnit)
{
    // The rows bracket the limits: between 994.9 and 995 deg/s for ICM42688, between 494.9 and 495
    // for SMI130_SCA3300. In radians 995 deg/s is about 17.366 and 495 deg/s about 8.639, so 17.37
    // and 8.64 are over. The sign does not matter, as -995 shows.
    const struct {
        IMUMODEL model;
        const char *unit;
        double rate;
        bool over;
    } rows[] = {
        {ICM42688, "DEG", 995.0, true},          {ICM42688, "DEG", 994.9, false},
        {SMI230, "DEG", -995.0, true},           {SMI130_SCA3300, "DEG", 495.0, true},
        {SMI130_SCA3300, "DEG", 494.9, false},   {SCA1633, "DEG", 495.0, true},
        {ICM42688, "RAD", 17.0, false},          {ICM42688, "RAD", 17.37, true},
        {SMI130_SCA3300, "RAD", 8.64, true},     {SMI130_SCA3300, "RAD", 8.6, false},
    };
    double t = 2000.0;
    for (const auto &row : rows) {
        INSRTKConfigInfo.ImuModel = row.model;
        memcpy(INSRTKConfigInfo.GyroDataUint, row.unit, 4);
        Rec r;
        r.imuAt(t += 0.01);
        InsRtkErrorState = 0;
        mainloop.GyroOverCount = 0;
        mainloop.SINSState = 3;
        memset(&r.imu, 0, sizeof r.imu);
        r.imu.imu_id = 1;
        r.imu.time_tag = (t += 0.01);
        r.imu.gyro[1] = row.rate;
        r.imu.acc[2] = 1.0;
        SINSMain(&r.out, &r.imu, &r.gnss, nullptr, nullptr, 'B', 0);
        // The count is read after the restart, so the restart must not clear it.
        EXPECT_EQ(mainloop.GyroOverCount, row.over ? 1u : 0u) << row.model << row.unit << row.rate;
        // An over-range sample restarts the library, then flags the bit.
        EXPECT_EQ(mainloop.SINSState, row.over ? 0 : 3);
        EXPECT_EQ((InsRtkErrorState & ERROR_GYRO_OUTRANGE) != 0, row.over);
        if (row.over) {
            EXPECT_EQ(mainloop.GyroOverTime, t);
        }
    }
}

TEST(Intake, AccRangeInTheConfiguredUnit)
{
    // The same limit in two units: 5.95 g is about 58.35 m/s2, while 58.0 m/s2 is about 5.91 g and
    // passes.
    const struct {
        const char *unit;
        double up;
        bool over;
    } rows[] = {{"G", 1.0, false}, {"G", 5.95, true}, {"M", 9.80665, false},
                {"M", 58.0, false}, {"M", 58.35, true}};
    double t = 3000.0;
    for (const auto &row : rows) {
        memcpy(INSRTKConfigInfo.AccDataUint, row.unit, 2);
        Rec r;
        memset(&r.imu, 0, sizeof r.imu);
        r.imu.imu_id = 1;
        r.imu.time_tag = (t += 0.01);
        r.imu.acc[2] = row.up;
        SINSMain(&r.out, &r.imu, &r.gnss, nullptr, nullptr, 'B', 0);
        r.imu.time_tag = (t += 0.01);
        SINSMain(&r.out, &r.imu, &r.gnss, nullptr, nullptr, 'B', 0);
        // The test does not clear the error word between rows, so the third row also shows that
        // normal samples take the bit away again.
        EXPECT_EQ((InsRtkErrorState & ERROR_ACC_OUTRANGE) != 0, row.over) << row.unit << row.up;
    }
}

TEST(Intake, EpochWithoutPositionKeepsThePosition)
{
    Rec r;
    r.epochAt(100.0, 4, 30.0, 114.0, 20.0);
    r.epochAt(100.2, 4, 30.000001, 114.0, 20.0);
    const CVect3 pos = kf.posGNSS;
    ASSERT_NE(kf.vnGNSSDiff.y, 0.0);
    // Type 0 with a quite different position: neither the position nor the epoch time may be taken
    // over, while the velocity drops to zero instead of keeping its last value.
    r.epochAt(100.4, 0, 1.0, 2.0, 3.0);
    EXPECT_EQ(kf.gnssFlag, 0);
    EXPECT_EQ(kf.posGNSS.x, pos.x);
    EXPECT_EQ(kf.posGNSS.z, pos.z);
    EXPECT_EQ(kf.vnGNSSDiff.y, 0.0);
    EXPECT_EQ(kf_sub.vnGNSSDiff.y, 0.0);
    EXPECT_EQ(kf.gnssTime, 100.2);
}

TEST(Intake, VelocityFromPositionDifferences)
{
    Rec r;
    r.epochAt(200.0, 4, 30.0, 114.0, 20.0);
    // 1e-6 degrees of latitude is about 0.111 m, so over 0.2 s the expected north velocity is
    // roughly 0.554 m/s.
    r.epochAt(200.2, 4, 30.000001, 114.0, 20.0);
    double RMh, RNh;
    radii(30.0 * M_PI / 180.0, 20.0, &RMh, &RNh);
    // 30.000001 degrees itself is only known to 4e-15 degrees.
    EXPECT_NEAR(kf.vnGNSSDiff.y, 1e-6 * M_PI / 180.0 * RMh / 0.2, 1e-8);
    EXPECT_NEAR(kf.vnGNSSDiff.x, 0.0, 1e-12);
    EXPECT_NEAR(kf.vnGNSSDiff.z, 0.0, 1e-12);
    EXPECT_NEAR(kf.gnssDt, 0.2, 1e-9);
    EXPECT_EQ(kf_sub.vnGNSSDiff.y, kf.vnGNSSDiff.y);

    // The same time tag again: the previous velocity stays.
    const double north = kf.vnGNSSDiff.y;
    // The interval is now zero and cannot be divided by, so the shifted position must not yield a
    // new velocity.
    r.epochAt(200.2, 4, 30.000003, 114.0, 20.0);
    EXPECT_EQ(kf.vnGNSSDiff.y, north);
    EXPECT_TRUE(std::isfinite(kf.vnGNSSDiff.x));
}

TEST(Intake, LongitudeDifferenceAcrossTheDateLine)
{
    // A walk eastward across longitude 180 at 1 m/s.
    synth::Config c;
    // The start lies 2e-6 rad short of longitude 180, about 12.6 m at latitude 10 degrees, so at 1
    // m/s the crossing falls well within the 30 s.
    c.refPos = synth::V3(10 * M_PI / 180, M_PI - 2e-6L, 30.0);
    c.gnssRate = 5.0;
    synth::PoleSynth s(c, synth::walk(-M_PI / 2, 1.0L, 0.0L));
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    bool crossed = false;
    int epochs = 0;
    while (s.lastTime() < 30.0L) {
        const char type = s.next(imu, gnss);
        const bool west = type == 'M' && gnss.pos[1] < 0;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        if (type != 'M' || ++epochs < 2)
            continue;
        crossed = crossed || west;
        // At the crossing the raw longitude difference is almost a full turn. Without wrapping,
        // over 0.2 s, it would give a speed of about 2e8 m/s.
        EXPECT_NEAR(kf.vnGNSSDiff.x, 1.0, 1e-3) << (double)s.lastTime();
        EXPECT_NEAR(kf.vnGNSSDiff.y, 0.0, 1e-3);
    }
    EXPECT_TRUE(crossed);
}

TEST(Intake, WeekEndCrossing)
{
    synth::Config c;
    c.refPos = synth::V3(30 * M_PI / 180, 2.0, 50.0);
    // Starts 3 s before the end of the 604800 s week and runs for 6 s, which covers both sides of
    // the rollover.
    c.t0 = 604800.0 - 3.0;
    synth::PoleSynth s(c, synth::still(synth::V3(0.05, -0.02, 0.3)));
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    CQuatf prevQ[5];
    bool wasAligned = false;
    char prevType = 0;
    int imus = 0;
    double worst = 0.0;
    while (s.lastTime() < 6.0L) {
        const char type = s.next(imu, gnss);
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        if (type == 'B' && ++imus == 1)
            mainloop.SINSState = 3;  // a gap would count from here on
        // The first interval is the whole time tag, as no earlier record exists; checking starts
        // with the third sample.
        if (type == 'B' && imus > 2) {
            EXPECT_NEAR(imu.dt, 0.01, 1e-6) << imu.time_tag;
        }
        // Attitude steps of the bank between two IMU samples (an epoch may
        // set the yaws while the bank waits for motion).
        if (type == 'B' && prevType == 'B' && wasAligned) {
            for (int i = 0; i < 5; i++) {
                const CQuatf d = prevQ[i].inversed() * ekfgsf.ahrs[i].q;
                // The vector part of the difference quaternion has length sin(angle / 2). The min
                // below keeps a value rounded above 1 from turning asin into NaN.
                const double v = sqrt(d.q1 * d.q1 + d.q2 * d.q2 + d.q3 * d.q3);
                worst = std::max(worst, 2.0 * asin(std::min(1.0, v)));
            }
        }
        for (int i = 0; i < 5; i++)
            prevQ[i] = ekfgsf.ahrs[i].q;
        // Kept for the next record: a step counts only if the bank was already aligned before it,
        // so the jump of the alignment itself is left out.
        wasAligned = ekfgsf.tiltAligned;
        prevType = type;
    }
    EXPECT_EQ(InsRtkErrorState, 0u);
    EXPECT_TRUE(ekfgsf.tiltAligned);
    EXPECT_LT(worst, 0.1 * M_PI / 180.0);
}

TEST(Intake, BasePointOverTenFixedEpochs)
{
    INSRTK_DebugOut = 1;
    Rec r;
    r.imuAt(500.0);
    mainloop.SINSState = 3;
    ins.lvrPole = CVect3(0.0, 0.0, -1.9);
    ins.lvr = CVect3(0.0, 0.0, 0.1);
    CVect3 sum;
    for (int k = 0; k < 10; k++) {
        const double lat = 30.0 + k * 1e-8, lon = 114.0 - k * 2e-8, h = 20.0 + k * 0.001;
        r.epochAt(500.2 + 0.2 * k, 4, lat, lon, h, Flag_BASE_POINT);
        // Pi has 15 digits here and differs from M_PI by about 3e-15. At longitude 114 degrees
        // that shifts the result by about 2e-15 rad, more than the 1e-15 allowed for the mean, so
        // the two constants are not interchangeable.
        sum += CVect3(lat * 3.14159265358979 / 180.0, lon * 3.14159265358979 / 180.0, h);
        EXPECT_EQ(mainloop.RefPointState, 1);
        mainloop.SINSState = 3;
    }
    EXPECT_EQ(mainloop.RefPosCount, 10u);
    TakePrinted();
    // An IMU record without the mark ends the sampling and turns the ten fixes into their mean.
    // The height loses 0.1 - (-1.9) = 2.0 m, the difference of the two lever arms.
    r.imuAt(503.0);  // released
    EXPECT_EQ(mainloop.SampleState, SAMPLE_BASE);
    EXPECT_NEAR(mainloop.RefPointPos.x, sum.x / 10, 1e-15);
    EXPECT_NEAR(mainloop.RefPointPos.y, sum.y / 10, 1e-15);
    EXPECT_NEAR(mainloop.RefPointPos.z, sum.z / 10 - 2.0, 1e-9);
    EXPECT_NE(TakePrinted().find("RefPoint = "), std::string::npos);
    EXPECT_EQ(mainloop.RefPosCount, 0u);
}

TEST(Intake, BaseMarkBeforeAlignmentTakesNoFix)
{
    Rec r;
    r.imuAt(500.0);
    for (int k = 0; k < 5; k++)
        r.epochAt(500.2 + 0.2 * k, 4, 30.0, 114.0, 20.0, Flag_BASE_POINT);
    // The state was not raised to 3 here, so marked fixed epochs are not collected, and the
    // release below leaves no base sample.
    EXPECT_EQ(mainloop.RefPosCount, 0u);
    r.imuAt(502.0);
    EXPECT_EQ(mainloop.SampleState, SAMPLE_NULL);
}

TEST(Intake, BaseMarkDuringFloatSolution)
{
    Rec r;
    r.imuAt(500.0);
    mainloop.SINSState = 3;
    // An attitude far from aligned: dynamic alignment does not complete.
    for (int i = 0; i < 3; i++)
        kf.Pk(i, i) = 1.0;
    r.epochAt(500.2, 5, 30.0, 114.0, 20.0, Flag_BASE_POINT);
    EXPECT_TRUE(InsRtkErrorState & ERROR_RTK_UNSTABLE);
    // After one float epoch the first two fixed ones still count as unstable. The third clears the
    // bit and is itself the first fix collected.
    for (int k = 1; k <= 3; k++) {
        mainloop.SINSState = 3;
        r.epochAt(500.2 + 0.2 * k, 4, 30.0, 114.0, 20.0, Flag_BASE_POINT);
        EXPECT_EQ(mainloop.RefPosCount, k < 3 ? 0u : 1u) << k;
        EXPECT_EQ((InsRtkErrorState & ERROR_RTK_UNSTABLE) != 0, k < 3);
    }
}

// ---------------------------------------------------------------------------
// Process states

TEST(ProcessStates, SlowImuWaitsForAStaticMark)
{
    INSRTKConfigInfo.ImuModel = SMI230;
    bFreeAlignment = 0;
    Rec r;
    double t = 100.0;
    // Five seconds of fixed epochs are noted in bRTKFixedSeen but do not start the alignment in
    // this setup.
    for (int k = 0; k < 50; k++) {
        r.imuAt(t += 0.1);
        r.epochAt(t, 4);
        EXPECT_EQ(mainloop.SINSState, 0);
    }
    EXPECT_EQ(mainloop.bRTKFixedSeen, 1);
    r.imuAt(t += 0.1, USING_STATE_STATIC_ALIGN | 1);
    EXPECT_EQ(mainloop.SINSState, SINSCoarseAlignment);
    EXPECT_EQ(mainloop.IMUSampleCountAtAlign, mainloop.IMUSampleCount);
}

TEST(ProcessStates, FixingEpochItselfDoesNotStart)
{
    // Shows which setups start without a static mark. For SMI230 with Vinto both free and fast
    // must be 1; with Pavesk free may be 0, as it may for the ICM42688 models and SCA1633.
    const struct {
        IMUMODEL model;
        PARTNUMBER part;
        uint8_t free, fast;
        bool starts;
    } rows[] = {
        {ICM42688, Vinto, 0, 1, true},   {ICM42688_500, Vinto, 0, 1, true},
        {SCA1633, Vinto, 0, 1, true},    {SMI230, Pavesk, 0, 1, true},
        {SMI230, Vinto, 1, 1, true},     {SMI230, Vinto, 1, 0, false},
        {SMI130_SCA3300, Vinto, 0, 1, false},
    };
    for (const auto &row : rows) {
        InsRtk_Reset();
        INSRTKConfigInfo.ImuModel = row.model;
        INSRTKConfigInfo.PartNumber = row.part;
        bFreeAlignment = row.free;
        bInitFast = row.fast;
        Rec r;
        r.imuAt(10.0, USING_STATE_APPLICATION | 1);  // still restarting
        r.imuAt(10.01);
        // This epoch records the fixed solution and leaves the state at 0; the change comes with
        // the record after it.
        r.epochAt(10.01, 4);
        EXPECT_EQ(mainloop.SINSState, 0);
        EXPECT_EQ(mainloop.bRTKFixedSeen, 1);
        // A second-IMU record is the next record here.
        memset(&r.imu, 0, sizeof r.imu);
        r.imu.imu_id = 2;
        SINSMain(&r.out, &r.imu, &r.gnss, nullptr, nullptr, 'T', 0);
        EXPECT_EQ(mainloop.SINSState, row.starts ? SINSCoarseAlignment : 0) << row.model;
    }
}

TEST(ProcessStates, UnusedStatesFallBackToZero)
{
    for (int state : {1, 4, 6, -1}) {
        Rec r;
        mainloop.SINSState = state;
        r.imuAt(10.0 + state);
        EXPECT_EQ(mainloop.SINSState, 0) << state;
    }
}

TEST(ProcessStates, InitialBiasesAndTheirTexts)
{
    INSRTK_DebugOut = 1;
    INSRTKConfigInfo.ImuModel = ICM42688;
    // The first index selects gyro or accelerometer, the second the axis. Values go in as rad/s
    // and m/s2 but are printed in deg/s and mg, hence 0.010000 and 1.000000 in the text.
    INSRTKConfigInfo.InitINSRTKBias[0][0] = 0.01 * glv.deg;
    INSRTKConfigInfo.InitINSRTKBias[0][2] = -0.02 * glv.deg;
    INSRTKConfigInfo.InitINSRTKBias[1][1] = 9.7803267714e-3;  // 1 mg
    Rec r;
    r.epochAt(10.0, 4);
    TakePrinted();
    memset(&r.imu, 0, sizeof r.imu);
    SINSMain(&r.out, &r.imu, &r.gnss, nullptr, nullptr, 'T', 0);
    EXPECT_EQ(mainloop.SINSState, SINSCoarseAlignment);
    EXPECT_EQ(TakePrinted(), "Check RTK Fixed Status!\r\n"
                             "##InitINSRTK GyroBias: 0.010000, 0.000000, -0.020000\r\n"
                             "##InitINSRTK AccBias: 0.000000, 1.000000, 0.000000\r\n");
    EXPECT_EQ(ins.eb.x, 0.01 * glv.deg);
    EXPECT_EQ(ins_sub.db.y, 9.7803267714e-3);
}
