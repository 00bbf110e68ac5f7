// Single-precision attitude types against their double counterparts, the
// Earth model against closed forms, IMU pre-integration, axes and units.
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "SINS.h"
#include "navfuse_test_util.h"

namespace {

// About 4.8e-7. Looser checks below are written as multiples of it, so changing it moves most
// single-precision limits together.
const float kUlps = 4 * FLT_EPSILON;  // "a few ulps" of values of order one

// Float to double is exact, so comparing widened values adds no rounding of its own to the
// measured difference.
CMat3 widen(const CMat3f &m)
{
    return CMat3(m.m00, m.m01, m.m02, m.m10, m.m11, m.m12, m.m20, m.m21, m.m22);
}

CVect3 widen(const CVect3f &v) { return CVect3(v.x, v.y, v.z); }

// ---------------------------------------------------------------------------
// Single precision

TEST(SingleAttitude, MatricesAndQuaternionsFollowTheDoubleForms)
{
    TestRng rng(41);
    for (int i = 0; i < 500; i++) {
        // The order is roll, pitch, yaw. Pitch stays below 1.5, short of the lock band near
        // 1.5708, and roll and yaw stay inside +-pi, so the angles come back without a 2 pi jump.
        const CVect3f att((float)rng.uni(-3, 3), (float)rng.uni(-1.5, 1.5), (float)rng.uni(-3, 3));
        const CMat3 ref = a2matNEDZYX(widen(att));
        const CMat3f C = a2matNED(att);
        EXPECT_LE(maxAbsDiff(widen(C), ref), kUlps);

        // Back to angles, away from the gimbal-lock band.
        const CVect3f back = m2attNED(C);
        // Looser than the matrix check because pitch is recovered from its sine: at 1.5 rad the
        // cosine is about 0.07, which magnifies a matrix rounding error some 14 times.
        EXPECT_LE(maxAbsDiff(widen(back), widen(att)), 8 * kUlps) << i;
        EXPECT_NEAR(getEulerYaw(C), back.z, 2 * kUlps);

        // Quaternion to matrix and back.
        const CQuat qd = rng.quat();
        const CQuatf q((float)qd.q0, (float)qd.q1, (float)qd.q2, (float)qd.q3);
        EXPECT_LE(maxAbsDiff(widen(q2matNED(q)), q2mat(qd)), kUlps);
        const CQuatf qb = m2quaNED(q2matNED(q));
        // q and -q describe the same rotation and the matrix cannot tell them apart, so the
        // distance to both signs is taken and the smaller one counts.
        const double same = std::fabs(qb.q0 - q.q0) + std::fabs(qb.q1 - q.q1) + std::fabs(qb.q2 - q.q2) +
                            std::fabs(qb.q3 - q.q3);
        const double flip = std::fabs(qb.q0 + q.q0) + std::fabs(qb.q1 + q.q1) + std::fabs(qb.q2 + q.q2) +
                            std::fabs(qb.q3 + q.q3);
        EXPECT_LE(std::min(same, flip), 16 * kUlps) << i;
        // dcm_z must equal the third column of the matrix built from the same quaternion.
        const CVect3f z = q.dcm_z();
        const CMat3f Cq = q2matNED(q);
        EXPECT_LE(maxAbsDiff(widen(z), CVect3(Cq.m02, Cq.m12, Cq.m22)), kUlps);

        // Rotation-vector quaternion against the double series/closed form.
        const CVect3f rv((float)rng.uni(-2, 2), (float)rng.uni(-2, 2), (float)rng.uni(-2, 2));
        const CQuatf qr(rv);
        const CQuat qrd = rv2q(widen(rv));
        EXPECT_LE(maxAbsDiff(CQuat(qr.q0, qr.q1, qr.q2, qr.q3), qrd), kUlps);

        // Product and inverse.
        const CQuatf p = CQuatf(rv) * q;
        // Quaternion products do not commute; the rotation-vector factor stands on the left in
        // both precisions.
        const CQuat pd = qrd * qd;
        EXPECT_LE(maxAbsDiff(CQuat(p.q0, p.q1, p.q2, p.q3), pd), kUlps);
        // Multiplying by the inverse has to give identity, and the dot product below confirms that
        // the rounded quaternion still has unit length.
        const CQuatf one = q * q.inversed();
        EXPECT_LE(maxAbsDiff(CQuat(one.q0, one.q1, one.q2, one.q3), qI), kUlps);
        EXPECT_NEAR(q.dot(q), 1.0f, kUlps);
    }
}

TEST(SingleAttitude, ShortestArcTakesFromOntoTo)
{
    TestRng rng(42);
    for (int i = 0; i < 200; i++) {
        const CVect3f from((float)rng.uni(-2, 2), (float)rng.uni(-2, 2), (float)rng.uni(-2, 2));
        const CVect3f to((float)rng.uni(-2, 2), (float)rng.uni(-2, 2), (float)rng.uni(-2, 2));
        const CQuatf q(from, to);
        const CVect3f turned = q2matNED(q) * from;
        // The arc turns the direction but keeps the length, so the target is rescaled to the
        // length of from before comparing.
        const CVect3f want = to * (normf(from) / normf(to));
        EXPECT_LE(maxAbsDiff(widen(turned), widen(want)), 1e-5) << i;
    }
}

TEST(SingleAttitude, EdgeCases)
{
    // Pitch within 0.001 rad of +90 degrees: the whole vertical turn goes to yaw.
    const CVect3f g = m2attNED(a2matNED(CVect3f(0.3f, 1.5705f, -0.2f)));
    // At the lock, roll and yaw turn about the same vertical line and only their combination is
    // observable. Roll is set to exactly zero and yaw receives -0.2 - 0.3 = -0.5.
    EXPECT_EQ(g.x, 0.0f);
    EXPECT_NEAR(g.y, 1.5705f, 1e-4);
    EXPECT_NEAR(g.z, -0.5f, 1e-3);
    const CVect3f gd = m2attNED(a2matNED(CVect3f(0.3f, -1.5705f, -0.2f)));
    EXPECT_EQ(gd.x, 0.0f);
    EXPECT_NEAR(gd.z, 0.1f, 1e-3);  // yaw plus roll at -90 degrees

    // Anti-parallel: a half-turn about an axis perpendicular to from.
    const CQuatf anti(CVect3f(1, 0, 0), CVect3f(-1, 0, 0));
    // (0, 0, -1, 0) is a half-turn about -y. The opposite sign would be the same rotation, but
    // these exact checks pin the axis and sign chosen.
    EXPECT_EQ(anti.q0, 0.0f);
    EXPECT_EQ(anti.q1, 0.0f);
    EXPECT_EQ(anti.q2, -1.0f);
    EXPECT_EQ(anti.q3, 0.0f);
    // With no zero component in from, many perpendicular axes are valid, so the turned vector is
    // checked instead of the quaternion.
    const CQuatf antiY(CVect3f(0.5f, 2, 1), CVect3f(-0.5f, -2, -1));
    const CVect3f flipped = q2matNED(antiY) * CVect3f(0.5f, 2, 1);
    EXPECT_LE(maxAbsDiff(widen(flipped), CVect3(-0.5, -2, -1)), 1e-5);
    // Quarter turn about z, and the parallel case.
    const CQuatf quarter(CVect3f(1, 0, 0), CVect3f(0, 1, 0));
    // A quaternion holds half the angle, so a 90 degree turn shows the cosine and sine of 45
    // degrees.
    EXPECT_FLOAT_EQ(quarter.q0, (float)std::cos(M_PI / 4));
    EXPECT_EQ(quarter.q1, 0.0f);
    EXPECT_EQ(quarter.q2, 0.0f);
    EXPECT_FLOAT_EQ(quarter.q3, (float)std::sin(M_PI / 4));
    // Lengths 2 and 3 differ on purpose: only direction matters, and parallel vectors give
    // identity.
    const CQuatf same(CVect3f(0, 0, 2), CVect3f(0, 0, 3));
    EXPECT_EQ(same.q0, 1.0f);
    EXPECT_EQ(same.q3, 0.0f);

    // A rotation this small collapses to exact identity: q1 is 0, not the half angle 5e-12.
    const CQuatf tiny(CVect3f(1e-11f, 0, 0));
    EXPECT_EQ(tiny.q0, 1.0f);
    EXPECT_EQ(tiny.q1, 0.0f);
    // The float nearest pi is slightly too large, so the cosine of its half is about -4.4e-8
    // rather than zero. The expected value is formed in double and then rounded, and must match
    // bit for bit.
    const CQuatf half(CVect3f((float)M_PI, 0, 0));
    EXPECT_EQ(half.q0, (float)std::cos((double)((float)M_PI / 2)));
    EXPECT_EQ(half.q1, 1.0f);

    // A norm this close to one is left alone, so the input returns unchanged; a norm of 2 is
    // scaled down to 1.
    EXPECT_EQ(normlize(CQuatf(1.0000005f, 0, 0, 0)).q0, 1.0000005f);
    EXPECT_EQ(normlize(CQuatf(2, 0, 0, 0)).q0, 1.0f);

    CMat3f I;
    // Only the diagonal is assigned, so the test relies on a new CMat3f starting with zeros
    // elsewhere.
    I.m00 = I.m11 = I.m22 = 1.0f;
    const CQuatf qi = m2quaNED(I);
    EXPECT_EQ(qi.q0, 1.0f);
    EXPECT_EQ(qi.q1, 0.0f);
    CMat3f X = I;
    // diag(1, -1, -1) is a half-turn about x. Its trace is -1, so q0 is zero and a conversion that
    // divides by q0 would break down here.
    X.m11 = X.m22 = -1.0f;
    const CQuatf qx = m2quaNED(X);
    EXPECT_EQ(qx.q0, 0.0f);
    EXPECT_EQ(qx.q1, 1.0f);

    const CVect3f a(1, -2, 3), b(0.5f, 4, -1);
    // The product of two vectors is the cross product, here (-10, 2.5, 5). The inputs are small
    // integers and halves, exact in both precisions, which is why the tolerance is zero.
    EXPECT_LE(maxAbsDiff(widen(a * b), widen(a) * widen(b)), 0.0);
    EXPECT_EQ(dotf(a, b), 0.5f - 8 - 3);
    EXPECT_EQ(absf(a).y, 2.0f);
    // The compound operators run in sequence: a + b - 2a leaves b - a.
    CVect3f c = a;
    c += b;
    c -= a * 2.0f;
    EXPECT_LE(maxAbsDiff(widen(c), widen(b - a)), 0.0);
    EXPECT_LE(maxAbsDiff(widen(a / 2.0f), CVect3(0.5, -1, 1.5)), 0.0);
}

TEST(SingleAttitude, PitchSineJustPastOneIsClamped)
{
    // Float round-off can leave the pitch sine a hair beyond +-1; the pitch
    // must come out as +-90 degrees rather than NaN.
    CMat3f C = a2matNED(CVect3f(0.0f, 1.5707964f, 0.4f));
    // m20 is minus the pitch sine, so this stands for a sine just above one, where a bare arcsine
    // returns NaN.
    C.m20 = -1.0000001f;
    const CVect3f up = m2attNED(C);
    EXPECT_EQ(up.y, (float)(M_PI / 2));
    EXPECT_EQ(up.x, 0.0f);
    EXPECT_FALSE(std::isnan(up.z));
    // Only m20 changes; the other elements still belong to the upward attitude, so just the pitch
    // and the absence of NaN are checked.
    C.m20 = 1.0000001f;
    const CVect3f down = m2attNED(C);
    EXPECT_EQ(down.y, (float)(-M_PI / 2));
    EXPECT_FALSE(std::isnan(down.z));
}

// ---------------------------------------------------------------------------
// Earth model

TEST(Earth, ClosedFormsAtTheEquatorAndAt45Degrees)
{
    // A new CEarth already describes the equator at zero height and zero velocity, before any
    // Update.
    CEarth eth(glv.Re, glv.f, glv.g0);
    EXPECT_EQ(eth.wie, glv.wie);
    // At latitude zero the meridian radius shrinks to Re (1 - e2), while the normal radius on the
    // next line is Re itself.
    EXPECT_DOUBLE_EQ(eth.RMh, glv.Re * (1 - glv.e2));
    EXPECT_EQ(eth.RNh, glv.Re);
    // The third axis points up, so gravity is negative in z.
    EXPECT_EQ(-eth.gn.z, glv.g0);
    // At the equator the Earth rate lies wholly along north, the second axis.
    EXPECT_VEC_NEAR(eth.wnie, CVect3(0, glv.wie, 0), 0.0);
    EXPECT_VEC_NEAR(eth.wnen, O31, 0.0);
    EXPECT_VEC_NEAR(eth.gcc, CVect3(0, 0, -glv.g0), 0.0);

    eth.Update(CVect3(45 * glv.deg, 0.3, 0), O31);
    // At 45 degrees sin^2 is 0.5 and sin^4 is 0.25, so the two added numbers are half and a
    // quarter of the series coefficients.
    EXPECT_NEAR(-eth.gn.z, glv.g0 * (1 + 0.00263547 + 0.00000581795), 1e-12);
    eth.Update(CVect3(45 * glv.deg, 0.3, 1000), O31);
    // Climbing 1000 m lowers gravity by 3.086e-3, that is 3.086e-6 per metre.
    EXPECT_NEAR(-eth.gn.z, glv.g0 * (1 + 0.00263547 + 0.00000581795) - 3.086e-3, 1e-12);

    // The third constructor argument is not used: gravity is always from glv.
    CEarth other(glv.Re, glv.f, 1.0);
    EXPECT_EQ(-other.gn.z, glv.g0);
}

TEST(Earth, RadiiRatesAndGravityAtRandomStates)
{
    TestRng rng(43);
    CEarth eth(glv.Re, glv.f, glv.g0);
    for (int i = 0; i < 100; i++) {
        // Position is latitude and longitude in radians, then height in metres. Latitude stops at
        // 1.4 so that its tangent stays below about 5.8.
        const CVect3 pos(rng.uni(-1.4, 1.4), rng.uni(-3, 3), rng.uni(-100, 3000));
        const CVect3 vn = rng.vec(-30, 30);
        eth.Update(pos, vn);
        // The reference runs in long double so that its own rounding stays well under the 1e-8 m
        // limits, which are about ten double steps at the size of an Earth radius.
        const long double s = sinl(pos.x), c = cosl(pos.x), e2 = glv.e2, Re = glv.Re;
        const long double q = 1 - e2 * s * s;
        const long double RM = Re * (1 - e2) / powl(q, 1.5L) + pos.z, RN = Re / sqrtl(q) + pos.z;
        EXPECT_NEAR(eth.RMh, (double)RM, 1e-8);
        EXPECT_NEAR(eth.RNh, (double)RN, 1e-8);
        EXPECT_NEAR(eth.clRNh, (double)(c * RN), 1e-8);
        // The limit grows with the tangent, since its rounding error does too.
        EXPECT_NEAR(eth.tanLat, std::tan(pos.x), 1e-14 * (1 + std::fabs(std::tan(pos.x))));
        const CVect3 wnie(0, glv.wie * std::cos(pos.x), glv.wie * std::sin(pos.x));
        // Velocity is east, north, up. Moving north tips the local frame about west, hence the
        // minus sign on the east component.
        const CVect3 wnen(-vn.y / eth.RMh, vn.x / eth.RNh, vn.x / eth.RNh * std::tan(pos.x));
        EXPECT_VEC_NEAR(eth.wnie, wnie, 1e-19);
        EXPECT_VEC_NEAR(eth.wnen, wnen, 1e-18);
        EXPECT_VEC_NEAR(eth.wnin, wnie + wnen, 1e-18);
        // Gravity less the Coriolis and transport accelerations.
        const CVect3 gcc = eth.gn - (wnie * 2.0 + wnen) * vn;
        EXPECT_VEC_NEAR(eth.gcc, gcc, 1e-15);
        EXPECT_NEAR(eth.sinLat4, std::pow(std::sin(pos.x), 4), 1e-15);
        // Position increments agree with the velocity-to-rate matrix.
        const double ts = rng.uni(0.001, 1);
        EXPECT_VEC_NEAR(eth.vn2dpos(vn, ts), p2Mpv(pos) * vn * ts, 1e-15);
        EXPECT_VEC_NEAR(eth.vn2dpos(vn, 0.0), O31, 0.0);
    }
}

// ---------------------------------------------------------------------------
// IMU pre-integration

TEST(ImuIntegration, FirstCallAndConstantInputs)
{
    TestRng rng(44);
    for (int i = 0; i < 100; i++) {
        CIMU imu;
        EXPECT_VEC_NEAR(imu.dthetaPrev, O31, 0.0);
        const CVect3 wm = rng.vec(-0.05, 0.05), vm = rng.vec(-0.5, 0.5);
        // With no earlier sample, the coning and sculling terms vanish and only the half-rotation
        // term (wm / 2) x vm is added to the velocity.
        imu.Update(wm, vm);
        const CVect3 firstDvel = vm + (wm / 2.0) * vm;
        EXPECT_VEC_NEAR(imu.dtheta, wm, 0.0);
        EXPECT_VEC_NEAR(imu.dvel, firstDvel, 0.0);
        EXPECT_VEC_NEAR(imu.dthetaPrev, wm, 0.0);
        EXPECT_VEC_NEAR(imu.dvelPrev, vm, 0.0);
        // The same increments again: the previous-sample terms cancel exactly.
        imu.Update(wm, vm);
        EXPECT_VEC_NEAR(imu.dtheta, wm, 0.0);
        EXPECT_VEC_NEAR(imu.dvel, firstDvel, 0.0);

        // Changing increments: the 1/12 coning and sculling corrections.
        const CVect3 wm2 = rng.vec(-0.05, 0.05), vm2 = rng.vec(-0.5, 0.5);
        imu.Update(wm2, vm2);
        // Both corrections cross the previous sample with the current one, so the result depends
        // on the state kept between calls: wm and vm here come from the preceding Update.
        const double k = 1.0 / 12;
        EXPECT_VEC_NEAR(imu.dtheta, wm2 + (wm * k) * wm2, 1e-18);
        EXPECT_VEC_NEAR(imu.dvel, vm2 + (wm2 / 2.0) * vm2 + (wm * k) * vm2 + (vm * k) * wm2, 2e-16);
    }
}

TEST(ImuIntegration, InterpolationAndPrediction)
{
    CIMU imu;
    const CVect3 a(1, 2, 3), slope(0.5, -1, 2);
    // Values of the line a + slope * t at t = 10, 12, 15.
    const CVect3 at10 = a + slope * 10.0, at12 = a + slope * 12.0, at15 = a + slope * 15.0;
    // The two values belong to the first and third times and the result to the second. In x, 6 +
    // (2 / 5) * 2.5 = 7.
    EXPECT_VEC_NEAR(imu.DataInterpolation(at10, at15, CVect3(10, 12, 15)), at12, 1e-13);
    // Here the values belong to the first and second times, and the line is extended to the third.
    EXPECT_VEC_NEAR(imu.DataPredict(at10, at12, CVect3(10, 12, 15)), at15, 1e-13);
}

// ---------------------------------------------------------------------------
// Axes and units

// Unit vector of one axis letter in right-forward-up axes.
CVect3 rfuUnit(char c)
{
    switch (c) {
    case 'R': return CVect3(1, 0, 0);
    case 'L': return CVect3(-1, 0, 0);
    case 'F': return CVect3(0, 1, 0);
    case 'B': return CVect3(0, -1, 0);
    case 'U': return CVect3(0, 0, 1);
    default: return CVect3(0, 0, -1);  // 'D'
    }
}

TEST(Axes, EveryProperAxisStringAgainstTheRotationItNames)
{
    // Opposite letters sit side by side, so index / 2 names the axis: 0 for R and L, 1 for F and
    // B, 2 for U and D.
    const char letters[] = "RLFBUD";
    int proper = 0;
    for (int a = 0; a < 6; a++)
        for (int b = 0; b < 6; b++)
            for (int c = 0; c < 6; c++) {
                // Skip strings that use one axis twice. That leaves 6 * 4 * 2 = 48, mirrored sets
                // such as LFU included.
                if (a / 2 == b / 2 || a / 2 == c / 2 || b / 2 == c / 2)
                    continue;
                const char axes[4] = {letters[a], letters[b], letters[c], 0};
                proper++;
                // Three different magnitudes expose any swap or sign slip, and all are exact in
                // float, so a zero tolerance works for both precisions.
                const CVect3 in(1.25, -2.5, 4.0);
                // Component i of the input points along the letter's direction.
                const CVect3 want = rfuUnit(axes[0]) * in.x + rfuUnit(axes[1]) * in.y + rfuUnit(axes[2]) * in.z;
                CVect3 v = in;
                IMURFU(&v, axes);
                EXPECT_VEC_NEAR(v, want, 0.0) << axes;
                CVect3f f(1.25f, -2.5f, 4.0f);
                IMUFRD(&f, axes);
                // Forward-right-down is right-forward-up with the first two swapped and the third
                // negated.
                EXPECT_VEC_NEAR(widen(f), CVect3(want.y, want.x, -want.z), 0.0) << axes;
            }
    EXPECT_EQ(proper, 48);
}

TEST(Axes, NamedCasesAndBadTexts)
{
    const double a = 1, b = 2, c = 3;
    // UBR sends a to up, b to back and c to right, giving (c, -b, a). Unknown or lower-case
    // letters contribute nothing and leave zeros, a repeated letter keeps the later value (RRU
    // gives b), and a fourth letter is ignored. A null text clears the vector.
    struct {
        const char *axes;
        CVect3 want;
    } rows[] = {
        {"RFU", {a, b, c}},  {"UBR", {c, -b, a}}, {"DFL", {-c, b, -a}}, {"RBU", {a, -b, c}},
        {"FLD", {-b, a, -c}}, {"XYZ", {0, 0, 0}},  {"RRU", {b, 0, c}},   {"rfu", {0, 0, 0}},
        {"RF", {a, b, 0}},    {"", {0, 0, 0}},     {nullptr, {0, 0, 0}}, {"RFUD", {a, b, c}},
    };
    for (const auto &r : rows) {
        CVect3 v(a, b, c);
        IMURFU(&v, r.axes);
        EXPECT_VEC_NEAR(v, r.want, 0.0) << (r.axes ? r.axes : "(null)");
    }
    CVect3f f(1, 2, 3);
    IMUFRD(&f, "RFU");
    EXPECT_VEC_NEAR(widen(f), CVect3(2, 1, -3), 0.0);

    // The pair form leaves both alone only when both texts are "RFU".
    CVect3 g(1, 2, 3), acc(4, 5, 6);
    IMURFU(&g, &acc, "RFU", "RFU");
    EXPECT_VEC_NEAR(acc, CVect3(4, 5, 6), 0.0);
    // One differing text is enough to convert both vectors; g keeps its value because RFU maps
    // onto itself.
    IMURFU(&g, &acc, "RFU", "RBU");
    EXPECT_VEC_NEAR(g, CVect3(1, 2, 3), 0.0);
    EXPECT_VEC_NEAR(acc, CVect3(4, -5, 6), 0.0);
    // A null text clears the accelerations while the gyro vector is still converted.
    IMURFU(&g, &acc, "FLD", nullptr);
    EXPECT_VEC_NEAR(g, CVect3(-2, 1, -3), 0.0);
    EXPECT_VEC_NEAR(acc, O31, 0.0);
}

TEST(Units, DegreesAndMultiplesOfG)
{
    // Unit texts are matched in upper case; anything else, null included, scales by one. The
    // degree factor differs from M_PI / 180 in its last digits, and the zero tolerance requires
    // exactly this constant.
    struct {
        const char *gyroUnit, *accUnit;
        double gyroFactor, accFactor;
    } rows[] = {
        {"DEG", "G", 0.017453292519943278, 9.80665}, {"RAD", "M", 1, 1}, {"deg", "g", 1, 1},
        {"DEG", "M", 0.017453292519943278, 1},        {nullptr, nullptr, 1, 1},
    };
    for (const auto &r : rows) {
        CVect3 gyro(1, -2, 3), acc(0.5, 0.25, -1);
        IMUUnits(&gyro, &acc, r.gyroUnit, r.accUnit, 9.80665);
        EXPECT_VEC_NEAR(gyro, CVect3(1, -2, 3) * r.gyroFactor, 0.0) << (r.gyroUnit ? r.gyroUnit : "(null)");
        EXPECT_VEC_NEAR(acc, CVect3(0.5, 0.25, -1) * r.accFactor, 0.0) << (r.accUnit ? r.accUnit : "(null)");
    }
}

}  // namespace
