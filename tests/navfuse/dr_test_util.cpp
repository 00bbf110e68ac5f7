/*
 * Drives the dead-reckoning engine with the trajectory generator's motion and measures how far its
 * state drifts from that motion. toEngine changes the axes of one instant, and SampleFeed turns
 * the stretch between instants into samples that go to DRPredict_Proc. The engine lives in
 * globals: freshEngine sets its configuration, startFromTruth overwrites NavState, and compare
 * reads NavState back, so they all act on one engine and the truth given to compare must belong to
 * the last sample fed.
 */
#include "dr_test_util.h"

#include <math.h>
#include <string.h>

#include "DRKF.h"
#include "DRNav.h"

namespace drtest {

using traj::ld;

ld normalGravity(ld lat, ld h)
{
    // GRS80: equatorial gravity, Somigliana's k, e^2, a, f and m.
    const ld ge = 9.7803267715L, k = 0.001931851353L, e2 = 0.00669438002290L;
    const ld a = 6378137.0L, f = 0.003352810681L, m = 0.00344978600308L;
    const ld s2 = sinl(lat) * sinl(lat);
    const ld g0 = ge * (1 + k * s2) / sqrtl(1 - e2 * s2);
    return g0 * (1 - 2 / a * (1 + f + m - 2 * f * s2) * h + 3 * h * h / (a * a));
}

NedTruth toEngine(const traj::Motion &m)
{
    // East-north-up to north-east-down and right-forward-up to
    // forward-right-down are the same swap: P = ((0,1,0), (1,0,0), (0,0,-1)).
    NedTruth t;
    t.pos[0] = (double)m.pos.x;
    t.pos[1] = (double)m.pos.y;
    t.pos[2] = (double)m.pos.z;
    t.vel[0] = (double)m.vn.y;
    t.vel[1] = (double)m.vn.x;
    t.vel[2] = (double)-m.vn.z;
    const int p[3] = {1, 0, 2};
    const ld sg[3] = {1, 1, -1};
    // Computes P C P' one element at a time. For example Cbn[2] is -a[1][2]: the north part of the
    // down axis is the north part of the up axis negated.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            t.Cbn[3 * r + c] = (double)(sg[r] * sg[c] * m.Cbn.a[p[r]][p[c]]);
    for (int i = 0; i < 3; i++) {
        t.wib[i] = (double)(sg[i] * m.wib[p[i]]);
        t.fb[i] = (double)(sg[i] * m.fb[p[i]]);
    }
    return t;
}

void freshEngine()
{
    DR_ConfigInfo.model_code = 5;
    DR_ConfigInfo.imu_type = 3;
    DR_ConfigInfo.imu_rate = 100;
    bReset_Reuse = 0;
    flag_cross_axis_compensate = 0;
    static const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(DR_Rotation, I, sizeof I);
    DR_ReSet(nullptr);
}

SampleFeed::SampleFeed(const traj::Generator &g, double rateHz, double tow)
    : gen(g), rate(rateHz), tow0(tow)
{
}

IMU_MEASUREMENT_DR SampleFeed::nextSample()
{
    const long k = index++;
    IMU_MEASUREMENT_DR s;
    memset(&s, 0, sizeof s);
    s.imu_id = 1;
    s.imu_fiq = (uint32_t)k;
    // Wraps at the end of the week: a start of 604799 at 100 Hz gives sample 100 the time 0.
    s.time_tag = fmod(tow0 + time(k), 604800.0);
    s.fiq_time = s.time_tag;
    if (k == 0) {
        const NedTruth t = toEngine(gen.at(0));
        memcpy(s.gyro, t.wib, sizeof s.gyro);
        memcpy(s.acc, t.fb, sizeof s.acc);
    } else {
        // Mean rate and specific force of the interval, in the engine's axes.
        double wm[3], vm[3];
        gen.increments((ld)(k - 1) / (ld)rate, (ld)1 / (ld)rate, wm, vm);
        const int p[3] = {1, 0, 2};
        const double sg[3] = {1, 1, -1};
        for (int i = 0; i < 3; i++) {
            // The trapezoid (previous + new) / 2 must equal the mean, so new = 2 * mean -
            // previous: a previous rate of 0.1 and a mean of 0.3 give 0.5.
            s.gyro[i] = 2 * sg[i] * wm[p[i]] - wPrev[i];
            s.acc[i] = 2 * sg[i] * vm[p[i]] - fPrev[i];
        }
    }
    memcpy(wPrev, s.gyro, sizeof wPrev);
    memcpy(fPrev, s.acc, sizeof fPrev);
    return s;
}

void SampleFeed::feed(DR_NAVI_STATE_OUT *out)
{
    IMU_MEASUREMENT_DR s = nextSample();
    DRPredict_Proc(&s, out);
}

void startFromTruth(SampleFeed &feed)
{
    DR_ReSet(nullptr);
    bUpd_DRResetEnable = 0;  // the update side's half of the reset
    for (int k = 0; k < 4; k++)
        feed.feed();
    InitImuParam();
    InitPMatrix();
    // Assumes the feed started at index 0, since the truth is taken at 3 / rate whatever the
    // feed's index is.
    const NedTruth t = toEngine(feed.gen.at((ld)3 / (ld)feed.rate));
    const NedTruth tp = toEngine(feed.gen.at((ld)2 / (ld)feed.rate));
    NAVIGATION_STATE &ns = NavState;
    memcpy(ns.pos, t.pos, sizeof ns.pos);
    memcpy(ns.vel, t.vel, sizeof ns.vel);
    memcpy(ns.Cbn, t.Cbn, sizeof ns.Cbn);
    for (int i = 0; i < 3; i++)
        ns.dvn[i] = t.vel[i] - tp.vel[i];
    // The quaternion comes from the matrix just written and the angles from that quaternion, so
    // the three attitude forms agree.
    Dcm2Quat(ns.Cbn, ns.qbn);
    Quat2Euler(ns.qbn, ns.att);
    Pos2Quat(ns.pos[0], ns.pos[1], ns.qne);
    GetLocalParameter(ns.pos[0], ns.pos[2], &ns.local);
    DRInitialized = 1;
}

NavError compare(const NedTruth &t)
{
    LOCAL_PARAMETER lp;
    GetLocalParameter(t.pos[0], t.pos[2], &lp);
    // Angle differences become metres through the radii at the true point; the east arc also
    // shrinks with cos(latitude).
    const double dn = (NavState.pos[0] - t.pos[0]) * (lp.Rm + t.pos[2]);
    const double de = (NavState.pos[1] - t.pos[1]) * (lp.Rn + t.pos[2]) * cos(t.pos[0]);
    const double dd = -(NavState.pos[2] - t.pos[2]);
    NavError e;
    e.pos = sqrt(dn * dn + de * de + dd * dd);
    double v2 = 0.0;
    for (int i = 0; i < 3; i++)
        v2 += (NavState.vel[i] - t.vel[i]) * (NavState.vel[i] - t.vel[i]);
    e.vel = sqrt(v2);
    // Rotation angle of C_engine C_true', from its skew part and trace.
    double R[9];
    MatrixProduct3(R, NavState.Cbn, t.Cbn);
    // The skew part has length sin(angle) and the trace is 1 + 2 cos(angle). A quarter turn about
    // z gives sz = ±1 and trace 1, hence atan2(1, 0) = pi/2. Unlike acos of the trace alone, this
    // stays accurate for tiny angles.
    const double sx = (R[7] - R[5]) / 2, sy = (R[2] - R[6]) / 2, sz = (R[3] - R[1]) / 2;
    e.att = atan2(sqrt(sx * sx + sy * sy + sz * sz), (R[0] + R[4] + R[8] - 1) / 2);
    return e;
}

}  // namespace drtest
