// Configuration of the tilt-compensation logic: the product description, the
// GNSS rate, the rod, the lever arms, the install angles, the alignment
// switches and thresholds, the rod-tip offsets, the laser and the cameras.
// The values hold from library load; the exported configuration calls of the
// program change them, and the logic reads them at its next record.
#ifndef NAVFUSE_INSRTKCONFIG_H
#define NAVFUSE_INSRTKCONFIG_H

#include <stdint.h>

#include "DR_IF.h"
#include "INSMath.h"

extern INSRTKCONFIGINFO INSRTKConfigInfo;

extern double CenteringRodLength;  // m
extern RTKFREQUENCY RTKFreq;
extern RTK_DYNAMICS RTKDynamics;
extern int RTK_Frequency;  // Hz

extern uint8_t bInitFast;        // fast initialisation in rod mode
extern uint8_t bInitFast_Laser;  // fast initialisation in laser mode
extern uint8_t bFreeAlignment;   // heading from the yaw estimator
extern double SPHeadingTH_Config, SPAttTH_Config;              // degrees
extern double SPHeadingTH_Laser_Config, SPAttTH_Laser_Config;  // degrees
extern uint8_t ShakeCountTH_Config, RotCountTH_Config, ShakeCountOnceTH_Config;

// Lever arms from the IMU, body axes (right, forward, up), metres, each
// including t_b.
extern CVect3 LeverArm_GNSS, LeverArm_ARP, LeverArm_Laser;
extern CVect3 t_i;            // IMU offset of the customer products (m)
extern CVect3 t_b;            // Cib t_i; added to every lever arm configured
extern CVect3 Install_Angle;  // rad
extern CMat3 Cib;             // IMU to body

extern uint8_t bPole_XYConfig;  // configured rod-tip offset in force
extern double PoleX_Config, PoleY_Config;  // m
extern uint8_t bMisAngle_XYConfig;         // configured rod misalignment in force
extern double MisAngleX_Config, MisAngleY_Config;  // degrees
extern uint8_t bMisAngleXY_Est;  // rod misalignment estimation runs

// Results handed out by the getters; written by the logic, cleared by its reset.
extern uint8_t bINSRTK_PoleXY_Valid;
extern double INSRTK_Pole_X, INSRTK_Pole_Y;  // m
extern uint8_t bINSRTK_MisAngleXY_Valid;
extern double INSRTK_MisAngle_X, INSRTK_MisAngle_Y;  // degrees

// Laser and cameras.
extern double LaserMisAngle_Config[2];  // rad
extern uint8_t bLaserMisAngleCorrection;
extern uint8_t bLaserMisAngle_Valid;
extern double LaserMisAngle[2];  // degrees
extern int RodPoint_Pixel_uv_Config[2];
extern int Laser_Pixel_uv_Config[2];
extern double Laser_Pixel_Distance_Config;  // m
extern int Bottom_Pixel_Size_Config[2];
extern int Side_Pixel_Size_Config[2];
extern double CameraB_Intrinsic_Config[4];  // fx, fy, cx, cy
extern double CameraB_Extrinsic_Config[6];  // three angles (rad), position (m)
extern double CameraS_Intrinsic_Config[4];
extern double CameraS_Extrinsic_Config[6];

// Bodies of the exported calls that the library makes itself while it holds
// its lock (the intake, the calibrations, CSINS::Init).
void CenteringRodConfigure_NoLock(int length_mm);
void LeverArmConfigure_NoLock(const int *gnss_mm, const int *arp_mm);
void LeverArmLaserConfigure_NoLock(const int *laser_mm);
void ConfigLaserMisAngle_NoLock(const double *deg);

#endif
