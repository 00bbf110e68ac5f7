// Tilt-compensation logic: the process object, the library-wide values and
// the global objects of the library.
#ifndef NAVFUSE_SINSLOGIC_H
#define NAVFUSE_SINSLOGIC_H

#include <stdint.h>

#include "CRCKF.h"
#include "DR_IF.h"
#include "INSMath.h"
#include "LSQHeadingInitNew.h"
#include "LSQLaserMisAngle.h"
#include "SINS.h"
#include "SINSKF.h"

// The fusion process: one object, mainloop, carries it from record to record.
class SINSLogic
{
public:
    int32_t bIMUStarted;
    IMU_MEASUREMENT PrevIMU;
    // Samples dropped in a row for coming out of time order, as time (s).
    double DroppedImuTime;
    CVect3 CurGyro, CurAcc;
    int32_t RefPointState;
    int32_t SampleState;
    uint32_t BaseFixCount;
    uint32_t RefPosCount;
    CVect3 RefPosSum;
    int32_t bRTKFixedSeen;
    int32_t bFirstFix;
    uint32_t CoarseCount;
    double CoarseSpeed, CoarseSpeedPrev;
    double DeltaYaw;
    CQuat CoarseQnb;
    CMat3 CoarseCb2n;
    CVect3 CoarseStartPos;
    CVect3 CoarseStartLLH;  // the same point as a position
    CVect3 CoarseAccSum;
    uint8_t bSegStarted, bStraightMotion;
    double SegStartTime, SegPathLength;
    CVect3 SegStartPos, SegLastPos;
    double FreeAlignTime;
    double VelUpdateTime, VelUpdateDeadline, VelUpdateSaveTime;
    uint8_t VelUpdatePhase;
    uint32_t FixHoldOff, GNSSOutageCount, FixRunCount;
    int32_t DynamicAlignmentState;
    int32_t bCRCInAlignment;
    double SwingTime;
    uint32_t SwingUpCount, SwingDownCount;
    double HorizSpeed;
    double RotationStartYaw;
    uint32_t ShakeCount, RotationCount;
    int32_t ShakeDoneFlag, RotationDoneFlag;
    uint8_t bFreeTrackStarted;
    double FreeTrackLength;
    CVect3 FreeTrackLastPos;
    uint8_t bTrajStarted, bTrajAngleStarted;
    int32_t TrajErrCount;
    double TrajAnglePrev;
    CVect3 TrajStartPos;
    int32_t CRCKFInitDone, CenteringRodCorrectionState, CRCScheduleStarted, MeasPointTaken;
    double BiasSmoothWeight;
    double SmoothedGyroBias[3], SmoothedAccBias[3];
    LSQHeadingInitNew HeadingLSQ;
    LASER_MEASUREMENT LaserMeas;
    double SideLaserMisAngle[2], BottomLaserMisAngle[2];
    LSQLaserSideMisAngle SideLaserLSQ;
    LSQLaserMisAngle BottomLaserLSQ;
    uint8_t MisAnglePointCount;
    CVect3 LastCalibPointPos;
    uint8_t CameraInUse;
    int32_t TargetPixel_u, TargetPixel_v;
    CMat3 CameraK, CameraR;
    CVect3 CameraT;
    uint32_t GyroOverCount;
    double GyroOverTime;
    CVect3 AttAtGNSS;
    int32_t UsingState;
    int32_t SINSState;
    int32_t bRodCalibrated;
    uint32_t IMUSampleCount;
    uint32_t IMUSampleCountAtAlign;
    CVect3 AlignAtt, AlignVel, AlignPos;
    CVect3 PhimPrev;
    CVect3 RefPointPos;
    CVect3 AntennaPosFb, RodTipPosFb, GNSSPosFb;
    double GNSSTimeFb;
    CVect3 MisAngleMeasPoint;  // known point of the calibrations (rad, rad, m)
    int32_t bGNSSPosTrusted;
    int32_t bApplicationStage;
    int32_t bResetPending;
    int32_t NeedAShack;
    uint8_t MisAngleEstProcess;
    double AlignFinishTime;
    uint8_t bOddEpoch;

    SINSLogic();
    ~SINSLogic();
    // Returns the library to its start state (navigation states, filters,
    // estimators and this object), keeping the time tag of the last IMU sample.
    void Reset();

    // Steps of one SINSMain call.
    void RawDataAssignment(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                           IMU_MEASUREMENT &imu, GNSS_MEASUREMENT &gnss, MAGN_MEASUREMENT &magn,
                           char type);
    void DataFillIn(CSINS &ins, CSINS &ins_sub, IMU_MEASUREMENT &imu);
    void DataFillIn(CSINSKF &kf, CSINSKF_SUB &kf_sub, GNSS_MEASUREMENT &gnss);
    void RefPointCheck(CSINS &ins, CSINSKF &kf, IMU_MEASUREMENT &imu, GNSS_MEASUREMENT &gnss);
    void ProcessStateCheck(IMU_MEASUREMENT &imu);
    void SmoothedIMUBias(const double *gyroBias, const double *accBias, NAVI_STATE_OUT *out,
                         const unsigned *posType, const unsigned *state);
    int GeneralProcess(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                       CCRCKF &CRCkf, MAGN_MEASUREMENT *magn, char type, char fake);
    void DataExport(NAVI_STATE_OUT &out, CSINS &ins, CSINS &ins_sub, CSINSKF &kf,
                    VISUAL_MEASUREMENT *visual);
    // Whether a main-IMU sample is taken: 0 when it is newer than the last
    // one taken, else the bits it is dropped with (ERROR_IMUDATA_UNUSABLE,
    // and the long-gap bit once the samples dropped in a row span more than
    // a long gap). A step back beyond a long gap is taken, as a long gap.
    uint32_t ImuOutOfOrder(const IMU_MEASUREMENT &imu);
    // The point's validity and the quality figures of the record; gives the
    // bits that tell why a working-stage point rests on no usable record
    // (ERROR_GNSSDATA_UNUSABLE, ERROR_IMUDATA_UNUSABLE), for the record only.
    uint32_t ExportValidity(NAVI_STATE_OUT &out, const CSINS &ins, const CSINSKF &kf,
                            bool laserOk);
    // The point of a measurement request (or of a fresh laser reading) and
    // its offset from the base point; zero in a call that takes none.
    void ExportRequestedPoint(NAVI_STATE_OUT &out, const CSINS &ins, const CSINS &ins_sub,
                              const CSINSKF &kf, const CVect3 &r, const CMat3 &C, bool laserFresh);
    // The dead-reckoning engine's values kept for its next restart.
    void ExportReuseGroup(const NAVI_STATE_OUT &out, const CSINS &ins);
    // The measuring point of a valid record and the vector to it from the
    // antenna (r, C: the measuring point's lever and attitude matrix).
    void ExportMeasuringPoint(NAVI_STATE_OUT &out, const CSINS &ins, const CSINS &ins_sub,
                              const CSINSKF &kf, const CVect3 &r, const CMat3 &C);

    // Stages of the process state machine.
    int InitProcess(char type);
    int AssignmentProcess(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub, char type,
                          char fake);
    int CoarseAlignment(CSINS &ins, CSINSKF &kf, char type);
    int FreeCoarseAlignment(CSINS &ins, CSINSKF &kf, char type);
    int FreeCoarseAlignmentSPAttitudeTH(CSINSKF &kf, char type);
    int DynamicProcess(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                       CCRCKF &CRCkf, char type);
    int DynamicAlignment(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub, char type);
    int GNSSQualityControl(CSINS &ins, CSINSKF &kf, char type);
    int DynamicAlignmentSchedule(CSINS &ins, CSINSKF &kf, char type);
    int Shake(CSINS &ins, char type);
    void SwingCountersStartOver();
    int TrajectoryConsistencyCheck(CSINS &ins, CSINSKF &kf, char type);
    int CenteringRodCorrection(CSINS &ins, CCRCKF &filter, int on, char type);
    int CenteringRodCorrectionSchedule(CSINS &ins, CCRCKF &filter, int on, char type);
    // The rod checks of the working stage once the schedule has completed.
    void CenteringRodCorrectionCompletion(CSINS &ins, CCRCKF &filter);
    int CenteringRodCorrection_LSQ(CSINS &ins, CSINSKF &kf, CCRCLSQ &est, unsigned char on,
                                   char type);
    int ApplicationProcess(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub,
                           CCRCKF &CRCkf, char type);
    int Application(CSINS &ins, CSINS &ins_sub, CSINSKF &kf, CSINSKF_SUB &kf_sub, char type);
    int LaserMisAngleCorrection(CSINS &ins, CSINSKF &kf, unsigned char on, char type);
    void SetVisualParam(unsigned char camera);
    void GetRodPoint_Pixel_Calculate(int &u, int &v);
    void GetLaser_Pixel_Calculate(int &u, int &v);
    // Camera pixels of a target observation (the last steps of DataExport).
    void ExportCamera(NAVI_STATE_OUT &out, CSINS &ins, CSINSKF &kf, VISUAL_MEASUREMENT *visual);
    void ProgressUpdate(unsigned int &progress, char mode);
};

// North, east, down velocity (m/s) between two positions dt seconds apart:
// prev (latitude, longitude in rad, height m), next (latitude, longitude in
// degrees, height m). With dt below 1 ms out is left as it is.
void GetDiffPos2Vel(double *out, const double *prev, const double *next, double dt);

// A time difference wrapped into +-302400 s (half a GPS week), so that the
// end of the week does not turn one step into minus a week.
double WeekDiff(double dt);
// A GPS time brought into [0, 604800) s.
double WeekTime(double t);
// Whether a record may enter the library: 0 when it may, else the error bit
// it is refused with (a value that is no number or far beyond any reading,
// a time outside the week): ERROR_IMUDATA_UNUSABLE for an IMU sample,
// ERROR_GNSSDATA_UNUSABLE for a GNSS epoch. A laser reading without a usable
// distance is only marked invalid in the record.
uint32_t IntakeRefusal(IMU_MEASUREMENT &imu, const GNSS_MEASUREMENT &gnss, char type);

// White-box comparison only: when set, the delayed velocity update uses the
// current measurement matrix and one step's correction, as first written.
extern bool HkPhiInvAsWritten;

// Library-wide values; zero at load.
extern uint32_t InsRtkErrorState;
extern uint32_t InsRtkProgress;
extern NAVI_STATE_OUT DROutPre;
extern uint8_t CenteringRodCorrectionEnable;

extern SINSLogic mainloop;

// Bodies of the exported calls, for code that already holds the library lock.
void InsRtk_Reset_NoLock();
NAVI_STATE_OUT *SINSMain_NoLock(NAVI_STATE_OUT *out, IMU_MEASUREMENT *imu, GNSS_MEASUREMENT *gnss,
                                VISUAL_MEASUREMENT *visual, MAGN_MEASUREMENT *magn, char type,
                                char fake);

#endif
