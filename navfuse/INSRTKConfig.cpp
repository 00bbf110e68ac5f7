// General configuration of the tilt-compensation logic: the globals and the
// exported setters, getters and printers. Every exported call holds the
// library lock; the library's own calls use the unlocked bodies.
#include "INSRTKConfig.h"

#include <math.h>
#include <string.h>

#include "NavLock.h"
#include "SINS.h"
#include "SINSLogic.h"
#include "navfuse_export.h"

// Defaults that hold until INSRTKConfigure replaces them: an empty mask, zero biases, both sensors
// read as right/forward/up, rates in DEG and accelerations in G.
INSRTKCONFIGINFO INSRTKConfigInfo = {
    0, {{0, 0, 0}, {0, 0, 0}}, CUSTOMER_HARLO, SMI230, Zelna, ROD, "RFU", "RFU", "DEG", "G"};

// In metres, while the exported setter and printer work in whole millimetres.
double CenteringRodLength = 1.8;
RTKFREQUENCY RTKFreq = RTK_5_HZ;
RTK_DYNAMICS RTKDynamics = DYNAMICS_FOOT;
// The rate in hertz that belongs to RTKFreq; the two defaults have to agree, here RTK_5_HZ and 5.
int RTK_Frequency = 5;

uint8_t bInitFast = 1;
uint8_t bInitFast_Laser = 0;
uint8_t bFreeAlignment = 0;
double SPHeadingTH_Config = 1.5, SPAttTH_Config = 1.5;
double SPHeadingTH_Laser_Config = 1.5, SPAttTH_Laser_Config = 1.5;
uint8_t ShakeCountTH_Config = 4, RotCountTH_Config = 4, ShakeCountOnceTH_Config = 5;

// In metres and already shifted by t_b; storeLeverArm adds the shift and LogLeverArm takes it off
// again.
CVect3 LeverArm_GNSS, LeverArm_ARP, LeverArm_Laser;
// t_b is t_i turned through Cib. ConfigInstallAngle sets both together, so neither should be
// changed alone.
CVect3 t_i, t_b;
CVect3 Install_Angle;
CMat3 Cib(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);

uint8_t bPole_XYConfig = 0;
double PoleX_Config = 0.0, PoleY_Config = 0.0;
uint8_t bMisAngle_XYConfig = 0;
double MisAngleX_Config = 0.0, MisAngleY_Config = 0.0;
uint8_t bMisAngleXY_Est = 0;

// The values GetPole_XYforSave hands out. They are separate from the configured offsets above,
// which Pole_XYConfig writes.
uint8_t bINSRTK_PoleXY_Valid = 0;
double INSRTK_Pole_X = 0.0, INSRTK_Pole_Y = 0.0;
uint8_t bINSRTK_MisAngleXY_Valid = 0;
double INSRTK_MisAngle_X = 0.0, INSRTK_MisAngle_Y = 0.0;

namespace {

const double kPi = 3.14159265358979;

// Indexed by the numeric part number, so the order must follow the enumeration and CUSTOMER_HARLO
// must stay last: INSRTKConfigure uses it as the upper bound of the index.
const char *const kPartNames[] = {
    "Crale",  "Vinto",        "Laser",         "QuarvelPLUS", "MARLO",  "Quenn",
    "OMRIK",  "Wexo",         "Laser_Side",    "Pyrr",        "Laser_Camera",
    "Laser_Camera2",          "Lundra",        "Sivrek",      "Pavesk", "CUSTOMER",
    "CUSTOMER_HARLO"};
const char *const kImuNames[] = {"SMI130_SCA3300", "SMI230", "ICM42688", "ICM42688_500",
                                 "SCA1633"};
const char *const kDynamicsNames[] = {"AUTO", "STATIC", "FOOT", "LAND", "AIR"};
// Indexed by RTKFREQUENCY: RTK_5_HZ picks 5 and RTK_20_HZ, the last index allowed, picks 20.
const int kRtkHz[] = {1, 2, 5, 10, 20};

// The exponent bits all ones and a mantissa that is not zero.
int isNaN(double v)
{
    // The bits are copied out with memcpy because reading a double through an integer pointer
    // breaks the aliasing rules. An integer test also survives compiler options that assume NaN
    // never occurs.
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return ((b >> 52) & 0x7ff) == 0x7ff && (b & 0xfffffffffffffull) != 0;
}

// 1 for +inf, -1 for -inf, else 0.
int isInf(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    // Masking off the top bit drops the sign, so both infinities meet the same pattern; the sign
    // is looked at only afterwards.
    if ((b & 0x7fffffffffffffffull) != 0x7ff0000000000000ull)
        return 0;
    return (b >> 63) ? -1 : 1;
}

// Three biases, each finite and within +-limit (equal passes).
bool biasRowOk(const double *row, double limit)
{
    // The NaN test is needed on its own: fabs(NaN) > limit is false, so the range test alone would
    // let a NaN through.
    for (int i = 0; i < 3; i++)
        if (isNaN(row[i]) || isInf(row[i]) || fabs(row[i]) > limit)
            return false;
    return true;
}

// Three letters that name the right/left, forward/back and up/down axes once
// each, followed by the terminating zero of the field.
bool axisTextOk(const char (&t)[4])
{
    // One flag for each axis pair. "RFU" sets all three and passes; "RLU" fails at its second
    // letter because R and L share axis 0. A text that is too short fails in the default case, on
    // its zero byte.
    bool seen[3] = {false, false, false};
    for (int i = 0; i < 3; i++) {
        int a;
        switch (t[i]) {
        case 'R': case 'L': a = 0; break;
        case 'F': case 'B': a = 1; break;
        case 'U': case 'D': a = 2; break;
        default: return false;
        }
        if (seen[a])
            return false;
        seen[a] = true;
    }
    return t[3] == '\0';
}

template <size_t N>
bool textIs(const char (&field)[N], const char *want)
{
    // Compared within the field: the wanted text and its zero must fill it
    // up to the zero, so no compare runs past the field.
    size_t n = strlen(want);
    // n < N leaves room for the zero, so n + 1 bytes stay inside the field. Comparing the zero as
    // well makes this an exact match: "DEG" compares four bytes, and "DEGX" would fail on the
    // last.
    return n < N && memcmp(field, want, n + 1) == 0;
}

void say(const char *text)
{
    // Silent unless debug output is on. The text goes through "%s", so a percent sign in it is not
    // taken as a format.
    if (INSRTK_DebugOut)
        InsRTK_printf("%s", text);
}

// mm strictly between -500 and 500 stored as metres plus the IMU offset;
// false, with the lever arm unchanged, otherwise.
bool storeLeverArm(CVect3 *arm, const int *mm)
{
    if (!mm)
        return false;
    // All three components are checked before anything is stored, so an arm is never half updated.
    for (int i = 0; i < 3; i++)
        if (mm[i] <= -500 || mm[i] >= 500)
            return false;
    // The offset is added with the value t_b has now; a later change of t_b does not move an arm
    // already stored. The install angle therefore has to be set before the lever arms. With t_b.x
    // = -0.026, an input of 100 mm is stored as 0.074 m.
    arm->SetValue(mm[0] / 1000.0 + t_b.x, mm[1] / 1000.0 + t_b.y, mm[2] / 1000.0 + t_b.z);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Product, IMU and GNSS rate

NAVFUSE_API void INSRTKConfigure(INSRTKCONFIGINFO *info)
{
    if (!info)
        return;
    NavLock lock;
    INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    // Each bit opts one group in. A group without its bit, or one that fails its check, keeps its
    // former value, and the other groups are still handled.
    const uint32_t mask = info->nConfig;
    cfg.nConfig = mask;
    if (mask & CONFIG_GYROBIAS) {
        // 3000 degrees per hour written as a rate per second: 3000 / 3600 = 0.8333 degrees per
        // second, scaled by glv.deg.
        if (biasRowOk(info->InitINSRTKBias[0], glv.deg * 3000.0 / 3600.0))
            memcpy(cfg.InitINSRTKBias[0], info->InitINSRTKBias[0], sizeof cfg.InitINSRTKBias[0]);
        else
            say("##INSRTK Config Gyro Bias Err!!\r\n");
    }
    if (mask & CONFIG_ACCBIAS) {
        if (biasRowOk(info->InitINSRTKBias[1], 0.3))
            memcpy(cfg.InitINSRTKBias[1], info->InitINSRTKBias[1], sizeof cfg.InitINSRTKBias[1]);
        else
            say("##INSRTK Config Acc Bias Err!!\r\n");
    }
    if (mask & CONFIG_PARTNUMBER) {
        // The unsigned cast turns a negative value into a very large one, so a single compare
        // bounds the table index on both sides.
        const uint32_t pn = (uint32_t)info->PartNumber;
        if (pn <= (uint32_t)CUSTOMER_HARLO) {
            cfg.PartNumber = info->PartNumber;
            if (INSRTK_DebugOut)
                InsRTK_printf("##INSRTK PartNumber: %s\r\n", kPartNames[pn]);
        } else {
            say("##INSRTK PartNumber Set Err!!\r\n");
        }
    }
    if (mask & CONFIG_IMUMODEL) {
        const uint32_t im = (uint32_t)info->ImuModel;
        if (im <= (uint32_t)SCA1633) {
            cfg.ImuModel = info->ImuModel;
            if (INSRTK_DebugOut)
                InsRTK_printf("##INSRTK ImuModel: %s\r\n", kImuNames[im]);
        } else {
            say("##INSRTK ImuModel Set Err!!\r\n");
        }
    }
    if (mask & CONFIG_IMUAXIALDIRECTION) {
        // An unmapped axis would leave a sample component at zero: only
        // complete axis texts are taken.
        if (axisTextOk(info->GyroAxialDirection) && axisTextOk(info->AccAxialDirection)) {
            memcpy(cfg.GyroAxialDirection, info->GyroAxialDirection, 4);
            memcpy(cfg.AccAxialDirection, info->AccAxialDirection, 4);
        } else {
            say("##INSRTK AxialDirection Set Err!!\r\n");
        }
    }
    if (mask & CONFIG_IMUDATAUNIT) {
        const bool gyroOk = textIs(info->GyroDataUint, "DEG") || textIs(info->GyroDataUint, "RAD");
        const bool accOk = textIs(info->AccDataUint, "G") || textIs(info->AccDataUint, "M");
        // The units are also taken only as a pair; a valid gyro unit is dropped when the
        // accelerometer unit is unknown.
        if (gyroOk && accOk) {
            memcpy(cfg.GyroDataUint, info->GyroDataUint, 4);
            // Two bytes are the single letter and its zero; textIs has already confirmed both.
            memcpy(cfg.AccDataUint, info->AccDataUint, 2);
        } else {
            say("##INSRTK DataUnit Set Err!!\r\n");
        }
    }
    // These two have no mask bit and are set on every call, so the caller must always fill them
    // in. Any value other than Ombra or LASER falls back to Zelna or ROD.
    cfg.GnssModel = info->GnssModel == Ombra ? Ombra : Zelna;
    cfg.SurveyModel = info->SurveyModel == LASER ? LASER : ROD;
}

NAVFUSE_API void RTKConfigforINSRTK(RTKFREQUENCY freq, RTK_DYNAMICS dyn)
{
    NavLock lock;
    RTKFreq = freq;
    RTKDynamics = dyn;
    const uint32_t f = (uint32_t)freq, d = (uint32_t)dyn;
    if (f <= (uint32_t)RTK_20_HZ) {
        // Looked up only after the bound check, which keeps the index inside the five entries.
        RTK_Frequency = kRtkHz[f];
        if (INSRTK_DebugOut)
            InsRTK_printf("##INSRTK RTKFreq: %d HZ\r\n", RTK_Frequency);
    } else {
        say("##INSRTK RTKFreq Set Err!\r\n");
    }
    if (d <= (uint32_t)DYNAMICS_AIR) {
        if (INSRTK_DebugOut)
            InsRTK_printf("##INSRTK RTKDynamics: %s\r\n", kDynamicsNames[d]);
    } else {
        say("##INSRTK RTKDynamics Set Err\r\n");
    }
}

// ---------------------------------------------------------------------------
// Rod and lever arms

void CenteringRodConfigure_NoLock(int length_mm)
{
    // Both ends are accepted, so the range runs from 0 to 100 m; it has to cover laser distances
    // as well as rods.
    if (length_mm < 0 || length_mm > 100000) {
        say("##INSRTK Centering Rod Length Config Err!!\r\n");
        return;
    }
    const double d = length_mm / 1000.0;
    if (INSRTKConfigInfo.SurveyModel == ROD) {
        // Only rod mode changes this length, so LogCenteringRodLength keeps reporting the last rod
        // while laser distances come in.
        CenteringRodLength = d;
        // The tip lies d below the ARP point along z: an ARP z of 0.1 m and a 1800 mm rod give
        // -1.7 m. The arm is computed from LeverArm_ARP as it stands, so that has to be configured
        // first. ins and ins_sub get the same value to stay in step.
        ins.lvrPole.z = LeverArm_ARP.z - d;
        ins_sub.lvrPole.z = LeverArm_ARP.z - d;
        if (INSRTK_DebugOut)
            InsRTK_printf("##INSRTK Centering Rod Length: %d mm\r\n", length_mm);
    } else if (INSRTKConfigInfo.SurveyModel == LASER) {
        // d is the measured laser distance: the bottom laser points down,
        // every other laser forward.
        if (INSRTKConfigInfo.PartNumber == Laser) {
            ins.lvrLaser.z = LeverArm_Laser.z - d;
            ins_sub.lvrLaser.z = LeverArm_Laser.z - d;
        } else {
            ins.lvrLaser.y = LeverArm_Laser.y + d;
            ins_sub.lvrLaser.y = LeverArm_Laser.y + d;
        }
    }
}

NAVFUSE_API void CenteringRodConfigure(int length_mm)
{
    NavLock lock;
    CenteringRodConfigure_NoLock(length_mm);
}

NAVFUSE_API void LogCenteringRodLength(int *length_mm)
{
    if (!length_mm)
        return;
    // The cast truncates, so adding 0.5 gives the nearest millimetre: 1.8 m gives 1800. This works
    // for lengths that are not negative, and the setter refuses negative ones.
    NavLock lock;
    *length_mm = (int)(CenteringRodLength * 1000.0 + 0.5);
}

// The two arms are judged separately: a null or out-of-range GNSS arm is reported and kept as it
// was, while the ARP arm is still stored.
void LeverArmConfigure_NoLock(const int *gnss_mm, const int *arp_mm)
{
    if (!storeLeverArm(&LeverArm_GNSS, gnss_mm))
        say("##LeverArm_GNSS Configure Err!!\r\n");
    if (!storeLeverArm(&LeverArm_ARP, arp_mm))
        say("##LeverArm_ARP Configure Err!!\r\n");
}

void LeverArmLaserConfigure_NoLock(const int *laser_mm)
{
    if (!storeLeverArm(&LeverArm_Laser, laser_mm))
        say("##LeverArm_Laser Configure Err!!\r\n");
}

NAVFUSE_API void LeverArmConfigure(int *gnss_mm, int *arp_mm)
{
    NavLock lock;
    LeverArmConfigure_NoLock(gnss_mm, arp_mm);
}

NAVFUSE_API void LeverArmLaserConfigure(int *laser_mm)
{
    NavLock lock;
    LeverArmLaserConfigure_NoLock(laser_mm);
}

// Whole millimetres, rounded to the nearest (also below zero).
static int toMm(double m)
{
    // A plain cast would cut towards zero and turn -0.0259999 m into -25; lround gives -26.
    return (int)lround(m * 1000.0);
}

NAVFUSE_API void LogLeverArm(int *gnss_mm, int *arp_mm)
{
    NavLock lock;
    // Taking t_b off returns the figures the caller passed in, as long as t_b has not changed
    // since: 0.074 m with t_b.x = -0.026 reads back as 100 mm.
    const CVect3 g = LeverArm_GNSS - t_b, a = LeverArm_ARP - t_b;
    if (gnss_mm) {
        gnss_mm[0] = toMm(g.x);
        gnss_mm[1] = toMm(g.y);
        gnss_mm[2] = toMm(g.z);
    }
    if (arp_mm) {
        arp_mm[0] = toMm(a.x);
        arp_mm[1] = toMm(a.y);
        arp_mm[2] = toMm(a.z);
    }
}

NAVFUSE_API void ConfigInstallAngle(double *deg)
{
    if (!deg)
        return;
    NavLock lock;
    // Written as a negated range test so that a NaN, which fails both compares, is refused too.
    // The extra 0.001 admits 180 degrees with a little rounding error. All three angles are
    // checked before any is stored.
    for (int i = 0; i < 3; i++)
        if (!(deg[i] >= -180.001 && deg[i] <= 180.001)) {
            say("##InstallAngle Config Err!!\r\n");
            return;
        }
    Install_Angle.SetValue(deg[0] / 180.0 * kPi, deg[1] / 180.0 * kPi, deg[2] / 180.0 * kPi);
    // Cib must be renewed before the products below, which turn the IMU offset with it.
    Cib = a2mat(Install_Angle);
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    // Only these two pairings of IMU and part number have an offset here; for others t_i and t_b
    // stay as they are. The model and part number must therefore be configured before this call.
    if (cfg.ImuModel == SMI230 && cfg.PartNumber == CUSTOMER) {
        t_i = CVect3(-0.026, 0.0168, 0.0002);
        t_b = Cib * t_i;
    } else if (cfg.ImuModel == SMI230 && cfg.PartNumber == CUSTOMER_HARLO) {
        t_i = CVect3(-0.00169, 0.01385, 0.0008);
        t_b = Cib * t_i;
    }
    if (INSRTK_DebugOut)
        InsRTK_printf("##InstallAngle %.4f, %.4f, %.4f\r\n", deg[0], deg[1], deg[2]);
}

NAVFUSE_API void GetInstallAngle(double *deg)
{
    if (!deg)
        return;
    NavLock lock;
    deg[0] = Install_Angle.x / kPi * 180.0;
    deg[1] = Install_Angle.y / kPi * 180.0;
    deg[2] = Install_Angle.z / kPi * 180.0;
}

// ---------------------------------------------------------------------------
// Switches and thresholds

NAVFUSE_API void INSRTKInitFast(uint8_t on)
{
    NavLock lock;
    // Only 0 and 1 are accepted; anything else leaves the switch as it was.
    if (on > 1) {
        say("##INSRTK InitFast Configure Err!!\r\n");
        return;
    }
    bInitFast = on;
    say(on ? "##INSRTK InitFast is Enabled!!\r\n" : "##INSRTK InitFast is Disabled!!\r\n");
}

NAVFUSE_API void INSRTKInitFast_Laser(uint8_t on)
{
    NavLock lock;
    if (on > 1) {
        say("##INSRTK InitFast_Laser Configure Err!!\r\n");
        return;
    }
    bInitFast_Laser = on;
    say(on ? "##INSRTK InitFast_Laser is Enabled!!\r\n"
           : "##INSRTK InitFast_Laser is Disabled!!\r\n");
}

NAVFUSE_API void INSRTKFreeAlignment(uint8_t on)
{
    NavLock lock;
    if (on > 1) {
        say("##INSRTK Free Alignment Config Err!!\r\n");
        return;
    }
    bFreeAlignment = on;
    // Enabling also replaces the two limits, so own values from SPAttitudeTHConfigure must be set
    // after this call. Disabling leaves the limits where they are.
    if (on) {
        SPHeadingTH_Config = 2.8;
        SPAttTH_Config = 1.8;
    }
    say(on ? "##INSRTK Free Alignment is Enabled!!\r\n"
           : "##INSRTK Free Alignment is Disabled!!\r\n");
}

NAVFUSE_API void GetInitFastConfig(uint8_t *on, double *heading_th, double *att_th)
{
    NavLock lock;
    // Each output is optional: a null pointer skips that value only.
    if (on)
        *on = bInitFast;
    if (heading_th)
        *heading_th = SPHeadingTH_Config;
    if (att_th)
        *att_th = SPAttTH_Config;
}

NAVFUSE_API void GetInitFast_LaserConfig(uint8_t *on, double *heading_th, double *att_th)
{
    NavLock lock;
    if (on)
        *on = bInitFast_Laser;
    if (heading_th)
        *heading_th = SPHeadingTH_Laser_Config;
    if (att_th)
        *att_th = SPAttTH_Laser_Config;
}

NAVFUSE_API void GetFreeAlignmentConfig(uint8_t *on)
{
    NavLock lock;
    if (on)
        *on = bFreeAlignment;
}

// A limit in (0, 5.001] degrees.
static bool limitOk(double v)
{
    // A NaN fails both compares and is refused. Zero is out, and the 0.001 on top lets 5 degrees
    // through despite rounding.
    return v > 0.0 && v <= 5.001;
}

NAVFUSE_API void SPAttitudeTHConfigure(double heading_th, double att_th)
{
    NavLock lock;
    // Each limit is accepted or refused by itself, so one bad argument does not block the other.
    if (limitOk(heading_th))
        SPHeadingTH_Config = heading_th;
    else
        say("##SPHeadingTH Configure Err!!\r\n");
    if (limitOk(att_th))
        SPAttTH_Config = att_th;
    else
        say("##SPAttTH Configure Err!!\r\n");
}

NAVFUSE_API void SPAttitudeTH_LaserConfigure(double heading_th, double att_th)
{
    NavLock lock;
    if (limitOk(heading_th))
        SPHeadingTH_Laser_Config = heading_th;
    else
        say("##SPHeadingTH_Laser Configure Err!!\r\n");
    if (limitOk(att_th))
        SPAttTH_Laser_Config = att_th;
    else
        say("##SPAttTH_Laser Configure Err!!\r\n");
}

NAVFUSE_API void ShakeRotationTHConfigure(uint8_t shake, uint8_t rotation, uint8_t swings)
{
    NavLock lock;
    // The three counts are checked independently. Zero is refused for each, and the last one may
    // go up to 30 where the others stop at 10.
    if (shake >= 1 && shake <= 10)
        ShakeCountTH_Config = shake;
    else
        say("##ShakeCountTH Configure Err!!\r\n");
    if (rotation >= 1 && rotation <= 10)
        RotCountTH_Config = rotation;
    else
        say("##RotCountTH Configure Err!!\r\n");
    if (swings >= 1 && swings <= 30)
        ShakeCountOnceTH_Config = swings;
    else
        say("##ShakeCountOnceTH Configure Err!!\r\n");
}

NAVFUSE_API void GetShakeRotationTHConfigure(uint8_t *shake, uint8_t *rotation, uint8_t *swings)
{
    NavLock lock;
    if (shake)
        *shake = ShakeCountTH_Config;
    if (rotation)
        *rotation = RotCountTH_Config;
    if (swings)
        *swings = ShakeCountOnceTH_Config;
}

// ---------------------------------------------------------------------------
// Rod-tip offset and rod misalignment

NAVFUSE_API void Pole_XYConfig(uint8_t on, double x, double y)
{
    NavLock lock;
    bPole_XYConfig = on;
    // Switching off ends here and keeps the stored offsets.
    if (on != 1)
        return;
    // The compares are false for a NaN, so it takes the error branch along with values that are
    // too large.
    if (fabs(x) < 0.101 && fabs(y) < 0.101) {
        PoleX_Config = x;
        PoleY_Config = y;
        say("##Pole_XY Config OK!\r\n");
    } else {
        // The switch was already set above and has to be cleared again, or the older offsets would
        // be in force as if they were the ones just passed.
        bPole_XYConfig = 0;
        say("##Pole_XY Configure Err!!\r\n");
    }
}

NAVFUSE_API void GetPole_XYforSave(uint8_t *valid, double *x, double *y)
{
    NavLock lock;
    if (valid)
        *valid = bINSRTK_PoleXY_Valid;
    if (x)
        *x = INSRTK_Pole_X;
    if (y)
        *y = INSRTK_Pole_Y;
}

NAVFUSE_API void MisAngle_XYConfig(uint8_t on, double x, double y)
{
    NavLock lock;
    bMisAngle_XYConfig = on;
    if (on != 1)
        return;
    // The bound itself is excluded: 1.99 passes and 2.0 does not. As with the pole offset, a
    // refused pair clears the switch and keeps the old values, here without a message.
    if (fabs(x) < 2.0 && fabs(y) < 2.0) {
        MisAngleX_Config = x;
        MisAngleY_Config = y;
    } else {
        bMisAngle_XYConfig = 0;
    }
}

NAVFUSE_API void GetMisAngle_XYforSave(uint8_t *valid, double *x, double *y)
{
    NavLock lock;
    if (valid)
        *valid = bINSRTK_MisAngleXY_Valid;
    if (x)
        *x = INSRTK_MisAngle_X;
    if (y)
        *y = INSRTK_MisAngle_Y;
}

NAVFUSE_API void ConfigMisAngle_Est(uint8_t on)
{
    NavLock lock;
    // Values above 1 are ignored without a message.
    if (on <= 1)
        bMisAngleXY_Est = on;
}

NAVFUSE_API void GetMisAngle_EstConfig(uint8_t *on)
{
    NavLock lock;
    if (on)
        *on = bMisAngleXY_Est;
}

NAVFUSE_API void GetDRRevision(char *revision)
{
    static const char kRevision[] = "2.3.004.03.251211";
    // The text has 17 characters, so 18 bytes are copied with the zero. The caller's buffer must
    // hold that many, and a text of another length stops the build here.
    static_assert(sizeof kRevision == 18, "revision text and its zero");
    if (revision)
        memcpy(revision, kRevision, sizeof kRevision);
}
