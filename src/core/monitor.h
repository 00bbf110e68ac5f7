// The live-status record (monitor segment) and the latest board outputs
// (GNSS-information segment).
//
// Both records are shared with the web server's programs, so every offset,
// width and padding byte is an interface: little-endian, natural alignment
// except where a member is placed tighter (the M925 record, the 1874 body);
// every size and offset is asserted below on both targets.
#ifndef VINTO_MONITOR_H
#define VINTO_MONITOR_H

#include <stddef.h>
#include <stdint.h>

#include "core/orvane.h"

/* ---------------- monitor record ---------------- */

#define NTRIP_SOURCE_ROWS 200
#define NTRIP_SOURCE_ROW_L 64
#define TEMP_ANT_ROWS 40
#define TEMP_ANT_ROW_L 21
#define OEM_VERSION_L 24
#define DEL_FILE_L 47
// The web command operation copies this buffer whole and measures the copy with strlen, so the
// text may be 512 characters at most and needs a zero byte after it.
#define BUFF_TO_BOARD_L 513

// When the NTRIP server switch or the radio start-up of a base finds a work mode other than
// station, it puts STATION_NULL back before the new mode is applied.
typedef enum {
    STATION_NULL = 0,
    STATION_STARTUP = 1,
    STATION_STOP = 2,
} STATION_STATE;

// The fixed 32-bit base gives the enum the same width as the update_state member on both targets.
// The values 1 and 6 have no name here.
typedef enum : int32_t {
    UPDATE_STATE_NULL = 0,
    UPDATE_STATE_OS = 2,
    UPDATE_STATE_LCD = 3,
    UPDATE_STATE_RADIO = 4,
    UPDATE_STATE_GNSS = 5,
    UPDATE_STATE_OVER = 7,
} UPDATEWEB_STATE;

typedef enum : int {
    UPDATEOP_DO20 = 0,  // the program itself
    UPDATEOP_LCD = 1,   // front panel
    UPDATEOP_RADIO = 2, // internal radio
    UPDATEOP_GNSS = 3,  // GNSS board
} UPDATE_OPTION;

/* Modem information. */
typedef struct tag_DataCallInfo {
    int32_t csq;
    char imei[128];
    char model[128];
    char iccid[128];
    uint8_t sim_state;
    uint8_t connect_state;
} DataCallInfo, *pDataCallInfo;

/* The operation mailbox: one slot. */
typedef struct tag_Operate {
    // Index into the executor's table of 64 rows. A code of 64 or more runs no action and saves
    // nothing, yet the slot still ends with the result 0.
    uint8_t OperateEntry; // OPERATE_ENTRY
    // A signed byte, so the executor folds results that do not fit: 300 is stored as -1. A result
    // equal to OP_EXE also becomes -1, because it would otherwise read as a request still pending.
    int8_t OperateState;  // OPERATE_STATE while pending, else the last result
} Operate, *pOperate;

// The order of the members is part of the interface. The compiler adds three bytes after
// Temperature, one before update_state and three before update_option, and other programs have to
// skip the same gaps.
typedef struct tag_ReceiverMonitor {
    int8_t Temperature;
    float AllSpace;  // MiB
    float FreeSpace; // MiB
    uint8_t TCPLinkState[2];
    uint8_t RecState[2];
    Coordinates CurPosition;
    uint8_t StationState; // STATION_STATE
    uint8_t NtripClientState;
    uint8_t NtripServerState;
    // The 200 rows of 64 bytes take 12800 bytes, so the table ends at 67 + 12800 = 12867. The
    // single flag byte after it brings DataCall_I to 12868, a multiple of 4, with no padding.
    char SourceTable[NTRIP_SOURCE_ROWS][NTRIP_SOURCE_ROW_L];
    uint8_t GetSourceAvailable;
    DataCallInfo DataCall_I;
    uint8_t ConfigSave;
    uint8_t DSParaUpdate;
    Operate op;
    uint8_t reserved;
    uint8_t StationIDSate;
    uint8_t WebAvailable;
    int32_t update_state; // UPDATEWEB_STATE
    uint8_t MatchAntType;
    char TempAntType[TEMP_ANT_ROWS][TEMP_ANT_ROW_L];
    uint8_t OEMversion[OEM_VERSION_L];
    // The odd length makes the next member fall into place: 14137 + 47 = 14184, a multiple of 4,
    // so RunTime follows without a gap. Another length moves RunTime and what comes after it, or
    // opens padding.
    uint8_t DelFile[DEL_FILE_L];
    uint32_t RunTime;
    uint8_t BuffToBoard[BUFF_TO_BOARD_L];
    uint32_t update_option;
} ReceiverMonitor, *pReceiverMonitor;

// 4 + 3 * 128 = 388 bytes, then two state bytes, then two bytes of tail padding, because csq gives
// the struct 4-byte alignment.
static_assert(sizeof(DataCallInfo) == 392, "DataCallInfo layout");
static_assert(offsetof(DataCallInfo, imei) == 4, "DataCallInfo layout");
static_assert(offsetof(DataCallInfo, model) == 132, "DataCallInfo layout");
static_assert(offsetof(DataCallInfo, iccid) == 260, "DataCallInfo layout");
static_assert(offsetof(DataCallInfo, sim_state) == 388, "DataCallInfo layout");
static_assert(offsetof(DataCallInfo, connect_state) == 389, "DataCallInfo layout");
static_assert(sizeof(Operate) == 2, "Operate layout");

// A member that moves stops the build, and the message names it. After an insertion, the first
// failing line shows where the shift begins.
#define VINTO_MON_AT(m, off) static_assert(offsetof(ReceiverMonitor, m) == (off), "ReceiverMonitor." #m)
VINTO_MON_AT(Temperature, 0);
VINTO_MON_AT(AllSpace, 4);
VINTO_MON_AT(FreeSpace, 8);
VINTO_MON_AT(TCPLinkState, 12);
VINTO_MON_AT(RecState, 14);
VINTO_MON_AT(CurPosition, 16);
VINTO_MON_AT(StationState, 64);
VINTO_MON_AT(NtripClientState, 65);
VINTO_MON_AT(NtripServerState, 66);
VINTO_MON_AT(SourceTable, 67);
VINTO_MON_AT(GetSourceAvailable, 12867);
VINTO_MON_AT(DataCall_I, 12868);
VINTO_MON_AT(ConfigSave, 13260);
VINTO_MON_AT(DSParaUpdate, 13261);
VINTO_MON_AT(op, 13262);
VINTO_MON_AT(reserved, 13264);
VINTO_MON_AT(StationIDSate, 13265);
VINTO_MON_AT(WebAvailable, 13266);
VINTO_MON_AT(update_state, 13268);
VINTO_MON_AT(MatchAntType, 13272);
VINTO_MON_AT(TempAntType, 13273);
VINTO_MON_AT(OEMversion, 14113);
VINTO_MON_AT(DelFile, 14137);
VINTO_MON_AT(RunTime, 14184);
VINTO_MON_AT(BuffToBoard, 14188);
VINTO_MON_AT(update_option, 14704);
#undef VINTO_MON_AT
// The last member ends at 14708 and the size is rounded up to a multiple of 8. A 4-byte member
// added at the end would fill that padding and pass this check unnoticed.
static_assert(sizeof(ReceiverMonitor) == 14712, "ReceiverMonitor layout");

/* ---------------- GNSS-information record ---------------- */

#define NMEA_MSG_LEN 128
#define M925A_MSG_LEN 4096
#define TIMEA_MSG_LEN 256
#define BESTPOSA_MSG_LEN 256
#define PSRDOPA_MSG_LEN 256
// The sat_num bytes in the headers can hold up to 255, but the arrays have only 100 rows, so a
// loop over sat_para must stop at this limit as well.
#define V_STA_MAX_NUM 100

typedef struct tag_GPSTime {
    uint16_t gps_w; // GPS week
    uint32_t gps_s; // milliseconds of week
} GPSTime, *pGPSTime;

/* Decoded GGA sentence. */
typedef struct tag_GGAInfo {
    // A float keeps 24 significant bits, so from 131072 upwards the step is 1/64: 235959.99 is
    // held as 235959.984375.
    float utc;          // hhmmss.ss read as a number
    // Not decimal degrees: 3112.5 means 31 degrees and 12.5 minutes, which is 31 + 12.5 / 60 =
    // 31.20833 degrees. Split off the last two whole digits before calculating with it.
    double latitude;    // ddmm.mmmm as written
    char latdir;
    double longitude;   // dddmm.mmmm
    char londir;
    uint8_t fix_status; // GGA quality
    uint16_t fix_satellite;
    float hdop;
    double altitude;    // metres
    char alt_unit;
    float undulation;
    char und_unit;
    uint8_t age;        // differential age, seconds
    uint32_t station_id;
    uint8_t checksum;
    uint8_t available;
} GGAInfo, *pGGAInfo;

/* Date and time, filled from RMC. */
typedef struct tag_ZDAInfo {
    float utc; // hhmmss.ss
    uint8_t day;
    uint8_t month;
    uint16_t year;
    uint8_t checksum;
    uint8_t available;
} ZDAInfo, *pZDAInfo;

/* One satellite of message 911 (and of the M925 record). */
typedef struct tag_M911Sattilite {
    // One padding byte follows, so that azi starts at offset 2. The five groups of four bytes then
    // fill offsets 5 to 24, and three more padding bytes put code_type at 28.
    uint8_t prn;
    int16_t azi;
    uint8_t ele;
    uint8_t l1_sta, l1_snr, l1_rms, l1_lost_no;
    uint8_t l2_sta, l2_snr, l2_rms, l2_lost_no;
    uint8_t l3_sta, l3_snr, l3_rms, l3_lost_no;
    uint8_t l4_sta, l4_snr, l4_rms, l4_lost_no;
    uint8_t l5_sta, l5_snr, l5_rms, l5_lost_no;
    uint32_t code_type;
} M911Sattilite, *pM911Sattilite;

typedef struct tag_M911Header {
    uint8_t sat_num;
    uint8_t ver_num;
    uint8_t gprs_ss;
    uint8_t bt_ss;
    uint8_t bat_sts;
    uint8_t f_flag;
} M911Header, *pM911Header;

// The header ends at 14 and two padding bytes put the satellites at 16, which gives 16 + 100 * 32
// = 3216 bytes.
typedef struct tag_M911Info {
    GPSTime time;
    M911Header msg_header;
    M911Sattilite sat_para[V_STA_MAX_NUM];
} M911Info, *pM911Info;

/* The M925 record sits at an offset that is only 4-aligned in the segment,
 * so it and its header are laid out with 4-byte alignment at most. */
#pragma pack(push, 4)
typedef struct tag_M925Header {
    uint8_t h_len, sat_num, gprs_ss, bt_ss, bat_sts, temp, f_flag1, f_flag2;
    uint8_t dlink_sts, diff_mes, work_mode, fix_sts, diff_age, pdop, rms, bBdsCodeType;
    // In the segment this lies at 5076 + 8 + 16 = 5100, a multiple of 4 but not of 8. Read it
    // through the struct, not through a plain double pointer, which promises the natural
    // alignment.
    double lat, lon, high;
    float undu, covr_e, covr_n, covr_v;
    uint8_t f_h1, f_h2, u_sat_num, t_sat_num, gprs_status, reserved1;
    uint8_t bSigQualityAnt1, bSigQualityAnt2;
} M925Header, *pM925Header;

// With natural alignment the doubles would make this struct 8-aligned, and it would move from 5076
// to 5080 in GNSSInfo.
typedef struct tag_M925Info {
    GPSTime time;
    M925Header msg_header;
    M911Sattilite sat_para[V_STA_MAX_NUM];
} M925Info, *pM925Info;
#pragma pack(pop)

/* The body of message 1874, byte for byte. */
#pragma pack(push, 1)
typedef struct tag_M1874Info {
    uint8_t rtk_state;
    uint8_t ppp_state;
    uint8_t delta_state;
    uint8_t pdp_state;
    uint8_t ppp_source;
    // Starts at the odd offset 5. Without the packing it would move to 8 and the struct would grow
    // from 105 to 112 bytes, so the bytes of the message would no longer match the members.
    uint32_t ppp2RTKTime;
    double rtk_pos[3];
    double ppp_pos[3];
    double delta[3];
    double pdp_pos[3];
} M1874Info, *pM1874Info;
#pragma pack(pop)

typedef struct tag_PSRDOPInfo {
    float gdop, pdop, hdop, htdop, tdop, vdop;
} PSRDOPInfo, *pPSRDOPInfo;

typedef struct tag_XYZCoordinates {
    double X, Y, Z; // metres
    uint8_t available;
} XYZCoordinates, *pXYZCoordinates;

/* Contents of the "$GNETC" sentence. */
typedef struct tag_GNETCInfo {
    uint8_t UTC_time[10];
    int32_t State;
    int32_t Notification;
    float Heading;
    float TiltDirection;
    float TiltValue;
    float n_axis_acc;
    float e_axis_acc;
    float u_axis_acc;
    uint8_t checksum;
} GNETCInfo, *pGNETCInfo;

/* Contents of the "$GNCLC" sentence. */
typedef struct tag_GNCLCInfo {
    // Ten bytes of time and four single characters end at 14, and two padding bytes follow before
    // the doubles. State and Notification are one byte each here but 32-bit integers in GNETCInfo.
    uint8_t UTC_time[10];
    char Mode;
    char State;
    char Notification;
    char DataValid;
    double DeltaNorth;
    double DeltaEast;
    double DeltaHeight;
    double TiltAngle;
    double HeadingAngle;
    double PitchAngle;
    double RollAngle;
    float height;
    uint8_t checksum;
} GNCLCInfo, *pGNCLCInfo;

// The five text buffers add up to 128 + 4096 + 3 * 256 = 4992 bytes, a multiple of 8, so GGA and
// its doubles follow without padding. Changing any buffer length shifts the decoded records.
typedef struct tag_GNSSInfo {
    uint8_t NMEA[NMEA_MSG_LEN];
    uint8_t M925A[M925A_MSG_LEN];
    uint8_t TIMEA[TIMEA_MSG_LEN];
    uint8_t BESTPOSA[BESTPOSA_MSG_LEN];
    uint8_t PSRDOPA[PSRDOPA_MSG_LEN];
    GGAInfo GGA;
    ZDAInfo ZDA;
    M925Info M925;
    PSRDOPInfo DOP;
    XYZCoordinates XYZ;
    M911Info M911;
    M1874Info M1874;
    GNETCInfo ETC;
    GNCLCInfo CLC;
} GNSSInfo, *pGNSSInfo;

// These checks pin sizes and selected offsets, not each member. Swapping two neighbours of equal
// width, such as day and month in ZDAInfo, would still compile and would change the interface
// silently.
static_assert(sizeof(GPSTime) == 8 && offsetof(GPSTime, gps_s) == 4, "GPSTime layout");
static_assert(sizeof(GGAInfo) == 72, "GGAInfo layout");
static_assert(offsetof(GGAInfo, latitude) == 8 && offsetof(GGAInfo, longitude) == 24, "GGAInfo layout");
static_assert(offsetof(GGAInfo, fix_status) == 33 && offsetof(GGAInfo, fix_satellite) == 34,
              "GGAInfo layout");
static_assert(offsetof(GGAInfo, altitude) == 40 && offsetof(GGAInfo, age) == 57, "GGAInfo layout");
static_assert(offsetof(GGAInfo, station_id) == 60 && offsetof(GGAInfo, available) == 65,
              "GGAInfo layout");
static_assert(sizeof(ZDAInfo) == 12 && offsetof(ZDAInfo, year) == 6, "ZDAInfo layout");
static_assert(sizeof(M911Sattilite) == 32, "M911Sattilite layout");
static_assert(offsetof(M911Sattilite, azi) == 2 && offsetof(M911Sattilite, ele) == 4, "M911Sattilite layout");
static_assert(offsetof(M911Sattilite, l1_sta) == 5 && offsetof(M911Sattilite, l5_lost_no) == 24,
              "M911Sattilite layout");
static_assert(offsetof(M911Sattilite, code_type) == 28, "M911Sattilite layout");
static_assert(sizeof(M911Header) == 6, "M911Header layout");
static_assert(sizeof(M911Info) == 3216, "M911Info layout");
static_assert(offsetof(M911Info, msg_header) == 8 && offsetof(M911Info, sat_para) == 16, "M911Info layout");
static_assert(sizeof(M925Header) == 64, "M925Header layout");
static_assert(offsetof(M925Header, lat) == 16 && offsetof(M925Header, undu) == 40, "M925Header layout");
static_assert(offsetof(M925Header, f_h1) == 56 && offsetof(M925Header, bSigQualityAnt2) == 63,
              "M925Header layout");
static_assert(sizeof(M925Info) == 3272, "M925Info layout");
static_assert(offsetof(M925Info, time) == 0 && offsetof(M925Info, msg_header) == 8, "M925Info layout");
static_assert(offsetof(M925Info, sat_para) == 72, "M925Info layout");
static_assert(sizeof(M1874Info) == 105, "M1874Info layout");
static_assert(offsetof(M1874Info, ppp_source) == 4 && offsetof(M1874Info, ppp2RTKTime) == 5, "M1874Info layout");
static_assert(offsetof(M1874Info, rtk_pos) == 9 && offsetof(M1874Info, ppp_pos) == 33, "M1874Info layout");
static_assert(offsetof(M1874Info, delta) == 57 && offsetof(M1874Info, pdp_pos) == 81, "M1874Info layout");
static_assert(sizeof(PSRDOPInfo) == 24, "PSRDOPInfo layout");
static_assert(sizeof(XYZCoordinates) == 32 && offsetof(XYZCoordinates, available) == 24, "XYZCoordinates layout");
static_assert(sizeof(GNETCInfo) == 48, "GNETCInfo layout");
static_assert(offsetof(GNETCInfo, State) == 12 && offsetof(GNETCInfo, Heading) == 20, "GNETCInfo layout");
static_assert(offsetof(GNETCInfo, u_axis_acc) == 40 && offsetof(GNETCInfo, checksum) == 44, "GNETCInfo layout");
static_assert(sizeof(GNCLCInfo) == 80, "GNCLCInfo layout");
static_assert(offsetof(GNCLCInfo, Mode) == 10 && offsetof(GNCLCInfo, DataValid) == 13, "GNCLCInfo layout");
static_assert(offsetof(GNCLCInfo, DeltaNorth) == 16 && offsetof(GNCLCInfo, RollAngle) == 64, "GNCLCInfo layout");
static_assert(offsetof(GNCLCInfo, height) == 72 && offsetof(GNCLCInfo, checksum) == 76, "GNCLCInfo layout");

#define VINTO_GNSS_AT(m, off) static_assert(offsetof(GNSSInfo, m) == (off), "GNSSInfo." #m)
VINTO_GNSS_AT(NMEA, 0);
VINTO_GNSS_AT(M925A, 128);
VINTO_GNSS_AT(TIMEA, 4224);
VINTO_GNSS_AT(BESTPOSA, 4480);
VINTO_GNSS_AT(PSRDOPA, 4736);
VINTO_GNSS_AT(GGA, 4992);
VINTO_GNSS_AT(ZDA, 5064);
VINTO_GNSS_AT(M925, 5076);
VINTO_GNSS_AT(DOP, 8348);
// DOP ends at 8348 + 24 = 8372, and four padding bytes bring the doubles of XYZ to a multiple of
// 8.
VINTO_GNSS_AT(XYZ, 8376);
VINTO_GNSS_AT(M911, 8408);
VINTO_GNSS_AT(M1874, 11624);
// The packed M1874 ends at the odd offset 11624 + 105 = 11729, so three padding bytes come before
// ETC.
VINTO_GNSS_AT(ETC, 11732);
VINTO_GNSS_AT(CLC, 11784);
#undef VINTO_GNSS_AT
// 11784 + 80 = 11864 is already a multiple of 8, so there is no tail padding and a member added at
// the end changes the size.
static_assert(sizeof(GNSSInfo) == 11864, "GNSSInfo layout");

#endif
