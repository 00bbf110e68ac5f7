// The antenna position computed from a ground point, against a computation
// with Eigen rotations and the meridian and prime-vertical radii written out
// for the library's ellipsoid (equatorial radius 6378137 m, flattening
// 1/298.257).
#include <gtest/gtest.h>

#include <math.h>

#include <Eigen/Geometry>

#include "DR_IF.h"

namespace {

using Eigen::AngleAxisd;
using Eigen::Matrix3d;
using Eigen::Vector3d;

const double kPi = 3.14159265358979;

struct Expected {
    Vector3d pos, offset;
};

Expected oracle(const double ground[3], const double att[3], const double armA[3],
                const double armB[3], const double ang[2], double dist)
{
    const double lat = ground[0] / 180.0 * kPi, lon = ground[1] / 180.0 * kPi, h = ground[2];
    const double a = 6378137.0, f = 1.0 / 298.257, e2 = f * (2.0 - f);
    const double w = sqrt(1.0 - e2 * sin(lat) * sin(lat));
    const double RMh = a * (1.0 - e2) / (w * w * w) + h, RNh = a / w + h;
    // Roll about x, pitch about y, yaw about z of the north-east-down form,
    // with the vertical flipped on both sides.
    const double r = att[0] / 180.0 * kPi, p = att[1] / 180.0 * kPi, y = att[2] / 180.0 * kPi;
    const Matrix3d ned = (AngleAxisd(y, Vector3d::UnitZ()) * AngleAxisd(p, Vector3d::UnitY()) *
                          AngleAxisd(r, Vector3d::UnitX()))
                             .toRotationMatrix();
    const Matrix3d T = Vector3d(1.0, 1.0, -1.0).asDiagonal();
    const Matrix3d C = T * ned * T;
    const double a0 = ang[0] / 180.0 * kPi, a1 = ang[1] / 180.0 * kPi;
    const Vector3d beam(sin(a0) * cos(a1), cos(a0) * cos(a1), sin(a1));
    const Vector3d arm = Vector3d(armB[0], armB[1], armB[2]) + dist * beam -
                         Vector3d(armA[0], armA[1], armA[2]);
    const Vector3d off = C * arm;
    Expected e;
    e.offset = off;
    // East over the prime-vertical circle gives longitude, north over the
    // meridian latitude (the offset's x and y fill them in that order).
    e.pos = Vector3d((lat - off.y() / RMh) / kPi * 180.0,
                     (lon - off.x() / (RNh * cos(lat))) / kPi * 180.0, h - off.z());
    return e;
}

}  // namespace

TEST(AntennaPosition, MatchesAnIndependentComputation)
{
    const double grounds[][3] = {{30.5, 114.25, 25.0}, {-33.9, 151.2, 0.0}, {60.0, -0.5, 1200.0},
                                 {0.0, 179.999, -20.0}};
    const double atts[][3] = {{0, 0, 0}, {5, -10, 30}, {-20, 15, 200}, {30, 0, -90}};
    const double arms[][2][3] = {{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
                                 {{0.051, 0.008, 0.029}, {0.051, 0.077, -0.010}},
                                 {{-0.021, -0.013, -0.091}, {0.004, 0.010, 0.072}}};
    const double angs[][2] = {{0, 0}, {1.5, -2.0}, {0, -90}, {45, 10}};
    const double dists[] = {0.0, 1.8, 25.0};
    for (const auto &g : grounds)
        for (const auto &at : atts)
            for (const auto &arm : arms)
                for (const auto &an : angs)
                    for (double d : dists) {
                        double pos[3], off[3];
                        double gg[3] = {g[0], g[1], g[2]}, aa[3] = {at[0], at[1], at[2]};
                        double A[3] = {arm[0][0], arm[0][1], arm[0][2]};
                        double B[3] = {arm[1][0], arm[1][1], arm[1][2]};
                        double ang[2] = {an[0], an[1]};
                        GetGNSSAPCPosition(pos, off, gg, aa, A, B, ang, d);
                        const Expected e = oracle(gg, aa, A, B, ang, d);
                        for (int i = 0; i < 3; i++)
                            EXPECT_NEAR(off[i], e.offset[i], 1e-9);
                        // Degrees to metres: about 1.1e5 m per degree.
                        EXPECT_NEAR(pos[0], e.pos[0], 1e-9 / 1.1e5);
                        EXPECT_NEAR(pos[1], e.pos[1], 1e-9 / 1.1e5);
                        EXPECT_NEAR(pos[2], e.pos[2], 1e-9);
                    }
}

TEST(AntennaPosition, LevelPoleStandsAboveTheGround)
{
    double pos[3], off[3];
    double ground[3] = {45.0, 10.0, 100.0}, att[3] = {0, 0, 0};
    double A[3] = {0.0, 0.0, 0.1}, B[3] = {0.0, 0.0, 0.0}, ang[2] = {0.0, -90.0};
    // The beam points straight down 1.9 m: the antenna is 2.0 m above.
    GetGNSSAPCPosition(pos, off, ground, att, A, B, ang, 1.9);
    EXPECT_NEAR(off[2], -2.0, 1e-12);
    EXPECT_NEAR(pos[2], 102.0, 1e-12);
    EXPECT_NEAR(pos[0], 45.0, 1e-12);
    EXPECT_NEAR(pos[1], 10.0, 1e-12);
}
