// Decoders of the GNSS board's completed frames and text lines: the dispatch of
// binary, RTCM and CMR frames, the best-position, reference-station, satellite
// and fusion-status logs, the NMEA sentences and text logs, the board's version
// reply and the receiver-built version frame.
#ifndef VINTO_DECODE_H
#define VINTO_DECODE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "board/gnssframe.h"
#include "core/monitor.h"

/* ---------------- board binary logs ---------------- */

#define BESTPOSB_ID 42
#define REFSTATIONB_ID 175
#define M911B_ID 911
#define M1874B_ID 1874

// Offsets of the GPS time in every board frame header.
#define BINMSG_WEEK_OFFSET 14
#define BINMSG_MS_OFFSET 16

#define BESTPOS_BODY_LEN 72
#define REFSTATION_BODY_LEN 44
#define M911_HEADER_LEN 6

// Position types of the best-position log used by the program.
#define POS_TYPE_NARROW_INT 50

/* The body of message 42, byte for byte. */
typedef struct tag_BestInfoHeader {
    uint32_t sol_stat;
    uint32_t pos_type;
    double lat;       // degrees
    double lon;       // degrees
    double hgt;       // height above mean sea level, metres
    float undolation; // metres
    uint32_t datum_id;
    float lat_delta; // standard deviations, metres
    float lon_delta;
    float hgt_delta;
    char station_ID[4];
    float diff_age; // seconds
    float sol_age;  // seconds
    uint8_t SVs;     // satellites tracked
    uint8_t solnSVs; // satellites used in the solution
    uint8_t obs;
    uint8_t multi;
    uint8_t reserved;
    uint8_t est_sol_stat;
    uint8_t reserved2;
    uint8_t sig_mask;
} BestInfoHeader, *pBestInfoHeader;

typedef struct tag_BestInfo {
    GPSTime time;
    BestInfoHeader msg_header;
} BestInfo, *pBestInfo;

/* The body of message 175, byte for byte. */
#pragma pack(push, 1)
typedef struct tag_StatinInfo {
    uint32_t status;
    double x, y, z; // earth-centred, metres
    uint32_t health;
    uint32_t stn_type;
    char stnId[8];
} StatinInfo, *pStatinInfo;
#pragma pack(pop)

static_assert(sizeof(BestInfoHeader) == BESTPOS_BODY_LEN, "BestInfoHeader layout");
static_assert(offsetof(BestInfoHeader, lat) == 8 && offsetof(BestInfoHeader, hgt) == 24, "BestInfoHeader layout");
static_assert(offsetof(BestInfoHeader, undolation) == 32 && offsetof(BestInfoHeader, datum_id) == 36,
              "BestInfoHeader layout");
static_assert(offsetof(BestInfoHeader, lat_delta) == 40 && offsetof(BestInfoHeader, hgt_delta) == 48,
              "BestInfoHeader layout");
static_assert(offsetof(BestInfoHeader, station_ID) == 52 && offsetof(BestInfoHeader, diff_age) == 56,
              "BestInfoHeader layout");
static_assert(offsetof(BestInfoHeader, sol_age) == 60 && offsetof(BestInfoHeader, SVs) == 64,
              "BestInfoHeader layout");
static_assert(offsetof(BestInfoHeader, solnSVs) == 65 && offsetof(BestInfoHeader, sig_mask) == 71,
              "BestInfoHeader layout");
static_assert(sizeof(BestInfo) == 80 && offsetof(BestInfo, msg_header) == 8, "BestInfo layout");
static_assert(sizeof(StatinInfo) == REFSTATION_BODY_LEN, "StatinInfo layout");
static_assert(offsetof(StatinInfo, x) == 4 && offsetof(StatinInfo, z) == 20, "StatinInfo layout");
static_assert(offsetof(StatinInfo, health) == 28 && offsetof(StatinInfo, stnId) == 36, "StatinInfo layout");

/* ---------------- where the decoders hand their results ----------------
 * The defaults are the program's own functions; tests put recorders here. */
typedef struct tag_DecodeOutputs_s {
    int (*record_raw)(BinaryMsg *pMsg);                   // raw recording
    int (*network)(BinaryMsg *pBMsg, NMEAMsg *pNMsg);     // network fan-out
    void (*set_bestpos)(double lat, double lon, double hgt); // RINEX approximate position
    void (*fusion_event)(void);                           // fusion status event
    int (*auto_station)(void);                            // automatic base mode
    bool (*module_type)(const char *line);                // board module type notice
    int (*board_cmd)(const char *cmd, unsigned int len);  // one write to the board
    uint8_t (*shell)(const char *cmd);                    // shell command, 2 on success
} DecodeOutputs;
extern DecodeOutputs decode_outputs;
void Decode_Outputs_Default(void);

/* ---------------- binary dispatch and decoders ---------------- */

int DecodeOrvaneBinaryMsg(BinaryMsg *pMsg);
int DecodeOrvaneRTCM3XMsg(BinaryMsg *pMsg);
int DecodeOrvaneRTCM2XMsg(BinaryMsg *pMsg);
int DecodeOrvaneCMRMsg(BinaryMsg *pMsg);

// Each returns 0, or -1 for no frame, a CRC failure or a body that does not
// hold the whole record (nothing is changed then).
int DecodeBestPosBMessageInfo(BinaryMsg *pMsg);
int DecodeRefstationBMessageInfo(BinaryMsg *pMsg);
int DecodeM911BMessageInfo(BinaryMsg *pMsg);
int DecodeM1874BMessageInfo(BinaryMsg *pMsg);

// The "#M925A" text of a satellite record into buf (M925A_MSG_LEN bytes);
// returns its length, also stored through *len. Satellites that would not fit
// with the text's trailer are left out.
int M911BtoA(uint16_t week, uint32_t ms, const M911Header *pHeader, const M911Sattilite *pSat, char *buf,
             int *len);
// Decoders of two messages the dispatch does not route: the position in
// earth-centred coordinates (241, into the XYZ record) and the satellites with
// the receiver's status (925, into its "#M925A" text). 0, or -1 as above.
int DecodeBESTXYZBMessageInfo(BinaryMsg *pMsg);
int DecodeM925BMessageInfo(BinaryMsg *pMsg);
// The "#M925A" text of message 925 (header values and position from its own
// header, band groups by f_flag1), as M911BtoA.
int M911Bto925A(uint16_t week, uint32_t ms, const M925Header *pHeader, const M911Sattilite *pSat, char *buf,
                int *len);
// The "#BESTPOSA" text of a best-position record into buf of size bytes;
// returns its length, or -1 when it does not fit.
int BestposBtoA(const BestInfo *pBest, char *buf, int size);
extern const char pSolStatusName[32][32];
extern const char pPosTypeName[100][64];

// 1 once the system clock has been set from the board in this run.
extern int once_date;
int sys_time_init_over(void);
// The clock command for a board time (GPS week and milliseconds of week) into
// cmd; returns its length, or -1 when the time is not plausible.
int BuildSysTimeCommand(uint16_t week, uint32_t ms, char *cmd, int size);

// Written for the tilt side on every best position; the tilt manager reads
// them on its own thread (Pos2Tilt with pos2tilt_mutex held).
extern double Pos2Tilt[3]; // latitude, longitude (degrees), height above the ellipsoid (m)
extern pthread_mutex_t pos2tilt_mutex;
extern std::atomic<uint32_t> pos_type;
extern std::atomic<float> diff_age;

/* ---------------- text lines ---------------- */

#define GPZDA_ID 227
#define GPGGA_ID 218
#define GPYBM_ID 217
#define GPRMC_ID 225
#define VERSION_ID 9999

#define BOARD_VERSION_L 64
#define BOARD_VERSIONA_L 256
#define LOGVERSIONB_LEN 144

typedef struct tag_YBMInfo {
    double utc;
    double latitude;
    double longitude;
    double ElpHeight;
    double Heading;
    double Pitch;
    double Vel_N;
    double Vel_E;
    double Vel_D;
    double Vel_G;
} YBMInfo, *pYBMInfo;

void DecodeNMEAMessageInfo(NMEAMsg *pMsg);

// Splits a line in place at ',' and '*': fld[0] is the line's start, fld[i]
// the text after the i-th separator. Fields past the last one read as empty
// text. Returns the number of separators (at most max - 1).
int SplitTextFields(char *line, const char **fld, int max);

// RMC fields: stores the time record and returns the UTC seconds since 1970,
// or -1 (nothing stored) when the time or date field is not a valid time.
int64_t RmcToUtc(const char *const *fld, int nfld);
// ZDA fields: UTC seconds since 1970, or -1.
int64_t ZdaToUtc(const char *const *fld, int nfld);

int Get_OEM_Version_Flag(void);
// The generation of a board firmware code: 1 to 10.
int GradeBoardVersion(const char *code);
int VERSIONBMessageToBT(void);
// Builds the receiver's version reply frame once; returns its length.
int BuildVersionBMessage(void);

extern int64_t utc; // milliseconds since 1970 of the last valid RMC
extern YBMInfo gpybm;
extern char board_version[BOARD_VERSION_L];
extern char board_versiona[BOARD_VERSIONA_L];
extern int OEM_Version_Flag_g;
extern uint8_t buf_logversionb[LOGVERSIONB_LEN];
extern int len_logversionb;

#endif
