// Dead-reckoning engine: a second, self-contained INS/GNSS navigator of the
// library (north-east-down strapdown with an 18-state error filter).
//
// This header holds the engine's records, its configuration and file-level
// state, and the set-up operations; the covariance side is DRKF.h, the
// prediction and the navigation primitives DRNav.h. Everything here is C++
// and hidden inside the shared library; the tilt-compensation logic reaches
// the engine through the free functions below.
//
// Units inside the engine: radians, metres, seconds. Navigation frame north,
// east, down; body frame forward, right, down (the IMU frame after the fixed
// rotation DR_Rotation); lever arms forward, right, down.
#ifndef NAVFUSE_DR_H
#define NAVFUSE_DR_H

#include <stdint.h>

// ---------------------------------------------------------------------------
// Records exchanged with the bridge

// One IMU sample. In the engine's working copy ImuMeas, gyro and acc hold the
// angle increment (rad) and velocity increment (m/s) of the interval instead.
typedef struct {
    uint16_t GPSWeekNum;
    uint8_t imu_id;     // 2 is ignored; 0 in a previous-sample slot: empty
    uint32_t imu_fiq;   // IMU interrupt count
    uint32_t acc_fiq;   // accelerometer interrupt count
    double time_tag;    // GPS time of week (s)
    double fiq_time;    // interrupt time (s of week); the interval comes from it
    double gyro[3];     // rad/s, IMU axes
    double acc[3];      // m/s^2, IMU axes
    double temp[3];     // carried, not used
} IMU_MEASUREMENT_DR;

// One GNSS epoch; a time_tag not above 1e-4 marks a record without an epoch.
typedef struct {
    uint8_t pos_type;   // 0 none, 1..5 solution kinds (4 RTK fixed)
    uint8_t gnss_mode;
    uint32_t gnss_fiq;
    uint8_t nSm;
    double HDOP;
    uint16_t GPSWeekNum;
    double time_tag;
    double fiq_time;
    double pos[3];      // latitude, longitude (degrees), height (m) of the antenna
    double vel[3];      // north, east, down (m/s)
    double pos_var[6];  // packed lower triangle, m^2 (diagonal at 0, 2, 5)
    double vel_var[6];  // the same, (m/s)^2
} GNSS_MEASUREMENT_DR;

// The engine's result.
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

// ---------------------------------------------------------------------------
// Internal records

// IMU error model (22 doubles, in this order).
typedef struct {
    double gyro_bias[3];  // rad/s
    double gyro_bias_std;
    double gyro_bias_tau;  // s
    double acc_bias[3];    // m/s^2
    double acc_bias_std;
    double acc_bias_tau;
    double gyro_scale[3];
    double gyro_scale_std;
    double gyro_scale_tau;
    double acc_scale[3];
    double acc_scale_std;
    double acc_scale_tau;
    double arw;  // rad/s/sqrt(Hz)
    double vrw;  // m/s/sqrt(s)
} IMU_PERFORMANCE;

// The filter's parameter block (30 doubles).
typedef struct {
    double gyro_bias[3];
    double acc_bias[3];
    double gyro_scale[3];
    double acc_scale[3];
    double arw2;  // ARW^2
    double vrw2;  // VRW^2
    double q_gb, q_ab, q_gs, q_as;  // driving-noise densities 2 sigma^2 / tau
    double tau_gb, tau_ab, tau_gs, tau_as;
    double lever_arm[3];   // antenna lever arm, body frame (m)
    double lever_arm2[3];  // second output point, body frame (m)
    double spare[2];       // set to 1.0 by the covariance start, not read
} IMU_PARAMETER;

// Earth parameters and rates at the current state (12 doubles).
typedef struct {
    double Rm;      // meridian radius (m)
    double Rn;      // prime-vertical radius (m)
    double g;       // gravity, positive down (m/s^2)
    double wie[3];  // Earth rate, NED (the east element stays 0)
    double wen[3];  // transport rate, NED
    double dvf[3];  // specific-force velocity increment of the last interval, NED (m/s)
} LOCAL_PARAMETER;

typedef struct {
    double pos[3];   // latitude, longitude (rad), height (m) of the IMU centre
    double vel[3];   // north, east, down (m/s)
    double att[3];   // roll, pitch, heading (rad)
    double qbn[4];   // body to navigation, scalar first
    double qne[4];   // navigation to Earth, scalar first
    double Cbn[9];   // body to navigation, row-major
    double dvn[3];   // velocity increment of the last interval
    LOCAL_PARAMETER local;
    IMU_MEASUREMENT_DR imu_prev;  // previous compensated sample
    double xyz[3];
    double vxyz[3];
    double no_gnss_time;   // s since the last epoch with a position type
    double no_gnss_time2;  // the same, not cleared at initialisation
    double spare;
    uint32_t nav_flags;
    double install_angle[3];  // body to vehicle (rad)
} NAVIGATION_STATE;

typedef struct {
    int32_t count, oldest, newest, previous;
    double *items;  // caller-owned storage of n doubles
    double sum, mean, variance, std;
} RING_BUFFER;

// Covariance record: the IMU interval, the parameter block, the packed
// covariance (see DRKF.h for the layout) and the error state.
typedef struct {
    double imu_interval;
    IMU_PARAMETER par;
    double P[171];
    double X[18];
} GINS_PARAM;

typedef struct {
    int32_t model_code;  // 5 in this system
    int32_t imu_type;    // 2 with model code 5 allows cross-axis compensation
    uint8_t imu_rate;    // Hz: 25, 50, 100 or 200
    uint32_t cfg_flags;  // 0x10: take install_angle at initialisation
    double cfg_value;
    double init_gyro_bias[3];  // rad/s, IMU axes
    double init_acc_bias[3];   // m/s^2, IMU axes
    double install_angle[3];   // body to vehicle roll, pitch, heading (degrees)
    double lever_arm[3];       // antenna, m, forward, right, down
    uint8_t out_point;         // 0 antenna, 1 IMU centre, 2 lever_arm2
    double lever_arm2[3];
    uint32_t out_flags;        // 2: report SystemState
} DR_CONFIG_INFO;

// Noise class of SetDRParam (0 to 5) and the receiver argument it ignores.
typedef int IMU_MODEL;
typedef int RECEIVER_MODEL;

// ---------------------------------------------------------------------------
// File-level state (all zero at load unless stated)

extern DR_CONFIG_INFO DR_ConfigInfo;
extern IMU_PERFORMANCE IMU;
extern GINS_PARAM GinsParam;
extern NAVIGATION_STATE NavState, NavStateCorrect;
extern IMU_MEASUREMENT_DR ImuMeas;
extern LOCAL_PARAMETER LocalParam;
extern double deltaT;
extern uint32_t DRState;  // 1 update passed its gates, 3 prediction done, 4 measurement update
extern uint8_t DRInitialized;
extern uint8_t DRInit_INSRTK;
extern double DRInit_Att_INSRTK[3];
extern uint8_t bPre_DRResetEnable, bUpd_DRResetEnable;
extern int32_t InsStatus, PosType, DRPosMode, GNSS_State, system_state;
extern uint8_t Flag_RTK_Fixed;
extern uint8_t DROut_FlagGps;
extern double GnssPosVar[3], GnssVelVar[3];
extern uint8_t flag_accDiff;
extern uint8_t bTimeOut;
extern double llh_smooth[3];
extern uint8_t bDR_Trj_Smoothed, bDRSimulation;
extern uint32_t DR_DebugOutput;
extern double C_bv[9];
extern double DR_Rotation[9];
extern uint8_t ImuAxisType;
extern double Gyro_Cross_Axis[9], Acc_Cross_Axis[9];
extern uint8_t flag_cross_axis_compensate;
extern uint8_t GNSS_Freq;
extern int32_t gnss_interval_ms;
extern double threhold_nongnssduration;
extern uint32_t DRTimeOut;
extern double NavOutRange[2];
extern double GBIAS_STD, ABIAS_STD, I_ARW, I_VRW;

// ---------------------------------------------------------------------------
// Set-up and configuration

void InitImuParam();
void ConvertImuParam(IMU_PERFORMANCE *imu, IMU_PARAMETER *par);
void SetDRParam(IMU_MODEL model, unsigned char unused, RECEIVER_MODEL receiver);
void ConfigDRLeverArm(int mm[3]);        // right, forward, up (mm)
void ConfigDRRotation(double deg[3]);    // roll, pitch, heading (degrees)
void SetDR_GNSSFreq(unsigned char hz);
void GetDR_GNSSFreq(unsigned char *hz);
void SetImuAxis(unsigned char code);
void GetImuAxis(unsigned char *code);
void SetCross_AxisCompensation(double gyro[9], double acc[9]);
void GetCross_AxisCompensation(double gyro[9], double acc[9]);
void DR_ReSet(DR_NAVI_STATE_OUT *out);

// Classify a double by its bits: isNaN 1 for any NaN; isInf 1 for +inf, 255
// for -inf, else 0.
unsigned char isNaN(const double *v);
unsigned char isInf(const double *v);

void ResetRingbuffer(RING_BUFFER *buf);
void UpdateRingbuffer(RING_BUFFER *buf, double x, int n);

#endif
