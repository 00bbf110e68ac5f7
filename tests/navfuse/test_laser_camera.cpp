// Laser mis-angle calibration in the working stage, and the camera model.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"

namespace {

const CVect3 kPos(0.5, 2.0, 50.0);

// A level, still bottom-laser receiver in the working stage at pos.
void injectLaser(const CVect3 &pos)
{
    ResetSINSLogic = 0;
    INSRTKConfigInfo.PartNumber = Laser;
    INSRTKConfigInfo.ImuModel = SMI230;
    INSRTKConfigInfo.SurveyModel = LASER;
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    ins.Init(O31, O31, pos);
    kf.Init(ins);
    ins_sub.Init(O31, O31, pos);
    kf_sub.Init(ins_sub);
    ins.lvr = ins_sub.lvr = O31;
    ins.lvrLaser = CVect3(-0.021, -0.013, -0.091);
    ins.lever(ins.lvr);
    ins_sub.lever(ins_sub.lvr);
    mainloop.SINSState = SINSCustomerUse;
    InsRtkErrorState = 0;
}

// One GNSS epoch at gp with a laser reading of d, through the working stage.
int sighting(const CVect3 &gp, double d, double t)
{
    ins.pos = ins_sub.pos = gp;
    ins.lever(ins.lvr);
    ins_sub.lever(ins_sub.lvr);
    kf.posGNSS = kf_sub.posGNSS = gp;
    kf.gnssFlag = kf_sub.gnssFlag = 4;
    kf.gnssTime = t;
    kf.vnGNSSDiff = O31;
    mainloop.LaserMeas.LaserDataValid = 1;
    mainloop.LaserMeas.LaserDistance = d;
    mainloop.LaserMeas.time_tag = t;
    return mainloop.ApplicationProcess(ins, ins_sub, kf, kf_sub, CRCkf, 'M');
}

// Five sightings of a known point that a beam with mis-angles (x0, x1)
// degrees explains exactly.
void calibrate(double x0deg, double x1deg)
{
    const CVect3 P(kPos.x + 1e-6, kPos.y - 1e-6, kPos.z - 3.0);
    mainloop.MisAngleMeasPoint = P;
    const CVect3 w = ins.lvrLaser - ins.lvr;
    const double s0 = sin(x0deg * glv.deg), s1 = sin(x1deg * glv.deg);
    const double dist[5] = {2.0, 6.0, 10.0, 14.0, 18.0};
    for (int k = 0; k < 5; k++) {
        const double d = dist[k];
        const CVect3 u = w + CVect3(s0 * d, s1 * d, -d);
        const CVect3 gp = P - ins.Mpv * u;
        sighting(gp, d, 100.0 + k);
    }
}

}  // namespace

TEST(LaserCalibration, SightingGates)
{
    injectLaser(kPos);
    bLaserMisAngleCorrection = 1;
    mainloop.MisAngleMeasPoint = CVect3(kPos.x, kPos.y, kPos.z - 2.0);
    const double north = 1.0 / 6356000.0;  // about one metre of latitude, rad
    struct Row {
        double dn;       // north offset from the last sighting (m)
        double speed;    // m/s from position differences
        double gyro;     // rad/s
        double age;      // laser reading older than the epoch by (s)
        bool taken;
    } rows[] = {
        {0.0, 0.0, 0.0, 0.0, true},    {0.09, 0.0, 0.0, 0.0, false}, {0.11, 0.0, 0.0, 0.0, true},
        {0.3, 0.11, 0.0, 0.0, false},  {0.3, 0.1, 0.0, 0.0, true},   {0.3, 0.0, 0.174, 0.0, false},
        {0.3, 0.0, 0.17, 0.0, true},   {0.3, 0.0, 0.0, 0.211, false},
    };
    double n = 0.0;
    uint8_t count = 0;
    for (const auto &r : rows) {
        const CVect3 gp(kPos.x + (n + r.dn) * north, kPos.y, kPos.z);
        ins.imu.gyro = CVect3(0.0, r.gyro, 0.0);
        kf.vnGNSSDiff = CVect3(r.speed, 0.0, 0.0);
        kf.posGNSS = gp;
        kf.gnssFlag = 4;
        kf.gnssTime = 200.0;
        mainloop.LaserMeas.LaserDataValid = 1;
        mainloop.LaserMeas.LaserDistance = 2.0;
        mainloop.LaserMeas.time_tag = 200.0 - r.age;
        mainloop.BottomLaserLSQ.Reset();
        mainloop.LaserMisAngleCorrection(ins, kf, 1, 'M');
        if (r.taken) {
            count++;
            n += r.dn;
        }
        EXPECT_EQ(mainloop.MisAnglePointCount, count) << r.dn << " " << r.speed << " " << r.gyro;
    }
    // Switched off: the count and the estimators start over.
    mainloop.LaserMisAngleCorrection(ins, kf, 0, 'M');
    EXPECT_EQ(mainloop.MisAnglePointCount, 0);
    EXPECT_EQ(mainloop.LastCalibPointPos.x, 0.0);
}

TEST(LaserCalibration, AcceptedPairIsInstalled)
{
    injectLaser(kPos);
    bLaserMisAngleCorrection = 1;
    calibrate(1.9, -1.9);
    EXPECT_EQ(bLaserMisAngleCorrection, 0);
    EXPECT_EQ(bLaserMisAngle_Valid, 1);
    EXPECT_NEAR(LaserMisAngle[0], 1.9, 1e-3);
    EXPECT_NEAR(LaserMisAngle[1], -1.9, 1e-3);
    EXPECT_NEAR(LaserMisAngle_Config[0], 1.9 * glv.deg, 1e-5);
    EXPECT_FALSE(InsRtkErrorState & ERROR_MISANGLE_CORRECTED);
    // The next call sees the switch off and starts the count over.
    EXPECT_EQ(mainloop.MisAnglePointCount, 4);
    sighting(kPos, 2.0, 120.0);
    EXPECT_EQ(mainloop.MisAnglePointCount, 0);
}

TEST(LaserCalibration, PairBeyondTwoDegreesIsRefused)
{
    injectLaser(kPos);
    bLaserMisAngleCorrection = 1;
    double before[2] = {0.5, 0.5};
    ConfigLaserMisAngle(before);
    calibrate(2.1, 0.0);
    EXPECT_TRUE(InsRtkErrorState & ERROR_MISANGLE_CORRECTED);
    EXPECT_EQ(bLaserMisAngle_Valid, 0);
    EXPECT_EQ(LaserMisAngle[0], 0.0);
    EXPECT_EQ(bLaserMisAngleCorrection, 1);
    EXPECT_NEAR(LaserMisAngle_Config[0], 0.5 / 180.0 * 3.14159265358979, 1e-15);
}

TEST(LaserCalibration, SideLaserGivesItsAnglesBack)
{
    injectLaser(kPos);
    INSRTKConfigInfo.PartNumber = Laser_Side;
    ins.lvrLaser = CVect3(0.051, 0.077, -0.010);
    bLaserMisAngleCorrection = 1;
    const double x0 = 0.8 * glv.deg, x1 = -1.3 * glv.deg;
    const double L = norm(ins.lvrLaser - ins.lvr);
    // The known point seen along the beam; the sightings step forward 20 cm
    // at a time (the forward component is not part of the model).
    const CVect3 P(kPos.x + 2e-6, kPos.y, kPos.z);
    mainloop.MisAngleMeasPoint = P;
    for (int k = 0; k < 5; k++) {
        const CVect3 u(L * sin(x0), 3.0 + 0.2 * k, L * sin(x1));
        sighting(P - ins.Mpv * u, 3.0 + 0.2 * k, 100.0 + k);
    }
    EXPECT_EQ(bLaserMisAngle_Valid, 1);
    EXPECT_NEAR(LaserMisAngle[0], 0.8, 1e-6);
    EXPECT_NEAR(LaserMisAngle[1], -1.3, 1e-6);
    EXPECT_EQ(bLaserMisAngleCorrection, 0);
}

TEST(Camera, SelectorAndPinholePixels)
{
    mainloop.SetVisualParam(0);
    EXPECT_EQ(mainloop.CameraK.m00, CameraB_Intrinsic_Config[0]);
    EXPECT_EQ(mainloop.CameraK.m12, CameraB_Intrinsic_Config[3]);
    EXPECT_EQ(mainloop.CameraT.y, CameraB_Extrinsic_Config[4]);
    mainloop.SetVisualParam(3);
    EXPECT_EQ(mainloop.CameraK.m00, CameraB_Intrinsic_Config[0]);
    mainloop.SetVisualParam(2);
    EXPECT_EQ(mainloop.CameraK.m00, CameraS_Intrinsic_Config[0]);

    // The rod tip seen by the bottom camera, against a pinhole written out.
    mainloop.SetVisualParam(0);
    ins.lvrPole = CVect3(0.03, 0.04, -1.8);
    int u, v;
    mainloop.GetRodPoint_Pixel_Calculate(u, v);
    const double *e = CameraB_Extrinsic_Config;
    const CMat3 R = a2mat(CVect3(e[0], e[1], e[2]));
    const CVect3 d = ins.lvrPole - CVect3(e[3], e[4], e[5]);
    // Camera coordinates: the columns of R dotted with d.
    const double x = R.m00 * d.x + R.m10 * d.y + R.m20 * d.z;
    const double y = R.m01 * d.x + R.m11 * d.y + R.m21 * d.z;
    const double z = R.m02 * d.x + R.m12 * d.y + R.m22 * d.z;
    const double *k = CameraB_Intrinsic_Config;
    EXPECT_EQ(u, (int)(x * k[0] / z + k[2] + 0.5));
    EXPECT_EQ(v, (int)(y * k[1] / z + k[3] + 0.5));
    EXPECT_GT(fabs(z), 1.0);

    // A point on the image plane has no pixel.
    ins.lvrPole = CVect3(e[3], e[4], e[5]);
    mainloop.GetRodPoint_Pixel_Calculate(u, v);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
}
