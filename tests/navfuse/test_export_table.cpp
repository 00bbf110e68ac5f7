// The output record for a table of injected aligned states, against a
// local-level computation written with Eigen; and the dead-reckoning branches
// with a hand-filled engine record.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <Eigen/Geometry>

#include "DR.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"

namespace {

using Eigen::AngleAxisd;
using Eigen::Vector3d;

Vector3d E(const CVect3 &v) { return Vector3d(v.x, v.y, v.z); }

// Puts both solutions into the same aligned state at 300.0 s, with the GNSS epoch and the laser
// sample at that same time, so nothing is stale unless a test changes it. The request fields of
// mainloop and the reuse counters are not touched and carry over from one call to the next.
void inject(PARTNUMBER pn, IMUMODEL im, SURVEYMODEL mode, const CVect3 &att)
{
    ResetSINSLogic = 0;
    INSRTKConfigInfo.PartNumber = pn;
    INSRTKConfigInfo.ImuModel = im;
    INSRTKConfigInfo.SurveyModel = mode;
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    const CVect3 pos(0.6, 1.9, 120.0);
    for (CSINS *s : {&ins, &ins_sub}) {
        s->Init(att, O31, pos);
        s->Cn2b = ~s->Cb2n;
        s->lvr = CVect3(0.038, 0.010, 0.026);
        s->lvrPole = CVect3(0.038, 0.010, -1.838);
        s->lvrLaser = CVect3(0.051, 0.077, -0.010);
        s->lever(s->lvr);
    }
    kf.Init(ins);
    kf.posGNSS = kf_sub.posGNSS = ins.posL;
    kf.gnssFlag = kf_sub.gnssFlag = 4;
    kf.gnssTime = 300.0;
    ins.imu.time_tag = ins_sub.imu.time_tag = 300.0;  // the sample of the epoch
    kf.Pk(2, 2) = pow(0.3 * glv.deg, 2);
    mainloop.SINSState = SINSCustomerUse;
    mainloop.AttAtGNSS = att;
    mainloop.LaserMeas.LaserDataValid = 1;
    mainloop.LaserMeas.LaserDistance = 12.5;
    mainloop.LaserMeas.time_tag = 300.0;
    InsRtkErrorState = 0;
    // Clears the engine record, including bvalid and dr_state, so a test has to fill in its engine
    // values after inject, not before.
    memset(&DR_Navi_Output, 0, sizeof DR_Navi_Output);
    LaserMisAngle_Config[0] = 0.01;
    LaserMisAngle_Config[1] = -0.02;
}

NAVI_STATE_OUT exportNow()
{
    NAVI_STATE_OUT out;
    memset(&out, 0, sizeof out);
    mainloop.DataExport(out, ins, ins_sub, kf, nullptr);
    return out;
}

// East, north, up metres of a position p, scaled at the position at, with
// the radii of 6378137 m and 1/298.257.
Vector3d localLevel(const CVect3 &at, const CVect3 &p)
{
    // RMh and RNh are the meridian and prime vertical radii plus height. The angles are multiplied
    // by radii taken at one fixed point, so the results are large numbers that can be compared
    // only when they share the same "at".
    const double a = 6378137.0, f = 1.0 / 298.257, e2 = f * (2 - f);
    const double w = sqrt(1 - e2 * sin(at.x) * sin(at.x));
    const double RMh = a * (1 - e2) / (w * w * w) + at.z, RNh = a / w + at.z;
    return Vector3d(p.y * RNh * cos(at.x), p.x * RMh, p.z);
}

}  // namespace

TEST(OutputTable, TiltsAzimuthsAndModes)
{
    const struct {
        PARTNUMBER pn;
        SURVEYMODEL mode;
    } modes[] = {{Vinto, ROD}, {Laser, LASER}, {Laser_Side, LASER}};
    for (const auto &m : modes)
        for (double tilt : {0.0, 5.0, 15.0, 30.0})
            for (double az : {0.0, 90.0, 200.0, 315.0}) {
                const CVect3 att(tilt * glv.deg, 0.0, az * glv.deg);
                inject(m.pn, SMI230, m.mode, att);
                const NAVI_STATE_OUT out = exportNow();
                ASSERT_EQ(out.bvalid, 1) << m.pn << " " << tilt << " " << az;
                // Roll is zero in this table, so pitch about x followed by heading about z is the
                // whole attitude. A nonzero roll would need a third rotation here.
                const Eigen::Matrix3d Cbn =
                    (AngleAxisd(att.z, Vector3d::UnitZ()) * AngleAxisd(att.x, Vector3d::UnitX()))
                        .toRotationMatrix();
                Vector3d r = E(ins.lvrPole - ins.lvr);
                const double d = 12.5, a0 = 0.01, a1 = -0.02;
                // For Laser the distance enters only through the misalignment: 12.5 m adds about
                // 0.125 m in x and -0.250 m in y, and nothing along z. For Laser_Side the distance
                // does not enter at all; the lever arm length, about 0.077 m, is laid along the
                // beam direction.
                if (m.pn == Laser)
                    r = E(ins.lvrLaser - ins.lvr) + Vector3d(d * sin(a0), d * sin(a1), 0.0);
                else if (m.pn == Laser_Side)
                    r = Vector3d(sin(a0), cos(a0) * cos(a1), sin(a1)) *
                        E(ins.lvrLaser - ins.lvr).norm();
                const Vector3d rod = Cbn * E(ins.lvrPole - ins.lvr);
                const Vector3d ant2meas = Cbn * r;
                const Vector3d base = localLevel(ins.pos, kf.posGNSS);
                for (int i = 0; i < 3; i++) {
                    EXPECT_NEAR(out.Ant2MeasCorrect[i], ant2meas[i], 1e-6) << m.pn << " " << tilt;
                    EXPECT_NEAR(out.MeasPointPos[i], base[i] + ant2meas[i], 1e-6);
                }
                EXPECT_NEAR(out.IncAngle, tilt, 1e-9);
                // A measurement request gives the point and its offset from
                // the base point, also in local-level metres.
                if (m.pn == Vinto) {
                    // With RefPointPos equal to the GNSS position, PosError is just the turned
                    // rod. MeasPointTaken must be 0, or the request of an earlier pass would block
                    // this one.
                    mainloop.RefPointState = 2;
                    mainloop.MeasPointTaken = 0;
                    mainloop.RefPointPos = kf.posGNSS;
                    const NAVI_STATE_OUT pt = exportNow();
                    // Ppos is in radians and metres, and it is scaled at ins.pos like base, so the
                    // two can be subtracted.
                    const Vector3d P = localLevel(ins.pos, CVect3(pt.Ppos[0], pt.Ppos[1],
                                                                  pt.Ppos[2]));
                    for (int i = 0; i < 3; i++) {
                        EXPECT_NEAR(P[i], base[i] + rod[i], 1e-6);
                        EXPECT_NEAR(pt.PosError[i], rod[i], 1e-6);
                    }
                    // inject does not reset the request, so a 2 left here would reach the first
                    // export of the next combination.
                    mainloop.RefPointState = 0;
                }
                // Direction of the antenna-to-tip vector plus 180 degrees, in
                // (0, 360]; a level pole points nowhere and gives 180 or 360.
                double dir = atan2(rod.x(), rod.y()) * 180.0 / M_PI + 180.0;
                if (dir <= 1e-9)
                    dir = 360.0;
                if (tilt == 0.0)
                    continue;
                // The direction comes from the rod, not from r, so the laser products are held to
                // the pole's direction too. Azimuth 90 puts the tip due west and gives 90; azimuth
                // 200 gives 340.
                EXPECT_NEAR(out.TiltDirection, dir, 1e-9) << tilt << " " << az;
            }
}

TEST(OutputTable, LaserFreshness)
{
    // The ages lie 0.1 ms on either side of the 0.21 s limit. A negative age is a laser sample
    // later than the IMU sample, and it is held to the same limit.
    for (double age : {0.2099, 0.2101, -0.2099, -0.2101}) {
        inject(Laser, SMI230, LASER, CVect3(0.1, 0.0, 0.5));
        mainloop.LaserMeas.time_tag = 300.0 - age;
        const NAVI_STATE_OUT out = exportNow();
        EXPECT_EQ(out.bvalid, fabs(age) < 0.21 ? 1 : 0) << age;
        EXPECT_EQ(out.LaserMeas.LaserDataValid, fabs(age) < 0.21 ? 1 : 0);
    }
}

TEST(OutputTable, DeadReckoningBranches)
{
    inject(Lundra, ICM42688_500, LASER, CVect3(0.1, 0.0, 0.5));
    DR_Navi_Output.bvalid = 1;
    DR_Navi_Output.dr_state = 3;
    DR_Navi_Output.gyro_scale[0] = 1.5e-3;
    DR_Navi_Output.gyro_scale[1] = -2e-3;
    DR_Navi_Output.gyro_scale[2] = 1e-4;
    DR_Navi_Output.att[0] = 0.02;   // roll
    DR_Navi_Output.att[1] = -0.03;  // pitch
    DR_Navi_Output.att[2] = 0.4;    // heading, clockwise
    DR_Navi_Output.vel[0] = 1.0;
    DR_Navi_Output.vel[1] = 2.0;
    DR_Navi_Output.vel[2] = 0.5;
    DR_Navi_Output.att_std[2] = 1.2;
    NAVI_STATE_OUT out = exportNow();
    // Scale factors go out multiplied by 1000, on the diagonal of a 3 by 3 matrix stored in nine
    // elements: 1.5e-3 becomes 1.5.
    EXPECT_DOUBLE_EQ(out.Kg[0], 1.5);
    EXPECT_DOUBLE_EQ(out.Kg[4], -2.0);
    EXPECT_DOUBLE_EQ(out.Kg[8], 0.1);
    // The engine's axes are reordered: its second angle becomes the first output angle, and the
    // clockwise heading changes sign, so 0.4 rad comes out as about -22.9 degrees. The first two
    // velocities swap places and the third is negated.
    EXPECT_NEAR(out.att[0], -0.03 / glv.deg, 1e-12);
    EXPECT_NEAR(out.att[2], -0.4 / glv.deg, 1e-12);
    EXPECT_EQ(out.vel[0], 2.0);
    EXPECT_EQ(out.vel[2], -0.5);
    EXPECT_DOUBLE_EQ(out.LaserQuality, 3.0);
    // The side-laser point uses the engine's attitude.
    const CMat3 Cdr = a2mat(CVect3(-0.03, 0.02, -0.4));
    const double d = 12.5, a0 = 0.01, a1 = -0.02;
    // Taking d off y and then adding the beam vector leaves only the effect of the misalignment.
    // With both angles zero r would be lvrLaser - lvr; here it is about (0.138, 0.064, -0.286) m.
    const CVect3 r = CVect3(ins.lvrLaser.x, ins.lvrLaser.y - d, ins.lvrLaser.z) +
                     CVect3(sin(a0) * cos(a1), cos(a0) * cos(a1), sin(a1)) * d - ins.lvr;
    const CVect3 cr = Cdr * r;
    EXPECT_NEAR(out.Ant2MeasCorrect[0], cr.x, 1e-9);
    EXPECT_NEAR(out.Ant2MeasCorrect[2], cr.z, 1e-9);

    // inject has cleared the engine record, so only the gyro scale is set again. The output must
    // show the main solution's Kg, not 1.5.
    inject(Lundra, SCA1633, LASER, CVect3(0.1, 0.0, 0.5));
    DR_Navi_Output.gyro_scale[0] = 1.5e-3;
    out = exportNow();
    EXPECT_EQ(out.Kg[0], ins.Kg.m00);
}

// While the engine waits for a hand-over, restarts or is timed out its record
// is not used: the main solution serves and the laser quality is the worst.
TEST(OutputTable, DeadReckoningFallback)
{
    // A usable record needs both bvalid and a nonzero dr_state, so the last two cases each lack
    // just one of them.
    struct Case {
        uint8_t bvalid;
        uint32_t dr_state;
    } cases[] = {{0, 0}, {1, 0}, {0, 3}};
    for (const Case &c : cases) {
        Count_Reuse = 0;
        bReset_Reuse = 0;
        inject(Pavesk, ICM42688, LASER, CVect3(0.1, 0.0, 0.5));
        DR_Navi_Output.bvalid = c.bvalid;
        DR_Navi_Output.dr_state = c.dr_state;
        DR_Navi_Output.att_std[2] = 0.01;  // would qualify for the reuse group
        DR_Navi_Output.att[2] = 0.4;
        DR_Navi_Output.gyro_scale[0] = 1.5e-3;
        // This has to follow inject, which sets both flags to 4.
        kf.gnssFlag = kf_sub.gnssFlag = 0;  // no epoch: laser-mode position from the engine
        const NAVI_STATE_OUT out = exportNow();
        EXPECT_EQ(out.LaserQuality, 99.0) << (int)c.bvalid << c.dr_state;
        // The two headings are far apart on purpose: the main one is about 28.6 degrees, while the
        // engine's would come out as about -22.9.
        EXPECT_NEAR(out.att[2], ins.att.z / glv.deg, 1e-12);
        EXPECT_NEAR(out.att[0], ins.att.x / glv.deg, 1e-12);
        EXPECT_EQ(out.vel[1], ins.vnL.y);
        EXPECT_EQ(out.Kg[0], ins.Kg.m00);
        EXPECT_EQ(out.PosMode, 6);
        EXPECT_NEAR(out.pos[0], kf.posGNSS.x / glv.deg, 1e-12);
        EXPECT_NEAR(out.pos[2], kf.posGNSS.z, 1e-9);
        EXPECT_EQ(Count_Reuse, 0u);
    }
    // The side-laser point on a fixed epoch uses the main attitude.
    inject(Pavesk, ICM42688, LASER, CVect3(0.1, 0.0, 0.5));
    // bvalid is 0 again after inject. The engine heading is set only so that a point turned by it
    // would miss the expected one.
    DR_Navi_Output.att[2] = 0.4;
    const NAVI_STATE_OUT out = exportNow();
    const double d = 12.5, a0 = 0.01, a1 = -0.02;
    const CVect3 r = CVect3(ins.lvrLaser.x, ins.lvrLaser.y - d, ins.lvrLaser.z) +
                     CVect3(sin(a0) * cos(a1), cos(a0) * cos(a1), sin(a1)) * d - ins.lvr;
    const CVect3 cr = ins.Cb2n * r;
    EXPECT_NEAR(out.Ant2MeasCorrect[0], cr.x, 1e-9);
    EXPECT_NEAR(out.Ant2MeasCorrect[1], cr.y, 1e-9);
}

TEST(OutputTable, ReuseGroup)
{
    Count_Reuse = 0;
    bReset_Reuse = 0;
    inject(Lundra, ICM42688, LASER, CVect3(0.1, 0.0, 0.5));
    DR_Navi_Output.bvalid = 1;
    DR_Navi_Output.dr_state = 7;
    DR_Navi_Output.att_std[2] = 0.05;
    DR_Navi_Output.gyro_bias[1] = 1e-4;
    DR_Navi_Output.P_diag[17] = 7.0;
    // 1001 qualifying calls 0.01 s apart, with tags from 1000.00 to 1010.00. By the end the flag
    // is set and the engine's bias and covariance diagonal have been copied to the reuse
    // variables.
    for (int k = 0; k < 1001; k++) {
        ins.imu.time_tag = 1000.0 + k * 0.01;
        exportNow();
    }
    EXPECT_EQ(Count_Reuse, 1001u);
    EXPECT_EQ(bReset_Reuse, 1);
    EXPECT_EQ(GYRO_BIAS_REUSE[1], 1e-4);
    EXPECT_EQ(PMATRIX_REUSE[17], 7.0);
    const double last = TimeTag_Reuse;
    // Not qualifying any more (heading sigma too large): kept for 60 s.
    DR_Navi_Output.att_std[2] = 0.2;
    // This call must not renew TimeTag_Reuse. If it did, the tag at 60.5 s would be only 1.5 s old
    // and the group would not be dropped below.
    ins.imu.time_tag = last + 59.0;
    exportNow();
    EXPECT_EQ(bReset_Reuse, 1);
    ins.imu.time_tag = last + 60.5;
    exportNow();
    EXPECT_EQ(bReset_Reuse, 0);
    EXPECT_EQ(Count_Reuse, 0u);
}
