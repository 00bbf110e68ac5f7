// Closed loop: an IMU on a pole whose tip stays on a point, driven through
// the main and the side filter in the calling order of the tilt-compensation
// logic, with gyro and accelerometer biases and noisy GNSS antenna positions.
#include <cmath>

#include "filter_test_util.h"

namespace {

using traj::ld;
using traj::V3;

const double kTs = 0.01;    // 100 Hz IMU
const int kGnssEvery = 20;  // 5 Hz GNSS

// Antenna position of a true state: the IMU position plus the lever arm
// turned into the navigation frame and scaled to latitude and longitude.
CVect3 antennaPos(const traj::Motion &m, const CVect3 &lvr)
{
    const V3 off = m.Cbn * V3(lvr.x, lvr.y, lvr.z);
    const traj::Earth e(m.pos, V3());
    return CVect3((double)(m.pos.x + off.y / e.RMh), (double)(m.pos.y + off.x / (e.RNh * cosl(m.pos.x))),
                  (double)(m.pos.z + off.z));
}

// Horizontal (east, north) misalignment of a state against the truth, rad.
double levellingError(const CMat3 &Cb2n, const traj::M3 &truth)
{
    const traj::M3 E = toL(Cb2n) * traj::transpose(truth);  // I - askew(phi) for small phi
    const ld e = (E.a[2][1] - E.a[1][2]) / 2, n = (E.a[0][2] - E.a[2][0]) / 2;
    return (double)sqrtl(e * e + n * n);
}

struct LoopSetup {
    double swing;             // amplitude of the sway about the tip (rad)
    CVect3 eb, db;            // true biases (rad/s, m/s^2)
    double gnssNoise;         // horizontal standard deviation (m); twice that vertically
    bool coarseLevelling;     // start from the levelling of the measured specific force
    CVect3 attError;          // otherwise this error on the true attitude
    int seconds;
};

struct LoopResult {
    double levelRms, sideLevelRms;  // rad, over the second half
    double levelEnd, sideLevelEnd;  // rad, at the end
    CSINS nav, side;
    std::unique_ptr<CSINSKF> kf = newMainFilter();
    std::unique_ptr<CSINSKF_SUB> kfs{new CSINSKF_SUB(21, 12)};
};

// The product Crale with the SMI230: full-form measurement matrix, its own
// lever arms; the pole leans a few degrees and sways about its tip.
void runLoop(const LoopSetup &set, LoopResult &res)
{
    configure(SMI230, Crale, ROD, 0, 1);
    CenteringRodLength = 1.8;
    bMisAngle_XYConfig = 0;
    bPole_XYConfig = 0;
    CSINS arms;
    arms.Init(CVect3(), CVect3(), CVect3(0.5, 0.2, 0.0));
    const CVect3 lvr = arms.lvr, tip = arms.lvrPole;
    const traj::Generator gen(V3(0.52, 2.1, 60.0),
                              traj::swingingPole(V3(0.05, -0.035, 0.4), V3(tip.x, tip.y, tip.z), set.swing,
                                                 2 * M_PI * 0.35, set.swing * 0.8, 2 * M_PI * 0.23));
    std::mt19937_64 noise(77);
    std::normal_distribution<double> N(0.0, 1.0);

    // Alignment: levelling from the measured specific force, or the truth
    // with an error; a heading error of 3 degrees either way.
    const traj::Motion m0 = gen.at(0);
    CVect3 att = toV(traj::cbnToEuler(m0.Cbn));
    if (set.coarseLevelling) {
        double wm[3], vm[3];
        gen.increments(0, kTs, wm, vm);
        const CVect3 lev = res.nav.InclinationAngle(toV(vm) + set.db);
        att = CVect3(lev.x, lev.y, att.z);
    } else {
        att += set.attError;
    }
    att.z += 3 * glv.deg;
    for (CSINS *s : {&res.nav, &res.side})
        s->Init(att, toV(m0.vn), toV(m0.pos));
    res.kf->Init(res.nav);
    res.kfs->Init(res.side);

    CSINS &nav = res.nav, &side = res.side;
    CSINSKF &kf = *res.kf;
    CSINSKF_SUB &kfs = *res.kfs;
    const int steps = set.seconds * 100;
    double levSum = 0.0, sideSum = 0.0;
    int levN = 0;
    for (int k = 0; k < steps; k++) {
        double wm[3], vm[3];
        gen.increments(k * (ld)kTs, kTs, wm, vm);
        const CVect3 w = toV(wm) + set.eb, f = toV(vm) + set.db;
        kf.measFlag = 0;
        // IMU record: mechanization, propagation, measurement rows.
        nav.Update(w, f, kTs);
        kf.FkUpdata(nav, kTs);
        kf.GkUpdata(nav);
        kf.TimeUpdateOptimized33(nav, kTs);
        side.Update(w, f, kTs);
        kfs.TimeUpdateOptimized18(side, kTs);
        kf.HkUpdata(nav);
        kf.ZkUpdata(nav);
        kfs.HkUpdata(side);
        kfs.ZkUpdata(side);
        const traj::Motion m = gen.at((k + 1) * (ld)kTs);
        if (k >= steps / 2) {
            const double l = levellingError(nav.Cb2n, m.Cbn), ls = levellingError(side.Cb2n, m.Cbn);
            levSum += l * l;
            sideSum += ls * ls;
            levN++;
        }
        if ((k + 1) % kGnssEvery)
            continue;
        // GNSS record of the same instant: fixed antenna position.
        const CVect3 ant = antennaPos(m, lvr) + CVect3(set.gnssNoise * N(noise) / glv.Re,
                                                        set.gnssNoise * N(noise) / glv.Re, 2 * set.gnssNoise * N(noise));
        kf.posGNSS = kfs.posGNSS = ant;
        kf.gnssTime = kfs.gnssTime = (k + 1) * kTs;
        kf.gnssFlag = kfs.gnssFlag = 4;

        kf.HkUpdata(nav);
        kf.ZkUpdata(nav);
        for (int i = 0; i < 12; i++)
            kf.adaptEnable(i) = (i >= 3 && i <= 8) ? 1.0 : 0.0;
        for (unsigned code : {7u, 8u, 9u})
            kf.MeasUpdate(code, 1.0);
        kf.measFlag |= 0x10;
        kf.KFFeedback(nav, "avpedGC");
        nav.lever(nav.lvr);

        kfs.HkUpdata(side);
        kfs.ZkUpdata(side);
        for (int i = 0; i < 6; i++)
            kfs.adaptEnable(i) = i >= 3 ? 1.0 : 0.0;
        for (unsigned code : {7u, 8u, 9u})
            kfs.MeasUpdate(code, 1.0);
        kfs.measFlag |= 0x10;
        kfs.KFFeedback(side, "avpedS");
        side.lever(side.lvr);
    }
    const traj::Motion end = gen.at(steps * (ld)kTs);
    res.levelRms = sqrt(levSum / levN);
    res.sideLevelRms = sqrt(sideSum / levN);
    res.levelEnd = levellingError(nav.Cb2n, end.Cbn);
    res.sideLevelEnd = levellingError(side.Cb2n, end.Cbn);
}

void expectSymmetricWithNonNegativeVariances(const CMat &P)
{
    for (int i = 0; i < P.nRow; i++) {
        ASSERT_GE(P(i, i), 0.0) << i;
        for (int j = 0; j < P.nRow; j++)
            ASSERT_EQ(P(i, j), P(j, i));
    }
}

TEST(ClosedLoop, StaticPoleWithBiasesAndGnssNoise)
{
    // A pole held still on its point, levelled coarsely from the measured
    // specific force, with gyro biases of a hundred degrees per hour or more,
    // accelerometer biases and 3 mm / 6 mm GNSS noise. At rest the
    // horizontal accelerometer biases cannot be told from a tilt: the filter
    // must keep them within its own uncertainty, and the level then holds
    // to their size (0.3 mg is 0.02 degrees).
    ConfigGuard guard;
    LoopSetup set;
    set.swing = 0.0;
    set.eb = CVect3(0.05, -0.04, 0.03) * glv.deg;
    set.db = CVect3(0.3, -0.2, 3.0) * glv.mg;
    set.gnssNoise = 0.003;
    set.coarseLevelling = true;
    set.seconds = 120;
    LoopResult res;
    runLoop(set, res);

    // GNSS noise keeps the level moving by a few hundredths of a degree
    // (the tuning's velocity noise makes the filter follow the epochs
    // closely).
    EXPECT_LT(res.levelRms, 0.05 * glv.deg);
    EXPECT_LT(res.sideLevelRms, 0.05 * glv.deg);
    for (int i = 0; i < 3; i++) {
        const double sd = sqrt(res.kf->Pk(12 + i, 12 + i)), sds = sqrt(res.kfs->Pk(12 + i, 12 + i));
        EXPECT_LT(fabs(res.nav.db(i) - set.db(i)), 3 * sd) << i << " sd " << sd;
        EXPECT_LT(fabs(res.side.db(i) - set.db(i)), 3 * sds) << i << " sd " << sds;
    }
    // The vertical bias is observable at rest and found.
    EXPECT_LT(sqrt(res.kf->Pk(14, 14)), 1 * glv.mg);
    EXPECT_LT(fabs(res.nav.db.z - set.db.z), 0.5 * glv.mg);
    expectSymmetricWithNonNegativeVariances(res.kf->Pk);
    expectSymmetricWithNonNegativeVariances(res.kfs->Pk);
}

TEST(ClosedLoop, SwayingPoleConvergesFromAlignmentErrors)
{
    // The pole sways about its tip by up to 7 degrees; the filters start
    // with a degree of levelling error and exact measurements.
    ConfigGuard guard;
    LoopSetup set;
    set.swing = 0.12;
    set.gnssNoise = 0.0;
    set.coarseLevelling = false;
    set.attError = CVect3(0.8, -0.6, 0.0) * glv.deg;
    set.seconds = 60;
    LoopResult res;
    runLoop(set, res);
    EXPECT_LT(res.levelEnd, 0.02 * glv.deg);
    EXPECT_LT(res.sideLevelEnd, 0.02 * glv.deg);
    expectSymmetricWithNonNegativeVariances(res.kf->Pk);
}

}  // namespace
