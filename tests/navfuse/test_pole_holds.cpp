// The held poses after quick moves, from a second pole simulation built from
// the physics alone (pole_physics.h), through the library's public header
// and the receiver's restart rule: every hold epoch is valid and lies within
// 5 cm of the true tip with MEMS and receiver errors (within 5 mm without),
// also when the poses are reached in 0.4 s (about 225 deg/s and 5.1 g, the
// accelerometer within its range).
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "pole_holds.h"

namespace {

using polephys::Config;
using polephys::Mat3;
using polephys::PoleRun;
using polephys::Record;
using polephys::Routine;
using polephys::Vec3;
using poleholds::Holds;
using poleholds::Unit;
using poleholds::addErrors;
using poleholds::kAccRangeG;
using poleholds::kSmi130Sca3300;
using poleholds::kSmi230;
using poleholds::poleOf;
using poleholds::runHolds;

const double kPi = 3.14159265358979323846, kDeg = kPi / 180.0;

struct HoldCase {
    const char *name;
    const Unit *unit;
    double move;  // s from one pose to the next (the routine's is 3 s)
    bool errors;
    double imuPhase, gnssLatency;  // s
    double bound;       // m: no valid hold epoch further from the tip
    double minForceG;   // the moves reach this specific force at least
};

void PrintTo(const HoldCase &c, std::ostream *os) { *os << c.name; }

class PoleHolds : public ::testing::TestWithParam<HoldCase>
{
};

TEST_P(PoleHolds, ValidHoldEpochsLieOnTheTip)
{
    const HoldCase &hc = GetParam();
    Routine routine;
    routine.move = hc.move;
    Config c = poleOf(*hc.unit);
    c.imuPhase = hc.imuPhase;
    c.gnssLatency = hc.gnssLatency;
    if (hc.errors)
        addErrors(c, 7);
    const Holds h = runHolds(*hc.unit, c, routine, hc.bound);
    RecordProperty("hold_rms_um", (int)(h.rms() * 1e6));
    RecordProperty("hold_worst_um", (int)(h.worst * 1e6));
    RecordProperty("peak_rate_dps", (int)h.maxRateDps);
    RecordProperty("peak_force_mg", (int)(h.maxForceG * 1000));
    ASSERT_GE(h.workingFrom, 0.0) << "no working stage";
    EXPECT_LT(h.workingFrom, routine.posesStart());
    EXPECT_EQ(h.restarts, 0);
    // Quick moves come near the accelerometer's range as the library takes
    // it, and stay within it.
    EXPECT_GE(h.maxForceG, hc.minForceG);
    EXPECT_LT(h.maxForceG, kAccRangeG);
    // Every hold epoch is valid, with its quality, and none is off.
    EXPECT_GT(h.valid, 110);
    EXPECT_EQ(h.invalid, 0);
    EXPECT_LT(h.worstQuality, 99u);
    EXPECT_EQ(h.over, 0) << "of " << h.valid << "; the worst " << h.worst << " m at "
                         << h.worstAt << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PoleHolds,
    ::testing::Values(
        // The routine as it is, with errors and the epochs behind the samples.
        HoldCase{"NormalSpeedWithErrors", &kSmi230, 3.0, true, 0.004, 0.012, 0.05, 0.0},
        HoldCase{"FourTimesQuickerWithErrors", &kSmi230, 0.75, true, 0.004, 0.012, 0.05, 0.0},
        // Poses reached in 0.4 s: turns of 5 to 39 degrees and twists of up
        // to 25, about 225 deg/s and 5.1 g at the most. Without errors the
        // tip comes out within a millimetre.
        HoldCase{"QuickMoves", &kSmi230, 0.4, false, 0.0, 0.0, 0.005, 4.5},
        HoldCase{"QuickMovesWithErrors", &kSmi230, 0.4, true, 0.004, 0.012, 0.05, 4.5},
        HoldCase{"QuickMovesOlderImuWithErrors", &kSmi130Sca3300, 0.4, true, 0.004, 0.012, 0.05,
                 4.5}),
    [](const ::testing::TestParamInfo<HoldCase> &i) { return std::string(i.param.name); });

// The simulation against itself: in every hold the accelerometer's mean
// points straight up through the true attitude with normal gravity's size,
// and over every move the rotation integrated from the gyro samples is the
// true one.
TEST(PoleHoldsSimulation, SamplesAgreeWithTheTrueAttitude)
{
    Routine routine;
    routine.move = 0.4;
    const Config c = poleOf(kSmi230);
    PoleRun run(c, routine);
    Vec3 fSum = Vec3::Zero();
    int fN = 0, held = -1, moveTo = -1, checkedMoves = 0, checkedHolds = 0;
    // The mean specific force of a hold, through the true attitude: straight
    // up, normal gravity at 30 degrees latitude (9.7931 m/s^2) in g. The
    // board's counts (1/4096 g) leave up to 0.01 degrees.
    const auto checkHold = [&]() {
        const Vec3 m = fSum / fN;
        EXPECT_LT(acos(m.z() / m.norm()) / kDeg, 0.02) << "hold " << held;
        EXPECT_NEAR(m.norm(), 9.7931 / 9.80665, 2e-4) << "hold " << held;
        checkedHolds++;
        fSum.setZero();
        fN = 0;
    };
    Eigen::Quaterniond turned = Eigen::Quaterniond::Identity();
    Mat3 C0 = Mat3::Identity();
    Vec3 wPrev = Vec3::Zero();
    double tPrev = 0;
    for (;;) {
        const Record &rec = run.next();
        if (rec.t > routine.end())
            break;
        if (rec.type != 'B')
            continue;
        const Vec3 w = polephys::bodyFromChip(c.gyroAxes, rec.imu.gyro) * kDeg;
        const Vec3 f = polephys::bodyFromChip(c.accAxes, rec.imu.acc);
        const int k = routine.heldPose(rec.t), at = routine.poseAt(rec.t);
        if (k >= 0) {
            held = k;
            fSum += rec.Cbn * f;
            fN++;
        } else if (held >= 0) {
            checkHold();
            held = -1;
        }
        // The body's turn from the start of a move into the hold after it:
        // the rate taken as linear between samples, in tenths of a step.
        if (moveTo >= 0) {
            const int parts = 10;
            for (int i = 0; i < parts; i++) {
                const double u = (i + 0.5) / parts;
                const Vec3 dtheta = (wPrev * (1 - u) + w * u) * ((rec.t - tPrev) / parts);
                if (dtheta.norm() > 0)
                    turned = turned * Eigen::Quaterniond(
                                          Eigen::AngleAxisd(dtheta.norm(), dtheta.normalized()));
            }
            if (k == moveTo) {
                // Within the Earth's turn over the move (0.003 degrees) and
                // what the rate between samples leaves (0.01 degrees).
                const Eigen::AngleAxisd miss(
                    Mat3(turned.toRotationMatrix().transpose() * C0.transpose() * rec.Cbn));
                EXPECT_LT(miss.angle() / kDeg, 0.03) << "move to pose " << k;
                checkedMoves++;
                moveTo = -1;
            }
        }
        if (moveTo < 0 && at >= 1 && k < 0 && checkedMoves == at - 1) {
            moveTo = at;
            turned = Eigen::Quaterniond::Identity();
            C0 = rec.Cbn;
        }
        wPrev = w;
        tPrev = rec.t;
    }
    if (held >= 0)
        checkHold();
    EXPECT_EQ(checkedHolds, Routine::kPoses);
    EXPECT_EQ(checkedMoves, Routine::kPoses - 1);
}

}  // namespace
