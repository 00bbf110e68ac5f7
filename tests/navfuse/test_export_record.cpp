// The output record from injected working-stage states.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"

namespace {

// Test hook: an aligned rod-mode state in the working stage.
void inject(const CVect3 &att, const CVect3 &pos)
{
    // The order matters: kf.Init takes the initialised ins, and posGNSS is copied from posL only
    // after lever() has run with the new arm. ResetSINSLogic and InsRtkErrorState are cleared
    // here, so a test that wants them set must do so after this call. The pole minus the antenna
    // arm is (0, 0, -1.9) m.
    ResetSINSLogic = 0;
    INSRTKConfigInfo.PartNumber = Vinto;
    INSRTKConfigInfo.ImuModel = SMI230;
    INSRTKConfigInfo.SurveyModel = ROD;
    ins.Init(att, O31, pos);
    kf.Init(ins);
    ins.lvr = CVect3(0.0, 0.0, 0.1);
    ins.lvrPole = CVect3(0.0, 0.0, -1.8);
    ins.lever(ins.lvr);
    kf.posGNSS = ins.posL;
    kf.Pk(2, 2) = pow(0.3 * glv.deg, 2);
    mainloop.SINSState = SINSCustomerUse;
    mainloop.AttAtGNSS = att;
    InsRtkErrorState = 0;
}

// Fields that DataExport leaves alone read as zero, because the record is cleared first. The
// filter and mainloop are not reset, so a second call sees what the first one left behind.
NAVI_STATE_OUT exportOnce(int posType)
{
    NAVI_STATE_OUT out;
    memset(&out, 0, sizeof out);
    kf.gnssFlag = posType;
    mainloop.DataExport(out, ins, ins_sub, kf, nullptr);
    return out;
}

}  // namespace

TEST(OutputRecord, RestartingRecordCarriesOnlyErrorsAndTime)
{
    // The state is a working one and the call carries a position of type 4, so only the restart
    // flag can keep the record empty. memcmp covers the whole record, so one extra field written
    // by DataExport fails the test.
    inject(CVect3(0.05, 0.0, 0.0), CVect3(0.5, 2.0, 50.0));
    ins.imu.time_tag = 1234.5;
    ResetSINSLogic = 1;
    InsRtkErrorState = ERROR_IMUDATA_LONGGAP;
    const NAVI_STATE_OUT out = exportOnce(4);
    NAVI_STATE_OUT want;
    memset(&want, 0, sizeof want);
    want.InsRtkErrorState = ERROR_IMUDATA_LONGGAP;
    want.time_tag = 1234.5;
    EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
}

TEST(OutputRecord, ImuOnlyCallInRodMode)
{
    inject(CVect3(0.05, -0.03, 0.7), CVect3(0.5, 2.0, 50.0));
    const NAVI_STATE_OUT out = exportOnce(0);
    EXPECT_EQ(out.bvalid, 1);
    EXPECT_EQ(out.PosMode, 6);
    // Latitude goes out in degrees although posGNSS holds radians; the height below is passed on
    // in metres, unconverted.
    EXPECT_DOUBLE_EQ(out.pos[0], kf.posGNSS.x / glv.deg);
    EXPECT_DOUBLE_EQ(out.pos[2], kf.posGNSS.z);
    EXPECT_EQ(out.Quality, 1u);
    EXPECT_EQ(out.SINSState, 5);
    // The measuring point: last GNSS position plus the rod at the attitude
    // of the last epoch.
    const CVect3 ca = a2mat(mainloop.AttAtGNSS) * (ins.lvrPole - ins.lvr);
    EXPECT_NEAR(out.Ant2MeasCorrect[0], ca.x, 1e-12);
    EXPECT_NEAR(out.Ant2MeasCorrect[2], ca.z, 1e-12);
    // The inclination is the angle between the body z axis and the vertical, so heading 0.7 has no
    // part in it: 0.05 and -0.03 rad give about 3.34 degrees.
    EXPECT_NEAR(out.IncAngle, acos(cos(0.05) * cos(-0.03)) / glv.deg, 1e-9);
}

TEST(OutputRecord, TiltDirection)
{
    const struct {
        CVect3 att;
        double dir;
    } rows[] = {
        {CVect3(-0.1, 0.0, 0.0), 360.0},  // antenna due north of the tip (east -0.0)
        {CVect3(0.0, 0.1, 0.0), 90.0},    // due east
        {CVect3(0.1, 0.0, 0.0), 180.0},   // due south
        {CVect3(0.0, -0.1, 0.0), 270.0},  // due west
    };
    for (const auto &r : rows) {
        inject(r.att, CVect3(0.5, 2.0, 50.0));
        const NAVI_STATE_OUT out = exportOnce(4);
        EXPECT_NEAR(out.TiltDirection, r.dir, 1e-9) << r.att.x << " " << r.att.y;
        // EXPECT_NEAR would accept a value just above 360 or just below it, so these bounds pin
        // the range (0, 360] itself. The first row is the wrap case: atan2 of -0.0 and a negative
        // north gives -180, and adding 180 gives 0, which must come out as 360.
        EXPECT_GT(out.TiltDirection, 0.0);
        EXPECT_LE(out.TiltDirection, 360.0);
    }
}

TEST(OutputRecord, QualityIsCappedBeforeConversion)
{
    // Converting a double beyond the range of uint32_t is undefined in C++, so the cap has to act
    // on the double. NaN needs its own row because it compares false with every limit, and a plain
    // "greater than 99" test would let it pass.
    const struct {
        double var;
        uint32_t q;
    } rows[] = {{pow(0.3 * glv.deg, 2), 1},   {pow(2.0 * glv.deg, 2), 2},
                {pow(98.5 * glv.deg, 2), 99}, {1e200, 99},
                {NAN, 99},                     {INFINITY, 99}};
    for (const auto &r : rows) {
        inject(CVect3(0.05, 0.0, 0.0), CVect3(0.5, 2.0, 50.0));
        kf.Pk(2, 2) = r.var;
        const NAVI_STATE_OUT out = exportOnce(4);
        EXPECT_EQ(out.Quality, r.q) << r.var;
        EXPECT_LE(out.LaserQuality, 99.0);
    }
}

TEST(OutputRecord, FloatEpochRaisesTheUnstableBit)
{
    inject(CVect3(0.05, 0.0, 0.0), CVect3(0.5, 2.0, 50.0));
    // The variance is still that of 0.3 degrees, which gives Quality 1 on a type 4 epoch, so the
    // 99 comes from the position type alone.
    const NAVI_STATE_OUT out = exportOnce(5);
    EXPECT_TRUE(out.InsRtkErrorState & ERROR_RTK_UNSTABLE);
    EXPECT_EQ(out.bvalid, 1);
    EXPECT_EQ(out.Quality, 99u);
    EXPECT_EQ(out.PosMode, 5);
    // No new inject here: the bit raised by the call before must not stick once a type 4 epoch
    // follows.
    const NAVI_STATE_OUT fixed = exportOnce(4);
    EXPECT_FALSE(fixed.InsRtkErrorState & ERROR_RTK_UNSTABLE);
}

TEST(OutputRecord, OnePointPerRequestAndOnlyWhenWorking)
{
    inject(CVect3(0.05, 0.02, 0.3), CVect3(0.5, 2.0, 50.0));
    mainloop.RefPointPos = kf.posGNSS;
    mainloop.RefPointState = 2;
    mainloop.MeasPointTaken = 0;
    NAVI_STATE_OUT out = exportOnce(4);
    EXPECT_EQ(out.SampleState, (uint32_t)SAMPLE_MEAR);
    EXPECT_NE(out.Ppos[0], 0.0);
    // The tip lies the rod below the antenna, turned by the attitude.
    const CVect3 ca = ins.Cb2n * (ins.lvrPole - ins.lvr);
    EXPECT_NEAR(out.PosError[2], ca.z, 1e-6);
    // The same request is still standing, and MeasPointTaken stops a second point. Only a call
    // with RefPointState back at 0 clears it and allows the next one.
    out = exportOnce(4);
    EXPECT_EQ(out.Ppos[0], 0.0);
    EXPECT_EQ(out.PosError[2], 0.0);
    mainloop.RefPointState = 0;
    exportOnce(0);
    EXPECT_EQ(mainloop.MeasPointTaken, 0);

    // During dynamic alignment a rod request gives no point.
    mainloop.SampleState = 0;
    mainloop.SINSState = SINSDynamicAlignment;
    mainloop.RefPointState = 2;
    // MeasPointTaken is 0 at this point, so the refusal can come only from the alignment stage.
    out = exportOnce(4);
    EXPECT_EQ(out.SampleState, 0u);
    EXPECT_EQ(out.Ppos[0], 0.0);
    EXPECT_EQ(out.bvalid, 0);
}

TEST(OutputRecord, ProgressSteps)
{
    unsigned p = 0;
    mainloop.SINSState = SINSCoarseAlignment;
    mainloop.ProgressUpdate(p, 0);
    EXPECT_EQ(p, 0u);
    mainloop.ProgressUpdate(p, 1);
    EXPECT_EQ(p, 500u);
    mainloop.SINSState = SINSDynamicAlignment;
    const struct {
        int shakeDone, rotDone;
        unsigned n, up, down, before, after;
    } rows[] = {
        {1, 0, 0, 0, 0, 500, 540}, {1, 0, 1, 0, 0, 500, 580}, {1, 0, 2, 0, 0, 500, 500},
        {0, 1, 1, 0, 0, 500, 540}, {0, 1, 2, 0, 0, 500, 500}, {0, 0, 0, 1, 1, 500, 540},
        {0, 0, 0, 1, 1, 540, 540}, {0, 0, 1, 1, 1, 700, 740}, {0, 0, 0, 3, 3, 570, 610},
        {0, 0, 0, 5, 5, 619, 659}, {0, 0, 0, 5, 5, 620, 620}, {0, 0, 0, 2, 2, 500, 500},
    };
    // Each row that moves gains 40, except the second, which gains 80. With five swings each way
    // 619 becomes 659 but 620 stays, so the limit is compared with the value before the step, and
    // the result may lie beyond it.
    for (const auto &r : rows) {
        mainloop.ShakeDoneFlag = r.shakeDone;
        mainloop.RotationDoneFlag = r.rotDone;
        mainloop.ShakeCount = r.n;
        mainloop.SwingUpCount = r.up;
        mainloop.SwingDownCount = r.down;
        p = r.before;
        mainloop.ProgressUpdate(p, 0);
        EXPECT_EQ(p, r.after) << r.shakeDone << r.rotDone << r.n << r.up << " " << r.before;
    }
    mainloop.ProgressUpdate(p, 1);
    EXPECT_EQ(p, 1000u);
    mainloop.SINSState = SINSCustomerUse;
    // The assignment yields p itself, so the call works on p with the value 7 and must leave it
    // alone in this stage.
    mainloop.ProgressUpdate(p = 7, 1);
    EXPECT_EQ(p, 7u);
}
