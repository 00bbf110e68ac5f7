// The laser range finder of device family 1 on UART2: the old module's binary
// register protocol (19200 baud) and the new module's ASCII frames (9600 baud),
// the reader and its framers, switching, the watchdog, the hand-off of
// distances and message 5001; the laser command words, the distance and
// mis-angle calibrations, message 5002 and the "$GNCLR" fields.
#ifndef VINTO_LASER_H
#define VINTO_LASER_H

#include <stdint.h>

#include "DR_IF.h"
#include "core/tca6424.h"
#include "core/uart.h"

typedef enum {
    LASER_STATUS_OK = 0,
    LASER_LOW_VOLTAGE = 1,
    LASER_CONNENT_ERR = 2,
    LASER_LOW_TEMPER = 3,
    LASER_HIGH_TEMPER = 4,
    LASER_OUT_RANGE = 5,
    LASER_INVAILD_MEANSURE = 6,
    LASER_HIGH_BACKLIGHT = 7,
    LASER_LOW_REFLECTED = 8,
    LASER_HIGH_REFLECTED = 9,
    LASER_HW_ERR1 = 10,
    LASER_HW_ERR2 = 11,
    LASER_HW_ERR3 = 12,
    LASER_HW_ERR4 = 13,
    LASER_HW_ERR5 = 14,
    LASER_UNSTABLE_REFLECTED = 15,
    LASER_HW_ERR6 = 16,
    LASER_HW_ERR7 = 17,
    LASER_SELF_PROTECTION = 18,
    LASER_INVAILD_STRUCT = 129,
    LASER_MODULE_CHECK = 153,
} LASER_STATUS;

typedef enum {
    LASER_READ_STATUS = 0,
    LASER_READ_HW_VERSION,
    LASER_READ_SOFT_VERSION,
    LASER_READ_SN,
    LASER_READ_VOLTAGE,
    LASER_READ_MEASURE_RESULT,
    LASER_SET_ADD,
    LASER_SET_OFFSET,
    LASER_SET_OFF,
    LASER_SET_ON,
    LASER_CTR_AUTO_MEASURE_ONCE,
    LASER_CTR_SLOW_MEASURE_ONCE,
    LASER_CTR_FAST_MEASURE_ONCE,
    LASER_CTR_AUTO_MEASURE_CONTINUE,
    LASER_CTR_SLOW_MEASURE_CONTINUE,
    LASER_CTR_FAST_MEASURE_CONTINUE,
    LASER_CTR_MEASURE_OFF,
    LASER_CMD_COUNT
} LASER_CMD;

// The new module's error digit.
typedef enum {
    LASER_OK = 0,
    LASER_WEAK_SIGNAL = 1,
    LASER_NEW_OUT_RANGE = 2,
    LASER_STRONG_SIGNAL = 3,
    LASER_LD_ERROR = 4,
    LASER_STRONG_BACKLIGTH = 5,
    LASER_HARDWARE_ERR = 6,
    LASER_UNKNOW_ERROR = 9,
} LASER_NEW_STATUS;

// The old module's status values by name (0 to 17 and 129).
typedef struct {
    const char *ErrStr;
    int IdErr;
} LASER_ERR;
#define LASER_ERR_COUNT 19
extern const LASER_ERR LaserErrBuff[LASER_ERR_COUNT];
// The name of a status value; NULL for one without a name.
const char *LaserErrName(int id);

#define MAX_LASER_STR_LEN 10
#define LASER_OLD_FRAME_MAX 50
#define LASER_NEW_FRAME_MAX 2048
#define LASER_RANGING_ID 5001
#define LASER_EXTERNAL_REFERENCE_ID 5002

extern unsigned char new_laser_module;
extern unsigned char bt_laser_status;
extern unsigned char laser_sw;
extern unsigned int laser_count, laser_count_o;
extern int laser_s;
extern int laser_upload_data;
extern float LASR_laser_result;
extern bool LaserRangingFlag;
extern unsigned char LaserMultiMeasMark;
extern int laser_debug;
extern int calibration_flage;

// UART2 writer and pin setter; the real port and expander by default, recorders in tests.
extern int (*laser_write)(const uint8_t *p, unsigned int len);
extern void (*laser_pin)(TCA_PIN pin, STAT_HIGHLOW hl);

int laser_SendCmd_old_module(LASER_CMD cmd, uint16_t value);
void set_new_laser_module(unsigned char kind);
unsigned char get_new_laser_module(void);

// Decoders: the new module's last error digit; the old module's result.
int LaserMsgHandle(const char *frame, int len);
int LaserMsgHandle_old_module(const uint8_t *frame, int len);
// Framers over UART2's receive ring.
int UART2_ReadHandle_Func_new_laser(pUartInfo pUart);
int UART2_ReadHandle_Func_old_laser(pUartInfo pUart);
// Back to the start-up state (tests).
void LaserLinkReset(void);

void set_laser_on(void);
void set_laser_off(void);
void laseron_handle(void);
// The bodies of switching on and off, run on the calling thread.
void *laseron_handle_pthread(void *arg);
void *laseroff_handle_pthread(void *arg);
// The module's stop command(s).
void send_laseroff_cmd(void);
void check_laser_sw(void);
void LaserStopMeansure(void);
void set_survey_once(void);
void set_survey_auto(void);
void set_survey_stop(void);
void set_survey_exit(void);
void set_survey_auto_3hz(void);
void stop_upload_data(void);
void Once2Stop(void);
void set_laser_debug_on(void);
void set_laser_debug_off(void);
void SetLaserRangingSwitch(int on);

void set_laser_data(unsigned int ms, unsigned int raw_mm);
void get_laser_data(uint32_t *ms, uint32_t *mm, uint8_t *valid);
int get_laser_err(void);
int get_laser_status(void);
int GetLaserSw(void);
void GetLaserMultiMeasMark(uint8_t *mark);
void EncodeLaserRangingInfo(unsigned int mm);
// Builds message 5001 (40 bytes) into buf; its length.
int BuildLaserRangingFrame(unsigned int mm, int status, uint16_t week, uint32_t ms, uint8_t *buf);
uint8_t GetLaserVersion(int Flag);
// Start-up detection (the UART2 thread runs it): old module when a version reply
// comes at 19200 baud, else the new one at 9600. The kind (0 old, 1 new).
int LaserDetectModule(void);
// One read of UART2 into its ring and the port's rate; the real port by default.
extern int (*laser_read_once)(void);
extern void (*laser_set_rate)(uint32_t rate);
void laser_init(void);
void *Laser_Read_Thread(void *arg);

// Set when a 5003 went out with invalid data: the next weak-signal report counts.
extern uint8_t LaserErrCodeRefreshFlag;

/* ---------------- commands and calibrations ---------------- */

// Interpreters of the laser words (maintenance port and controller link; the
// second for the controller's mis-angle words on every model): 1 when taken.
int ConfigLaserMsgHandle(const char *msgIn);
int ConfigLaserMisAngleMsgHandle(const char *msgIn);
// The distance calibration, one 100 ms pass at a time (its thread sleeps between).
typedef struct tag_LaserCalState {
    int reference; // mm
    int pass, count, sum;
} LaserCalState;
void LaserCalibrationBegin(LaserCalState *st, int reference_mm);
// 1 once the calibration has ended (offset sent, refused or timed out).
int LaserCalibrationStep(LaserCalState *st);
// 0 when a distance calibration runs already, else 1 (started).
int SendLaserCalibration_Data(int reference_mm);
void StartCalibration_Angle_flag(void);
void EndCalibration_Angle_flag(void);
void StopCalibration_Angle_flag(void);
int GetCalibration_Angle_flag(void);
void ConfigMisAngleEst_MeasPointByInsThread(double lat, double lon, double hgt);
void CheckCalibrationFlag(void);
void CheckLaserMisAngleByInsrtk(NAVI_STATE_OUT *out, uint16_t week, uint32_t ms);
void SaveLaserAngleConfig(const double *ang);
int GetLaserAngleConfig(double *ang);
void SetLaserAngleByConfig(void);
extern bool Log5002bFlag;
void SendLaserExternalReferenceMsg(const NAVI_STATE_OUT *out, uint32_t ms);
// Appends the "$GNCLR" fields of time (hhmmss.s, or -1) to buf (512 bytes).
void EncodeLASR(double time, char *buf);

// Where laser messages go: the controller link by default.
extern int (*laser_send)(uint8_t *msg, int len);

#endif
