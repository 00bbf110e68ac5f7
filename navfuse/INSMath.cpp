// Navigation mathematics of the fusion library.
#include "INSMath.h"

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <new>

// ===========================================================================
// Earth and unit constants

CGLV::CGLV(double Re0, double f0, double wie0, double g00)
{
    // The order of these assignments matters, since later fields are built from earlier ones: Rp
    // needs f and Re, e2 needs e, and the angle and noise units need deg and hour.
    Re = Re0;
    f = f0;
    wie = wie0;
    g0 = g00;
    Rp = (1 - f) * Re;
    e = sqrt(2 * f - f * f);
    e2 = e * e;
    // Second eccentricity, taken relative to the polar radius, whereas e is relative to the
    // equatorial one. xyz2blh() needs both squares.
    ep = sqrt(Re * Re - Rp * Rp) / Rp;
    ep2 = ep * ep;
    mg = g0 / 1000.0;
    ug = mg / 1000.0;
    deg = INS_DEG;
    arcmin = deg / 60.0;
    arcsec = arcmin / 60.0;
    hour = 3600.0;
    ppm = 1.0e-6;
    // The root of 3600 s is 60, so a figure per root hour becomes one per root second by dividing
    // by 60.
    ppmPerSqrtHour = ppm / sqrt(hour);
    degPerSec = deg;
    degPerHour = deg / hour;
    degPerSqrtHour = deg / sqrt(hour);
    degPerHourPerSqrtHour = degPerHour / sqrt(hour);
    ugPerSqrtHour = ug / sqrt(hour);
    ugPerSqrtHz = ug;
    mgPerSqrtHz = mg;
    mpsPerSqrtHour = 1.0 / sqrt(hour);
    mps2PerSqrtHour = 1.0 / sqrt(hour);
    arcsecPerSqrtHour = arcsec / sqrt(hour);
}

// ===========================================================================
// CVect3

double norm1(const CVect3 &v)
{
    // The largest absolute component, not a sum: (1, -5, 2) gives 5. The CMat function of the same
    // name adds the absolute values instead.
    double n = 0.0;
    for (int i = 0; i < 3; i++) {
        double a = fabs(v(i));
        if (a > n)
            n = a;
    }
    return n;
}

CVect3 sqrt(const CVect3 &v) { return CVect3(sqrt(v.x), sqrt(v.y), sqrt(v.z)); }

static inline double absPos(double a) { return a > 0.0 ? a : -a; }

CVect3 abs(const CVect3 &v) { return CVect3(absPos(v.x), absPos(v.y), absPos(v.z)); }

// Each component is multiplied by itself k - 1 times, so 2 with k = 3 gives 8. A k of 1 or less
// returns v unchanged.
CVect3 pow(const CVect3 &v, int k)
{
    CVect3 r = v;
    for (int i = 1; i < k; i++) {
        r.x *= v.x;
        r.y *= v.y;
        r.z *= v.z;
    }
    return r;
}

// The bounds are strict: a component equal to eps counts as nonzero, and so does NaN. With eps 0
// the answer is false even for a zero vector.
bool IsZero(const CVect3 &v, double eps)
{
    return v.x < eps && v.x > -eps && v.y < eps && v.y > -eps && v.z < eps && v.z > -eps;
}

bool sZeroXY(const CVect3 &v, double eps)
{
    return v.x < eps && v.x > -eps && v.y < eps && v.y > -eps;
}

CQuat rv2q(const CVect3 &rv)
{
    // Below one degree (the library's degree factor, squared) the fourth-order
    // series of cos(r/2) and sin(r/2)/r is exact to double precision.
    const double sq = rv.x * rv.x + rv.y * rv.y + rv.z * rv.z;
    // c is the scalar part; s already contains the division by the rotation angle, so it scales rv
    // directly. A zero vector takes the series branch and gives the identity (1, 0, 0, 0).
    double c, s;
    if (sq < 0.00030461741978670797) {
        c = 1.0 - sq * (1.0 / 8.0) + sq * sq * (1.0 / 384.0);
        s = 0.5 - sq * (1.0 / 48.0) + sq * sq * (1.0 / 3840.0);
    } else {
        double h = sqrt(sq) / 2.0;
        c = cos(h);
        // With h = r / 2, sin(h) / h * 0.5 equals sin(r / 2) / r, the same quantity the series
        // approximates.
        s = sin(h) / h * 0.5;
    }
    return CQuat(c, s * rv.x, s * rv.y, s * rv.z);
}

// Rotates east-north-up vectors into the earth-fixed frame; its columns are the east, north and up
// axes. At latitude and longitude 0, east is (0, 1, 0) and up is (1, 0, 0).
CMat3 pos2Cen(const CVect3 &pos)
{
    const double sb = sin(pos.x), cb = cos(pos.x), sl = sin(pos.y), cl = cos(pos.y);
    return CMat3(-sl, -sb * cl, cb * cl, cl, -sb * sl, cb * sl, 0.0, cb, sb);
}

CVect3 blh2xyz(const CVect3 &blh)
{
    const double sb = sin(blh.x), cb = cos(blh.x);
    // Radius of curvature in the prime vertical. It equals Re at the equator, so latitude,
    // longitude and height of 0 map to (Re, 0, 0).
    const double N = glv.Re / sqrt(1.0 - glv.e2 * sb * sb);
    const double h = blh.z;
    return CVect3((N + h) * cb * cos(blh.y), (N + h) * cb * sin(blh.y), (N * (1.0 - glv.e2) + h) * sb);
}

CVect3 xyz2blh(const CVect3 &xyz)
{
    const double p = normXY(xyz);
    // Auxiliary angle of the closed-form solution: it stands in for the reduced latitude, so B
    // follows in one step without iteration.
    const double theta = atan2(xyz.z * glv.Re, p * glv.Rp);
    // The height below divides by cos(B), which vanishes at the poles. Points near the axis return
    // the zero triple instead, the same value as a real position at 0, 0, 0.
    if (p < 111319.49079327346)  // within one degree of arc of the polar axis
        return CVect3(0.0, 0.0, 0.0);
    const double st = sin(theta), ct = cos(theta);
    const double L = atan2(xyz.y, xyz.x);
    const double B = atan2(xyz.z + glv.ep2 * glv.Rp * st * st * st, p - glv.e2 * glv.Re * ct * ct * ct);
    const double sb = sin(B);
    const double h = p / cos(B) - glv.Re / sqrt(1.0 - glv.e2 * sb * sb);
    return CVect3(B, L, h);
}

// Local east-north-up offset of blh1 from the origin blh0. With the vector on the left the product
// applies the transpose of pos2Cen(), which turns earth-fixed into local axes.
CVect3 blh2enu(const CVect3 &blh0, const CVect3 &blh1)
{
    return (blh2xyz(blh1) - blh2xyz(blh0)) * pos2Cen(blh0);
}

CVect3 Vxyz2enu(const CVect3 &vxyz, const CVect3 &blh) { return vxyz * pos2Cen(blh); }
CVect3 Venu2xyz(const CVect3 &venu, const CVect3 &blh) { return pos2Cen(blh) * venu; }

// Small-offset approximation on a sphere of radius Re. The result is ordered north, east, up,
// unlike the east, north, up of blh2enu().
CVect3 GetPosError(const CVect3 &blh1, const CVect3 &blh0)
{
    return CVect3((blh1.x - blh0.x) * glv.Re, (blh1.y - blh0.y) * cos(blh0.x) * glv.Re, blh1.z - blh0.z);
}

// Maps an east-north-up velocity to the rates of latitude, longitude and height. North velocity
// drives latitude through the meridian radius; east velocity drives longitude, and that term grows
// without bound toward the poles.
CMat3 p2Mpv(const CVect3 &blh)
{
    const double s = sin(blh.x);
    const double q = 1.0 - glv.e2 * s * s;
    const double RMh = glv.Re * (1.0 - glv.e2) / q / sqrt(q) + blh.z;
    const double RNh = glv.Re / sqrt(q) + blh.z;
    return CMat3(0.0, 1.0 / RMh, 0.0, 1.0 / (cos(blh.x) * RNh), 0.0, 0.0, 0.0, 0.0, 1.0);
}

// ===========================================================================
// CQuat

CQuat &CQuat::operator=(const double *p)
{
    q0 = p[0];
    q1 = p[1];
    q2 = p[2];
    q3 = p[3];
    return *this;
}

CQuat &CQuat::operator*=(const CQuat &q) { return *this = *this * q; }
// Applies phi as a small rotation in the navigation frame, on the left of the quaternion. The
// operator- below turns the opposite way, so (q + phi) - phi gives q back.
CQuat CQuat::operator+(const CVect3 &phi) const { return rv2q(-phi) * *this; }
CQuat CQuat::operator-(const CVect3 &phi) const { return rv2q(phi) * *this; }
CQuat &CQuat::operator-=(const CVect3 &phi) { return *this = rv2q(phi) * *this; }

// The rotation vector between two attitudes, matching the operators above: (q + phi) - q gives phi
// for turns of less than half a revolution.
CVect3 CQuat::operator-(const CQuat &q) const
{
    CQuat dq = q * ~(*this);
    // q and -q are the same attitude; a nonnegative scalar part selects the shorter of the two
    // turns.
    if (dq.q0 < 0) {
        dq.q0 = -dq.q0;
        dq.q1 = -dq.q1;
        dq.q2 = -dq.q2;
        dq.q3 = -dq.q3;
    }
    const double n = acos(dq.q0);
    const double f = sign(n, INS_EPS) != 0 ? 2.0 / (sin(n) / n) : 2.0;
    return CVect3(dq.q1, dq.q2, dq.q3) * f;
}

void CQuat::SetYaw(double yaw)
{
    // Goes through the Euler angles so that pitch and roll are kept while yaw is replaced.
    CVect3 att = q2att(*this);
    att.z = yaw;
    *this = a2qua(att);
}

CQuat normlize(const CQuat &q)
{
    const double nq = sqrt(q.q0 * q.q0 + q.q1 * q.q1 + q.q2 * q.q2 + q.q3 * q.q3);
    // A norm within one part in a million of 1 is accepted and q is returned as it is; larger
    // drift is divided out.
    if (nq > 1.000001 || nq < 0.999999)
        return CQuat(q.q0 / nq, q.q1 / nq, q.q2 / nq, q.q3 / nq);
    return q;
}

CVect3 q2rv(const CQuat &q)
{
    CQuat dq = q;
    if (dq.q0 < 0) {
        dq.q0 = -dq.q0;
        dq.q1 = -dq.q1;
        dq.q2 = -dq.q2;
        dq.q3 = -dq.q3;
    }
    // Round-off can lift the scalar part just above 1, where acos would give NaN.
    if (dq.q0 > 1.0)
        dq.q0 = 1.0;
    // n is half the rotation angle, and k turns the vector part into the full vector. For (0, 0,
    // 0, 1), n is pi / 2 and k is pi, giving (0, 0, pi).
    const double n = acos(dq.q0);
    const double k = n > 1e-20 ? 2.0 / (sin(n) / n) : 2.0;
    return CVect3(dq.q1, dq.q2, dq.q3) * k;
}

// Returns pitch, roll, yaw in x, y, z. The terms are the elements of q2mat() that m2att() reads,
// so both routes give the same angles for a unit quaternion.
CVect3 q2att(const CQuat &q)
{
    const double q11 = q.q0 * q.q0, q12 = q.q0 * q.q1, q13 = q.q0 * q.q2, q14 = q.q0 * q.q3;
    const double q22 = q.q1 * q.q1, q23 = q.q1 * q.q2, q24 = q.q1 * q.q3;
    const double q33 = q.q2 * q.q2, q34 = q.q2 * q.q3, q44 = q.q3 * q.q3;
    return CVect3(asin(range(2 * (q34 + q12), -1.0, 1.0)),
                  atan2Ex(-2 * (q24 - q13), q11 - q22 - q33 + q44),
                  atan2Ex(-2 * (q23 - q14), q11 - q22 + q33 - q44));
}

CMat3 q2mat(const CQuat &q)
{
    // The diagonal uses all four squares rather than 1 minus two of them, so a quaternion that is
    // not of unit length scales the whole matrix by its squared norm.
    const double q11 = q.q0 * q.q0, q12 = q.q0 * q.q1, q13 = q.q0 * q.q2, q14 = q.q0 * q.q3;
    const double q22 = q.q1 * q.q1, q23 = q.q1 * q.q2, q24 = q.q1 * q.q3;
    const double q33 = q.q2 * q.q2, q34 = q.q2 * q.q3, q44 = q.q3 * q.q3;
    return CMat3(q11 + q22 - q33 - q44, 2 * (q23 - q14), 2 * (q24 + q13),
                 2 * (q23 + q14), q11 - q22 + q33 - q44, 2 * (q34 - q12),
                 2 * (q24 - q13), 2 * (q34 + q12), q11 - q22 - q33 + q44);
}

// Reversing pitch and adding half a turn of roll negates the third row of the a2mat() matrix, so
// the upward component of each body axis changes sign.
CQuat UpDown(const CQuat &q)
{
    CVect3 att = q2att(q);
    att.x = -att.x;
    att.y = att.y + INS_PI;
    return a2qua(att);
}

// ===========================================================================
// CMat3

CVect3f CMat3::operator*(const CVect3f &v) const
{
    // The elements are narrowed to float before multiplying, so the whole product is in single
    // precision.
    const float a00 = (float)m00, a01 = (float)m01, a02 = (float)m02;
    const float a10 = (float)m10, a11 = (float)m11, a12 = (float)m12;
    const float a20 = (float)m20, a21 = (float)m21, a22 = (float)m22;
    return CVect3f(v.x * a00 + v.y * a01 + v.z * a02, v.x * a10 + v.y * a11 + v.z * a12,
                   v.x * a20 + v.y * a21 + v.z * a22);
}

// Cofactors over the determinant. The matrix must not be singular, because d divides each element
// without a test.
CMat3 inv(const CMat3 &m)
{
    const double d = det(m);
    return CMat3((m.m11 * m.m22 - m.m12 * m.m21) / d, -(m.m01 * m.m22 - m.m02 * m.m21) / d,
                 (m.m01 * m.m12 - m.m02 * m.m11) / d,
                 -(m.m10 * m.m22 - m.m12 * m.m20) / d, (m.m00 * m.m22 - m.m02 * m.m20) / d,
                 -(m.m00 * m.m12 - m.m02 * m.m10) / d,
                 (m.m10 * m.m21 - m.m11 * m.m20) / d, -(m.m00 * m.m21 - m.m01 * m.m20) / d,
                 (m.m00 * m.m11 - m.m01 * m.m10) / d);
}

// ===========================================================================
// Attitude conversions

CQuat a2qua(double pitch, double roll, double yaw)
{
    // Half angles, composed as yaw, then pitch about x, then roll about y, the same sequence as
    // a2mat(). A yaw of 90 degrees alone gives (0.7071, 0, 0, 0.7071).
    pitch /= 2.0;
    roll /= 2.0;
    yaw /= 2.0;
    const double sp = sin(pitch), sr = sin(roll), sy = sin(yaw);
    const double cp = cos(pitch), cr = cos(roll), cy = cos(yaw);
    return CQuat(cp * cr * cy - sp * sr * sy, sp * cr * cy - cp * sr * sy, cp * sr * cy + sp * cr * sy,
                 cp * cr * sy + sp * sr * cy);
}

CQuat a2qua(const CVect3 &att) { return a2qua(att.x, att.y, att.z); }

// att holds pitch, roll, yaw, with pitch about x and roll about y. Positive yaw is
// counterclockwise seen from +z: at 90 degrees the body y axis becomes (-1, 0, 0).
CMat3 a2mat(const CVect3 &att)
{
    const double sp = sin(att.x), cp = cos(att.x);
    const double sr = sin(att.y), cr = cos(att.y);
    const double sy = sin(att.z), cy = cos(att.z);
    return CMat3(cr * cy - sp * sr * sy, -cp * sy, sr * cy + sp * cr * sy,
                 cr * sy + sp * sr * cy, cp * cy, sr * sy - sp * cr * cy,
                 -cp * sr, sp, cp * cr);
}

// Here att holds roll, pitch, yaw, so its first two entries have the opposite meaning to those of
// a2mat(). Rotations are yaw, pitch, roll about z, y, x.
CMat3 a2matNEDZYX(const CVect3 &att)
{
    const double sr = sin(att.x), cr = cos(att.x);
    const double sp = sin(att.y), cp = cos(att.y);
    const double sy = sin(att.z), cy = cos(att.z);
    return CMat3(cp * cy, -cr * sy + sr * sp * cy, sr * sy + cr * sp * cy,
                 cp * sy, cr * cy + sr * sp * sy, -sr * cy + cr * sp * sy,
                 -sp, sr * cp, cr * cp);
}

// At a pitch of 90 degrees either way both arguments of each arctangent vanish, and atan2Ex() then
// reports roll and yaw as 0.
CVect3 m2att(const CMat3 &Cnb)
{
    return CVect3(asin(range(Cnb.m21, -1.0, 1.0)), atan2Ex(-Cnb.m20, Cnb.m22), atan2Ex(-Cnb.m01, Cnb.m11));
}

CQuat m2qua(const CMat3 &Cnb)
{
    double q0, q1, q2, q3;
    // Each branch solves first for a component of at least one half, so the divisor 4 * q stays at
    // 2 or more for a rotation matrix. If the three tests fail, the trace is positive and q0 is
    // that component.
    if (Cnb.m00 >= Cnb.m11 + Cnb.m22) {
        q1 = 0.5 * sqrt(1 + Cnb.m00 - Cnb.m11 - Cnb.m22);
        q0 = (Cnb.m21 - Cnb.m12) / (4 * q1);
        q2 = (Cnb.m01 + Cnb.m10) / (4 * q1);
        q3 = (Cnb.m02 + Cnb.m20) / (4 * q1);
    } else if (Cnb.m11 >= Cnb.m00 + Cnb.m22) {
        q2 = 0.5 * sqrt(1 - Cnb.m00 + Cnb.m11 - Cnb.m22);
        q0 = (Cnb.m02 - Cnb.m20) / (4 * q2);
        q1 = (Cnb.m01 + Cnb.m10) / (4 * q2);
        q3 = (Cnb.m12 + Cnb.m21) / (4 * q2);
    } else if (Cnb.m22 >= Cnb.m00 + Cnb.m11) {
        q3 = 0.5 * sqrt(1 - Cnb.m00 - Cnb.m11 + Cnb.m22);
        q0 = (Cnb.m10 - Cnb.m01) / (4 * q3);
        q1 = (Cnb.m02 + Cnb.m20) / (4 * q3);
        q2 = (Cnb.m12 + Cnb.m21) / (4 * q3);
    } else {
        // The identity ends here: 1 >= 2 fails in each test, q0 = 0.5 * sqrt(4) = 1, and the other
        // components are 0.
        q0 = 0.5 * sqrt(1 + Cnb.m00 + Cnb.m11 + Cnb.m22);
        q1 = (Cnb.m21 - Cnb.m12) / (4 * q0);
        q2 = (Cnb.m02 - Cnb.m20) / (4 * q0);
        q3 = (Cnb.m10 - Cnb.m01) / (4 * q0);
    }
    const double nq = sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
    return CQuat(q0 / nq, q1 / nq, q2 / nq, q3 / nq);
}

// Attitude from two directions, each known in frames a and b. The first pair is matched exactly
// and the second only fixes the turn about it. The two vectors of a frame must not be parallel, or
// a cross product of zero length becomes a divisor.
CMat3 dv2att(CVect3 &va1, const CVect3 &va2, CVect3 &vb1, const CVect3 &vb2)
{
    const CVect3 a = va1 * va2, b = vb1 * vb2, aa = a * va1, bb = b * vb1;
    const CMat3 Ma(va1 / norm(va1), a / norm(a), aa / norm(aa));
    const CMat3 Mb(vb1 / norm(vb1), b / norm(b), bb / norm(bb));
    return (~Ma) * Mb;
}

// A dead band: values from -eps to eps, ends included, count as 0. NaN also gives 0, as both
// comparisons fail.
int sign(double val, double eps)
{
    if (val < -eps)
        return -1;
    if (val > eps)
        return 1;
    return 0;
}

// Clamps to the closed interval. NaN fails both comparisons and is passed through.
double range(double val, double minVal, double maxVal)
{
    if (val < minVal)
        return minVal;
    if (val > maxVal)
        return maxVal;
    return val;
}

double atan2Ex(double y, double x)
{
    // Two arguments that are both within round-off of zero carry no direction, so a fixed 0
    // replaces the arbitrary angle atan2 would give.
    if (sign(y, INS_EPS) == 0 && sign(x, INS_EPS) == 0)
        return 0.0;
    return atan2(y, x);
}

// ===========================================================================
// Single-precision types

CVect3f &CVect3f::SetValue(const float &xx, const float &yy, const float &zz)
{
    x = xx;
    y = yy;
    z = zz;
    return *this;
}

CVect3f CVect3f::operator*(float f) const { return CVect3f(x * f, y * f, z * f); }
CVect3f CVect3f::operator/(float f) const { return CVect3f(x / f, y / f, z / f); }
CVect3f CVect3f::operator+(const CVect3f &v) const { return CVect3f(x + v.x, y + v.y, z + v.z); }
CVect3f CVect3f::operator-(const CVect3f &v) const { return CVect3f(x - v.x, y - v.y, z - v.z); }

// Between two vectors, * is the cross product, so swapping the operands changes the sign; the
// scalar product is dotf().
CVect3f CVect3f::operator*(const CVect3f &v) const
{
    return CVect3f(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
}

CVect3f &CVect3f::operator+=(const CVect3f &v) { return *this = *this + v; }
CVect3f &CVect3f::operator-=(const CVect3f &v) { return *this = *this - v; }

float dotf(const CVect3f &v1, const CVect3f &v2) { return v1.x * v2.x + v1.y * v2.y + v1.z * v2.z; }
float normf(const CVect3f &v) { return sqrtf(v.x * v.x + v.y * v.y + v.z * v.z); }
CVect3f absf(const CVect3f &v) { return CVect3f(fabsf(v.x), fabsf(v.y), fabsf(v.z)); }

CVect3f CMat3f::operator*(const CVect3f &v) const
{
    return CVect3f(m00 * v.x + m01 * v.y + m02 * v.z, m10 * v.x + m11 * v.y + m12 * v.z,
                   m20 * v.x + m21 * v.y + m22 * v.z);
}

CQuatf::CQuatf(const CVect3f &rv)
{
    const float n = normf(rv);
    // A vanishing vector has no axis to divide out, so it gives the identity.
    if (n < 1e-10f) {
        q0 = 1.0f;
        q1 = q2 = q3 = 0.0f;
        return;
    }
    const float half = n / 2.0f;
    const float h = (float)sin((double)half);
    q0 = (float)cos((double)half);
    const CVect3f v = (rv / n) * h;
    q1 = v.x;
    q2 = v.y;
    q3 = v.z;
}

// Shortest rotation taking from onto to. Neither needs unit length, as the result is normalised at
// the end.
CQuatf::CQuatf(const CVect3f &from, const CVect3f &to)
{
    const CVect3f w = from * to;
    const float d = dotf(from, to);
    CQuatf q;
    if (normf(w) < 1e-5f && d < 0.0f) {
        // Anti-parallel: a half-turn about an axis perpendicular to from.
        const CVect3f a = absf(from);
        // Picks the coordinate axis least aligned with from, so the cross product that gives the
        // half-turn axis stays well away from zero.
        CVect3f e;
        if (a.x < a.y)
            e = a.x < a.z ? CVect3f(1, 0, 0) : CVect3f(0, 0, 1);
        else
            e = a.y < a.z ? CVect3f(0, 1, 0) : CVect3f(0, 0, 1);
        const CVect3f axis = from * e;
        q = CQuatf(0.0f, axis.x, axis.y, axis.z);
    } else {
        const float nf = normf(from), nt = normf(to);
        // Adding the product of the lengths to the scalar product halves the angle once
        // normalised. From x to y the sum is (1, 0, 0, 1), which becomes 90 degrees about z.
        q = CQuatf(sqrtf(nf * nf * nt * nt) + d, w.x, w.y, w.z);
    }
    *this = normlize(q);
}

CQuatf CQuatf::operator*(const CQuatf &q) const
{
    return CQuatf(q0 * q.q0 - q1 * q.q1 - q2 * q.q2 - q3 * q.q3,
                  q0 * q.q1 + q1 * q.q0 + q2 * q.q3 - q3 * q.q2,
                  q0 * q.q2 + q2 * q.q0 + q3 * q.q1 - q1 * q.q3,
                  q0 * q.q3 + q3 * q.q0 + q1 * q.q2 - q2 * q.q1);
}

float CQuatf::dot(const CQuatf &q) const { return q0 * q.q0 + q1 * q.q1 + q2 * q.q2 + q3 * q.q3; }

// Conjugate over the squared norm, so it is a true inverse even when the quaternion is not of unit
// length.
CQuatf CQuatf::inversed() const
{
    const float d = dot(*this);
    return CQuatf(q0 / d, -q1 / d, -q2 / d, -q3 / d);
}

// Third column of the matrix form: the z axis of the rotated frame. Applied to an inverse it gives
// the third row, as ahrsPredict() in the yaw bank needs.
CVect3f CQuatf::dcm_z() const
{
    return CVect3f(2 * (q0 * q2 + q1 * q3), 2 * (q2 * q3 - q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
}

CQuatf normlize(const CQuatf &q)
{
    const float n = sqrtf(q.q0 * q.q0 + q.q1 * q.q1 + q.q2 * q.q2 + q.q3 * q.q3);
    const double nd = n;
    if (nd > 1.000001 || nd < 0.999999)
        return CQuatf(q.q0 / n, q.q1 / n, q.q2 / n, q.q3 / n);
    return q;
}

CVect3f m2attNED(const CMat3f &Cnb)
{
    // The sine of pitch is clamped: round-off can take it just past +-1.
    const float pitch = (float)asin(range(-(double)Cnb.m20, -1.0, 1.0));
    float roll, yaw;
    // Near vertical, roll and yaw turn about the same axis and cannot be separated. Roll is set to
    // 0 and yaw takes the combination: yaw minus roll when nose up, yaw plus roll when nose down.
    if (fabsf(pitch - 1.5707964f) < 0.001f) {
        roll = 0.0f;
        yaw = (float)atan2((double)Cnb.m12, (double)Cnb.m02);
    } else if (fabsf(pitch + 1.5707964f) < 0.001f) {
        roll = 0.0f;
        yaw = (float)atan2(-(double)Cnb.m12, -(double)Cnb.m02);
    } else {
        roll = (float)atan2((double)Cnb.m21, (double)Cnb.m22);
        yaw = (float)atan2((double)Cnb.m10, (double)Cnb.m00);
    }
    return CVect3f(roll, pitch, yaw);
}

CMat3f a2matNED(const CVect3f &att)
{
    const float sr = (float)sin((double)att.x), cr = (float)cos((double)att.x);
    const float sp = (float)sin((double)att.y), cp = (float)cos((double)att.y);
    const float sy = (float)sin((double)att.z), cy = (float)cos((double)att.z);
    CMat3f m;
    m.m00 = cp * cy;
    m.m01 = -(cr * sy) + sr * sp * cy;
    m.m02 = sr * sy + cr * sp * cy;
    m.m10 = cp * sy;
    m.m11 = cr * cy + sr * sp * sy;
    m.m12 = -(sr * cy) + cr * sp * sy;
    m.m20 = -sp;
    m.m21 = sr * cp;
    m.m22 = cr * cp;
    return m;
}

// Uses only the first column, the heading of the body x axis, which becomes undefined as that axis
// turns vertical.
float getEulerYaw(const CMat3f &Cnb) { return atan2f(Cnb.m10, Cnb.m00); }

CQuatf m2quaNED(const CMat3f &C)
{
    CQuatf q;
    const float t = C.m00 + C.m11 + C.m22;
    // As in m2qua(), the branch chosen has a component of at least one half, so s is 1 or more for
    // a rotation matrix. The identity has t = 3, s = 2 and q0 = 1.
    if (t > 0.0f) {
        const float s = sqrtf(t + 1.0f);
        q.q0 = 0.5f * s;
        const float f = 0.5f / s;
        q.q1 = (C.m21 - C.m12) * f;
        q.q2 = (C.m02 - C.m20) * f;
        q.q3 = (C.m10 - C.m01) * f;
    } else if (C.m00 > C.m11 && C.m00 > C.m22) {
        const float s = sqrtf(C.m00 + 1.0f - C.m11 - C.m22);
        q.q1 = 0.5f * s;
        const float f = 0.5f / s;
        q.q0 = (C.m21 - C.m12) * f;
        q.q2 = (C.m10 + C.m01) * f;
        q.q3 = (C.m02 + C.m20) * f;
    } else if (C.m11 > C.m22) {
        const float s = sqrtf(1.0f - C.m00 + C.m11 - C.m22);
        q.q2 = 0.5f * s;
        const float f = 0.5f / s;
        q.q0 = (C.m02 - C.m20) * f;
        q.q1 = (C.m10 + C.m01) * f;
        q.q3 = (C.m21 + C.m12) * f;
    } else {
        const float s = sqrtf(1.0f - C.m00 - C.m11 + C.m22);
        q.q3 = 0.5f * s;
        const float f = 0.5f / s;
        q.q0 = (C.m10 - C.m01) * f;
        q.q1 = (C.m02 + C.m20) * f;
        q.q2 = (C.m21 + C.m12) * f;
    }
    return q;
}

CMat3f q2matNED(const CQuatf &q)
{
    CMat3f m;
    // This form assumes a unit quaternion, so callers normalise after each product.
    m.m00 = 1.0f - 2.0f * (q.q2 * q.q2 + q.q3 * q.q3);
    m.m01 = 2.0f * (q.q1 * q.q2 - q.q0 * q.q3);
    m.m02 = 2.0f * (q.q0 * q.q2 + q.q1 * q.q3);
    m.m10 = 2.0f * (q.q1 * q.q2 + q.q0 * q.q3);
    m.m11 = 1.0f - 2.0f * (q.q1 * q.q1 + q.q3 * q.q3);
    m.m12 = 2.0f * (q.q2 * q.q3 - q.q0 * q.q1);
    m.m20 = 2.0f * (q.q1 * q.q3 - q.q0 * q.q2);
    m.m21 = 2.0f * (q.q0 * q.q1 + q.q2 * q.q3);
    m.m22 = 1.0f - 2.0f * (q.q1 * q.q1 + q.q2 * q.q2);
    return m;
}

// ===========================================================================
// Kalman vector and matrix. Results are sized without clearing the unused
// capacity; only the constructors that take sizes clear it.

bool INSMathAssert(bool ok) { return !ok; }

// Sets the dimensions only and leaves elem as it was, so the caller must write each element up to
// nElem before it is read.
static inline void shape(CVect &v, int row, int clm)
{
    v.nRow = row;
    v.nClm = clm;
    v.nElem = row * clm;
}

static inline void shape(CMat &m, int row, int clm)
{
    m.nRow = row;
    m.nClm = clm;
    m.nElem = row * clm;
}

CVect::CVect(int row, int clm)
{
    // A clm of 1 makes a column of row elements; anything else makes a row of clm elements and row
    // is ignored. CVect(3, 1) is a zero column, while CVect(3, 1.0) selects the filling
    // constructor.
    if (clm == 1)
        shape(*this, row, 1);
    else
        shape(*this, 1, clm);
    memset(elem, 0, sizeof(elem));
}

CVect::CVect(int row, double f)
{
    shape(*this, row, 1);
    memset(elem, 0, sizeof(elem));
    for (int i = 0; i < nElem; i++)
        elem[i] = f;
}

CVect::CVect(int row, const double *pf)
{
    shape(*this, row, 1);
    memset(elem, 0, sizeof(elem));
    // pf must point to at least row values, and row must fit the fixed capacity.
    memcpy(elem, pf, nElem * sizeof(double));
}

CVect::CVect(const CVect3 &v)
{
    shape(*this, 3, 1);
    elem[0] = v.x;
    elem[1] = v.y;
    elem[2] = v.z;
}

CVect::CVect(const CVect3 &v1, CVect3 v2)
{
    shape(*this, 6, 1);
    elem[0] = v1.x;
    elem[1] = v1.y;
    elem[2] = v1.z;
    elem[3] = v2.x;
    elem[4] = v2.y;
    elem[5] = v2.z;
}

void CVect::fill(const double *v, int n, bool square)
{
    // Extra input is dropped, and elements beyond n keep their values. With square set, standard
    // deviations become variances: 0.5 is stored as 0.25.
    if (n > nElem)
        n = nElem;
    for (int i = 0; i < n; i++)
        elem[i] = square ? v[i] * v[i] : v[i];
}

CVect CVect::operator+(const CVect &v) const
{
    // Matching sizes are the caller's duty: INSMathAssert() only returns a flag, which is not used
    // here.
    INSMathAssert(nRow == v.nRow && nClm == v.nClm);
    CVect r;
    shape(r, nRow, nClm);
    for (int i = 0; i < nElem; i++)
        r.elem[i] = elem[i] + v.elem[i];
    return r;
}

CVect CVect::operator-(const CVect &v) const
{
    INSMathAssert(nRow == v.nRow && nClm == v.nClm);
    CVect r;
    shape(r, nRow, nClm);
    for (int i = 0; i < nElem; i++)
        r.elem[i] = elem[i] - v.elem[i];
    return r;
}

CVect CVect::operator*(double f) const
{
    CVect r;
    shape(r, nRow, nClm);
    for (int i = 0; i < nElem; i++)
        r.elem[i] = elem[i] * f;
    return r;
}

// Row vector times matrix. The sum and the result both run over the vector's nClm, so the matrix
// must be square of that size.
CVect CVect::operator*(const CMat &m) const
{
    INSMathAssert(nClm == m.nRow);
    CVect r;
    shape(r, nRow, nClm);
    for (int j = 0; j < nClm; j++) {
        double s = 0.0;
        for (int k = 0; k < nClm; k++)
            s += elem[k] * m.elem[k * m.nClm + j];
        r.elem[j] = s;
    }
    return r;
}

CMat CVect::operator*(const CVect &v) const
{
    INSMathAssert(nClm == v.nRow);
    CMat r;
    shape(r, nRow, v.nClm);
    // A row times a column is the 1 x 1 scalar product; a column times a row is the outer product,
    // so 3 x 1 by 1 x 3 gives 3 x 3.
    if (r.nElem == 1) {
        double s = 0.0;
        for (int k = 0; k < nClm; k++)
            s += elem[k] * v.elem[k];
        r.elem[0] = s;
    } else {
        for (int i = 0; i < nRow; i++)
            for (int j = 0; j < v.nClm; j++)
                r.elem[i * r.nClm + j] = elem[i] * v.elem[j];
    }
    return r;
}

CVect CVect::operator^(double f) const
{
    CVect r;
    shape(r, nRow, 1);
    for (int i = 0; i < nRow; i++)
        r.elem[i] = pow(elem[i], f);
    return r;
}

CVect &CVect::operator=(double f)
{
    for (int i = 0; i < nElem; i++)
        elem[i] = f;
    return *this;
}

CVect &CVect::operator=(const double *pf)
{
    // The count comes from the present size, so the vector must be shaped before the assignment.
    memcpy(elem, pf, nElem * sizeof(double));
    return *this;
}

CVect &CVect::operator+=(const CVect &v)
{
    INSMathAssert(nRow == v.nRow && nClm == v.nClm);
    for (int i = 0; i < nElem; i++)
        elem[i] += v.elem[i];
    return *this;
}

CVect &CVect::operator-=(const CVect &v)
{
    INSMathAssert(nRow == v.nRow && nClm == v.nClm);
    for (int i = 0; i < nElem; i++)
        elem[i] -= v.elem[i];
    return *this;
}

CVect &CVect::operator*=(double f)
{
    for (int i = 0; i < nElem; i++)
        elem[i] *= f;
    return *this;
}

CVect operator~(const CVect &v)
{
    // A vector is stored the same way in either orientation, so swapping the dimensions transposes
    // it without moving data.
    CVect r = v;
    r.nRow = v.nClm;
    r.nClm = v.nRow;
    return r;
}

CVect abs(const CVect &v)
{
    CVect r;
    shape(r, v.nRow, v.nClm);
    for (int i = 0; i < v.nElem; i++)
        r.elem[i] = absPos(v.elem[i]);
    return r;
}

double norm(const CVect &v)
{
    double s = 0.0;
    for (int i = 0; i < v.nElem; i++)
        s += v.elem[i] * v.elem[i];
    return sqrt(s);
}

CMat::CMat(int row, int clm)
{
    shape(*this, row, clm);
    memset(elem, 0, sizeof(elem));
}

CMat::CMat(int row, int clm, double f)
{
    shape(*this, row, clm);
    memset(elem, 0, sizeof(elem));
    for (int i = 0; i < nElem; i++)
        elem[i] = f;
}

CMat::CMat(int row, int clm, const double *pf)
{
    shape(*this, row, clm);
    memset(elem, 0, sizeof(elem));
    memcpy(elem, pf, nElem * sizeof(double));
}

CMat CMat::operator*(const CMat &m) const
{
    INSMathAssert(nClm == m.nRow);
    CMat r;
    shape(r, nRow, m.nClm);
    for (int i = 0; i < nRow; i++) {
        const double *a = &elem[i * nClm];
        double *out = &r.elem[i * r.nClm];
        // The result's storage is not cleared by shape(), and the loop below accumulates into it.
        for (int j = 0; j < m.nClm; j++)
            out[j] = 0.0;
        // With k outside j, both b and out are walked along contiguous rows. Row i of the result
        // is the sum of the rows of m weighted by a.
        for (int k = 0; k < nClm; k++) {
            const double aik = a[k];
            const double *b = &m.elem[k * m.nClm];
            for (int j = 0; j < m.nClm; j++)
                out[j] += aik * b[j];
        }
    }
    return r;
}

CVect CMat::operator*(const CVect &v) const
{
    INSMathAssert(nClm == v.nRow);
    CVect r;
    shape(r, nRow, 1);
    for (int i = 0; i < nRow; i++) {
        double s = 0.0;
        for (int k = 0; k < v.nRow; k++)
            s += elem[i * nClm + k] * v.elem[k];
        r.elem[i] = s;
    }
    return r;
}

CMat CMat::operator+(const CMat &m) const
{
    INSMathAssert(nRow == m.nRow && nClm == m.nClm);
    CMat r;
    shape(r, nRow, nClm);
    for (int i = 0; i < nElem; i++)
        r.elem[i] = elem[i] + m.elem[i];
    return r;
}

CMat CMat::operator-(const CMat &m) const
{
    INSMathAssert(nRow == m.nRow && nClm == m.nClm);
    CMat r;
    shape(r, nRow, nClm);
    for (int i = 0; i < nElem; i++)
        r.elem[i] = elem[i] - m.elem[i];
    return r;
}

CMat CMat::operator*(double f) const
{
    CMat r;
    shape(r, nRow, nClm);
    for (int i = 0; i < nElem; i++)
        r.elem[i] = elem[i] * f;
    return r;
}

CMat &CMat::operator+=(const CMat &m)
{
    INSMathAssert(nRow == m.nRow && nClm == m.nClm);
    for (int i = 0; i < nElem; i++)
        elem[i] += m.elem[i];
    return *this;
}

CMat &CMat::operator-=(const CMat &m)
{
    INSMathAssert(nRow == m.nRow && nClm == m.nClm);
    for (int i = 0; i < nElem; i++)
        elem[i] -= m.elem[i];
    return *this;
}

// The diagonal is walked in steps of one row plus one through the first nElem
// elements (square matrices).
CMat &CMat::operator+=(const CVect &v)
{
    INSMathAssert(nRow == v.nRow || nClm == v.nClm);
    // In a 3 x 3 matrix the index visits 0, 4 and 8, the diagonal.
    for (int i = 0, k = 0; i < nElem && k < MMD; i += nRow + 1, k++)
        elem[i] += v.elem[k];
    return *this;
}

CMat &CMat::operator*=(double f)
{
    for (int i = 0; i < nElem; i++)
        elem[i] *= f;
    return *this;
}

CMat &CMat::operator++()
{
    // Adds the identity matrix, with the same diagonal walk; the matrix must be square.
    for (int i = 0; i < nElem; i += nRow + 1)
        elem[i] += 1.0;
    return *this;
}

// Serves rows and columns alike: a row i has start i * nClm and step 1, a column j has start j and
// step nClm. At most count values are written and the rest of the line is left alone.
void CMat::setLine(const double *v, int n, int start, int step, int count)
{
    if (n > count)
        n = count;
    for (int k = 0; k < n; k++)
        elem[start + k * step] = v[k];
}

void CMat::setDiag(const double *v, int n, bool square)
{
    // The off-diagonal elements are cleared first, so earlier contents do not survive, and
    // diagonal places beyond n end as 0.
    for (int i = 0; i < nElem; i++)
        elem[i] = 0.0;
    for (int i = 0, k = 0; i < nElem && k < n; i += nRow + 1, k++)
        elem[i] = square ? v[k] * v[k] : v[k];
}

void CMat::SetRow(int i, const CVect &v)
{
    INSMathAssert(nClm == v.nClm);
    memcpy(&elem[i * nClm], v.elem, nClm * sizeof(double));
}

void CMat::SetClm(int j, const CVect &v)
{
    INSMathAssert(nRow == v.nRow);
    for (int i = 0; i < nRow; i++)
        elem[i * nClm + j] = v.elem[i];
}

CVect CMat::GetRow(int i) const
{
    CVect v;
    shape(v, 1, nClm);
    memcpy(v.elem, &elem[i * nClm], nClm * sizeof(double));
    return v;
}

CVect CMat::GetClm(int j) const
{
    CVect v;
    shape(v, nRow, 1);
    for (int i = 0; i < nRow; i++)
        v.elem[i] = elem[i * nClm + j];
    return v;
}

void CMat::ZeroRow(int i)
{
    for (int j = 0; j < nClm; j++)
        elem[i * nClm + j] = 0.0;
}

void CMat::ZeroClm(int j)
{
    for (int i = 0; i < nRow; i++)
        elem[i * nClm + j] = 0.0;
}

CMat operator~(const CMat &m)
{
    CMat r;
    shape(r, m.nClm, m.nRow);
    for (int i = 0; i < m.nRow; i++)
        for (int j = 0; j < m.nClm; j++)
            r.elem[j * r.nClm + i] = m.elem[i * m.nClm + j];
    return r;
}

// Replaces each mirrored pair by its mean, so 2 and 4 both become 3. This removes the asymmetry
// that round-off builds up in a covariance.
void symmetry(CMat &m)
{
    INSMathAssert(m.nRow == m.nClm);
    for (int r = 0; r < m.nRow; r++)
        for (int c = r + 1; c < m.nClm; c++) {
            const double s = (m(r, c) + m(c, r)) * 0.5;
            m(r, c) = m(c, r) = s;
        }
}

double norm1(CMat &m)
{
    double s = 0.0;
    for (int i = 0; i < m.nElem; i++)
        s += fabs(m.elem[i]);
    return s;
}

// Reads one element per row, so the matrix needs at least as many columns as rows.
CVect diag(const CMat &m)
{
    CVect v;
    shape(v, m.nRow, 1);
    for (int i = 0; i < m.nRow; i++)
        v.elem[i] = m.elem[i * m.nClm + i];
    return v;
}

CMat diag(const CVect &v)
{
    // Accepts a row or a column vector. The sized constructor supplies the zeros off the diagonal.
    const int n = v.nRow > v.nClm ? v.nRow : v.nClm;
    CMat m(n, n);
    for (int i = 0; i < n; i++)
        m.elem[i * n + i] = v.elem[i];
    return m;
}

// Row r of A times B (or times B transposed). The row is formed apart first,
// so R may be A itself.
void RowMul(CMat &m, const CMat &m0, const CMat &m1, int r)
{
    INSMathAssert(m0.nClm == m1.nRow);
    double row[MMD];
    // n is both the length of the sum and the number of columns written, so m1 must be n x n. m
    // must already have its dimensions, because its nClm locates the output row.
    const int n = m0.nClm;
    const double *a = &m0.elem[r * m0.nClm];
    for (int j = 0; j < n; j++) {
        double s = 0.0;
        for (int k = 0; k < n; k++)
            s += a[k] * m1.elem[k * m1.nClm + j];
        row[j] = s;
    }
    memcpy(&m.elem[r * m.nClm], row, n * sizeof(double));
}

void RowMulT(CMat &m, const CMat &m0, const CMat &m1, int r)
{
    INSMathAssert(m0.nClm == m1.nClm);
    double row[MMD];
    const int n = m0.nClm;
    const double *a = &m0.elem[r * m0.nClm];
    for (int j = 0; j < n; j++) {
        double s = 0.0;
        // Column j of the transpose is row j of m1, so both factors are read contiguously.
        const double *b = &m1.elem[j * m1.nClm];
        for (int k = 0; k < n; k++)
            s += a[k] * b[k];
        row[j] = s;
    }
    memcpy(&m.elem[r * m.nClm], row, n * sizeof(double));
}

static inline void swapRows(CMat &w, int a, int b)
{
    for (int i = 0; i < w.nClm; i++) {
        const double t = w.elem[a * w.nClm + i];
        w.elem[a * w.nClm + i] = w.elem[b * w.nClm + i];
        w.elem[b * w.nClm + i] = t;
    }
}

static inline void swapClms(CMat &w, int a, int b)
{
    for (int i = 0; i < w.nRow; i++) {
        const double t = w.elem[i * w.nClm + a];
        w.elem[i * w.nClm + a] = w.elem[i * w.nClm + b];
        w.elem[i * w.nClm + b] = t;
    }
}

// Gauss-Jordan elimination in place with full pivoting. A matrix that is not
// square gives the nRow x nRow zero matrix; a singular one prints one line
// and gives the zero matrix.
CMat inv(const CMat &m)
{
    const int n = m.nRow;
    if (INSMathAssert(m.nRow == m.nClm) || n > MMD)
        return CMat(n, n);
    CMat w = m;
    int pivRow[MMD], pivClm[MMD];
    for (int k = 0; k < n; k++) {
        // The largest remaining element becomes the pivot, which limits error growth. Its row and
        // column are recorded so the interchanges can be undone.
        double d = 0.0;
        int pr = k, pc = k;
        for (int r = k; r < n; r++)
            for (int c = k; c < n; c++) {
                const double a = fabs(w(r, c));
                if (a > d) {
                    d = a;
                    pr = r;
                    pc = c;
                }
            }
        pivRow[k] = pr;
        pivClm[k] = pc;
        // True when the pivot is too small to change 1.0, about 1e-16. The limit is absolute, so a
        // matrix whose elements are all around 1e-17 also counts as singular.
        if (d + 1.0 == 1.0) {
            puts("INSMath CMat inv error!\r");
            return CMat(n, n);
        }
        if (pr != k)
            swapRows(w, k, pr);
        if (pc != k)
            swapClms(w, k, pc);
        double *wk = &w.elem[k * n];
        // The inverse is built in the space of the matrix: the pivot gives way to its reciprocal,
        // and the row is then scaled by it.
        wk[k] = 1.0 / wk[k];
        for (int i = 0; i < n; i++)
            if (i != k)
                wk[i] *= wk[k];
        for (int j = 0; j < n; j++) {
            if (j == k)
                continue;
            double *wj = &w.elem[j * n];
            // The factor is read from column k, which the inner loop skips, because the old values
            // there are still needed by the loop that follows.
            const double f = wj[k];
            for (int i = 0; i < n; i++)
                if (i != k)
                    wj[i] -= f * wk[i];
        }
        for (int j = 0; j < n; j++)
            if (j != k)
                w.elem[j * n + k] = -w.elem[j * n + k] * wk[k];
    }
    // The interchanges are undone last to first, with roles exchanged: a column swap of the input
    // is a row swap of the inverse. For [0 2; 1 0] the columns were swapped, the working inverse
    // is diag(0.5, 1), and swapping its rows gives [0 1; 0.5 0].
    for (int k = n - 1; k >= 0; k--) {
        if (pivClm[k] != k)
            swapRows(w, k, pivClm[k]);
        if (pivRow[k] != k)
            swapClms(w, k, pivRow[k]);
    }
    return w;
}

double diffYaw(double yaw, double yaw0)
{
    const double d = yaw - yaw0;
    if (d >= INS_PI)
        return d - INS_2PI;
    if (d <= -INS_PI)
        return d + INS_2PI;
    return d;
}

// Radians to degrees and minutes packed as degrees * 100 + minutes: 30.5 degrees becomes 3030. The
// magnitude is converted first and the sign put back, so truncation acts alike on both sides of
// zero.
double r2dm(double r)
{
    const double D = fabs(r) / 0.017453292519943278;
    const int n = (int)D;
    const double dm = n * 100 + (D - n) * 60.0;
    return r < 0 ? -dm : dm;
}

double dm2r(double dm)
{
    const double a = fabs(dm);
    // Dividing by 100 isolates the whole degrees: 3030 gives 30, and the remaining 30 is minutes,
    // converted with the radians in one arc minute.
    const int n = (int)(a / 100.0);
    const double r = n * 0.017453292519943278 + (a - n * 100) * 0.0002908882086657213;
    return dm < 0 ? -r : r;
}

// ===========================================================================
// Singular-value decomposition

SVD::SVD() : rng((std::minstd_rand::result_type)(time(NULL) ^ (uintptr_t)this))
{
    // The pointers must be null before first use, because release() deletes whatever they hold.
    for (int i = 0; i < BUF_COUNT; i++)
        buf[i] = NULL;
}

SVD::~SVD() { Reset(); }

void SVD::release(int i)
{
    delete[] buf[i];
    // Nulling the pointer lets release() and Reset() be called again on the same buffer without a
    // second delete.
    buf[i] = NULL;
}

void SVD::Reset()
{
    for (int i = 0; i < BUF_COUNT; i++)
        release(i);
}

// src is rows x cols and dst becomes cols x rows. The two must not overlap, since elements are
// written while others are still to be read.
void SVD::transpose(const double *src, double *dst, int rows, int cols)
{
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            dst[c * rows + r] = src[r * cols + c];
}

void SVD::swap(double &a, double &b)
{
    const double t = a;
    a = b;
    b = t;
}

void SVD::swap(int &a, int &b)
{
    const int t = a;
    a = b;
    b = t;
}

static double dotN(const double *a, const double *b, int n)
{
    double s = 0.0;
    for (int k = 0; k < n; k++)
        s += a[k] * b[k];
    return s;
}

// At holds n rows of length m, the columns of the matrix being decomposed, but needs room for m
// rows, since the basis is completed in place. It requires m >= n and returns 1, or 255 when the
// norm buffer cannot be allocated.
int SVD::JacobiSVD(double *At, double *W, double *Vt, int m, int n)
{
    const double minNorm = 2.2250738585072014e-308;  // smallest normal double
    release(BUF_NORM);
    double *nrm = buf[BUF_NORM] = new (std::nothrow) double[n];
    if (!nrm)
        return 255;
    for (int i = 0; i < n; i++) {
        // Squared row lengths are kept so each pair test needs only one new scalar product; a
        // rotation refreshes the two it changes.
        nrm[i] = dotN(At + (size_t)i * m, At + (size_t)i * m, m);
        for (int j = 0; j < n; j++)
            Vt[(size_t)i * n + j] = i == j ? 1.0 : 0.0;
    }

    // One-sided Jacobi sweeps until no pair needs a rotation.
    const int maxSweeps = m > 30 ? m : 30;
    for (int sweep = 0; sweep < maxSweeps; sweep++) {
        bool rotated = false;
        for (int i = 0; i < n - 1; i++)
            for (int j = i + 1; j < n; j++) {
                double *Ai = At + (size_t)i * m, *Aj = At + (size_t)j * m;
                double a = nrm[i], b = nrm[j];
                double p = dotN(Ai, Aj, m);
                // The pair is already orthogonal relative to its lengths. A zero row also stops
                // here, before gamma could become a zero divisor.
                if (fabs(p) <= 2.220446049250313e-15 * sqrt(a * b))
                    continue;
                p *= 2.0;
                // The rotation that makes the two rows orthogonal. Squared lengths 2 and 2 with
                // product 1 give p = 2, beta = 0, gamma = 2 and c = s = 0.7071; the new squared
                // lengths are 3 and 1.
                const double beta = a - b, gamma = hypot(p, beta);
                double c, s;
                // Each branch takes its square root from a sum of nonnegative terms, which avoids
                // cancellation, and derives the other factor from it.
                if (beta < 0) {
                    s = sqrt((gamma - beta) * 0.5 / gamma);
                    c = p / (gamma * s * 2.0);
                } else {
                    c = sqrt((gamma + beta) / (gamma * 2.0));
                    s = p / (gamma * c * 2.0);
                }
                a = b = 0.0;
                for (int k = 0; k < m; k++) {
                    const double t0 = c * Ai[k] + s * Aj[k], t1 = -s * Ai[k] + c * Aj[k];
                    Ai[k] = t0;
                    Aj[k] = t1;
                    a += t0 * t0;
                    b += t1 * t1;
                }
                nrm[i] = a;
                nrm[j] = b;
                // Vt receives the same rotation, so it gathers the product of them all and ends
                // with the right singular vectors as rows.
                double *Vi = Vt + (size_t)i * n, *Vj = Vt + (size_t)j * n;
                for (int k = 0; k < n; k++) {
                    const double t0 = c * Vi[k] + s * Vj[k], t1 = -s * Vi[k] + c * Vj[k];
                    Vi[k] = t0;
                    Vj[k] = t1;
                }
                rotated = true;
            }
        if (!rotated)
            break;
    }

    // Once the rows are orthogonal their lengths are the singular values. They are computed anew
    // from the final rows.
    for (int i = 0; i < n; i++)
        W[i] = sqrt(dotN(At + (size_t)i * m, At + (size_t)i * m, m));

    // Descending order, rows of At and Vt along.
    for (int i = 0; i < n - 1; i++) {
        int j = i;
        for (int k = i + 1; k < n; k++)
            if (W[k] > W[j])
                j = k;
        if (j == i)
            continue;
        swap(W[i], W[j]);
        for (int k = 0; k < m; k++)
            swap(At[(size_t)i * m + k], At[(size_t)j * m + k]);
        for (int k = 0; k < n; k++)
            swap(Vt[(size_t)i * n + k], Vt[(size_t)j * n + k]);
    }

    // Unit rows; null-space rows are drawn at random and orthogonalised
    // against the rows before them.
    for (int i = 0; i < m; i++) {
        double *Ai = At + (size_t)i * m;
        // Rows from n on have no singular value, so they start at 0 and go through the random
        // draw, as do rows whose value vanished.
        double sd = i < n ? W[i] : 0.0;
        for (int tries = 0; sd <= minNorm && tries < 100; tries++) {
            const double val = 1.0 / m;
            for (int k = 0; k < m; k++)
                Ai[k] = (rng() & 256) ? val : -val;
            // The second pass removes what round-off left of the earlier rows after the first.
            for (int pass = 0; pass < 2; pass++) {
                for (int j = 0; j < i; j++) {
                    const double *Aj = At + (size_t)j * m;
                    const double t = dotN(Ai, Aj, m);
                    for (int k = 0; k < m; k++)
                        Ai[k] -= t * Aj[k];
                }
                double asum = 0.0;
                for (int k = 0; k < m; k++)
                    asum += fabs(Ai[k]);
                // A vector that almost cancelled lies in the span of the earlier rows. It is
                // zeroed, so sd becomes 0 and another draw follows.
                const double scale = asum > 2.220446049250313e-13 ? 1.0 / asum : 0.0;
                for (int k = 0; k < m; k++)
                    Ai[k] *= scale;
            }
            sd = sqrt(dotN(Ai, Ai, m));
        }
        const double scale = sd > minNorm ? 1.0 / sd : 0.0;
        for (int k = 0; k < m; k++)
            Ai[k] *= scale;
    }

    release(BUF_NORM);
    return 1;
}

// Gives a = u * diag(w) * v, with v already transposed: its rows are the right singular vectors.
// For a 3 x 2 input, w has 2 values, u is 3 x 3 and v is 2 x 2. On success the caller owns the
// three arrays and frees them with delete[].
int SVD::svd(const double *a, double **w, double **u, double **v, int m, int n)
{
    // Bad arguments return before the output pointers are touched, unlike later failures, which
    // set them to null.
    if (!a || !w || !u || !v || m <= 0 || n <= 0)
        return 255;
    // M is the longer side and N the shorter, so JacobiSVD() gets at least as many elements per
    // row as rows.
    const int M = m > n ? m : n, N = m > n ? n : m;
    // On any failure everything is released and the outputs are null.
    auto fail = [&]() {
        Reset();
        delete[] *w;
        delete[] *u;
        delete[] *v;
        *w = *u = *v = NULL;
        return 255;
    };
    *w = new (std::nothrow) double[N]();
    *u = new (std::nothrow) double[(size_t)m * m]();
    *v = new (std::nothrow) double[(size_t)n * n]();
    double *Vt = NULL, *B = NULL, *At = NULL;
    if (*w && *u && *v) {
        Vt = buf[BUF_ROT] = new (std::nothrow) double[(size_t)N * N]();
        B = buf[BUF_COPY] = new (std::nothrow) double[(size_t)N * M];
        At = buf[BUF_WORK] = new (std::nothrow) double[(size_t)M * M]();
    }
    if (!Vt || !B || !At)
        return fail();

    // B is N x M: the input itself when it is wide, else its transpose.
    if (m < n)
        memcpy(B, a, (size_t)N * M * sizeof(double));
    else
        transpose(a, B, m, n);
    // Fills the first N rows of the M x M work array; the rest are completed by JacobiSVD().
    memcpy(At, B, (size_t)N * M * sizeof(double));

    if (JacobiSVD(At, *w, Vt, M, N) != 1)
        return fail();
    // For a wide input the transpose was decomposed, so the factors change places: the rotations
    // give u and the completed rows give v.
    if (m >= n) {
        transpose(At, *u, M, M);
        memcpy(*v, Vt, (size_t)N * N * sizeof(double));
    } else {
        transpose(Vt, *u, N, N);
        memcpy(*v, At, (size_t)M * M * sizeof(double));
    }
    release(BUF_ROT);
    release(BUF_COPY);
    release(BUF_WORK);
    return 1;
}
