// The GNSS board's byte stream cut into frames: board binary logs (AA 44 12),
// RTCM 3, RTCM 2, CMR and text lines, with the controller pass-through of every
// byte outside binary frames, and the millisecond stamps of frames.
#ifndef VINTO_GNSSFRAME_H
#define VINTO_GNSSFRAME_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "core/uart.h"

#define BINARY_MAX_LEN 10240
#define NMEA_MAX_LEN 2048
#define NMEA_COMMA_MAX 40
#define BINMSGHEADER_LEN 28
#define BINMSGCRC_LEN 4
#define NOVATEL_SYN_BYTE1 0xaa
#define NOVATEL_SYN_BYTE2 0x44
#define NOVATEL_SYN_BYTE3 0x12
#define RTCM3X_SYN_BYTE1 0xD3
#define RTCM2X_SYN_ANOTHER_BYTE1 0x66
#define RTCM2X_SYN_BYTE1 0x59
#define RTCMCMR_SYN_BYTE1 0x02
#define MAX_ASCII_VALUE 0x7F
#define VALUE_IS_RTCM2X(value) ((value) >= 64 && (value) <= 127)
#define INSRTK_ID 2364
#define INSGNSS_ID 2365
#define VERSIONB_ID 37
#define RTCM3_MAX_LEN 2048
#define CMR_MAX_LEN 2048
#define GNSS_FILTER_MAX_LEN (1024 * 1024)
#define INSRTK_MSG_MAX 256
// GPS time runs ahead of UTC by the leap seconds inserted since 1980.
#define GPS_UTC_LEAP_SECONDS 18

// State of the five framers; 0 means no frame of that kind is open.
typedef struct tag_MessageType_s {
    uint8_t Novatel;
    uint8_t RTCM2;
    uint8_t RTCM3;
    uint8_t CMR;
    uint8_t ASCII;
} MessageType, *pMessageType;

typedef struct tag_BinaryHeader_s {
    uint8_t h_len;
    uint8_t l_len;
    uint16_t msg_id;
    uint16_t msg_len;
    uint32_t time;
    uint16_t t_len;
    uint8_t available;
} BinaryHeader, *pBinaryHeader;

typedef struct tag_BinaryMsg_s {
    BinaryHeader header;
    uint8_t msg[BINARY_MAX_LEN + 1];
    uint16_t w_index;
    uint32_t time;
    uint8_t available;
} BinaryMsg, *pBinaryMsg;

typedef struct tag_NMEAMsg_s {
    uint8_t msg[NMEA_MAX_LEN + 1];
    uint16_t comma[NMEA_COMMA_MAX]; // separator positions (Create_ASCII_Msg_Comma_Index)
    uint16_t w_index;
    uint16_t msg_id;
    uint32_t time;
    uint8_t available;
} NMEAMsg, *pNMEAMsg;

// Controller pass-through buffer.
typedef struct tag_gnss_filter_s {
    pthread_mutex_t buf_mutex;
    uint32_t w_index;
    uint32_t r_index;
    uint8_t buf_filter_msg[GNSS_FILTER_MAX_LEN];
    uint8_t Available;
} gnss_filter;

// One record of the INS manager's queue: a whole board frame 2364 or 2365.
typedef struct tag_InsrtkMsg_s {
    long insrtktype;
    uint8_t Insrtk_buf[INSRTK_MSG_MAX];
} InsrtkMsg;

extern gnss_filter gnssfilter_msg;
extern const char *const ASCII_SYNC[12];

// Kept here until the modules that own them land: the INS manager's readiness
// flag and queue, the flags of the sentence builders, the Bluetooth update state.
extern std::atomic<uint8_t> InsRTKInit_ok; // set by the INS manager, read by the decoder
extern int InsrtkMsgID;
// Raised by the board decoder with each IMU frame queued, taken by the
// "$GNETC" and "$GNCLC" sentence threads.
extern std::atomic<uint8_t> Get2364MsgFlag_ETC;
extern std::atomic<uint8_t> Get2364MsgFlag_CLC;
extern int DO20_upflag_bt;

/* ---------------- framers ---------------- */

int DecodeNovatelFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType, const uint8_t *sync);
int DecodeRTCM3XFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType);
int DecodeRTCM2XFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType);
int DecodeCMRFormatMsg(uint8_t ch, BinaryMsg *pMsg, MessageType *pType, const uint8_t *sync);
int DecodeNMEAFormatMsg(uint8_t ch, NMEAMsg *pMsg, MessageType *pType, const uint8_t *sync);

uint32_t CalcBinaryMsgCRC(const BinaryMsg *pMsg);
uint32_t CalculateCRC24(const uint8_t *buf, int len);
int CalcNMEAMsgCheckSum(const char *line);
int FindASCIIMessageSynHeader(const char *s);

/* ---------------- pass-through to the controller ---------------- */

int write_BTbuff(uint8_t ch);
// Appends n bytes under one lock; returns how many were taken (-1 while a
// Bluetooth update transfer runs).
int write_BTbuff_run(const uint8_t *p, int n);
int BTbuff_delete_AA44(void);
int BTbuff_send(void);

/* ---------------- time stamps ---------------- */

uint32_t GetTimestamp(void);
uint32_t GetTimestamp_gps_week_ms(void);

/* ---------------- the decoder ---------------- */

// Where completed frames and lines go: the controller sender, the dispatch and
// the text-line decoder by default; recording fakes in tests.
typedef struct tag_GnssConsumers_s {
    int (*to_controller)(uint8_t *msg, int len);
    int (*binary)(BinaryMsg *pMsg);
    int (*rtcm3)(BinaryMsg *pMsg);
    int (*rtcm2)(BinaryMsg *pMsg);
    int (*cmr)(BinaryMsg *pMsg);
    void (*line)(NMEAMsg *pMsg);
} GnssConsumers;
extern GnssConsumers gnss_consumers;
void GNSS_Consumers_Default(void);

// Offers one board byte to the framers and hands on what completes.
void GNSS_Decode_Byte(uint8_t ch);
// The same for a run of bytes (what the decoder takes from the ring at once).
void GNSS_Decode_Bytes(const uint8_t *buf, int n);
// The line has been quiet for BINARY_QUIET_MS: the board sends a frame without
// pauses, so a binary frame still open is none (a cut frame, a false header).
// Its bytes are scanned again and reach the controller now, not when enough
// bytes have come to fill its false length.
#define BINARY_QUIET_MS 100
void GNSS_Decode_Quiet(void);
// Drops every frame and line in progress (start, or bytes lost in the ring).
void GNSS_Decoder_Reset(void);
// One pass of the decoder thread: what the ring holds, taken under one lock, or
// a 1 ms sleep when it is empty. Returns 1 when bytes were decoded.
int GNSS_MessageHandle_Pass(pUartInfo pUart);
void GNSS_MessageHandle(pUartInfo pUart);
void *GNSS_ReadHandle_Thread(void *arg);
void *GNSS_MessageHandle_Thread(void *arg);

#endif
