// Configuration of the tilt-compensation logic that the navigation core reads:
// the product description, the switches of the alignment, the rod and the
// lever arms. The values hold from library load; the configuration calls of
// the program change them.
#ifndef NAVFUSE_INSRTKCONFIG_H
#define NAVFUSE_INSRTKCONFIG_H

#include <stdint.h>

#include "DR_IF.h"
#include "INSMath.h"

extern INSRTKCONFIGINFO INSRTKConfigInfo;

extern uint8_t bFreeAlignment;  // 1: heading from the yaw estimator
extern uint8_t bInitFast;       // 1: fast initialisation with a known rod-tip offset

extern uint8_t bMisAngle_XYConfig;  // 1: rod mis-angles configured (degrees)
extern double MisAngleX_Config, MisAngleY_Config;
extern uint8_t bPole_XYConfig;      // 1: rod-tip horizontal offset configured (m)
extern double PoleX_Config, PoleY_Config;

extern double CenteringRodLength;  // m

// Lever arms from the IMU, body axes (right, forward, up), metres.
extern CVect3 LeverArm_GNSS, LeverArm_ARP, LeverArm_Laser;
extern CVect3 t_b;  // IMU offset added to every lever arm configured

extern "C" {
// Millimetres, each component -499 to 499; an array out of range keeps its
// lever arm and is reported.
void LeverArmConfigure(int *gnss_mm, int *arp_mm);
void LeverArmLaserConfigure(int *laser_mm);
}

#endif
