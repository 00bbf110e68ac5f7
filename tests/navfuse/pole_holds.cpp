// The physics pole simulation through the library, as the receiver runs it.
#include "pole_holds.h"

#include <string.h>

#include <algorithm>

#include "manager_restart.h"

namespace poleholds {

using polephys::Config;
using polephys::Record;
using polephys::Routine;
using polephys::Vec3;

// Count sizes are in deg/s and g. The simulation clamps readings to signed 16 bits, so 1/4096 g
// per count reaches about 8 g, and 1/2700 below about 12.1 g.
const Unit kSmi230 = {SMI230, "UBR", 0.030515715593530668, 1.0 / 4096.0, {51, 8, 29},
                      {51, 8, -38}};
const Unit kSmi130Sca3300 = {SMI130_SCA3300, "DFL", 1.0 / 65.6, 1.0 / 2700.0, {4, 5, 31},
                             {4, 5, -38}};

void configureLikeTheReceiver(const Unit &u)
{
    INSRTKCONFIGINFO ci;
    memset(&ci, 0, sizeof ci);
    ci.nConfig = CONFIG_GYROBIAS | CONFIG_ACCBIAS | CONFIG_PARTNUMBER | CONFIG_IMUMODEL |
                 CONFIG_IMUAXIALDIRECTION | CONFIG_IMUDATAUNIT;
    ci.SurveyModel = ROD;
    ci.GnssModel = Zelna;
    ci.PartNumber = Crale;
    ci.ImuModel = u.imu;
    // The lengths include the terminating zero. The gyro axes are the same for both units, and
    // poleOf leaves gyroAxes at its default, so the two must describe the same mounting.
    memcpy(ci.GyroAxialDirection, "UBR", 4);
    memcpy(ci.AccAxialDirection, u.accAxes, 4);
    memcpy(ci.GyroDataUint, "DEG", 4);
    memcpy(ci.AccDataUint, "G", 2);
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    INSRTKConfigure(&ci);
    ShakeRotationTHConfigure(4, 4, 5);
    INSRTKInitFast(0);
    INSRTKFreeAlignment(1);
    SetINSRTK_LaserModel(ROD);
    // In millimetres; the 1.8 m in poleOf must change with it.
    CenteringRodConfigure(1800);
}

Config poleOf(const Unit &u)
{
    Config c;
    // For kSmi230 this gives (0.063, -0.001, -1.838) m from the IMU, right-forward-up.
    c.tip = Vec3(u.mount[0] / 1000.0 + 0.012, u.mount[1] / 1000.0 - 0.009,
                 u.mount[2] / 1000.0 - 1.8);
    c.antenna = Vec3(u.antenna[0], u.antenna[1], u.antenna[2]) / 1000.0;
    c.accAxes = u.accAxes;
    c.gyroLsb = u.gyroLsb;
    c.accLsb = u.accLsb;
    return c;
}

void addErrors(Config &c, unsigned seed)
{
    polephys::Errors &e = c.err;
    e.gyroNoise = 0.05;
    e.accNoise = 0.0005;
    for (int i = 0; i < 3; i++) {
        // The y axis gets the opposite sign, so the biases are not alike on all axes.
        e.gyroBias[i] = i == 1 ? -0.03 : 0.03;
        e.accBias[i] = i == 1 ? -0.003 : 0.003;
    }
    e.gyroMatrix << 1.003, 0.002, -0.001, -0.002, 0.998, 0.001, 0.001, 0.002, 1.002;
    e.accMatrix << 0.998, -0.002, 0.001, 0.001, 1.002, 0.002, -0.002, 0.001, 1.001;
    e.posNoise = 0.005;
    e.heightNoise = 0.008;
    e.seed = seed;
}

Config reportPole(const Unit &u, double latency, unsigned seed)
{
    Config c = poleOf(u);
    c.imuPhase = 0.004;
    c.gnssLatency = latency;
    addErrors(c, seed);
    return c;
}

Holds runHolds(const Unit &u, const Config &c, const Routine &routine, double bound,
               const RecordWatch &watch)
{
    configureLikeTheReceiver(u);
    polephys::PoleRun run(c, routine);
    NAVI_STATE_OUT out;
    Holds h;
    double lastRestart = -1;
    for (;;) {
        const Record &rec = run.next();
        if (rec.t > routine.end())
            break;
        // SINSMain takes pointers to non-const data, so it gets copies and the watcher sees the
        // record unchanged after the call.
        IMU_MEASUREMENT imu = rec.imu;
        GNSS_MEASUREMENT gnss = rec.gnss;
        if (watch)
            watch(rec, nullptr);
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, rec.type, 0);
        if (watch)
            watch(rec, &out);
        if (h.workingFrom < 0 && out.SINSState == SINSCustomerUse)
            h.workingFrom = rec.t;
        // Errors before the working stage do not count. The first restart needs no spacing; if it
        // comes at 40 s, an error that persists brings the next one at 43 s or later.
        if (h.workingFrom >= 0 && managerRestarts(out) &&
            (h.restarts == 0 || rec.t - lastRestart >= kManagerRestartSpacing)) {
            if (h.restarts == 0)
                h.restartError = out.InsRtkErrorState;
            h.restarts++;
            lastRestart = rec.t;
            InsRtk_Reset();
            // Configured again after the reset, with the same calls as at the start.
            configureLikeTheReceiver(u);
        }
        // Only epochs are scored, and heldPose leaves out the moves and the first 0.2 s of each
        // hold. An epoch that brought a restart is still scored, from the result it got before the
        // reset.
        if (rec.type != 'M' || routine.heldPose(rec.t) < 0)
            continue;
        if (!out.bvalid) {
            h.invalid++;
            continue;
        }
        // The tip is the origin of antennaEnu, so a perfect correction cancels it and the length
        // left is the error. An antenna at (0, 0, 1.867) with a correction of (0, 0, -1.860) is 7
        // mm off.
        const double e = (rec.antennaEnu + Vec3(out.Ant2MeasCorrect[0], out.Ant2MeasCorrect[1],
                                                 out.Ant2MeasCorrect[2]))
                             .norm();
        h.valid++;
        h.over += e > bound ? 1 : 0;
        h.sum2 += e * e;
        h.worstQuality = std::max(h.worstQuality, out.Quality);
        if (e > h.worst) {
            h.worst = e;
            h.worstAt = rec.t;
        }
    }
    h.takePeaks(run);
    return h;
}

}  // namespace poleholds
