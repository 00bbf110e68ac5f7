// The user's routine with a pole, for whole runs from the first record to
// the working stage: held still with the static mark, swung about the tip,
// then shaken and turned as the guidance asks; optionally held in five poses,
// gone through once more, carried aside or swung quickly.
#ifndef VINTO_TEST_POLE_ROUTINE_H
#define VINTO_TEST_POLE_ROUTINE_H

#include <math.h>

#include <functional>

#include "trajectory.h"

namespace synth {

using traj::ld;
using traj::M3;
using traj::V3;

// Smooth step from 0 to 1 over [0, 1], with zero rate at both ends.
inline ld smooth(ld u)
{
    if (u <= 0)
        return 0;
    if (u >= 1)
        return 1;
    return u - sinl(2 * M_PI * u) / (2 * M_PI);
}

// Envelope that rises over 0.5 s, holds, and falls over the last 0.5 s.
inline ld envelope(ld t, ld len)
{
    if (t <= 0 || t >= len)
        return 0;
    const ld r = 0.5L;
    if (t < r)
        return smooth(t / r);
    if (t > len - r)
        return smooth((len - t) / r);
    return 1;
}

// The user's script: (tilt about the body's right axis, tilt about its
// forward axis, turn about the vertical) at time t.
struct Script {
    ld yaw0;
    ld stillEnd = 4, swingEnd = 9;
    ld cycle = 9.5, shakeLen = 6.5, turnLen = 2;
    int cycles = 5;
    bool poses = false;  // after the cycles: five held poses
    // When *again is set (> 0), the user goes through the whole routine once
    // more from that time on, starting from the heading the first one left.
    const ld *again = nullptr;
    // When *carryFrom is set (>= 0), the pole is carried 1 m east over
    // [*carryFrom, *carryFrom + kCarry).
    const ld *carryFrom = nullptr;
    static constexpr ld kCarry = 4;
    // When *swingFrom is set (>= 0), the user swings the pole kSwingAngle
    // about its right axis and back, kSwingTime each way, from then on.
    const ld *swingFrom = nullptr;
    static constexpr ld kSwingAngle = 45 * M_PI / 180, kSwingTime = 0.4L;
    ld swing(ld t) const
    {
        if (!swingFrom || *swingFrom < 0 || t <= *swingFrom)
            return 0;
        const ld u = t - *swingFrom;
        return kSwingAngle * (u < kSwingTime ? smooth(u / kSwingTime)
                                             : smooth((2 * kSwingTime - u) / kSwingTime));
    }
    ld routineEnd() const { return swingEnd + cycles * cycle; }
    // Time within the routine under way, and the turn made before it.
    ld local(ld t, ld *turned0) const
    {
        *turned0 = 0;
        if (again && *again > 0 && t >= *again) {
            *turned0 = cycles * (100 * M_PI / 180);
            return t - *again;
        }
        return t;
    }
    bool staticMark(ld t) const
    {
        ld z;
        return local(t, &z) < stillEnd;
    }
    // Carried displacement (east) and its first two derivatives.
    void carry(ld t, ld &d, ld &v, ld &a) const
    {
        d = v = a = 0;
        if (!carryFrom || *carryFrom < 0 || t <= *carryFrom)
            return;
        const ld u = (t - *carryFrom) / kCarry;
        if (u >= 1) {
            d = 1;
            return;
        }
        d = smooth(u);
        v = (1 - cosl(2 * M_PI * u)) / kCarry;
        a = 2 * M_PI * sinl(2 * M_PI * u) / (kCarry * kCarry);
    }
    // Time to move from one pose to the next, and to hold it.
    ld move = 3;
    static constexpr ld kHold = 5;
    ld posesStart() const { return swingEnd + cycles * cycle; }
    // Pose k: tilt about the right axis and about the forward axis.
    static V3 pose(int k)
    {
        static const double tilt[5] = {0, 5, 15, 30, 15}, az[5] = {0, 0, 90, 200, 315};
        const ld th = tilt[k] * M_PI / 180, a = az[k] * M_PI / 180;
        return V3(th * cosl(a), th * sinl(a), 0);
    }
    // Index of the pose held at t, or -1 while moving or before the poses.
    int heldPose(ld t) const
    {
        if (!poses || t < posesStart())
            return -1;
        const ld u = t - posesStart();
        const int k = (int)(u / (move + kHold));
        if (k > 4)
            return -1;
        const ld v = u - k * (move + kHold);
        return v > move + 0.2L ? k : -1;
    }
    V3 angles(ld t) const
    {
        ld turned0;
        t = local(t, &turned0);
        V3 a(0, 0, 0);
        if (poses && t >= posesStart()) {
            const ld u = t - posesStart();
            int k = (int)(u / (move + kHold));
            if (k > 4)
                k = 4;
            const ld v = u - k * (move + kHold);
            const V3 from = k == 0 ? V3(0, 0, 0) : pose(k - 1), to = pose(k);
            const ld w = smooth(v / move);
            a = from + (to - from) * w;
            a.z = cycles * (100 * M_PI / 180);
            return a;
        }
        if (t >= stillEnd && t < swingEnd) {
            const ld u = t - stillEnd, e = envelope(u, swingEnd - stillEnd);
            a.x = 0.15L * e * sinl(2 * M_PI * 0.5L * u);
            a.y = 0.12L * e * sinl(2 * M_PI * 0.35L * u);
        }
        ld turned = 0;
        if (t >= swingEnd) {
            const ld u = t - swingEnd;
            const int k = (int)(u / cycle);
            const ld v = u - k * cycle;
            turned = (k < cycles ? k : cycles) * (100 * M_PI / 180);
            if (k < cycles) {
                a.x = 0.3L * envelope(v, shakeLen) * sinl(2 * M_PI * 0.5L * v);
                a.y = 0.05L * envelope(v, shakeLen) * sinl(2 * M_PI * 0.6L * v);
                turned += (100 * M_PI / 180) * smooth((v - shakeLen - 0.5L) / turnLen);
            }
        }
        a.z = turned0 + turned;
        return a;
    }
    M3 C(ld t) const
    {
        const V3 a = angles(t);
        return traj::eulerToCbn(V3(0, 0, yaw0 + a.z)) *
               traj::rotation(V3(1, 0, 0), a.x + swing(t)) *
               traj::rotation(V3(0, 1, 0), a.y);
    }
};

inline std::function<traj::Kinematics(ld)> poleAboutTip(const Script &s, const V3 &tip)
{
    const auto turned = traj::aboutTip([=](ld t) { return s.C(t); }, tip);
    return [=](ld t) {
        traj::Kinematics k = turned(t);
        ld cd, cv, ca;
        s.carry(t, cd, cv, ca);
        k.d.x += cd;
        k.dd.x += cv;
        k.ddd.x += ca;
        return k;
    };
}

}  // namespace synth

#endif
