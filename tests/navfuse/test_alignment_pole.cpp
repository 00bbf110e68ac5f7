// Whole pole runs through SINSMain, from the first record to the working
// stage: the receiver held still with the static mark, swung about its tip,
// then shaken and turned as the guidance asks; the synthesiser's truth is
// the oracle.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"
#include "pole_synth.h"

namespace {

using traj::ld;
using traj::M3;
using traj::V3;

// Smooth step from 0 to 1 over [0, 1], with zero rate at both ends.
ld smooth(ld u)
{
    if (u <= 0)
        return 0;
    if (u >= 1)
        return 1;
    return u - sinl(2 * M_PI * u) / (2 * M_PI);
}

// Envelope that rises over 0.5 s, holds, and falls over the last 0.5 s.
ld envelope(ld t, ld len)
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
    int cycles = 6;
    V3 angles(ld t) const
    {
        V3 a(0, 0, 0);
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
        a.z = turned;
        return a;
    }
    M3 C(ld t) const
    {
        const V3 a = angles(t);
        return traj::eulerToCbn(V3(0, 0, yaw0 + a.z)) * traj::rotation(V3(1, 0, 0), a.x) *
               traj::rotation(V3(0, 1, 0), a.y);
    }
};

std::function<traj::Kinematics(ld)> poleAboutTip(const Script &s, const V3 &tip)
{
    const auto rate = [=](ld t) {
        const ld h = 1e-5L;
        const M3 a = s.C(t + h), b = s.C(t - h), c = traj::transpose(s.C(t));
        M3 d;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                d.a[i][j] = (a.a[i][j] - b.a[i][j]) / (2 * h);
        const M3 W = c * d;
        return V3(W.a[2][1], W.a[0][2], W.a[1][0]);
    };
    return [=](ld t) {
        traj::Kinematics k;
        k.Cbn = s.C(t);
        k.wnb = rate(t);
        const ld h = 1e-4L;
        const V3 wd = (rate(t + h) - rate(t - h)) * (1 / (2 * h));
        const M3 W = traj::skew(k.wnb), Wd = traj::skew(wd);
        k.d = (k.Cbn * tip) * -1;
        k.dd = (k.Cbn * (W * tip)) * -1;
        k.ddd = (k.Cbn * ((Wd * tip) + W * (W * tip))) * -1;
        return k;
    };
}

void configureLikeTheReceiver()
{
    INSRTKConfigInfo.PartNumber = Vinto;
    INSRTKConfigInfo.ImuModel = SMI230;
    INSRTKConfigInfo.SurveyModel = ROD;
    memcpy(INSRTKConfigInfo.GyroAxialDirection, "RFU", 4);
    memcpy(INSRTKConfigInfo.AccAxialDirection, "RFU", 4);
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    CenteringRodLength = 1.8;
    bInitFast = 0;
    bFreeAlignment = 0;
    ShakeCountTH_Config = 4;
    RotCountTH_Config = 4;
    ShakeCountOnceTH_Config = 5;
    INSRTK_DebugOut = 1;
}

double wrapDeg(double d)
{
    while (d > 180)
        d -= 360;
    while (d <= -180)
        d += 360;
    return d;
}

}  // namespace

TEST(PoleRun, RodModeFromStillToWorking)
{
    configureLikeTheReceiver();
    const synth::ProductArms *arms = synth::findArms(Vinto, SMI230);
    // The true rod tip sits 12 mm right and 9 mm back of the configured one.
    const V3 tip(arms->arp[0] / 1000.0L + 0.012L, arms->arp[1] / 1000.0L - 0.009L,
                 arms->arp[2] / 1000.0L - 1.8L);
    Script sc;
    sc.yaw0 = 0.8L;
    synth::Config c;
    c.refPos = V3(30 * M_PI / 180, 2.0, 50.0);
    c.lvrGnss = V3(arms->gnss[0] / 1000.0L, arms->gnss[1] / 1000.0L, arms->gnss[2] / 1000.0L);
    synth::PoleSynth s(c, poleAboutTip(sc, tip));

    NAVI_STATE_OUT out;
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT gnss;
    std::string text;
    std::vector<int> dynStates;
    bool levelChecked = false, headingChecked = false;
    double finishT = -1, headingT = -1;
    int crcAtUp = -1;
    double worstTip = 0.0;
    int workingEpochs = 0;
    while (s.lastTime() < 80.0L) {
        const char type = s.next(imu, gnss);
        const ld t = s.lastTime();
        imu.imu_id = (imu.imu_id & 0x0F) |
                     (t < sc.stillEnd ? USING_STATE_STATIC_ALIGN : USING_STATE_DYNAMIC_ALIGN);
        const int before = mainloop.SINSState;
        SINSMain(&out, &imu, &gnss, nullptr, nullptr, type, 0);
        text += TakePrinted();
        if (mainloop.SINSState == SINSCoarseAlignment && type == 'M' && t > 3.5L && !levelChecked) {
            // Levelled on the still, vertical pole.
            levelChecked = true;
            EXPECT_LT(fabs(mainloop.AlignAtt.x) / glv.deg, 0.05);
            EXPECT_LT(fabs(mainloop.AlignAtt.y) / glv.deg, 0.05);
        }
        if (before == SINSCoarseAlignment && mainloop.SINSState == SINSDynamicAlignment) {
            headingChecked = true;
            headingT = (double)t;
            const V3 a = traj::cbnToEuler(s.truth(t).Cbn);
            EXPECT_LT(fabs(wrapDeg(mainloop.AlignAtt.z / glv.deg - (double)a.z * 180 / M_PI)), 1.0);
            EXPECT_EQ(InsRtkProgress, 500u);
        }
        if (mainloop.SINSState == SINSDynamicAlignment &&
            (dynStates.empty() || dynStates.back() != mainloop.DynamicAlignmentState))
            dynStates.push_back(mainloop.DynamicAlignmentState);
        if (crcAtUp < 0 && mainloop.bCRCInAlignment)
            crcAtUp = (int)mainloop.SwingUpCount;
        if (before == SINSDynamicAlignment && mainloop.SINSState == SINSCustomerUse) {
            finishT = (double)t;
            EXPECT_EQ(type, 'M');
            EXPECT_EQ(gnss.flaggps, 4u);
            EXPECT_LE(sqrt(kf.Pk(0, 0)) / glv.deg, 0.5);
            EXPECT_LE(sqrt(kf.Pk(1, 1)) / glv.deg, 0.5);
            EXPECT_LE(sqrt(kf.Pk(2, 2)) / glv.deg, 1.5);
        }
        if (finishT > 0 && type == 'M' && t > finishT + 1 && out.bvalid) {
            workingEpochs++;
            const CVect3 truthTip = inv(ins.Mpv) * CVect3((double)c.refPos.x,
                                                          (double)c.refPos.y, (double)c.refPos.z);
            const double e = norm(CVect3(out.MeasPointPos[0], out.MeasPointPos[1],
                                         out.MeasPointPos[2]) - truthTip);
            worstTip = std::max(worstTip, e);
        }
        if (finishT > 0 && t > finishT + 6)
            break;
    }
    RecordProperty("heading_s", (int)(headingT * 1000));
    RecordProperty("finished_s", (int)(finishT * 1000));
    EXPECT_TRUE(levelChecked);
    ASSERT_TRUE(headingChecked) << text;
    EXPECT_LT(headingT, sc.stillEnd + 2.0);
    ASSERT_GT(finishT, 0) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    EXPECT_NE(text.find("Heading = "), std::string::npos);
    EXPECT_NE(text.find("Rotating 90 degrees!\r\n"), std::string::npos);
    EXPECT_NE(text.find("INSRTK Initialize Finished! GPSTime: "), std::string::npos);
    // Shake, rotate, shake, ... four times each before the hand-over.
    ASSERT_GE(dynStates.size(), 8u);
    for (size_t i = 0; i + 1 < 8; i++)
        EXPECT_EQ(dynStates[i], i % 2 == 0 ? 1 : 2) << i;
    EXPECT_EQ(crcAtUp, 2);
    EXPECT_EQ(mainloop.SINSState, SINSCustomerUse);
    EXPECT_EQ(InsRtkProgress, 1000u);
    EXPECT_EQ(bINSRTK_PoleXY_Valid, 1);
    EXPECT_NEAR(INSRTK_Pole_X, (double)tip.x, 0.005);
    EXPECT_NEAR(INSRTK_Pole_Y, (double)tip.y, 0.005);
    EXPECT_EQ(InsRtkErrorState & (ERROR_CENTERINGROD_LENGTH | ERROR_MISALIGNMENTANGLE), 0u);
    EXPECT_GT(workingEpochs, 20);
    EXPECT_LT(worstTip, 0.005);
}
