// Closed loop from an injected aligned state: a noise-free pole tilted about
// its tip between 0 and 30 degrees, fed through SINSMain at 100 Hz IMU and
// 5 Hz GNSS, keeps its tip estimate on the truth.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"
#include "pole_synth.h"

// Both navigation filters are loaded with the true attitude, velocity and position, so the run
// tests tracking only, not alignment. Records from the synthetic pole then pass through SINSMain
// for 60 s, and at each 'M' record the reported tip is compared with the fixed reference point.
// The worst distance over the whole run has to stay under 5 mm.
TEST(ClosedLoop, TipStaysOnTheTruthWhileTilting)
{
    INSRTKConfigInfo.PartNumber = Vinto;
    INSRTKConfigInfo.ImuModel = SMI230;
    INSRTKConfigInfo.SurveyModel = ROD;
    memcpy(INSRTKConfigInfo.GyroAxialDirection, "RFU", 4);
    memcpy(INSRTKConfigInfo.AccAxialDirection, "RFU", 4);
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    CenteringRodLength = 1.8;
    bInitFast = 1;
    const synth::ProductArms *arms = synth::findArms(Vinto, SMI230);
    const synth::V3 lvr(arms->gnss[0] / 1000.0L, arms->gnss[1] / 1000.0L, arms->gnss[2] / 1000.0L);
    // The tip lies one rod length below the ARP point. The 1.8 here has to equal
    // CenteringRodLength above, or the truth and the library would swing about different points.
    const synth::V3 tip(arms->arp[0] / 1000.0L, arms->arp[1] / 1000.0L,
                        arms->arp[2] / 1000.0L - 1.8L);
    synth::Config c;
    c.refPos = synth::V3(30 * M_PI / 180, 2.0, 50.0);
    c.lvrGnss = lvr;
    c.imuId = USING_STATE_APPLICATION | 1;
    c.posSigma = 0.01;
    // Tilt between 0 and 30 degrees: pitch 15 +- 15 degrees, with some roll.
    synth::PoleSynth s(c, traj::swingingPole(synth::V3(0.2618, 0.0, 0.5), tip, 0.2618L,
                                              2 * M_PI * 0.1L, 0.05L, 2 * M_PI * 0.07L));
    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    // The first sample primes the intake, then the aligned state goes in.
    ASSERT_EQ(s.next(imu, gnss), 'B');
    SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'B', 0);
    const traj::Motion m0 = s.truth(0);
    const traj::V3 a0 = traj::cbnToEuler(m0.Cbn);
    const CVect3 att((double)a0.x, (double)a0.y, (double)a0.z);
    const CVect3 vn((double)m0.vn.x, (double)m0.vn.y, (double)m0.vn.z);
    const CVect3 pos((double)m0.pos.x, (double)m0.pos.y, (double)m0.pos.z);
    ins.Init(att, vn, pos);
    // Each kf takes its start from its ins object, so ins.Init has to run first.
    kf.Init(ins);
    ins_sub.Init(att, vn, pos);
    kf_sub.Init(ins_sub);
    mainloop.SINSState = SINSCustomerUse;
    ASSERT_NEAR(ins.lvrPole.z, (double)tip.z, 1e-12);

    double worst = 0.0;
    int epochs = 0, invalid = 0;
    double maxTilt = 0.0;
    while (s.lastTime() < 60.0L) {
        const char type = s.next(imu, gnss);
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        if (!out.bvalid)
            invalid++;
        if (type != 'M')
            continue;
        epochs++;
        // Inverting Mpv turns radians of latitude and longitude into metres, so the difference is
        // a distance in metres.
        const CVect3 truthTip = inv(ins.Mpv) * CVect3((double)c.refPos.x, (double)c.refPos.y,
                                                      (double)c.refPos.z);
        const double e = norm(CVect3(out.MeasPointPos[0], out.MeasPointPos[1],
                                     out.MeasPointPos[2]) - truthTip);
        worst = std::max(worst, e);
        maxTilt = std::max(maxTilt, out.IncAngle);
    }
    // 60 s at 5 GNSS epochs per second gives 300.
    EXPECT_EQ(epochs, 300);
    EXPECT_EQ(invalid, 0);
    // Without this floor a pole that hardly moved would also pass the error limit.
    EXPECT_GT(maxTilt, 28.0);
    EXPECT_LT(worst, 0.005);
    RecordProperty("worst_tip_error_um", (int)(worst * 1e6));
}
