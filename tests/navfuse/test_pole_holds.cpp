// The held poses after quick moves, from a second pole simulation built from
// the physics alone (pole_physics.h), through the library's public header
// and the receiver's restart rule: every hold epoch is valid and lies within
// 5 cm of the true tip with MEMS and receiver errors (within 5 mm without),
// also when the poses are reached in 0.4 s (about 225 deg/s and 5.1 g, the
// accelerometer within its range).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "DR_IF.h"
#include "manager_restart.h"
#include "pole_physics.h"

namespace {

using polephys::Config;
using polephys::Mat3;
using polephys::PoleRun;
using polephys::Record;
using polephys::Routine;
using polephys::Vec3;

const double kPi = 3.14159265358979323846, kDeg = kPi / 180.0;

// A unit as the receiver describes it: IMU, axis texts, count sizes and the
// lever arms of its table (IMU to antenna and to the mount, mm).
struct Unit {
    IMUMODEL imu;
    const char *accAxes;
    double gyroLsb, accLsb;
    int antenna[3], mount[3];
};
const Unit kSmi230 = {SMI230, "UBR", 0.030515715593530668, 1.0 / 4096.0, {51, 8, 29},
                      {51, 8, -38}};
const Unit kSmi130Sca3300 = {SMI130_SCA3300, "DFL", 1.0 / 65.6, 1.0 / 2700.0, {4, 5, 31},
                             {4, 5, -38}};

// The configuration calls of the receiver's start-up for a unit of no listed
// device family with a 1.8 m rod and no stored rod offsets.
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
    CenteringRodConfigure(1800);
}

// The pole of a unit: the true tip 12 mm right of and 9 mm behind the
// configured one, the antenna where the table has it.
Config poleOf(const Unit &u)
{
    Config c;
    c.tip = Vec3(u.mount[0] / 1000.0 + 0.012, u.mount[1] / 1000.0 - 0.009,
                 u.mount[2] / 1000.0 - 1.8);
    c.antenna = Vec3(u.antenna[0], u.antenna[1], u.antenna[2]) / 1000.0;
    c.accAxes = u.accAxes;
    c.gyroLsb = u.gyroLsb;
    c.accLsb = u.accLsb;
    return c;
}

// MEMS errors: biases of 0.03 deg/s and 3 mg, white noise, scale factors
// and cross-axis sensitivity of a few thousandths (the accelerometer's
// are not among the filter's states); the receiver's position noise of
// 5 mm horizontally and 8 mm vertically.
void addErrors(Config &c, unsigned seed)
{
    polephys::Errors &e = c.err;
    e.gyroNoise = 0.05;
    e.accNoise = 0.0005;
    for (int i = 0; i < 3; i++) {
        e.gyroBias[i] = i == 1 ? -0.03 : 0.03;
        e.accBias[i] = i == 1 ? -0.003 : 0.003;
    }
    e.gyroMatrix << 1.003, 0.002, -0.001, -0.002, 0.998, 0.001, 0.001, 0.002, 1.002;
    e.accMatrix << 0.998, -0.002, 0.001, 0.001, 1.002, 0.002, -0.002, 0.001, 1.001;
    e.posNoise = 0.005;
    e.heightNoise = 0.008;
    e.seed = seed;
}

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
    configureLikeTheReceiver(*hc.unit);
    Routine routine;
    routine.move = hc.move;
    Config c = poleOf(*hc.unit);
    c.imuPhase = hc.imuPhase;
    c.gnssLatency = hc.gnssLatency;
    if (hc.errors)
        addErrors(c, 7);
    PoleRun run(c, routine);

    NAVI_STATE_OUT out;
    int restarts = 0, holdValid = 0, holdInvalid = 0, off = 0;
    unsigned worstQuality = 0;
    double workingFrom = -1, lastRestart = -1, worst = 0, worstAt = -1, sum2 = 0;
    for (;;) {
        const Record &rec = run.next();
        if (rec.t > routine.end())
            break;
        IMU_MEASUREMENT imu = rec.imu;
        GNSS_MEASUREMENT gnss = rec.gnss;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, rec.type, 0);
        if (workingFrom < 0 && out.SINSState == SINSCustomerUse)
            workingFrom = rec.t;
        if (workingFrom >= 0 && managerRestarts(out) &&
            (restarts == 0 || rec.t - lastRestart >= kManagerRestartSpacing)) {
            restarts++;
            lastRestart = rec.t;
            InsRtk_Reset();
            configureLikeTheReceiver(*hc.unit);
        }
        if (rec.type != 'M' || routine.heldPose(rec.t) < 0)
            continue;
        if (!out.bvalid) {
            holdInvalid++;
            continue;
        }
        // The point the controller forms: the epoch's antenna position and
        // the library's correction from the antenna to the tip.
        const double e = (rec.antennaEnu + Vec3(out.Ant2MeasCorrect[0], out.Ant2MeasCorrect[1],
                                                 out.Ant2MeasCorrect[2]))
                             .norm();
        holdValid++;
        off += e > hc.bound ? 1 : 0;
        sum2 += e * e;
        worstQuality = std::max(worstQuality, out.Quality);
        if (e > worst) {
            worst = e;
            worstAt = rec.t;
        }
    }
    RecordProperty("hold_rms_um", (int)(sqrt(sum2 / std::max(1, holdValid)) * 1e6));
    RecordProperty("hold_worst_um", (int)(worst * 1e6));
    RecordProperty("peak_rate_dps", (int)run.maxRateDps);
    RecordProperty("peak_force_mg", (int)(run.maxForceG * 1000));
    ASSERT_GE(workingFrom, 0.0) << "no working stage";
    EXPECT_LT(workingFrom, routine.posesStart());
    EXPECT_EQ(restarts, 0);
    // Quick moves come near the accelerometer's range as the library takes
    // it, and stay within it.
    EXPECT_GE(run.maxForceG, hc.minForceG);
    EXPECT_LT(run.maxForceG, 5.95);
    // Every hold epoch is valid, with its quality, and none is off.
    EXPECT_GT(holdValid, 110);
    EXPECT_EQ(holdInvalid, 0);
    EXPECT_LT(worstQuality, 99u);
    EXPECT_EQ(off, 0) << "of " << holdValid << "; the worst " << worst << " m at " << worstAt
                        << " s";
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
