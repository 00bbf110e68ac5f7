// Constants, 3-vectors, quaternions, 3x3 matrices and attitude conversions,
// checked against closed forms, long-double recomputation and Eigen.
#include <Eigen/Geometry>

#include <cmath>
#include <limits>

#include "navfuse_test_util.h"

namespace {

// Each test feeds the library's operators fixed values or random ones from a seeded TestRng, then
// compares the result with an independent route or an algebraic identity. Attitudes travel between
// angles, matrices and quaternions, and the tests close those loops in several directions, so a
// changed sign or axis order in one conversion shows up as a disagreement with another. A
// tolerance of 0.0 demands exact equality, while small ones leave room for rounding. Where a
// quaternion's sign is arbitrary, the nearer of q and -q is compared.
typedef long double ld;

// ---------------------------------------------------------------------------
// Constants

TEST(Constants, GlvMembersMatchLongDoubleRecomputation)
{
    // Rebuilt from the four defining parameters in extended precision.
    const ld Re = 6378137.0L, f = (ld)(1.0 / 298.257), wie = 7.2921151467e-5L, g0 = 9.7803267714L;
    // With a = Re and b = Rp = (1 - f) * Re, e is sqrt(1 - (b/a)^2), which expands to sqrt(2f -
    // f^2). For f = 1/298.257 that is about 0.0067056 - 0.0000112 = 0.0066944 under the root.
    const ld Rp = (1 - f) * Re, e = sqrtl(2 * f - f * f), ep = sqrtl(Re * Re - Rp * Rp) / Rp;
    // The shortened pi is deliberate input: it is about 1.0e-15 below true pi in relative terms,
    // more than the 4e-16 tolerance, so full pi here would fail the angle rows.
    const ld deg = 3.14159265358979L / 180, hour = 3600, sh = sqrtl(hour);
    const ld mg = g0 / 1000, ug = mg / 1000, arcsec = deg / 3600;
    // The name does more than label a failure: its first letter selects the tolerance below. A new
    // row whose name begins with e would get the looser 1e-13 bound.
    struct {
        const char *name;
        double got;
        ld want;
    } rows[] = {
        {"Re", glv.Re, Re}, {"f", glv.f, f}, {"g0", glv.g0, g0}, {"wie", glv.wie, wie},
        {"e", glv.e, e}, {"e2", glv.e2, e * e}, {"ep", glv.ep, ep}, {"ep2", glv.ep2, ep * ep},
        {"Rp", glv.Rp, Rp}, {"mg", glv.mg, mg}, {"ug", glv.ug, ug}, {"deg", glv.deg, deg},
        {"arcmin", glv.arcmin, deg / 60}, {"arcsec", glv.arcsec, arcsec}, {"hour", glv.hour, hour},
        {"ppm", glv.ppm, 1e-6L}, {"ppmPerSqrtHour", glv.ppmPerSqrtHour, 1e-6L / sh},
        {"degPerSec", glv.degPerSec, deg}, {"degPerHour", glv.degPerHour, deg / hour},
        {"degPerSqrtHour", glv.degPerSqrtHour, deg / sh},
        {"degPerHourPerSqrtHour", glv.degPerHourPerSqrtHour, deg / hour / sh},
        {"ugPerSqrtHour", glv.ugPerSqrtHour, ug / sh}, {"ugPerSqrtHz", glv.ugPerSqrtHz, ug},
        {"mgPerSqrtHz", glv.mgPerSqrtHz, mg}, {"mpsPerSqrtHour", glv.mpsPerSqrtHour, 1 / sh},
        {"mps2PerSqrtHour", glv.mps2PerSqrtHour, 1 / sh},
        {"arcsecPerSqrtHour", glv.arcsecPerSqrtHour, arcsec / sh},
    };
    for (const auto &r : rows) {
        // e and ep come from a difference of near-equal numbers in double:
        // allow for that cancellation, otherwise a few ulps.
        const ld tol = fabsl(r.want) * (r.name[0] == 'e' ? 1e-13L : 4e-16L);
        // The difference is taken in long double so that the reference is not first rounded to
        // double. The bound scales with the expected value, because the rows range from millions
        // of metres to tiny noise units.
        EXPECT_LE(fabsl((ld)r.got - r.want), tol) << r.name;
    }
    // The library's own degree factor, not the double nearest pi/180.
    EXPECT_EQ(glv.deg, 0.017453292519943278);
    // M_PI / 180 is about 0.017453292519943295, some five ulps above the library's factor, so
    // replacing one by the other changes results.
    EXPECT_NE(glv.deg, M_PI / 180);
    EXPECT_DOUBLE_EQ(glv.e2, 0.00669438499958795);
    EXPECT_DOUBLE_EQ(glv.Rp, 6356752.298215968);
}

TEST(Constants, SharedVectorsAndMatrices)
{
    EXPECT_VEC_NEAR(I31, CVect3(1, 1, 1), 0.0);
    EXPECT_VEC_NEAR(O31, CVect3(0, 0, 0), 0.0);
    // The first two elements are 1 / Re, about 1.568e-7, and the third stays 1.
    EXPECT_VEC_NEAR(Ipos, CVect3(1 / 6378137.0, 1 / 6378137.0, 1.0), 0.0);
    EXPECT_VEC_NEAR(qI, CQuat(1, 0, 0, 0), 0.0);
    EXPECT_VEC_NEAR(I33, CMat3(1, 0, 0, 0, 1, 0, 0, 0, 1), 0.0);
    // This also pins the default constructor to all zeros, which the ++Z check in the matrix test
    // depends on.
    EXPECT_VEC_NEAR(O33, CMat3(), 0.0);
}

// ---------------------------------------------------------------------------
// Vectors

TEST(Vect3, ArithmeticAndHelpers)
{
    const CVect3 a(1, -2, 3), b(4, 5, -6);
    // Between two vectors, * is the cross product. Here it gives (12 - 15, 12 + 6, 5 + 8) = (-3,
    // 18, 13).
    EXPECT_VEC_NEAR(a * b, CVect3(-2 * -6 - 3 * 5, 3 * 4 - 1 * -6, 1 * 5 - -2 * 4), 0.0);
    EXPECT_VEC_NEAR(a / b, CVect3(0.25, -0.4, -0.5), 1e-16);
    EXPECT_VEC_NEAR(2.0 * a, a * 2.0, 0.0);
    EXPECT_VEC_NEAR(-a, CVect3(-1, 2, -3), 0.0);
    // norm1 is the largest absolute component, not the sum of them: (-3, 2, -1) gives 3, where a
    // sum would give 6.
    EXPECT_EQ(norm1(CVect3(-3, 2, -1)), 3.0);
    EXPECT_EQ(norm1(CVect3()), 0.0);
    EXPECT_EQ(normXY(CVect3(3, 4, 100)), 5.0);
    // An exponent of 0 returns the vector unchanged, the same as 1, and not a vector of ones.
    EXPECT_VEC_NEAR(pow(a, 0), a, 0.0);
    EXPECT_VEC_NEAR(pow(a, 1), a, 0.0);
    EXPECT_VEC_NEAR(pow(a, 3), CVect3(1, -8, 27), 0.0);
    EXPECT_VEC_NEAR(abs(a), CVect3(1, 2, 3), 0.0);
    EXPECT_VEC_NEAR(sqrt(CVect3(4, 9, 16)), CVect3(2, 3, 4), 0.0);

    // Starts nonzero so that the assignment of 0 has something to overwrite.
    CVect3 c(1.0);
    c = 0;  // integer zero assigns, it is not taken for a null pointer
    EXPECT_VEC_NEAR(c, O31, 0.0);
    c(0) = 7;
    c(1) = 8;
    c(2) = 9;
    EXPECT_VEC_NEAR(c, CVect3(7, 8, 9), 0.0);
    // These values are exact in binary, so widening them to double loses nothing and equality can
    // be demanded.
    const float fa[3] = {1.5f, 2.5f, 3.5f};
    EXPECT_VEC_NEAR(CVect3(fa), CVect3(1.5, 2.5, 3.5), 0.0);

    // Division by zero is passed on as IEEE values, not trapped.
    CVect3 d = a / 0.0;
    EXPECT_TRUE(std::isinf(d.x) && std::isinf(d.y) && std::isinf(d.z));
    // Division works per component: 0/0 gives NaN, 1/1 gives 1 and 2/0 gives infinity.
    d = CVect3(0, 1, 2) / CVect3(0, 1, 0);
    EXPECT_TRUE(std::isnan(d.x));
    EXPECT_TRUE(std::isinf(d.z));
}

TEST(Vect3, IsZeroIsStrict)
{
    // The double machine epsilon, 2^-52. A component whose magnitude equals the limit already
    // counts as nonzero, and sZeroXY applies the same rule without looking at z.
    const double eps = 2.220446049250313e-16;
    EXPECT_TRUE(IsZero(CVect3(0, 0, 0), eps));
    EXPECT_FALSE(IsZero(CVect3(eps, 0, 0), eps));
    EXPECT_FALSE(IsZero(CVect3(0, -eps, 0), eps));
    EXPECT_FALSE(IsZero(CVect3(0, 0, 1e-15), eps));
    EXPECT_TRUE(sZeroXY(CVect3(0, 0, 5), eps));
    EXPECT_FALSE(sZeroXY(CVect3(0, eps, 0), eps));
}

TEST(Vect3, RowVectorTimesMatrixIsTransposeTimesVector)
{
    TestRng rng(1);
    const CVect3 a(1, 2, 3);
    EXPECT_VEC_NEAR(a * I33, a, 0.0);
    for (int i = 0; i < 50; i++) {
        // The vector on the left acts as a row, so the product must match the transposed matrix
        // (~m) applied to a column.
        const CVect3 v = rng.vec(-10, 10);
        const CMat3 m = q2mat(rng.quat());
        EXPECT_VEC_NEAR(v * m, (~m) * v, 1e-14);
    }
}

TEST(RotationVector, SeriesAndClosedFormAgreeAroundThreshold)
{
    // Zero length needs its own check, since the closed form sin(r/2)/r would be 0/0 there.
    EXPECT_VEC_NEAR(rv2q(CVect3(0, 0, 0)), CQuat(1, 0, 0, 0), 0.0);
    const double threshold = 0.00030461741978670797;  // one degree, squared
    TestRng rng(2);
    for (int i = 0; i < 200; i++) {
        CVect3 dir = rng.vec(-1, 1);
        dir = dir / norm(dir);
        // Just below, at and just above the series threshold, and well inside.
        const double sqs[] = {threshold * (1 - 1e-12), threshold, threshold * (1 + 1e-12),
                              threshold * 0.25, threshold * 4};
        for (double sq : sqs) {
            const CVect3 v = dir * std::sqrt(sq);
            // The length is recomputed from the rounded components, not taken from sq, so the
            // reference describes the vector that rv2q really receives. Rounding may put the "at
            // threshold" case on either side, and both must be accurate.
            const ld r = sqrtl((ld)v.x * v.x + (ld)v.y * v.y + (ld)v.z * v.z);
            // The vector part needs length sin(r/2). Since v itself has length r, dividing by r
            // once here is enough. The smallest sq is a quarter of the threshold, so r is not
            // zero.
            const ld s = sinl(r / 2) / r;
            const CQuat want((double)cosl(r / 2), (double)(s * v.x), (double)(s * v.y), (double)(s * v.z));
            EXPECT_LE(maxAbsDiff(rv2q(v), want), 1e-15) << sq;
        }
    }
}

TEST(RotationVector, AskewIsCrossProduct)
{
    TestRng rng(3);
    for (int i = 0; i < 100; i++) {
        const CVect3 a = rng.vec(-5, 5), b = rng.vec(-5, 5);
        EXPECT_VEC_NEAR(askew(a) * b, a * b, 1e-14);
    }
}

TEST(RotationVector, RoundTripThroughQuaternion)
{
    TestRng rng(4);
    for (int i = 0; i < 200; i++) {
        CVect3 v = rng.vec(-1, 1);
        // Below pi the scalar part cos(angle/2) stays positive, cos(1.55) being about 0.02, so the
        // rotation vector that comes back is unique. The lower limit keeps the angle away from
        // zero.
        v = v / norm(v) * rng.uni(1e-6, 3.1);  // angle below pi
        EXPECT_VEC_NEAR(q2rv(rv2q(v)), v, 1e-12);
    }
    // The quaternions -1 and 1 are the same attitude, so the answer is no rotation, not a full
    // turn.
    EXPECT_VEC_NEAR(q2rv(CQuat(-1, 0, 0, 0)), CVect3(0, 0, 0), 0.0);
    EXPECT_VEC_NEAR(q2rv(CQuat(std::cos(0.5), std::sin(0.5), 0, 0)), CVect3(1, 0, 0), 1e-15);
    // A scalar part above 1 from round-off is clamped, not turned into NaN.
    const CVect3 r = q2rv(CQuat(1 + 1e-15, 1e-9, 0, 0));
    EXPECT_FALSE(std::isnan(r.x));
    // For a small angle the vector part is half the rotation: 1e-9 comes back as 2e-9.
    EXPECT_NEAR(r.x, 2e-9, 1e-15);
}

// ---------------------------------------------------------------------------
// Quaternions

TEST(Quat, RandomIdentities)
{
    TestRng rng(5);
    for (int i = 0; i < 200; i++) {
        CQuat p = rng.quat(), q = rng.quat();
        const double sp = rng.uni(0.1, 3), sq = rng.uni(0.1, 3);
        // Scaling to non-unit lengths shows that the product does not normalise: lengths 2 and 3
        // must give 6.
        const CQuat ps(p.q0 * sp, p.q1 * sp, p.q2 * sp, p.q3 * sp), qs(q.q0 * sq, q.q1 * sq, q.q2 * sq, q.q3 * sq);
        const CQuat pq = ps * qs;
        EXPECT_NEAR(std::sqrt(pq.q0 * pq.q0 + pq.q1 * pq.q1 + pq.q2 * pq.q2 + pq.q3 * pq.q3), sp * sq,
                    1e-14 * sp * sq);

        // q2mat: orthonormal with determinant +1.
        const CMat3 C = q2mat(q);
        EXPECT_VEC_NEAR(C * ~C, I33, 1e-15);
        // Orthonormality alone would also admit a reflection, whose determinant is -1.
        EXPECT_NEAR(det(C), 1.0, 4e-15);

        // m2qua(q2mat(q)) = +-q.
        const CQuat r = m2qua(C);
        const CQuat qn(-q.q0, -q.q1, -q.q2, -q.q3);
        // q and -q describe the same rotation, so m2qua may return either one. The smaller of the
        // two distances decides.
        EXPECT_LE(std::min(maxAbsDiff(r, q), maxAbsDiff(r, qn)), 1e-15);

        // Rotation of a vector: quaternion form equals the matrix.
        const CVect3 v = rng.vec(-10, 10);
        EXPECT_VEC_NEAR(q * v, C * v, 1e-14);

        // Composition: q2mat(p*q) = q2mat(p) * q2mat(q); conjugate is inverse.
        EXPECT_VEC_NEAR(q2mat(p * q), q2mat(p) * C, 1e-15);
        EXPECT_VEC_NEAR(q * ~q, qI, 1e-15);
        CQuat pc = p;
        pc *= q;
        EXPECT_VEC_NEAR(pc, p * q, 0.0);

        // p - q is the navigation-side rotation vector taking p onto q.
        const CVect3 d = p - q;
        // The correction multiplies from the left, which makes it a navigation-side rotation. It
        // is the same operation as p - d, so subtracting the difference d from p leads to q.
        const CQuat back = rv2q(d) * p;
        const CQuat backn(-back.q0, -back.q1, -back.q2, -back.q3);
        EXPECT_LE(std::min(maxAbsDiff(back, q), maxAbsDiff(backn, q)), 1e-12);

        // q - phi then + phi returns q; -= matches -.
        const CVect3 phi = rng.vec(-0.3, 0.3);
        EXPECT_VEC_NEAR((q - phi) + phi, q, 1e-15);
        CQuat qm = q;
        qm -= phi;
        EXPECT_VEC_NEAR(qm, q - phi, 0.0);
        // Note the sign: subtracting phi multiplies by rv2q(+phi) on the left, and adding phi
        // undoes it. Swapping the two would reverse corrections.
        EXPECT_VEC_NEAR(qm, rv2q(phi) * q, 0.0);
    }
}

TEST(Quat, EdgeCases)
{
    // The literal values have a squared length of 0.99, so they are normalised before being used
    // as an attitude.
    const CQuat p = normlize(CQuat(0.3, -0.5, 0.1, 0.8));
    EXPECT_VEC_NEAR(p - p, O31, 0.0);
    EXPECT_VEC_NEAR(p - CQuat(-p.q0, -p.q1, -p.q2, -p.q3), O31, 1e-15);  // shortest rotation
    EXPECT_VEC_NEAR(p + O31, p, 0.0);
    EXPECT_VEC_NEAR(p - O31, p, 0.0);

    // normlize only outside (0.999999, 1.000001); the argument keeps its value.
    CQuat big(2, 0, 0, 0);
    EXPECT_VEC_NEAR(normlize(big), CQuat(1, 0, 0, 0), 0.0);
    EXPECT_VEC_NEAR(big, CQuat(2, 0, 0, 0), 0.0);
    // The limits are on the length itself and the end values stay untouched. The square of
    // 1.000001 is about 1.000002, so a test on the square would rescale this one.
    EXPECT_VEC_NEAR(normlize(CQuat(1.000001, 0, 0, 0)), CQuat(1.000001, 0, 0, 0), 0.0);
    EXPECT_VEC_NEAR(normlize(CQuat(0.999999, 0, 0, 0)), CQuat(0.999999, 0, 0, 0), 0.0);
    EXPECT_VEC_NEAR(normlize(CQuat(1.0000011, 0, 0, 0)), CQuat(1, 0, 0, 0), 0.0);

    // SetYaw keeps pitch and roll; UpDown flips the attitude over.
    CQuat q = a2qua(0.1, -0.2, 0.3);
    q.SetYaw(-1.0);
    EXPECT_VEC_NEAR(q2att(q), CVect3(0.1, -0.2, -1.0), 1e-15);
    // Pitch changes sign, roll gains half a turn and yaw stays: roll goes from -0.2 to about 2.94.
    EXPECT_VEC_NEAR(q2att(UpDown(a2qua(0.1, -0.2, 0.3))), CVect3(-0.1, -0.2 + 3.14159265358979, 0.3),
                    1e-14);

    const double arr[4] = {0.5, 0.5, -0.5, 0.5};
    CQuat fromArr(arr), assigned;
    assigned = arr;
    EXPECT_VEC_NEAR(fromArr, CQuat(0.5, 0.5, -0.5, 0.5), 0.0);
    EXPECT_VEC_NEAR(assigned, fromArr, 0.0);
}

// ---------------------------------------------------------------------------
// Matrices

TEST(Mat3, ArithmeticAgainstEigen)
{
    TestRng rng(6);
    auto toE = [](const CMat3 &m) {
        Eigen::Matrix3d e;
        // Eigen's comma initialiser fills row by row whatever the storage order, so the elements
        // are listed by rows.
        e << m.m00, m.m01, m.m02, m.m10, m.m11, m.m12, m.m20, m.m21, m.m22;
        return e;
    };
    auto fromE = [](const Eigen::Matrix3d &e) {
        return CMat3(e(0, 0), e(0, 1), e(0, 2), e(1, 0), e(1, 1), e(1, 2), e(2, 0), e(2, 1), e(2, 2));
    };
    for (int i = 0; i < 100; i++) {
        const CMat3 A(rng.vec(-3, 3), rng.vec(-3, 3), rng.vec(-3, 3));
        const CMat3 B(rng.vec(-3, 3), rng.vec(-3, 3), rng.vec(-3, 3));
        EXPECT_VEC_NEAR(A * B, fromE(toE(A) * toE(B)), 1e-14);
        // A | B multiplies A by the transpose of B, and must match the two-step form bit for bit.
        EXPECT_VEC_NEAR(A | B, A * ~B, 0.0);
        EXPECT_NEAR(det(A), toE(A).determinant(), 1e-12);
        // Nearly singular matrices are skipped. For the others the tolerance grows with the
        // largest element of the inverse, as the rounding error does.
        if (std::fabs(det(A)) > 0.1) {
            EXPECT_VEC_NEAR(inv(A), fromE(toE(A).inverse()), 1e-10 * toE(A).inverse().cwiseAbs().maxCoeff());
        }
        CMat3 C = A;
        C *= B;
        EXPECT_VEC_NEAR(C, A * B, 0.0);
        C = A;
        C |= B;
        EXPECT_VEC_NEAR(C, A | B, 0.0);
        C = A;
        C += B;
        C -= B * 2.0;
        // A + B - 2B equals A - B only up to rounding, unlike the exact comparisons above.
        EXPECT_VEC_NEAR(C, A - B, 1e-14);
        EXPECT_VEC_NEAR(-A + A, O33, 0.0);
        EXPECT_VEC_NEAR(2.0 * A, A * 2.0, 0.0);
    }
    CMat3 Z;
    // ++ adds 1 to the diagonal only, so the zero matrix becomes the identity.
    EXPECT_VEC_NEAR(++Z, I33, 0.0);
    EXPECT_VEC_NEAR(diag(CVect3(1, 2, 3)), CMat3(1, 0, 0, 0, 2, 0, 0, 0, 3), 0.0);
    // Given a matrix, diag extracts the diagonal. The nines would show if an off-diagonal element
    // were picked.
    EXPECT_VEC_NEAR(diag(CMat3(1, 9, 9, 9, 2, 9, 9, 9, 3)), CVect3(1, 2, 3), 0.0);
    EXPECT_VEC_NEAR(CMat3(CVect3(1, 2, 3), CVect3(4, 5, 6), CVect3(7, 8, 9)),
                    CMat3().SetValue(1, 2, 3, 4, 5, 6, 7, 8, 9), 0.0);

    // A singular matrix gives non-finite elements, nothing else.
    testing::internal::CaptureStdout();
    // The second row is twice the first, so the determinant is exactly 0. Output is captured
    // around the call because inv must not print anything.
    const CMat3 S = inv(CMat3(1, 2, 3, 2, 4, 6, 1, 1, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(std::isfinite(S.m00));

    // Product with a single-precision vector rounds the matrix to float first.
    const CMat3 M(0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 1.0, -0.7, 0.9, 1e-9);
    const CVect3f w(1.5f, -2.25f, 0.125f);
    const CVect3f r = M * w;
    // The expected value repeats the float arithmetic term by term. Multiplying in double and
    // rounding at the end could differ in the last bit and fail the exact comparison.
    EXPECT_EQ(r.x, 1.5f * (float)0.1 + -2.25f * (float)0.2 + 0.125f * (float)0.3);
    EXPECT_EQ(r.y, 1.5f * (float)(1.0 / 3) + -2.25f * (float)(2.0 / 3) + 0.125f * 1.0f);
    EXPECT_EQ(r.z, 1.5f * (float)-0.7 + -2.25f * (float)0.9 + 0.125f * (float)1e-9);
}

// ---------------------------------------------------------------------------
// Attitudes

TEST(Attitude, A2matMatchesEigenAngleAxes)
{
    TestRng rng(7);
    for (int i = 0; i < 500; i++) {
        const CVect3 att(rng.uni(-M_PI, M_PI), rng.uni(-M_PI, M_PI), rng.uni(-M_PI, M_PI));
        // att holds pitch about x, roll about y and yaw about z. The product Rz Rx Ry applies roll
        // to a vector first, then pitch, then yaw.
        const Eigen::Matrix3d E = (Eigen::AngleAxisd(att.z, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
                                   Eigen::AngleAxisd(att.x, Eigen::Vector3d::UnitX()).toRotationMatrix() *
                                   Eigen::AngleAxisd(att.y, Eigen::Vector3d::UnitY()).toRotationMatrix());
        const CMat3 C = a2mat(att);
        const CMat3 CE(E(0, 0), E(0, 1), E(0, 2), E(1, 0), E(1, 1), E(1, 2), E(2, 0), E(2, 1), E(2, 2));
        EXPECT_LE(maxAbsDiff(C, CE), 1e-15);
        EXPECT_LE(maxAbsDiff(C, q2mat(a2qua(att))), 1e-15);

        // North-east-down (roll, pitch, yaw) = Rz(yaw) Ry(pitch) Rx(roll).
        const Eigen::Matrix3d N = (Eigen::AngleAxisd(att.z, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
                                   Eigen::AngleAxisd(att.y, Eigen::Vector3d::UnitY()).toRotationMatrix() *
                                   Eigen::AngleAxisd(att.x, Eigen::Vector3d::UnitX()).toRotationMatrix());
        const CMat3 CN(N(0, 0), N(0, 1), N(0, 2), N(1, 0), N(1, 1), N(1, 2), N(2, 0), N(2, 1), N(2, 2));
        EXPECT_LE(maxAbsDiff(a2matNEDZYX(att), CN), 1e-15);
    }
}

TEST(Attitude, EulerRoundTrips)
{
    TestRng rng(8);
    const double halfPi = M_PI / 2;
    for (int i = 0; i < 500; i++) {
        // Pitch stays 1e-3 rad short of a quarter turn, because at +-90 degrees roll and yaw turn
        // about the same axis and cannot be recovered separately.
        const CVect3 att(rng.uni(-halfPi + 1e-3, halfPi - 1e-3), rng.uni(-M_PI, M_PI), rng.uni(-M_PI, M_PI));
        EXPECT_LE(maxAbsDiff(m2att(a2mat(att)), att), 1e-12);
        EXPECT_LE(maxAbsDiff(q2att(a2qua(att)), att), 1e-12);
        EXPECT_LE(maxAbsDiff(q2att(a2qua(att)), m2att(q2mat(a2qua(att)))), 1e-13);
    }
}

TEST(Attitude, KnownRotationsOfTheBodyAxes)
{
    const CVect3 forward(0, 1, 0), right(1, 0, 0);
    // Uses the library's shortened degree factor, so the cosine is about 1.6e-15 instead of 0. The
    // 1e-14 tolerances absorb that.
    const double d90 = 90 * glv.deg;
    // Yaw is positive from north towards west.
    EXPECT_VEC_NEAR(a2mat(CVect3(0, 0, d90)) * forward, CVect3(-1, 0, 0), 1e-14);
    EXPECT_VEC_NEAR(a2qua(CVect3(0, 0, d90)) * forward, CVect3(-1, 0, 0), 1e-14);
    // Pitch is positive nose up.
    EXPECT_VEC_NEAR(a2mat(CVect3(d90, 0, 0)) * forward, CVect3(0, 0, 1), 1e-14);
    // Roll is positive with the right axis going down.
    EXPECT_VEC_NEAR(a2mat(CVect3(0, d90, 0)) * right, CVect3(0, 0, -1), 1e-14);
}

TEST(Attitude, EdgeCases)
{
    EXPECT_VEC_NEAR(m2att(I33), O31, 0.0);
    // Round-off past 1 is clamped to a pitch of exactly pi/2.
    CMat3 C = a2mat(CVect3(M_PI / 2, 0, 0));
    // m21 is the sine of pitch in this convention, and an unclamped asin of a value above 1 would
    // return NaN.
    C.m21 = 1.0000000001;
    const CVect3 att = m2att(C);
    EXPECT_EQ(att.x, std::asin(1.0));
    // Yaw stays 0 when both of its terms are within the machine epsilon.
    C = I33;
    C.m01 = 1e-17;
    C.m11 = -1e-17;
    // Yaw comes from -m01 and m11. A plain atan2 of these two leftovers would report -135 degrees
    // out of pure round-off.
    EXPECT_EQ(m2att(C).z, 0.0);

    // m2qua of the identity takes the last case.
    EXPECT_VEC_NEAR(m2qua(I33), CQuat(1, 0, 0, 0), 0.0);
    // Each branch of m2qua on a half-turn.
    EXPECT_VEC_NEAR(m2qua(CMat3(1, 0, 0, 0, -1, 0, 0, 0, -1)), CQuat(0, 1, 0, 0), 0.0);
    // On a half-turn the trace is -1 and the scalar part is 0, so it cannot serve as divisor. The
    // single positive diagonal element marks the axis, here y.
    EXPECT_VEC_NEAR(m2qua(CMat3(-1, 0, 0, 0, 1, 0, 0, 0, -1)), CQuat(0, 0, 1, 0), 0.0);
    EXPECT_VEC_NEAR(m2qua(CMat3(-1, 0, 0, 0, -1, 0, 0, 0, 1)), CQuat(0, 0, 0, 1), 0.0);
}

TEST(Attitude, TwoVectorPairsGiveTheRotation)
{
    TestRng rng(9);
    for (int i = 0; i < 50; i++) {
        const CMat3 R = q2mat(rng.quat());
        CVect3 vb1 = rng.vec(-1, 1), vb2 = rng.vec(-1, 1);
        CVect3 va1 = R * vb1;
        const CVect3 va2 = R * vb2;
        // va1 and vb1 are not const, so copies are kept to show that dv2att leaves them as they
        // were.
        const CVect3 keepA = va1, keepB = vb1;
        // One direction pair leaves the spin about that direction open, and the second pair fixes
        // it. The result maps the vb vectors onto the va vectors.
        EXPECT_LE(maxAbsDiff(dv2att(va1, va2, vb1, vb2), R), 1e-12);
        EXPECT_VEC_NEAR(va1, keepA, 0.0);
        EXPECT_VEC_NEAR(vb1, keepB, 0.0);
    }
}

TEST(Scalar, SignRangeAtan2Ex)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(sign(-1.0, 0.5), -1);
    // The dead band includes its edge: 0.5 against a limit of 0.5 is 0, while 0.6 is 1. NaN also
    // yields 0, whereas range passes NaN through.
    EXPECT_EQ(sign(0.5, 0.5), 0);
    EXPECT_EQ(sign(0.6, 0.5), 1);
    EXPECT_EQ(sign(nan, 0.5), 0);
    EXPECT_EQ(range(-2.0, -1.0, 1.0), -1.0);
    EXPECT_EQ(range(2.0, -1.0, 1.0), 1.0);
    EXPECT_EQ(range(0.25, -1.0, 1.0), 0.25);
    EXPECT_TRUE(std::isnan(range(nan, -1.0, 1.0)));
    EXPECT_EQ(atan2Ex(0.0, 0.0), 0.0);
    // Both arguments lie below the machine epsilon, so the result is 0 where plain atan2 would
    // give 3/4 pi. One tiny argument alone does not trigger this: (0, -1) still gives pi.
    EXPECT_EQ(atan2Ex(1e-17, -1e-17), 0.0);
    EXPECT_EQ(atan2Ex(0.0, -1.0), M_PI);
    EXPECT_EQ(atan2Ex(1.0, 1.0), std::atan2(1.0, 1.0));
}

}  // namespace
