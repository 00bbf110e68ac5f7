// Dead-reckoning engine: file-level state with its load values, the IMU error
// model, the mounting and rate configuration, the engine reset, the
// floating-point classifiers and the ring buffer.
#include "DR.h"

#include <math.h>
#include <string.h>

#include "DRKF.h"
#include "DRNav.h"
#include "INSRTKConfig.h"

// The initialisers follow the field order of DR_CONFIG_INFO: model code 5, IMU type 3, 100 Hz. A
// field added in the middle of the record shifts the values after it.
DR_CONFIG_INFO DR_ConfigInfo = {5, 3, 100, 3, 3.0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                {0, 0, 0}, 0, {0, 0, 0}, 0};
IMU_PERFORMANCE IMU;
GINS_PARAM GinsParam;
NAVIGATION_STATE NavState, NavStateCorrect;
IMU_MEASUREMENT_DR ImuMeas;
LOCAL_PARAMETER LocalParam;
double deltaT = 0.0;
uint32_t DRState = 0;
uint8_t DRInitialized = 0;
uint8_t DRInit_INSRTK = 0;
double DRInit_Att_INSRTK[3];
uint8_t bPre_DRResetEnable = 0, bUpd_DRResetEnable = 0;
int32_t InsStatus = 0, PosType = 0, DRPosMode = 0, GNSS_State = 0, system_state = 0;
uint8_t Flag_RTK_Fixed = 0;
uint8_t DROut_FlagGps = 0;
double GnssPosVar[3], GnssVelVar[3];
uint8_t flag_accDiff = 0;
uint8_t bTimeOut = 0;
double llh_smooth[3];
uint8_t bDR_Trj_Smoothed = 0, bDRSimulation = 0;
uint32_t DR_DebugOutput = 0;
double C_bv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
double DR_Rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// 99 is neither a valid code (1 to 8) nor the 0 stored for a rejected one, so it marks an axis
// that was never set.
uint8_t ImuAxisType = 99;
double Gyro_Cross_Axis[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
double Acc_Cross_Axis[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
uint8_t flag_cross_axis_compensate = 0;
uint8_t GNSS_Freq = 10;
// These two match what SetDR_GNSSFreq(10) sets for model code 5.
int32_t gnss_interval_ms = 100;
double threhold_nongnssduration = 0.15;
uint32_t DRTimeOut = 7200;
double NavOutRange[2] = {50000.0, 500.0};
double GBIAS_STD = 1.2120342027738399e-4;  // 25 deg/h
double ABIAS_STD = 1.225e-4;
double I_ARW = 2.908882086657216e-5;  // 0.1 deg/sqrt(h)
double I_VRW = 6.666666666666666e-4;

namespace {

const double kPi = 3.14159265358979323846;

const double kBiasTau = 3600.0;
const double kGyroScaleStd = 1.25e-4, kAccScaleStd = 2.5e-4, kScaleTau = 10800.0;

// Noise classes of SetDRParam: gyro-bias sigma (rad/s), accelerometer-bias
// sigma (m/s^2), ARW, VRW.
const double kNoiseSets[6][4] = {
    {2.4240684055476798e-4, 0.015, 1.7453292519943294e-4, 0.007},
    {2.42406840554768e-5, 0.03, 2.908882086657216e-5, 0.0016666666666666668},
    {7.757018897752576e-5, 0.01, 1.0471975511965977e-4, 0.0033333333333333335},
    {1.7453292519943296e-4, 0.00462, 2.1816615649929117e-5, 0.007508333333333334},
    {1.4738335905729893e-4, 0.004, 4.0724349213201025e-5, 0.005},
    {2.42406840554768e-5, 2.45e-4, 5.817764173314432e-5, 6.666666666666666e-4}};

// IMU axis presets: roll, pitch, heading in degrees for codes 1 to 8.
const double kAxisPresets[8][3] = {{0, 180, -90}, {0, 180, 180}, {0, 180, 90}, {0, 180, 0},
                                   {0, 0, -90},   {0, 0, 180},   {0, 0, 90},   {0, 0, 0}};

void setIdentity(double M[9])
{
    memset(M, 0, 9 * sizeof(double));
    M[0] = M[4] = M[8] = 1.0;
}

void print(const char *text)
{
    // The text goes through "%s", so a percent sign in it is not taken as a format.
    if (INSRTK_DebugOut)
        InsRTK_printf("%s", text);
}

}  // namespace

// ---------------------------------------------------------------------------
// IMU error model

void InitImuParam()
{
    // The configured biases are in IMU axes and the filter works in body axes, so DR_Rotation has
    // to be set before this runs.
    MatrixProductVector3(IMU.gyro_bias, DR_Rotation, DR_ConfigInfo.init_gyro_bias);
    MatrixProductVector3(IMU.acc_bias, DR_Rotation, DR_ConfigInfo.init_acc_bias);
    IMU.gyro_bias_std = GBIAS_STD;
    IMU.gyro_bias_tau = kBiasTau;
    IMU.acc_bias_std = ABIAS_STD;
    IMU.acc_bias_tau = kBiasTau;
    memset(IMU.gyro_scale, 0, sizeof IMU.gyro_scale);
    IMU.gyro_scale_std = kGyroScaleStd;
    IMU.gyro_scale_tau = kScaleTau;
    memset(IMU.acc_scale, 0, sizeof IMU.acc_scale);
    IMU.acc_scale_std = kAccScaleStd;
    IMU.acc_scale_tau = kScaleTau;
    IMU.arw = I_ARW;
    IMU.vrw = I_VRW;
    // The filter uses the square of arw, so doubling it here makes the angle noise density four
    // times as large.
    if (INSRTKConfigInfo.ImuModel == ICM42688 && INSRTKConfigInfo.PartNumber == Lundra)
        IMU.arw = 2.0 * I_ARW;
    ConvertImuParam(&IMU, &GinsParam.par);
}

// Turns sigmas and time constants into the densities the filter needs. A first-order Gauss-Markov
// error with density 2 sigma^2 / tau settles at variance sigma^2: sigma 1.212e-4 and tau 3600 give
// q_gb of about 8.16e-12. Each tau must be non-zero. The lever arms in par are not written here.
void ConvertImuParam(IMU_PERFORMANCE *imu, IMU_PARAMETER *par)
{
    memcpy(par->gyro_bias, imu->gyro_bias, sizeof par->gyro_bias);
    memcpy(par->acc_bias, imu->acc_bias, sizeof par->acc_bias);
    memcpy(par->gyro_scale, imu->gyro_scale, sizeof par->gyro_scale);
    memcpy(par->acc_scale, imu->acc_scale, sizeof par->acc_scale);
    par->arw2 = imu->arw * imu->arw;
    par->vrw2 = imu->vrw * imu->vrw;
    par->q_gb = 2.0 * imu->gyro_bias_std * imu->gyro_bias_std / imu->gyro_bias_tau;
    par->q_ab = 2.0 * imu->acc_bias_std * imu->acc_bias_std / imu->acc_bias_tau;
    par->q_gs = 2.0 * imu->gyro_scale_std * imu->gyro_scale_std / imu->gyro_scale_tau;
    par->q_as = 2.0 * imu->acc_scale_std * imu->acc_scale_std / imu->acc_scale_tau;
    par->tau_gb = imu->gyro_bias_tau;
    par->tau_ab = imu->acc_bias_tau;
    par->tau_gs = imu->gyro_scale_tau;
    par->tau_as = imu->acc_scale_tau;
    // A restarted engine keeps the sensor errors it had learnt.
    if (bReset_Reuse == 1) {
        // This comes after the plain copies because it overwrites them. The accelerometer scale
        // has no reuse value and keeps the one from the model.
        memcpy(par->gyro_bias, GYRO_BIAS_REUSE, sizeof par->gyro_bias);
        memcpy(par->acc_bias, ACC_BIAS_REUSE, sizeof par->acc_bias);
        memcpy(par->gyro_scale, GYRO_SCALE_REUSE, sizeof par->gyro_scale);
    }
}

// Changes only the four global sigmas; they reach the filter when InitImuParam next runs. A model
// outside 0 to 5 leaves the earlier values in force.
void SetDRParam(IMU_MODEL model, unsigned char, RECEIVER_MODEL)
{
    if (model < 0 || model > 5) {
        print("##DR Imu_Model Set Err!!\r\n");
        return;
    }
    GBIAS_STD = kNoiseSets[model][0];
    ABIAS_STD = kNoiseSets[model][1];
    I_ARW = kNoiseSets[model][2];
    I_VRW = kNoiseSets[model][3];
}

// ---------------------------------------------------------------------------
// Mounting and rates

void ConfigDRLeverArm(int mm[3])
{
    // Right, forward, up in millimetres to forward, right, down in metres.
    DR_ConfigInfo.lever_arm[0] = mm[1] / 1000.0;
    DR_ConfigInfo.lever_arm[1] = mm[0] / 1000.0;
    // Up becomes down, hence the sign: {100, 250, 1500} mm ends as {0.25, 0.1, -1.5} m.
    DR_ConfigInfo.lever_arm[2] = -mm[2] / 1000.0;
}

void ConfigDRRotation(double deg[3])
{
    // All three angles are checked before DR_Rotation is touched, so a bad set leaves the old
    // rotation whole. The negated test also rejects NaN, for which both comparisons are false.
    for (int i = 0; i < 3; i++)
        if (!(deg[i] > -360.01 && deg[i] < 360.01)) {
            print("##DR Rotation Config Err!!\r\n");
            return;
        }
    const double rad[3] = {deg[0] * kPi / 180.0, deg[1] * kPi / 180.0, deg[2] * kPi / 180.0};
    Euler2Dcm(rad, DR_Rotation);
}

void SetDR_GNSSFreq(unsigned char hz)
{
    GNSS_Freq = hz;
    // The model code is read at this moment; if it changes later, the threshold follows only after
    // another call.
    const int code = DR_ConfigInfo.model_code;
    switch (hz) {
    case 2:
        gnss_interval_ms = 500;
        threhold_nongnssduration = 0.51;
        break;
    case 5:
        gnss_interval_ms = 200;
        // The threshold lies above one epoch interval so that a regular epoch does not count as a
        // gap: 0.21 s is just over the 0.2 s interval, and 0.35 s leaves 0.15 s of slack.
        threhold_nongnssduration = code == 5 ? 0.35 : 0.21;
        break;
    case 10:
        gnss_interval_ms = 100;
        threhold_nongnssduration = (code == 4 || code == 5) ? 0.15 : 0.11;
        break;
    case 20:
        gnss_interval_ms = 50;
        threhold_nongnssduration = 0.06;
        break;
    default:
        break;
    }
}

void GetDR_GNSSFreq(unsigned char *hz)
{
    *hz = GNSS_Freq;
}

void SetImuAxis(unsigned char code)
{
    if (code < 1 || code > 8) {
        // A rejected code is recorded as 0, while DR_Rotation keeps its former value.
        ImuAxisType = 0;
        print("\r\n IMU Axis Set Error! \r\n");
        return;
    }
    ImuAxisType = code;
    // Codes start at 1 and the table at 0: code 5 takes row 4, a heading of -90 degrees, and code
    // 8 takes the all-zero row, which means no rotation.
    double deg[3] = {kAxisPresets[code - 1][0], kAxisPresets[code - 1][1], kAxisPresets[code - 1][2]};
    ConfigDRRotation(deg);
}

void GetImuAxis(unsigned char *code)
{
    *code = ImuAxisType;
}

// Stores either both matrices or none: every element has to pass before the flag is set and the
// copies are made.
void SetCross_AxisCompensation(double gyro[9], double acc[9])
{
    const double *m[2] = {gyro, acc};
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 9; i++) {
            // Indices 0, 4 and 8 are the diagonal of a row-major 3 x 3 matrix.
            const bool diag = i % 4 == 0;
            // An all-zero matrix fails on its diagonal, and NaN fails both comparisons.
            const bool ok = diag ? fabs(m[k][i] - 1.0) < 1e-5 : fabs(m[k][i]) < 0.1;
            if (!ok)
                return;
        }
    flag_cross_axis_compensate = 1;
    memcpy(Gyro_Cross_Axis, gyro, sizeof Gyro_Cross_Axis);
    memcpy(Acc_Cross_Axis, acc, sizeof Acc_Cross_Axis);
}

void GetCross_AxisCompensation(double gyro[9], double acc[9])
{
    memcpy(gyro, Gyro_Cross_Axis, sizeof Gyro_Cross_Axis);
    memcpy(acc, Acc_Cross_Axis, sizeof Acc_Cross_Axis);
}

// ---------------------------------------------------------------------------
// Reset: the configuration, Flag_RTK_Fixed and the update step's latches
// survive; the next prediction and update steps finish the reset.

void DR_ReSet(DR_NAVI_STATE_OUT *out)
{
    // IMU and the parameter block in GinsParam are empty after this, until InitImuParam fills them
    // again.
    memset(&IMU, 0, sizeof IMU);
    memset(&GinsParam, 0, sizeof GinsParam);
    memset(&ImuMeas, 0, sizeof ImuMeas);
    memset(&NavState, 0, sizeof NavState);
    memset(&NavStateCorrect, 0, sizeof NavStateCorrect);
    // This matrix must remain a rotation, so it goes back to the identity and not to zero.
    setIdentity(C_bv);
    deltaT = 0.0;
    DRInitialized = 0;
    DRInit_INSRTK = 0;
    InsStatus = PosType = DRPosMode = GNSS_State = system_state = 0;
    bPre_DRResetEnable = 1;
    // While this flag is set, the GNSS modules drop their snapshot and schedule on each call.
    bUpd_DRResetEnable = 1;
    bTimeOut = 0;
    DR_ClearFilterTime();
    memset(llh_smooth, 0, sizeof llh_smooth);
    if (out)
        memset(out, 0, sizeof *out);
}

// ---------------------------------------------------------------------------
// Classifiers

unsigned char isNaN(const double *v)
{
    // The bits are copied out with memcpy because reading a double through an integer pointer
    // breaks the aliasing rules.
    uint64_t b;
    memcpy(&b, v, sizeof b);
    // A NaN has all exponent bits set and a non-zero fraction; with a zero fraction it would be an
    // infinity.
    return ((b >> 52) & 0x7ff) == 0x7ff && (b & 0xfffffffffffffull) != 0;
}

unsigned char isInf(const double *v)
{
    uint64_t b;
    memcpy(&b, v, sizeof b);
    // The mask removes the sign, so one comparison covers both infinities.
    if ((b & 0x7fffffffffffffffull) != 0x7ff0000000000000ull)
        return 0;
    return (b >> 63) ? 255 : 1;
}

// ---------------------------------------------------------------------------
// Ring buffer: running mean and variance of the last n values.

void ResetRingbuffer(RING_BUFFER *buf)
{
    // The items keep their old values; with count at 0 each slot is written again before it is
    // read.
    buf->count = buf->oldest = buf->newest = buf->previous = 0;
    buf->sum = buf->mean = buf->variance = buf->std = 0.0;
}

// The storage must hold n values, and n must stay the same between resets because the indices wrap
// at it. Mean, variance and std stay 0 until n values are in.
void UpdateRingbuffer(RING_BUFFER *buf, double x, int n)
{
    if (n <= 1)
        return;
    if (buf->count < n) {
        buf->items[buf->count] = x;
        buf->count += 1;
        buf->newest = buf->count - 1;
        buf->previous = buf->newest - 1 > 0 ? buf->newest - 1 : 0;
        buf->sum += x;
        if (buf->count < n)
            return;
        buf->mean = buf->sum / n;
        double sq = 0.0;
        for (int i = 0; i < n; i++)
            sq += buf->items[i] * buf->items[i];
        // Sample variance with divisor n - 1: for 1, 2, 3 the sum of squares is 14 and the mean 2,
        // so (14 - 12) / 2 = 1.
        buf->variance = (sq - n * buf->mean * buf->mean) / (n - 1);
    } else {
        const double o = buf->items[buf->oldest];
        buf->sum += x - o;
        const double m = buf->mean + (x - o) / n;
        // Updates the variance without a pass over the items and needs the old mean, so it comes
        // before the mean is replaced. If 7 replaces 1 in 1, 2, 3, the mean goes from 2 to 4 and
        // the variance gains 6 * (7 + 1 - 2 - 4) / 2 = 6, giving 7.
        buf->variance += (x - o) * (x + o - buf->mean - m) / (n - 1);
        buf->mean = m;
        buf->previous = buf->newest;
        buf->newest = (buf->newest + 1) % n;
        // The advanced index is the slot of the value read into o above, so the oldest item is
        // overwritten only after its use.
        buf->items[buf->newest] = x;
        buf->oldest = (buf->newest + 1) % n;
    }
    // Rounding in the running update can push a tiny variance below zero, and sqrt would then
    // return NaN.
    if (buf->variance < 1e-12)
        buf->variance = 0.0;
    buf->std = sqrt(buf->variance);
}
