// The INS manager: the queue of board IMU and GNSS frames, the fusion library's
// set-up, the conversion of frames 2364 and 2365 into the library's records, and
// the small tilt files under /app that the set-up reads.
#ifndef VINTO_INSRTK_H
#define VINTO_INSRTK_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "DR_IF.h"
#include "board/gnssframe.h"

/* ---------------- queue and frames ---------------- */

#define INSRTK_BUFFLEN INSRTK_MSG_MAX
#define INSRTK_QUEUE_KEY 0x168C0FD
#define INSRTK_ID 2364
#define INSRTK_GNSS_ID 2365
#define INSRTK_IMU_FRAME_LEN 72
#define INSRTK_GNSS_FRAME_LEN 158
#define INSRTK_HEADER_LEN 28

// Queue key; a setting so that tests run on their own queue.
extern int insrtk_queue_key;
// 0 keeps the start-up from starting the placeholder sender (tests drive it).
extern int insrtk_start_sender;

/* ---------------- manager state ---------------- */

extern NAVI_STATE_OUT stateOut;
extern INSRTKCONFIGINFO ConfigInfo;
extern IMU_MEASUREMENT IMUDataNULL;
extern GNSS_MEASUREMENT GNSSDataNULL;
// The sample marks, set by the test commands and by the manager: only with
// sample_record_mutex held, as the frame conversion reads and clears them.
extern SAMPLE_RECORD SampleRecord;
extern pthread_mutex_t sample_record_mutex;
// Shared between the manager's thread and the command interpreters' threads.
extern std::atomic<unsigned char> IMUUsingStat;
extern std::atomic<int> fiq_counter;
extern std::atomic<SURVEYMODEL> insrtk_mode;
extern std::atomic<RTKFREQUENCY> rtk_freq;
extern std::atomic<RTK_DYNAMICS> rtk_dyn;
extern unsigned char INSSRTK_VER;
extern std::atomic<unsigned char> insrtk_init_over;
extern int testdsad;
extern unsigned short gps_week;
extern unsigned int gps_ms;
extern std::atomic<int> INSFake;
extern std::atomic<unsigned char> INSRTK_DEBUG_SW;
extern std::atomic<int> fd_insrtk;
// How long "insrtk debug on" waits for the board's time.
#define INSRTK_TRACE_TIME_WAIT_MS 10000
// "insrtk debug on" (controller or maintenance port): waits for the board's
// time (100 ms steps, at most INSRTK_TRACE_TIME_WAIT_MS), opens the raw trace
// file in dir named by that time and switches the trace on. With a trace file
// already open, or without a time, it says so on the output and does nothing.
void InsRtk_TraceOpen(const char *dir);
// Ends the raw trace that "insrtk debug on" started (controller or maintenance
// port): the trace switch off and its file closed; without one open, says so.
void InsRtk_TraceClose(void);
extern std::atomic<unsigned char> ins_debug;
extern std::atomic<unsigned char> freeins_dbug;
extern pthread_mutex_t insrtk_btmsgbuf_mutex;
// Frames refused before conversion (wrong length, length field or CRC).
extern unsigned int insrtk_frames_dropped;
// Last converted IMU record (its high imu_id bits travel with GNSS epochs).
extern IMU_MEASUREMENT insrtk_last_imu;

// Board command writer; the board link's writer by default, a recorder in tests.
extern int (*insrtk_board_write)(const char *cmd, unsigned int len);

void *INRTK_Manage_Thread(void *arg);
// Start-up steps of the thread (queue, library set-up, board commands).
void InsrtkManageStart(void);
// One pass of the receive loop: waits for one queued record and handles it.
// 0 when a record was handled (or dropped), -1 when the receive failed.
int InsrtkManageOnce(void);
// Handles one received frame of len bytes (as the loop does after msgrcv).
void InsrtkHandleFrame(const uint8_t *frame, int len);
// 1 when the frame is a whole 2364 or 2365 frame: exact length, matching length
// field and CRC. Else 0.
int InsrtkFrameCheck(const uint8_t *frame, int len);

// The calling thread becomes the INS thread (its entry does this; tests too).
void InsrtkBindThread(void);
void InsrtkUnbindThread(void);
// 1 on the INS manager thread (or before it runs), else 0.
int insrtk_on_ins_thread(void);
void SetInsensitiveInsrtkOn(void);
void InsRtk_Init(void);
void set_insrtk_off(void);

// Raw INS record of an IMU frame (L + 10 bytes into out, at least len + 10
// bytes); its length, or 0 when the frame is too long to carry the laser fields.
int InsrtkRawImuRecord(const uint8_t *frame, int len, uint8_t imu_id, uint8_t laser_valid,
                       uint8_t multi_mark, uint32_t laser_ms, uint32_t laser_mm, uint8_t *out);

/* ---------------- frame conversion ---------------- */

extern unsigned int fiq_inter_ns;
extern double PosSD[3];

#define SMI230_ACCLLSB (1.0 / 4096.0)
#define SMI230_GYROLSB 0.030515715593530668
#define SENSITIVITY_MODE_1 2700.0
#define SENSITIVITY_MODE_2 1350.0
#define SENSITIVITY_MODE_3_4 5400.0
#define SCA3300_ACC_SCALE (1.0 / SENSITIVITY_MODE_1)
#define TEMP_SIGNAL_SENSITIVITY 18.9
#define TEMP_ABSOLUTE_ZERO 273.15
#define SMI130_GYROLSB 0.0152439024390243902439024390244

#define SAMPLE_BASE_WINDOW 5357u
#define SAMPLE_MEASUREMENT_WINDOW 700u

void GetSMI230AccData(const uint8_t *block, IMU_MEASUREMENT *imu);
void GetSMI230GyroData(const uint8_t *block, IMU_MEASUREMENT *imu);
void GetSCA3300AccData(const uint8_t *block, IMU_MEASUREMENT *imu);
void GetSMI130GyroData(const uint8_t *block, IMU_MEASUREMENT *imu);

// laser_err is the laser's status code (LASER_STATUS).
void MSG2InsrtkImu(const uint8_t *frame, int len, IMU_MEASUREMENT *imu, unsigned char laser_valid,
                   unsigned int laser_ms, unsigned int laser_mm, int laser_err);
void MSG2InsrtkGnss(const uint8_t *frame, int len, GNSS_MEASUREMENT *gnss);
// Back to the state of start-up (first-frame period not yet taken).
void InsrtkFrameReset(void);

/* ---------------- tilt files ---------------- */

#define POLE_XY_FILE "/app/Pole_XY.ini"
#define SPATH_FILE "/app/spath.ini"
#define GYRO_BIAS_FILE "/app/SmoothedGyroBias.ini"
#define ACC_BIAS_FILE "/app/SmoothedAccBias.ini"
#define REFRESH_TIME 30000

void set_insrtk_poleXY(double x, double y);
void Get_insrtk_poleXY(double *x, double *y);
void SetInsrtkFreeAligmentSw(int sw);
// 0 when the file held two thresholds in (0, 5.1) and they were applied, else -1.
int SetSPAttitudeTHConfigureByFile(void);
double GetSmoothedGyroBiasByConfig(void);
void GetSmoothedAccBiasByConfig(double *acc);
void SetSmoothedGyroBiasToConfig(double gyro);
void SetSmoothedAccBiasToConfig(const double *acc);
void RefreshSmoothedGyroBiasToConfig(const NAVI_STATE_OUT *out);

#endif
