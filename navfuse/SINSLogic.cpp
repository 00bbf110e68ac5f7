// Tilt-compensation logic: the library's global objects, the process object
// and the library entry.
//
// C++ orders the construction of globals only within one translation unit, so
// every global object of the library is defined here, in the order its users
// need: the constant vectors, quaternion and matrices, then the Earth and unit
// constants, then the strapdown states and the filters that read them, and
// last the process object.
#include "SINSLogic.h"

#include <math.h>
#include <string.h>

#include "DR.h"
#include "DRBridge.h"
#include "EKFGSF_yaw.h"
#include "INSRTKConfig.h"
#include "NavLock.h"
#include "navfuse_export.h"

const CVect3 O31(0.0, 0.0, 0.0);
const CVect3 I31(1.0, 1.0, 1.0);
const CVect3 Ipos(1.0 / 6378137.0, 1.0 / 6378137.0, 1.0);
const CQuat qI(1.0, 0.0, 0.0, 0.0);
const CMat3 I33(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
const CMat3 O33(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
const CGLV glv(6378137.0, 1.0 / 298.257, 7.2921151467e-5, 9.7803267714);

// Strapdown states and filters; each CSINS reads glv, I33 and O33.
CSINS ins;
CSINS ins_sub;
CSINSKF kf(33, 12);
CSINSKF_SUB kf_sub(21, 12);
CCRCKF CRCkf(3, 3);
CCRCLSQ CRClsq;
CSINS ins_reserve;
EKFGSF_yaw ekfgsf;
SINSLogic mainloop;

// Plain values, zero at load.
std::mutex navfuseMutex;
int ResetSINSLogic = 0;  // exported through its declaration in DR_IF.h
uint32_t InsRtkErrorState = 0;
uint32_t InsRtkProgress = 0;
NAVI_STATE_OUT DROutPre;
uint8_t CenteringRodCorrectionEnable = 0;
DR_NAVI_STATE_OUT DR_Navi_Output;
double GYRO_BIAS_REUSE[3], ACC_BIAS_REUSE[3], GYRO_SCALE_REUSE[3];
double PMATRIX_REUSE[18];
uint32_t Count_Reuse = 0;
double TimeTag_Reuse = 0.0;
uint8_t bReset_Reuse = 0;

// ---------------------------------------------------------------------------
// The process object

SINSLogic::SINSLogic()
    : bIMUStarted(0), PrevIMU(), DroppedImuTime(0.0), RefPointState(0), SampleState(0),
      BaseFixCount(0), RefPosCount(0), bRTKFixedSeen(0), bFirstFix(1), CoarseCount(0),
      CoarseSpeed(1.0), CoarseSpeedPrev(1.0),
      DeltaYaw(0.0), CoarseQnb(1.0, 0.0, 0.0, 0.0), bSegStarted(0), bStraightMotion(0),
      SegStartTime(0.0), SegPathLength(0.0), FreeAlignTime(0.0), VelUpdateTime(0.0),
      VelUpdateDeadline(0.0), VelUpdateSaveTime(0.0), VelUpdatePhase(0), FixHoldOff(0),
      GNSSOutageCount(0), FixRunCount(0), DynamicAlignmentState(1), bCRCInAlignment(0),
      SwingTime(0.0), SwingUpCount(0), SwingDownCount(0), HorizSpeed(0.0), RotationStartYaw(0.0),
      ShakeCount(0), RotationCount(0), ShakeDoneFlag(0), RotationDoneFlag(0), bFreeTrackStarted(0),
      FreeTrackLength(0.0), bTrajStarted(0), bTrajAngleStarted(0), TrajErrCount(0),
      TrajAnglePrev(0.0), CRCKFInitDone(0), CenteringRodCorrectionState(0), CRCScheduleStarted(0),
      MeasPointTaken(0), BiasSmoothWeight(1.0), SmoothedGyroBias(), SmoothedAccBias(),
      LaserMeas(), SideLaserMisAngle(), BottomLaserMisAngle(), MisAnglePointCount(0),
      CameraInUse(99), TargetPixel_u(0), TargetPixel_v(0),
      CameraK(700.0, 0.0, 320.0, 0.0, 682.5, 240.0, 0.0, 0.0, 1.0),
      CameraR(a2mat(CVect3(0.0, -2.9670597283903573, 1.570796326794895))),
      CameraT(0.0, -0.0333, -0.0241), GyroOverCount(0), GyroOverTime(0.0), UsingState(0),
      SINSState(0), bRodCalibrated(0), IMUSampleCount(0), IMUSampleCountAtAlign(0),
      GNSSTimeFb(0.0), bGNSSPosTrusted(1), bApplicationStage(0), bResetPending(0), NeedAShack(0),
      MisAngleEstProcess(0), AlignFinishTime(0.0), bOddEpoch(0)
{
}

SINSLogic::~SINSLogic() {}

void SINSLogic::Reset()
{
    // Fresh navigation states and filters, built as temporaries and copied
    // over the globals; the time tag of the last IMU sample stays.
    const double lastImuTime = ins.imu.time_tag;
    ins = CSINS();
    ins.imu.time_tag = lastImuTime;
    ins_sub = CSINS();
    ins_reserve = CSINS();
    kf = CSINSKF(33, 12);
    kf_sub = CSINSKF_SUB(21, 12);
    CRCkf = CCRCKF(3, 3);

    InsRtkProgress = 0;
    CenteringRodCorrectionEnable = 0;
    InsRtkErrorState = 0;

    bIMUStarted = 0;
    memset(&PrevIMU, 0, sizeof PrevIMU);
    DroppedImuTime = 0.0;
    SampleState = 0;
    BaseFixCount = 0;
    RefPosCount = 0;
    RefPosSum = O31;
    bRTKFixedSeen = 0;
    bFirstFix = 1;
    CoarseCount = 0;
    CoarseSpeed = CoarseSpeedPrev = 1.0;
    DeltaYaw = 0.0;
    CoarseQnb = CQuat(1.0, 0.0, 0.0, 0.0);
    CoarseCb2n = O33;
    CoarseStartPos = CoarseStartLLH = CoarseAccSum = O31;
    bSegStarted = bStraightMotion = 0;
    SegStartTime = SegPathLength = 0.0;
    SegStartPos = SegLastPos = O31;
    FreeAlignTime = 0.0;
    VelUpdateTime = VelUpdateDeadline = 0.0;
    VelUpdatePhase = 0;
    FixHoldOff = GNSSOutageCount = FixRunCount = 0;
    DynamicAlignmentState = 1;
    bCRCInAlignment = 0;
    SwingTime = 0.0;
    SwingUpCount = SwingDownCount = 0;
    HorizSpeed = 0.0;
    RotationStartYaw = 0.0;
    ShakeCount = RotationCount = 0;
    ShakeDoneFlag = RotationDoneFlag = 0;
    bFreeTrackStarted = 0;
    FreeTrackLength = 0.0;
    FreeTrackLastPos = O31;
    bTrajStarted = bTrajAngleStarted = 0;
    TrajErrCount = 0;
    TrajAnglePrev = 0.0;
    TrajStartPos = O31;
    CRCKFInitDone = CenteringRodCorrectionState = CRCScheduleStarted = MeasPointTaken = 0;
    BiasSmoothWeight = 1.0;
    for (int i = 0; i < 3; i++)
        SmoothedGyroBias[i] = SmoothedAccBias[i] = 0.0;
    memset(&LaserMeas, 0, sizeof LaserMeas);
    SideLaserMisAngle[0] = SideLaserMisAngle[1] = 0.0;
    BottomLaserMisAngle[0] = BottomLaserMisAngle[1] = 0.0;
    MisAnglePointCount = 0;
    LastCalibPointPos = O31;
    CameraInUse = 99;
    AttAtGNSS = O31;
    UsingState = 0;
    SINSState = 0;
    bRodCalibrated = 0;
    IMUSampleCount = IMUSampleCountAtAlign = 0;
    AlignAtt = O31;
    PhimPrev = O31;
    RefPointPos = O31;
    AntennaPosFb = RodTipPosFb = GNSSPosFb = O31;
    GNSSTimeFb = 0.0;
    bGNSSPosTrusted = 1;
    bApplicationStage = 0;
    bResetPending = 1;
    NeedAShack = 0;
    MisAngleEstProcess = 0;
    AlignFinishTime = 0.0;
    bOddEpoch = 0;
    HeadingLSQ.Reset();
    CRClsq.Reset();
    SideLaserLSQ.Reset();
    BottomLaserLSQ.Reset();

    // Calibration results handed out by the getters.
    bINSRTK_PoleXY_Valid = 0;
    INSRTK_Pole_X = INSRTK_Pole_Y = 0.0;
    bMisAngleXY_Est = 0;
    bINSRTK_MisAngleXY_Valid = 0;
    INSRTK_MisAngle_X = INSRTK_MisAngle_Y = 0.0;
    bLaserMisAngle_Valid = 0;
    // The dead-reckoning engine restarts with the logic and is configured
    // again by the next main-IMU record.
    bDRConifgInit = 0;
    DR_ReSet(nullptr);
}

// ---------------------------------------------------------------------------
// Library entry

void InsRtk_Reset_NoLock()
{
    ResetSINSLogic = 1;
}

NAVFUSE_API void InsRtk_Reset(void)
{
    NavLock lock;
    InsRtk_Reset_NoLock();
}

// While aligning at 10 Hz only the epochs on even tenths of a second are
// processed.
static bool thinnedOut(const GNSS_MEASUREMENT &gnss)
{
    // The tenth-of-a-second count in floating point: no integer conversion
    // of an arbitrary time tag.
    const double n = floor((gnss.time_tag + 0.01) * 10.0);
    return fmod(n, 2.0) == 1.0;
}

NAVI_STATE_OUT *SINSMain_NoLock(NAVI_STATE_OUT *out, IMU_MEASUREMENT *imu, GNSS_MEASUREMENT *gnss,
                                VISUAL_MEASUREMENT *visual, MAGN_MEASUREMENT *magn, char type,
                                char fake)
{
    if (!out || !imu || !gnss)
        return out;
    NAVI_STATE_OUT result;
    memset(&result, 0, sizeof result);

    // A record that is no reading never reaches the states, nor does an IMU
    // sample out of time order: the caller gets the last result, marked
    // invalid with the refusal's error bits.
    uint32_t refused = IntakeRefusal(*imu, *gnss, type);
    if (!refused && type == 'B' && !ResetSINSLogic && imu->BaseStation_Switch != 1)
        refused = mainloop.ImuOutOfOrder(*imu);
    if (refused) {
        if (INSRTK_DebugOut)
            InsRTK_printf("##%s record refused, error 0x%04x!\r\n", type == 'M' ? "GNSS" : "IMU",
                          (unsigned)refused);
        result = DROutPre;
        result.bvalid = 0;
        result.InsRtkErrorState |= refused;
        result.Quality = 99;
        result.LaserQuality = 99.0;
        *out = result;
        return out;
    }

    if (type == 'M' && ((RTKFreq != RTK_5_HZ && RTKFreq != RTK_10_HZ) ||
                        (RTKDynamics != DYNAMICS_FOOT && RTKDynamics != DYNAMICS_AIR))) {
        ResetSINSLogic = 1;
        if (INSRTK_DebugOut)
            InsRTK_printf("##INSRTK RTKFreq or RTKDynamics Err!!\r\n");
    }
    if (ResetSINSLogic || imu->BaseStation_Switch == 1) {
        memset(&DROutPre, 0, sizeof DROutPre);
        mainloop.Reset();
        if (INSRTK_DebugOut && imu->BaseStation_Switch == 1)
            InsRTK_printf("##BaseStation Switch!!\r\n");
    }

    MAGN_MEASUREMENT noMagn;
    memset(&noMagn, 0, sizeof noMagn);
    mainloop.RawDataAssignment(ins, ins_sub, kf, kf_sub, *imu, *gnss, magn ? *magn : noMagn, type);

    if (type == 'M' && RTK_Frequency == 10 &&
        (mainloop.SINSState <= SINSCoarseAlignment ||
         (bInitFast == 0 && mainloop.SINSState != SINSCustomerUse)) &&
        thinnedOut(*gnss)) {
        *out = DROutPre;
        return out;
    }

    mainloop.RefPointCheck(ins, kf, *imu, *gnss);
    mainloop.ProcessStateCheck(*imu);
    mainloop.GeneralProcess(ins, ins_sub, kf, kf_sub, CRCkf, magn, type, fake);
    mainloop.DataExport(result, ins, ins_sub, kf, visual);

    DROutPre = result;
    *out = result;
    return out;
}

NAVFUSE_API NAVI_STATE_OUT *SINSMain(NAVI_STATE_OUT *out, IMU_MEASUREMENT *imu,
                                     GNSS_MEASUREMENT *gnss, VISUAL_MEASUREMENT *visual,
                                     MAGN_MEASUREMENT *magn, char type, char fake)
{
    NavLock lock;
    return SINSMain_NoLock(out, imu, gnss, visual, magn, type, fake);
}
