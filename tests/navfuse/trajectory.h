// Test trajectory generator, in long double and independent of the library:
// exact gyro and accelerometer increments at the IMU rate for a known motion,
// and the true navigation state at each sample.
//
// Frames as in the receiver: navigation east-north-up, body right-forward-up,
// position (latitude rad, longitude rad, height m). The Earth is the ellipsoid
// with normal gravity that the strapdown mechanization models, so a perfect
// mechanization reproduces the truth exactly.
#ifndef NAVFUSE_TRAJECTORY_H
#define NAVFUSE_TRAJECTORY_H

#include <functional>

namespace traj {

typedef long double ld;

struct V3 {
    ld x, y, z;
    V3() : x(0), y(0), z(0) {}
    V3(ld a, ld b, ld c) : x(a), y(b), z(c) {}
    ld operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};
V3 operator+(const V3 &a, const V3 &b);
V3 operator-(const V3 &a, const V3 &b);
V3 operator*(const V3 &a, ld f);
V3 cross(const V3 &a, const V3 &b);
ld dot(const V3 &a, const V3 &b);
ld norm(const V3 &a);

struct M3 {
    ld a[3][3];
    static M3 identity();
};
M3 operator*(const M3 &m, const M3 &n);
V3 operator*(const M3 &m, const V3 &v);
M3 transpose(const M3 &m);
M3 skew(const V3 &v);
M3 rotation(const V3 &axis, ld angle);  // about a unit axis, right-handed
// Body-to-navigation matrix of (pitch, roll, yaw): Rz(yaw) Rx(pitch) Ry(roll).
M3 eulerToCbn(const V3 &att);
V3 cbnToEuler(const M3 &C);
// Rotation angle between two rotation matrices.
ld angleBetween(const M3 &A, const M3 &B);

// Quaternion, scalar first.
struct Q {
    ld q0, q1, q2, q3;
};
Q operator*(const Q &a, const Q &b);
Q axisAngle(const V3 &axis, ld angle);
Q matToQuat(const M3 &C);

// Normal gravity (magnitude, m/s^2) at latitude lat and height h; the Earth
// model's own series when none is given.
typedef ld (*GravityFn)(ld lat, ld h);

// Earth model.
struct Earth {
    static const ld Re, f, wie, g0, e2;
    ld RMh, RNh, dRMdLat, dRNdLat;
    V3 wnie, wnen, gn;
    Earth(const V3 &pos, const V3 &vn, GravityFn gravity = nullptr);
};

// One instant of the motion.
struct Motion {
    M3 Cbn;    // body to navigation
    V3 wnb;    // body rate relative to the navigation frame, body axes
    V3 pos;    // latitude, longitude, height
    V3 vn;     // velocity east, north, up
    V3 an;     // d vn / dt
    V3 wib;    // body rate relative to inertial space, body axes
    V3 fb;     // specific force, body axes
};

// A trajectory gives the attitude, the body rate relative to the navigation
// frame and the offset d (east, north, up metres, with its first and second
// derivatives) of the body from a reference point; the generator turns the
// offset into position, velocity and acceleration on the ellipsoid.
struct Kinematics {
    M3 Cbn;
    V3 wnb;
    V3 d, dd, ddd;
};

class Generator
{
public:
    // gravity: another normal-gravity model for the specific force.
    Generator(const V3 &refPos, std::function<Kinematics(ld)> kin, GravityFn gravity = nullptr);
    Motion at(ld t) const;
    // Mean rate and specific force over [t0, t0 + ts]: the exact gyro and
    // accelerometer increments divided by ts.
    void increments(ld t0, ld ts, double wm[3], double vm[3]) const;

private:
    V3 ref;
    std::function<Kinematics(ld)> kin;
    GravityFn gravity;
};

// Motions.
std::function<Kinematics(ld)> staticMotion(const V3 &att);
// Constant-rate turn about a navigation-frame unit axis, in place.
std::function<Kinematics(ld)> turnMotion(const V3 &att0, const V3 &axisN, ld rate);
// A pole whose tip stays at the reference point: the body, at lever arm
// `tip` (body axes) above the tip, swings about its own x axis with
// amplitude a1 and angular frequency w1 and about its y axis with a2, w2,
// starting from the attitude att0.
std::function<Kinematics(ld)> swingingPole(const V3 &att0, const V3 &tip, ld a1, ld w1, ld a2, ld w2);
// A pole turned with the attitude C(t) about its tip, which stays at the
// reference point (the body at lever arm `tip`, body axes, above the tip); the
// body rate and its derivative are taken from C by central differences.
std::function<Kinematics(ld)> aboutTip(const std::function<M3(ld)> &C, const V3 &tip);

}  // namespace traj

#endif
