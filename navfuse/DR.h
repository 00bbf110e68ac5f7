// Dead-reckoning engine: the result record that the tilt-compensation logic
// reads, and the reuse group it writes for the engine's restarts. The engine
// itself fills the record; until a step runs it stays zero.
#ifndef NAVFUSE_DR_H
#define NAVFUSE_DR_H

#include <stdint.h>

typedef struct {
    uint32_t dr_state;
    uint8_t bvalid;
    int32_t PosMode;
    int32_t GnssState;
    int32_t SystemState;
    int32_t InsState;
    int32_t OutPosType;
    double time_tag;
    double fiq_time;
    double no_gnss_time;
    double no_gnss_time2;
    double pos[3];  // latitude, longitude (degrees), height (m)
    double xyz[3];
    double vel[3];  // north, east, down (m/s)
    double vel_v[3];
    double speed_h;
    double vxyz[3];
    double att[3];  // roll, pitch, heading (rad, heading clockwise from north)
    double pos_std[3];
    double vel_std[3];
    double att_std[3];  // degrees; [2] is the heading sigma
    double dt;
    double dvel_v[3];
    double dang_v[3];
    uint8_t bCorrected;
    double gyro_bias[3];  // rad/s, forward, right, down
    double acc_bias[3];   // m/s^2
    double install_angle[3];
    double imu_pos[3];
    double imu_xyz[3];
    uint32_t nav_flags;
    double lever_arm[3];
    double gyro_scale[3];
    double P_diag[18];
} DR_NAVI_STATE_OUT;

extern DR_NAVI_STATE_OUT DR_Navi_Output;

// Reuse group: learnt sensor errors that survive library restarts.
extern double GYRO_BIAS_REUSE[3], ACC_BIAS_REUSE[3], GYRO_SCALE_REUSE[3];
extern double PMATRIX_REUSE[18];
extern uint32_t Count_Reuse;
extern double TimeTag_Reuse;
extern uint8_t bReset_Reuse;

#endif
