// Conversion of the board's IMU frames (2364) and GNSS-epoch frames (2365) into
// the fusion library's records, with the sample marks.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "board/boardset.h"
#include "board/decode.h"
#include "core/device.h"
#include "tilt/laser.h"
#include "tilt/insrtk.h"
#include "util/common.h"

// 560000 ns equals the fixed 5.6e-4 s used below for frames of another body length. It holds until
// the first frame brings the board's own period.
unsigned int fiq_inter_ns = 560000;
// Position sigmas of the last converted GNSS epoch, one per axis, unlike the packed layout of
// pos_std.
double PosSD[3];
std::atomic<int> fiq_counter{0};
// The sample marks are also set from insrtk.cpp, so sample_record_mutex is held around the
// accesses here and there.
SAMPLE_RECORD SampleRecord;
pthread_mutex_t sample_record_mutex = PTHREAD_MUTEX_INITIALIZER;

static int fiq_period_taken;
static unsigned int imu_calls;


static uint16_t rd_u16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t rd_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

static double rd_f64(const uint8_t *p)
{
    // Fields such as those at offsets 33 and 41 are not aligned for a double, so the bytes are
    // copied instead of read through a cast pointer.
    double d;
    memcpy(&d, p, 8); // the board and both targets are little-endian
    return d;
}

static int16_t rd_i16le(const uint8_t *p)
{
    // Going through uint16_t brings the sign back: bytes FF FF give 65535 and then -1.
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

static int16_t rd_i16be(const uint8_t *p)
{
    // This sensor sends the high byte first: bytes 01 02 give 258 here, where rd_i16le() would
    // give 513.
    return (int16_t)(uint16_t)((p[0] << 8) | p[1]);
}

// Clearing fiq_period_taken lets the next frame set the period again; otherwise the first one
// taken stays for the whole run.
void InsrtkFrameReset(void)
{
    fiq_inter_ns = 560000;
    fiq_period_taken = 0;
    imu_calls = 0;
    memset(PosSD, 0, sizeof(PosSD));
}

// Accepts a frame only if sync bytes, message id, exact length, the header's own length field and
// the CRC all agree. The converters rely on this for the layout they read at fixed offsets.
int InsrtkFrameCheck(const uint8_t *frame, int len)
{
    if (frame == NULL || len < INSRTK_HEADER_LEN + 4)
        return 0;
    if (frame[0] != 0xAA || frame[1] != 0x44 || frame[2] != 0x12)
        return 0;
    uint16_t id = rd_u16(frame + 4);
    int want = id == INSRTK_ID ? INSRTK_IMU_FRAME_LEN
                               : id == INSRTK_GNSS_ID ? INSRTK_GNSS_FRAME_LEN : 0;
    if (want == 0 || len != want)
        return 0;
    // The length field counts the body only, without the header and the four CRC bytes at the end.
    if (rd_u16(frame + 8) != want - INSRTK_HEADER_LEN - 4)
        return 0;
    return (uint32_t)CalCRC(frame, len - 4) == rd_u32(frame + len - 4);
}

// Whichever frame comes first, IMU or GNSS, sets the period for both kinds, so that their times
// share one scale.
static void take_fiq_period(const uint8_t *p)
{
    if (fiq_period_taken)
        return;
    fiq_period_taken = 1;
    fiq_inter_ns = rd_u32(p);
    printf("fiq_inter_ns :%d\r\n", (int)fiq_inter_ns);
}

void GetSMI230AccData(const uint8_t *b, IMU_MEASUREMENT *imu)
{
    for (int i = 0; i < 3; i++)
        imu->acc[i] = rd_i16le(b + 2 * i) * SMI230_ACCLLSB;
    // An 11-bit signed value: b[7] holds the upper eight bits and the top of b[6] the lower three.
    // Bytes FF and E0 give 2040 + 7 = 2047, which becomes -1 and so 22.875 degrees.
    int raw = b[7] * 8 + b[6] / 32;
    if (raw >= 1024)
        raw -= 2048;
    imu->temp[0] = raw * 0.125 + 23.0;
}

void GetSMI230GyroData(const uint8_t *b, IMU_MEASUREMENT *imu)
{
    for (int i = 0; i < 3; i++)
        imu->gyro[i] = rd_i16le(b + 2 * i) * SMI230_GYROLSB;
}

void GetSCA3300AccData(const uint8_t *b, IMU_MEASUREMENT *imu)
{
    for (int i = 0; i < 3; i++)
        imu->acc[i] = rd_i16be(b + 2 * i) * SCA3300_ACC_SCALE;
    imu->temp[0] = (b[6] * 256 + b[7]) / TEMP_SIGNAL_SENSITIVITY - TEMP_ABSOLUTE_ZERO;
}

void GetSMI130GyroData(const uint8_t *b, IMU_MEASUREMENT *imu)
{
    // The newer board firmware and family 1 run the gyro at twice the range.
    double lsb = (DevTypeNum == TOVIK_DEV || Get_OEM_Version_Flag() > 3) ? 1.0 / 32.8
                                                                          : SMI130_GYROLSB;
    for (int i = 0; i < 3; i++)
        imu->gyro[i] = rd_i16le(b + 2 * i) * lsb;
    // Half-degree steps around 24: a byte of FE is -2 and gives 23.0. It goes to temp[1] because
    // the accelerometer has already filled temp[0].
    imu->temp[1] = (int8_t)b[6] * 0.5 + 24.0;
}

void MSG2InsrtkImu(const uint8_t *frame, int len, IMU_MEASUREMENT *imu, unsigned char laser_valid,
                   unsigned int laser_ms, unsigned int laser_mm, int laser_err)
{
    imu_calls++;
    // Nothing is read beyond the frame: a frame too short for its fields stays unconverted.
    if (frame == NULL || imu == NULL || len < INSRTK_IMU_FRAME_LEN)
        return;
    // The id byte collects marks further down: the sample flag from bit 4 and the using state from
    // bit 6. The low four bits keep the number that handle_imu() picks the sensor by.
    imu->imu_id = frame[28];
    imu->imu_fiq = rd_u32(frame + 29);
    imu->dt = rd_f64(frame + 33);
    imu->time_tag = rd_f64(frame + 41);
    if (getGnssModuleType() == 1) {
        GetSMI230AccData(frame + 49, imu);
        GetSMI230GyroData(frame + 57, imu);
    } else {
        GetSCA3300AccData(frame + 49, imu);
        GetSMI130GyroData(frame + 57, imu);
    }
    // Bytes 49 to 63: eight from the accelerometer and seven from the gyro, ending just before the
    // period at 64.
    memcpy(imu->rawIMUData, frame + 49, 15);
    take_fiq_period(frame + 64);
    // A body of 40 bytes from offset 28 ends at 68, just behind the period field. The cast to
    // double is needed: a count of 1000000 times 560000 overflows 32 bits, while the result is 560
    // s.
    if (rd_u16(frame + 8) == 40)
        imu->fiq_time = imu->imu_fiq * (double)fiq_inter_ns * 1e-9;
    else
        imu->fiq_time = imu->imu_fiq * 5.6e-4;
    fiq_counter = (int)imu->imu_fiq;

    imu->LaserMeas.LaserDataValid = laser_valid;
    // Without a valid distance the mark keeps the caller's value, which handle_imu() has zeroed.
    if (laser_valid)
        GetLaserMultiMeasMark(&imu->LaserMeas.LaserMultiMeasureDataValid);
    imu->LaserMeas.time_tag = laser_ms / 1000.0;
    imu->LaserMeas.LaserDistance = laser_mm / 1000.0;
    imu->LaserMeas.LaserDataErrState = (uint8_t)(laser_err & 0xFF);

    pthread_mutex_lock(&sample_record_mutex);
    // Cleared before the marks are looked at, so this very sample already goes out unmarked.
    if (ResetSINSLogic)
        memset(&SampleRecord, 0, sizeof(SampleRecord));

    uint32_t fiq = imu->imu_fiq;
    uint32_t using_state = SampleRecord.UsingState;
    if (using_state != 0 && fiq >= SampleRecord.UsingStateFiqCnt)
        imu->imu_id |= (uint8_t)(using_state << 6);

    uint32_t flag = SampleRecord.SampleFlag;
    if (flag != 0) {
        // A flag that is neither base nor measurement gets a window of 0 and is dropped at the
        // first sample that reaches its start.
        uint32_t window = flag == SAMPLE_BASE_POINT          ? SAMPLE_BASE_WINDOW
                          : flag == SAMPLE_MEASUREMENT_POINT ? SAMPLE_MEASUREMENT_WINDOW
                                                             : 0;
        uint32_t from = SampleRecord.SampleFiqCnt;
        // Samples before the start leave the flag waiting. With a start of 5000 and a window of
        // 10, samples 5000 to 5009 would be marked and the next one would clear the flag.
        if (fiq >= from) {
            if (fiq < from + window)
                imu->imu_id |= (uint8_t)(flag << 4);
            else
                SampleRecord.SampleFlag = 0;
        }
    }
    pthread_mutex_unlock(&sample_record_mutex);

    if (ins_debug == 1 || ins_debug == 2) {
        if (imu_calls % 100 == 0) {
            InsRTK_printf("$IMU:%d, %13.2f, %.7f, %.7f, %.7f, %.7f, %.7f, %.7f\r\n", (int)fiq,
                          imu->time_tag, imu->gyro[0], imu->gyro[1], imu->gyro[2], imu->acc[0],
                          imu->acc[1], imu->acc[2]);
            // Mode 2 prints a single line and switches itself off; mode 1 goes on printing every
            // hundredth call.
            if (ins_debug == 2)
                ins_debug = 0;
        }
    }
}

void MSG2InsrtkGnss(const uint8_t *frame, int len, GNSS_MEASUREMENT *gnss)
{
    if (frame == NULL || gnss == NULL || len < INSRTK_GNSS_FRAME_LEN)
        return;
    gnss->gnss_fiq = rd_u32(frame + 28);
    uint32_t type = rd_u32(frame + 32);
    gnss->flaggps = type == 14 ? 5 : type;
    gnss->dopvtrtk = frame[36];
    gnss->nSm = frame[37];
    gnss->HDOP = rd_f64(frame + 38);
    gnss->time_tag = rd_f64(frame + 46);
    // Places of the diagonal in a symmetric 3x3 matrix packed by rows of its lower triangle (00,
    // 10, 11, 20, 21, 22). The other elements keep what the caller put there.
    static const int diag[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        gnss->pos[i] = rd_f64(frame + 54 + 8 * i);
        gnss->vel[i] = rd_f64(frame + 78 + 8 * i);
        gnss->pos_var[diag[i]] = rd_f64(frame + 102 + 8 * i);
        gnss->vel_var[diag[i]] = rd_f64(frame + 126 + 8 * i);
    }
    take_fiq_period(frame + 150);
    // As with the IMU frame, a body of 126 bytes from offset 28 ends at 154, just behind the
    // period field at 150.
    if (rd_u16(frame + 8) == 126)
        gnss->fiq_time = gnss->gnss_fiq * (double)fiq_inter_ns * 1e-9;
    else
        gnss->fiq_time = gnss->gnss_fiq * 5.6e-4;
    // The library reads the sigmas at the packed diagonal, like the variances.
    for (int i = 0; i < 3; i++) {
        int k = diag[i];
        double pv = gnss->pos_var[k], vv = gnss->vel_var[k];
        // A variance that is zero, negative or not a number gives a sigma of 0 instead of passing
        // a NaN on.
        gnss->pos_std[k] = pv > 0 ? sqrt(pv) : 0.0;
        gnss->vel_std[k] = vv > 0 ? sqrt(vv) : 0.0;
        PosSD[i] = gnss->pos_std[k];
    }
    // testdsad counts frames of both kinds, so a line appears only when a GNSS frame happens to
    // fall on a multiple of 200.
    if (testdsad % 200 == 0 && ins_debug == 1)
        InsRTK_printf("fiq:%d, flaggps:%d tag:%13.2f, pos:%.7f, %.7f, %.7f, vel:%.7f, %.7f, "
                      "%.7f\r\n",
                      (int)gnss->gnss_fiq, (int)gnss->flaggps, gnss->time_tag, gnss->pos[0],
                      gnss->pos[1], gnss->pos[2], gnss->vel[0], gnss->vel[1], gnss->vel[2]);
}
