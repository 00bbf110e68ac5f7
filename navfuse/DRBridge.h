// The bridge between the tilt-compensation logic and the dead-reckoning
// engine: the engine's own records filled from the public ones, the engine's
// configuration once per library reset, and the hand-over of the alignment
// attitude.
#ifndef NAVFUSE_DRBRIDGE_H
#define NAVFUSE_DRBRIDGE_H

#include <stdint.h>

#include "DR.h"
#include "DR_IF.h"

extern IMU_MEASUREMENT_DR ImuMeas_DR;
extern GNSS_MEASUREMENT_DR GNSSMeas_DR;
extern int32_t LeverArmGNSS[3];  // mm, right, forward, up
extern double RotationEuler[3];  // IMU to engine body: roll, pitch, heading (degrees)
extern uint8_t bDRConifgInit;

// The products that run the engine.
bool DREngineProduct();

int IMUDataProcess(IMU_MEASUREMENT &imu);
int GNSSDataProcess(GNSS_MEASUREMENT &gnss);

// Hands the main attitude (pitch, roll, yaw counter-clockwise; right-forward-
// up body in east-north-up) over to the engine and runs an update step with
// the last epoch.
void DRHandOver(double pitch, double roll, double yaw);
// The same without the update step (the caller's epoch follows).
void DRArmHandOver(double pitch, double roll, double yaw);

// The engine's result may be used: the last step was valid and no time-out
// or reset is in force.
bool DRResultValid();

// Matrix from raw IMU axes named by an axis text ("RFU", "FRD", ...) to
// forward, right, down; row-major.
void DRAxisMatrix(const char *axes, double M[9]);

#endif
