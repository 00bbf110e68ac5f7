// Strapdown navigation: Earth model, IMU pre-integration, axes and units.
#include "SINS.h"

// ===========================================================================
// Earth model

CEarth::CEarth(double Re0, double f0, double g)
{
    (void)g;
    Re = Re0;
    f = f0;
    wie = glv.wie;
    Rp = (1 - f) * Re;
    e = sqrt(Re * Re - Rp * Rp) / Re;
    e2 = e * e;
    gn = O31;
    Update(O31, O31);
}

void CEarth::Update(const CVect3 &pos0, const CVect3 &vn0)
{
    pos = pos0;
    vn = vn0;
    sinLat = sin(pos.x);
    cosLat = cos(pos.x);
    tanLat = sinLat / cosLat;
    const double q = 1 - e2 * sinLat * sinLat, sq = sqrt(q);
    RMh = Re * (1 - e2) / q / sq + pos.z;
    RNh = Re / sq + pos.z;
    clRNh = cosLat * RNh;
    invRMh = 1.0 / RMh;
    invRNh = 1.0 / RNh;
    invClRNh = 1.0 / clRNh;
    wnie = CVect3(0.0, wie * cosLat, wie * sinLat);
    wnen = CVect3(-vn.y * invRMh, vn.x * invRNh, vn.x * invRNh * tanLat);
    wnin = wnie + wnen;
    sinLat2 = sinLat * sinLat;
    sinLat4 = sinLat2 * sinLat2;
    gn = CVect3(0.0, 0.0, -(glv.g0 * (1 + 5.27094e-3 * sinLat2 + 2.32718e-5 * sinLat4) - 3.086e-6 * pos.z));
    gcc = gn - (wnie + wnin) * vn;
}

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
    dvel = vm + (wm / 2.0) * vm + (dthetaPrev * vm + dvelPrev * wm) * k;
    dthetaPrev = wm;
    dvelPrev = vm;
}

CVect3 CIMU::DataInterpolation(const CVect3 &a, const CVect3 &b, const CVect3 &t)
{
    const double k = (t.y - t.x) / (t.z - t.x);
    return a * (1 - k) + b * k;
}

CVect3 CIMU::DataPredict(const CVect3 &a, const CVect3 &b, const CVect3 &t)
{
    const double k = (t.z - t.y) / (t.z - t.x);
    return (b - a * k) / (1 - k);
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
    const double in[3] = {v->x, v->y, v->z};
    double out[3] = {0.0, 0.0, 0.0};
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
        if (slot == 2)
            out[2] = (float)-s * in[i];
        else
            out[1 - slot] = (float)s * in[i];
    }
    v->SetValue(out[0], out[1], out[2]);
}

void IMUUnits(CVect3 *gyro, CVect3 *acc, const char *gyroUnit, const char *accUnit, double g)
{
    if (gyroUnit && strcmp(gyroUnit, "DEG") == 0)
        *gyro *= glv.deg;
    if (accUnit && strcmp(accUnit, "G") == 0)
        *acc *= g;
}
