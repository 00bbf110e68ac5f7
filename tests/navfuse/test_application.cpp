// The working stage from an injected aligned state: the accuracy flag, the
// position updates and the delayed velocity update of laser mode.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"
#include "pole_synth.h"

namespace {

// Test hook: a chosen aligned state in ins, ins_sub, kf and mainloop.
void injectAligned(const CVect3 &att, const CVect3 &vn, const CVect3 &pos)
{
    // ApplicationProcess returns 0 while this flag is 1, as the end of AccuracyFlagHysteresis
    // checks, so it is cleared before a state is injected.
    ResetSINSLogic = 0;
    ins.Init(att, vn, pos);
    // Each filter is initialised from its navigation state, so ins.Init must come before this line
    // and ins_sub.Init before kf_sub.Init.
    kf.Init(ins);
    ins_sub.Init(att, vn, pos);
    kf_sub.Init(ins_sub);
    mainloop.SINSState = SINSCustomerUse;
    mainloop.bResetPending = 0;
}

void setSigmasDeg(double a, double b, double c)
{
    // The first three diagonal terms are attitude variances in rad^2: 2.5 degrees becomes (2.5 *
    // 0.01745)^2, about 0.0019. Off-diagonal terms are left as they are.
    kf.Pk(0, 0) = pow(a * glv.deg, 2);
    kf.Pk(1, 1) = pow(b * glv.deg, 2);
    kf.Pk(2, 2) = pow(c * glv.deg, 2);
}

}  // namespace

TEST(WorkingStage, AccuracyFlagHysteresis)
{
    INSRTK_DebugOut = 1;
    injectAligned(CVect3(0.01, 0.02, 0.3), O31, CVect3(0.5, 2.0, 50.0));
    // Sigmas are in degrees. The rows expect the flag to rise at 2.5 or 2.6 on either of the first
    // two axes, at 10 on the third, or on NaN. It falls only with fix 4 and all three small: 1.0,
    // 1.0, 1.4 clears it, while 1.01 or 1.5 on one axis keeps it. In between, as with 2.4, 0.1,
    // 9.9, the previous value stays.
    const struct {
        double s0, s1, s2;
        int fix;
        int before, after;
    } rows[] = {
        {2.5, 0.5, 0.5, 4, 0, 1},  {0.5, 2.6, 0.5, 4, 0, 1},  {0.5, 0.5, 10.0, 4, 0, 1},
        {1.0, 1.0, 1.4, 4, 1, 0},  {0.5, 0.5, 1.5, 4, 1, 1},  {0.5, 0.5, 1.5, 4, 0, 0},
        {0.9, 0.9, 1.0, 0, 1, 1},  {0.9, 0.9, 1.0, 5, 1, 1},  {2.4, 0.1, 9.9, 4, 1, 1},
        {2.4, 0.1, 9.9, 4, 0, 0},  {1.01, 0.5, 0.5, 4, 1, 1}, {NAN, 0.5, 0.5, 4, 0, 1},
    };
    for (const auto &r : rows) {
        setSigmasDeg(r.s0, r.s1, r.s2);
        kf.gnssFlag = r.fix;
        mainloop.NeedAShack = r.before;
        // Drop text printed earlier, so that the comparison below sees only what this call prints.
        TakePrinted();
        EXPECT_EQ(mainloop.ApplicationProcess(ins, ins_sub, kf, kf_sub, CRCkf, 'T'), 1);
        EXPECT_EQ(mainloop.NeedAShack, r.after) << r.s0 << " " << r.s1 << " " << r.s2;
        // A message is expected only when the flag changes; a row that keeps its value must print
        // nothing.
        const char *text = r.before == r.after ? ""
                           : r.after ? "##INSRTK is not valid!\r\n"
                                     : "##INSRTK is valid!\r\n";
        EXPECT_EQ(TakePrinted(), text);
    }
    ResetSINSLogic = 1;
    EXPECT_EQ(mainloop.ApplicationProcess(ins, ins_sub, kf, kf_sub, CRCkf, 'T'), 0);
}

TEST(WorkingStage, OnlyUsableFixesCorrectTheState)
{
    INSRTKConfigInfo.PartNumber = Vinto;
    INSRTKConfigInfo.ImuModel = SMI230;
    const CVect3 pos(0.5, 2.0, 50.0);
    injectAligned(CVect3(0.01, 0.02, 0.3), O31, pos);
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    memset(&imu, 0, sizeof imu);
    memset(&gnss, 0, sizeof gnss);
    imu.imu_id = USING_STATE_APPLICATION | 1;
    gnss.time_tag = 100.0;
    gnss.pos[0] = pos.x / glv.deg + 1e-6;  // 0.1 m off
    gnss.pos[1] = pos.y / glv.deg;
    // The injected height is 50.0, so a fix that is applied shows up as a change in ins.pos.z.
    gnss.pos[2] = 50.2;
    for (int i = 0; i < 6; i++)
        gnss.pos_var[i] = 1e-4;
    const CVect3 p0 = ins.pos, a0 = ins.att;
    for (uint32_t flag : {5u, 1u, 0u}) {
        gnss.flaggps = flag;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'M', 0);
        // Exact equality is meant: a rejected fix must leave the state untouched, not merely
        // close.
        EXPECT_EQ(ins.pos.x, p0.x) << flag;
        EXPECT_EQ(ins.pos.z, p0.z) << flag;
        EXPECT_EQ(ins.att.z, a0.z) << flag;
    }
    // Fixed again: the first four fixes are held off, the fifth corrects.
    gnss.flaggps = 4;
    for (int k = 0; k < 5; k++) {
        gnss.time_tag += 0.2;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'M', 0);
        if (k < 4) {
            EXPECT_EQ(ins.pos.z, p0.z) << k;
            EXPECT_TRUE(InsRtkErrorState & ERROR_RTK_FIXEDERR);
        }
    }
    EXPECT_NE(ins.pos.z, p0.z);
    // All five carry the bit; the next fix clears it.
    EXPECT_TRUE(InsRtkErrorState & ERROR_RTK_FIXEDERR);
    gnss.time_tag += 0.2;
    SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'M', 0);
    EXPECT_FALSE(InsRtkErrorState & ERROR_RTK_FIXEDERR);
}

namespace {

// updatesAfterWeek is a subset of updates: it counts those made after the time tag has wrapped.
struct VelRun {
    int updates = 0, movesOn = 0, updatesAfterWeek = 0;
};

// A still pole in laser mode from an injected state at the truth; counts the
// delayed velocity updates (velocity variance falls) and the epochs the
// schedule moved on without one.
VelRun runLaser(IMUMODEL model, double t0, double seconds, double dropAt = -1)
{
    INSRTKConfigInfo.PartNumber = Laser;
    INSRTKConfigInfo.ImuModel = model;
    INSRTKConfigInfo.SurveyModel = LASER;
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    synth::Config c;
    c.refPos = synth::V3(0.5, 2.0, 50.0);
    c.t0 = t0;
    c.imuId = USING_STATE_APPLICATION | 1;
    c.axes = "RFU";
    synth::PoleSynth s(c, synth::still(synth::V3(0.01, 0.02, 0.3)));
    const traj::Motion m0 = s.truth(0);
    const traj::V3 a0 = traj::cbnToEuler(m0.Cbn);
    memcpy(INSRTKConfigInfo.GyroAxialDirection, "RFU", 4);
    memcpy(INSRTKConfigInfo.AccAxialDirection, "RFU", 4);
    injectAligned(CVect3((double)a0.x, (double)a0.y, (double)a0.z), O31,
                  CVect3((double)m0.pos.x, (double)m0.pos.y, (double)m0.pos.z));
    // The first update is due 0.05 s before the second 5 Hz epoch, and its deadline is 0.19 s
    // later. With t0 = 1000 these are 1000.15 and 1000.34. WeekTime keeps both within the week.
    mainloop.VelUpdateTime = WeekTime(t0 + 0.2 - 0.05);
    mainloop.VelUpdateDeadline = WeekTime(mainloop.VelUpdateTime + 0.2 - 0.01);
    VelRun r;
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    bool crossed = false;
    double lastTag = -1;
    while (s.lastTime() < seconds) {
        const char type = s.next(imu, gnss);
        // The record has already been taken from the generator, so skipping it here loses that
        // GNSS epoch for good. The default dropAt of -1 drops nothing.
        if (type == 'M' && dropAt >= 0 && fabs((double)s.lastTime() - dropAt) < 1e-6)
            continue;
        // Phase, variance and schedule are saved before SINSMain, because only their change across
        // the call tells an update from a skipped epoch.
        const uint8_t phase = mainloop.VelUpdatePhase;
        const double pv = kf.Pk(3, 3);
        const double vt = mainloop.VelUpdateTime;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        if (type == 'B') {
            // IMU time tags otherwise increase, so a smaller tag marks the week crossing. The flag
            // then stays set for the rest of the run.
            if (lastTag > imu.time_tag)
                crossed = true;
            lastTag = imu.time_tag;
        }
        // A phase going from 1 back to 0 on an IMU record closes one scheduled epoch. If the
        // velocity variance fell, a measurement was applied; otherwise the schedule moved on
        // without one.
        if (type == 'B' && phase == 1 && mainloop.VelUpdatePhase == 0) {
            if (kf.Pk(3, 3) < pv) {
                r.updates++;
                if (crossed)
                    r.updatesAfterWeek++;
            } else {
                r.movesOn++;
                // WeekDiff makes the step come out as 0.2 s across the week end too, for example
                // from 604799.95 to 0.15.
                EXPECT_NEAR(WeekDiff(mainloop.VelUpdateTime - vt), 0.2, 1e-9);
            }
        }
        EXPECT_GE(mainloop.VelUpdateTime, 0.0);
        EXPECT_LT(mainloop.VelUpdateTime, 604800.0);
    }
    return r;
}

}  // namespace

TEST(WorkingStage, DelayedVelocityUpdateOncePerEpoch)
{
    // Six seconds at 5 Hz give 30 epochs, which is the upper bound; up to three may go without an
    // update at the ends.
    const VelRun r = runLaser(SMI230, 1000.0, 6.0);
    EXPECT_GE(r.updates, 27);
    EXPECT_LE(r.updates, 30);
    EXPECT_EQ(r.movesOn, 0);
}

TEST(WorkingStage, MissedEpochMovesTheScheduleOn)
{
    // The fix at 3.0 s is withheld, so at least one epoch must pass without an update while the
    // later ones carry on.
    const VelRun r = runLaser(SMI230, 1000.0, 6.0, 3.0);
    EXPECT_GE(r.movesOn, 1);
    EXPECT_GE(r.updates, 25);
}

TEST(WorkingStage, DelayedVelocityUpdateAcrossTheWeek)
{
    // The run starts 2 s before the week ends, leaving 4 s or 20 epochs after it, of which 18 must
    // be updated.
    const VelRun r = runLaser(SMI230, 604800.0 - 2.0, 6.0);
    EXPECT_GE(r.updatesAfterWeek, 18);
    EXPECT_GE(r.updates, 27);
    EXPECT_EQ(r.movesOn, 0);  // not even the epoch at the crossing is lost
}

TEST(WorkingStage, NoDelayedUpdateWithOtherImus)
{
    const VelRun r = runLaser(ICM42688, 1000.0, 2.0);
    EXPECT_EQ(r.updates, 0);
    EXPECT_EQ(mainloop.VelUpdatePhase, 0);
}
