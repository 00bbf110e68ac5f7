// Helpers of the dead-reckoning engine's tests: the trajectory generator's
// motion in the engine's frames (navigation north-east-down, body
// forward-right-down, rates in rad/s and specific force in m/s^2), samples
// built from it, and a white-box start of the engine from a true state.
#ifndef NAVFUSE_DR_TEST_UTIL_H
#define NAVFUSE_DR_TEST_UTIL_H

#include <stdint.h>

#include "DR.h"
#include "trajectory.h"

namespace drtest {

// GRS80 normal gravity (closed Somigliana form with the second-order height
// correction): the gravity the engine's series models.
traj::ld normalGravity(traj::ld lat, traj::ld h);

// A motion instant in the engine's frames.
struct NedTruth {
    double pos[3];  // latitude, longitude (rad), height (m)
    double vel[3];  // north, east, down
    double Cbn[9];  // forward-right-down body to north-east-down
    double wib[3];  // rad/s, body
    double fb[3];   // m/s^2, body
};
NedTruth toEngine(const traj::Motion &m);

// Loads the engine's defaults, resets it and clears the reuse group.
void freshEngine();

// Samples of a generator at a fixed rate from t = 0, in order. Sample 0 is
// the instantaneous rate and specific force; every later sample is chosen so
// that the trapezoid of it and the sample before gives the exact increments
// of the interval between them (the engine forms its increments that way).
class SampleFeed
{
public:
    SampleFeed(const traj::Generator &gen, double rateHz, double tow0 = 200000.0);
    double time(long k) const { return k / rate; }
    // The next sample (index next()) and its prediction step.
    IMU_MEASUREMENT_DR nextSample();
    void feed(DR_NAVI_STATE_OUT *out = nullptr);
    long next() const { return index; }

    const traj::Generator &gen;
    double rate, tow0;

private:
    long index = 0;
    double wPrev[3] = {0, 0, 0}, fPrev[3] = {0, 0, 0};
};

// Starts the engine from the true state: a reset, four samples (k = 0..3)
// through the uninitialised engine so that the previous-sample slots hold
// real samples, then the navigation state of sample 3 written from the truth,
// the IMU model and the covariance set up, and the engine marked
// initialised. The next sample to feed is 4.
void startFromTruth(SampleFeed &feed);

// Errors of the engine's state against a true instant: position (m, north,
// east, down), velocity (m/s) and the attitude angle (rad).
struct NavError {
    double pos, vel, att;
};
NavError compare(const NedTruth &t);

}  // namespace drtest

#endif
