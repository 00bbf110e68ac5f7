// Yaw-estimator bank.
#include "EKFGSF_yaw.h"

#include <math.h>

#include "DR_IF.h"

namespace {
const float kHalfPi = 1.5707964f;
const float kTwoPi = 6.2831855f;
const float kPiF = 3.1415927f;
const float kG = 9.80665f;
const float kFltEps = 1.1920929e-7f;

// Treats the nine floats from m00 on as one row-major array, so (1, 2) is element 5, m12; CMat3f
// must keep them adjacent.
float &at(CMat3f &m, int r, int c) { return (&m.m00)[r * 3 + c]; }
float at(const CMat3f &m, int r, int c) { return (&m.m00)[r * 3 + c]; }

// Lower triangle from the upper, and the variances floored at 1e-6.
void symmetrise(CMat3f &P)
{
    // The covariance routines fill only the upper triangle but read the lower one on the next
    // call, so this must follow each of them.
    at(P, 1, 0) = at(P, 0, 1);
    at(P, 2, 0) = at(P, 0, 2);
    at(P, 2, 1) = at(P, 1, 2);
    for (int k = 0; k < 3; k++)
        if (!(at(P, k, k) > 1e-6f))
            at(P, k, k) = 1e-6f;
}
}  // namespace

float sq(float x) { return x * x; }

// fmodf leaves the angle inside one turn of zero, so a single correction is enough: 4.0 becomes
// 4.0 - 6.283 = -2.283.
float wrap_pi(float x)
{
    float y = fmodf(x, kTwoPi);
    if (y > kPiF)
        return y - kTwoPi;
    if (y < -kPiF)
        return y + kTwoPi;
    return y;
}

// Noises and gains stay zero until init(). With a zero tiltGain the acceleration filter never
// moves, so predict() could not level the bank.
EKFGSF_yaw::EKFGSF_yaw()
    : gyroNoise(0.0f), accelNoise(0.0f), tiltGain(0.0f), gyroBiasGain(0.0f), models(), ahrs(),
      centripetalSpeed(0.0f), tiltAligned(false), filteredAccel(), active(false), weights(),
      yawEst(0.0f), yawVarEst(0.0f)
{
    for (int i = 0; i < 5; i++) {
        models[i] = YawEkfState();
        ahrs[i].q = CQuatf(1.0f, 0.0f, 0.0f, 0.0f);
        ahrs[i].gyroBias = CVect3f();
    }
    reset();
}

void EKFGSF_yaw::init()
{
    reset();
    gyroNoise = 0.1f;
    accelNoise = 1.0f;
    tiltGain = 0.5f;
    gyroBiasGain = 0.01f;
    centripetalSpeed = 1.0f;
    tiltAligned = false;
    active = false;
    for (float &w : weights)
        w = 0.0f;
    yawEst = 0.0f;
    yawVarEst = sq(kHalfPi);
}

// Clears only the active flag and widens the yaw variance. Tilt alignment is kept, and the next
// fuseVelocity() seeds the hypotheses afresh.
void EKFGSF_yaw::reset()
{
    active = false;
    yawVarEst = sq(kHalfPi);
}

void EKFGSF_yaw::predict(const CVect3f &delAng, const CVect3f &delVel, float dt, bool inAir)
{
    const CVect3f accel = delVel / dt;
    if (!(dt > 0.001f))
        return;
    // Low-pass weight of the new sample: with tiltGain 0.5 and dt 0.01 s it is 0.05, a time
    // constant of 0.2 s.
    const float c = fminf(10.0f * dt * tiltGain, 1.0f);
    filteredAccel = filteredAccel * (1.0f - c) + accel * c;
    if (!tiltAligned) {
        // Squares of 0.9 g and 1.1 g. Both the raw and the filtered acceleration must lie between
        // them, so levelling waits for near-steady motion.
        const float lo = sq(8.825985f), hi = sq(10.787315f);
        const float a2 = dotf(accel, accel), f2 = dotf(filteredAccel, filteredAccel);
        if (!(a2 > lo && a2 < hi && f2 > lo && f2 < hi))
            return;
        ahrsAlignTilt(delVel);
        tiltAligned = true;
    }
    for (int i = 0; i < 5; i++)
        predictEKF(i, delAng, delVel, dt, inAir);
}

// At rest the accelerometer senses the upward reaction, which is -z in north-east-down, so the
// rotation taking delVel there levels the attitude. Its heading is arbitrary until ahrsAlignYaw().
void EKFGSF_yaw::ahrsAlignTilt(const CVect3f &delVel)
{
    const CQuatf q(delVel, CVect3f(0.0f, 0.0f, -1.0f));
    for (int i = 0; i < 5; i++)
        ahrs[i].q = q;
}

float EKFGSF_yaw::ahrsCalcAccelGain() const
{
    const float n = normf(filteredAccel);
    // Deviations below 1 g count double. With the centripetal correction on, 1.1 g gives 0.5 *
    // 0.9^2 = 0.405, and 0.9 g gives 0.5 * 0.8^2 = 0.32.
    const float k = (centripetalSpeed > kFltEps && n > kG) ? 1.0f : 2.0f;
    const float d = k * fabsf((n - kG) / kG);
    return d <= 1.0f ? tiltGain * sq(1.0f - d) : 0.0f;
}

void EKFGSF_yaw::ahrsPredict(int i, const CVect3f &delAng, float dt)
{
    AhrsState &s = ahrs[i];
    const CVect3f w = delAng / dt - s.gyroBias;
    // The down axis seen from the body. Its cross product with the acceleration below vanishes
    // when the two are opposed, that is, when the filter is level.
    const CVect3f g = s.q.inversed().dcm_z();
    const float n = normf(filteredAccel);
    const float k = ahrsCalcAccelGain();
    CVect3f tilt;
    if (k > 0.0f) {
        CVect3f a = filteredAccel;
        // Takes out w x (speed, 0, 0), the acceleration of turning at an assumed forward speed,
        // which would otherwise look like tilt.
        if (centripetalSpeed > kFltEps)
            a = a - CVect3f(0.0f, centripetalSpeed * w.z, -centripetalSpeed * w.y);
        tilt = (g * a) * (k / n);
    }
    // The bias is learned only below 10 degrees per second, and each axis is held within 0.05
    // rad/s.
    if (normf(w) < 0.17453292f) {
        s.gyroBias = s.gyroBias - tilt * (gyroBiasGain * dt);
        s.gyroBias.x = fminf(fmaxf(s.gyroBias.x, -0.05f), 0.05f);
        s.gyroBias.y = fminf(fmaxf(s.gyroBias.y, -0.05f), 0.05f);
        s.gyroBias.z = fminf(fmaxf(s.gyroBias.z, -0.05f), 0.05f);
    }
    const CVect3f theta = delAng + (tilt - s.gyroBias) * dt;
    s.q = normlize(s.q * CQuatf(theta));
}

void EKFGSF_yaw::predictEKF(int i, const CVect3f &delAng, const CVect3f &delVel, float dt,
                            bool inAir)
{
    ahrsPredict(i, delAng, dt);
    if (!active)
        return;
    YawEkfState &m = models[i];
    const CMat3f R = q2matNED(ahrs[i].q);
    // Yaw is predicted by the attitude filter and copied here, so a correction made only to X.z
    // would be lost at the next step.
    m.X.z = getEulerYaw(R);
    const CVect3f dv = R * delVel;
    const float c = cosf(m.X.z), s = sinf(m.X.z);
    const float dvxy[2] = {dv.x * c + dv.y * s, -dv.x * s + dv.y * c};
    const float daz = (R * delAng).z;
    const float qa = inAir ? accelNoise : 2.0f * accelNoise;
    const float dvelVar = sq(qa * dt), dangVar = sq(gyroNoise * dt);
    m.P = YawEstPredictCovariance(m.X, m.P, dvxy, dvelVar, daz, dangVar);
    symmetrise(m.P);
    m.X.x += dv.x;
    m.X.y += dv.y;
}

CMat3f YawEstPredictCovariance(const CVect3f &X, const CMat3f &P, const float *dvxy,
                               float dvelVar, float daz, float dangVar)
{
    const float c = cosf(X.z), s = sinf(X.z);
    const float dvx = dvxy[0], dvy = dvxy[1];
    // t1 and t4 are the derivatives of the north and east velocity increments with respect to yaw;
    // they carry yaw uncertainty into the velocity terms.
    const float t1 = -c * dvy - s * dvx;
    const float t2 = at(P, 0, 2) + at(P, 2, 2) * t1;
    const float t3 = c * c * dvelVar + s * s * dvelVar;
    const float t4 = c * dvx - s * dvy;
    const float t5 = at(P, 1, 2) + at(P, 2, 2) * t4;
    const float t6 = daz * daz + 1.0f;
    CMat3f r;
    at(r, 0, 0) = at(P, 0, 0) + at(P, 2, 0) * t1 + t1 * t2 + t3;
    at(r, 0, 1) = at(P, 0, 1) + at(P, 2, 1) * t1 + t2 * t4;
    at(r, 1, 1) = at(P, 1, 1) + at(P, 2, 1) * t4 + t3 + t4 * t5;
    at(r, 0, 2) = t2 * t6;
    at(r, 1, 2) = t5 * t6;
    at(r, 2, 2) = at(P, 2, 2) * t6 * t6 + dangVar;
    return r;
}

void EKFGSF_yaw::fuseVelocity(const float *vel, float velAccuracy, bool force)
{
    if (!vel)
        return;
    // While inactive, each call reseeds the bank from the newest velocity. The epoch that
    // activates it serves as the seed and is not fused as well.
    if (!active) {
        initialiseEKFGSF(vel, velAccuracy);
        ahrsAlignYaw();
        // Not before the attitude filters are levelled: levelling sets one
        // attitude for all five, which would merge the hypotheses for good.
        if (tiltAligned && (force || sqrtf(vel[0] * vel[0] + vel[1] * vel[1]) > 0.1f)) {
            active = true;
            if (INSRTK_DebugOut)
                InsRTK_printf("##Starting GNSS Velocity Update!\r\n");
        }
        return;
    }
    for (int i = 0; i < 5; i++)
        updateEKF(i, vel, velAccuracy);
    float sum = 0.0f;
    for (int i = 0; i < 5; i++) {
        // Likelihood times the previous weight. The floor, which also replaces NaN, lets a poor
        // hypothesis recover later and keeps the sum above zero.
        weights[i] = gaussianDensity(i) * weights[i];
        if (!(weights[i] >= 1e-5f))
            weights[i] = 1e-5f;
        sum += weights[i];
    }
    for (float &w : weights)
        w /= sum;
    // Averaging sines and cosines avoids the wrap: yaws of 3.1 and -3.1 with equal weights give
    // pi, not 0.
    float ss = 0.0f, cs = 0.0f;
    for (int i = 0; i < 5; i++) {
        ss += weights[i] * sinf(models[i].X.z);
        cs += weights[i] * cosf(models[i].X.z);
    }
    yawEst = atan2f(ss, cs);
    float var = 0.0f;
    // Variance of a mixture: each model's own yaw variance plus its squared distance from the
    // combined yaw.
    for (int i = 0; i < 5; i++)
        var += weights[i] * (at(models[i].P, 2, 2) + sq(wrap_pi(models[i].X.z - yawEst)));
    yawVarEst = var;
    if (!(yawVarEst > 0.0f))
        reset();
}

void EKFGSF_yaw::initialiseEKFGSF(const float *vel, float velAccuracy)
{
    yawEst = 0.0f;
    yawVarEst = sq(kHalfPi);
    for (int i = 0; i < 5; i++) {
        weights[i] = 0.2f;
        models[i] = YawEkfState();
        // The yaws are 72 degrees apart, from -144 to 144; the 36 degree deviation set below is
        // half that spacing.
        models[i].X = CVect3f(vel[0], vel[1], (float)i * 1.2566371f - 2.5132742f);
        const float v = sq(fmaxf(velAccuracy, 0.01f));
        at(models[i].P, 0, 0) = v;
        at(models[i].P, 1, 1) = v;
        at(models[i].P, 2, 2) = sq(0.62831855f);
    }
}

void EKFGSF_yaw::ahrsAlignYaw()
{
    // Must run after initialiseEKFGSF(), whose yaws it reads. Roll and pitch from levelling are
    // kept and only yaw is replaced.
    for (int i = 0; i < 5; i++) {
        const float psi = wrap_pi(models[i].X.z);
        CVect3f e = m2attNED(q2matNED(ahrs[i].q));
        e.z = psi;
        ahrs[i].q = m2quaNED(a2matNED(e));
    }
}

void EKFGSF_yaw::updateEKF(int i, const float *vel, float velAccuracy)
{
    YawEkfState &m = models[i];
    const float r = sq(fmaxf(velAccuracy, 0.01f));
    // The innovation is prediction minus measurement, hence the minus sign when the state
    // correction d is formed.
    m.innov[0] = m.X.x - vel[0];
    m.innov[1] = m.X.y - vel[1];
    float SInv[4], K[6];
    CMat3f Pn;
    YawEstComputeMeasurementUpdate(m.P, r, kFltEps, SInv, &m.detSInv, K, &Pn);
    m.P = Pn;
    symmetrise(m.P);
    m.nis = m.innov[0] * (SInv[0] * m.innov[0] + SInv[1] * m.innov[1]) +
            m.innov[1] * (SInv[2] * m.innov[0] + SInv[3] * m.innov[1]);
    // Limits an outlier to five sigma: a nis of 100 halves the innovation. This bounds both the
    // state correction and the fall in weight.
    if (m.nis > 25.0f) {
        const float k = sqrtf(25.0f / m.nis);
        m.innov[0] *= k;
        m.innov[1] *= k;
        m.nis = 25.0f;
    }
    float d[3];
    for (int r3 = 0; r3 < 3; r3++)
        d[r3] = -(K[r3 * 2] * m.innov[0] + K[r3 * 2 + 1] * m.innov[1]);
    m.X.x += d[0];
    m.X.y += d[1];
    m.X.z = wrap_pi(m.X.z + d[2]);
    // Turns the attitude filter by the same yaw correction. Multiplying on the left makes it a
    // rotation about the navigation down axis.
    const CQuatf dq(cosf(d[2] / 2.0f), 0.0f, 0.0f, sinf(d[2] / 2.0f));
    ahrs[i].q = normlize(dq * ahrs[i].q);
}

void YawEstComputeMeasurementUpdate(const CMat3f &P, float r, float eps, float *SInv,
                                    float *detSInvOut, float *K, CMat3f *Pnew)
{
    const float a = at(P, 1, 1) + r, b = at(P, 0, 0) + r;
    const float det = a * b - at(P, 0, 1) * at(P, 1, 0);
    const float sigma = det >= 0.0f ? 1.0f : -1.0f;
    // eps takes the sign of det, so it moves the divisor away from zero: a det of 0 gives 1 / eps.
    const float ds = 1.0f / (det + sigma * eps);
    if (detSInvOut)
        *detSInvOut = ds;
    if (SInv) {
        SInv[0] = ds * a;
        SInv[1] = -ds * at(P, 0, 1);
        SInv[2] = -ds * at(P, 1, 0);
        SInv[3] = ds * b;
    }
    float k[6];
    // The gain P H' S^-1 written out, rows for the two velocities and yaw. With both velocity
    // variances 0.04, no correlation and r = 0.01, k[0] is 0.8.
    k[0] = at(P, 0, 0) * a * ds - at(P, 0, 1) * at(P, 1, 0) * ds;
    k[1] = r * at(P, 0, 1) * ds;
    k[2] = r * at(P, 1, 0) * ds;
    k[3] = at(P, 1, 1) * b * ds - at(P, 0, 1) * at(P, 1, 0) * ds;
    k[4] = at(P, 2, 0) * a * ds - at(P, 2, 1) * at(P, 1, 0) * ds;
    k[5] = -at(P, 2, 0) * at(P, 0, 1) * ds + at(P, 2, 1) * b * ds;
    if (K)
        for (int i = 0; i < 6; i++)
            K[i] = k[i];
    if (Pnew) {
        CMat3f n;
        for (int row = 0; row < 3; row++)
            for (int col = row; col < 3; col++)
                at(n, row, col) = at(P, row, col) - (k[row * 2] * at(P, 0, col) +
                                                     k[row * 2 + 1] * at(P, 1, col));
        *Pnew = n;
    }
}

float EKFGSF_yaw::gaussianDensity(int i) const
{
    // Two-dimensional normal density: 0.15915494 is 1 / (2 pi), and detSInv supplies the scale. It
    // uses the nis left by updateEKF(), so that must run first.
    return sqrtf(models[i].detSInv) * 0.15915494f * expf(-0.5f * models[i].nis);
}
