// Measuring-point configuration: rod or laser mode, the laser mis-angles and
// their calibration switch, the known point, the image pixels and the camera
// parameters, and the antenna position computed from a ground point.
#include <math.h>
#include <string.h>

#include "INSRTKConfig.h"
#include "NavLock.h"
#include "SINS.h"
#include "SINSLogic.h"
#include "navfuse_export.h"

namespace {
// The conversions below divide by 180 and multiply by this, or do the inverse on the way out, so
// callers see degrees while the stored configuration holds radians.
const double kPi = 3.14159265358979;
}

double LaserMisAngle_Config[2] = {0.0, 0.0};
uint8_t bLaserMisAngleCorrection = 0;
uint8_t bLaserMisAngle_Valid = 0;
double LaserMisAngle[2] = {0.0, 0.0};
int RodPoint_Pixel_uv_Config[2] = {184, 251};
int Laser_Pixel_uv_Config[2] = {812, 572};
double Laser_Pixel_Distance_Config = 2.79;
int Bottom_Pixel_Size_Config[2] = {640, 480};
int Side_Pixel_Size_Config[2] = {1600, 1200};
double CameraB_Intrinsic_Config[4] = {703.2, 699.1, 321.6, 249.1};
// The angles are written as degrees and converted here, because storeCamera keeps this array in
// radians: -170 degrees is held as about -2.967.
double CameraB_Extrinsic_Config[6] = {0.0 / 180.0 * kPi, -170.0 / 180.0 * kPi, -90.0 / 180.0 * kPi,
                                      0.032, 0.051, -0.027};
double CameraS_Intrinsic_Config[4] = {1097.2, 1098.4, 817.6, 529.4};
double CameraS_Extrinsic_Config[6] = {-90.0 / 180.0 * kPi, 0.0 / 180.0 * kPi, 0.0 / 180.0 * kPi,
                                      0.0462, 0.0623, -0.006};

// ---------------------------------------------------------------------------
// Rod or laser mode

static const char *laserProductName(PARTNUMBER pn)
{
    // The name doubles as the test for a laser product: null makes SetINSRTK_LaserModel refuse the
    // mode change.
    switch (pn) {
    case Laser: return "Laser";
    case Laser_Side: return "Laser_Side";
    case Laser_Camera: return "Laser_Camera";
    case Laser_Camera2: return "Laser_Camera2";
    case Lundra: return "Lundra";
    case Pavesk: return "Pavesk";
    default: return nullptr;
    }
}

// Switches between ROD and LASER; an unchanged mode or a product without a laser name does
// nothing. Going to the laser changes the mode alone, while going back to the rod also has to
// bring the filters in line.
NAVFUSE_API void SetINSRTK_LaserModel(SURVEYMODEL model)
{
    NavLock lock;
    INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    if (cfg.SurveyModel == model)
        return;
    const char *name = laserProductName(cfg.PartNumber);
    if (!name)
        return;
    if (cfg.SurveyModel == LASER && model == ROD) {
        cfg.SurveyModel = ROD;
        if (bInitFast == 1) {
            // The filters keep running with the configured rod-tip offset.
            if (bPole_XYConfig == 1) {
                // Both filters get the same tip offset so that they stay consistent. The z
                // component, which carries the rod length, is left as it is.
                ins.lvrPole.x = PoleX_Config;
                ins.lvrPole.y = PoleY_Config;
                ins_sub.lvrPole.x = PoleX_Config;
                ins_sub.lvrPole.y = PoleY_Config;
            }
        } else {
            // The mutex behind NavLock is not recursive and is already held here, so the reset has
            // to be the unlocked body.
            InsRtk_Reset_NoLock();
        }
        if (INSRTK_DebugOut)
            InsRTK_printf("##INSRTK SurveyModel: %s_Rod\r\n", name);
    } else if (cfg.SurveyModel == ROD && model == LASER) {
        cfg.SurveyModel = LASER;
        if (INSRTK_DebugOut)
            InsRTK_printf("##INSRTK SurveyModel: %s\r\n", name);
    }
}

// ---------------------------------------------------------------------------
// Laser mis-angles

void ConfigLaserMisAngle_NoLock(const double *deg)
{
    // The comparison is written positively and then negated so that NaN is refused as well.
    // Exactly 5.0 is refused too, and one bad angle rejects the pair, so both stored values stay
    // as they were.
    if (!deg || !(fabs(deg[0]) < 5.0 && fabs(deg[1]) < 5.0))
        return;
    // 1.8 degrees is stored as about 0.0314 rad.
    LaserMisAngle_Config[0] = deg[0] / 180.0 * kPi;
    LaserMisAngle_Config[1] = deg[1] / 180.0 * kPi;
}

NAVFUSE_API void ConfigLaserMisAngle(double *deg)
{
    NavLock lock;
    ConfigLaserMisAngle_NoLock(deg);
}

// Reads back the configured angles in degrees, not the estimated ones, which
// GetLaserMisAngleforSave returns.
NAVFUSE_API void LogLaserMisAngleConfig(double *deg)
{
    if (!deg)
        return;
    NavLock lock;
    deg[0] = LaserMisAngle_Config[0] / kPi * 180.0;
    deg[1] = LaserMisAngle_Config[1] / kPi * 180.0;
}

// Hands out the estimate, already in degrees, so no conversion is made. The angles are copied
// whatever the flag says, so the caller must look at valid before using them; deg needs room for
// two doubles.
NAVFUSE_API void GetLaserMisAngleforSave(uint8_t *valid, double *deg)
{
    NavLock lock;
    if (valid)
        *valid = bLaserMisAngle_Valid;
    if (deg)
        memcpy(deg, LaserMisAngle, sizeof LaserMisAngle);
}

NAVFUSE_API void ConfigLaserMisAngleEst(uint8_t on)
{
    NavLock lock;
    // Values above 1 are ignored and the previous switch setting stays.
    if (on <= 1)
        bLaserMisAngleCorrection = on;
}

NAVFUSE_API void GetLaserMisAngleEstConfig(uint8_t *on)
{
    NavLock lock;
    if (on)
        *on = bLaserMisAngleCorrection;
}

// ---------------------------------------------------------------------------
// Known points

NAVFUSE_API void ConfigMisAngleEst_MeasPoint(double *point)
{
    // The null test needs no lock because it looks at the argument alone.
    if (!point)
        return;
    NavLock lock;
    // The first two coordinates go from degrees to radians; the third is passed on unchanged.
    mainloop.MisAngleMeasPoint.SetValue(point[0] / 180.0 * kPi, point[1] / 180.0 * kPi, point[2]);
}

NAVFUSE_API void SetMeasPointforDebug(double *point)
{
    if (!point)
        return;
    NavLock lock;
    // The factor is pi / 180, so this is the same conversion as in ConfigMisAngleEst_MeasPoint,
    // but it sets a different point of the main loop.
    mainloop.RefPointPos.SetValue(point[0] * 0.017453292519943295,
                                  point[1] * 0.017453292519943295, point[2]);
}

// ---------------------------------------------------------------------------
// Pixels and cameras

NAVFUSE_API void ConfigRodPoint_Pixel(int u, int v)
{
    // One lock spans both writes, so a reader that takes the lock cannot see a new u with an old
    // v.
    NavLock lock;
    RodPoint_Pixel_uv_Config[0] = u;
    RodPoint_Pixel_uv_Config[1] = v;
}

NAVFUSE_API void GetRodPoint_Pixel(int *u, int *v)
{
    NavLock lock;
    if (u)
        *u = RodPoint_Pixel_uv_Config[0];
    if (v)
        *v = RodPoint_Pixel_uv_Config[1];
}

// The pixel and the distance in metres belong together and are replaced under one lock.
NAVFUSE_API void ConfigLaser_Pixel(int u, int v, double distance)
{
    NavLock lock;
    Laser_Pixel_uv_Config[0] = u;
    Laser_Pixel_uv_Config[1] = v;
    Laser_Pixel_Distance_Config = distance;
}

NAVFUSE_API void GetLaser_Pixel(int *u, int *v, double *distance)
{
    NavLock lock;
    if (u)
        *u = Laser_Pixel_uv_Config[0];
    if (v)
        *v = Laser_Pixel_uv_Config[1];
    if (distance)
        *distance = Laser_Pixel_Distance_Config;
}

// Angles come in degrees and are kept in radians; positions in metres.
static void storeCamera(int *sizeTo, double *inTo, double *exTo, const int *size,
                        const double *intrinsic, const double *extrinsic)
{
    // Each of the three groups is optional: a null pointer keeps the stored values, so a caller
    // can change the extrinsics without knowing the intrinsics.
    if (size)
        memcpy(sizeTo, size, 2 * sizeof(int));
    if (intrinsic)
        memcpy(inTo, intrinsic, 4 * sizeof(double));
    if (extrinsic) {
        // Elements 0 to 2 are angles and 3 to 5 a position, hence the two loops: -90 becomes about
        // -1.5708, while 0.032 m stays 0.032.
        for (int i = 0; i < 3; i++)
            exTo[i] = extrinsic[i] / 180.0 * kPi;
        for (int i = 3; i < 6; i++)
            exTo[i] = extrinsic[i];
    }
}

// Inverse of storeCamera: angles go back to degrees, so logged values can be fed to the matching
// configuration call again, apart from rounding. Null groups are skipped.
static void logCamera(int *size, double *intrinsic, double *extrinsic, const int *sizeFrom,
                      const double *inFrom, const double *exFrom)
{
    if (size)
        memcpy(size, sizeFrom, 2 * sizeof(int));
    if (intrinsic)
        memcpy(intrinsic, inFrom, 4 * sizeof(double));
    if (extrinsic) {
        for (int i = 0; i < 3; i++)
            extrinsic[i] = exFrom[i] / kPi * 180.0;
        for (int i = 3; i < 6; i++)
            extrinsic[i] = exFrom[i];
    }
}

NAVFUSE_API void ConfigCameraB_InExtrinsic(int *size, double *intrinsic, double *extrinsic)
{
    NavLock lock;
    storeCamera(Bottom_Pixel_Size_Config, CameraB_Intrinsic_Config, CameraB_Extrinsic_Config, size,
                intrinsic, extrinsic);
}

NAVFUSE_API void LogCameraB_InExtrinsicConfig(int *size, double *intrinsic, double *extrinsic)
{
    NavLock lock;
    logCamera(size, intrinsic, extrinsic, Bottom_Pixel_Size_Config, CameraB_Intrinsic_Config,
              CameraB_Extrinsic_Config);
}

NAVFUSE_API void ConfigCameraS_InExtrinsic(int *size, double *intrinsic, double *extrinsic)
{
    NavLock lock;
    storeCamera(Side_Pixel_Size_Config, CameraS_Intrinsic_Config, CameraS_Extrinsic_Config, size,
                intrinsic, extrinsic);
}

NAVFUSE_API void LogCameraS_InExtrinsicConfig(int *size, double *intrinsic, double *extrinsic)
{
    NavLock lock;
    logCamera(size, intrinsic, extrinsic, Side_Pixel_Size_Config, CameraS_Intrinsic_Config,
              CameraS_Extrinsic_Config);
}

// ---------------------------------------------------------------------------
// Antenna position above a ground point

NAVFUSE_API void GetGNSSAPCPosition(double *pos, double *offset, double *ground, double *att,
                                    double *armA, double *armB, double *ang, double dist)
{
    // No lock is taken, since the calculation uses its arguments and no shared configuration. With
    // a null pointer nothing is written.
    if (!pos || !offset || !ground || !att || !armA || !armB || !ang)
        return;
    const CVect3 p(ground[0] / 180.0 * kPi, ground[1] / 180.0 * kPi, ground[2]);
    const CVect3 a(att[0] / 180.0 * kPi, att[1] / 180.0 * kPi, att[2] / 180.0 * kPi);
    // Mpv turns a short metric offset into changes of the two angular coordinates and the height,
    // evaluated at the ground point.
    const CMat3 Mpv = p2Mpv(p);
    const CMat3 T(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0);
    // T is its own inverse, so this is a change of basis that reverses the third axis: elements
    // with exactly one index on that axis change sign, the others stay.
    const CMat3 C = T * a2matNEDZYX(a) * T;
    const double a0 = ang[0] / 180.0 * kPi, a1 = ang[1] / 180.0 * kPi;
    // The direction has unit length, so dist is the true range along it. Angles of 0 and 0 point
    // along the second axis; a second angle of -90 degrees points down the third.
    const CVect3 b = CVect3(armB[0], armB[1], armB[2]) +
                     CVect3(sin(a0) * cos(a1), cos(a0) * cos(a1), sin(a1)) * dist;
    // Arm runs from the end of armA to the ground point, which is why it is subtracted from the
    // ground position below. With C the identity, armA (0, 0, 0.1), armB zero, angles 0 and -90
    // and dist 2, arm is (0, 0, -2.1) and the result lies 2.1 m above the ground point.
    const CVect3 arm = b - CVect3(armA[0], armA[1], armA[2]);
    const CVect3 r = p - (Mpv * C) * arm;
    const CVect3 o = C * arm;
    pos[0] = r.x / kPi * 180.0;
    pos[1] = r.y / kPi * 180.0;
    pos[2] = r.z;
    // The offset keeps the sign of arm, from the computed position towards the ground point, in
    // metres.
    offset[0] = o.x;
    offset[1] = o.y;
    offset[2] = o.z;
}
