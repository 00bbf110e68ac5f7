// Strapdown navigation: the Earth model, IMU pre-integration, the remapping of
// raw IMU axes and units, and sliding-window statistics.
//
// Frames: navigation east-north-up, body right-forward-up; a position is
// (latitude rad, longitude rad, height m), a velocity (east, north, up) m/s.
#ifndef NAVFUSE_SINS_H
#define NAVFUSE_SINS_H

#include <type_traits>

#include "INSMath.h"

// Earth model evaluated at one position and velocity.
class CEarth
{
public:
    double Re, Rp, f, e, e2, wie;
    double sinLat, sinLat2, sinLat4, cosLat, tanLat;
    double RMh, RNh, clRNh, invRMh, invRNh, invClRNh;
    CVect3 pos, vn, wnie, wnen, wnin, gn, gcc;

    // g is accepted for the caller's symmetry; gravity always comes from glv.g0.
    CEarth(double Re, double f, double g);
    void Update(const CVect3 &pos, const CVect3 &vn);
    // Latitude, longitude and height increments of moving with vn for ts seconds.
    CVect3 vn2dpos(const CVect3 &vn, double ts) const;
};

// IMU pre-integration (coning and sculling) and the slots of the latest raw
// IMU record, which the tilt-compensation logic fills.
class CIMU
{
public:
    CVect3 dtheta, dvel, dthetaPrev, dvelPrev;
    CVect3 gyro, acc, temp;
    double time_tag, fiq_time, dt;
    int imu_id;

    CIMU();
    void Update(const CVect3 &wm, const CVect3 &vm);
    // Value at t.y on the line through a at t.x and b at t.z.
    CVect3 DataInterpolation(const CVect3 &a, const CVect3 &b, const CVect3 &t);
    // Value at t.z on the line through a at t.x and b at t.y.
    CVect3 DataPredict(const CVect3 &a, const CVect3 &b, const CVect3 &t);
};

// Axis letters: the first three characters of the text say where the input's
// x, y, z point (R, L, F, B, U, D; case-sensitive). A letter-less position
// leaves its output component 0; a null text counts as an empty one.
void IMURFU(CVect3 *v, const char *axes);
void IMURFU(CVect3 *gyro, CVect3 *acc, const char *gyroAxes, const char *accAxes);
void IMUFRD(CVect3f *v, const char *axes);
// "DEG" turns deg/s into rad/s, "G" multiples of g into m/s^2; any other text
// leaves the vector as it is.
void IMUUnits(CVect3 *gyro, CVect3 *acc, const char *gyroUnit, const char *accUnit, double g);

// Mean and sample variance of the newest samples of one signal, in single
// precision; the window holds 2 to 50 samples.
class CVAR
{
public:
    int idx, len;
    float buf[50];
    float mean, var;

    CVAR(int n, float v);
    float Update(float x);  // returns the new variance
};

// Per-channel means and standard deviations over a sliding window of n
// samples (n at least 3), from running sums. Samples are limited to
// +-100000. An object without storage (default-built, or built with too short
// a window, no channel or failed memory) ignores updates.
class CVARn
{
public:
    int n, channels, idx, filled;
    double **rows;
    double *input, *sum, *sumSq, *mean, *std;
    double factor;

    CVARn();
    CVARn(int n, int channels);
    ~CVARn();
    CVARn(const CVARn &) = delete;
    CVARn &operator=(const CVARn &) = delete;

    void Reset();
    // One sample per channel; 1 when this update completed a pass through
    // the window, else 0.
    int Update(const double *x);
    // The same with the channels as arguments (missing ones count as 0).
    template <class T0, class... T,
              class = typename std::enable_if<std::is_arithmetic<T0>::value>::type>
    int Update(T0 x0, T... rest)
    {
        if (!rows)
            return 0;
        const double v[] = {static_cast<double>(x0), static_cast<double>(rest)...};
        const int given = (int)(sizeof(v) / sizeof(v[0]));
        for (int c = 0; c < channels; c++)
            input[c] = c < given ? v[c] : 0.0;
        return Update(input);
    }
};

#endif
