// Messages the receiver builds for the field controller: the receiver frame
// (board-log layout, 28-byte header, CRC-32), status events 1320, model
// features 1329, component versions 1501, the "$$SI" identity reply and the
// NTRIP source table 318; the dotted-address parser and the XOR checks.
#ifndef VINTO_BTREPLY_H
#define VINTO_BTREPLY_H

#include <stdint.h>

#define RECEIVER_FRAME_HEAD 28
#define STATUS_EVENT_MSG_ID 1320
#define MODEL_FEATURE_MSG_ID 0x0531
#define CMP_VERSION_MSG_ID 0x05DD
#define SOURCE_TABLE_MSG_ID 318
#define SI_REPLY_LEN 155

/* ---------------- receiver frame ---------------- */

// Writes the header (sync, header length, id, payload length; the rest 0).
void ReceiverFrameHeader(uint8_t *buf, uint16_t id, uint16_t payload_len);
// Appends the CRC-32 of header and payload; returns the whole frame length.
int ReceiverFrameSeal(uint8_t *buf, uint16_t payload_len);

/* ---------------- status events ---------------- */

typedef enum {
    EVENT_ID_KEY1 = 1,
    EVENT_ID_KEY2 = 2,
    EVENT_ID_DiffDataType = 44,
    EVENT_ID_WorkMode = 45,
    EVENT_ID_DataLink = 46,
    EVENT_ID_BatteryAStatus = 47,
    EVENT_ID_BatteryBStatus = 48,
    EVENT_ID_GPRSstr = 49,
    EVENT_ID_RADIO = 50,
    EVENT_ID_INS = 51,
    EVENT_ID_LASER = 52,
    EVENT_ID_REBOOT = 53,
    EVENT_ID_RESET = 54,
    EVENT_ID_RESUME = 55,
    EVENT_ID_NET = 56,
    EVENT_ID_WIFI = 57,
    EVENT_ID_STATIC = 58,
    EVENT_ID_RTKDEADRECKON = 59,
    EVENT_ID_INS_FASTINIT = 60,
    EVENT_ID_PPP_STATUS = 61,
    EVENT_ID_GNSS_ENABLE = 62,
    EVENT_ID_Ext_Power = 64,
    EVENT_ID_IONOSPHERIC_PARAMETER = 65,
    EVENT_ID_RADIO_REPEAT = 66,
    EVENT_ID_NTRIP_CON_STATUS = 67,
    EVENT_ID_LASER_EXTERNAL_REFERENCE = 68,
    EVENT_ID_BOARD_PPP_SOURCE = 69,
    EVENT_ID_PPP_RTK_COORD_FRAME = 70,
    EVENT_ID_BOARD_SBAS = 71,
    EVENT_ID_PPP_RTK_FUSION = 72,
    EVENT_ID_CORS_RETRANSMISSION = 73,
    EVENT_ID_FREE_ALIGNMENT_MODE = 75,
    EVENT_ID_RTK_QUALITY_LEVEL = 76,
    // A command's setting is in force but was not stored: the configuration
    // file could not be written. Status -1, and a count that rises with every
    // such save (1 to 255, then 1 again), so each one is sent.
    EVENT_ID_CONFIG_NOT_SAVED = 77,
} EVENT_ID;

#pragma pack(push, 1)
typedef struct {
    uint8_t event_ID;
    int8_t event_status;
    uint8_t event_cnt;
} EventType;
#pragma pack(pop)
static_assert(sizeof(EventType) == 3, "EventType layout");

int send_status_event_msg_toBT(const EventType *event_type, int event_num);
int send_event_msg(uint8_t event, int8_t event_status, uint8_t event_cnt);
void send_INS_event_msg(void);
void send_laser_event_msg(void);
void send_RTKdeadreckon_event_msg(void);
void send_INS_FASTINIT_event_msg(void);
void send_PPP_MODE_event_msg(void);
void SendRadioRepeatStateEvent_msg(void);
void send_Board_PPP_Source_event_msg(void);
void send_Board_PPP_CoordFrame_event_msg(void);
void send_Board_SBAS_Mode_event_msg(void);
void send_PPPRTK_fusion_event_msg(void);
int send_all_event_msg(void);
void status_event_msg(int on_off);
void set_statevent_debug(uint8_t index);
void IonosphericPparameter_Set(uint8_t set_val);
uint8_t IonosphericPparameter_Get(void);
uint8_t get_work_mode(void);
uint8_t get_diff_type(void);
uint8_t GetCorsRetransmission(void);
uint8_t GetRtkFixMode(void);
// GPS week of a calendar date into *weekNo; 0, or -1 (nothing stored) for a
// date outside 1980-01-06 onwards or a month or day out of range.
int UTC2GPS(int year, int month, int day, uint16_t *weekNo);
// The last status sent for an event id (tests and diagnostics).
uint8_t status_event_stored(uint8_t event);
// Forgets every stored status and switches events off (start, tests).
void status_events_reset(void);

/* ---------------- replies ---------------- */

int EncodeM905B(char *pSendBuf, int send_com1);
void send_modelfeature(void);
void encode_cmpversion_msg(unsigned bt_com);
// Builds message 1501 into buf (at least 256 bytes); returns the frame length.
int build_cmpversion_msg(uint8_t *buf, int print_com1);
int encode_cmpversion(void *buf, unsigned Pid, unsigned VersionCode, unsigned VersionLen, const char *VersionStr);
unsigned get_vercode_1(const char *buf, int n);
char *delchar(char *str, char c);
int Encode$$SIInfo(char *outbuf);
void send$$SItoBT(void);
int EncodeM318Info(char *outbuf);
int ipstr_to_numeric(const char *str, uint32_t addr[4]);
char XORCheckSum(const char *inbuf, int num);
// XOR of len bytes (the check byte of the family-1 module's commands).
char Xor(const char *buf, int len);
// Forgets the cached 1329 and "$$SI" messages (tests).
void reply_caches_reset(void);
// The fitted radio's component id in message 1501; 0 until that message is built.
extern uint32_t uhf_pid;

#endif
