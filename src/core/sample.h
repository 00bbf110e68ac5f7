// Data-stream settings: the board logs that one output of the receiver carries
// (a serial port, a TCP link, the NTRIP server, the internal radio or a record
// user), and the fixed system group of logs the program always requests.
//
// These records are part of the configuration record in shared memory, which
// the web server's programs attach too: fixed-width members, natural alignment,
// sizes and offsets asserted below.
#ifndef VINTO_SAMPLE_H
#define VINTO_SAMPLE_H

#include <stddef.h>
#include <stdint.h>

/* Data-stream type codes: the group a stream's switch selects. */
#define NMEA_DS_TYPE 1
#define EPH_DS_TYPE 2
#define RTCM23_DS_TYPE 3
#define RTCM30_DS_TYPE 4
#define RTCM32_DS_TYPE 5
#define CMR_DS_TYPE 6
#define BINEX_DS_TYPE 7
#define QX_DS_TYPE 8
#define WEATHER_DS_TYPE 9
#define CUSTOM_DS_TYPE 10

/* Rows of each group. */
#define NMEA_MAX_NUM 15
#define EPH_MAX_NUM 15
#define RTCM23_MAX_NUM 20
#define RTCM30_MAX_NUM 20
#define RTCM32_MAX_NUM 20
#define CMR_MAX_NUM 8
#define BINEX_MAX_NUM 12
#define QX_MAX_NUM 12
#define WEATHER_MAX_NUM 6
#define CUSTOM_MAX_NUM 12
#define SYS_MAX_NUM 10

/* The switch of a stream: on/off and the active group's type code. */
typedef struct tag_MsgSwitchCtrl_s {
    uint8_t Enable;
    uint8_t Type;
} MsgSwitchPara, *pMsgSwitchPara;

/* One log request. */
typedef struct tag_MsgCfgPara_s {
    uint16_t MsgID;    // board message id; 0 marks an empty row
    int8_t Interval;   // >0: outputs per second; <=0: one output every -n s; -128 on change
    uint32_t time;     // last output, kept by the network fan-out; never saved
    uint8_t Available; // 1: requested
} MsgCfgPara, *pMsgCfgPara;

/* Serial ports and TCP links. */
typedef struct tag_TransDataStreamPara_s {
    MsgSwitchPara Switch;
    MsgCfgPara NMEA[NMEA_MAX_NUM];
    MsgCfgPara EPH[EPH_MAX_NUM];
    MsgCfgPara RTCM23[RTCM23_MAX_NUM];
    MsgCfgPara RTCM30[RTCM30_MAX_NUM];
    MsgCfgPara RTCM32[RTCM32_MAX_NUM];
    MsgCfgPara CMR[CMR_MAX_NUM];
    MsgCfgPara Binex[BINEX_MAX_NUM];
    MsgCfgPara QX[QX_MAX_NUM];
    MsgCfgPara Weather[WEATHER_MAX_NUM];
    MsgCfgPara Custom[CUSTOM_MAX_NUM];
} TransDSPara, *pTransDSPara;

/* NTRIP server and internal radio (correction streams). */
typedef struct tag_DiffDataStreamPara_s {
    MsgSwitchPara Switch;
    MsgCfgPara RTCM23[RTCM23_MAX_NUM];
    MsgCfgPara RTCM30[RTCM30_MAX_NUM];
    MsgCfgPara RTCM32[RTCM32_MAX_NUM];
    MsgCfgPara CMR[CMR_MAX_NUM];
    MsgCfgPara Custom[CUSTOM_MAX_NUM];
} DiffDSPara, *pDiffDSPara;

/* Record users. The recording rate lives in the Interval of the first EPH row. */
typedef struct tag_RecordDataStreamPara_s {
    MsgSwitchPara Switch;
    MsgCfgPara EPH[EPH_MAX_NUM];
    MsgCfgPara Custom[CUSTOM_MAX_NUM];
} RecordDSPara, *pRecordDSPara;

/* The requests the program always makes (GGA and ZDA once a second). */
typedef struct tag_SysDataStreamPara_s {
    MsgCfgPara System[SYS_MAX_NUM];
} SysDSPara, *pSysDSPara;

static_assert(sizeof(MsgSwitchPara) == 2, "MsgSwitchPara layout");
static_assert(sizeof(MsgCfgPara) == 12, "MsgCfgPara layout");
static_assert(offsetof(MsgCfgPara, Interval) == 2, "MsgCfgPara layout");
static_assert(offsetof(MsgCfgPara, time) == 4, "MsgCfgPara layout");
static_assert(offsetof(MsgCfgPara, Available) == 8, "MsgCfgPara layout");
static_assert(offsetof(TransDSPara, NMEA) == 4, "TransDSPara layout");
static_assert(offsetof(TransDSPara, EPH) == 184, "TransDSPara layout");
static_assert(offsetof(TransDSPara, RTCM23) == 364, "TransDSPara layout");
static_assert(offsetof(TransDSPara, RTCM30) == 604, "TransDSPara layout");
static_assert(offsetof(TransDSPara, RTCM32) == 844, "TransDSPara layout");
static_assert(offsetof(TransDSPara, CMR) == 1084, "TransDSPara layout");
static_assert(offsetof(TransDSPara, Binex) == 1180, "TransDSPara layout");
static_assert(offsetof(TransDSPara, QX) == 1324, "TransDSPara layout");
static_assert(offsetof(TransDSPara, Weather) == 1468, "TransDSPara layout");
static_assert(offsetof(TransDSPara, Custom) == 1540, "TransDSPara layout");
static_assert(sizeof(TransDSPara) == 1684, "TransDSPara layout");
static_assert(offsetof(DiffDSPara, RTCM23) == 4, "DiffDSPara layout");
static_assert(offsetof(DiffDSPara, RTCM30) == 244, "DiffDSPara layout");
static_assert(offsetof(DiffDSPara, RTCM32) == 484, "DiffDSPara layout");
static_assert(offsetof(DiffDSPara, CMR) == 724, "DiffDSPara layout");
static_assert(offsetof(DiffDSPara, Custom) == 820, "DiffDSPara layout");
static_assert(sizeof(DiffDSPara) == 964, "DiffDSPara layout");
static_assert(offsetof(RecordDSPara, EPH) == 4, "RecordDSPara layout");
static_assert(offsetof(RecordDSPara, Custom) == 184, "RecordDSPara layout");
static_assert(sizeof(RecordDSPara) == 328, "RecordDSPara layout");
static_assert(sizeof(SysDSPara) == 120, "SysDSPara layout");

/* Group of a stream by type code, whatever its switch: the first row, and the
 * group's capacity in *count; NULL (and 0) for a type the record does not have. */
pMsgCfgPara TransDSGroup(pTransDSPara ds, uint8_t type, uint16_t *count);
pMsgCfgPara DiffDSGroup(pDiffDSPara ds, uint8_t type, uint16_t *count);
pMsgCfgPara RecordDSGroup(pRecordDSPara ds, uint8_t type, uint16_t *count);

/* Active group of a stream: the group its switch's Type names, only while the
 * switch is on and only when the record has that group. Each returns the first
 * row and stores the group's capacity in *count, or returns NULL (and 0 in
 * *count) when the stream is missing, off, or its Type is not one it has. */
pMsgCfgPara TransDSActiveGroup(pTransDSPara ds, uint16_t *count);
pMsgCfgPara DiffDSActiveGroup(pDiffDSPara ds, uint16_t *count);
pMsgCfgPara RecordDSActiveGroup(pRecordDSPara ds, uint16_t *count);

/* Fills the system group of a configuration record: row 0 GGA (218) and row 1
 * ZDA (227), each once a second and available; the other rows are left as they
 * are. 0, or -1 for a null record. */
struct tag_ReceiverConfig;
int GetSystemDSPara(struct tag_ReceiverConfig *cfg);

#endif
