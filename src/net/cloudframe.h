// Frames to and from the cloud service, the message bodies the receiver sends
// and the handlers of the messages it receives.
//
// Frame on the wire (multi-byte fields big-endian): sync CC 66 12, header
// length 28, message id, source type, message type, body length, data type,
// time stamp (ms since 1970), six reserved bytes, protocol version 101, the
// body (JSON text, or Base64 of JSON text), then the CRC-32 of everything
// before it.
#ifndef VINTO_CLOUDFRAME_H
#define VINTO_CLOUDFRAME_H

#include <stddef.h>
#include <stdint.h>

#include "core/sharememory.h"
#include "net/errcode.h"
#include "update/update.h"

/* ---------------- frame layout ---------------- */

#define KWB_SYNC1 0xCC
#define KWB_SYNC2 0x66
#define KWB_SYNC3 0x12
#define YUN_MSG_HEAD_LENGTH 28
#define KWB_CRC_LEN 4
#define VERSION_PROTOCOL 101
// The build buffer of one frame; a received frame is at most one byte shorter.
#define KWB_FRAME_BUF_LEN 10240
#define KWB_FRAME_MAX_LEN (KWB_FRAME_BUF_LEN - 1)
#define KWB_REC_BUF_LEN 10241
// Body buffer of the message builders.
#define KWB_BODY_BUF_LEN 1024

typedef struct tag_KWB_Header_s {
    uint8_t Sync1;
    uint8_t Sync2;
    uint8_t Sync3;
    uint8_t Header_Length;
    uint8_t Msg_id[2];
    uint8_t Source_Type[2];
    uint8_t Msg_Type;
    uint8_t Msg_Length[2];
    uint8_t Data_Type;
    uint8_t Ems[8];
    uint8_t reserved[6];
    uint8_t Version[2];
} KWB_Header, *pKWB_Header;
static_assert(sizeof(KWB_Header) == YUN_MSG_HEAD_LENGTH, "cloud frame header is 28 bytes");
static_assert(offsetof(KWB_Header, Msg_id) == 4, "cloud frame header layout");
static_assert(offsetof(KWB_Header, Source_Type) == 6, "cloud frame header layout");
static_assert(offsetof(KWB_Header, Msg_Type) == 8, "cloud frame header layout");
static_assert(offsetof(KWB_Header, Msg_Length) == 9, "cloud frame header layout");
static_assert(offsetof(KWB_Header, Data_Type) == 11, "cloud frame header layout");
static_assert(offsetof(KWB_Header, Ems) == 12, "cloud frame header layout");
static_assert(offsetof(KWB_Header, reserved) == 20, "cloud frame header layout");
static_assert(offsetof(KWB_Header, Version) == 26, "cloud frame header layout");

typedef enum {
    NO_BEGIN = 0,
    UP_LOGIN = 1,
    UP_VERSION = 2,
    UP_POSITION = 15,
    YUN_ASK_RESET = 19,
    YUN_ASK_FRESET = 20,
    YUN_ASK_MODE = 21,
    YUN_ASK_UPDATA = 22,
    YUN_DIF_ACCOUNT = 23,
    DIF_ACCOUNT_RECYCLE = 24,
    UP_BASE_MSG = 25,
    YUN_ASK_BASE = 26,
    YUN_RESET_SMART_BASE = 27,
    UP_DIF_STATUS_CODE = 28,
    UP_NEMA_MSG = 99,
    UPDATING = 100,
} Yun_msgID;

typedef enum {
    ORDER_OEM = 0,
    ORDER_BREVA = 1,
    MESSAGE_INFO = 2,
    MESSAGE_RESPONSE = 3,
} T_MESSAGE_TYPE;

typedef enum {
    SOURCE_TYPE_CLOUD = 0,
    SOURCE_TYPE_HARDWARE = 1,
    SOURCE_TYPE_FARM = 501,
} TYPE_SOURCE_TYPE;

typedef enum {
    DATA_TYPE_BIN = 1,
    DATA_TYPE_JSON = 2,
} T_DATA_TYPE;

typedef enum {
    SUCCESS = 0,
    FAIL = 1,
    EXIST = 2,
    NOT_EXIST = 3,
    NOT_LOGIN = 4,
} TYPE_INSTRUCTION_F0;

typedef enum {
    CMD_RESET_DEV = 5,
    CMD_MODE_CHANGE = 7,
    CMD_UPDATE_DEV = 8,
    CMD_SET_SMART_BASE = 10,
    CMD_RESET_SMART_BASE = 11,
} T_CLOUD_CMD;

typedef enum {
    RADIO_MODE = 1,
    GPRS_MODE = 2,
    RADIO_GPRS_MODE = 3,
} T_DATA_LINK;

// Status codes of the cloud link that the handlers set: net/errcode.h.

#define CLOUD_DEVICE_TYPE 10002

/* ---------------- received-frame assembler ---------------- */

typedef enum {
    KWB_INFO_WAIT = 0, // searching for CC 66 12
    KWB_INFO_SYN = 1,  // gathering
    KWB_INFO_END = 2,  // complete, CRC checked
} KWB_INFO_STATE;

typedef struct tag_KWB_BinaryHeader_s {
    uint8_t h_len;
    uint16_t msg_id;
    uint16_t msg_len;
    uint32_t t_len; // header + body + CRC, computed without wrapping
    uint8_t available;
} KWB_BinaryHeader;

typedef struct tag_KWB_BinaryMsg_s {
    KWB_BinaryHeader header;
    uint8_t msg[KWB_REC_BUF_LEN];
    uint32_t w_index;
    uint32_t time;
    uint8_t available; // KWB_INFO_STATE
} KWB_BinaryMsg, *pKWB_BinaryMsg;

// The one-frame assembler: offers one received byte. last3 holds the three
// bytes offered before this one, oldest first. 0, or -1 when the frame being
// gathered was refused (too long, wrong header length, bad CRC); the search
// for CC 66 12 then starts again after the refusing byte. It gathers one
// frame at a time, so a frame that a refused one took in is lost with it:
// the cloud link's parse thread feeds the stream below, which keeps every
// start and finds such frames.
int DecodeKWBFormatMsg(uint8_t byte, pKWB_BinaryMsg p, const uint8_t *last3);
// Empties the assembler.
void KWB_ClearMsg(pKWB_BinaryMsg p);
// Dispatches a complete frame to its handler by message id. 0, or -1 when the
// frame is not complete or its id is not handled.
int KWB_Command_Parsing(pKWB_BinaryMsg p);

// The received byte stream to frames. A frame starts at CC 66 12; it is
// refused when its header length is not 28, when it would be longer than
// KWB_FRAME_MAX_LEN or when its CRC does not hold, and the search then goes
// on from the byte after its start: a frame that a cut or damaged one took
// in is still found, whole and in order. The bytes of an accepted frame are
// not searched (only its last two may begin the next start: the search
// keeps the last three bytes).
//
// Every start found while a frame is being gathered is kept in order, and
// every byte with the CRC register before it, so that a refused frame's
// successor is decided from what is kept (its header read back, its CRC from
// the registers at its two ends) instead of from its bytes offered again:
// the work per byte received stays bounded however the bytes are crafted.
// Bytes kept: every frame not yet decided lies within the newest
// KWB_FRAME_MAX_LEN of them.
#define KWB_WINDOW_LEN 16384
// Starts kept: "CC 66 12" never overlaps itself, so the window holds at most
// one start in every three bytes.
#define KWB_STARTS_LEN 4096
static_assert(KWB_WINDOW_LEN >= KWB_FRAME_MAX_LEN + 1, "the window holds a whole frame");
static_assert(KWB_STARTS_LEN >= KWB_FRAME_MAX_LEN / 3 + 1, "the starts of a whole frame fit");
// Refusals said on the console in one second; the others are counted, and
// their number is said once that second is over.
#define KWB_REFUSAL_LINES_PER_S 5
typedef struct tag_KWB_Stream_s {
    KWB_BinaryMsg msg;            // the complete frame handed to the handler
    uint32_t pos;                 // bytes taken in so far (its position wraps)
    uint32_t run;                 // bytes since the stream was last cut, counted up to 3
    uint8_t win[KWB_WINDOW_LEN];  // byte at position p: win[p % KWB_WINDOW_LEN]
    uint32_t reg[KWB_WINDOW_LEN]; // the CRC register before that byte
    uint32_t starts[KWB_STARTS_LEN]; // undecided starts, oldest (the frame being gathered) first
    uint32_t first, count;
    uint32_t due;                 // bytes taken in by which the first start can be taken further
    uint32_t head_len;            // total length of the first start's frame, 0 until its header is read
    uint16_t head_id;             // its message id
    uint64_t lines_from_ms;       // the second of the refusal lines said
    uint32_t lines;               // refusal lines said in it
    uint32_t unshown;             // refusals counted, not said
    uint64_t examined;            // bytes taken in and read back, for tests and benchmarks
} KWB_Stream;
// Called with each complete frame; the stream clears the assembler after it.
typedef void (*KWB_FrameHandler)(pKWB_BinaryMsg p, void *ctx);
void KWB_StreamReset(KWB_Stream *s);
// Offers n bytes; every complete frame goes to handler (NULL: none). The
// number of frames refused.
int KWB_StreamFeed(KWB_Stream *s, const uint8_t *bytes, int n, KWB_FrameHandler handler, void *ctx);
// The stream was cut (silence, a new connection, bytes lost): what follows does
// not continue the frame being gathered, which is dropped; frames within its
// bytes are still found and handled. The number of bytes dropped with it (0
// when no frame was being gathered).
int KWB_StreamCut(KWB_Stream *s, KWB_FrameHandler handler, void *ctx);
// Bytes of the frame being gathered, 0 when none is.
uint32_t KWB_StreamGathered(const KWB_Stream *s);
// Says how many refusals went unsaid once their second is over (also done by
// KWB_StreamFeed and KWB_StreamCut; the parse thread calls it when idle).
void KWB_StreamQuiet(KWB_Stream *s);

/* ---------------- messages ---------------- */

// Builds the body of message msg_id into body (cap bytes; KWB_BODY_BUF_LEN
// suffices): its length, 0 for an id without a body, -1 when the body does not
// fit or cannot be built.
int kelvaro_rebuild_data(int msg_id, char *body, int cap);
// Builds the whole frame of message msg_id into frame (cap bytes, at most
// KWB_FRAME_BUF_LEN are used): its length, or -1.
int kelvaro_build_frame(int msg_id, uint8_t *frame, int cap);
// Builds message msg_id and sends it on the cloud link. send_data is the
// caller's own build buffer of KWB_FRAME_BUF_LEN bytes, never one another
// thread builds in; NULL builds in a buffer of the calling thread. The send
// result: the byte count, or -1.
int encode_kelvaro_send_data(int msg_id, unsigned char *send_data);

// Handlers of received frames.
int RcvResponseMsg(pKWB_BinaryMsg p);
int RcvCmdMsg(pKWB_BinaryMsg p);
int RcvDifCount(pKWB_BinaryMsg p);

// Caster host name of the last correction account (cut to 51 characters).
extern char domain_buf[52];

/* ---------------- settings ---------------- */

// The file of the cloud settings: "key=value" lines. Missing keys keep their
// built-in values.
#define CLOUD_SETTINGS_FILE "/app/cloud.ini"
#define CLOUD_LOGIN_KEY "login_constant"
#define CLOUD_TOKEN_KEY "version_token"
#define CLOUD_LOGIN_DEFAULT "qk507913"
#define CLOUD_TOKEN_DEFAULT "8705kqwpzm960"
#define CLOUD_SETTING_LEN 64

// Reads the setting key from the settings file into out (CLOUD_SETTING_LEN
// bytes), or the default when the file, the key or a usable value is missing.
void Cloud_GetSetting(const char *key, const char *def, char *out);
// The login code: the first 18 characters of the hexadecimal MD5 of the
// hexadecimal MD5 of the login constant. out holds at least 19 bytes.
int Cloud_LoginCode(const char *constant, char *out);

/* ---------------- calls out ---------------- */

// Everything the handlers and the sender do outside the shared records: the
// real functions by default, recording fakes in tests.
typedef struct tag_CloudCalls_s {
    int (*link_send)(const uint8_t *frame, int len); // the cloud link's send
    void (*link_close)(void);                        // closes the cloud link's socket
    int (*GNSS_SetCurPosition)(void);
    int (*Set_SmartBase_station)(void);
    void (*Shutdown_SmartBase_station)(void);
    int (*GNSS_CancelRoverMode)(int com_num);
    int (*GNSS_NtripServerTransferHandle)(int num);
    void (*DestroyNtripClientThread)(void);
    int (*updata_func)(pFtp_data p);
    char *(*domain_to_ip)(const char *domain, char *out, size_t outlen);
    int (*post_operate)(OPERATE_ENTRY op);
    void (*SystemBeep)(uint32_t beep);
    uint8_t (*shell)(const char *commandline);
    void (*sleep_ms)(uint32_t ms);
} CloudCalls;
extern CloudCalls cloud_calls;
void Cloud_Calls_Default(void);

#endif
