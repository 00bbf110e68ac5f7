// A second pole simulation, from the physics alone.
#include "pole_physics.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <iterator>

namespace polephys {

namespace {

const double kPi = 3.14159265358979323846;
const double kDeg = kPi / 180.0;
const double kStdGravity = 9.80665;     // m/s^2 per g: the accelerometer's unit
const double kEarthRate = 7.292115e-5;  // rad/s
const double kA = 6378137.0, kE2 = 0.00669437999013;  // the ellipsoid

// Normal gravity on the ellipsoid by Somigliana's formula, less the
// free-air gradient for the height.
double normalGravity(double lat, double h)
{
    const double s2 = sin(lat) * sin(lat);
    return 9.7803253359 * (1 + 0.00193185265241 * s2) / sqrt(1 - kE2 * s2) - 3.086e-6 * h;
}

// A fraction going smoothly from 0 to 1 over u in [0, 1] with zero rate at
// both ends, and its first two derivatives in u.
void smoothStep(double u, double &a, double &ad, double &add)
{
    a = ad = add = 0.0;
    if (u <= 0.0)
        return;
    if (u >= 1.0) {
        a = 1.0;
        return;
    }
    a = u - sin(2 * kPi * u) / (2 * kPi);
    ad = 1 - cos(2 * kPi * u);
    add = 2 * kPi * sin(2 * kPi * u);
}

// amp sin(2 pi f tau), faded in and out over 0.5 s within [0, len], and its
// first two derivatives in tau.
void fadedSine(double tau, double len, double amp, double f, double &a, double &ad, double &add)
{
    a = ad = add = 0.0;
    if (tau <= 0.0 || tau >= len)
        return;
    const double r = 0.5;
    double e = 1, ed = 0, edd = 0;
    if (tau < r) {
        smoothStep(tau / r, e, ed, edd);
        ed /= r;
        edd /= r * r;
    } else if (tau > len - r) {
        smoothStep((len - tau) / r, e, ed, edd);
        ed = -ed / r;
        edd /= r * r;
    }
    const double w = 2 * kPi * f, s = sin(w * tau), c = cos(w * tau);
    a = amp * e * s;
    ad = amp * (ed * s + e * w * c);
    add = amp * (edd * s + 2 * ed * w * c - e * w * w * s);
}

// The component of a body vector along the body direction an axis letter names.
double alongLetter(char letter, const Vec3 &v)
{
    switch (letter) {
    case 'R': return v.x();
    case 'L': return -v.x();
    case 'F': return v.y();
    case 'B': return -v.y();
    case 'U': return v.z();
    case 'D': return -v.z();
    default: return 0.0;
    }
}

// The board's reading of a value: whole counts of a signed 16-bit register.
double counts(double v, double lsb)
{
    const double c = std::max(-32768.0, std::min(32767.0, std::round(v / lsb)));
    return c * lsb;
}

}  // namespace

Vec3 bodyFromChip(const std::string &axes, const double v[3])
{
    Vec3 b = Vec3::Zero();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            b[j] += alongLetter(axes[i], Vec3::Unit(j)) * v[i];
    return b;
}

void Routine::pose(int k, double &tiltDeg, double &azDeg, double &twistDeg)
{
    static const double tilt[kPoses] = {0, 5, 15, 30, 15}, az[kPoses] = {0, 0, 90, 200, 315};
    static const double twist[kPoses] = {0, 10, -10, 15, -5};
    tiltDeg = tilt[k];
    azDeg = az[k];
    twistDeg = twist[k];
}

int Routine::poseAt(double t) const
{
    if (t < posesStart())
        return -1;
    return std::min(kPoses - 1, (int)((t - posesStart()) / (move + hold)));
}

int Routine::heldPose(double t) const
{
    const int k = poseAt(t);
    if (k < 0 || t >= end())
        return -1;
    return t - posesStart() - k * (move + hold) > move + 0.2 ? k : -1;
}

PoleRun::PoleRun(const Config &c, const Routine &r)
    : cfg(c), routine(r), rng(c.err.seed), q(Eigen::AngleAxisd(c.yaw0Deg * kDeg, Vec3::UnitZ()))
{
}

double PoleRun::gauss(double sigma)
{
    return sigma > 0.0 ? std::normal_distribution<double>(0.0, sigma)(rng) : 0.0;
}

// The pole's turning rate relative to the level frame and its derivative,
// level axes, from the turns about body axes and about level axes that the
// routine makes at t.
void PoleRun::rates(double t, const Eigen::Quaterniond &qt, Vec3 &w, Vec3 &dw) const
{
    Vec3 bw = Vec3::Zero(), bdw = Vec3::Zero(), lw = Vec3::Zero(), ldw = Vec3::Zero();
    double a, ad, add;
    const auto aboutBody = [&](int axis, double amp, double f, double tau, double len) {
        fadedSine(tau, len, amp, f, a, ad, add);
        bw[axis] += ad;
        bdw[axis] += add;
    };
    if (t >= Routine::kStill && t < Routine::kSwingEnd) {
        const double tau = t - Routine::kStill, len = Routine::kSwingEnd - Routine::kStill;
        aboutBody(0, 0.15, 0.5, tau, len);
        aboutBody(1, 0.12, 0.35, tau, len);
    } else if (t >= Routine::kSwingEnd && t < routine.posesStart()) {
        const double u = t - Routine::kSwingEnd;
        const double v = u - floor(u / Routine::kCycle) * Routine::kCycle;
        aboutBody(0, 0.3, 0.5, v, Routine::kShake);
        aboutBody(1, 0.05, 0.6, v, Routine::kShake);
        const double turn = 100 * kDeg;
        smoothStep((v - Routine::kTurnAt) / Routine::kTurn, a, ad, add);
        lw.z() += turn * ad / Routine::kTurn;
        ldw.z() += turn * add / (Routine::kTurn * Routine::kTurn);
    } else if (moving >= 0) {
        const double T = routine.move;
        smoothStep((t - moveFrom) / T, a, ad, add);
        lw += moveAxis * (moveAngle * ad / T);
        ldw += moveAxis * (moveAngle * add / (T * T));
        bw.z() += moveTwist * ad / T;
        bdw.z() += moveTwist * add / (T * T);
    }
    // d/dt (C bw) = w x (C bw) + C bdw, where only the level part of w
    // turns C bw.
    const Mat3 C = qt.toRotationMatrix();
    w = lw + C * bw;
    dw = ldw + lw.cross(C * bw) + C * bdw;
}

void PoleRun::beginMove(int k)
{
    const Mat3 C = q.toRotationMatrix();
    // The user's heading (the forward axis, counter-clockwise from north)
    // when the poses begin.
    if (k == 0)
        yawRef = atan2(-C(0, 1), C(1, 1));
    double tilt, az, twist, tilt0, az0, twist0 = 0.0;
    Routine::pose(k, tilt, az, twist);
    if (k > 0)
        Routine::pose(k - 1, tilt0, az0, twist0);
    // The pose in level axes; the move ends on it as the turn R about a
    // level axis of C with the twist about the body's own axis after it:
    // R C Rz(twist) = target.
    moveTwist = (twist - twist0) * kDeg;
    const Mat3 target =
        (Eigen::AngleAxisd(yawRef, Vec3::UnitZ()) *
         Eigen::AngleAxisd(tilt * kDeg, Vec3(cos(az * kDeg), sin(az * kDeg), 0.0)) *
         Eigen::AngleAxisd(twist * kDeg, Vec3::UnitZ()))
            .toRotationMatrix();
    const Mat3 twisted = C * Eigen::AngleAxisd(moveTwist, Vec3::UnitZ()).toRotationMatrix();
    const Eigen::AngleAxisd turn(Mat3(target * twisted.transpose()));
    moving = k;
    moveAxis = turn.axis();
    moveAngle = turn.angle();
    moveFrom = routine.posesStart() + k * (routine.move + routine.hold);
}

void PoleRun::step()
{
    const double h = 1e-3, t = n * h;
    const int k = routine.poseAt(t);
    if (k >= 0 && k != moving)
        beginMove(k);
    // Classic fourth-order Runge-Kutta on q' = 1/2 (0, w) q, w in level axes.
    const auto qdot = [this](double tt, const Eigen::Vector4d &c) {
        Eigen::Quaterniond qq(c);
        qq.normalize();
        Vec3 w, dw;
        rates(tt, qq, w, dw);
        return Eigen::Vector4d((Eigen::Quaterniond(0.0, w.x(), w.y(), w.z()) * qq).coeffs() * 0.5);
    };
    const Eigen::Vector4d c0 = q.coeffs();
    const Eigen::Vector4d k1 = qdot(t, c0);
    const Eigen::Vector4d k2 = qdot(t + h / 2, c0 + k1 * (h / 2));
    const Eigen::Vector4d k3 = qdot(t + h / 2, c0 + k2 * (h / 2));
    const Eigen::Vector4d k4 = qdot(t + h, c0 + k3 * h);
    q = Eigen::Quaterniond(Eigen::Vector4d(c0 + (k1 + 2 * k2 + 2 * k3 + k4) * (h / 6)));
    q.normalize();
    n++;
}

Vec3 PoleRun::enuToGeo(const Vec3 &enu) const
{
    const double lat = cfg.latDeg * kDeg, lon = cfg.lonDeg * kDeg, s = sin(lat);
    const double w = sqrt(1 - kE2 * s * s);
    const double M = kA * (1 - kE2) / (w * w * w) + cfg.height, N = kA / w + cfg.height;
    return Vec3(lat + enu.y() / M, lon + enu.x() / (N * cos(lat)), cfg.height + enu.z());
}

void PoleRun::imuSample()
{
    const double t = n * 1e-3;
    Vec3 w, dw;
    rates(t, q, w, dw);
    const Mat3 C = q.toRotationMatrix();
    const double lat = cfg.latDeg * kDeg;
    const Vec3 wie(0.0, kEarthRate * cos(lat), kEarthRate * sin(lat));
    // The IMU turns about the fixed tip; in the Earth-fixed level frame its
    // specific force is its acceleration plus the Coriolis term less gravity.
    const Vec3 d = -(C * cfg.tip);
    const Vec3 v = w.cross(d);
    const Vec3 acc = dw.cross(d) + w.cross(w.cross(d));
    const Vec3 fLevel =
        acc + 2 * wie.cross(v) + Vec3(0.0, 0.0, normalGravity(lat, cfg.height + d.z()));
    const Vec3 fBody = cfg.err.accMatrix * (C.transpose() * fLevel);
    const Vec3 wBody = cfg.err.gyroMatrix * (C.transpose() * (w + wie));
    maxRateDps = std::max(maxRateDps, w.norm() / kDeg);
    if (moving >= 0)
        posesRateDps = std::max(posesRateDps, w.norm() / kDeg);

    Record rec;
    memset(&rec.imu, 0, sizeof rec.imu);
    memset(&rec.gnss, 0, sizeof rec.gnss);
    rec.type = 'B';
    rec.t = t;
    rec.Cbn = C;
    for (int i = 0; i < 3; i++) {
        const double g = alongLetter(cfg.gyroAxes[i], wBody) / kDeg + cfg.err.gyroBias[i] +
                         gauss(cfg.err.gyroNoise);
        const double f = alongLetter(cfg.accAxes[i], fBody) / kStdGravity + cfg.err.accBias[i] +
                         gauss(cfg.err.accNoise);
        rec.imu.gyro[i] = counts(g, cfg.gyroLsb);
        rec.imu.acc[i] = counts(f, cfg.accLsb);
        rec.imu.temp[i] = 25.0;
        maxForceG = std::max(maxForceG, fabs(f));
        if (moving >= 0)
            posesForceG = std::max(posesForceG, fabs(f));
    }
    rec.imu.imu_id =
        1 | (routine.staticMark(t) ? USING_STATE_STATIC_ALIGN : USING_STATE_DYNAMIC_ALIGN);
    rec.imu.imu_fiq = ++fiq;
    rec.imu.fiq_time = fiq * 0.01;
    rec.imu.dt = 0.01;
    rec.imu.time_tag = fmod(cfg.t0 + t, 604800.0);
    enqueue(rec, t);
}

void PoleRun::epoch()
{
    const double t = n * 1e-3;
    Vec3 w, dw;
    rates(t, q, w, dw);
    const Mat3 C = q.toRotationMatrix();
    const Vec3 a = C * (cfg.antenna - cfg.tip), v = w.cross(a);
    Record rec;
    memset(&rec.imu, 0, sizeof rec.imu);
    memset(&rec.gnss, 0, sizeof rec.gnss);
    rec.type = 'M';
    rec.t = t;
    rec.Cbn = C;
    rec.antennaEnu =
        a + Vec3(gauss(cfg.err.posNoise), gauss(cfg.err.posNoise), gauss(cfg.err.heightNoise));
    const Vec3 geo = enuToGeo(rec.antennaEnu);
    GNSS_MEASUREMENT &g = rec.gnss;
    g.flaggps = 4;
    g.nSm = 20;
    g.HDOP = 0.8;
    g.gnss_fiq = fiq;
    g.time_tag = fmod(cfg.t0 + t, 604800.0);
    g.pos[0] = geo.x() / kDeg;
    g.pos[1] = geo.y() / kDeg;
    g.pos[2] = geo.z();
    g.vel[0] = v.y();
    g.vel[1] = v.x();
    g.vel[2] = -v.z();
    const double var[3] = {cfg.posSigma * cfg.posSigma, cfg.posSigma * cfg.posSigma,
                           cfg.heightSigma * cfg.heightSigma};
    const int diag[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        g.pos_var[diag[i]] = var[i];
        g.vel_var[diag[i]] = 0.02 * 0.02;
        g.pos_std[i] = sqrt(var[i]);
        g.vel_std[i] = 0.02;
    }
    // It reaches the program after the last sample at or before T + latency.
    enqueue(rec, t + cfg.gnssLatency + 0.5e-3);
}

void PoleRun::enqueue(const Record &rec, double key)
{
    auto it = queue.end();
    while (it != queue.begin() && std::prev(it)->first > key)
        --it;
    queue.insert(it, std::make_pair(key, rec));
}

const Record &PoleRun::next()
{
    const long period = 10, phase = lround(cfg.imuPhase * 1000.0) % period, epochEvery = 200;
    // A record goes out once nothing that reaches the program before it can
    // still be made.
    const double wait = std::max(0.0, -cfg.gnssLatency);
    while (queue.empty() || queue.front().first + wait >= (n + 1) * 1e-3 - 1e-9) {
        step();
        if (n % epochEvery == 0)
            epoch();
        if (n >= phase && (n - phase) % period == 0)
            imuSample();
    }
    out = queue.front().second;
    queue.pop_front();
    // The program passes an epoch with the marks of the sample before it.
    if (out.type == 'B')
        lastImuId = out.imu.imu_id;
    else
        out.imu.imu_id = lastImuId & 0xF0;
    return out;
}

}  // namespace polephys
