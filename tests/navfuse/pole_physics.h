// A second pole simulation, built from the physics alone and sharing nothing
// with the pole synthesiser: the tip stays on the ground mark while the user
// turns the pole about it; the attitude is a quaternion integrated at 1 kHz
// from the user's turning rates; the IMU gives what its chips read at each
// sample instant (the body's inertial rate and its specific force, in the
// chips' own axes, as whole counts of the board's 16-bit registers); the
// antenna at the pole's top gives epochs on whole fifths of a GPS second,
// which reach the program after the IMU samples of their latency.
//
// Frames: local level east-north-up, fixed to the Earth at the ground mark;
// body right-forward-up.
#ifndef NAVFUSE_POLE_PHYSICS_H
#define NAVFUSE_POLE_PHYSICS_H

#include <Eigen/Geometry>

#include <deque>
#include <random>
#include <string>
#include <utility>

#include "DR_IF.h"

namespace polephys {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

// The user's routine: held still with the static mark, swung gently about
// the tip, then cycles of shaking the pole back and forth and turning it by
// 100 degrees about the vertical; then five held poses (tilt 0, 5, 15, 30
// and 15 degrees towards 0, 0, 90, 200 and 315 degrees from the user's
// heading), each reached in `move` seconds and held for `hold` seconds. The
// pole reaches a pose by a turn about a fixed axis while the user's hands
// twist it about its own axis (to 10, -10, 15 and -5 degrees from the
// heading in poses 1 to 4), so that the body's rate turns during the move.
struct Routine {
    static constexpr double kStill = 4.0, kSwingEnd = 9.0;
    static constexpr double kCycle = 9.5, kShake = 6.5, kTurnAt = 7.0, kTurn = 2.0;
    static constexpr int kPoses = 5;
    int cycles = 4;
    double move = 3.0, hold = 5.0;
    double posesStart() const { return kSwingEnd + cycles * kCycle; }
    double end() const { return posesStart() + kPoses * (move + hold); }
    // Tilt, its azimuth from the user's heading and the twist, degrees.
    static void pose(int k, double &tiltDeg, double &azDeg, double &twistDeg);
    // The pose being reached or held at t, or -1 before the poses.
    int poseAt(double t) const;
    // The pose held at t (from 0.2 s after its move), or -1.
    int heldPose(double t) const;
    bool staticMark(double t) const { return t < kStill; }
};

// What the sensors and the receiver add to the truth.
struct Errors {
    double gyroNoise = 0.0;  // deg/s per sample, one sigma
    double accNoise = 0.0;   // g per sample
    double gyroBias[3] = {0, 0, 0};  // deg/s, chip axes
    double accBias[3] = {0, 0, 0};   // g, chip axes
    // Scale factors and cross-axis sensitivity, body axes.
    Mat3 gyroMatrix = Mat3::Identity(), accMatrix = Mat3::Identity();
    double posNoise = 0.0, heightNoise = 0.0;  // m, one sigma
    unsigned seed = 1;
};

struct Config {
    double latDeg = 30.0, lonDeg = 114.0, height = 50.0;  // the ground mark
    double t0 = 100000.0;  // GPS seconds of week at t = 0
    Vec3 tip = Vec3::Zero();      // IMU to the rod tip, body axes (m)
    Vec3 antenna = Vec3::Zero();  // IMU to the antenna, body axes (m)
    double yaw0Deg = 40.0;  // heading of the body's forward axis at the start
    // Chip axes ("UBR": the chip's x points up, y back, z right) and the
    // board's count sizes (deg/s and g per count of a signed 16-bit value).
    std::string gyroAxes = "UBR", accAxes = "UBR";
    double gyroLsb = 0.030515715593530668, accLsb = 1.0 / 4096.0;
    // Samples every 10 ms, the first imuPhase (whole milliseconds) after a
    // whole epoch.
    double imuPhase = 0.0;
    // The epoch of time T reaches the program after the last IMU sample at
    // or before T + gnssLatency.
    double gnssLatency = 0.0;
    double posSigma = 0.01, heightSigma = 0.015;  // reported (m)
    Errors err;
};

// One record in the order in which the program hands them to the library.
struct Record {
    char type = 0;  // 'B' IMU sample, 'M' GNSS epoch
    double t = 0;   // its instant (s from the start)
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    Mat3 Cbn;         // the true attitude at that instant, body to level
    Vec3 antennaEnu;  // an epoch's position as reported, east-north-up from the tip (m)
};

// The body vector of a vector given in the chip axes of an axis text.
Vec3 bodyFromChip(const std::string &axes, const double v[3]);

class PoleRun
{
public:
    PoleRun(const Config &cfg, const Routine &routine);
    // The next record; the IMU record of an epoch carries only the marks.
    const Record &next();
    const Config cfg;
    const Routine routine;
    // Largest specific force (its largest chip axis, g) and turning rate
    // (deg/s) so far, and since the first move towards a pose.
    double maxForceG = 0.0, maxRateDps = 0.0;
    double posesForceG = 0.0, posesRateDps = 0.0;

private:
    void rates(double t, const Eigen::Quaterniond &q, Vec3 &w, Vec3 &dw) const;
    void step();  // one millisecond
    void beginMove(int k);
    void imuSample();
    void epoch();
    void enqueue(const Record &rec, double key);
    Vec3 enuToGeo(const Vec3 &enu) const;  // latitude, longitude (rad), height
    double gauss(double sigma);

    std::mt19937_64 rng;
    long n = 0;  // milliseconds since the start
    Eigen::Quaterniond q;  // body to level
    // The move under way towards a pose: the turn's level axis and angle,
    // the twist, the start.
    int moving = -1;
    Vec3 moveAxis = Vec3::Zero();
    double moveAngle = 0.0, moveTwist = 0.0, moveFrom = 0.0, yawRef = 0.0;
    // Records by the time they reach the program.
    std::deque<std::pair<double, Record>> queue;
    Record out;
    uint8_t lastImuId = 0;
    uint32_t fiq = 0;
};

}  // namespace polephys

#endif
