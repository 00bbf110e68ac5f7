// Strapdown navigation state: mechanization against exact trajectories, the
// error transition blocks against finite differences of the rates, and the
// products' lever arms.
#include <cmath>

#include "filter_test_util.h"

namespace {

using traj::ld;
using traj::V3;

const double kDeg = 3.14159265358979 / 180.0;

// Position error in metres (north, east, up).
double posErrorMetres(const CVect3 &pos, const traj::V3 &truth)
{
    // Velocity does not affect the radii, so zero is passed.
    const traj::Earth e(truth, V3());
    // Latitude difference times the meridian radius gives north, longitude difference times the
    // normal radius and the cosine of latitude gives east, and height is already in metres.
    const ld dn = (pos.x - truth.x) * e.RMh, de = (pos.y - truth.y) * e.RNh * cosl(truth.x), du = pos.z - truth.z;
    return (double)sqrtl(dn * dn + de * de + du * du);
}

// Runs a state along a trajectory for n steps of ts from t = 0, starting from
// the truth; calls check(state, truth) after every step.
template <class Check>
void fly(CSINS &s, const traj::Generator &gen, int n, double ts, Check check)
{
    // Starting from the truth at t = 0 means that whatever error appears later was built up by the
    // updates.
    const traj::Motion m0 = gen.at(0);
    s.Init(toV(traj::cbnToEuler(m0.Cbn)), toV(m0.vn), toV(m0.pos));
    for (int k = 0; k < n; k++) {
        double wm[3], vm[3];
        gen.increments((ld)k * ts, ts, wm, vm);
        // ASSERT returns from this function alone, so after a failed update the calling test still
        // goes on to its own checks.
        ASSERT_EQ(s.Update(toV(wm), toV(vm), ts), 0);
        // Step k covers k ts to (k + 1) ts, so the state is compared with the truth at the end of
        // the interval.
        check(s, gen.at((ld)(k + 1) * ts));
    }
}

// ---------------------------------------------------------------------------
// Mechanization

TEST(Strapdown, StaticImuStaysAtRest)
{
    ConfigGuard guard;
    const double lats[] = {0.0, 31.0, 60.0};
    const V3 atts[] = {V3(0, 0, 0), V3(0.1, -0.2, 1.0), V3(-0.5, 0.3, -2.5)};
    for (double latDeg : lats)
        for (const V3 &att : atts) {
            SCOPED_TRACE(testing::Message() << "lat " << latDeg << " att " << (double)att.x << " "
                                            << (double)att.y << " " << (double)att.z);
            // The grid includes the equator, where the vertical Earth rate vanishes, and tilted
            // attitudes that spread gravity and Earth rate over all body axes.
            const traj::Generator gen(V3(latDeg * kDeg, 0.4, 120.0), traj::staticMotion(att));
            CSINS s;
            double maxV = 0.0;
            // 1000 steps of 0.01 s make 10 s, hence gen.at(10) below. The largest speed on the way
            // is kept, so an excursion that later dies out still counts.
            fly(s, gen, 1000, 0.01, [&](const CSINS &st, const traj::Motion &) { maxV = std::max(maxV, norm(st.vn)); });
            EXPECT_LT(maxV, 1e-9);
            // The attitude of a static body does not change, so the truth at time zero serves for
            // the end as well.
            EXPECT_LT((double)traj::angleBetween(toL(s.Cb2n), gen.at(0).Cbn), 1e-12);
            EXPECT_LT(posErrorMetres(s.pos, gen.at(10).pos), 1e-8);
        }
}

TEST(Strapdown, ZeroGyroHoldsInertialAttitudeAndDrifts)
{
    // Level at the equator with the gyros reading zero: the body stays fixed in
    // inertial space while the local frame turns about north, so gravity leaks
    // into east at -g wie t.
    CSINS s;
    // The inputs are a rate and a specific force, not yet multiplied by the step: the full g0 is
    // what balances gravity here.
    for (int k = 0; k < 100; k++)
        ASSERT_EQ(s.Update(CVect3(0.0, 0.0, 0.0), CVect3(0.0, 0.0, glv.g0), 0.01), 0);
    // Integrating -g wie t over one second gives -g wie / 2, about -9.78 * 7.292e-5 / 2 =
    // -3.566e-4 m/s.
    const double closedForm = -glv.g0 * glv.wie * 1.0 * 1.0 / 2.0;
    EXPECT_NEAR(s.vn.x, -3.566e-4, 1e-7);
    EXPECT_NEAR(s.vn.x, closedForm, 1e-9);
    EXPECT_NEAR(s.tk, 1.0, 1e-12);

    // Reading the Earth rate instead keeps the fresh state at rest.
    CSINS r;
    // The body axes coincide with the local ones in a fresh state, so the Earth rate at the
    // equator appears on the second axis alone.
    for (int k = 0; k < 1000; k++)
        r.Update(CVect3(0.0, glv.wie, 0.0), CVect3(0.0, 0.0, glv.g0), 0.01);
    EXPECT_LT(norm(r.vn), 1e-10);
    EXPECT_VEC_NEAR(r.qb2n, qI, 1e-12);
}

TEST(Strapdown, ConstantRateTurnMatchesClosedForm)
{
    ConfigGuard guard;
    const double rate = 30 * kDeg;
    const V3 axes[] = {V3(0, 0, 1), V3(0.6, 0, 0.8), V3(0, -1, 0)};
    for (const V3 &axis : axes) {
        const V3 att0(0.05, -0.1, 0.3);
        const traj::Generator gen(V3(31 * kDeg, 2.0, 50.0), traj::turnMotion(att0, axis, rate));
        CSINS s;
        double worst = 0.0;
        int k = 0;
        fly(s, gen, 1000, 0.01, [&](const CSINS &st, const traj::Motion &) {
            // The callback runs after each update, so the counter is raised first: the first
            // comparison is at 0.01 s, not at zero.
            const ld t = (++k) * 0.01L;
            // The turn multiplies the starting attitude from the left, which keeps its axis fixed
            // in navigation axes rather than in the body.
            const traj::Q q = traj::axisAngle(axis, rate * t) * traj::matToQuat(traj::eulerToCbn(att0));
            // Match the sign first, since q and -q are the same attitude and would otherwise look
            // far apart.
            const ld sgn = q.q0 * st.qb2n.q0 < 0 ? -1 : 1;
            const double d = (double)std::max({fabsl(q.q0 - sgn * st.qb2n.q0), fabsl(q.q1 - sgn * st.qb2n.q1),
                                                fabsl(q.q2 - sgn * st.qb2n.q2), fabsl(q.q3 - sgn * st.qb2n.q3)});
            worst = std::max(worst, d);
        });
        EXPECT_LT(worst, 1e-9) << (double)axis.x << " " << (double)axis.y << " " << (double)axis.z;
        // The velocity increments are compensated to second order: a turn
        // leaves (1/6) w x (w x f) ts^2 of acceleration.
        const traj::Motion m = gen.at(0);
        // For the horizontal axis, 30 degrees per second gives 0.5236^2 * 9.8 = 2.69 m/s^2, and
        // times 0.01^2 / 6 about 4.5e-5 m/s^2. Over 10 s that is 4.5e-4 m/s.
        const double drift = (double)traj::norm(traj::cross(m.wib, traj::cross(m.wib, m.fb))) * 0.01 * 0.01 / 6;
        // The residual is bounded from both sides within 10 percent. A different order of velocity
        // compensation, better or worse, would therefore show up as a failure.
        EXPECT_LT(norm(s.vn), drift * 10.0 * 1.1);
        EXPECT_GT(norm(s.vn), drift * 10.0 * 0.9);
    }
}

TEST(Strapdown, SwingingPoleFollowsTheTruth)
{
    ConfigGuard guard;
    // Offset of the pole tip from the IMU in body axes, in metres; the negative z puts the tip
    // below.
    const V3 tip(0.004, 0.005, -1.838);
    const V3 tipPos(31 * kDeg, 2.0, 50.0);
    const traj::Generator gen(tipPos, traj::swingingPole(V3(0.02, -0.03, 0.7), tip, 0.12, 2 * M_PI * 0.5, 0.08,
                                                         2 * M_PI * 0.3));
    CSINS s;
    double worstPos = 0.0, worstAtt = 0.0, worstTip = 0.0;
    fly(s, gen, 1000, 0.01, [&](const CSINS &st, const traj::Motion &m) {
        worstPos = std::max(worstPos, posErrorMetres(st.pos, m.pos));
        worstAtt = std::max(worstAtt, (double)traj::angleBetween(toL(st.Cb2n), m.Cbn));
        // The tip itself stays put (to the curvature of the local frame).
        const V3 tipNow = m.Cbn * tip;
        const traj::Earth e(tipPos, V3());
        // The rotated tip offset is east, north, up in metres. Dividing north by the meridian
        // radius and east by the scaled normal radius turns it into latitude and longitude.
        const V3 tipNowPos(m.pos.x + tipNow.y / e.RMh, m.pos.y + tipNow.x / (e.RNh * cosl(tipPos.x)),
                           m.pos.z + tipNow.z);
        // This uses the generated motion and not the state, so it checks that the reference
        // trajectory really pivots about the tip.
        worstTip = std::max(worstTip, posErrorMetres(toV(tipNowPos), tipPos));
    });
    EXPECT_LT(worstPos, 1e-3);
    EXPECT_LT(worstAtt, 1e-6);
    EXPECT_LT(worstTip, 1e-6);
    // It really moved.
    EXPECT_GT(norm(s.vn) + posErrorMetres(s.pos, gen.at(0).pos), 0.05);
}

TEST(Strapdown, UpdateRejectsTinyIntervals)
{
    CSINS s;
    // A non-zero velocity makes an unwanted position step visible in the comparison below.
    s.vn = CVect3(1.0, 2.0, 3.0);
    const CSINS before = s;
    EXPECT_EQ(s.Update(CVect3(0.1, 0.2, 0.3), CVect3(0.0, 0.0, 9.8), 1e-7), -1);
    EXPECT_EQ(s.Update(CVect3(0.1, 0.2, 0.3), CVect3(0.0, 0.0, 9.8), 0.0), -1);
    EXPECT_EQ(s.Update(CVect3(0.1, 0.2, 0.3), CVect3(0.0, 0.0, 9.8), -0.01), -1);
    // Comparing the whole object byte by byte means that a rejected call may not touch any member,
    // the clock and stored increments included.
    EXPECT_EQ(memcmp(&s, &before, sizeof(CSINS)), 0);
    // The limit itself is accepted: 1e-6 passes while 1e-7 above does not.
    EXPECT_EQ(s.Update(CVect3(0.1, 0.2, 0.3), CVect3(0.0, 0.0, 9.8), 1e-6), 0);
    EXPECT_EQ(s.ts, 1e-6);
}

TEST(Strapdown, InclinationAngleAndLever)
{
    const CSINS s;
    // At rest the specific force points up, so its body components reveal the tilt. Angles are
    // pitch about x, roll about y, then yaw.
    struct {
        CVect3 f, att;
    } cases[] = {
        {CVect3(0, 0, 9.8), CVect3(0, 0, 0)},
        {CVect3(0, 9.8, 0), CVect3(M_PI / 2, 0, 0)},
        {CVect3(-9.8, 0, 0), CVect3(0, M_PI / 2, 0)},
        {CVect3(9.8, 0, -9.8), CVect3(0, -3 * M_PI / 4, 0)},
    };
    for (const auto &c : cases)
        EXPECT_VEC_NEAR(s.InclinationAngle(c.f), c.att, 1e-9);
    // Agrees with the attitude of a level-and-tilted body at rest.
    const CVect3 att(0.3, -0.4, 1.2);
    // The transpose brings the upward specific force from navigation axes into the body, as level
    // accelerometers would sense it after tilting.
    const CVect3 f = ~a2mat(att) * CVect3(0, 0, 9.8);
    const CVect3 lev = s.InclinationAngle(f);
    EXPECT_NEAR(lev.x, att.x, 1e-12);
    EXPECT_NEAR(lev.y, att.y, 1e-12);
    // Gravity says nothing about heading, so yaw comes back as exactly zero although the body was
    // turned by 1.2.
    EXPECT_EQ(lev.z, 0.0);

    // A zero lever keeps the last one and still refreshes the antenna values.
    CSINS t;
    t.Init(CVect3(0.1, 0.2, 0.3), CVect3(1, 2, 3), CVect3(0.5, 1.0, 10.0));
    // The arm and the body rate are written directly after Init, so vnL and posL are out of step
    // with them until lever runs.
    t.lvr = CVect3(0.1, 0.2, 0.3);
    t.web = CVect3(0.5, -0.2, 0.1);
    t.lever(CVect3(0, 0, 0));
    EXPECT_VEC_NEAR(t.lvr, CVect3(0.1, 0.2, 0.3), 0.0);
    // The antenna moves with the body plus the cross product of rate and arm, turned into
    // navigation axes. Mpv below converts the arm from metres to latitude, longitude and height.
    EXPECT_VEC_NEAR(t.vnL, t.vn + t.Cb2n * (t.web * t.lvr), 1e-15);
    EXPECT_VEC_NEAR(t.posL, t.pos + t.Mpv * (t.Cb2n * t.lvr), 1e-15);
    t.lever(CVect3(0.0, 0.0, 1.0));
    EXPECT_VEC_NEAR(t.lvr, CVect3(0.0, 0.0, 1.0), 0.0);
}

TEST(Strapdown, InitKeepsTheOldBodyToNavTransposeUntilTheNextUpdate)
{
    CSINS s;
    s.Init(CVect3(0.2, 0.1, -0.4), CVect3(), CVect3(0.5, 0.1, 0.0));
    // Init refreshes Cb2n but leaves Cn2b at its starting identity, so code that reads Cn2b before
    // the first Update does not get the transpose of the new attitude.
    EXPECT_VEC_NEAR(s.Cn2b, I33, 0.0);
    EXPECT_VEC_NEAR(s.Cb2n, a2mat(CVect3(0.2, 0.1, -0.4)), 1e-15);
    s.Update(CVect3(), CVect3(0, 0, 9.8), 0.01);
    EXPECT_VEC_NEAR(s.Cn2b, ~s.Cb2n, 0.0);
}

// ---------------------------------------------------------------------------
// Error transition blocks against central differences of the rates of an
// independent Earth model (long double).

struct Rates {
    V3 winDot;  // navigation-frame rate
    V3 vDot;    // velocity rate without the specific force
    V3 pDot;    // position rate
};

// Evaluates all three rates from position and velocity alone, which lets jacobian disturb one
// input at a time.
Rates rates(const V3 &pos, const V3 &vn)
{
    const traj::Earth e(pos, vn);
    Rates r;
    r.winDot = e.wnie + e.wnen;
    // Coriolis takes twice the Earth rate but the transport rate once. The specific force is left
    // out because it does not depend on position or velocity.
    r.vDot = e.gn - cross(e.wnie * 2 + e.wnen, vn);
    r.pDot = V3(vn.y / e.RMh, vn.x / (e.RNh * cosl(pos.x)), vn.z);
    return r;
}

// Jacobian of one rate by central differences in velocity (wrt = 0) or
// position (wrt = 1).
CMat3 jacobian(const V3 &pos, const V3 &vn, V3 Rates::*which, int wrt)
{
    // Velocity steps are 1e-3 m/s. Angles step by 1e-8 rad, about 6 cm on the ground, and height
    // by 1 cm. Differences this small need the long double rates to keep enough digits.
    const ld steps[2][3] = {{1e-3L, 1e-3L, 1e-3L}, {1e-8L, 1e-8L, 1e-2L}};
    double J[3][3];
    for (int c = 0; c < 3; c++) {
        V3 d;
        (c == 0 ? d.x : c == 1 ? d.y : d.z) = steps[wrt][c];
        // Disturbing both ways cancels the second-order error of the difference quotient.
        const Rates plus = wrt == 0 ? rates(pos, vn + d) : rates(pos + d, vn);
        const Rates minus = wrt == 0 ? rates(pos, vn - d) : rates(pos - d, vn);
        const V3 diff = (plus.*which - minus.*which) * (1 / (2 * steps[wrt][c]));
        // Each disturbed input fills one column; the rows are the components of the chosen rate.
        for (int r = 0; r < 3; r++)
            J[r][c] = (double)diff[r];
    }
    return CMat3(J[0][0], J[0][1], J[0][2], J[1][0], J[1][1], J[1][2], J[2][0], J[2][1], J[2][2]);
}

TEST(Strapdown, TransitionBlocksMatchFiniteDifferences)
{
    const double lats[] = {0.1, 31 * kDeg, 60 * kDeg};
    for (double lat : lats) {
        SCOPED_TRACE(lat);
        const V3 pos(lat, 2.0, 300.0), vn(12.0, -7.0, 1.5);
        CSINS s;
        s.Init(CVect3(0.1, -0.2, 0.7), toV(vn), toV(pos));
        // Set by hand since no Update has run. etm reads it for Mva, so the assignment has to come
        // first.
        s.fn = CVect3(0.3, -0.2, 9.8);
        s.etm();
        // Rates depend on velocity exactly as modelled.
        EXPECT_VEC_NEAR(s.Mav, jacobian(pos, vn, &Rates::winDot, 0), 1e-16);
        EXPECT_VEC_NEAR(s.Mvv, jacobian(pos, vn, &Rates::vDot, 0), 1e-13);
        EXPECT_VEC_NEAR(s.Mpv, jacobian(pos, vn, &Rates::pDot, 0), 1e-16);
        // The position blocks leave out the latitude derivatives of the radii,
        // terms of the order e2 |v| / R (and e2 |v|^2 / R in velocity).
        const double v = norm(toV(vn)), R = glv.Re, e2 = glv.e2;
        // With a speed of about 14 m/s the bound is roughly 4.4e-8, the size of the neglected
        // radius terms. The small constant added to each bound leaves room for rounding.
        EXPECT_VEC_NEAR(s.Map, jacobian(pos, vn, &Rates::winDot, 1), 3 * e2 * v / R + 1e-15);
        EXPECT_VEC_NEAR(s.Mpp, jacobian(pos, vn, &Rates::pDot, 1), 3 * e2 * v / R + 1e-15);
        EXPECT_VEC_NEAR(s.Mvp, jacobian(pos, vn, &Rates::vDot, 1), 3 * e2 * v * v / R + 1e-9);
        EXPECT_VEC_NEAR(s.Maa, -askew(s.earth.wnin), 0.0);
        EXPECT_VEC_NEAR(s.Mva, askew(s.fn), 0.0);
    }
}

TEST(Strapdown, AttitudeErrorBlocksMatchFiniteDifferences)
{
    // The computed frame is off by phi: C' = (I - askew(phi)) C. Its specific
    // force in navigation axes and the growth of phi when both frames turn
    // with the same rates give Mva and Maa.
    const V3 pos(0.6, 2.0, 300.0), vn(12.0, -7.0, 1.5);
    CSINS s;
    s.Init(CVect3(0.1, -0.2, 0.7), toV(vn), toV(pos));
    const traj::Earth e(pos, vn);
    const V3 win = e.wnie + e.wnen, fb(0.4, -0.3, 9.7);
    const traj::M3 C = traj::eulerToCbn(V3(0.1, -0.2, 0.7));
    // The force must come from the same attitude and body force as the disturbed frames below, or
    // the two derivatives would describe different states.
    s.fn = toV(C * fb);
    s.etm();
    const ld h = 1e-6L, dt = 1e-3L;
    double Jf[3][3], Ja[3][3];
    for (int c = 0; c < 3; c++) {
        V3 u;
        (c == 0 ? u.x : c == 1 ? u.y : u.z) = 1;
        // A positive phi corresponds to a rotation by -h, in line with I - askew(phi), so Cp is
        // the plus side of the difference even though its angle is negative.
        const traj::M3 Cp = traj::rotation(u, -h) * C, Cm = traj::rotation(u, h) * C;
        const V3 df = (Cp * fb - Cm * fb) * (1 / (2 * h));
        // phi after +-dt: E = C' C^T turned by the frame rate from both sides.
        V3 phi[2];
        for (int k = 0; k < 2; k++) {
            // k = 0 turns the frame back by dt and k = 1 forward. The rate is split into a unit
            // axis and an angle for the rotation helper.
            const traj::M3 Rw = traj::rotation(win * (1 / traj::norm(win)), traj::norm(win) * (k ? dt : -dt));
            const traj::M3 E = traj::transpose(Rw) * traj::rotation(u, -h) * Rw;
            // E is close to I - askew(phi), so E21 - E12 = -2 phi.x and the factor -0.5 recovers
            // phi.x; the other components follow by cyclic order.
            phi[k] = V3(E.a[2][1] - E.a[1][2], E.a[0][2] - E.a[2][0], E.a[1][0] - E.a[0][1]) * (-0.5L);
        }
        // Dividing by 2 dt gives the time derivative and dividing by h scales it to a unit tilt.
        const V3 dphi = (phi[1] - phi[0]) * (1 / (2 * h * dt));
        for (int r = 0; r < 3; r++) {
            Jf[r][c] = (double)df[r];
            Ja[r][c] = (double)dphi[r];
        }
    }
    EXPECT_VEC_NEAR(s.Mva, CMat3(Jf[0][0], Jf[0][1], Jf[0][2], Jf[1][0], Jf[1][1], Jf[1][2], Jf[2][0], Jf[2][1], Jf[2][2]),
                    1e-9);
    EXPECT_VEC_NEAR(s.Maa, CMat3(Ja[0][0], Ja[0][1], Ja[0][2], Ja[1][0], Ja[1][1], Ja[1][2], Ja[2][0], Ja[2][1], Ja[2][2]),
                    1e-11);
}

// ---------------------------------------------------------------------------
// Lever arms of the products

struct ArmRow {
    // One expected result of Init: the product, IMU and board it applies to, and the arms in whole
    // millimetres. The laser arm counts only when the flag is set.
    PARTNUMBER part;
    unsigned imus;  // bit per IMUMODEL
    int gnssModel;  // -1: any
    int gnss[3], arp[3];
    bool laser;
    int las[3];
};

// Bit n stands for the IMUMODEL with value n. ICM covers two models and ANY all five.
const unsigned S130 = 1, S230 = 2, ICM = 4 | 8, S1633 = 16, ANY = 31;

// The antenna and ARP points of a row share x and y and differ in height. The board matters only
// for Laser_Camera2 with the S130 and S230 models. Combinations absent from the table are expected
// to leave the arms as they were.
const ArmRow kRows[] = {
    {Crale, S130, -1, {4, 5, 31}, {4, 5, -38}, false, {}},
    {Crale, S230, -1, {51, 8, 29}, {51, 8, -38}, false, {}},
    {Vinto, S130, -1, {0, 24, 25}, {0, 24, -38}, false, {}},
    {Vinto, S230, -1, {38, 10, 26}, {38, 10, -38}, false, {}},
    {Laser, S130, -1, {4, 10, 72}, {4, 10, -56}, true, {-21, 1, -56}},
    {Laser, S230, -1, {-1, -4, 35}, {-1, -4, -91}, true, {-21, -13, -91}},
    {QuarvelPLUS, S130, -1, {4, 7, 28}, {4, 7, -34}, false, {}},
    {QuarvelPLUS, S230, -1, {51, 8, 33}, {51, 8, -38}, false, {}},
    {MARLO, S130, -1, {-21, 4, 28}, {-21, 4, -15}, false, {}},
    {MARLO, S230, -1, {-13, 1, 28}, {-13, 1, -15}, false, {}},
    {Quenn, ANY, -1, {5, 5, 40}, {5, 5, -33}, false, {}},
    {OMRIK, ANY, -1, {0, 0, 35}, {0, 0, -26}, false, {}},
    {Wexo, S130, -1, {0, 0, 28}, {0, 0, -50}, false, {}},
    {Wexo, S230, -1, {-32, 28, 20}, {-32, 28, -50}, false, {}},
    {Laser_Side, S130, -1, {4, 5, 26}, {4, 5, -38}, true, {4, 74, -10}},
    {Laser_Side, S230, -1, {51, 8, 29}, {51, 8, -38}, true, {51, 77, -10}},
    {Pyrr, S130, -1, {0, 0, 25}, {0, 0, -36}, false, {}},
    {Pyrr, S230, -1, {-32, 28, 19}, {-32, 28, -36}, false, {}},
    {Laser_Camera, ANY, -1, {32, 11, 24}, {32, 11, -35}, true, {38, 64, -6}},
    {Laser_Camera2, S1633, -1, {25, -7, 24}, {25, -7, -40}, true, {23, 46, -11}},
    {Laser_Camera2, ICM, -1, {31, -3, 24}, {31, -3, -40}, true, {29, 50, -11}},
    {Laser_Camera2, S130 | S230, Zelna, {32, 11, 24}, {32, 11, -35}, true, {29, 64, -6}},
    {Laser_Camera2, S130 | S230, Ombra, {17, -6, 24}, {17, -6, -36}, true, {14, 47, -6}},
    {Lundra, S230, -1, {-9, 19, 60}, {-9, 19, -98}, true, {-11, 55, 31}},
    {Lundra, ICM, -1, {10, 4, 128}, {10, 4, -31}, true, {-11, 32, 98}},
    {Sivrek, ANY, -1, {-5, 59, 28}, {-5, 59, -70}, false, {}},
    {Pavesk, S230, -1, {35, -1, 20}, {35, -1, -36}, true, {41, 44, -9}},
    {Pavesk, ICM, -1, {34, 18, 19}, {34, 18, -37}, true, {40, 64, -9}},
};

CVect3 mm(const int *v) { return CVect3(v[0] / 1000.0, v[1] / 1000.0, v[2] / 1000.0); }

// The three values differ from each other and from the table, so a kept arm can be told from a
// replaced one and from a mix-up between arms.
const CVect3 kOldLvr(0.7, 0.7, 0.7), kOldPole(0.8, 0.8, 0.8), kOldLaser(0.9, 0.9, 0.9);

// A state whose lever arms hold recognisable old values, after Init.
CSINS initWithOldArms()
{
    CSINS s;
    // The arms are filled before Init, because the tests ask which of them Init replaces and which
    // it leaves.
    s.lvr = kOldLvr;
    s.lvrPole = kOldPole;
    s.lvrLaser = kOldLaser;
    s.Init(CVect3(0.0, 0.0, 0.3), CVect3(), CVect3(0.5, 0.2, 10.0));
    return s;
}

TEST(LeverArms, EveryProductImuAndBoardPair)
{
    ConfigGuard guard;
    // Fast initialisation would override the tip offset in x and y, so it is off while the table
    // is checked.
    bInitFast = 0;
    CenteringRodLength = 1.8;
    int rowsSeen = 0;
    bool used[sizeof(kRows) / sizeof(kRows[0])] = {};
    for (int part = Crale; part <= Pavesk; part++)
        for (int imu = SMI130_SCA3300; imu <= SCA1633; imu++)
            for (int board = Zelna; board <= Ombra; board++) {
                SCOPED_TRACE(testing::Message() << "part " << part << " imu " << imu << " board " << board);
                INSRTKConfigInfo.PartNumber = (PARTNUMBER)part;
                INSRTKConfigInfo.ImuModel = (IMUMODEL)imu;
                INSRTKConfigInfo.GnssModel = (GNSSMODEL)board;
                // Reset for each combination; otherwise the laser arm of an earlier product would
                // still be in the global when a product without a laser is checked.
                LeverArm_Laser = CVect3(-0.3, -0.3, -0.3);
                const ArmRow *row = nullptr;
                for (size_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); i++) {
                    const ArmRow &r = kRows[i];
                    // A row applies when product, IMU bit and board all agree, a negative board
                    // standing for any.
                    if (r.part == part && (r.imus & (1u << imu)) && (r.gnssModel < 0 || r.gnssModel == board)) {
                        row = &r;
                        used[i] = true;
                    }
                }
                const CSINS s = initWithOldArms();
                if (!row) {
                    EXPECT_VEC_NEAR(s.lvr, kOldLvr, 0.0);
                    EXPECT_VEC_NEAR(s.lvrPole, kOldPole, 0.0);
                    EXPECT_VEC_NEAR(s.lvrLaser, kOldLaser, 0.0);
                    continue;
                }
                rowsSeen++;
                EXPECT_VEC_NEAR(s.lvr, mm(row->gnss), 1e-15);
                EXPECT_VEC_NEAR(LeverArm_ARP, mm(row->arp), 1e-15);
                // The tip lies one rod length below the ARP: -0.038 - 1.8 = -1.838 for the first
                // row.
                EXPECT_VEC_NEAR(s.lvrPole, mm(row->arp) - CVect3(0.0, 0.0, 1.8), 1e-15);
                // Without a laser, both the arm in the state and the global one must remain
                // untouched.
                EXPECT_VEC_NEAR(s.lvrLaser, row->laser ? mm(row->las) : kOldLaser, 1e-15);
                EXPECT_VEC_NEAR(LeverArm_Laser, row->laser ? mm(row->las) : CVect3(-0.3, -0.3, -0.3), 1e-15);
                // The antenna values follow the new arm.
                EXPECT_VEC_NEAR(s.posL, s.pos + s.MpvCb2n * s.lvr, 0.0);
            }
    // 94 of the 150 pairs have a row, and every row is reached.
    EXPECT_EQ(rowsSeen, 94);
    for (size_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); i++)
        EXPECT_TRUE(used[i]) << i;
}

TEST(LeverArms, DocumentedExamples)
{
    ConfigGuard guard;
    bInitFast = 0;
    CenteringRodLength = 1.8;
    INSRTKConfigInfo.PartNumber = Crale;
    INSRTKConfigInfo.ImuModel = SMI130_SCA3300;
    CSINS s = initWithOldArms();
    EXPECT_VEC_NEAR(s.lvr, CVect3(0.004, 0.005, 0.031), 1e-15);
    EXPECT_VEC_NEAR(s.lvrPole, CVect3(0.004, 0.005, -1.838), 1e-15);
    EXPECT_VEC_NEAR(s.lvrLaser, kOldLaser, 0.0);

    INSRTKConfigInfo.PartNumber = Laser_Camera2;
    INSRTKConfigInfo.ImuModel = ICM42688_500;
    s = initWithOldArms();
    EXPECT_VEC_NEAR(s.lvr, CVect3(0.031, -0.003, 0.024), 1e-15);
    EXPECT_VEC_NEAR(s.lvrLaser, CVect3(0.029, 0.050, -0.011), 1e-15);

    // The IMU offset is added by the configuration call.
    t_b = CVect3(0.01, -0.02, 0.03);
    INSRTKConfigInfo.PartNumber = Crale;
    INSRTKConfigInfo.ImuModel = SMI130_SCA3300;
    s = initWithOldArms();
    // The offset goes into each component: 0.004 + 0.01, 0.005 - 0.02 and 0.031 + 0.03. The tip
    // moves by the same amount, -1.838 + 0.03 = -1.808.
    EXPECT_VEC_NEAR(s.lvr, CVect3(0.014, -0.015, 0.061), 1e-15);
    EXPECT_VEC_NEAR(s.lvrPole, CVect3(0.014, -0.015, -1.808), 1e-15);
}

TEST(LeverArms, CustomerProductsTakeTheConfiguredArms)
{
    ConfigGuard guard;
    bInitFast = 0;
    CenteringRodLength = 2.0;
    int gnss[3] = {10, -20, 120}, arp[3] = {10, -20, -60}, las[3] = {5, 60, -7};
    // Arms are passed in millimetres and must be configured before Init, which copies them into
    // the state for these products.
    LeverArmConfigure(gnss, arp);
    LeverArmLaserConfigure(las);
    for (PARTNUMBER part : {CUSTOMER, CUSTOMER_HARLO})
        for (int imu = SMI130_SCA3300; imu <= SCA1633; imu++) {
            INSRTKConfigInfo.PartNumber = part;
            INSRTKConfigInfo.ImuModel = (IMUMODEL)imu;
            const CSINS s = initWithOldArms();
            EXPECT_VEC_NEAR(s.lvr, CVect3(0.010, -0.020, 0.120), 1e-15);
            // The configured ARP height and the rod add up: -0.060 - 2.0 = -2.060.
            EXPECT_VEC_NEAR(s.lvrPole, CVect3(0.010, -0.020, -2.060), 1e-15);
            EXPECT_VEC_NEAR(s.lvrLaser, CVect3(0.005, 0.060, -0.007), 1e-15);
        }
}

TEST(LeverArms, FastInitialisationOverridesTheTipOffset)
{
    ConfigGuard guard;
    CenteringRodLength = 1.8;
    INSRTKConfigInfo.PartNumber = Crale;
    INSRTKConfigInfo.ImuModel = SMI230;  // ARP (0.051, 0.008, -0.038)
    const double ax = 0.051, ay = 0.008, az = -0.038, L = 1.8;
    // With fast initialisation on, misalignment angles in degrees shift x and y by (az + L)
    // sin(angle): for 1.5 degrees, 1.762 * 0.02618 = 0.0461, so x becomes 0.0049. Otherwise a
    // configured pole offset replaces x and y outright. When both flags are set the angles win, z
    // never changes, and with fast initialisation off both are ignored.
    struct {
        uint8_t fast, mis, pole;
        double misX, misY;
        CVect3 want;
    } cases[] = {
        {1, 1, 0, 0.0, 0.0, CVect3(ax, ay, az - L)},
        {1, 1, 0, 1.5, -2.0,
         CVect3(ax - (az + L) * sin(1.5 * glv.deg), ay - (az + L) * sin(-2.0 * glv.deg), az - L)},
        {1, 0, 1, 1.5, -2.0, CVect3(0.12, -0.05, az - L)},
        {1, 1, 1, 1.5, 0.0, CVect3(ax - (az + L) * sin(1.5 * glv.deg), ay, az - L)},
        {1, 0, 0, 1.5, -2.0, CVect3(ax, ay, az - L)},
        {0, 1, 1, 1.5, -2.0, CVect3(ax, ay, az - L)},
    };
    for (const auto &c : cases) {
        // Init reads these globals, so they all have to be in place before the state is built.
        bInitFast = c.fast;
        bMisAngle_XYConfig = c.mis;
        bPole_XYConfig = c.pole;
        MisAngleX_Config = c.misX;
        MisAngleY_Config = c.misY;
        PoleX_Config = 0.12;
        PoleY_Config = -0.05;
        const CSINS s = initWithOldArms();
        EXPECT_VEC_NEAR(s.lvrPole, c.want, 1e-15) << int(c.fast) << int(c.mis) << int(c.pole);
    }
}

TEST(LeverArms, ConfigurationRejectsArmsOutOfRange)
{
    ConfigGuard guard;
    // The IMU offset is added to configured arms, so it is cleared to let the plain millimetre
    // values be compared.
    t_b = CVect3();
    // The limit of 500 mm is exclusive: 499 passes and 500 fails, with either sign. One bad
    // element rejects its whole array.
    int good[3] = {499, -499, 0}, bad[3] = {0, 500, 0}, bad2[3] = {-500, 0, 0};
    LeverArmConfigure(good, good);
    LeverArmLaserConfigure(good);
    const CVect3 want(0.499, -0.499, 0.0);
    // Rejected calls must leave the earlier arms in place, not zero or clamp them.
    LeverArmConfigure(bad, bad2);
    LeverArmLaserConfigure(bad2);
    EXPECT_VEC_NEAR(LeverArm_GNSS, want, 0.0);
    EXPECT_VEC_NEAR(LeverArm_ARP, want, 0.0);
    EXPECT_VEC_NEAR(LeverArm_Laser, want, 0.0);
    // Each array is checked on its own; a missing one is rejected.
    LeverArmConfigure(bad, nullptr);
    LeverArmConfigure(nullptr, good);
    EXPECT_VEC_NEAR(LeverArm_GNSS, want, 0.0);
    int other[3] = {1, 2, 3};
    // A valid antenna array is taken even though the ARP array beside it is refused.
    LeverArmConfigure(other, bad);
    EXPECT_VEC_NEAR(LeverArm_GNSS, CVect3(0.001, 0.002, 0.003), 0.0);
    EXPECT_VEC_NEAR(LeverArm_ARP, want, 0.0);
}

}  // namespace
