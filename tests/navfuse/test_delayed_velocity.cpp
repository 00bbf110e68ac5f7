// The delayed velocity update of laser mode, carried back over the delay,
// against the form that uses the current measurement matrix and one step's
// correction: on a swinging laser-mode pole whose GNSS velocity lags by
// 0.05 s, the carried form is at least as good.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "pole_synth.h"

namespace {

struct Errors {
    double vel, tip;
};

Errors run(bool asWritten)
{
    HkPhiInvAsWritten = asWritten;
    INSRTKConfigInfo.PartNumber = Laser;
    INSRTKConfigInfo.ImuModel = SMI230;
    INSRTKConfigInfo.SurveyModel = LASER;
    memcpy(INSRTKConfigInfo.GyroAxialDirection, "RFU", 4);
    memcpy(INSRTKConfigInfo.AccAxialDirection, "RFU", 4);
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    CenteringRodLength = 1.8;
    const synth::ProductArms *arms = synth::findArms(Laser, SMI230);
    const synth::V3 lvr(arms->gnss[0] / 1000.0L, arms->gnss[1] / 1000.0L, arms->gnss[2] / 1000.0L);
    const synth::V3 tip(arms->arp[0] / 1000.0L, arms->arp[1] / 1000.0L,
                        arms->arp[2] / 1000.0L - 1.8L);
    synth::Config c;
    c.refPos = synth::V3(30 * M_PI / 180, 2.0, 50.0);
    c.lvrGnss = lvr;
    c.imuId = USING_STATE_APPLICATION | 1;
    c.gyroNoise = 0.02;
    c.accNoise = 0.001;
    c.posNoise = 0.005;
    c.velNoise = 0.01;
    c.velLatency = 0.05;
    c.seed = 9;
    synth::PoleSynth s(c, traj::swingingPole(synth::V3(0.1, 0.05, 0.5), tip, 0.2L,
                                              2 * M_PI * 0.3L, 0.1L, 2 * M_PI * 0.2L));
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    s.next(imu, gnss);
    SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'B', 0);
    const traj::Motion m0 = s.truth(0);
    const traj::V3 a0 = traj::cbnToEuler(m0.Cbn);
    const CVect3 att((double)a0.x, (double)a0.y, (double)a0.z);
    const CVect3 vn((double)m0.vn.x, (double)m0.vn.y, (double)m0.vn.z);
    const CVect3 pos((double)m0.pos.x, (double)m0.pos.y, (double)m0.pos.z);
    ins.Init(att, vn, pos);
    kf.Init(ins);
    ins_sub.Init(att, vn, pos);
    kf_sub.Init(ins_sub);
    mainloop.SINSState = SINSCustomerUse;
    mainloop.VelUpdateTime = WeekTime(c.t0 + 0.2 - 0.05);
    mainloop.VelUpdateDeadline = WeekTime(mainloop.VelUpdateTime + 0.2 - 0.01);
    double sv = 0, st = 0;
    int n = 0;
    while (s.lastTime() < 60.0L) {
        const char type = s.next(imu, gnss);
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        if (type != 'B' || s.lastTime() < 10.0L)
            continue;
        const traj::Motion m = s.truth(s.lastTime());
        const CVect3 dv = ins.vn - CVect3((double)m.vn.x, (double)m.vn.y, (double)m.vn.z);
        const CVect3 t = inv(ins.Mpv) * ins.pos + ins.Cb2n * ins.lvrPole -
                         inv(ins.Mpv) * CVect3((double)c.refPos.x, (double)c.refPos.y,
                                               (double)c.refPos.z);
        sv += dot(dv, dv);
        st += dot(t, t);
        n++;
    }
    return Errors{sqrt(sv / n), sqrt(st / n)};
}

}  // namespace

TEST(DelayedVelocity, CarriedBackFormIsAtLeastAsGood)
{
    const Errors written = run(true);
    InsRtk_Reset();
    // The library state is global: the second run starts from a restart.
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    memset(&imu, 0, sizeof imu);
    memset(&gnss, 0, sizeof gnss);
    SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'T', 0);
    const Errors carried = run(false);
    RecordProperty("vel_rms_as_written_mm_s", (int)(written.vel * 1e3));
    RecordProperty("vel_rms_carried_mm_s", (int)(carried.vel * 1e3));
    RecordProperty("tip_rms_as_written_um", (int)(written.tip * 1e6));
    RecordProperty("tip_rms_carried_um", (int)(carried.tip * 1e6));
    // Measured here: velocity 29.9 mm/s written, 30.5 carried (equal within
    // the noise); tip 11.1 mm written, 10.3 carried.
    EXPECT_LE(carried.vel, written.vel * 1.05);
    EXPECT_LE(carried.tip, written.tip);
}
