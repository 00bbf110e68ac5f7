// The conventions of the navigation core that the tilt logic relies on:
// attitude to matrix and back, the rotation-vector series, the axis letters,
// the units, levelling, the position matrix and the guarded atan2. Each is
// checked against Eigen or a value computed another way.
#include <gtest/gtest.h>

#include <math.h>

#include <Eigen/Geometry>

#include "INSMath.h"
#include "SINS.h"
#include "navfuse_test_util.h"

namespace {

using Eigen::AngleAxisd;
using Eigen::Matrix3d;
using Eigen::Vector3d;

// Body right-forward-up to navigation east-north-up: yaw about up
// (counter-clockwise from north), then pitch about right, then roll about
// forward.
Matrix3d enuFromAtt(double pitch, double roll, double yaw)
{
    return (AngleAxisd(yaw, Vector3d::UnitZ()) * AngleAxisd(pitch, Vector3d::UnitX()) *
            AngleAxisd(roll, Vector3d::UnitY()))
        .toRotationMatrix();
}

double maxDiff(const CMat3 &m, const Matrix3d &e)
{
    const double *p = &m.m00;
    double d = 0.0;
    for (int i = 0; i < 9; i++)
        d = std::max(d, fabs(p[i] - e(i / 3, i % 3)));
    return d;
}

const double kAtts[][3] = {
    {0.0, 0.0, 0.0},     {0.1, 0.2, 0.3},      {-0.5, 1.2, -2.0}, {1.5, -3.0, 3.1},
    {-1.5, 2.9, -3.1},   {0.3, -0.4, 1.5708},  {0.01, 0.0, -1.0}, {-0.2, -1.57, 2.5},
};

}  // namespace

TEST(CoreConventions, AttitudeMatrixAndBack)
{
    for (const auto &a : kAtts) {
        const CVect3 att(a[0], a[1], a[2]);
        const CMat3 C = a2mat(att);
        EXPECT_LT(maxDiff(C, enuFromAtt(a[0], a[1], a[2])), 1e-15);
        EXPECT_LT(maxDiff(q2mat(a2qua(att)), enuFromAtt(a[0], a[1], a[2])), 1e-15);
        EXPECT_VEC_NEAR(m2att(C), att, 1e-12);
        EXPECT_VEC_NEAR(q2att(a2qua(att)), att, 1e-12);
    }
    // The forward axis at a yaw of 90 degrees points west.
    const CVect3 fwd = a2mat(CVect3(0.0, 0.0, M_PI / 2)) * CVect3(0.0, 1.0, 0.0);
    EXPECT_VEC_NEAR(fwd, CVect3(-1.0, 0.0, 0.0), 1e-15);
}

TEST(CoreConventions, NorthEastDownAttitudeMatrix)
{
    for (const auto &a : kAtts) {
        const Matrix3d e = (AngleAxisd(a[2], Vector3d::UnitZ()) *
                            AngleAxisd(a[1], Vector3d::UnitY()) * AngleAxisd(a[0], Vector3d::UnitX()))
                               .toRotationMatrix();
        EXPECT_LT(maxDiff(a2matNEDZYX(CVect3(a[0], a[1], a[2])), e), 1e-15);
    }
}

TEST(CoreConventions, RotationVectorSeriesBelowOneDegree)
{
    const double limit = 0.00030461741978670797;  // one degree, squared
    const Vector3d axis = Vector3d(1.0, -2.0, 0.5).normalized();
    for (double sq : {0.0, 1e-12, 1e-6, limit * (1 - 1e-12), limit, limit * 1.5, 0.04, 1.0}) {
        const double th = sqrt(sq);
        const CVect3 rv(axis.x() * th, axis.y() * th, axis.z() * th);
        const CQuat q = rv2q(rv);
        double c, s;
        if (sq < limit) {
            c = 1.0 - sq / 8.0 + sq * sq / 384.0;
            s = 0.5 - sq / 48.0 + sq * sq / 3840.0;
        } else {
            c = cos(th / 2);
            s = sin(th / 2) / th;
        }
        EXPECT_EQ(q.q0, c) << sq;
        EXPECT_NEAR(q.q1, s * rv.x, 1e-17) << sq;
        // Both forms agree with the exact rotation.
        const Eigen::Quaterniond e(AngleAxisd(th, axis));
        EXPECT_NEAR(q.q0, e.w(), 1e-15);
        EXPECT_NEAR(q.q3, e.z(), 1e-15);
    }
}

TEST(CoreConventions, AxisLetters)
{
    // For each text: where the IMU's x, y, z go in right-forward-up.
    const struct {
        const char *axes;
        double rfu[3];  // output of input (1, 2, 3)
        double frd[3];  // forward-right-down output of input (1, 2, 3)
    } rows[] = {
        {"RFU", {1, 2, 3}, {2, 1, -3}},   {"FRD", {2, 1, -3}, {1, 2, 3}},
        {"LBU", {-1, -2, 3}, {-2, -1, -3}}, {"BLD", {-2, -1, -3}, {-1, -2, 3}},
        {"UFR", {3, 2, 1}, {2, 3, -1}},   {"FUL", {-3, 1, 2}, {1, -3, -2}},
    };
    for (const auto &r : rows) {
        CVect3 g(1.0, 2.0, 3.0), a(1.0, 2.0, 3.0);
        IMURFU(&g, &a, r.axes, "RFU");
        EXPECT_VEC_NEAR(g, CVect3(r.rfu[0], r.rfu[1], r.rfu[2]), 0.0) << r.axes;
        EXPECT_VEC_NEAR(a, CVect3(1.0, 2.0, 3.0), 0.0) << r.axes;
        CVect3 g2(1.0, 2.0, 3.0), a2(1.0, 2.0, 3.0);
        IMURFU(&g2, &a2, "RFU", r.axes);
        EXPECT_VEC_NEAR(a2, CVect3(r.rfu[0], r.rfu[1], r.rfu[2]), 0.0) << r.axes;
        CVect3f f(1.0f, 2.0f, 3.0f);
        IMUFRD(&f, r.axes);
        EXPECT_EQ(f.x, r.frd[0]) << r.axes;
        EXPECT_EQ(f.y, r.frd[1]) << r.axes;
        EXPECT_EQ(f.z, r.frd[2]) << r.axes;
    }
}

TEST(CoreConventions, Units)
{
    const struct {
        const char *gu, *au;
        double gs, as;
    } rows[] = {
        {"DEG", "G", glv.deg, 9.8}, {"RAD", "M", 1.0, 1.0}, {"DEG", "M", glv.deg, 1.0},
        {"deg", "g", 1.0, 1.0},     {"", "", 1.0, 1.0},
    };
    for (const auto &r : rows) {
        CVect3 g(1.0, -2.0, 3.0), a(0.5, 0.0, -1.0);
        IMUUnits(&g, &a, r.gu, r.au, 9.8);
        EXPECT_VEC_NEAR(g, CVect3(1.0, -2.0, 3.0) * r.gs, 1e-18) << r.gu;
        EXPECT_VEC_NEAR(a, CVect3(0.5, 0.0, -1.0) * r.as, 1e-18) << r.au;
    }
    EXPECT_NEAR(glv.deg, M_PI / 180.0, 1e-16);
}

TEST(CoreConventions, Levelling)
{
    CSINS s;
    for (const auto &a : kAtts) {
        const double pitch = a[0], roll = a[1];
        if (fabs(pitch) > 1.5)
            continue;
        // Specific force at rest: gravity's reaction, seen in the body frame.
        const Vector3d fb = enuFromAtt(pitch, roll, a[2]).transpose() * Vector3d(0.0, 0.0, 9.8);
        const CVect3 lev = s.InclinationAngle(CVect3(fb.x(), fb.y(), fb.z()));
        EXPECT_NEAR(lev.x, pitch, 1e-12);
        EXPECT_NEAR(lev.y, roll, 1e-12);
        EXPECT_EQ(lev.z, 0.0);
    }
    // No specific force at all: level, not NaN.
    const CVect3 zero = s.InclinationAngle(CVect3(0.0, 0.0, 0.0));
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
}

TEST(CoreConventions, PositionMatrix)
{
    const double a = 6378137.0, f = 1.0 / 298.257, e2 = f * (2 - f);
    for (double latDeg : {0.0, 30.0, -45.0, 60.5, 89.0}) {
        for (double h : {0.0, 1500.0, -30.0}) {
            const double lat = latDeg * M_PI / 180.0;
            const double w = sqrt(1 - e2 * sin(lat) * sin(lat));
            const double N = a / w, M = a * (1 - e2) / (w * w * w);
            const CMat3 m = p2Mpv(CVect3(lat, 0.3, h));
            EXPECT_NEAR(m.m01 * (M + h), 1.0, 1e-14);
            EXPECT_NEAR(m.m10 * (N + h) * cos(lat), 1.0, 1e-14);
            EXPECT_EQ(m.m22, 1.0);
            EXPECT_EQ(m.m00, 0.0);
            EXPECT_EQ(m.m11, 0.0);
        }
    }
}

TEST(CoreConventions, GuardedAtan2)
{
    EXPECT_EQ(atan2Ex(0.0, 0.0), 0.0);
    EXPECT_EQ(atan2Ex(1e-17, -1e-17), 0.0);
    EXPECT_EQ(atan2Ex(-0.0, -1e-16), 0.0);
    EXPECT_EQ(atan2Ex(1.0, 0.0), M_PI / 2);
    EXPECT_EQ(atan2Ex(0.0, -1.0), M_PI);
    EXPECT_EQ(atan2Ex(3e-16, 0.0), M_PI / 2);
}
