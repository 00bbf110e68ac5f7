// The program's command and laser threads configure the library while its
// INS thread runs records: every setter and getter against SINSMain.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>

#include "DR_IF.h"
#include "navfuse_capture.h"

namespace {

// One thread feeds zeroed records to SINSMain while the test thread runs 300 rounds of setters and
// getters on the same library globals. No value is compared, so the test shows a fault by
// crashing, hanging or through a race detector such as ThreadSanitizer. Odd and even rounds use
// different settings, so the setters keep changing what the records read.
void configureOnce(int i)
{
    const bool odd = i & 1;
    INSRTKCONFIGINFO info;
    memset(&info, 0, sizeof info);
    info.nConfig = 0x0333;
    info.InitINSRTKBias[0][0] = odd ? 1e-3 : -1e-3;
    info.PartNumber = odd ? Laser_Side : Laser;
    info.ImuModel = odd ? SMI230 : ICM42688;
    info.SurveyModel = odd ? LASER : ROD;
    memcpy(info.GyroAxialDirection, odd ? "FRD" : "RFU", 4);
    memcpy(info.AccAxialDirection, "RFU", 4);
    memcpy(info.GyroDataUint, "DEG", 4);
    memcpy(info.AccDataUint, "G", 2);
    INSRTKConfigure(&info);
    RTKConfigforINSRTK(odd ? RTK_10_HZ : RTK_5_HZ, DYNAMICS_FOOT);
    CenteringRodConfigure(1000 + i % 1000);
    int len;
    LogCenteringRodLength(&len);
    // Both varying values stay between -299 and 299 over the 300 rounds, inside the 500 mm limit,
    // so the arms are really written each time.
    int g[3] = {i % 400, 1, 2}, a[3] = {3, 4, -(i % 400)}, l[3] = {5, 6, 7};
    LeverArmConfigure(g, a);
    LeverArmLaserConfigure(l);
    LogLeverArm(g, a);
    double ang[3] = {0.0, odd ? 1.0 : -1.0, 90.0};
    ConfigInstallAngle(ang);
    GetInstallAngle(ang);
    INSRTKInitFast(odd);
    INSRTKInitFast_Laser(odd);
    INSRTKFreeAlignment(odd);
    uint8_t b, b2, b3;
    double x, y;
    GetInitFastConfig(&b, &x, &y);
    GetInitFast_LaserConfig(&b, &x, &y);
    GetFreeAlignmentConfig(&b);
    SPAttitudeTHConfigure(1.0, 2.0);
    SPAttitudeTH_LaserConfigure(1.0, 2.0);
    ShakeRotationTHConfigure(4, 4, 5);
    GetShakeRotationTHConfigure(&b, &b2, &b3);
    Pole_XYConfig(1, 0.01, -0.01);
    GetPole_XYforSave(&b, &x, &y);
    MisAngle_XYConfig(1, 0.5, 0.5);
    GetMisAngle_XYforSave(&b, &x, &y);
    ConfigMisAngle_Est(odd);
    GetMisAngle_EstConfig(&b);
    char rev[18];
    GetDRRevision(rev);
    // This asks for the opposite of the SurveyModel set at the top of the round, so the switch has
    // real work to do and does not return as unchanged.
    SetINSRTK_LaserModel(odd ? ROD : LASER);
    double mis[2] = {1.0, -1.0};
    ConfigLaserMisAngle(mis);
    LogLaserMisAngleConfig(mis);
    GetLaserMisAngleforSave(&b, mis);
    ConfigLaserMisAngleEst(odd);
    GetLaserMisAngleEstConfig(&b);
    double pt[3] = {30.0, 114.0, 20.0};
    ConfigMisAngleEst_MeasPoint(pt);
    SetMeasPointforDebug(pt);
    int u, v;
    ConfigRodPoint_Pixel(i, i);
    GetRodPoint_Pixel(&u, &v);
    ConfigLaser_Pixel(i, i, 2.0);
    GetLaser_Pixel(&u, &v, &x);
    int size[2] = {640, 480};
    double in[4] = {700, 700, 320, 240}, ex[6] = {0, -170, -90, 0.03, 0.05, -0.03};
    ConfigCameraB_InExtrinsic(size, in, ex);
    LogCameraB_InExtrinsicConfig(size, in, ex);
    ConfigCameraS_InExtrinsic(size, in, ex);
    LogCameraS_InExtrinsicConfig(size, in, ex);
    // Resets fall on rounds 0, 7, 14 and so on, between settings and in the middle of running
    // records.
    if (i % 7 == 0)
        InsRtk_Reset();
}

}  // namespace

TEST(ConfigRace, SettersWhileRecordsRun)
{
    INSRTK_DebugOut = 1;
    std::atomic<bool> done(false);
    std::thread ins([&done] {
        NAVI_STATE_OUT out;
        IMU_MEASUREMENT imu;
        GNSS_MEASUREMENT gnss;
        memset(&imu, 0, sizeof imu);
        memset(&gnss, 0, sizeof gnss);
        imu.imu_id = 1;
        double t = 1000.0;
        // At least 200 records run even if the setters finish first; otherwise the thread goes on
        // until done is set.
        for (int n = 0; !done.load() || n < 200; n++) {
            t += 0.01;
            imu.time_tag = t;
            gnss.time_tag = t;
            imu.BaseStation_Switch = (n % 50 == 0);
            // Every fifth record is an 'M', so both kinds of record overlap with the setters.
            SINSMain(&out, &imu, &gnss, nullptr, nullptr, n % 5 == 0 ? 'M' : 'B', 0);
        }
    });
    for (int i = 0; i < 300; i++)
        configureOnce(i);
    done = true;
    // The thread uses done by reference, and destroying a thread that has not been joined would
    // end the program. Joining first also means the text cleared next is complete.
    ins.join();
    TakePrinted();
    SUCCEED();
}
