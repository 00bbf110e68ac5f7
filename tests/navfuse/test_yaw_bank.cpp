// Yaw-estimator bank: levelling, activation, the hypotheses and their
// weights, and the heading of a walking user.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "EKFGSF_yaw.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"
#include "pole_synth.h"

namespace {

const float kG = 9.80665f;

// A levelled bank at rest.
EKFGSF_yaw levelled()
{
    EKFGSF_yaw b;
    b.init();
    for (int k = 0; k < 100; k++)
        b.predict(CVect3f(0, 0, 0), CVect3f(0, 0, -kG * 0.01f), 0.01f, false);
    return b;
}

}  // namespace

TEST(YawBank, LevellingWaitsForOneG)
{
    EKFGSF_yaw b;
    b.init();
    b.predict(CVect3f(0.01f, 0, 0), CVect3f(0, 0, -10.8f * 0.01f), 0.01f, false);
    EXPECT_FALSE(b.tiltAligned);
    EXPECT_EQ(b.ahrs[0].q.q1, 0.0f);
    EXPECT_EQ(b.ahrs[0].q.q0, 1.0f);
    // A short step does nothing at all, not even the low-pass.
    const CVect3f before = b.filteredAccel;
    b.predict(CVect3f(0.01f, 0, 0), CVect3f(0, 0, -kG * 0.001f), 0.001f, false);
    EXPECT_EQ(b.filteredAccel.z, before.z);
    const EKFGSF_yaw l = levelled();
    EXPECT_TRUE(l.tiltAligned);
}

TEST(YawBank, ActivationAndHypotheses)
{
    INSRTK_DebugOut = 1;
    EKFGSF_yaw b = levelled();
    const float slow[2] = {0.05f, 0.0f};
    for (int k = 0; k < 3; k++) {
        b.fuseVelocity(slow, 0.05f, false);
        EXPECT_FALSE(b.isActive());
        EXPECT_FLOAT_EQ(b.getYawVar(), 1.5707964f * 1.5707964f);
    }
    EXPECT_EQ(TakePrinted(), "");
    const float fast[2] = {0.5f, 0.2f};
    b.fuseVelocity(fast, 0.05f, false);
    EXPECT_TRUE(b.isActive());
    EXPECT_EQ(TakePrinted(), "##Starting GNSS Velocity Update!\r\n");
    const float yaws[5] = {-144, -72, 0, 72, 144};
    for (int i = 0; i < 5; i++) {
        EXPECT_NEAR(b.models[i].X.z * 180 / M_PI, yaws[i], 1e-4);
        EXPECT_EQ(b.weights[i], 0.2f);
        EXPECT_EQ(b.models[i].X.x, 0.5f);
        EXPECT_FLOAT_EQ(b.models[i].P.m00, 0.0025f);
        // The attitude filters take the hypotheses' yaws.
        EXPECT_NEAR(getEulerYaw(q2matNED(b.ahrs[i].q)) * 180 / M_PI, yaws[i], 1e-3);
    }
    // The epoch that activates fuses nothing; the next one does.
    b.fuseVelocity(fast, 0.05f, false);
    float sum = 0;
    for (float w : b.weights)
        sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    EXPECT_LT(b.getYawVar(), 1.5707964f * 1.5707964f * 2);
    // A reset keeps the attitude filters and their levelling.
    const CQuatf q = b.ahrs[3].q;
    b.reset();
    EXPECT_FALSE(b.isActive());
    EXPECT_TRUE(b.tiltAligned);
    EXPECT_EQ(b.ahrs[3].q.q3, q.q3);
}

TEST(YawBank, HugeInnovationIsClippedAndWeightFloored)
{
    EKFGSF_yaw b = levelled();
    const float v[2] = {1.0f, 0.0f};
    b.fuseVelocity(v, 0.05f, true);
    b.models[2].X.x = 100.0f;
    b.fuseVelocity(v, 0.05f, false);
    EXPECT_EQ(b.models[2].nis, 25.0f);
    float sum = 0;
    for (float w : b.weights)
        sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    EXPECT_GT(b.weights[2], 0.0f);
    EXPECT_LT(b.weights[2], 1e-3f);
}

TEST(YawBank, CircularMeanAcrossTheHalfTurn)
{
    EKFGSF_yaw b = levelled();
    const float v[2] = {1.0f, 0.0f};
    b.fuseVelocity(v, 0.05f, true);
    const float deg = (float)(M_PI / 180);
    const float yaws[5] = {179 * deg, -179 * deg, 179 * deg, -179 * deg, 180 * deg};
    for (int i = 0; i < 5; i++) {
        b.models[i].X = CVect3f(1.0f, 0.0f, yaws[i]);
        b.models[i].P = b.models[0].P;
    }
    b.fuseVelocity(v, 0.05f, false);
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(b.weights[i], 0.2f, 1e-6);
    EXPECT_GT(fabsf(b.getYaw()), 179.5f * deg);
    EXPECT_TRUE(wrap_pi(3.5f) < 0.0f);
}

TEST(YawBank, FindsTheHeadingOfAWalkingUser)
{
    for (double headingDeg : {30.0, -120.0, 170.0}) {
        // Through the library, as the program feeds it: yaw counter-clockwise
        // in the walk is the bank's clockwise yaw negated.
        synth::Config c;
        c.refPos = synth::V3(30 * M_PI / 180, 2.0, 40.0);
        // A product that takes the axis texts (the customer products take
        // their install matrix instead).
        INSRTKConfigInfo.PartNumber = Vinto;
        c.axes = "BLU";
        memcpy(INSRTKConfigInfo.GyroAxialDirection, "BLU", 4);
        memcpy(INSRTKConfigInfo.AccAxialDirection, "BLU", 4);
        ekfgsf.init();  // a new walk: the bank starts over, as after loading
        c.gnssRate = 5.0;
        c.gyroNoise = 0.05;
        c.accNoise = 0.002;
        c.velNoise = 0.02;
        c.seed = 7;
        synth::PoleSynth s(c, synth::walk(-headingDeg * M_PI / 180, 1.0L, 0.0L, 0.3L, 1.8L));
        NAVI_STATE_OUT out;
        IMU_MEASUREMENT imu;
        GNSS_MEASUREMENT gnss;
        int epochsActive = 0, epochsToConfidence = 0;
        while (s.lastTime() < 30.0L) {
            const char type = s.next(imu, gnss);
            SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
            if (type == 'M' && ekfgsf.isActive()) {
                ++epochsActive;
                if (!epochsToConfidence && ekfgsf.getYawVar() < pow(10 * M_PI / 180, 2))
                    epochsToConfidence = epochsActive;
            }
        }
        EXPECT_GT(epochsToConfidence, 0) << headingDeg;
        EXPECT_LE(epochsToConfidence, 20) << headingDeg;
        const double err = remainder(ekfgsf.getYaw() - headingDeg * M_PI / 180, 2 * M_PI);
        EXPECT_LT(fabs(err), 3 * sqrt(ekfgsf.getYawVar())) << headingDeg;
        InsRtk_Reset();
    }
}
