// The engine's prediction fed with noise-free samples of known motions: its
// navigation state follows the truth.
#include <gtest/gtest.h>
#include <math.h>

#include "DRNav.h"
#include "dr_test_util.h"

namespace {

using traj::ld;
using traj::V3;

const V3 kRef(0.52, 2.0, 80.0);  // about 30 degrees north

// posTol is in metres and velTol in metres per second, but attTolDeg is in degrees while the
// measured attitude error is in radians, so the check converts before it compares.
struct TruthCase {
    const char *name;
    std::function<traj::Kinematics(ld)> kin;
    double posTol, velTol, attTolDeg;
};

// Level walk north at constant speed with a steady tilt.
std::function<traj::Kinematics(ld)> northAtConstantSpeed(ld speed)
{
    // The attitude matrix is built once and captured by value, so the returned function stays
    // valid after this call ends. Position and its rate must agree: d grows by speed * t and dd is
    // its derivative.
    const traj::M3 C = traj::eulerToCbn(V3(0.03, -0.02, 0.0));
    return [C, speed](ld t) {
        traj::Kinematics k;
        k.Cbn = C;
        k.d = V3(0, speed * t, 0);
        k.dd = V3(0, speed, 0);
        return k;
    };
}

TEST(DrTruth, NoiseFreeMotionsStayWithTheTruthFor60s)
{
    const ld tilted[3] = {0.1L, 0.1L, 1.0L};
    // The axis has to be a unit vector, or the turn rate would be scaled with it. Here n is
    // sqrt(0.01 + 0.01 + 1) = 1.00995.
    const ld n = sqrtl(tilted[0] * tilted[0] + tilted[1] * tilted[1] + tilted[2] * tilted[2]);
    const TruthCase cases[] = {
        {"rest", traj::staticMotion(V3(0.04, -0.03, 0.7)), 1e-3, 1e-4, 0.01},
        {"north at 5 m/s", northAtConstantSpeed(5.0), 0.01, 0.01, 0.01},
        {"turn about a tilted axis", traj::turnMotion(V3(0.1, 0.05, 0.3), V3(tilted[0] / n, tilted[1] / n, tilted[2] / n), 0.3),
         0.01, 0.01, 0.01},
        {"swinging pole",
         traj::swingingPole(V3(0.05, -0.04, 1.1), V3(0, 0, -1.8), 0.06, 2 * M_PI * 0.4, 0.05, 2 * M_PI * 0.3),
         0.01, 0.01, 0.01},
    };
    for (const TruthCase &c : cases) {
        SCOPED_TRACE(c.name);
        drtest::freshEngine();
        traj::Generator gen(kRef, c.kin, drtest::normalGravity);
        drtest::SampleFeed feed(gen, 100.0);
        drtest::startFromTruth(feed);
        // Samples come at 100 Hz, so 6000 of them make 60 s. The loop takes up the feed at sample
        // 4, where startFromTruth leaves it, and ends at sample 6004, which is 60.04 s.
        const long last = 4 + 6000;
        drtest::NavError worst{0, 0, 0};
        for (long k = 4; k <= last; k++) {
            feed.feed();
            // Errors are taken once a second and at the very end, since 6004 is no multiple of
            // 100. Each component keeps its own maximum, so an error that grows and shrinks again
            // still counts.
            if (k % 100 == 0 || k == last) {
                const drtest::NavError e = drtest::compare(drtest::toEngine(gen.at((ld)k / 100)));
                worst.pos = std::max(worst.pos, e.pos);
                worst.vel = std::max(worst.vel, e.vel);
                worst.att = std::max(worst.att, e.att);
            }
        }
        const double t = (double)last / 100.0;
        // This ties the loop counter to the engine's clock, which starts at 200000 s. A sample
        // lost or fed twice would shift the time by 0.01 s and make the comparison with the truth
        // meaningless.
        EXPECT_NEAR(NavState.imu_prev.fiq_time, 200000.0 + t, 1e-6);
        EXPECT_LE(worst.pos, c.posTol);
        EXPECT_LE(worst.vel, c.velTol);
        EXPECT_LE(worst.att * 180 / M_PI, c.attTolDeg);
        printf("%s: worst position %.2e m, velocity %.2e m/s, attitude %.2e deg\n", c.name, worst.pos,
               worst.vel, worst.att * 180 / M_PI);
    }
}

}  // namespace
