// Test trajectory generator.
#include "trajectory.h"

#include <cmath>

namespace traj {

// Computes a known motion and the exact inertial readings that go with it, in long double until
// the final conversion to double. A motion function returns attitude, body rate and a metric
// offset with two derivatives for a time t. Generator::at() places that offset on the ellipsoid
// and derives velocity, acceleration, angular rate and specific force, and increments() averages
// the last two over a sample interval. The vector, matrix and quaternion helpers serve both
// halves. The motion functions capture their parameters by value, so they can outlive the call
// that built them.
V3 operator+(const V3 &a, const V3 &b) { return V3(a.x + b.x, a.y + b.y, a.z + b.z); }
V3 operator-(const V3 &a, const V3 &b) { return V3(a.x - b.x, a.y - b.y, a.z - b.z); }
V3 operator*(const V3 &a, ld f) { return V3(a.x * f, a.y * f, a.z * f); }
V3 cross(const V3 &a, const V3 &b)
{
    return V3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
ld dot(const V3 &a, const V3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
ld norm(const V3 &a) { return sqrtl(dot(a, a)); }

M3 M3::identity()
{
    M3 m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return m;
}

M3 operator*(const M3 &m, const M3 &n)
{
    M3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.a[i][j] = m.a[i][0] * n.a[0][j] + m.a[i][1] * n.a[1][j] + m.a[i][2] * n.a[2][j];
    return r;
}

V3 operator*(const M3 &m, const V3 &v)
{
    return V3(m.a[0][0] * v.x + m.a[0][1] * v.y + m.a[0][2] * v.z,
              m.a[1][0] * v.x + m.a[1][1] * v.y + m.a[1][2] * v.z,
              m.a[2][0] * v.x + m.a[2][1] * v.y + m.a[2][2] * v.z);
}

M3 transpose(const M3 &m)
{
    M3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.a[i][j] = m.a[j][i];
    return r;
}

M3 skew(const V3 &v)
{
    M3 m = {{{0, -v.z, v.y}, {v.z, 0, -v.x}, {-v.y, v.x, 0}}};
    return m;
}

// Rodrigues formula. The axis is not normalised here, so a non-unit u gives a matrix that is not a
// rotation. With u = (0, 0, 1) and a quarter turn the first column is (0, 1, 0): x goes to y.
M3 rotation(const V3 &u, ld angle)
{
    const ld c = cosl(angle), s = sinl(angle), k = 1 - c;
    M3 m = {{{c + k * u.x * u.x, k * u.x * u.y - s * u.z, k * u.x * u.z + s * u.y},
             {k * u.y * u.x + s * u.z, c + k * u.y * u.y, k * u.y * u.z - s * u.x},
             {k * u.z * u.x - s * u.y, k * u.z * u.y + s * u.x, c + k * u.z * u.z}}};
    return m;
}

M3 eulerToCbn(const V3 &att)
{
    return rotation(V3(0, 0, 1), att.z) * rotation(V3(1, 0, 0), att.x) * rotation(V3(0, 1, 0), att.y);
}

// Inverse of eulerToCbn(): the bottom row is (-cos p sin r, sin p, cos p cos r) and the middle
// column starts with (-sin y cos p, cos y cos p). Pitch comes back within a quarter turn of zero.
// At exactly that limit cos p is 0 and roll and yaw can no longer be told apart.
V3 cbnToEuler(const M3 &C)
{
    return V3(asinl(C.a[2][1]), atan2l(-C.a[2][0], C.a[2][2]), atan2l(-C.a[0][1], C.a[1][1]));
}

// v is the rotation axis times the sine of the angle, and the trace term is its cosine. atan2
// keeps tiny angles accurate where acos of a value near 1 would lose them. The result lies in [0,
// pi] and has no sign.
ld angleBetween(const M3 &A, const M3 &B)
{
    const M3 R = transpose(A) * B;
    const V3 v((R.a[2][1] - R.a[1][2]) / 2, (R.a[0][2] - R.a[2][0]) / 2, (R.a[1][0] - R.a[0][1]) / 2);
    return atan2l(norm(v), (R.a[0][0] + R.a[1][1] + R.a[2][2] - 1) / 2);
}

Q operator*(const Q &a, const Q &b)
{
    return Q{a.q0 * b.q0 - a.q1 * b.q1 - a.q2 * b.q2 - a.q3 * b.q3,
             a.q0 * b.q1 + a.q1 * b.q0 + a.q2 * b.q3 - a.q3 * b.q2,
             a.q0 * b.q2 - a.q1 * b.q3 + a.q2 * b.q0 + a.q3 * b.q1,
             a.q0 * b.q3 + a.q1 * b.q2 - a.q2 * b.q1 + a.q3 * b.q0};
}

// The half angle makes the product of two such quaternions follow the same order as the product of
// the matrices from rotation().
Q axisAngle(const V3 &u, ld angle)
{
    const ld s = sinl(angle / 2);
    return Q{cosl(angle / 2), u.x * s, u.y * s, u.z * s};
}

Q matToQuat(const M3 &C)
{
    // Largest of the four squared components first, for accuracy.
    const ld t = C.a[0][0] + C.a[1][1] + C.a[2][2];
    // Each entry is four times one squared component, and together they sum to 4, so the largest
    // is at least 1 and the divisor s at least 2. A half turn about z gives c = {0, 0, 0, 4}, s =
    // 4 and q3 = 1, where dividing by q0 would fail. The chosen component comes out positive; q
    // and -q are the same rotation, so compare results up to sign.
    const ld c[4] = {1 + t, 1 + C.a[0][0] - C.a[1][1] - C.a[2][2], 1 - C.a[0][0] + C.a[1][1] - C.a[2][2],
                     1 - C.a[0][0] - C.a[1][1] + C.a[2][2]};
    int k = 0;
    for (int i = 1; i < 4; i++)
        if (c[i] > c[k])
            k = i;
    const ld s = sqrtl(c[k]) * 2;
    switch (k) {
    case 0: return Q{s / 4, (C.a[2][1] - C.a[1][2]) / s, (C.a[0][2] - C.a[2][0]) / s, (C.a[1][0] - C.a[0][1]) / s};
    case 1: return Q{(C.a[2][1] - C.a[1][2]) / s, s / 4, (C.a[0][1] + C.a[1][0]) / s, (C.a[0][2] + C.a[2][0]) / s};
    case 2: return Q{(C.a[0][2] - C.a[2][0]) / s, (C.a[0][1] + C.a[1][0]) / s, s / 4, (C.a[1][2] + C.a[2][1]) / s};
    default: return Q{(C.a[1][0] - C.a[0][1]) / s, (C.a[0][2] + C.a[2][0]) / s, (C.a[1][2] + C.a[2][1]) / s, s / 4};
    }
}

const ld Earth::Re = 6378137.0L;
const ld Earth::f = 1.0L / 298.257L;
const ld Earth::wie = 7.2921151467e-5L;
const ld Earth::g0 = 9.7803267714L;
const ld Earth::e2 = 2 * Earth::f - Earth::f * Earth::f;

Earth::Earth(const V3 &pos, const V3 &vn, GravityFn gravity)
{
    const ld s = sinl(pos.x), c = cosl(pos.x), q = 1 - e2 * s * s, sq = sqrtl(q);
    RMh = Re * (1 - e2) / (q * sq) + pos.z;
    RNh = Re / sq + pos.z;
    // Derivatives of the two radii by latitude; the height term drops out. Generator::at() needs
    // them for the acceleration.
    dRMdLat = 3 * Re * (1 - e2) * e2 * s * c / (q * q * sq);
    dRNdLat = Re * e2 * s * c / (q * sq);
    wnie = V3(0, wie * c, wie * s);
    // Turn rate of the local level frame as it moves over the curved Earth. The up component
    // contains tan(latitude), so a position at a pole is not usable.
    wnen = V3(-vn.y / RMh, vn.x / RNh, vn.x * s / c / RNh);
    const ld s2 = s * s;
    // A supplied model returns a positive magnitude; the sign is applied here because z points up.
    if (gravity)
        gn = V3(0, 0, -gravity(pos.x, pos.z));
    else
        gn = V3(0, 0, -(g0 * (1 + 5.27094e-3L * s2 + 2.32718e-5L * s2 * s2) - 3.086e-6L * pos.z));
}

Generator::Generator(const V3 &refPos, std::function<Kinematics(ld)> k, GravityFn g)
    : ref(refPos), kin(std::move(k)), gravity(g)
{
}

Motion Generator::at(ld t) const
{
    const Kinematics k = kin(t);
    // Only the radii are needed here, so the velocity is left at zero.
    const Earth e0(ref, V3());
    const ld cl0 = cosl(ref.x);
    // Curvilinear coordinates of the offset, scaled at the reference point.
    const ld kN = 1 / e0.RMh, kE = 1 / (e0.RNh * cl0);
    Motion m;
    m.Cbn = k.Cbn;
    m.wnb = k.wnb;
    m.pos = V3(ref.x + k.d.y * kN, ref.y + k.d.x * kE, ref.z + k.d.z);
    const Earth ep(m.pos, V3());
    const ld lat = m.pos.x, cl = cosl(lat), sl = sinl(lat);
    const ld latd = k.dd.y * kN, latdd = k.ddd.y * kN, hd = k.dd.z;
    // X is the radius of the parallel, which turns longitude rate into east velocity. It changes
    // with latitude and height, hence Xd in the east acceleration.
    const ld X = ep.RNh * cl, Xd = (ep.dRNdLat * cl - ep.RNh * sl) * latd + cl * hd;
    m.vn = V3(k.dd.x * kE * X, latd * ep.RMh, hd);
    m.an = V3(kE * (k.ddd.x * X + k.dd.x * Xd), latdd * ep.RMh + latd * (ep.dRMdLat * latd + hd), k.ddd.z);
    // Built a second time because the frame rate wnen needs the velocity just found, and gn the
    // chosen gravity model.
    const Earth e(m.pos, m.vn, gravity);
    const M3 Cnb = transpose(m.Cbn);
    m.wib = Cnb * (e.wnie + e.wnen) + m.wnb;
    // Acceleration plus the Coriolis and transport terms, minus gravity. A level body at rest
    // reads +g on its up axis.
    m.fb = Cnb * (m.an + cross(e.wnie * 2 + e.wnen, m.vn) - e.gn);
    return m;
}

void Generator::increments(ld t0, ld ts, double wm[3], double vm[3]) const
{
    // Eight-point Gauss-Legendre quadrature: exact to long double for the
    // smooth motions here.
    static const ld node[4] = {0.1834346424956498049394761L, 0.5255324099163289858177390L,
                               0.7966664774136267395915539L, 0.9602898564975362316835609L};
    static const ld weight[4] = {0.3626837833783619829651504L, 0.3137066458778872873379622L,
                                 0.2223810344533744705443560L, 0.1012285362903762591525314L};
    V3 dw, dv;
    const ld mid = t0 + ts / 2, half = ts / 2;
    for (int i = 0; i < 4; i++)
        for (int sgn = -1; sgn <= 1; sgn += 2) {
            // Nodes come in pairs mirrored about the midpoint, which is why four nodes and weights
            // cover eight points.
            const Motion m = at(mid + sgn * node[i] * half);
            dw = dw + m.wib * weight[i];
            dv = dv + m.fb * weight[i];
        }
    // The weights sum to 2 over [-1, 1]: the mean over the interval is half
    // the weighted sum.
    for (int i = 0; i < 3; i++) {
        wm[i] = (double)(dw[i] / 2);
        vm[i] = (double)(dv[i] / 2);
    }
}

std::function<Kinematics(ld)> staticMotion(const V3 &att)
{
    const M3 C = eulerToCbn(att);
    return [C](ld) {
        // The vectors start at zero, but M3 has no constructor, so every motion must set Cbn
        // itself.
        Kinematics k;
        k.Cbn = C;
        return k;
    };
}

std::function<Kinematics(ld)> turnMotion(const V3 &att0, const V3 &axisN, ld rate)
{
    const M3 C0 = eulerToCbn(att0);
    const V3 wb = transpose(C0) * axisN * rate;  // the turn axis is fixed in the body too
    return [C0, axisN, rate, wb](ld t) {
        Kinematics k;
        // The turn multiplies from the left because its axis is given in navigation axes.
        k.Cbn = rotation(axisN, rate * t) * C0;
        k.wnb = wb;
        return k;
    };
}

std::function<Kinematics(ld)> swingingPole(const V3 &att0, const V3 &tip, ld a1, ld w1, ld a2, ld w2)
{
    const M3 C0 = eulerToCbn(att0);
    return [=](ld t) {
        const V3 ex(1, 0, 0), ey(0, 1, 0);
        const ld th1 = a1 * sinl(w1 * t), th1d = a1 * w1 * cosl(w1 * t), th1dd = -w1 * w1 * th1;
        const ld th2 = a2 * sinl(w2 * t), th2d = a2 * w2 * cosl(w2 * t), th2dd = -w2 * w2 * th2;
        const M3 R2t = transpose(rotation(ey, th2));
        Kinematics k;
        k.Cbn = C0 * rotation(ex, th1) * rotation(ey, th2);
        k.wnb = R2t * ex * th1d + ey * th2d;
        // The middle term is the derivative of R2t, since the first swing axis itself turns in the
        // body as th2 changes. At t = 0 the attitude is att0 but the rates are already at their
        // peak.
        const V3 wd = R2t * ex * th1dd - skew(ey * th2d) * (R2t * ex) * th1d + ey * th2dd;
        // The body sits at -Cbn tip from the fixed tip.
        const M3 W = skew(k.wnb), Wd = skew(wd);
        // tip points from the body to the tip: (0, 0, -2) on a level pole puts the body 2 m up.
        // The derivatives follow from dC/dt = C W.
        k.d = (k.Cbn * tip) * -1;
        k.dd = (k.Cbn * (W * tip)) * -1;
        k.ddd = (k.Cbn * ((Wd * tip) + W * (W * tip))) * -1;
        return k;
    };
}

std::function<Kinematics(ld)> aboutTip(const std::function<M3(ld)> &C, const V3 &tip)
{
    // Body rate from the derivative of the attitude: [w x] = C' dC/dt.
    const auto rate = [=](ld t) {
        // C is sampled on both sides of t, so it must be smooth and defined slightly before the
        // first time used.
        const ld h = 1e-5L;
        const M3 a = C(t + h), b = C(t - h), c = transpose(C(t));
        M3 d;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                d.a[i][j] = (a.a[i][j] - b.a[i][j]) / (2 * h);
        const M3 W = c * d;
        return V3(W.a[2][1], W.a[0][2], W.a[1][0]);
    };
    return [=](ld t) {
        Kinematics k;
        k.Cbn = C(t);
        k.wnb = rate(t);
        const ld h = 1e-4L;
        // A wider step than inside rate(), since differencing an already differenced value
        // magnifies rounding.
        const V3 wd = (rate(t + h) - rate(t - h)) * (1 / (2 * h));
        const M3 W = skew(k.wnb), Wd = skew(wd);
        k.d = (k.Cbn * tip) * -1;
        k.dd = (k.Cbn * (W * tip)) * -1;
        k.ddd = (k.Cbn * ((Wd * tip) + W * (W * tip))) * -1;
        return k;
    };
}

}  // namespace traj
