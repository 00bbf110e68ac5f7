// The pole synthesiser checks itself: its records, integrated by the
// strapdown mechanization from the true start, follow the truth, and its
// antenna stays on the sphere about the tip.
#include <gtest/gtest.h>

#include <math.h>

#include "INSRTKConfig.h"
#include "SINS.h"
#include "pole_synth.h"

// Each mounting gets a 60 s run. The IMU records drive a CSINS started from the true state at time
// 0, which is compared with the truth after every step. The GNSS records are checked only for
// geometry and never reach the INS, so its errors build up uncorrected.
TEST(PoleSynth, SwingingPoleRecordsFollowTheTruth)
{
    const synth::ProductArms *arms = synth::findArms(Vinto, SMI230);
    ASSERT_NE(arms, nullptr);
    // The arms are stored in millimetres. The tip lies 1.8 m below the arp point along the third
    // axis, in the same body frame as lvr.
    const synth::V3 lvr(arms->gnss[0] / 1000.0L, arms->gnss[1] / 1000.0L, arms->gnss[2] / 1000.0L);
    const synth::V3 tip(arms->arp[0] / 1000.0L, arms->arp[1] / 1000.0L,
                        arms->arp[2] / 1000.0L - 1.8L);
    // Gyro and accelerometer axis texts; the last pair has an accelerometer
    // mounted apart from the gyro.
    const char *const kAxes[][2] = {{"RFU", "RFU"}, {"FRD", "FRD"}, {"LBU", "LBU"},
                                    {"UBR", "DFL"}};
    for (const auto &ax : kAxes) {
        const char *axes = ax[0], *accAxes = ax[1];
        synth::Config c;
        c.refPos = synth::V3(31 * M_PI / 180, 2.0, 50.0);
        c.lvrGnss = lvr;
        c.axes = axes;
        c.accAxes = accAxes;
        synth::PoleSynth s(c, synth::swingAboutTip(synth::V3(0.03, -0.02, 0.8), tip));
        const traj::Motion m0 = s.truth(0);
        const traj::V3 a0 = traj::cbnToEuler(m0.Cbn);
        CSINS ins;
        ins.Init(CVect3((double)a0.x, (double)a0.y, (double)a0.z),
                 CVect3((double)m0.vn.x, (double)m0.vn.y, (double)m0.vn.z),
                 CVect3((double)m0.pos.x, (double)m0.pos.y, (double)m0.pos.z));
        IMU_MEASUREMENT imu, prev;
        GNSS_MEASUREMENT gnss;
        bool havePrev = false;
        double worstAtt = 0, worstPos = 0, worstSphere = 0;
        const traj::Earth e(c.refPos, traj::V3());
        // Both vectors start at the same origin, so their difference is the distance from tip to
        // antenna. It stays constant while the pole is rigid and its tip fixed.
        const long double radius = traj::norm(tip * -1 + lvr);
        while (s.lastTime() < 60.0L) {
            const char type = s.next(imu, gnss);
            // Latitude and longitude come in degrees and are scaled to metres with the Earth radii
            // at refPos. The distance is taken from refPos, so this check holds only if the tip
            // stands there.
            if (type == 'M') {
                // The antenna on the sphere about the tip.
                const long double dn = (gnss.pos[0] * M_PI / 180 - c.refPos.x) * e.RMh;
                const long double de = (gnss.pos[1] * M_PI / 180 - c.refPos.y) * e.RNh *
                                       cosl(c.refPos.x);
                const long double du = gnss.pos[2] - c.refPos.z;
                worstSphere = std::max(worstSphere,
                                       (double)fabsl(sqrtl(dn * dn + de * de + du * du) - radius));
                continue;
            }
            // The first IMU record only fills prev, because a step needs a sample at both of its
            // ends.
            if (havePrev) {
                // The mean of the two end samples stands for the interval between them: rates of
                // 10 and 12 deg/s are integrated as 11.
                CVect3 w((prev.gyro[0] + imu.gyro[0]) / 2, (prev.gyro[1] + imu.gyro[1]) / 2,
                         (prev.gyro[2] + imu.gyro[2]) / 2);
                CVect3 f((prev.acc[0] + imu.acc[0]) / 2, (prev.acc[1] + imu.acc[1]) / 2,
                         (prev.acc[2] + imu.acc[2]) / 2);
                IMURFU(&w, &f, axes, accAxes);
                IMUUnits(&w, &f, "DEG", "G", 9.80665);
                // The step is a constant, so it must equal the spacing of the synthesiser's IMU
                // records. Otherwise the INS and the truth at lastTime() would belong to different
                // times.
                ins.Update(w, f, 0.01);
                const traj::Motion m = s.truth(s.lastTime());
                worstAtt = std::max(worstAtt, (double)traj::angleBetween(
                                                  traj::eulerToCbn(traj::V3(ins.att.x, ins.att.y,
                                                                            ins.att.z)),
                                                  m.Cbn));
                const long double pn = (ins.pos.x - m.pos.x) * e.RMh,
                                  pe = (ins.pos.y - m.pos.y) * e.RNh * cosl(m.pos.x),
                                  pu = ins.pos.z - m.pos.z;
                worstPos = std::max(worstPos, (double)sqrtl(pn * pn + pe * pe + pu * pu));
            }
            // The raw record is kept, still in chip axes and units, so the conversion above is
            // applied once, to the mean.
            prev = imu;
            havePrev = true;
        }
        EXPECT_LT(worstAtt, 0.01 * M_PI / 180) << axes << " " << accAxes;
        EXPECT_LT(worstPos, 0.02) << axes << " " << accAxes;
        EXPECT_LT(worstSphere, 0.001) << axes << " " << accAxes;
    }
}
