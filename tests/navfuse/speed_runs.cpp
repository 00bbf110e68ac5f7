// Test-only: the synthetic pole runs of the speed benchmark.
#include "speed_runs.h"

#include <math.h>
#include <string.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "pole_synth.h"

namespace speedruns {

using traj::ld;
using traj::M3;
using traj::V3;

namespace {

// Smooth step from 0 to 1 over [0, 1], with zero rate at both ends.
ld smooth(ld u)
{
    if (u <= 0)
        return 0;
    if (u >= 1)
        return 1;
    // The rate, 1 - cos(2 pi u), and its derivative are both zero at the ends, so neither velocity
    // nor acceleration jumps where the clamped parts take over.
    return u - sinl(2 * M_PI * u) / (2 * M_PI);
}

// Rises over 0.5 s, holds, falls over the last 0.5 s of len.
ld envelope(ld t, ld len)
{
    if (t <= 0 || t >= len)
        return 0;
    if (t < 0.5L)
        return smooth(t / 0.5L);
    // The rise and the fall stay apart only if len is at least 1 s.
    if (t > len - 0.5L)
        return smooth((len - t) / 0.5L);
    return 1;
}

// The guided user: still for 4 s, a 5 s swing, then five cycles of a 6.5 s
// shake and a 100 degree turn.
const ld kStillEnd = 4, kSwingEnd = 9, kCycle = 9.5, kShakeLen = 6.5, kTurnLen = 2;
const int kCycles = 5;
const ld kYaw0 = 0.8L;

M3 guidedAttitude(ld t)
{
    V3 a(0, 0, 0);
    if (t >= kStillEnd && t < kSwingEnd) {
        const ld u = t - kStillEnd, e = envelope(u, kSwingEnd - kStillEnd);
        a.x = 0.15L * e * sinl(2 * M_PI * 0.5L * u);
        a.y = 0.12L * e * sinl(2 * M_PI * 0.35L * u);
    }
    if (t >= kSwingEnd) {
        const ld u = t - kSwingEnd;
        // At t = 30, u is 21, so k = 2 and v = 2: two turns are done (200 degrees) and the third
        // shake is under way.
        const int k = (int)(u / kCycle);
        const ld v = u - k * kCycle;
        a.z = (k < kCycles ? k : kCycles) * (100 * M_PI / 180);
        if (k < kCycles) {
            a.x = 0.3L * envelope(v, kShakeLen) * sinl(2 * M_PI * 0.5L * v);
            a.y = 0.05L * envelope(v, kShakeLen) * sinl(2 * M_PI * 0.6L * v);
            // The turn runs from v = 7 to v = 9. In the next cycle k has grown by one and supplies
            // the same 100 degrees, so the heading does not jump. After the last cycle, at 56.5 s,
            // it stays at 500 degrees from kYaw0.
            a.z += (100 * M_PI / 180) * smooth((v - kShakeLen - 0.5L) / kTurnLen);
        }
    }
    return traj::eulerToCbn(V3(0, 0, kYaw0 + a.z)) * traj::rotation(V3(1, 0, 0), a.x) *
           traj::rotation(V3(0, 1, 0), a.y);
}

// The guided attitude turned about the rod's tip.
std::function<traj::Kinematics(ld)> guidedAboutTip(const V3 &tip)
{
    return traj::aboutTip(guidedAttitude, tip);
}

void configure(PARTNUMBER part, SURVEYMODEL survey)
{
    INSRTKConfigInfo.PartNumber = part;
    INSRTKConfigInfo.ImuModel = SMI230;
    INSRTKConfigInfo.SurveyModel = survey;
    // Four bytes take the terminating zero along with the three letters.
    memcpy(INSRTKConfigInfo.GyroAxialDirection, "RFU", 4);
    memcpy(INSRTKConfigInfo.AccAxialDirection, "RFU", 4);
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    CenteringRodLength = 1.8;
    // These settings are globals that outlive a run. The free run sets both flags to 1 after this
    // call, so they are cleared here for the run that follows it.
    bInitFast = 0;
    bFreeAlignment = 0;
    ShakeCountTH_Config = 4;
    RotCountTH_Config = 4;
    ShakeCountOnceTH_Config = 5;
    INSRTK_DebugOut = 0;
}

// The table is in millimetres but dz is in metres: {38, 10, -38} with dz = -1.8 gives (0.038,
// 0.010, -1.838), the foot of a 1.8 m rod.
V3 arm(const int mm[3], ld dz = 0) { return V3(mm[0] / 1000.0L, mm[1] / 1000.0L, mm[2] / 1000.0L + dz); }

}  // namespace

const char *runName(Run r)
{
    static const char *names[] = {"rod", "laser", "free"};
    return r >= 0 && r < RunCount ? names[r] : "?";
}

// Sets up the library, then hands over the records one by one. Inside the loop it does not call
// SINSMain itself; that is left to call, which may change imu and gnss since next() refills both.
void drive(Run run, const std::function<void(const Record &, IMU_MEASUREMENT &, GNSS_MEASUREMENT &)> &call,
           const std::function<void(const Record &)> &after)
{
    synth::Config c;
    ld end = 0;
    std::function<traj::Kinematics(ld)> kin;
    const synth::ProductArms *arms = nullptr;
    switch (run) {
    case RodRun:
        configure(Vinto, ROD);
        arms = synth::findArms(Vinto, SMI230);
        c.refPos = V3(30 * M_PI / 180, 114 * M_PI / 180, 50.0);
        // The tip is set 12 mm right and 9 mm back of the table's arm, an offset that configure is
        // not given.
        kin = guidedAboutTip(arm(arms->arp, -1.8L) + V3(0.012L, -0.009L, 0));
        end = 66;
        break;
    case LaserRun:
        configure(Laser, LASER);
        arms = synth::findArms(Laser, SMI230);
        c.refPos = V3(30 * M_PI / 180, 2.0, 50.0);
        c.imuId = USING_STATE_APPLICATION | 1;
        c.gyroNoise = 0.02;
        c.accNoise = 0.001;
        c.posNoise = 0.005;
        c.velNoise = 0.01;
        c.velLatency = 0.05;
        c.seed = 9;
        kin = traj::swingingPole(V3(0.1, 0.05, 0.5), arm(arms->arp, -1.8L), 0.2L, 2 * M_PI * 0.3L, 0.1L,
                                 2 * M_PI * 0.2L);
        end = 30;
        break;
    default:
        configure(Vinto, ROD);
        bInitFast = 1;
        bFreeAlignment = 1;
        arms = synth::findArms(Vinto, SMI230);
        c.refPos = V3(30 * M_PI / 180, 2.0, 50.0);
        kin = synth::walk(0.6L, 1.0L, 0.0L, 0.3L, 1.8L);
        end = 40;
        break;
    }
    c.lvrGnss = arm(arms->gnss);
    synth::PoleSynth s(c, kin);

    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    // Restart: the request, then a record without the static mark, which
    // takes the library out of its wait for one.
    memset(&imu, 0, sizeof imu);
    memset(&gnss, 0, sizeof gnss);
    InsRtk_Reset();
    SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'T', 0);
    long index = 0;
    if (run == LaserRun) {
        // The working stage from the truth of the first sample.
        s.next(imu, gnss);
        // This uses up sample 0, so the loop's first record in this run, index 0, is the epoch of
        // t = 0.
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, 'B', 0);
        const traj::Motion m0 = s.truth(0);
        const V3 a0 = traj::cbnToEuler(m0.Cbn);
        const CVect3 att((double)a0.x, (double)a0.y, (double)a0.z);
        const CVect3 vn((double)m0.vn.x, (double)m0.vn.y, (double)m0.vn.z);
        const CVect3 pos((double)m0.pos.x, (double)m0.pos.y, (double)m0.pos.z);
        ins.Init(att, vn, pos);
        kf.Init(ins);
        ins_sub.Init(att, vn, pos);
        kf_sub.Init(ins_sub);
        // The state is set after SINSMain has taken its sample and after the filters are
        // initialised from the truth, so the loop starts in the working stage without an
        // alignment.
        mainloop.SINSState = SINSCustomerUse;
        // This is the second epoch, at 0.2 s, less the 0.05 s velocity latency set above:
        // 100000.15. The deadline is one epoch interval later less 0.01 s: 100000.34.
        mainloop.VelUpdateTime = WeekTime(c.t0 + 0.2 - 0.05);
        mainloop.VelUpdateDeadline = WeekTime(mainloop.VelUpdateTime + 0.2 - 0.01);
    }
    // The time is tested before each record, so the sample that reaches end is still handed over,
    // but its epoch is not.
    while (s.lastTime() < end) {
        const char type = s.next(imu, gnss);
        if (run == RodRun)
            imu.imu_id = (imu.imu_id & 0x0F) |
                         (s.lastTime() < kStillEnd ? USING_STATE_STATIC_ALIGN : USING_STATE_DYNAMIC_ALIGN);
        // The stage is read before the call, so a record that moves the library on is still
        // counted under the stage in which it arrived.
        const int st = mainloop.SINSState;
        const Record rec{type,
                         st == SINSCustomerUse        ? 3
                         : st == SINSDynamicAlignment ? 2
                         : st == SINSCoarseAlignment  ? 1
                                                      : 0,
                         index++};
        call(rec, imu, gnss);
        after(rec);
    }
}

}  // namespace speedruns
