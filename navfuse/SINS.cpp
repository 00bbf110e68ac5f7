// Strapdown navigation: Earth model, IMU pre-integration, axes and units.
#include "SINS.h"

#include "INSRTKConfig.h"

// ===========================================================================
// Earth model

CEarth::CEarth(double Re0, double f0, double g)
{
    (void)g;
    // Rp is the polar radius and e the first eccentricity, so e2 equals 2f - f * f.
    Re = Re0;
    f = f0;
    wie = glv.wie;
    Rp = (1 - f) * Re;
    e = sqrt(Re * Re - Rp * Rp) / Re;
    e2 = e * e;
    gn = O31;
    // A first update at zero position and velocity gives the radii and gravity valid values before
    // any caller reads them.
    Update(O31, O31);
}

// Recomputes everything that depends on position (latitude and longitude in rad, height in m) and
// velocity (east, north, up). Other methods read these cached values, so it must run after a
// change of either. Latitude has to stay short of the poles, where cosLat reaches zero and is a
// divisor.
void CEarth::Update(const CVect3 &pos0, const CVect3 &vn0)
{
    pos = pos0;
    vn = vn0;
    sinLat = sin(pos.x);
    cosLat = cos(pos.x);
    tanLat = sinLat / cosLat;
    const double q = 1 - e2 * sinLat * sinLat, sq = sqrt(q);
    // Meridian and transverse radii, each with the height added. At the equator q is 1, so they
    // start from Re (1 - e2) and Re.
    RMh = Re * (1 - e2) / q / sq + pos.z;
    RNh = Re / sq + pos.z;
    clRNh = cosLat * RNh;
    invRMh = 1.0 / RMh;
    invRNh = 1.0 / RNh;
    invClRNh = 1.0 / clRNh;
    wnie = CVect3(0.0, wie * cosLat, wie * sinLat);
    // Rotation of the level frame caused by travel over the curved Earth: northward motion turns
    // it about the negative east axis.
    wnen = CVect3(-vn.y * invRMh, vn.x * invRNh, vn.x * invRNh * tanLat);
    wnin = wnie + wnen;
    sinLat2 = sinLat * sinLat;
    sinLat4 = sinLat2 * sinLat2;
    // Gravity points down, hence the minus sign; 1000 m of height weakens it by about 0.0031 m/s2.
    gn = CVect3(0.0, 0.0, -(glv.g0 * (1 + 5.27094e-3 * sinLat2 + 2.32718e-5 * sinLat4) - 3.086e-6 * pos.z));
    // The product is a cross product. Because wnin already contains wnie, the sum gives twice the
    // Earth rate plus the transport rate, as the Coriolis term needs.
    gcc = gn - (wnie + wnin) * vn;
}

// Turns velocity over ts into a change of latitude, longitude and height, with the radii of the
// last Update. North drives latitude, so x and y swap.
CVect3 CEarth::vn2dpos(const CVect3 &vn0, double ts) const
{
    return CVect3(vn0.y * invRMh, vn0.x * invClRNh, vn0.z) * ts;
}

// ===========================================================================
// IMU pre-integration

CIMU::CIMU() : time_tag(0.0), fiq_time(0.0), dt(0.0), imu_id(0) {}

void CIMU::Update(const CVect3 &wm, const CVect3 &vm)
{
    // Coning and sculling from the previous increments, with weight 1/12. The
    // weight is applied after the cross products, so constant increments
    // cancel exactly.
    const double k = 0.08333333333333333;
    dtheta = wm + (dthetaPrev * wm) * k;
    // Half of wm x vm accounts for the body turning while the velocity increment builds up.
    dvel = vm + (wm / 2.0) * vm + (dthetaPrev * vm + dvelPrev * wm) * k;
    // Stored last because the terms above need the old values, and stored raw so that corrections
    // do not feed into the next interval.
    dthetaPrev = wm;
    dvelPrev = vm;
}

// t holds the time of a, the wanted time and the time of b. For times 0, 0.25 and 1 the result is
// 0.75 a + 0.25 b. The outer times must differ.
CVect3 CIMU::DataInterpolation(const CVect3 &a, const CVect3 &b, const CVect3 &t)
{
    const double k = (t.y - t.x) / (t.z - t.x);
    return a * (1 - k) + b * k;
}

// Inverse of DataInterpolation: a belongs to t.x, b to t.y, and the result is extrapolated to t.z.
// For times 0, 1 and 2 with values 1 and 2, k is 0.5 and the result (2 - 0.5) / 0.5 = 3. t.y must
// differ from t.x.
CVect3 CIMU::DataPredict(const CVect3 &a, const CVect3 &b, const CVect3 &t)
{
    const double k = (t.z - t.y) / (t.z - t.x);
    return (b - a * k) / (1 - k);
}

// ===========================================================================
// Strapdown navigation state

CSINS::CSINS()
    : ts(0.0), tk(0.0), earth(glv.Re, glv.f, glv.g0), qb2n(1.0, 0.0, 0.0, 0.0), Cb2n(I33), Cn2b(I33),
      Kg(I33), Ka(I33), fb(0.0, 0.0, glv.g0), fn(0.0, 0.0, glv.g0), Maa(O33), Mav(O33), Map(O33),
      Mva(O33), Mvv(O33), Mvp(O33), Mpv(O33), Mpp(O33), CW(O33), MpvCb2n(O33)
{
}

// One navigation step from rates wm and vm over ts0 seconds. The order matters: velocity uses the
// old attitude, position needs both old and new velocity, and the lever arm needs the new
// attitude. An interval under 1e-6 s returns -1 with the state untouched.
int CSINS::Update(const CVect3 &wm, const CVect3 &vm, double ts0)
{
    if (ts0 < 1e-6)
        return -1;
    ts = ts0;
    tk += ts;
    const double nts2 = ts / 2.0;
    // Rates become increments, scaled by Kg or Ka, with the bias taken off over the same interval.
    const CVect3 dthetaIn = Kg * (wm * ts) - eb * ts;
    const CVect3 dvelIn = Ka * (vm * ts) - db * ts;
    imu.Update(dthetaIn, dvelIn);
    // Earth model at mid-interval, extrapolated with the last acceleration.
    const CVect3 vMid = vn + an * nts2;
    const CVect3 pMid = pos + earth.vn2dpos(vMid, nts2);
    earth.Update(pMid, vMid);
    // Back to mean rates, now including the coning and sculling corrections.
    wib = imu.dtheta / ts;
    fb = imu.dvel / ts;
    web = wib - Cn2b * earth.wnie;
    fn = qb2n * fb;
    // The half-interval rotation refers the specific force to the middle of the step.
    an = rv2q(-earth.wnin * nts2) * fn + earth.gcc;
    const CVect3 vn1 = vn + an * ts;
    // Half of ts times the sum of both velocities is the trapezoidal rule: an upward speed going
    // from 1 to 3 m/s in 0.01 s raises the height by 0.02 m. vn may be overwritten only after
    // this.
    pos = pos + earth.vn2dpos(vn + vn1, nts2);
    vn = vn1;
    // Rotation of the level frame multiplies from the left and that of the body from the right;
    // swapping them would apply each in the wrong frame.
    qb2n = rv2q(-earth.wnin * ts) * qb2n * rv2q(imu.dtheta);
    qb2n = normlize(qb2n);
    // Matrix, angles and inverse are all derived from the quaternion, so they are refreshed
    // together.
    Cb2n = q2mat(qb2n);
    att = m2att(Cb2n);
    Cn2b = ~Cb2n;
    lever(lvr);
    return 0;
}

// Builds the blocks of the linear error model: the first letter after M is the error whose rate is
// described, the second the error that drives it, for attitude, velocity and position. It uses fn
// and the Earth values of the last update, so it has to follow them.
void CSINS::etm()
{
    const CEarth &e = earth;
    const double vE = vn.x, vN = vn.y;
    const double invRMh2 = e.invRMh * e.invRMh, invRNh2 = e.invRNh * e.invRNh;
    const CMat3 Avn = askew(vn);
    // Derivative of the Earth rate by latitude.
    const CMat3 Mp1(0.0, 0.0, 0.0, -e.wnie.z, 0.0, 0.0, e.wnie.y, 0.0, 0.0);
    // Derivatives of the transport rate by latitude (first column) and height (last column).
    const CMat3 Mp2(0.0, 0.0, vN * invRMh2,
                    0.0, 0.0, -vE * invRNh2,
                    vE * e.invRNh / (e.cosLat * e.cosLat), 0.0, -vE * e.tanLat * invRNh2);
    Maa = askew(-e.wnin);
    Mav = CMat3(0.0, -e.invRMh, 0.0, e.invRNh, 0.0, 0.0, e.tanLat * e.invRNh, 0.0, 0.0);
    Map = Mp1 + Mp2;
    Mva = askew(fn);
    Mvv = Avn * Mav - askew(e.wnie + e.wnin);
    Mvp = Avn * (Mp1 + Map);
    // Latitude and height derivatives of the normal gravity.
    const double scl = e.sinLat * e.cosLat;
    // These are the gravity coefficients of CEarth::Update differentiated: 2 x 5.27094e-3 and 4 x
    // 2.32718e-5. A change to one place needs the other.
    Mvp.m20 -= glv.g0 * (0.01054188 * scl + 9.30872e-05 * e.sinLat2 * scl);
    Mvp.m22 += 3.086e-06;
    // Maps velocity to position rate; lever also uses it to turn metres into radians, so lever
    // depends on an earlier etm.
    Mpv = CMat3(0.0, e.invRMh, 0.0, e.invClRNh, 0.0, 0.0, 0.0, 0.0, 1.0);
    Mpp = CMat3(0.0, 0.0, -vN * invRMh2,
                vE * e.tanLat * e.invClRNh, 0.0, -vE * invRNh2 / e.cosLat,
                0.0, 0.0, 0.0);
}

// Carries velocity and position from the IMU to the end of the lever arm. A zero lv means keep the
// stored arm.
void CSINS::lever(const CVect3 &lv)
{
    if (!IsZero(lv, INS_EPS))
        lvr = lv;
    CW = Cb2n * askew(web);
    MpvCb2n = Mpv * Cb2n;
    // The added term is the speed due to rotation: turning at 1 rad/s about up with an arm of 1 m
    // to the right gives 1 m/s forward.
    vnL = vn + CW * lvr;
    posL = pos + MpvCb2n * lvr;
}

CVect3 CSINS::InclinationAngle(const CVect3 &f) const
{
    // Without any specific force there is nothing to level on: level, as the
    // roll of atan2Ex, rather than the NaN of 0/0.
    const double n = norm(f);
    const double q = n > 0.0 ? f.y / n : 0.0;
    // Limiting the ratio keeps round-off just above 1 from making asin return NaN. A forward share
    // of 0.5 gives 30 degrees of pitch; heading cannot be found from gravity and stays 0.
    return CVect3(asin(range(q, -1.0, 1.0)), atan2Ex(-f.x, f.z), 0.0);
}

// Built-in lever arms of the products, millimetres from the IMU.
namespace {

// One bit per IMU model, so a single table row can serve several.
const unsigned kImuSmi130 = 1u << SMI130_SCA3300, kImuSmi230 = 1u << SMI230;
const unsigned kImuIcm = (1u << ICM42688) | (1u << ICM42688_500), kImuSca1633 = 1u << SCA1633;
const unsigned kImuAny = kImuSmi130 | kImuSmi230 | kImuIcm | kImuSca1633;
const int kAnyGnss = -1;

struct LeverArmRow {
    PARTNUMBER part;
    unsigned imus;  // IMU models the row applies to
    int gnssModel;  // board model the row applies to, or kAnyGnss
    int gnss[3], arp[3];
    // When false, the laser entries are placeholders and are not applied.
    bool hasLaser;
    int laser[3];
};

// Searched from the top, and the first matching row wins. The two SMI models in Laser_Camera2 also
// need a matching board, otherwise no row is found.
const LeverArmRow kLeverArms[] = {
    {Crale, kImuSmi130, kAnyGnss, {4, 5, 31}, {4, 5, -38}, false, {0, 0, 0}},
    {Crale, kImuSmi230, kAnyGnss, {51, 8, 29}, {51, 8, -38}, false, {0, 0, 0}},
    {Vinto, kImuSmi130, kAnyGnss, {0, 24, 25}, {0, 24, -38}, false, {0, 0, 0}},
    {Vinto, kImuSmi230, kAnyGnss, {38, 10, 26}, {38, 10, -38}, false, {0, 0, 0}},
    {Laser, kImuSmi130, kAnyGnss, {4, 10, 72}, {4, 10, -56}, true, {-21, 1, -56}},
    {Laser, kImuSmi230, kAnyGnss, {-1, -4, 35}, {-1, -4, -91}, true, {-21, -13, -91}},
    {QuarvelPLUS, kImuSmi130, kAnyGnss, {4, 7, 28}, {4, 7, -34}, false, {0, 0, 0}},
    {QuarvelPLUS, kImuSmi230, kAnyGnss, {51, 8, 33}, {51, 8, -38}, false, {0, 0, 0}},
    {MARLO, kImuSmi130, kAnyGnss, {-21, 4, 28}, {-21, 4, -15}, false, {0, 0, 0}},
    {MARLO, kImuSmi230, kAnyGnss, {-13, 1, 28}, {-13, 1, -15}, false, {0, 0, 0}},
    {Quenn, kImuAny, kAnyGnss, {5, 5, 40}, {5, 5, -33}, false, {0, 0, 0}},
    {OMRIK, kImuAny, kAnyGnss, {0, 0, 35}, {0, 0, -26}, false, {0, 0, 0}},
    {Wexo, kImuSmi130, kAnyGnss, {0, 0, 28}, {0, 0, -50}, false, {0, 0, 0}},
    {Wexo, kImuSmi230, kAnyGnss, {-32, 28, 20}, {-32, 28, -50}, false, {0, 0, 0}},
    {Laser_Side, kImuSmi130, kAnyGnss, {4, 5, 26}, {4, 5, -38}, true, {4, 74, -10}},
    {Laser_Side, kImuSmi230, kAnyGnss, {51, 8, 29}, {51, 8, -38}, true, {51, 77, -10}},
    {Pyrr, kImuSmi130, kAnyGnss, {0, 0, 25}, {0, 0, -36}, false, {0, 0, 0}},
    {Pyrr, kImuSmi230, kAnyGnss, {-32, 28, 19}, {-32, 28, -36}, false, {0, 0, 0}},
    {Laser_Camera, kImuAny, kAnyGnss, {32, 11, 24}, {32, 11, -35}, true, {38, 64, -6}},
    {Laser_Camera2, kImuSca1633, kAnyGnss, {25, -7, 24}, {25, -7, -40}, true, {23, 46, -11}},
    {Laser_Camera2, kImuIcm, kAnyGnss, {31, -3, 24}, {31, -3, -40}, true, {29, 50, -11}},
    {Laser_Camera2, kImuSmi130 | kImuSmi230, Zelna, {32, 11, 24}, {32, 11, -35}, true, {29, 64, -6}},
    {Laser_Camera2, kImuSmi130 | kImuSmi230, Ombra, {17, -6, 24}, {17, -6, -36}, true, {14, 47, -6}},
    {Lundra, kImuSmi230, kAnyGnss, {-9, 19, 60}, {-9, 19, -98}, true, {-11, 55, 31}},
    {Lundra, kImuIcm, kAnyGnss, {10, 4, 128}, {10, 4, -31}, true, {-11, 32, 98}},
    {Sivrek, kImuAny, kAnyGnss, {-5, 59, 28}, {-5, 59, -70}, false, {0, 0, 0}},
    {Pavesk, kImuSmi230, kAnyGnss, {35, -1, 20}, {35, -1, -36}, true, {41, 44, -9}},
    {Pavesk, kImuIcm, kAnyGnss, {34, 18, 19}, {34, 18, -37}, true, {40, 64, -9}},
};

const LeverArmRow *findLeverArmRow(const INSRTKCONFIGINFO &cfg)
{
    // The unsigned cast turns a negative model into a large number, so it fails the limit and
    // yields an empty mask that matches no row, avoiding an invalid shift.
    const unsigned imu = (unsigned)cfg.ImuModel < 32 ? 1u << cfg.ImuModel : 0u;
    for (const LeverArmRow &r : kLeverArms)
        if (r.part == cfg.PartNumber && (r.imus & imu) &&
            (r.gnssModel == kAnyGnss || r.gnssModel == (int)cfg.GnssModel))
            return &r;
    return nullptr;
}

}  // namespace

void CSINS::Init(CVect3 att0, CVect3 vn0, CVect3 pos0)
{
    // The angles set the quaternion, and the quaternion the matrix, so the three agree from the
    // start.
    att = att0;
    qb2n = a2qua(att);
    Cb2n = q2mat(qb2n);
    vn = vn0;
    pos = pos0;

    // Lever arms: the customer products take what the configuration holds,
    // the others their built-in row; a pair without a row changes nothing.
    bool customer = (unsigned)INSRTKConfigInfo.PartNumber >= (unsigned)CUSTOMER;
    const LeverArmRow *row = customer ? nullptr : findLeverArmRow(INSRTKConfigInfo);
    if (customer || row) {
        bool laser = customer;
        if (row) {
            int gnss[3] = {row->gnss[0], row->gnss[1], row->gnss[2]};
            int arp[3] = {row->arp[0], row->arp[1], row->arp[2]};
            // Must come before LeverArm_ARP and LeverArm_GNSS are read below. Table values are
            // millimetres, the configured arms metres.
            LeverArmConfigure_NoLock(gnss, arp);
            if (row->hasLaser) {
                int las[3] = {row->laser[0], row->laser[1], row->laser[2]};
                LeverArmLaserConfigure_NoLock(las);
                laser = true;
            }
        }
        const CVect3 &arp = LeverArm_ARP;
        const double L = CenteringRodLength;
        // The tip lies one rod length below the ARP: with an ARP height of -0.038 m and a 1.8 m
        // rod, z is -1.838.
        lvrPole = CVect3(arp.x, arp.y, arp.z - L);
        if (laser)
            lvrLaser = LeverArm_Laser;
        lvr = LeverArm_GNSS;
        if (bInitFast == 1) {
            // When both are configured, the misalignment takes precedence over the direct tip
            // offset. z is not changed by either.
            if (bMisAngle_XYConfig == 1) {
                lvrPole.x = arp.x - (arp.z + L) * sin(glv.deg * MisAngleX_Config);
                lvrPole.y = arp.y - (arp.z + L) * sin(glv.deg * MisAngleY_Config);
            } else if (bPole_XYConfig == 1) {
                lvrPole.x = PoleX_Config;
                lvrPole.y = PoleY_Config;
            }
        }
    }

    // Order matters: etm needs the Earth values, and lever needs the Mpv that etm builds.
    earth.Update(pos0, vn0);
    etm();
    lever(lvr);
}

// ===========================================================================
// Axes and units

// Output slot and sign of one axis letter for a right-forward-up target
// (slots x 0, y 1, z 2); false for a character that is no axis letter.
static bool rfuSlot(char c, int *slot, double *s)
{
    switch (c) {
    case 'R': *slot = 0; *s = 1.0; return true;
    case 'L': *slot = 0; *s = -1.0; return true;
    case 'F': *slot = 1; *s = 1.0; return true;
    case 'B': *slot = 1; *s = -1.0; return true;
    case 'U': *slot = 2; *s = 1.0; return true;
    case 'D': *slot = 2; *s = -1.0; return true;
    default: return false;
    }
}

void IMURFU(CVect3 *v, const char *axes)
{
    // The input is copied first because the result replaces it in place.
    const double in[3] = {v->x, v->y, v->z};
    double out[3] = {0.0, 0.0, 0.0};
    // Letter i says where sensor axis i points: "FLU" turns (1, 2, 3) into (-2, 1, 3). An output
    // axis that no letter names stays zero, as does the whole vector when axes is null.
    for (int i = 0; axes && i < 3 && axes[i]; i++) {
        int slot;
        double s;
        if (rfuSlot(axes[i], &slot, &s))
            out[slot] = s * in[i];
    }
    v->SetValue(out[0], out[1], out[2]);
}

void IMURFU(CVect3 *gyro, CVect3 *acc, const char *gyroAxes, const char *accAxes)
{
    if (gyroAxes && accAxes && strcmp(gyroAxes, "RFU") == 0 && strcmp(accAxes, "RFU") == 0)
        return;
    IMURFU(gyro, gyroAxes);
    IMURFU(acc, accAxes);
}

void IMUFRD(CVect3f *v, const char *axes)
{
    // Forward-right-down: R/L go to y, F/B to x, and up is negative z.
    const float in[3] = {v->x, v->y, v->z};
    float out[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; axes && i < 3 && axes[i]; i++) {
        int slot;
        double s;
        if (!rfuSlot(axes[i], &slot, &s))
            continue;
        // Swaps the horizontal slots, so "RFU" turns (1, 2, 3) into (2, 1, -3).
        if (slot == 2)
            out[2] = (float)-s * in[i];
        else
            out[1 - slot] = (float)s * in[i];
    }
    v->SetValue(out[0], out[1], out[2]);
}

// Scales on an exact match of "DEG" or "G"; any other or null unit leaves the vector unchanged.
void IMUUnits(CVect3 *gyro, CVect3 *acc, const char *gyroUnit, const char *accUnit, double g)
{
    if (gyroUnit && strcmp(gyroUnit, "DEG") == 0)
        *gyro *= glv.deg;
    if (accUnit && strcmp(accUnit, "G") == 0)
        *acc *= g;
}

// ===========================================================================
// Sliding-window statistics

CVAR::CVAR(int n, float v)
{
    // At least two samples keep the divisor len - 1 in Update above zero, and 50 is the buffer
    // size. Filling the window with v gives a mean of v and no variance from the start.
    len = n < 2 ? 2 : (n < 50 ? n : 50);
    for (int i = 0; i < 50; i++)
        buf[i] = i < len ? v : 0.0f;
    idx = 0;
    mean = v;
    var = 0.0f;
}

float CVAR::Update(float x)
{
    buf[idx] = x;
    if (++idx == len)
        idx = 0;
    // Summed afresh on each call, so round-off does not build up.
    float s = 0.0f;
    for (int i = 0; i < len; i++)
        s += buf[i];
    mean = s / (float)len;
    float s2 = 0.0f;
    for (int i = 0; i < len; i++) {
        const float d = buf[i] - mean;
        s2 += d * d;
    }
    // Sample variance: a window of 1 and 3 has mean 2 and variance 2.
    var = s2 / (float)(len - 1);
    return var;
}

CVARn::CVARn()
    : n(0), channels(0), idx(0), filled(0), rows(NULL), input(NULL), sum(NULL), sumSq(NULL), mean(NULL),
      std(NULL), factor(1.0)
{
}

CVARn::CVARn(int n0, int channels0) : CVARn()
{
    // factor divides by n - 2, so a window needs at least three slots. A refused size leaves the
    // object empty, and Update then returns 0.
    if (n0 < 3 || channels0 < 1)
        return;
    // One block holds the windows of all channels plus five values per channel: input, sum, sumSq,
    // mean and std.
    double *block = new (std::nothrow) double[(size_t)(n0 + 5) * channels0];
    rows = new (std::nothrow) double *[channels0];
    if (!block || !rows) {
        // Either allocation may have failed alone; deleting null is harmless, and a null rows
        // marks the object as empty.
        delete[] block;
        delete[] rows;
        rows = NULL;
        return;
    }
    n = n0;
    channels = channels0;
    for (int c = 0; c < channels; c++)
        rows[c] = block + (size_t)c * n;
    input = block + (size_t)n * channels;
    sum = input + channels;
    sumSq = sum + channels;
    mean = sumSq + channels;
    std = mean + channels;
    // Corrects the deviation for n - 1 held samples: for n = 11 it is sqrt(10 / 9), about 1.054.
    factor = sqrt((n - 1.0) / (n - 2.0));
    Reset();
}

CVARn::~CVARn()
{
    // rows[0] is the start of the shared block, so this frees every array at once and must come
    // before rows itself goes.
    if (rows)
        delete[] rows[0];
    delete[] rows;
}

void CVARn::Reset()
{
    idx = 0;
    filled = 0;
    if (!rows)
        return;
    // Clears windows and sums together; they must agree, since Update subtracts old window values
    // from the sums.
    memset(rows[0], 0, (size_t)(n + 5) * channels * sizeof(double));
}

int CVARn::Update(const double *x)
{
    if (!rows)
        return 0;
    if (filled < n)
        filled++;
    // The slot after the current one holds the oldest sample, or zero while filling. With n = 3,
    // the third call removes the first sample and leaves two.
    const int next = idx < n - 1 ? idx + 1 : 0;
    // The oldest sample leaves as the newest enters, so once the window has
    // filled the sums hold its newest n - 1 samples.
    const int held = filled < n ? filled : n - 1;
    for (int c = 0; c < channels; c++) {
        // The limited value is stored, so exactly what was added to the sums is later taken off.
        const double v = range(x[c], -100000.0, 100000.0);
        double *w = rows[c];
        w[idx] = v;
        sum[c] += v - w[next];
        sumSq[c] += v * v - w[next] * w[next];
        mean[c] = sum[c] / held;
        // Round-off in the running sums can leave a tiny negative variance.
        const double var = sumSq[c] / held - mean[c] * mean[c];
        std[c] = sqrt(var > 0.0 ? var : 0.0) * factor;
    }
    // Returns 1 once per n calls, when the index wraps; the statistics are up to date after each
    // call.
    if (++idx == n) {
        idx = 0;
        return 1;
    }
    return 0;
}
