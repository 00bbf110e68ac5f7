// The exported configuration calls: what each accepts and rejects, what it
// prints, and what the getters give back.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "INSRTKConfig.h"
#include "SINSLogic.h"
#include "navfuse_capture.h"

namespace {

// Each test calls a setter, reads the result back from a library global or a getter, and compares
// the text collected by TakePrinted. The library state is global, and SetUp resets only the trace
// level and the collected text. Tests therefore preset the globals they compare, while a few, such
// as those for shake counts and pixels, read start values first and need a library that nothing
// has configured yet. Limits are probed with a value on or just inside the edge and one just
// beyond it.
const double kPi = 3.14159265358979;

// Everything is zeroed, so a test sets just the mask bit and the field it is about, and no stray
// stack bytes reach the library.
INSRTKCONFIGINFO baseInfo(uint32_t mask)
{
    INSRTKCONFIGINFO info;
    memset(&info, 0, sizeof info);
    info.nConfig = mask;
    return info;
}

class Config : public ::testing::Test
{
protected:
    void SetUp() override
    {
        INSRTK_DebugOut = 1;
        // Drops text left by earlier calls. Without this the first comparison of a test would also
        // see the output of the test before it.
        TakePrinted();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// INSRTKConfigure

TEST_F(Config, PartNumberAndImuModelNames)
{
    const char *parts[] = {"Crale",  "Vinto",        "Laser",         "QuarvelPLUS", "MARLO",
                           "Quenn",  "OMRIK",        "Wexo",          "Laser_Side",  "Pyrr",
                           "Laser_Camera",           "Laser_Camera2", "Lundra",      "Sivrek",
                           "Pavesk", "CUSTOMER",     "CUSTOMER_HARLO"};
    // The position in the name list is the enum value, so a product inserted in the middle of the
    // enum shifts every later name.
    for (int pn = 0; pn < 17; pn++) {
        INSRTKCONFIGINFO info = baseInfo(CONFIG_PARTNUMBER);
        info.PartNumber = (PARTNUMBER)pn;
        INSRTKConfigure(&info);
        EXPECT_EQ(INSRTKConfigInfo.PartNumber, pn);
        EXPECT_EQ(TakePrinted(), std::string("##INSRTK PartNumber: ") + parts[pn] + "\r\n");
    }
    // Both ends of the range are tried. The stored value stays at CUSTOMER_HARLO, number 16, which
    // the last turn of the loop above left there.
    for (int bad : {17, -1}) {
        INSRTKCONFIGINFO info = baseInfo(CONFIG_PARTNUMBER);
        info.PartNumber = (PARTNUMBER)bad;
        INSRTKConfigure(&info);
        EXPECT_EQ(INSRTKConfigInfo.PartNumber, CUSTOMER_HARLO);
        EXPECT_EQ(TakePrinted(), "##INSRTK PartNumber Set Err!!\r\n");
    }
    const char *imus[] = {"SMI130_SCA3300", "SMI230", "ICM42688", "ICM42688_500", "SCA1633"};
    for (int im = 0; im < 5; im++) {
        INSRTKCONFIGINFO info = baseInfo(CONFIG_IMUMODEL);
        info.ImuModel = (IMUMODEL)im;
        INSRTKConfigure(&info);
        EXPECT_EQ(INSRTKConfigInfo.ImuModel, im);
        EXPECT_EQ(TakePrinted(), std::string("##INSRTK ImuModel: ") + imus[im] + "\r\n");
    }
    INSRTKCONFIGINFO info = baseInfo(CONFIG_IMUMODEL);
    // Five is the first value past the list, so SCA1633, number 4, has to survive from the loop.
    info.ImuModel = (IMUMODEL)5;
    INSRTKConfigure(&info);
    EXPECT_EQ(INSRTKConfigInfo.ImuModel, SCA1633);
    EXPECT_EQ(TakePrinted(), "##INSRTK ImuModel Set Err!!\r\n");
}

// SurveyModel and GnssModel are taken from the struct even when the mask names only the part
// number. Values out of range do not keep the old setting but fall back to ROD and Zelna, so a
// caller that fills in just the part number still changes both models.
TEST_F(Config, ModelsOutsideTheMaskAreForced)
{
    // Both start at values other than the fallbacks, so the test can tell a forced value from one
    // left alone.
    INSRTKConfigInfo.SurveyModel = LASER;
    INSRTKConfigInfo.GnssModel = Ombra;
    INSRTKCONFIGINFO info = baseInfo(CONFIG_PARTNUMBER);
    info.PartNumber = Laser_Side;
    info.SurveyModel = (SURVEYMODEL)2;
    info.GnssModel = (GNSSMODEL)7;
    INSRTKConfigure(&info);
    EXPECT_EQ(INSRTKConfigInfo.PartNumber, Laser_Side);
    EXPECT_EQ(INSRTKConfigInfo.SurveyModel, ROD);
    EXPECT_EQ(INSRTKConfigInfo.GnssModel, Zelna);
    EXPECT_EQ(INSRTKConfigInfo.nConfig, (uint32_t)CONFIG_PARTNUMBER);
    // The mask is still the part number alone, yet valid models are now copied as they are.
    info.SurveyModel = LASER;
    info.GnssModel = Ombra;
    INSRTKConfigure(&info);
    EXPECT_EQ(INSRTKConfigInfo.SurveyModel, LASER);
    EXPECT_EQ(INSRTKConfigInfo.GnssModel, Ombra);
}

TEST_F(Config, InitialBiasLimits)
{
    // 3000 degrees per hour in radians per second, about 0.01454. The limit itself is accepted,
    // and 0.0146 in the second row is just above it.
    const double gLimit = glv.deg * 3000.0 / 3600.0;
    const struct {
        int row;
        double v[3];
        bool ok;
    } rows[] = {
        {0, {gLimit, -gLimit, 0.0}, true},
        {0, {0.0146, 0.0, 0.0}, false},
        {0, {0.0, NAN, 0.0}, false},
        {0, {0.0, 0.0, -INFINITY}, false},
        {1, {0.3, -0.3, 0.1}, true},
        {1, {0.0, 0.0, 0.3000001}, false},
        {1, {INFINITY, 0.0, 0.0}, false},
    };
    for (const auto &r : rows) {
        double before[3];
        // The whole row is saved because one bad component rejects all three: with {0, 0,
        // 0.3000001} the two valid zeros must not be stored either.
        memcpy(before, INSRTKConfigInfo.InitINSRTKBias[r.row], sizeof before);
        // Row 0 of the bias table is the gyro and row 1 the accelerometer, each with its own mask
        // bit and error text.
        INSRTKCONFIGINFO info = baseInfo(r.row == 0 ? CONFIG_GYROBIAS : CONFIG_ACCBIAS);
        memcpy(info.InitINSRTKBias[r.row], r.v, sizeof r.v);
        INSRTKConfigure(&info);
        const double *now = INSRTKConfigInfo.InitINSRTKBias[r.row];
        for (int i = 0; i < 3; i++) {
            if (r.ok)
                EXPECT_EQ(now[i], r.v[i]);
            else
                EXPECT_EQ(now[i], before[i]);
        }
        const char *err = r.row == 0 ? "##INSRTK Config Gyro Bias Err!!\r\n"
                                     : "##INSRTK Config Acc Bias Err!!\r\n";
        EXPECT_EQ(TakePrinted(), r.ok ? "" : err);
    }
}

// A text is valid when it names one direction from each of the pairs right/left, forward/back and
// up/down, in upper case and with a terminator in the fourth byte. The order is free, so DRB
// passes, while RRU fails because it uses one pair twice.
TEST_F(Config, AxisTextsNameEachAxisOnce)
{
    const struct {
        const char gyro[4];
        const char acc[4];
        bool ok;
    } rows[] = {
        {"FRD", "LBU", true},
        {"RFU", "DRB", true},
        {"RRU", "RFU", false},  // right twice, forward missing
        {"RFX", "RFU", false},  // not an axis letter
        {"rfu", "RFU", false},  // letters are upper case
        {"RF", "RFU", false},   // one axis missing
        {"RFU", {'R', 'F', 'U', 'D'}, false},  // no terminator in the field
    };
    for (const auto &r : rows) {
        // Preset again for every row, since an accepted row such as FRD would otherwise still be
        // stored when a later row expects RFU.
        memcpy(INSRTKConfigInfo.GyroAxialDirection, "RFU", 4);
        memcpy(INSRTKConfigInfo.AccAxialDirection, "RFU", 4);
        INSRTKCONFIGINFO info = baseInfo(CONFIG_IMUAXIALDIRECTION);
        memcpy(info.GyroAxialDirection, r.gyro, 4);
        memcpy(info.AccAxialDirection, r.acc, 4);
        INSRTKConfigure(&info);
        const char *wantG = r.ok ? r.gyro : "RFU";
        const char *wantA = r.ok ? r.acc : "RFU";
        // Comparing four bytes includes the terminator, so a stored text without one would fail.
        EXPECT_EQ(memcmp(INSRTKConfigInfo.GyroAxialDirection, wantG, 4), 0) << r.gyro;
        EXPECT_EQ(memcmp(INSRTKConfigInfo.AccAxialDirection, wantA, 4), 0) << r.gyro;
        EXPECT_EQ(TakePrinted(), r.ok ? "" : "##INSRTK AxialDirection Set Err!!\r\n") << r.gyro;
    }
}

// Gyro and accelerometer units are chosen independently, so RAD with G is valid. The accelerometer
// field holds one letter and its terminator, which is why two letters fill it and are refused.
TEST_F(Config, UnitTextsWithinTheirFields)
{
    const struct {
        const char gyro[4];
        const char acc[2];
        bool ok;
    } rows[] = {
        {"RAD", "M", true},
        {"DEG", "G", true},
        {"RAD", "G", true},
        {"DEX", "G", false},
        {"deg", "G", false},
        {{'D', 'E', 'G', 'S'}, "G", false},
        {"DEG", {'G', 'G'}, false},  // no terminator within the two bytes
        {"DEG", "K", false},
        {"", "", false},
    };
    for (const auto &r : rows) {
        memcpy(INSRTKConfigInfo.GyroDataUint, "DEG", 4);
        memcpy(INSRTKConfigInfo.AccDataUint, "G", 2);
        INSRTKCONFIGINFO info = baseInfo(CONFIG_IMUDATAUNIT);
        memcpy(info.GyroDataUint, r.gyro, 4);
        memcpy(info.AccDataUint, r.acc, 2);
        INSRTKConfigure(&info);
        // The row text is not streamed into the message here: DEGS has no terminator, and printing
        // it would read past the field.
        EXPECT_EQ(memcmp(INSRTKConfigInfo.GyroDataUint, r.ok ? r.gyro : "DEG", 4), 0);
        EXPECT_EQ(memcmp(INSRTKConfigInfo.AccDataUint, r.ok ? r.acc : "G", 2), 0);
        EXPECT_EQ(TakePrinted(), r.ok ? "" : "##INSRTK DataUnit Set Err!!\r\n");
    }
}

// ---------------------------------------------------------------------------
// GNSS rate, rod and lever arms

TEST_F(Config, RateCodesAndDynamics)
{
    // Indexed by rate code, so code 2 means 5 Hz. RTKFreq holds the code and RTK_Frequency the
    // rate in hertz.
    const int hz[] = {1, 2, 5, 10, 20};
    const char *dyn[] = {"AUTO", "STATIC", "FOOT", "LAND", "AIR"};
    for (int f = 0; f < 5; f++) {
        // The loop index serves as both rate code and dynamics code, since each list has five
        // entries.
        RTKConfigforINSRTK((RTKFREQUENCY)f, (RTK_DYNAMICS)f);
        EXPECT_EQ(RTK_Frequency, hz[f]);
        EXPECT_EQ(RTKFreq, f);
        EXPECT_EQ(RTKDynamics, f);
        EXPECT_EQ(TakePrinted(), "##INSRTK RTKFreq: " + std::to_string(hz[f]) +
                                     " HZ\r\n##INSRTK RTKDynamics: " + dyn[f] + "\r\n");
    }
    RTKConfigforINSRTK((RTKFREQUENCY)7, DYNAMICS_FOOT);
    // An unknown code is still stored in RTKFreq; only the rate in hertz keeps its last good
    // value, 20 from the final turn of the loop. Code that reads RTKFreq has to expect values
    // outside the enum.
    EXPECT_EQ(RTKFreq, 7);
    EXPECT_EQ(RTK_Frequency, 20);
    EXPECT_EQ(TakePrinted(), "##INSRTK RTKFreq Set Err!\r\n##INSRTK RTKDynamics: FOOT\r\n");
    RTKConfigforINSRTK(RTK_5_HZ, (RTK_DYNAMICS)-1);
    // The dynamics code is stored in the same way, with the error text as the only sign that it is
    // unknown.
    EXPECT_EQ(RTKDynamics, -1);
    EXPECT_EQ(TakePrinted(), "##INSRTK RTKFreq: 5 HZ\r\n##INSRTK RTKDynamics Set Err\r\n");
}

// In ROD mode the length arrives in millimetres, is kept in metres and is subtracted from the ARP
// height: 1800 mm gives -0.038 - 1.8 = -1.838 for z in both ins and ins_sub. The accepted range is
// 0 to 100000 mm with both ends included. SurveyModel has to be ROD on entry, because in LASER
// mode the same call works on the laser arm.
TEST_F(Config, RodLengthInRodMode)
{
    LeverArm_ARP = CVect3(0.01, 0.02, -0.038);
    // The x and y values are odd on purpose for the comparison: they show that a new length moves
    // z alone and keeps a tip offset set earlier.
    ins.lvrPole = ins_sub.lvrPole = CVect3(0.005, 0.006, -1.0);
    const struct {
        int mm;
        bool ok;
    } rows[] = {{0, true}, {100000, true}, {1800, true}, {-1, false}, {100001, false}};
    for (const auto &r : rows) {
        const double before = CenteringRodLength;
        CenteringRodConfigure(r.mm);
        if (r.ok) {
            EXPECT_EQ(CenteringRodLength, r.mm / 1000.0);
            EXPECT_DOUBLE_EQ(ins.lvrPole.z, -0.038 - r.mm / 1000.0);
            EXPECT_DOUBLE_EQ(ins_sub.lvrPole.z, -0.038 - r.mm / 1000.0);
            EXPECT_EQ(TakePrinted(),
                      "##INSRTK Centering Rod Length: " + std::to_string(r.mm) + " mm\r\n");
        } else {
            EXPECT_EQ(CenteringRodLength, before);
            EXPECT_EQ(TakePrinted(), "##INSRTK Centering Rod Length Config Err!!\r\n");
        }
        EXPECT_EQ(ins.lvrPole.x, 0.005);
        EXPECT_EQ(ins_sub.lvrPole.y, 0.006);
    }
    int mm = 0;
    CenteringRodConfigure(1234);
    LogCenteringRodLength(&mm);
    EXPECT_EQ(mm, 1234);
}

// In LASER mode the same call takes a measured distance. Laser extends its arm downwards in z,
// -0.010 - 2.0 = -2.010, while Laser_Side extends it in y, 0.077 + 2.0 = 2.077. The rod length is
// left alone and nothing is printed.
TEST_F(Config, LaserDistanceInLaserMode)
{
    LeverArm_Laser = CVect3(0.051, 0.077, -0.010);
    INSRTKConfigInfo.SurveyModel = LASER;
    CenteringRodLength = 1.8;
    for (PARTNUMBER pn : {Laser_Side, Laser}) {
        INSRTKConfigInfo.PartNumber = pn;
        // The value 1.0 marks components that the call must not write, so the axis that is not
        // used can be checked afterwards.
        ins.lvrLaser = ins_sub.lvrLaser = CVect3(1.0, 1.0, 1.0);
        CenteringRodConfigure(2000);
        if (pn == Laser) {
            EXPECT_DOUBLE_EQ(ins.lvrLaser.z, -0.010 - 2.0);
            EXPECT_DOUBLE_EQ(ins_sub.lvrLaser.z, -0.010 - 2.0);
            EXPECT_EQ(ins.lvrLaser.y, 1.0);
        } else {
            EXPECT_DOUBLE_EQ(ins.lvrLaser.y, 0.077 + 2.0);
            EXPECT_DOUBLE_EQ(ins_sub.lvrLaser.y, 0.077 + 2.0);
            EXPECT_EQ(ins.lvrLaser.z, 1.0);
        }
        EXPECT_EQ(CenteringRodLength, 1.8);
        EXPECT_EQ(TakePrinted(), "");
    }
}

TEST_F(Config, LeverArmsEachOnTheirOwn)
{
    // The limit of 500 mm is itself refused while 499 passes with either sign. One bad component
    // rejects its arm, but the other arm is still stored.
    int gnss[3] = {10, 500, 20}, arp[3] = {-499, 499, -38};
    LeverArm_GNSS = CVect3(0.1, 0.1, 0.1);
    LeverArmConfigure(gnss, arp);
    EXPECT_EQ(TakePrinted(), "##LeverArm_GNSS Configure Err!!\r\n");
    EXPECT_EQ(LeverArm_GNSS.y, 0.1);
    EXPECT_DOUBLE_EQ(LeverArm_ARP.x, -0.499);
    EXPECT_DOUBLE_EQ(LeverArm_ARP.z, -0.038);
    int laser[3] = {-500, 0, 0};
    LeverArmLaserConfigure(laser);
    EXPECT_EQ(TakePrinted(), "##LeverArm_Laser Configure Err!!\r\n");
    // A null pointer counts as a bad arm and gives the error text for each.
    LeverArmConfigure(nullptr, nullptr);
    EXPECT_EQ(TakePrinted(), "##LeverArm_GNSS Configure Err!!\r\n##LeverArm_ARP Configure Err!!\r\n");

    // The printer gives back the millimetres, also below zero.
    int g2[3] = {-13, 1, 28}, a2[3] = {-21, -4, -91};
    LeverArmConfigure(g2, a2);
    int gOut[3], aOut[3];
    LogLeverArm(gOut, aOut);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(gOut[i], g2[i]);
        EXPECT_EQ(aOut[i], a2[i]);
    }
}

TEST_F(Config, InstallAngleAndImuOffset)
{
    // The offset t_b is worked out inside ConfigInstallAngle from the product and IMU model set at
    // that moment, so both have to be in place before the call.
    INSRTKConfigInfo.PartNumber = CUSTOMER_HARLO;
    INSRTKConfigInfo.ImuModel = SMI230;
    double deg[3] = {180.001, -90.0, 30.0};
    ConfigInstallAngle(deg);
    EXPECT_EQ(TakePrinted(), "##InstallAngle 180.0010, -90.0000, 30.0000\r\n");
    // The conversion is written as value / 180.0 * kPi because the results are compared for exact
    // equality. Another order of operations, or a constant with more digits than kPi, can differ
    // in the last bits and fail.
    const CVect3 rad(180.001 / 180.0 * kPi, -90.0 / 180.0 * kPi, 30.0 / 180.0 * kPi);
    EXPECT_EQ(Install_Angle.x, rad.x);
    const CMat3 C = a2mat(rad);
    EXPECT_EQ(Cib.m12, C.m12);
    // The offset is given in the IMU's own axes and turned by the installation matrix, so a new
    // angle also changes t_b for this product.
    const CVect3 tb = C * CVect3(-0.00169, 0.01385, 0.0008);
    EXPECT_DOUBLE_EQ(t_b.x, tb.x);
    EXPECT_DOUBLE_EQ(t_b.z, tb.z);
    double back[3];
    GetInstallAngle(back);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(back[i], deg[i], 1e-12);

    // Lever arms configured afterwards carry the offset.
    int g[3] = {0, 0, 0}, a[3] = {0, 0, 0};
    LeverArmConfigure(g, a);
    EXPECT_DOUBLE_EQ(LeverArm_GNSS.y, tb.y);

    // The limit of 180.001 degrees is inclusive. NaN has to be refused too, although it is neither
    // above nor below a limit, and a refused triple leaves the stored angles as they were.
    for (double badv : {180.002, -180.0011, (double)NAN}) {
        double bad[3] = {0.0, badv, 0.0};
        ConfigInstallAngle(bad);
        EXPECT_EQ(TakePrinted(), "##InstallAngle Config Err!!\r\n");
        EXPECT_EQ(Install_Angle.x, rad.x);
    }
    // Other products keep their offset.
    INSRTKConfigInfo.PartNumber = Vinto;
    double zero[3] = {0.0, 0.0, 0.0};
    // The zero angle is accepted, yet t_b keeps the rotated value. Had it been worked out again
    // without rotation, x would be -0.00169.
    ConfigInstallAngle(zero);
    EXPECT_DOUBLE_EQ(t_b.x, tb.x);
}

// ---------------------------------------------------------------------------
// Switches and thresholds

TEST_F(Config, Switches)
{
    // Each row pairs a setter with the global it controls, so a further on/off switch with the
    // same manner of printing needs just one more row.
    const struct {
        void (*set)(uint8_t);
        uint8_t *value;
        const char *off, *on, *err;
    } rows[] = {
        {INSRTKInitFast, &bInitFast, "##INSRTK InitFast is Disabled!!\r\n",
         "##INSRTK InitFast is Enabled!!\r\n", "##INSRTK InitFast Configure Err!!\r\n"},
        {INSRTKInitFast_Laser, &bInitFast_Laser, "##INSRTK InitFast_Laser is Disabled!!\r\n",
         "##INSRTK InitFast_Laser is Enabled!!\r\n", "##INSRTK InitFast_Laser Configure Err!!\r\n"},
        {INSRTKFreeAlignment, &bFreeAlignment, "##INSRTK Free Alignment is Disabled!!\r\n",
         "##INSRTK Free Alignment is Enabled!!\r\n", "##INSRTK Free Alignment Config Err!!\r\n"},
    };
    for (const auto &r : rows) {
        r.set(1);
        EXPECT_EQ(*r.value, 1);
        EXPECT_EQ(TakePrinted(), r.on);
        r.set(0);
        EXPECT_EQ(*r.value, 0);
        EXPECT_EQ(TakePrinted(), r.off);
        // The switches take exactly 0 and 1. Since the flag is 0 at this point, a setter that
        // treated any nonzero value as on would fail here.
        r.set(2);
        EXPECT_EQ(*r.value, 0);
        EXPECT_EQ(TakePrinted(), r.err);
    }
    uint8_t on;
    GetFreeAlignmentConfig(&on);
    EXPECT_EQ(on, 0);
}

// Enabling free alignment overwrites the heading and attitude limits with 2.8 and 1.8 and leaves
// fast initialisation on. Disabling it does not bring back the earlier 1.0 and 1.2, so a caller
// who wants those has to configure them again.
TEST_F(Config, FreeAlignmentWidensTheRodLimits)
{
    SPAttitudeTHConfigure(1.0, 1.2);
    INSRTKFreeAlignment(1);
    uint8_t fast;
    double h, a;
    GetInitFastConfig(&fast, &h, &a);
    EXPECT_EQ(fast, 1);
    EXPECT_EQ(h, 2.8);
    EXPECT_EQ(a, 1.8);
    INSRTKFreeAlignment(0);
    GetInitFastConfig(&fast, &h, &a);
    EXPECT_EQ(h, 2.8);
    EXPECT_EQ(a, 1.8);
}

// Heading and attitude limits are checked one by one, so a good value is stored even when its
// partner is refused. The range excludes 0 and includes 5.001. The laser limits are a separate
// pair with their own texts.
TEST_F(Config, AttitudeLimits)
{
    SPAttitudeTHConfigure(5.001, 0.0);
    uint8_t fast;
    double h, a;
    GetInitFastConfig(&fast, &h, &a);
    EXPECT_EQ(h, 5.001);
    // The refused zero leaves the start value of 1.5.
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(TakePrinted(), "##SPAttTH Configure Err!!\r\n");
    SPAttitudeTHConfigure(5.0011, NAN);
    EXPECT_EQ(TakePrinted(), "##SPHeadingTH Configure Err!!\r\n##SPAttTH Configure Err!!\r\n");

    SPAttitudeTH_LaserConfigure(-1.0, 0.5);
    GetInitFast_LaserConfig(&fast, &h, &a);
    EXPECT_EQ(fast, 0);
    EXPECT_EQ(h, 1.5);
    EXPECT_EQ(a, 0.5);
    EXPECT_EQ(TakePrinted(), "##SPHeadingTH_Laser Configure Err!!\r\n");
    SPAttitudeTH_LaserConfigure(2.0, 6.0);
    EXPECT_EQ(TakePrinted(), "##SPAttTH_Laser Configure Err!!\r\n");
}

// The three counts are checked separately. The first accepts 10 and refuses 0, the second accepts
// 7 and refuses 11, and the third accepts 30 and refuses 31. Refused counts keep their last value,
// so the first call moves 4, 4, 5 to 4, 7, 5 and the second moves that to 10, 7, 30.
TEST_F(Config, ShakeAndRotationCounts)
{
    uint8_t s, r, w;
    GetShakeRotationTHConfigure(&s, &r, &w);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(w, 5);
    ShakeRotationTHConfigure(0, 7, 31);
    GetShakeRotationTHConfigure(&s, &r, &w);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(TakePrinted(), "##ShakeCountTH Configure Err!!\r\n##ShakeCountOnceTH Configure Err!!\r\n");
    ShakeRotationTHConfigure(10, 11, 30);
    GetShakeRotationTHConfigure(&s, &r, &w);
    EXPECT_EQ(s, 10);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(TakePrinted(), "##RotCountTH Configure Err!!\r\n");
}

// ---------------------------------------------------------------------------
// Rod-tip offset and misalignment, revision

TEST_F(Config, RodTipOffset)
{
    Pole_XYConfig(1, 0.1005, 0.0);
    EXPECT_EQ(bPole_XYConfig, 1);
    EXPECT_EQ(PoleX_Config, 0.1005);
    EXPECT_EQ(TakePrinted(), "##Pole_XY Config OK!\r\n");
    // A refused offset also switches the feature off: the flag drops to 0 while the old 0.1005
    // stays stored. Readers therefore have to look at the flag before they use the value.
    Pole_XYConfig(1, 0.101, 0.0);
    EXPECT_EQ(bPole_XYConfig, 0);
    EXPECT_EQ(PoleX_Config, 0.1005);
    EXPECT_EQ(TakePrinted(), "##Pole_XY Configure Err!!\r\n");
    Pole_XYConfig(1, 0.0, NAN);
    EXPECT_EQ(bPole_XYConfig, 0);
    EXPECT_EQ(TakePrinted(), "##Pole_XY Configure Err!!\r\n");
    // A flag other than 1 is stored as it is and the two numbers are ignored without a range
    // check, so even 5.0 raises no error.
    Pole_XYConfig(2, 5.0, 5.0);
    EXPECT_EQ(bPole_XYConfig, 2);
    EXPECT_EQ(PoleX_Config, 0.1005);
    EXPECT_EQ(TakePrinted(), "");

    MisAngle_XYConfig(1, 1.99, -1.99);
    EXPECT_EQ(bMisAngle_XYConfig, 1);
    EXPECT_EQ(MisAngleY_Config, -1.99);
    // The misalignment pair follows the same pattern with an exclusive limit of 2 and prints
    // nothing, so the cleared flag is the only sign of a refusal.
    MisAngle_XYConfig(1, 2.0, 0.0);
    EXPECT_EQ(bMisAngle_XYConfig, 0);
    EXPECT_EQ(MisAngleX_Config, 1.99);
    EXPECT_EQ(TakePrinted(), "");

    ConfigMisAngle_Est(1);
    uint8_t on;
    GetMisAngle_EstConfig(&on);
    EXPECT_EQ(on, 1);
    // Here an unknown value is ignored and the switch stays on, unlike the flags above, which
    // store it.
    ConfigMisAngle_Est(5);
    GetMisAngle_EstConfig(&on);
    EXPECT_EQ(on, 1);
    ConfigMisAngle_Est(0);
    GetMisAngle_EstConfig(&on);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(TakePrinted(), "");
}

TEST_F(Config, EstimatedResultsThroughTheGetters)
{
    // The globals are written directly in place of a finished estimate. The getters hand over the
    // flag and the pair without changing units or sign.
    bINSRTK_PoleXY_Valid = 1;
    INSRTK_Pole_X = 0.012;
    INSRTK_Pole_Y = -0.034;
    bINSRTK_MisAngleXY_Valid = 1;
    INSRTK_MisAngle_X = 0.5;
    INSRTK_MisAngle_Y = -0.25;
    uint8_t v;
    double x, y;
    GetPole_XYforSave(&v, &x, &y);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(x, 0.012);
    EXPECT_EQ(y, -0.034);
    GetMisAngle_XYforSave(&v, &x, &y);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, -0.25);
}

TEST_F(Config, RevisionIsEighteenBytes)
{
    char buf[32];
    // The pattern fills the buffer beyond the text, so a write past the terminator shows up. The
    // text has 17 characters, which makes 18 bytes the least a caller may pass.
    memset(buf, 0x55, sizeof buf);
    GetDRRevision(buf);
    EXPECT_STREQ(buf, "2.3.004.03.251211");
    EXPECT_EQ(buf[17], '\0');
    for (size_t i = 18; i < sizeof buf; i++)
        EXPECT_EQ(buf[i], 0x55) << i;
}

TEST_F(Config, SilentAtTraceLevelZero)
{
    // This overrides the level from SetUp. The calls below mix accepted and refused input, since
    // both kinds print at level 1, and a single check at the end covers them all.
    INSRTK_DebugOut = 0;
    INSRTKCONFIGINFO info = baseInfo(0x0333);
    info.PartNumber = (PARTNUMBER)99;
    info.InitINSRTKBias[0][0] = 1.0;
    INSRTKConfigure(&info);
    RTKConfigforINSRTK((RTKFREQUENCY)9, (RTK_DYNAMICS)9);
    RTKConfigforINSRTK(RTK_5_HZ, DYNAMICS_FOOT);
    CenteringRodConfigure(-5);
    CenteringRodConfigure(1500);
    LeverArmConfigure(nullptr, nullptr);
    double deg[3] = {500.0, 0.0, 0.0};
    ConfigInstallAngle(deg);
    INSRTKInitFast(3);
    INSRTKFreeAlignment(1);
    SPAttitudeTHConfigure(0.0, 0.0);
    ShakeRotationTHConfigure(0, 0, 0);
    Pole_XYConfig(1, 1.0, 1.0);
    Pole_XYConfig(1, 0.0, 0.0);
    INSRTKConfigInfo.PartNumber = Laser;
    SetINSRTK_LaserModel(LASER);
    EXPECT_EQ(TakePrinted(), "");
}

// ---------------------------------------------------------------------------
// Measuring point, laser and cameras

TEST_F(Config, SurveyModelSwitch)
{
    const char *names[] = {"Laser", "Laser_Side", "Laser_Camera", "Laser_Camera2", "Lundra",
                           "Pavesk"};
    const PARTNUMBER parts[] = {Laser, Laser_Side, Laser_Camera, Laser_Camera2, Lundra, Pavesk};
    // Going back to ROD without fast initialisation requests a restart, which would break the
    // ResetSINSLogic check after the loop.
    bInitFast = 1;
    for (int i = 0; i < 6; i++) {
        INSRTKConfigInfo.PartNumber = parts[i];
        INSRTKConfigInfo.SurveyModel = ROD;
        SetINSRTK_LaserModel(LASER);
        EXPECT_EQ(INSRTKConfigInfo.SurveyModel, LASER);
        EXPECT_EQ(TakePrinted(), std::string("##INSRTK SurveyModel: ") + names[i] + "\r\n");
        // Selecting the model already in use is no change and prints nothing.
        SetINSRTK_LaserModel(LASER);
        EXPECT_EQ(TakePrinted(), "");
        SetINSRTK_LaserModel(ROD);
        EXPECT_EQ(INSRTKConfigInfo.SurveyModel, ROD);
        EXPECT_EQ(TakePrinted(), std::string("##INSRTK SurveyModel: ") + names[i] + "_Rod\r\n");
        SetINSRTK_LaserModel((SURVEYMODEL)2);
        EXPECT_EQ(INSRTKConfigInfo.SurveyModel, ROD);
    }
    EXPECT_EQ(ResetSINSLogic, 0);
    // These products have no laser mode, so the request is dropped silently and SurveyModel keeps
    // the ROD left by the loop.
    for (PARTNUMBER pn : {MARLO, Vinto, CUSTOMER_HARLO}) {
        INSRTKConfigInfo.PartNumber = pn;
        SetINSRTK_LaserModel(LASER);
        EXPECT_EQ(INSRTKConfigInfo.SurveyModel, ROD);
        EXPECT_EQ(TakePrinted(), "");
    }
}

// With fast initialisation on, a switch back to the rod carries on without a restart. The
// configured tip offset is written to x and y of both lvrPole vectors at once, and z keeps the rod
// length.
TEST_F(Config, BackToRodModeWithFastInitialisation)
{
    INSRTKConfigInfo.PartNumber = Laser_Side;
    INSRTKConfigInfo.SurveyModel = LASER;
    bInitFast = 1;
    Pole_XYConfig(1, 0.02, -0.01);
    // Removes the confirmation printed by Pole_XYConfig, so the last check sees the text of the
    // switch alone.
    TakePrinted();
    ins.lvrPole = ins_sub.lvrPole = CVect3(0.0, 0.0, -1.8);
    SetINSRTK_LaserModel(ROD);
    EXPECT_EQ(ins.lvrPole.x, 0.02);
    EXPECT_EQ(ins.lvrPole.y, -0.01);
    EXPECT_EQ(ins_sub.lvrPole.x, 0.02);
    EXPECT_EQ(ins_sub.lvrPole.y, -0.01);
    EXPECT_EQ(ins.lvrPole.z, -1.8);
    EXPECT_EQ(ResetSINSLogic, 0);
    EXPECT_EQ(TakePrinted(), "##INSRTK SurveyModel: Laser_Side_Rod\r\n");
}

// Without fast initialisation the switch only raises ResetSINSLogic and leaves lvrPole untouched:
// x is still 0.0 although 0.02 is configured.
TEST_F(Config, BackToRodModeWithoutFastInitialisationRestarts)
{
    INSRTKConfigInfo.PartNumber = Laser_Side;
    INSRTKConfigInfo.SurveyModel = LASER;
    bInitFast = 0;
    Pole_XYConfig(1, 0.02, -0.01);
    TakePrinted();
    ins.lvrPole = CVect3(0.0, 0.0, -1.8);
    SetINSRTK_LaserModel(ROD);
    EXPECT_EQ(ResetSINSLogic, 1);
    EXPECT_EQ(ins.lvrPole.x, 0.0);
    EXPECT_EQ(TakePrinted(), "##INSRTK SurveyModel: Laser_Side_Rod\r\n");
}

TEST_F(Config, LaserMisAngles)
{
    double deg[2] = {4.99, -4.99};
    ConfigLaserMisAngle(deg);
    EXPECT_EQ(LaserMisAngle_Config[0], 4.99 / 180.0 * kPi);
    double back[2];
    LogLaserMisAngleConfig(back);
    EXPECT_NEAR(back[0], 4.99, 1e-12);
    EXPECT_NEAR(back[1], -4.99, 1e-12);
    // The limit of 5 degrees is exclusive, and the pair is stored whole or not at all: {0.0, -5.0}
    // must not put its valid zero into the first entry.
    for (auto bad : {std::pair<double, double>{5.0, 0.0}, {0.0, -5.0}, {NAN, 0.0}}) {
        double b[2] = {bad.first, bad.second};
        ConfigLaserMisAngle(b);
        EXPECT_EQ(LaserMisAngle_Config[0], 4.99 / 180.0 * kPi);
        EXPECT_EQ(LaserMisAngle_Config[1], -4.99 / 180.0 * kPi);
    }
    EXPECT_EQ(TakePrinted(), "");

    ConfigLaserMisAngleEst(1);
    uint8_t on;
    GetLaserMisAngleEstConfig(&on);
    EXPECT_EQ(on, 1);
    ConfigLaserMisAngleEst(2);
    GetLaserMisAngleEstConfig(&on);
    EXPECT_EQ(on, 1);
    ConfigLaserMisAngleEst(0);
    GetLaserMisAngleEstConfig(&on);
    EXPECT_EQ(on, 0);

    bLaserMisAngle_Valid = 1;
    // The estimates pass through this getter unchanged, whereas LogLaserMisAngleConfig converts
    // from radians to degrees.
    LaserMisAngle[0] = 1.25;
    LaserMisAngle[1] = -0.5;
    uint8_t valid;
    double saved[2];
    GetLaserMisAngleforSave(&valid, saved);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(saved[0], 1.25);
    EXPECT_EQ(saved[1], -0.5);
}

// Both calls take latitude and longitude in degrees and height in metres, but they convert with
// different constants. The comparisons are exact, so each expected value has to keep the form of
// its own call; exchanging them would change the last bits.
TEST_F(Config, KnownPoints)
{
    double p[3] = {30.5, -120.25, 45.0};
    ConfigMisAngleEst_MeasPoint(p);
    EXPECT_EQ(mainloop.MisAngleMeasPoint.x, 30.5 / 180.0 * kPi);
    EXPECT_EQ(mainloop.MisAngleMeasPoint.y, -120.25 / 180.0 * kPi);
    EXPECT_EQ(mainloop.MisAngleMeasPoint.z, 45.0);
    SetMeasPointforDebug(p);
    EXPECT_EQ(mainloop.RefPointPos.x, 30.5 * 0.017453292519943295);
    EXPECT_EQ(mainloop.RefPointPos.y, -120.25 * 0.017453292519943295);
    EXPECT_EQ(mainloop.RefPointPos.z, 45.0);
}

// Start values are read before anything is set. Pixel positions have no range check, so negative
// and very large ones come back as given.
TEST_F(Config, PixelsAndCameras)
{
    int u, v;
    double d;
    GetRodPoint_Pixel(&u, &v);
    EXPECT_EQ(u, 184);
    EXPECT_EQ(v, 251);
    GetLaser_Pixel(&u, &v, &d);
    EXPECT_EQ(u, 812);
    EXPECT_EQ(v, 572);
    EXPECT_EQ(d, 2.79);
    ConfigRodPoint_Pixel(-3, 5000);
    GetRodPoint_Pixel(&u, &v);
    EXPECT_EQ(u, -3);
    EXPECT_EQ(v, 5000);
    ConfigLaser_Pixel(1, 2, 3.5);
    GetLaser_Pixel(&u, &v, &d);
    EXPECT_EQ(u, 1);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(d, 3.5);

    int size[2];
    double in[4], ex[6];
    LogCameraB_InExtrinsicConfig(size, in, ex);
    EXPECT_EQ(size[0], 640);
    EXPECT_EQ(size[1], 480);
    EXPECT_EQ(in[0], 703.2);
    // Of the six extrinsic values the first three are angles, held in radians and returned in
    // degrees, hence the tolerance. The last three are returned exactly as stored.
    EXPECT_NEAR(ex[1], -170.0, 1e-12);
    EXPECT_NEAR(ex[2], -90.0, 1e-12);
    EXPECT_EQ(ex[3], 0.032);
    EXPECT_EQ(CameraB_Extrinsic_Config[1], -170.0 / 180.0 * kPi);

    int s2[2] = {1920, 1080};
    double in2[4] = {1000.0, 1001.0, 960.0, 540.0};
    double ex2[6] = {-90.0, 0.0, 0.0, 0.1, 0.2, 0.3};
    ConfigCameraS_InExtrinsic(s2, in2, ex2);
    EXPECT_EQ(CameraS_Extrinsic_Config[0], -90.0 / 180.0 * kPi);
    LogCameraS_InExtrinsicConfig(size, in, ex);
    EXPECT_EQ(size[0], 1920);
    EXPECT_EQ(in[3], 540.0);
    EXPECT_NEAR(ex[0], -90.0, 1e-12);
    EXPECT_EQ(ex[1], 0.0);
    EXPECT_EQ(ex[2], 0.0);
    EXPECT_EQ(ex[5], 0.3);
    EXPECT_EQ(TakePrinted(), "");
}
