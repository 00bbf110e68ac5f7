// Test-only pole synthesiser: the records a receiver on a surveyor's pole
// hands to the library, built from a known motion (trajectory.h) and not from
// the library's code. IMU records come in the IMU's own axes (any axis text)
// in deg/s and g; GNSS epochs carry the antenna position, its north-east-down
// velocity and packed variances.
#ifndef NAVFUSE_POLE_SYNTH_H
#define NAVFUSE_POLE_SYNTH_H

#include <random>
#include <string>

#include "DR_IF.h"
#include "trajectory.h"

namespace synth {

using traj::ld;
using traj::V3;

// Lever arms of a product in millimetres, body right-forward-up from the IMU.
struct ProductArms {
    PARTNUMBER part;
    IMUMODEL imu;
    int gnss[3], arp[3], laser[3];
};
const ProductArms *findArms(PARTNUMBER part, IMUMODEL imu);

// Motions. The pole's tip stays at the reference point for the pole scripts;
// the walks start there.
std::function<traj::Kinematics(ld)> still(const V3 &att);
std::function<traj::Kinematics(ld)> swingAboutTip(const V3 &att0, const V3 &tip);
std::function<traj::Kinematics(ld)> shakeForward(const V3 &att0, const V3 &tip);
std::function<traj::Kinematics(ld)> turnAboutVertical(const V3 &att0, ld rateRad);
// Shaken about the tip (as swingAboutTip) while turning about the vertical
// through the tip at rate (rad/s).
std::function<traj::Kinematics(ld)> shakeAndTurn(const V3 &att0, const V3 &tip, ld rate);
// Level walk at speed (m/s), starting on yaw0 (counter-clockwise from north),
// turning at turnRate (rad/s; 0 for a straight walk, whose speed surges by
// surge m/s at surgeFreq Hz like a walker's gait).
std::function<traj::Kinematics(ld)> walk(ld yaw0, ld speed, ld turnRate, ld surge = 0,
                                         ld surgeFreq = 2);

struct Config {
    V3 refPos;                       // reference point: latitude, longitude (rad), height (m)
    V3 lvrGnss;                      // IMU to antenna, body axes (m)
    std::string axes = "RFU";        // where the IMU's x, y, z point
    std::string accAxes;             // the accelerometer's, when it is another chip
    double imuRate = 100.0;          // Hz
    double gnssRate = 5.0;           // Hz
    double t0 = 100000.0;            // GPS seconds of week of t = 0; wraps at 604800
    uint8_t imuId = 1;               // IMU number, point mark and using state bits
    uint32_t flaggps = 4;            // position type of every epoch
    double gyroNoise = 0.0;          // deg/s, one sigma
    double accNoise = 0.0;           // g
    double posNoise = 0.0;           // m; horizontal, and vertical unless heightNoise
    double heightNoise = -1.0;       // m; below 0: posNoise
    double velNoise = 0.0;           // m/s
    double latency = 0.0;            // s: an epoch describes the motion this much earlier
    double velLatency = 0.0;         // s: and its velocity this much earlier still
    double posSigma = 0.01, velSigma = 0.02;  // reported sigmas
    double heightSigma = -1.0;                // reported vertical sigma; below 0: posSigma
    unsigned seed = 1;
};

class PoleSynth
{
public:
    PoleSynth(const Config &cfg, std::function<traj::Kinematics(ld)> kin);

    // The next record in time order: 'B' with an IMU record (the GNSS record
    // zeroed) or 'M' with a GNSS epoch (the IMU record zero but for imu_id's
    // upper bits). Epochs come right after the IMU sample of the same time.
    char next(IMU_MEASUREMENT &imu, GNSS_MEASUREMENT &gnss);
    // Time (s from the start) of the record next() gave last.
    ld lastTime() const { return last; }
    double timeTag(ld t) const;

    traj::Motion truth(ld t) const { return gen.at(t); }
    V3 antennaPos(ld t) const;     // latitude, longitude (rad), height
    V3 antennaVelNed(ld t) const;  // north, east, down

    Config cfg;

private:
    traj::Generator gen;
    long imuCount, gnssCount;
    ld last;
    std::mt19937_64 rng;
    double noise(double sigma);
    static void raw(const std::string &axes, const V3 &rfu, double out[3]);
};

}  // namespace synth

#endif
