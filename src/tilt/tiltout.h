// Tilt outputs to the controller: messages 12, 5003, 177 and 178, the output
// latch, the placeholder sender and the "$GNCLC" fields; the calibration state,
// INS reset and error word; the tilt position check.
#ifndef VINTO_TILTOUT_H
#define VINTO_TILTOUT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "DR_IF.h"

#define TILT_COMPENSATIONPARA_MSGID 12
#define M5003DATA_MSGID 5003
#define M177DATA_MSGID 177
#define M178DATA_MSGID 178
#define MSG5003_VER 1

typedef struct tag_MSGTiltCompensationparabDATA {
    uint8_t DataValid;
    uint8_t Reserved[7];
    double Delta_North;
    double Delta_East;
    double Delta_Height;
    double td;
    double Tilt_Angle;
    double Azimuth_Angle;
    double Pitch_Angle;
    double Roll_Angle;
    double md;
    double high;
} MSGTiltCompensationparabDATA;
static_assert(sizeof(MSGTiltCompensationparabDATA) == 88, "message 12 payload");
static_assert(offsetof(MSGTiltCompensationparabDATA, high) == 80, "message 12 payload");

typedef struct tag_M5003Info {
    MSGTiltCompensationparabDATA tilt;
    double Lat;
    double Lon;
    double Hgt;
    double LatSD;
    double LonSD;
    double HgtSD;
    uint8_t Ins_Quality;
    uint8_t Pos_Type;
    uint8_t Reserved2[2];
    float Age;
} M5003Info;
static_assert(sizeof(M5003Info) == 144, "message 5003 payload");
static_assert(offsetof(M5003Info, Ins_Quality) == 136 && offsetof(M5003Info, Age) == 140,
              "message 5003 payload");

typedef struct tag_Mes177Infor {
    uint8_t IMUCalFlag;
    uint8_t IMUEnable;
    int8_t ColibState;
    uint8_t StepProcess;
    uint16_t ErrorCode;
    uint8_t AngleColibState;
    uint8_t Valid;
} Mes177Infor;
static_assert(sizeof(Mes177Infor) == 8 && offsetof(Mes177Infor, ErrorCode) == 4, "message 177");

typedef struct tag_Mes178Infor {
    uint8_t IMUCalFlag;
    uint8_t IMUEnable;
    int8_t ColibState;
    uint8_t StepProcess;
    uint8_t PointCount;
    uint8_t Insmode;
    uint8_t LaserSW;
    uint8_t Reserved;
    uint16_t ErrorCode;
    uint8_t LaserDataErrState;
    uint8_t Valid;
    uint8_t Reserved1[4];
} Mes178Infor;
static_assert(sizeof(Mes178Infor) == 16 && offsetof(Mes178Infor, ErrorCode) == 8 &&
                  offsetof(Mes178Infor, Valid) == 11,
              "message 178");

typedef struct tag_IMUSensorState {
    uint8_t IMUCalFlag;
    uint8_t IMUEnable;
    int8_t ColibStat;
} IMUSensorState;

/* ---------------- output switches, set by the controller commands ---------------- */

// Written by the command interpreters' threads, read by the tilt manager's.
extern std::atomic<uint8_t> CmptMsg, M5003Msg, M177Msg, MsgM178;
extern std::atomic<double> CmptMsgInter, M5003MsgInter, M177MsgInter, MsgInterM178;
extern unsigned char insrtk_msg_creat_ok;
extern uint8_t M5003IsSent;
extern std::atomic<float> check_quality_time;
extern uint8_t RodQualitySwitchFlag, LaserQualitySwitchFlag, IgnorePromptFlag;
extern uint8_t ins_quality;
extern IMUSensorState IMUSenSt;
// The records of the current INS record (filled under insrtk_btmsgbuf_mutex).
extern MSGTiltCompensationparabDATA MSGTiltCompensationparab;
extern M5003Info M5003info;
extern Mes177Infor M177info;
extern Mes178Infor Mes178_S;

// Where the messages go: the controller link by default, a recorder in tests.
extern int (*tiltout_send)(uint8_t *msg, int len);

/* ---------------- encoders and records ---------------- */

int EncodeTiltCompensationparabInfo(const MSGTiltCompensationparabDATA *p, uint8_t *buf, int len,
                                    uint16_t week, uint32_t ms);
int EncodeM5003Info(const M5003Info *p, uint8_t *buf, int len, uint16_t week, uint32_t ms);
int EncodeM177Info(const Mes177Infor *p, uint8_t *buf, int len, uint16_t week, uint32_t ms);
int EncodeM178Info(const Mes178Infor *p, uint8_t *buf, int len, uint16_t week, uint32_t ms);

double GetAntHight(void);
void GetImuRtkPara(MSGTiltCompensationparabDATA *rec, NAVI_STATE_OUT *out);
void Encode5003Data(M5003Info *rec, NAVI_STATE_OUT *out);
int GetInforM177(Mes177Infor *rec, NAVI_STATE_OUT *out);
int GetInforM178(Mes178Infor *rec, NAVI_STATE_OUT *out);
uint8_t GetInsrtkQuality(NAVI_STATE_OUT *out);
void EncodeMSG2InsBuff(const MSGTiltCompensationparabDATA *tilt, const M5003Info *m5003,
                       const Mes177Infor *m177, const Mes178Infor *m178, uint16_t week, uint32_t ms,
                       uint8_t laservalid);
void InsrtkMsg2BT(const MSGTiltCompensationparabDATA *tilt, const M5003Info *m5003,
                  const Mes177Infor *m177, const Mes178Infor *m178, uint16_t week, uint32_t ms);
// Clears the latch, the epoch counters and the hold state (start-up, tests).
void TiltOutReset(void);
// One 100 ms cycle of the placeholder sender.
void Msg2BT_Once(void);
void *Msg2BT(void *arg);
// The "$GNCLC" fields of time (hhmmss.s, or -1) into buf (at least 512 bytes).
void EncodeGNCLC(double time, char *buf);
// The last library result, copied under its lock (for other threads).
void GetStateOutCopy(NAVI_STATE_OUT *out);
void SetStateOut(const NAVI_STATE_OUT *out);

/* ---------------- calibration state, reset, error word ---------------- */

void configColibState(NAVI_STATE_OUT *out);
void CheckStateOutStatus(NAVI_STATE_OUT *out);
int IsResetErrorState(const NAVI_STATE_OUT *out);
// Restart of the INS. From the INS thread it runs at once; from any other
// thread it is posted and runs on the INS thread before its next record.
void insrtk_reset(void);
// Runs a posted restart (INS thread, before each record).
void insrtk_reset_pending(void);
uint16_t ReDefInsErrorState(unsigned int error_state);
// Back to the start-up state (tests).
void ColibReset(void);
// Restarts asked by the error word (debug print); restarts closer than this are skipped.
extern unsigned int insrtk_error_resets;
#define INSRTK_RESET_MIN_MS 3000

/* ---------------- position check ---------------- */

extern double insrtk_pos_lat, insrtk_pos_lon, insrtk_pos_hgt, insrtk_pos_dis;
// A tolerance of 0 or below (or not a number) keeps the stored one.
void set_insrtk_pos(double lat, double lon, double hgt, double dis);
void start_poscheck_pthread(void);
void Destroy_insrtk_poscheck_pthread(void);
void set_fixpos(double lat, double lon, double hgt, uint32_t gps_s);
int get_fixpos(double *lon, double *lat, double *hgt, uint32_t *gps_s);
void set_TiltComp(double north, double east, double height, uint32_t gps_s);
int get_TiltComp(double *east, double *north, double *height, uint32_t *gps_s);
void GetRtkPositionCompensation(double lon, double lat, double hgt, double east, double north,
                                double up, double *rlon, double *rlat, double *rhgt);
void get_distance_fixpos(double ref_lon, double ref_lat, double lon, double lat, double *east,
                         double *north);
// One pass of the check: 1 when a pair was checked, 0 otherwise.
int insrtk_check_once(void);
void *insrtk_check_handle(void *arg);

#endif
