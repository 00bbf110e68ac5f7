// Test-only pole synthesiser.
#include "pole_synth.h"

#include <math.h>
#include <string.h>

namespace synth {

using traj::Kinematics;
using traj::M3;

// Each pair of part and IMU model stands here once, so the order of the rows does not matter to
// findArms; a second row for the same pair would never be reached.
static const ProductArms kArms[] = {
    {Crale, SMI130_SCA3300, {4, 5, 31}, {4, 5, -38}, {0, 0, 0}},
    {Crale, SMI230, {51, 8, 29}, {51, 8, -38}, {0, 0, 0}},
    {Wexo, SMI130_SCA3300, {0, 0, 28}, {0, 0, -50}, {0, 0, 0}},
    {Vinto, SMI230, {38, 10, 26}, {38, 10, -38}, {0, 0, 0}},
    {Laser, SMI230, {-1, -4, 35}, {-1, -4, -91}, {-21, -13, -91}},
    {Laser_Side, SMI230, {51, 8, 29}, {51, 8, -38}, {51, 77, -10}},
    {Quenn, ICM42688, {5, 5, 40}, {5, 5, -33}, {0, 0, 0}},
};

const ProductArms *findArms(PARTNUMBER part, IMUMODEL imu)
{
    // Both keys must match, as one part can carry different IMUs with different arms. A pair that
    // is not in the table gives null.
    for (const ProductArms &a : kArms)
        if (a.part == part && a.imu == imu)
            return &a;
    return nullptr;
}

std::function<Kinematics(ld)> still(const V3 &att) { return traj::staticMotion(att); }

std::function<Kinematics(ld)> swingAboutTip(const V3 &att0, const V3 &tip)
{
    return traj::swingingPole(att0, tip, 0.1L, 2 * M_PI * 0.4L, 0.07L, 2 * M_PI * 0.25L);
}

std::function<Kinematics(ld)> shakeForward(const V3 &att0, const V3 &tip)
{
    return traj::swingingPole(att0, tip, 0.3L, 2 * M_PI * 0.8L, 0.0L, 1.0L);
}

std::function<Kinematics(ld)> turnAboutVertical(const V3 &att0, ld rate)
{
    return traj::turnMotion(att0, V3(0, 0, 1), rate);
}

std::function<Kinematics(ld)> shakeAndTurn(const V3 &att0, const V3 &tip, ld rate)
{
    const M3 C0 = traj::eulerToCbn(att0);
    // The turn multiplies C0 from the left, so it is about the level frame's vertical; the two
    // shakes multiply from the right, so they are about the body's own tilted axes. All three are
    // zero at t = 0, where the attitude is att0.
    const auto C = [=](ld t) {
        const ld th1 = 0.3L * sinl(2 * M_PI * 1.0L * t), th2 = 0.2L * sinl(2 * M_PI * 0.7L * t);
        return traj::rotation(V3(0, 0, 1), rate * t) * C0 * traj::rotation(V3(1, 0, 0), th1) *
               traj::rotation(V3(0, 1, 0), th2);
    };
    return traj::aboutTip(C, tip);
}

std::function<Kinematics(ld)> walk(ld yaw0, ld speed, ld turnRate, ld surge, ld surgeFreq)
{
    return [=](ld t) {
        Kinematics k;
        const ld yaw = yaw0 + turnRate * t;
        k.Cbn = traj::eulerToCbn(V3(0, 0, yaw));
        k.wnb = V3(0, 0, turnRate);
        // Forward at yaw (counter-clockwise from north) is (-sin, cos) east, north.
        const V3 fwd(-sinl(yaw), cosl(yaw), 0);
        // A straight walk needs its own branch because the arc below divides by turnRate.
        if (fabsl(turnRate) < 1e-12L) {
            // The gait: the speed surges about its mean at every step.
            const ld w = 2 * M_PI * surgeFreq;
            // This is the integral of the surge term in the speed below, with its constant chosen
            // so that the walk starts at zero displacement. A surge of 0.3 m/s at 1.8 Hz moves the
            // walker at most 0.053 m ahead of the steady walk.
            const ld s = surge > 0 ? surge / w * (1 - cosl(w * t)) : 0;
            k.d = fwd * (speed * t + s);
            k.dd = fwd * (speed + surge * sinl(w * t));
            k.ddd = fwd * (surge * w * cosl(w * t));
        } else {
            // The radius keeps the sign of turnRate, so left and right turns share these formulas.
            // The displacement is the integral of fwd * speed from yaw0, and the acceleration is
            // its derivative, pointing to the centre of the arc.
            const ld r = speed / turnRate;
            k.d = V3(r * (cosl(yaw) - cosl(yaw0)), r * (sinl(yaw) - sinl(yaw0)), 0);
            k.dd = fwd * speed;
            k.ddd = V3(-cosl(yaw), -sinl(yaw), 0) * (speed * turnRate);
        }
        return k;
    };
}

PoleSynth::PoleSynth(const Config &c, std::function<Kinematics(ld)> kin)
    : cfg(c), gen(c.refPos, kin), imuCount(0), gnssCount(0), last(0), rng(c.seed)
{
}

double PoleSynth::noise(double sigma)
{
    // A zero sigma draws nothing from rng, so switching one noise on or off shifts the random
    // values that all later noises get from the same seed.
    if (sigma <= 0.0)
        return 0.0;
    return std::normal_distribution<double>(0.0, sigma)(rng);
}

double PoleSynth::timeTag(ld t) const
{
    // The tag wraps with the GPS week: with t0 = 604799.5, t = 1 gives 0.5.
    return fmod(cfg.t0 + (double)t, 604800.0);
}

// Right-forward-up to the IMU's own axes by the axis text.
void PoleSynth::raw(const std::string &axes, const V3 &rfu, double out[3])
{
    for (int i = 0; i < 3; i++) {
        // Letters missing from a short text, like unknown ones, leave their axis at 0. With "UBR",
        // the body vector (1, 2, 3) comes out as (3, -2, 1).
        const char c = i < (int)axes.size() ? axes[i] : ' ';
        double v = 0.0;
        switch (c) {
        case 'R': v = (double)rfu.x; break;
        case 'L': v = -(double)rfu.x; break;
        case 'F': v = (double)rfu.y; break;
        case 'B': v = -(double)rfu.y; break;
        case 'U': v = (double)rfu.z; break;
        case 'D': v = -(double)rfu.z; break;
        }
        out[i] = v;
    }
}

V3 PoleSynth::antennaPos(ld t) const
{
    const traj::Motion m = gen.at(t);
    const V3 l = m.Cbn * cfg.lvrGnss;  // east, north, up
    const traj::Earth e(m.pos, V3());
    // The lever is in metres, so north is divided by RMh and east by RNh times the cosine of the
    // latitude to give radians.
    return V3(m.pos.x + l.y / e.RMh, m.pos.y + l.x / (e.RNh * cosl(m.pos.x)), m.pos.z + l.z);
}

V3 PoleSynth::antennaVelNed(ld t) const
{
    const traj::Motion m = gen.at(t);
    // The lever arm turns at the body's rate relative to the level frame, not its inertial rate,
    // because the velocity is relative to the Earth.
    const V3 v = m.vn + m.Cbn * traj::cross(m.wnb, cfg.lvrGnss);
    return V3(v.y, v.x, -v.z);
}

char PoleSynth::next(IMU_MEASUREMENT &imu, GNSS_MEASUREMENT &gnss)
{
    memset(&imu, 0, sizeof imu);
    memset(&gnss, 0, sizeof gnss);
    const ld tImu = (ld)imuCount / cfg.imuRate;
    const ld tGnss = (ld)gnssCount / cfg.gnssRate;
    const ld tLastImu = (ld)(imuCount - 1) / cfg.imuRate;
    // An epoch waits until the IMU sample of its time has gone out; the small margin absorbs
    // rounding in the two divisions. At 100 and 5 Hz, epoch 0 follows sample 0 and epoch 1 follows
    // sample 20.
    if (imuCount > 0 && tGnss <= tLastImu + 1e-9L) {
        last = tGnss;
        gnssCount++;
        // Only the motion is taken earlier; the time tag below stays at tGnss. With a latency set,
        // the first epoch asks for the motion before t = 0, so kin must accept negative times.
        const ld tm = tGnss - cfg.latency;
        const V3 p = antennaPos(tm);
        const V3 v = antennaVelNed(tm - cfg.velLatency);
        const traj::Earth e(p, V3());
        gnss.flaggps = cfg.flaggps;
        gnss.nSm = 20;
        gnss.HDOP = 0.8;
        gnss.time_tag = timeTag(tGnss);
        gnss.gnss_fiq = (uint32_t)gnssCount;
        // The noise is in metres and must become radians before the change to degrees.
        gnss.pos[0] = (double)(p.x + noise(cfg.posNoise) / e.RMh) * 180.0 / M_PI;
        double lon = (double)(p.y + noise(cfg.posNoise) / (e.RNh * cosl(p.x)));
        if (lon > M_PI)
            lon -= 2 * M_PI;
        gnss.pos[1] = lon * 180.0 / M_PI;
        gnss.pos[2] = (double)p.z + noise(cfg.heightNoise < 0 ? cfg.posNoise : cfg.heightNoise);
        for (int i = 0; i < 3; i++)
            gnss.vel[i] = (double)v[i] + noise(cfg.velNoise);
        // These are the places of the diagonal in a symmetric 3x3 matrix packed row by row as a
        // triangle. The covariances between axes stay at the zero set by memset.
        const int diag[3] = {0, 2, 5};
        for (int i = 0; i < 3; i++) {
            const double ps = i == 2 && cfg.heightSigma >= 0 ? cfg.heightSigma : cfg.posSigma;
            gnss.pos_var[diag[i]] = ps * ps;
            gnss.vel_var[diag[i]] = cfg.velSigma * cfg.velSigma;
            gnss.pos_std[diag[i]] = ps;
            gnss.vel_std[diag[i]] = cfg.velSigma;
        }
        imu.imu_id = cfg.imuId & 0xF0;
        return 'M';
    }
    last = tImu;
    imuCount++;
    const traj::Motion m = gen.at(tImu);
    const double kDeg = M_PI / 180.0;
    double w[3], f[3];
    raw(cfg.axes, m.wib * (1 / (ld)kDeg), w);
    raw(cfg.accAxes.empty() ? cfg.axes : cfg.accAxes, m.fb * (1 / (ld)9.80665L), f);
    for (int i = 0; i < 3; i++) {
        imu.gyro[i] = w[i] + noise(cfg.gyroNoise);
        imu.acc[i] = f[i] + noise(cfg.accNoise);
        imu.temp[i] = 25.0;
    }
    imu.imu_id = cfg.imuId;
    imu.imu_fiq = (uint32_t)imuCount;
    // imuCount has already moved on, so this clock runs one sample ahead of time_tag: the first
    // sample has imu_fiq 1 and fiq_time 0.01 at 100 Hz, but the tag of t = 0.
    imu.fiq_time = (double)imuCount / cfg.imuRate;
    imu.time_tag = timeTag(tImu);
    imu.dt = 1.0 / cfg.imuRate;
    return 'B';
}

}  // namespace synth
