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

// Strapdown navigation state: attitude, velocity and position in the local
// east-north-up frame, the IMU error compensation, the lever arms of the
// receiver and the error transition blocks the filters are built from.
class CSINS
{
public:
    double ts;  // interval of the last accepted update (s)
    double tk;  // sum of the accepted intervals (s)
    CEarth earth;
    CIMU imu;
    CQuat qb2n;
    CMat3 Cb2n, Cn2b;
    CMat3 Kg, Ka;  // gyro and accelerometer scale-factor/misalignment
    CVect3 wib, fb, fn, an, web;
    CVect3 att, vn, pos;
    CVect3 eb, db;  // gyro (rad/s) and accelerometer (m/s^2) biases
    // Error dynamics: attitude rows from attitude, velocity and position
    // error; velocity rows likewise; position rows from velocity and position.
    CMat3 Maa, Mav, Map, Mva, Mvv, Mvp, Mpv, Mpp;
    CVect3 lvr;        // IMU to GNSS antenna
    CVect3 vnL, posL;  // antenna velocity and position
    CMat3 CW;          // Cb2n askew(web): lever arm to velocity offset
    CMat3 MpvCb2n;     // body lever arm to position offset
    CVect3 lvrPole;    // IMU to the rod tip
    CVect3 lvrLaser;   // IMU to the laser reference point

    CSINS();
    // Sets attitude, velocity and position, the product's lever arms, and
    // refreshes the Earth model, the transition blocks and the antenna values.
    void Init(CVect3 att0, CVect3 vn0, CVect3 pos0);
    // One mechanization step from body rate wm (rad/s) and specific force vm
    // (m/s^2) held over ts; -1 without any change when ts < 1e-6 s.
    int Update(const CVect3 &wm, const CVect3 &vm, double ts);
    // Recomputes the eight transition blocks.
    void etm();
    // Takes lv as the antenna lever arm unless it is zero, then refreshes the
    // antenna velocity and position.
    void lever(const CVect3 &lv);
    // Levelling angles (pitch, roll, 0) from one specific force at rest.
    CVect3 InclinationAngle(const CVect3 &f) const;
};

// Difference of two positions (latitude, longitude rad, height m) with the
// longitude difference taken the short way round, so the date line is no
// edge.
inline CVect3 PosDiff(const CVect3 &a, const CVect3 &b)
{
    CVect3 d = a - b;
    const double pi = 3.14159265358979323846;
    if (d.y > pi)
        d.y -= 2 * pi;
    else if (d.y <= -pi)
        d.y += 2 * pi;
    return d;
}

// The main navigation state, the side filter's state and the reserve copy of
// the main state (defined with the tilt-compensation logic's other globals).
extern CSINS ins, ins_sub, ins_reserve;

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
