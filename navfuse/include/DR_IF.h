// Public interface of libnavfuse, shared by the library and the receiver
// program: the records handed to and returned by SINSMain, the configuration
// record, the model enumerations, mask bits, error bits and state values, and
// the library's flat C interface.
//
// Every record is plain data with fixed-width members; the sizes and offsets
// below hold on x86_64 and on the 32-bit ARM target alike (doubles are 8-byte
// aligned on both), and both deliverables are built with this one header.
#ifndef DR_IF_H
#define DR_IF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define DRIF_ENUM(name) enum name##_ : int32_t
extern "C" {
#else
#define DRIF_ENUM(name) enum name##_
#endif

// Product variant.
typedef DRIF_ENUM(PARTNUMBER){
    Crale = 0,
    Vinto = 1,
    Laser = 2,
    QuarvelPLUS = 3,
    MARLO = 4,
    Quenn = 5,
    OMRIK = 6,
    Wexo = 7,
    Laser_Side = 8,
    Pyrr = 9,
    Laser_Camera = 10,
    Laser_Camera2 = 11,
    Lundra = 12,
    Sivrek = 13,
    Pavesk = 14,
    CUSTOMER = 15,
    CUSTOMER_HARLO = 16} PARTNUMBER;

// IMU type.
typedef DRIF_ENUM(IMUMODEL){
    SMI130_SCA3300 = 0, SMI230 = 1, ICM42688 = 2, ICM42688_500 = 3, SCA1633 = 4} IMUMODEL;

// GNSS board type.
typedef DRIF_ENUM(GNSSMODEL){Zelna = 0, Ombra = 1} GNSSMODEL;

// Measured point: the rod tip or the laser target.
typedef DRIF_ENUM(SURVEYMODEL){ROD = 0, LASER = 1} SURVEYMODEL;

// Dynamics the GNSS board solves with.
typedef DRIF_ENUM(RTK_DYNAMICS){
    DYNAMICS_AUTO = 0, DYNAMICS_STATIC = 1, DYNAMICS_FOOT = 2, DYNAMICS_LAND = 3,
    DYNAMICS_AIR = 4} RTK_DYNAMICS;

// GNSS solution rate.
typedef DRIF_ENUM(RTKFREQUENCY){
    RTK_1_HZ = 0, RTK_2_HZ = 1, RTK_5_HZ = 2, RTK_10_HZ = 3, RTK_20_HZ = 4} RTKFREQUENCY;

// Bits of imu_id: IMU number, point mark, using state.
#define Flag_BASE_POINT (1 << 4)
#define Flag_MEASUREMENT_POINT (2 << 4)
#define USING_STATE_STATIC_ALIGN (1 << 6)
#define USING_STATE_DYNAMIC_ALIGN (2 << 6)
#define USING_STATE_APPLICATION (3 << 6)

// Bits of INSRTKCONFIGINFO.nConfig.
#define CONFIG_GYROBIAS 0x0001
#define CONFIG_ACCBIAS 0x0002
#define CONFIG_PARTNUMBER 0x0010
#define CONFIG_IMUMODEL 0x0020
#define CONFIG_IMUAXIALDIRECTION 0x0100
#define CONFIG_IMUDATAUNIT 0x0200

// Bits of InsRtkErrorState.
#define ERROR_GYRO_OUTRANGE 0x0001
#define ERROR_ACC_OUTRANGE 0x0002
#define ERROR_RTK_UNSTABLE 0x0004
#define ERROR_HEADING_INITIALFAILED 0x0010
#define ERROR_MISANGLE_CORRECTED 0x0020
#define ERROR_CENTERINGROD_LENGTH 0x0100
#define ERROR_MISALIGNMENTANGLE 0x0200
#define ERROR_MISALIGNMENTANGLE_CHANGE 0x0400
#define ERROR_ATTITUDE 0x1000
#define ERROR_RTK_FIXEDERR 0x2000
#define ERROR_IMUDATA_LONGGAP 0x4000
// The result rests on no usable GNSS epoch (epochs stopped coming, or the
// record was refused), respectively on no usable IMU sample (samples stopped
// coming, or the record was refused or came out of time order). Carried in
// the result only, never in the library's own state: the point is not
// valid, and the next good record brings it back.
#define ERROR_GNSSDATA_UNUSABLE 0x0800
#define ERROR_IMUDATA_UNUSABLE 0x8000

// Process states (SINSState; 0 is the initial state).
#define SINSStaticAlignment 1
#define SINSCoarseAlignment 2
#define SINSDynamicAlignment 3
#define SINSCustomerUse 5

// Alignment schedule and rod-correction states.
#define DynamicAlignmentShakingBackAndForth 1
#define DynamicAlignmentRotating90Degrees 2
#define DynamicAlignmentCompleted 3
#define CenteringRodCorrectionShakingBackAndForth 1
#define CenteringRodCorrectionRotating90Degrees 2
#define CenteringRodCorrectionCompleted 3

// Using states and point marks as plain numbers; sample states.
#define STATIC_ALIGN 0x0001
#define DYNAMIC_ALIGN 0x0002
#define APPLICATION 0x0003
#define SAMPLE_BASE_POINT 0x0001
#define SAMPLE_MEASUREMENT_POINT 0x0002
#define SAMPLE_NULL 0x00
#define SAMPLE_BASE 0x01
#define SAMPLE_MEAR 0x02

// One laser range reading.
typedef struct {
    uint8_t LaserDataValid;  // 1: a new reading is attached
    uint8_t LaserDataErrState;
    uint8_t LaserMultiMeasureDataValid;
    double time_tag;       // GPS seconds of week
    double LaserDistance;  // m
} LASER_MEASUREMENT;

// One IMU sample.
typedef struct {
    uint8_t imu_id;  // bits 0-3 IMU number, 4-5 point mark, 6-7 using state
    uint32_t imu_fiq;
    uint32_t acc_fiq;
    double dt;  // s; overwritten by the library with its own time difference
    uint16_t GPSWeekNum;
    double fiq_time;
    double time_tag;  // GPS seconds of week
    double gyro[3];   // IMU axes, unit of GyroDataUint
    double acc[3];    // IMU axes, unit of AccDataUint
    double temp[3];
    double mag[3];
    uint8_t rawIMUData[21];
    uint8_t BaseStation_Switch;  // 1: restart the library on this record
    LASER_MEASUREMENT LaserMeas;
} IMU_MEASUREMENT;

// One GNSS epoch.
typedef struct {
    uint8_t GNSSDataValid;
    uint32_t gnss_fiq;
    uint32_t flaggps;  // position type; rewritten by the library (144 -> 4, 14 -> 5, > 5 -> 0)
    uint8_t AntState;
    uint8_t dopvtrtk;
    uint8_t nSm;  // satellites used
    uint8_t nSn;
    uint8_t nAntUsed;
    double HDOP;
    uint16_t GPSWeekNum;
    double fiq_time;
    double time_tag;     // GPS seconds of week
    double pos[3];       // latitude, longitude (degrees), height (m)
    double vel[3];       // north, east, down (m/s)
    double pos_var[6];   // packed lower triangle; 0, 2, 5 filled (m^2)
    double vel_var[6];
    double pos_std[6];
    double vel_std[6];
    double xyz[3];
    double vxyz[3];
    double dxyz[3];
    double Heading;
    double Pitch;
    double dHgtofGeoid;
} GNSS_MEASUREMENT;

// A camera observation; bytes 2 to 15 carry nothing the library reads.
typedef struct {
    uint8_t CameraSelect;     // 0 bottom camera, 1 or 2 side camera
    uint8_t VisualDataValid;  // 1: the observation holds a target
    uint8_t Reserved[14];
    double TargetPos[3];  // latitude, longitude (degrees), height (m)
} VISUAL_MEASUREMENT;

// A magnetometer record; passed on and never read.
typedef struct {
    double mag[3];
} MAGN_MEASUREMENT;

// The result of every SINSMain call.
typedef struct {
    uint8_t bvalid;
    uint32_t SampleState;
    uint32_t InsRtkErrorState;
    int32_t SINSState;
    int32_t DynamicAlignmentState;
    int32_t CenteringRodCorrectionState;
    uint32_t InsRtkProgress;  // 0 to 1000
    uint8_t MisAngleEstProcess;
    uint8_t MisAnglePointCount;
    int32_t NeedAShack;
    double time_tag;
    double fiq_time;
    uint32_t Quality;  // heading sigma, whole degrees rounded up, at most 99
    double LaserQuality;
    double IncAngle;        // degrees
    double TiltDirection;   // degrees, (0, 360]
    double MeasPointPos[3];     // east, north, up (m)
    double Ant2MeasCorrect[3];  // antenna to measuring point, east, north, up (m)
    uint8_t PosMode;            // GNSS position type; 6 without an epoch
    double Ppos[3];             // latitude, longitude (rad), height (m)
    double PosError[3];         // east, north, up (m)
    double pos[3];              // latitude, longitude (degrees), height (m)
    double vel[3];              // east, north, up (m/s)
    double att[3];              // pitch, roll, yaw (degrees)
    uint8_t bIMUBiasValid;
    double SmoothedGyroBias[3];
    double SmoothedAccBias[3];
    LASER_MEASUREMENT LaserMeas;
    uint8_t bVisualValid;
    int32_t TargetPoint_Pixel_u;
    int32_t TargetPoint_Pixel_v;
    int32_t RodPoint_Pixel_u;
    int32_t RodPoint_Pixel_v;
    int32_t Laser_Pixel_u;
    int32_t Laser_Pixel_v;
    double DiffPosDistance;  // m
    double eb[3];            // deg/s
    double db[3];            // g
    double Kg[9];            // row-major
    double Ka[9];
} NAVI_STATE_OUT;

// Product, IMU and mode description handed to the library by the program.
typedef struct {
    uint32_t nConfig;             // which of the members below to apply
    double InitINSRTKBias[2][3];  // initial gyro bias (rad/s) and acc bias (m/s^2)
    PARTNUMBER PartNumber;
    IMUMODEL ImuModel;
    GNSSMODEL GnssModel;
    SURVEYMODEL SurveyModel;
    char GyroAxialDirection[4];  // axis texts such as "RFU"
    char AccAxialDirection[4];
    char GyroDataUint[4];  // "DEG" or "RAD"
    char AccDataUint[2];   // "G" or "M"
} INSRTKCONFIGINFO;

// Sample marks of the program; the library never sees this record.
typedef struct {
    volatile uint32_t UsingState;
    uint32_t UsingStateFiqCnt;
    volatile uint32_t SampleFlag;
    uint32_t SampleFiqCnt;
} SAMPLE_RECORD;

// Defined by the program that loads the library: a printf-style text sink and
// the trace level that gates the library's output.
int InsRTK_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern uint32_t INSRTK_DebugOut;

// Defined by the library: 1 requests a full restart at the next SINSMain call.
extern int ResetSINSLogic __attribute__((visibility("default")));

// Entry and restart.
NAVI_STATE_OUT *SINSMain(NAVI_STATE_OUT *out, IMU_MEASUREMENT *imu, GNSS_MEASUREMENT *gnss,
                         VISUAL_MEASUREMENT *visual, MAGN_MEASUREMENT *magn, char type,
                         char fake);
void InsRtk_Reset(void);

// General configuration: angles and thresholds in degrees, rod length and
// lever arms in whole millimetres, rod-tip offsets in metres.
void INSRTKConfigure(INSRTKCONFIGINFO *info);
void RTKConfigforINSRTK(RTKFREQUENCY freq, RTK_DYNAMICS dyn);
void CenteringRodConfigure(int length_mm);
void LogCenteringRodLength(int *length_mm);
void LeverArmConfigure(int *gnss_mm, int *arp_mm);
void LeverArmLaserConfigure(int *laser_mm);
void LogLeverArm(int *gnss_mm, int *arp_mm);
void ConfigInstallAngle(double *deg);
void GetInstallAngle(double *deg);
void INSRTKInitFast(uint8_t on);
void INSRTKInitFast_Laser(uint8_t on);
void INSRTKFreeAlignment(uint8_t on);
void GetInitFastConfig(uint8_t *on, double *heading_th, double *att_th);
void GetInitFast_LaserConfig(uint8_t *on, double *heading_th, double *att_th);
void GetFreeAlignmentConfig(uint8_t *on);
void SPAttitudeTHConfigure(double heading_th, double att_th);
void SPAttitudeTH_LaserConfigure(double heading_th, double att_th);
void ShakeRotationTHConfigure(uint8_t shake, uint8_t rotation, uint8_t swings);
void GetShakeRotationTHConfigure(uint8_t *shake, uint8_t *rotation, uint8_t *swings);
void Pole_XYConfig(uint8_t on, double x, double y);
void GetPole_XYforSave(uint8_t *valid, double *x, double *y);
void MisAngle_XYConfig(uint8_t on, double x, double y);
void GetMisAngle_XYforSave(uint8_t *valid, double *x, double *y);
void ConfigMisAngle_Est(uint8_t on);
void GetMisAngle_EstConfig(uint8_t *on);
void GetDRRevision(char *revision);

// Measuring point, laser and cameras.
void SetINSRTK_LaserModel(SURVEYMODEL model);
void ConfigLaserMisAngle(double *deg);
void LogLaserMisAngleConfig(double *deg);
void GetLaserMisAngleforSave(uint8_t *valid, double *deg);
void ConfigLaserMisAngleEst(uint8_t on);
void GetLaserMisAngleEstConfig(uint8_t *on);
void ConfigMisAngleEst_MeasPoint(double *point);
void SetMeasPointforDebug(double *point);
void ConfigRodPoint_Pixel(int u, int v);
void GetRodPoint_Pixel(int *u, int *v);
void ConfigLaser_Pixel(int u, int v, double distance);
void GetLaser_Pixel(int *u, int *v, double *distance);
void ConfigCameraB_InExtrinsic(int *size, double *intrinsic, double *extrinsic);
void LogCameraB_InExtrinsicConfig(int *size, double *intrinsic, double *extrinsic);
void ConfigCameraS_InExtrinsic(int *size, double *intrinsic, double *extrinsic);
void LogCameraS_InExtrinsicConfig(int *size, double *intrinsic, double *extrinsic);
void GetGNSSAPCPosition(double *pos, double *offset, double *ground, double *att, double *armA,
                        double *armB, double *ang, double dist);

#ifdef __cplusplus
}

#define DRIF_AT(rec, member, off) static_assert(offsetof(rec, member) == (off), #rec "." #member)

static_assert(sizeof(PARTNUMBER) == 4 && sizeof(IMUMODEL) == 4 && sizeof(GNSSMODEL) == 4 &&
                  sizeof(SURVEYMODEL) == 4 && sizeof(RTK_DYNAMICS) == 4 &&
                  sizeof(RTKFREQUENCY) == 4,
              "enumerations are 32-bit");

static_assert(sizeof(LASER_MEASUREMENT) == 24, "LASER_MEASUREMENT size");
DRIF_AT(LASER_MEASUREMENT, LaserDataValid, 0);
DRIF_AT(LASER_MEASUREMENT, LaserDataErrState, 1);
DRIF_AT(LASER_MEASUREMENT, LaserMultiMeasureDataValid, 2);
DRIF_AT(LASER_MEASUREMENT, time_tag, 8);
DRIF_AT(LASER_MEASUREMENT, LaserDistance, 16);

static_assert(sizeof(IMU_MEASUREMENT) == 192, "IMU_MEASUREMENT size");
DRIF_AT(IMU_MEASUREMENT, imu_id, 0);
DRIF_AT(IMU_MEASUREMENT, imu_fiq, 4);
DRIF_AT(IMU_MEASUREMENT, acc_fiq, 8);
DRIF_AT(IMU_MEASUREMENT, dt, 16);
DRIF_AT(IMU_MEASUREMENT, GPSWeekNum, 24);
DRIF_AT(IMU_MEASUREMENT, fiq_time, 32);
DRIF_AT(IMU_MEASUREMENT, time_tag, 40);
DRIF_AT(IMU_MEASUREMENT, gyro, 48);
DRIF_AT(IMU_MEASUREMENT, acc, 72);
DRIF_AT(IMU_MEASUREMENT, temp, 96);
DRIF_AT(IMU_MEASUREMENT, mag, 120);
DRIF_AT(IMU_MEASUREMENT, rawIMUData, 144);
DRIF_AT(IMU_MEASUREMENT, BaseStation_Switch, 165);
DRIF_AT(IMU_MEASUREMENT, LaserMeas, 168);

static_assert(sizeof(GNSS_MEASUREMENT) == 392, "GNSS_MEASUREMENT size");
DRIF_AT(GNSS_MEASUREMENT, GNSSDataValid, 0);
DRIF_AT(GNSS_MEASUREMENT, gnss_fiq, 4);
DRIF_AT(GNSS_MEASUREMENT, flaggps, 8);
DRIF_AT(GNSS_MEASUREMENT, AntState, 12);
DRIF_AT(GNSS_MEASUREMENT, dopvtrtk, 13);
DRIF_AT(GNSS_MEASUREMENT, nSm, 14);
DRIF_AT(GNSS_MEASUREMENT, nSn, 15);
DRIF_AT(GNSS_MEASUREMENT, nAntUsed, 16);
DRIF_AT(GNSS_MEASUREMENT, HDOP, 24);
DRIF_AT(GNSS_MEASUREMENT, GPSWeekNum, 32);
DRIF_AT(GNSS_MEASUREMENT, fiq_time, 40);
DRIF_AT(GNSS_MEASUREMENT, time_tag, 48);
DRIF_AT(GNSS_MEASUREMENT, pos, 56);
DRIF_AT(GNSS_MEASUREMENT, vel, 80);
DRIF_AT(GNSS_MEASUREMENT, pos_var, 104);
DRIF_AT(GNSS_MEASUREMENT, vel_var, 152);
DRIF_AT(GNSS_MEASUREMENT, pos_std, 200);
DRIF_AT(GNSS_MEASUREMENT, vel_std, 248);
DRIF_AT(GNSS_MEASUREMENT, xyz, 296);
DRIF_AT(GNSS_MEASUREMENT, vxyz, 320);
DRIF_AT(GNSS_MEASUREMENT, dxyz, 344);
DRIF_AT(GNSS_MEASUREMENT, Heading, 368);
DRIF_AT(GNSS_MEASUREMENT, Pitch, 376);
DRIF_AT(GNSS_MEASUREMENT, dHgtofGeoid, 384);

DRIF_AT(VISUAL_MEASUREMENT, CameraSelect, 0);
DRIF_AT(VISUAL_MEASUREMENT, VisualDataValid, 1);
DRIF_AT(VISUAL_MEASUREMENT, TargetPos, 16);

static_assert(sizeof(NAVI_STATE_OUT) == 576, "NAVI_STATE_OUT size");
DRIF_AT(NAVI_STATE_OUT, bvalid, 0);
DRIF_AT(NAVI_STATE_OUT, SampleState, 4);
DRIF_AT(NAVI_STATE_OUT, InsRtkErrorState, 8);
DRIF_AT(NAVI_STATE_OUT, SINSState, 12);
DRIF_AT(NAVI_STATE_OUT, DynamicAlignmentState, 16);
DRIF_AT(NAVI_STATE_OUT, CenteringRodCorrectionState, 20);
DRIF_AT(NAVI_STATE_OUT, InsRtkProgress, 24);
DRIF_AT(NAVI_STATE_OUT, MisAngleEstProcess, 28);
DRIF_AT(NAVI_STATE_OUT, MisAnglePointCount, 29);
DRIF_AT(NAVI_STATE_OUT, NeedAShack, 32);
DRIF_AT(NAVI_STATE_OUT, time_tag, 40);
DRIF_AT(NAVI_STATE_OUT, fiq_time, 48);
DRIF_AT(NAVI_STATE_OUT, Quality, 56);
DRIF_AT(NAVI_STATE_OUT, LaserQuality, 64);
DRIF_AT(NAVI_STATE_OUT, IncAngle, 72);
DRIF_AT(NAVI_STATE_OUT, TiltDirection, 80);
DRIF_AT(NAVI_STATE_OUT, MeasPointPos, 88);
DRIF_AT(NAVI_STATE_OUT, Ant2MeasCorrect, 112);
DRIF_AT(NAVI_STATE_OUT, PosMode, 136);
DRIF_AT(NAVI_STATE_OUT, Ppos, 144);
DRIF_AT(NAVI_STATE_OUT, PosError, 168);
DRIF_AT(NAVI_STATE_OUT, pos, 192);
DRIF_AT(NAVI_STATE_OUT, vel, 216);
DRIF_AT(NAVI_STATE_OUT, att, 240);
DRIF_AT(NAVI_STATE_OUT, bIMUBiasValid, 264);
DRIF_AT(NAVI_STATE_OUT, SmoothedGyroBias, 272);
DRIF_AT(NAVI_STATE_OUT, SmoothedAccBias, 296);
DRIF_AT(NAVI_STATE_OUT, LaserMeas, 320);
DRIF_AT(NAVI_STATE_OUT, bVisualValid, 344);
DRIF_AT(NAVI_STATE_OUT, TargetPoint_Pixel_u, 348);
DRIF_AT(NAVI_STATE_OUT, TargetPoint_Pixel_v, 352);
DRIF_AT(NAVI_STATE_OUT, RodPoint_Pixel_u, 356);
DRIF_AT(NAVI_STATE_OUT, RodPoint_Pixel_v, 360);
DRIF_AT(NAVI_STATE_OUT, Laser_Pixel_u, 364);
DRIF_AT(NAVI_STATE_OUT, Laser_Pixel_v, 368);
DRIF_AT(NAVI_STATE_OUT, DiffPosDistance, 376);
DRIF_AT(NAVI_STATE_OUT, eb, 384);
DRIF_AT(NAVI_STATE_OUT, db, 408);
DRIF_AT(NAVI_STATE_OUT, Kg, 432);
DRIF_AT(NAVI_STATE_OUT, Ka, 504);

static_assert(sizeof(INSRTKCONFIGINFO) == 88, "INSRTKCONFIGINFO size");
DRIF_AT(INSRTKCONFIGINFO, nConfig, 0);
DRIF_AT(INSRTKCONFIGINFO, InitINSRTKBias, 8);
DRIF_AT(INSRTKCONFIGINFO, PartNumber, 56);
DRIF_AT(INSRTKCONFIGINFO, ImuModel, 60);
DRIF_AT(INSRTKCONFIGINFO, GnssModel, 64);
DRIF_AT(INSRTKCONFIGINFO, SurveyModel, 68);
DRIF_AT(INSRTKCONFIGINFO, GyroAxialDirection, 72);
DRIF_AT(INSRTKCONFIGINFO, AccAxialDirection, 76);
DRIF_AT(INSRTKCONFIGINFO, GyroDataUint, 80);
DRIF_AT(INSRTKCONFIGINFO, AccDataUint, 84);

static_assert(sizeof(SAMPLE_RECORD) == 16, "SAMPLE_RECORD size");
DRIF_AT(SAMPLE_RECORD, UsingState, 0);
DRIF_AT(SAMPLE_RECORD, UsingStateFiqCnt, 4);
DRIF_AT(SAMPLE_RECORD, SampleFlag, 8);
DRIF_AT(SAMPLE_RECORD, SampleFiqCnt, 12);

#undef DRIF_AT
#endif

#endif
