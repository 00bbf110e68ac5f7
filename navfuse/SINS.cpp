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

// ===========================================================================
// Sliding-window statistics

CVAR::CVAR(int n, float v)
{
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
    float s = 0.0f;
    for (int i = 0; i < len; i++)
        s += buf[i];
    mean = s / (float)len;
    float s2 = 0.0f;
    for (int i = 0; i < len; i++) {
        const float d = buf[i] - mean;
        s2 += d * d;
    }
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
    if (n0 < 3 || channels0 < 1)
        return;
    double *block = new (std::nothrow) double[(size_t)(n0 + 5) * channels0];
    rows = new (std::nothrow) double *[channels0];
    if (!block || !rows) {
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
    factor = sqrt((n - 1.0) / (n - 2.0));
    Reset();
}

CVARn::~CVARn()
{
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
    memset(rows[0], 0, (size_t)(n + 5) * channels * sizeof(double));
}

int CVARn::Update(const double *x)
{
    if (!rows)
        return 0;
    if (filled < n)
        filled++;
    const int next = idx < n - 1 ? idx + 1 : 0;
    // The oldest sample leaves as the newest enters, so once the window has
    // filled the sums hold its newest n - 1 samples.
    const int held = filled < n ? filled : n - 1;
    for (int c = 0; c < channels; c++) {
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
    if (++idx == n) {
        idx = 0;
        return 1;
    }
    return 0;
}
