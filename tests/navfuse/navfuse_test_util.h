// Helpers shared by the fusion library's tests.
#ifndef NAVFUSE_TEST_UTIL_H
#define NAVFUSE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <random>

#include "INSMath.h"

// Seeded generator so that every run draws the same "random" cases.
struct TestRng {
    // One stream serves all the draws, so an extra draw anywhere changes every later case of the
    // same test.
    std::mt19937_64 gen;
    explicit TestRng(unsigned seed = 12345) : gen(seed) {}
    double uni(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
    CVect3 vec(double lo, double hi) { return CVect3(uni(lo, hi), uni(lo, hi), uni(lo, hi)); }
    // A unit quaternion, uniform over rotations.
    CQuat quat()
    {
        // Four independent normals have no preferred direction in four dimensions, so scaling them
        // to unit length is uniform; uniform draws from a box would favour its corners.
        std::normal_distribution<double> n(0.0, 1.0);
        CQuat q(n(gen), n(gen), n(gen), n(gen));
        double s = std::sqrt(q.q0 * q.q0 + q.q1 * q.q1 + q.q2 * q.q2 + q.q3 * q.q3);
        return CQuat(q.q0 / s, q.q1 / s, q.q2 / s, q.q3 / s);
    }
};

inline double maxAbsDiff(const CVect3 &a, const CVect3 &b)
{
    return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
}

inline double maxAbsDiff(const CMat3 &a, const CMat3 &b)
{
    const double *pa = &a.m00, *pb = &b.m00;
    double d = 0.0;
    for (int i = 0; i < 9; i++)
        d = std::max(d, std::fabs(pa[i] - pb[i]));
    return d;
}

// Compares components, not rotations: q and -q turn alike, yet (1,0,0,0) against (-1,0,0,0) gives
// 2, so signs must be matched first.
inline double maxAbsDiff(const CQuat &a, const CQuat &b)
{
    return std::max({std::fabs(a.q0 - b.q0), std::fabs(a.q1 - b.q1), std::fabs(a.q2 - b.q2),
                     std::fabs(a.q3 - b.q3)});
}

// The overloads let it take vectors, matrices and quaternions alike.
#define EXPECT_VEC_NEAR(a, b, tol) EXPECT_LE(maxAbsDiff((a), (b)), (tol))

#endif
