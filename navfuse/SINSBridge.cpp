// The dead-reckoning bridge: for the products that carry the engine, every
// main-IMU record and every GNSS epoch is copied into the engine's records and
// run through its prediction and update.
#include <string.h>

#include "DRBridge.h"
#include "DRNav.h"
#include "DRUpdate.h"
#include "INSRTKConfig.h"

IMU_MEASUREMENT_DR ImuMeas_DR;
GNSS_MEASUREMENT_DR GNSSMeas_DR;
int32_t LeverArmGNSS[3];
double RotationEuler[3];
uint8_t bDRConifgInit = 0;

namespace {

const double kPi = 3.14159265358979323846;
const double kG = 9.80665;

void configure()
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    static const int32_t kLundra[3] = {10, 4, 128}, kCamera2[3] = {31, -3, 24},
                         kOther[3] = {34, 18, 19};
    const int32_t *l = cfg.PartNumber == Lundra          ? kLundra
                       : cfg.PartNumber == Laser_Camera2 ? kCamera2
                                                         : kOther;
    memcpy(LeverArmGNSS, l, sizeof LeverArmGNSS);
    // The engine's body is forward, right, down whatever the raw axes: its
    // rotation comes from the configured gyro axes (the accelerometer is
    // brought into the gyro's axes sample by sample).
    double M[9], q[4], e[3];
    DRAxisMatrix(cfg.GyroAxialDirection, M);
    Dcm2Quat(M, q);
    Quat2Euler(q, e);
    for (int i = 0; i < 3; i++)
        RotationEuler[i] = e[i] * 180.0 / kPi;
    int mm[3] = {LeverArmGNSS[0], LeverArmGNSS[1], LeverArmGNSS[2]};
    ConfigDRLeverArm(mm);
    ConfigDRRotation(RotationEuler);
    // A left-handed axis text is no rotation: its axes are mapped as the
    // main filter maps them, by the signed permutation itself.
    const double det = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
                       M[2] * (M[3] * M[7] - M[4] * M[6]);
    if (det < 0.0)
        memcpy(DR_Rotation, M, sizeof M);
    // The engine schedules its updates at the library's GNSS rate.
    SetDR_GNSSFreq((unsigned char)RTK_Frequency);
    bDRConifgInit = 1;
}

}  // namespace

bool DREngineProduct()
{
    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    return cfg.ImuModel == ICM42688 &&
           (cfg.PartNumber == Lundra || cfg.PartNumber == Pavesk || cfg.PartNumber == Laser_Camera2);
}

bool DRResultValid()
{
    return DR_Navi_Output.bvalid == 1 && DR_Navi_Output.dr_state != 0;
}

void DRAxisMatrix(const char *axes, double M[9])
{
    memset(M, 0, 9 * sizeof(double));
    for (int i = 0; axes && i < 3 && axes[i]; i++) {
        switch (axes[i]) {
        case 'F': M[0 * 3 + i] = 1.0; break;
        case 'B': M[0 * 3 + i] = -1.0; break;
        case 'R': M[1 * 3 + i] = 1.0; break;
        case 'L': M[1 * 3 + i] = -1.0; break;
        case 'D': M[2 * 3 + i] = 1.0; break;
        case 'U': M[2 * 3 + i] = -1.0; break;
        default: break;
        }
    }
}

int IMUDataProcess(IMU_MEASUREMENT &imu)
{
    GNSS_MEASUREMENT_DR none;
    memset(&none, 0, sizeof none);
    if (!bDRConifgInit)
        configure();

    const INSRTKCONFIGINFO &cfg = INSRTKConfigInfo;
    const double gyroUnit = memcmp(cfg.GyroDataUint, "RAD", 4) == 0 ? 1.0 : kPi / 180.0;
    const double accUnit = memcmp(cfg.AccDataUint, "M", 2) == 0 ? 1.0 : kG;
    IMU_MEASUREMENT_DR &m = ImuMeas_DR;
    m.GPSWeekNum = imu.GPSWeekNum;
    m.imu_id = imu.imu_id;
    m.imu_fiq = imu.imu_fiq;
    m.acc_fiq = imu.acc_fiq;
    m.time_tag = imu.time_tag;
    m.fiq_time = imu.fiq_time;
    double acc[3];
    for (int i = 0; i < 3; i++) {
        m.gyro[i] = imu.gyro[i] * gyroUnit;
        acc[i] = imu.acc[i] * accUnit;
        m.temp[i] = imu.temp[i];
    }
    if (memcmp(cfg.GyroAxialDirection, cfg.AccAxialDirection, 3) == 0) {
        memcpy(m.acc, acc, sizeof acc);
    } else {
        // Accelerometer axes into the gyro's: Mg' Ma.
        double Mg[9], Ma[9], f[3];
        DRAxisMatrix(cfg.GyroAxialDirection, Mg);
        DRAxisMatrix(cfg.AccAxialDirection, Ma);
        MatrixProductVector3(f, Ma, acc);
        MatrixTranspose(Mg);
        MatrixProductVector3(m.acc, Mg, f);
    }

    DRPredict_Proc(&ImuMeas_DR, &DR_Navi_Output);
    const int r = DRUpdate_Proc(&none, &DR_Navi_Output);
    DR_Navi_Output.time_tag = imu.time_tag;
    DR_Navi_Output.fiq_time = imu.time_tag;
    return r;
}

int GNSSDataProcess(GNSS_MEASUREMENT &gnss)
{
    GNSS_MEASUREMENT_DR &g = GNSSMeas_DR;
    g.pos_type = (uint8_t)(gnss.flaggps & 0xFF);
    g.gnss_mode = 0;
    g.gnss_fiq = gnss.gnss_fiq;
    g.nSm = gnss.nSm;
    g.HDOP = gnss.HDOP;
    g.GPSWeekNum = gnss.GPSWeekNum;
    g.time_tag = gnss.time_tag;
    g.fiq_time = gnss.time_tag;
    memcpy(g.pos, gnss.pos, sizeof g.pos);
    memcpy(g.vel, gnss.vel, sizeof g.vel);
    memcpy(g.pos_var, gnss.pos_var, sizeof g.pos_var);
    memcpy(g.vel_var, gnss.vel_var, sizeof g.vel_var);
    const int r = DRUpdate_Proc(&GNSSMeas_DR, &DR_Navi_Output);
    // The step cleared the record: it keeps the time of the latest sample.
    DR_Navi_Output.time_tag = DR_Navi_Output.fiq_time = ImuMeas_DR.time_tag;
    return r;
}

void DRArmHandOver(double pitch, double roll, double yaw)
{
    DRInit_INSRTK = 1;
    DRInit_Att_INSRTK[0] = roll;
    DRInit_Att_INSRTK[1] = pitch;
    DRInit_Att_INSRTK[2] = -yaw;
}

void DRHandOver(double pitch, double roll, double yaw)
{
    DRArmHandOver(pitch, roll, yaw);
    DRUpdate_Proc(&GNSSMeas_DR, &DR_Navi_Output);
}
