// The engine's configuration, IMU error model, reset, classifiers and ring
// buffer.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <Eigen/Geometry>
#include <limits>
#include <vector>

#include "DRKF.h"
#include "DRNav.h"
#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "dr_test_util.h"
#include "navfuse_capture.h"

namespace {

const double kDeg = M_PI / 180.0;

// Body to navigation of roll, pitch, heading: Rz(heading) Ry(pitch) Rx(roll).
Eigen::Matrix3d rzyx(double r, double p, double y)
{
    // The product acts on a vector from right to left, so roll comes first and heading last. A
    // heading of 90 degrees alone takes body x to navigation y.
    return (Eigen::AngleAxisd(y, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(p, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(r, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// Gives the largest absolute difference of any element. C is a flat row-major array, so C[5] is
// row 1, column 2; reading M through (r, c) keeps Eigen's own column-major storage out of the
// comparison.
double maxDiff(const double *C, const Eigen::Matrix3d &M)
{
    double d = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            d = std::max(d, fabs(C[3 * r + c] - M(r, c)));
    return d;
}

TEST(DrConfig, LeverArmAndRotation)
{
    INSRTK_DebugOut = 1;
    int mm[3] = {34, 18, 19};  // right, forward, up
    // The input is whole millimetres in right, forward, up order, while the engine keeps metres in
    // forward, right, down order. The first two swap and the third changes sign: 34, 18, 19
    // becomes 0.018, 0.034, -0.019.
    ConfigDRLeverArm(mm);
    EXPECT_EQ(DR_ConfigInfo.lever_arm[0], 0.018);
    EXPECT_EQ(DR_ConfigInfo.lever_arm[1], 0.034);
    EXPECT_EQ(DR_ConfigInfo.lever_arm[2], -0.019);

    double deg[3] = {10, -20, 30};
    ConfigDRRotation(deg);
    EXPECT_LE(maxDiff(DR_Rotation, rzyx(10 * kDeg, -20 * kDeg, 30 * kDeg)), 1e-15);
    // Holds the last accepted matrix, so that each refused call below can be shown to leave every
    // byte of it alone.
    double kept[9];
    memcpy(kept, DR_Rotation, sizeof kept);
    // Empties the captured text, so that each later call returns just the message of the step
    // before it.
    TakePrinted();
    // Each axis gets a value outside the range of plus or minus 360 degrees, two of them only just
    // outside. NAN needs its own row because every ordered comparison with it is false, so a plain
    // "greater than 360" test would let it through.
    const double refused[][3] = {{360.01, 0, 0}, {0, -360.01, 0}, {0, 0, 400}, {NAN, 0, 0}};
    for (const auto &r : refused) {
        double a[3] = {r[0], r[1], r[2]};
        ConfigDRRotation(a);
        EXPECT_EQ(memcmp(kept, DR_Rotation, sizeof kept), 0);
        EXPECT_EQ(TakePrinted(), "##DR Rotation Config Err!!\r\n");
    }
    // The limits themselves are accepted. The sine of a full turn is not exactly 0 in floating
    // point, hence the identity only to within 1e-14, and the empty text below confirms that
    // nothing was refused.
    double full[3] = {360.0, -360.0, 360.0};
    ConfigDRRotation(full);
    EXPECT_LE(maxDiff(DR_Rotation, Eigen::Matrix3d::Identity()), 1e-14);
    EXPECT_EQ(TakePrinted(), "");
}

TEST(DrConfig, NoiseSets)
{
    INSRTK_DebugOut = 1;
    // One degree per hour in rad/s, about 4.85e-6, so the 5 degrees per hour of class 1 is about
    // 2.42e-5 rad/s.
    const double degPerHour = kDeg / 3600;
    const struct {
        int cls;
        double gb, ab, arw, vrw;
    } sets[] = {{0, 50 * degPerHour, 0.015, 1.7453292519943294e-4, 0.007},
                {1, 5 * degPerHour, 0.03, 2.908882086657216e-5, 0.0016666666666666668},
                {2, 16 * degPerHour, 0.01, 1.0471975511965977e-4, 0.0033333333333333335},
                {3, 36 * degPerHour, 0.00462, 2.1816615649929117e-5, 0.007508333333333334},
                {4, 1.4738335905729893e-4, 0.004, 4.0724349213201025e-5, 0.005},
                {5, 5 * degPerHour, 2.45e-4, 5.817764173314432e-5, 6.666666666666666e-4}};
    for (const auto &s : sets) {
        SetDRParam(s.cls, 0, 0);
        EXPECT_NEAR(GBIAS_STD, s.gb, 1e-18) << s.cls;
        EXPECT_EQ(ABIAS_STD, s.ab) << s.cls;
        EXPECT_EQ(I_ARW, s.arw) << s.cls;
        EXPECT_EQ(I_VRW, s.vrw) << s.cls;
    }
    EXPECT_EQ(TakePrinted(), "");
    // -1 and 6 are the nearest codes outside 0 to 5. The loop above ended with class 5, so its
    // values must still be in place after each refusal.
    for (int bad : {-1, 6, 99}) {
        SetDRParam(bad, 0, 0);
        EXPECT_EQ(TakePrinted(), "##DR Imu_Model Set Err!!\r\n");
        EXPECT_EQ(I_VRW, 6.666666666666666e-4);
        EXPECT_EQ(ABIAS_STD, 2.45e-4);
    }
}

TEST(DrConfig, GnssRateTable)
{
    // The interval follows from the rate alone (1000 / 5 = 200 ms), but the threshold also depends
    // on the model code: at 5 Hz it is 0.35 for code 5 and 0.21 for code 0. Keep the 20 Hz row
    // last, since the unknown-rate check below expects its 50 ms and 0.06 to remain.
    const struct {
        int code;
        unsigned char hz;
        int ms;
        double threshold;
    } rows[] = {{5, 2, 500, 0.51},  {5, 5, 200, 0.35}, {0, 5, 200, 0.21}, {5, 10, 100, 0.15},
                {4, 10, 100, 0.15}, {1, 10, 100, 0.11}, {5, 20, 50, 0.06}};
    for (const auto &r : rows) {
        // Set before the rate, because the threshold expected from the call below depends on both.
        DR_ConfigInfo.model_code = r.code;
        SetDR_GNSSFreq(r.hz);
        unsigned char got = 0;
        GetDR_GNSSFreq(&got);
        EXPECT_EQ(got, r.hz);
        EXPECT_EQ(gnss_interval_ms, r.ms) << (int)r.hz << " Hz, code " << r.code;
        EXPECT_EQ(threhold_nongnssduration, r.threshold) << (int)r.hz << " Hz, code " << r.code;
    }
    // An unknown rate changes the rate only.
    SetDR_GNSSFreq(1);
    unsigned char got = 0;
    GetDR_GNSSFreq(&got);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(gnss_interval_ms, 50);
    EXPECT_EQ(threhold_nongnssduration, 0.06);
}

TEST(DrConfig, AxisPresetsAndCrossAxisMatrices)
{
    INSRTK_DebugOut = 1;
    // Row code - 1 holds roll, pitch and heading in degrees. Code 1 turns 180 about y and then -90
    // about z, which takes x to y, y to x and z to -z; code 8 is the identity.
    const double presets[8][3] = {{0, 180, -90}, {0, 180, 180}, {0, 180, 90}, {0, 180, 0},
                                  {0, 0, -90},   {0, 0, 180},   {0, 0, 90},   {0, 0, 0}};
    for (int code = 1; code <= 8; code++) {
        SetImuAxis((unsigned char)code);
        unsigned char got = 0;
        GetImuAxis(&got);
        EXPECT_EQ(got, code);
        const double *a = presets[code - 1];
        EXPECT_LE(maxDiff(DR_Rotation, rzyx(a[0] * kDeg, a[1] * kDeg, a[2] * kDeg)), 1e-15) << code;
        // The presets only permute and flip axes.
        for (int i = 0; i < 9; i++)
            EXPECT_NEAR(fabs(DR_Rotation[i]), fabs(DR_Rotation[i]) > 0.5 ? 1.0 : 0.0, 1e-15);
    }
    TakePrinted();
    SetImuAxis(9);
    // Starts at 1, so the 0 expected below can only have been written by the getter.
    unsigned char got = 1;
    GetImuAxis(&got);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(TakePrinted(), "\r\n IMU Axis Set Error! \r\n");

    // The accepted pair stays just inside the limits: diagonals differ from 1 by at most 9e-6 and
    // off-diagonal terms reach 0.09. The refused ones are just outside, with a diagonal off by
    // 2e-5 or an off-diagonal term of 0.1.
    double g[9] = {1.000001, 0.01, 0, -0.02, 0.999995, 0.05, 0, 0.09, 1};
    double a[9] = {1, 0, 0.03, 0, 1, 0, -0.04, 0, 1.000009};
    double badDiag[9] = {1.00002, 0, 0, 0, 1, 0, 0, 0, 1};
    double badOff[9] = {1, 0.1, 0, 0, 1, 0, 0, 0, 1};
    // A bad matrix is tried in each argument beside a good one. Either is enough to refuse the
    // pair, which happens silently and leaves the flag at 0.
    SetCross_AxisCompensation(badDiag, a);
    SetCross_AxisCompensation(g, badOff);
    EXPECT_EQ(flag_cross_axis_compensate, 0);
    EXPECT_EQ(TakePrinted(), "");
    SetCross_AxisCompensation(g, a);
    EXPECT_EQ(flag_cross_axis_compensate, 1);
    double go[9], ao[9];
    GetCross_AxisCompensation(go, ao);
    EXPECT_EQ(memcmp(go, g, sizeof g), 0);
    EXPECT_EQ(memcmp(ao, a, sizeof a), 0);
}

// With the compensation set, model code 5 and IMU type 2 rotate each vector
// by DR_Rotation S G S'; otherwise only by DR_Rotation.
TEST(DrConfig, CrossAxisRotationOfTheSample)
{
    double g[9] = {1, 0.01, 0.02, -0.03, 1, 0.05, 0.04, -0.06, 1};
    double a[9] = {1, -0.02, 0, 0.01, 1, 0.03, 0, 0.07, 1};
    SetCross_AxisCompensation(g, a);
    double deg[3] = {0, 180, 90};
    ConfigDRRotation(deg);
    Eigen::Matrix3d S, G, A, R;
    // S swaps x and y and negates both; it is symmetric and its own inverse. S G S' is therefore G
    // written in the swapped axes: its element (0, 1) is G(1, 0) = -0.03 and its element (0, 2) is
    // -G(1, 2) = -0.05.
    S << 0, -1, 0, -1, 0, 0, 0, 0, 1;
    // The row-major maps match the layout of the flat arrays. Eigen's default order would read
    // each matrix transposed.
    G = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(g);
    A = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(a);
    R = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(DR_Rotation);
    const Eigen::Vector3d w(0.1, -0.2, 0.3), f(0.5, 0.4, -9.8);
    // Type 3 runs with the same matrices still set, which shows that the IMU type decides whether
    // they are applied.
    for (int type : {2, 3}) {
        DR_ConfigInfo.imu_type = type;
        IMU_MEASUREMENT_DR s;
        memset(&s, 0, sizeof s);
        memcpy(s.gyro, w.data(), sizeof s.gyro);
        memcpy(s.acc, f.data(), sizeof s.acc);
        ImuMeasRotation(&s);
        const Eigen::Vector3d we = type == 2 ? Eigen::Vector3d(R * S * G * S.transpose() * w) : Eigen::Vector3d(R * w);
        const Eigen::Vector3d fe = type == 2 ? Eigen::Vector3d(R * S * A * S.transpose() * f) : Eigen::Vector3d(R * f);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(s.gyro[i], we(i), 1e-15) << type;
            // The tolerance is wider than the gyro's because neighbouring doubles near 9.8 are
            // already about 1.8e-15 apart.
            EXPECT_NEAR(s.acc[i], fe(i), 1e-14) << type;
        }
    }
}

TEST(DrConfig, ImuModelAndReusedSensorErrors)
{
    drtest::freshEngine();
    // The biases and the rotation have to be in place before InitImuParam, which turns the first
    // by the second.
    DR_ConfigInfo.init_gyro_bias[0] = 1e-3;
    DR_ConfigInfo.init_acc_bias[2] = 0.02;
    double deg[3] = {0, 0, 90};
    ConfigDRRotation(deg);
    INSRTKConfigInfo.ImuModel = SMI230;
    InitImuParam();
    // A reference, not a copy, so the checks after the later InitImuParam calls see the new
    // values.
    const IMU_PARAMETER &par = GinsParam.par;
    // The initial biases in the body frame: x forward becomes y.
    EXPECT_NEAR(IMU.gyro_bias[1], 1e-3, 1e-18);
    EXPECT_NEAR(IMU.gyro_bias[0], 0.0, 1e-18);
    EXPECT_NEAR(IMU.acc_bias[2], 0.02, 1e-18);
    EXPECT_EQ(par.arw2, I_ARW * I_ARW);
    EXPECT_EQ(par.vrw2, I_VRW * I_VRW);
    // The noise densities have the form 2 sigma^2 / tau of a first-order Gauss-Markov process. For
    // the gyro scale, 2 * (1.25e-4)^2 / 10800 is about 2.9e-12.
    EXPECT_DOUBLE_EQ(par.q_gb, 2 * GBIAS_STD * GBIAS_STD / 3600);
    EXPECT_DOUBLE_EQ(par.q_ab, 2 * ABIAS_STD * ABIAS_STD / 3600);
    EXPECT_DOUBLE_EQ(par.q_gs, 2 * 1.25e-4 * 1.25e-4 / 10800);
    EXPECT_DOUBLE_EQ(par.q_as, 2 * 2.5e-4 * 2.5e-4 / 10800);
    EXPECT_EQ(par.tau_gs, 10800);
    EXPECT_EQ(IMU.gyro_bias_std, 25 * kDeg / 3600);

    // One product doubles the angle random walk.
    INSRTKConfigInfo.ImuModel = ICM42688;
    // The IMU model stays the same for both products, so the factor of 2 comes from the part
    // number.
    INSRTKConfigInfo.PartNumber = Lundra;
    InitImuParam();
    EXPECT_EQ(IMU.arw, 2 * I_ARW);
    INSRTKConfigInfo.PartNumber = Pavesk;
    InitImuParam();
    EXPECT_EQ(IMU.arw, I_ARW);

    // A restart keeps the learnt biases and gyro scales; the accelerometer
    // scales start at 0.
    for (int i = 0; i < 3; i++) {
        // Each axis gets a different value, so a swapped axis would show. The 90 degree heading is
        // still configured, yet the checks expect element i in element i: learnt values are
        // already in the body frame and are not rotated again.
        GYRO_BIAS_REUSE[i] = 1e-4 * (i + 1);
        ACC_BIAS_REUSE[i] = -0.01 * (i + 1);
        GYRO_SCALE_REUSE[i] = 1e-3 * (i + 1);
    }
    bReset_Reuse = 1;
    InitImuParam();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(par.gyro_bias[i], GYRO_BIAS_REUSE[i]);
        EXPECT_EQ(par.acc_bias[i], ACC_BIAS_REUSE[i]);
        EXPECT_EQ(par.gyro_scale[i], GYRO_SCALE_REUSE[i]);
        EXPECT_EQ(par.acc_scale[i], 0.0);
    }
}

TEST(DrConfig, ResetKeepsConfigurationAndClearsTheRest)
{
    int mm[3] = {5, 6, 7};
    ConfigDRLeverArm(mm);
    double deg[3] = {1, 2, 3};
    ConfigDRRotation(deg);
    SetDR_GNSSFreq(5);
    const DR_CONFIG_INFO cfg = DR_ConfigInfo;
    double rot[9];
    memcpy(rot, DR_Rotation, sizeof rot);
    // Fills the error model and the covariance, and the lines below dirty the rest of the state,
    // so that the zeros expected after the reset show real clearing.
    InitImuParam();
    InitPMatrix();
    NavState.pos[0] = 0.5;
    deltaT = 0.01;
    DRInitialized = 1;
    DRInit_INSRTK = 1;
    InsStatus = PosType = 3;
    Flag_RTK_Fixed = 1;
    llh_smooth[2] = 9;
    C_bv[1] = 0.5;
    q_att[0] = KF_PHI[5] = KF_PHI_Inv[7] = 1;

    DR_ReSet(nullptr);
    EXPECT_EQ(memcmp(&cfg, &DR_ConfigInfo, sizeof cfg), 0);
    EXPECT_EQ(memcmp(rot, DR_Rotation, sizeof rot), 0);
    EXPECT_EQ(GNSS_Freq, 5);
    // The reset raises both of these flags rather than clearing them.
    EXPECT_EQ(bPre_DRResetEnable, 1);
    EXPECT_EQ(bUpd_DRResetEnable, 1);
    EXPECT_EQ(Flag_RTK_Fixed, 1);
    EXPECT_EQ(DRInitialized, 0);
    EXPECT_EQ(DRInit_INSRTK, 0);
    EXPECT_EQ(InsStatus, 0);
    EXPECT_EQ(PosType, 0);
    EXPECT_EQ(deltaT, 0.0);
    EXPECT_EQ(NavState.pos[0], 0.0);
    EXPECT_EQ(GinsParam.P[0], 0.0);
    EXPECT_EQ(GinsParam.par.tau_gb, 0.0);
    EXPECT_EQ(IMU.arw, 0.0);
    EXPECT_EQ(llh_smooth[2], 0.0);
    EXPECT_EQ(C_bv[1], 0.0);
    // C_bv goes back to the identity, not to zeros, unlike the attitude quaternion and the
    // transition matrices below.
    EXPECT_EQ(C_bv[0], 1.0);
    EXPECT_EQ(q_att[0], 0.0);
    EXPECT_EQ(KF_PHI[5], 0.0);
    EXPECT_EQ(KF_PHI_Inv[7], 0.0);

    DR_NAVI_STATE_OUT out;
    // The fill pattern makes any byte that the reset leaves unwritten show up in the memcmp,
    // padding included.
    memset(&out, 0x5a, sizeof out);
    DR_ReSet(&out);
    DR_NAVI_STATE_OUT zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0);
}

// A restart of the library restarts the engine with it.
TEST(DrConfig, LibraryResetResetsTheEngine)
{
    double deg[3] = {0, 0, 90};
    ConfigDRRotation(deg);
    double rot[9];
    memcpy(rot, DR_Rotation, sizeof rot);
    DRInitialized = 1;
    NavState.pos[2] = 100.0;
    DR_Navi_Output.dr_state = 3;
    // The engine is reset through the library's own restart here, with no direct call to DR_ReSet.
    // The mounting rotation must survive this path too.
    mainloop.Reset();
    EXPECT_EQ(DRInitialized, 0);
    EXPECT_EQ(NavState.pos[2], 0.0);
    EXPECT_EQ(bPre_DRResetEnable, 1);
    EXPECT_EQ(bUpd_DRResetEnable, 1);
    EXPECT_EQ(memcmp(rot, DR_Rotation, sizeof rot), 0);
    EXPECT_EQ(DR_Navi_Output.dr_state, 3u);  // the result record is the bridge's to clear
}

TEST(DrConfig, Classifiers)
{
    // isInf reports the sign in its result, 1 for plus and 255 for minus infinity, so callers
    // should test for non-zero. The largest finite and the smallest denormal values sit at the two
    // ends of the exponent range and must count as ordinary numbers.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        int nan, infl;
    } rows[] = {{inf, 0, 1},  {-inf, 0, 255}, {std::numeric_limits<double>::quiet_NaN(), 1, 0},
                {-std::numeric_limits<double>::quiet_NaN(), 1, 0}, {std::numeric_limits<double>::max(), 0, 0},
                {std::numeric_limits<double>::denorm_min(), 0, 0}, {0.0, 0, 0}, {-1.5, 0, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(isNaN(&r.v), r.nan) << r.v;
        EXPECT_EQ(isInf(&r.v), r.infl) << r.v;
    }
}

TEST(DrConfig, RingBufferAgainstTwoPassStatistics)
{
    // The window length. The caller owns the storage and passes the length with each update, so
    // items must hold at least n values.
    const int n = 7;
    double items[n];
    RING_BUFFER buf;
    buf.items = items;
    ResetRingbuffer(&buf);
    std::vector<double> all;
    for (int k = 0; k < 40; k++) {
        // A large offset with a small spread is hard on a running variance, where rounding errors
        // can build up; 40 samples also wrap the window several times.
        const double x = 100.0 + sin(0.7 * k) * 3 + 0.1 * k;
        all.push_back(x);
        UpdateRingbuffer(&buf, x, n);
        // Until the window is full only the count is checked; the statistics are compared from the
        // seventh sample on.
        if ((int)all.size() < n) {
            EXPECT_EQ(buf.count, (int)all.size());
            continue;
        }
        // The reference is recomputed from the last n samples, with the n - 1 divisor of a sample
        // variance. At k = 9 it covers samples 3 to 9.
        double mean = 0, var = 0;
        for (size_t i = all.size() - n; i < all.size(); i++)
            mean += all[i] / n;
        for (size_t i = all.size() - n; i < all.size(); i++)
            var += (all[i] - mean) * (all[i] - mean) / (n - 1);
        EXPECT_NEAR(buf.mean, mean, 1e-12) << k;
        EXPECT_NEAR(buf.variance, var, 1e-9) << k;
        EXPECT_NEAR(buf.std, sqrt(var), 1e-9) << k;
        EXPECT_EQ(items[buf.newest], x);
    }
    // n = 1 changes nothing.
    RING_BUFFER before = buf;
    // A window of one has no sample variance, as n - 1 would be 0. The copy shares the items
    // pointer, so the comparison covers the buffer's own fields.
    UpdateRingbuffer(&buf, 5.0, 1);
    EXPECT_EQ(memcmp(&before, &buf, sizeof buf), 0);
    // A constant run reports no spread.
    ResetRingbuffer(&buf);
    // 0.1 has no exact binary form, so a running update could leave a tiny residue, and a negative
    // one would make the square root NaN. Exactly 0 is required, also after the window has
    // wrapped.
    for (int k = 0; k < 20; k++)
        UpdateRingbuffer(&buf, 0.1, n);
    EXPECT_EQ(buf.variance, 0.0);
    EXPECT_EQ(buf.std, 0.0);
}

}  // namespace
