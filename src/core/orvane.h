// The receiver configuration record and its sub-records.
//
// One instance lives in the configuration shared-memory segment for the life of
// the system; the web server's programs attach the same segment, so the layout
// is an interface: fixed-width members in declaration order, natural alignment,
// no packing. Every sub-record size and the offset of every member of the
// record are asserted below (the same on x86_64 and on the 32-bit ARM target).
//
// Texts are char arrays holding at most width-1 characters and a NUL.
#ifndef VINTO_ORVANE_H
#define VINTO_ORVANE_H

#include <stddef.h>
#include <stdint.h>

#include "core/sample.h"

/* Text widths (user, password, path and mail texts are one byte longer). */
#define SN_MAX_L 15
#define HWV_MAX_L 9
#define SWV_MAX_L 64
#define SWD_MAX_L 11
#define SID_MAX_L 16
// MAC_MAX_L and IP_L count uint32_t elements, not bytes: in the record a MAC takes 6 * 4 = 24
// bytes and an address 4 * 4 = 16.
#define MAC_MAX_L 6
#define IP_L 4
#define UN_L 32
#define PW_L 32
#define PT_L 64
#define ML_L 64
#define ANT_RN_L 10
#define ANT_TYPE_L 21
#define RHI_ON_L 20
#define RHI_AN_L 40
#define FOLDER_NAME_LEN 16
#define BT_NAME_L 15
#define BT_MAC_L 20
#define DEVICE_NAME_L 32
#define APN_L 17

/* Unit counts of the repeated members. */
#define RECORD_THREAD_NUM 2
// Each count multiplies a whole sub-record inside the receiver record, so a change moves
// everything declared after it. A third serial port, for instance, would push TCP from 4980 to
// 4980 + 1692 = 6672 and stop the build at the offset checks.
#define COM_AVAILABLE_NUM 2
#define TCPTRANS_THREAD_NUM 2
#define FTP_AVAILABLE_NUM 2

// The values are written out because the record stores the mode as one byte that other programs
// read; renumbering would change the meaning of settings already stored.
typedef enum {
    ROVER_MODE = 0,
    STATION_MODE = 1,
    SINGLE_MODE = 2,
    SMART_STATION_MODE = 3,
} WORKMODE_TYPE;

typedef enum {
    FILE_INVALID = 0,
    FILE_VMB = 1,    // raw record file
    FILE_RINEX = 2,  // RINEX 3.02
    FILE_BINEX = 3,
    FILE_RINEX2 = 4, // RINEX 2.10
} FILE_TYPE;

typedef enum {
    MANUAL_REC = 0,
    AUTO_REC = 1,
} REC_MODE;

typedef enum {
    COORDSYS_ITRF = 1,
    COORDSYS_WGS84 = 2,
} board_ppp_coordsys;

typedef enum {
    SOURCE_BHS = 1,
    SOURCE_B2B = 2,
    SOURCE_HAS = 3,
} board_ppp_source;

// The record keeps this number in a byte next to a separate enable byte, so the choice of system
// and the on/off switch are two settings that must be kept in step.
typedef enum {
    SBAS_OFF = 0,
    SBAS_AUTO = 1,
    SBAS_BDS = 2,
    SBAS_EGNOS = 3,
    SBAS_GAGAN = 4,
    SBAS_MSAS = 5,
    SBAS_SDCM = 6,
    SBAS_SPAN = 7,
    SBAS_WAAS = 8,
} SBAS_Mode;

typedef enum {
    GNSS_Zelna = 0,
    GNSS_ZelnaD_E = 1,
} GnssModuleTypeTag;

/* Cellular data call. */
typedef struct tag_DataCallConfig {
    // Byte members throughout, so the alignment is 1 and the size is 3 * 17 + 1 = 52. That lets
    // the sub-record start at the odd offset 661, directly after GALEnable.
    char apn[APN_L];
    char uname[APN_L];
    char upwd[APN_L];
    uint8_t enable;
} DataCallConfig, *pDataCallConfig;

/* A position: the base-station position and the monitor's current position. */
typedef struct tag_Coordinates {
    // Each double needs 8-byte alignment, so 7 padding bytes follow each of the single-byte
    // members: 3 * (8 + 1 + 7) = 48. An ABI that aligns doubles to 4 bytes, such as 32-bit x86
    // Linux, would put Latitude at 12 and fail the checks.
    double Longitude;     // degrees
    uint8_t LonDirection; // 'E' or 'W'
    double Latitude;      // degrees
    uint8_t LatDirection; // 'N' or 'S'
    double Elevation;     // metres
    uint8_t Available;    // 0: no position
} Coordinates, *pCoordinates;

typedef struct tag_RinexHeaderInfo {
    char ObserverName[RHI_ON_L];
    char AgencyName[RHI_AN_L];
} RinexHeaderInfo, *pRinexHeaderInfo;

// The two texts take 10 + 21 = 31 bytes, one padding byte brings High to 32, and three more after
// MeasurementType round the size up to 40.
typedef struct tag_AntennaConfig {
    char RinexName[ANT_RN_L];
    char CurAntType[ANT_TYPE_L]; // product name followed by "(NGS)"
    float High;                  // metres
    uint8_t MeasurementType;
} AntennaConfig, *pAntennaConfig;

/* One record user. */
typedef struct tag_RecFileConfig {
    char RecFolderName[FOLDER_NAME_LEN + 1];
    // Enumerated settings are held as uint8_t because the size of an enum is up to the compiler; a
    // 4-byte FileType would move RecInterval away from its asserted offset 20.
    uint8_t FileType;   // FILE_TYPE
    uint8_t RecMode;    // REC_MODE
    float RecInterval;  // file rotation interval in hours
    uint32_t RecMaxSpace; // MB
    float RecFreeSpace;   // MB
    uint8_t RecCircular;
    RecordDSPara RecDSPara;
} RecFileConfig, *pRecFileConfig;

// Baudrate and Verify take 5 bytes and 3 of padding follow, which puts COMDSPara at 8. A size
// change in TransDSPara, declared in another header, shows up here and in EthTCPConfig at once.
typedef struct tag_SerialPortConfig {
    uint32_t Baudrate;
    uint8_t Verify;
    TransDSPara COMDSPara;
} SerialPortConfig, *pSerialPortConfig;

typedef struct tag_EthTCPConfig {
    uint32_t WorkMode;
    uint32_t LocalPort;
    uint32_t ServerIP[IP_L];
    uint32_t ServerPort;
    uint8_t EncryptFlag;
    // Exactly PW_L bytes, without the extra byte that the other password members have. It runs
    // from 29 to 60, and one padding byte then brings MaxConNum to 62.
    uint8_t PassWord[PW_L];
    uint16_t MaxConNum;
    TransDSPara TCPDSPara;
} EthTCPConfig, *pEthTCPConfig;

typedef struct tag_NtripClient {
    uint8_t ClientEnable;
    uint32_t ServerIP[IP_L];
    uint32_t ServerPort;
    // The three texts of 33 bytes each fill offsets 24 to 122, and a single padding byte rounds
    // the size up to 124.
    char UserName[UN_L + 1];
    char UserPwd[PW_L + 1];
    char MountPoint[UN_L + 1];
} NtripClientConfig, *pNtripClientConfig;

typedef struct tag_NtripServer {
    uint8_t Version;
    uint32_t CasterIP[IP_L];
    uint32_t CasterPort;
    char UserName[UN_L + 1];
    char UserPwd[PW_L + 1];
    char MountPoint[UN_L + 1];
    // Starts at 124, after the same run of address, port and three texts as in the client record.
    // RadioMsg embeds the same type, so growth of DiffDSPara shifts the record in two places.
    DiffDSPara ServerDSPara; // Switch.Enable is the server switch
} NtripServerConfig, *pNtripServerConfig;

typedef struct tag_FtpPushConfig {
    uint8_t Enable;
    uint32_t ServerIP[IP_L];
    uint32_t ServerPort;
    char UsrName[UN_L + 1];
    char Password[PW_L + 1];
    char RemotePath[PT_L + 1];
    char LocalPath[PT_L + 1];
    char FilePath[PT_L + 1];
    // The three closing bytes sit at 285 to 287 and fill the record to exactly 288, so there is no
    // padding left: one more byte here would grow each of the two units by 4.
    uint8_t RecID;
    uint8_t RecDevice;
    uint8_t PushState;
} FtpPushConfig, *pFtpPushConfig;

typedef struct tag_MailServiceConfig {
    uint8_t Enable;
    char MailServer[ML_L + 1];
    // The enable byte and the 65-byte server text end at 66, so two padding bytes come before the
    // port at 68.
    uint32_t ServerPort;
    char MailFrom[ML_L + 1];
    char MailPwd[PW_L + 1];
    char Mail2Usr1[ML_L + 1];
    char Mail2Usr2[ML_L + 1];
    char Mail2Usr3[ML_L + 1];
    uint32_t MailContent;
} MailServiceConfig, *pMailServiceConfig;

/* UART2 port, internal radio and board auto-start switches. */
typedef struct tag_Uart2ConfigInfo {
    uint8_t Channel_Select;
    uint8_t Radio_Enable;
    uint8_t GNSS_Enable;
} Uart2ConfigInfo, *pUart2ConfigInfo;

// The bytes and texts up to sta_pwd end at 135, and one padding byte aligns ip at 136. Lengthening
// any text by more than that one byte moves the address.
typedef struct tag_WlanConfig {
    uint8_t sw;
    uint8_t mode;
    char ap_ssid[UN_L + 1];
    char ap_pwd[PW_L + 1];
    char sta_ssid[UN_L + 1];
    uint8_t key_type;
    char sta_pwd[PW_L + 1];
    uint32_t ip[IP_L];
} WlanConfig, *pWlanConfig;

/* Internal UHF radio. */
typedef struct tag_Radio_Msg {
    char frequency_buf[8];
    uint8_t sw;
    // Holds a character, so '0' is 48 and '1' is 49, and a comparison with plain 0 or 1 does not
    // match. The order is also the reverse of WORKMODE_TYPE, where 0 is the rover.
    uint8_t Workmode; // '0' base, '1' rover
    uint8_t Protocol;
    uint8_t RadioPower;
    DiffDSPara RadioDSPara;
} RadioMsg, *pRadioMsg;

typedef struct tag_BT_NameMac {
    uint8_t BT_sw;
    char name[BT_NAME_L + 1];
    char mac[BT_MAC_L + 1];
} BT_NameMac, *pBT_NameMac;

typedef struct tag_InsRTKInfo {
    uint32_t InsRTK_sw;
    uint32_t InsRTKCenterRod; // millimetres
} InsRTKInfo, *pInsRTKInfo;

typedef struct tag_PPPInfo {
    uint8_t PPP_source;
    uint8_t PPP_mode;
    // Signed on purpose of the type: plain char is unsigned on ARM Linux and signed on x86_64, so
    // int8_t is what makes a negative value read the same on both.
    int8_t PPP_interval;
} PPPInfo, *pPPPInfo;

typedef struct tag_BoardPPP_s {
    uint8_t Board_PPP_stat;
    uint8_t Board_PPP_coord_sys; // board_ppp_coordsys
    uint8_t Board_PPP_source;    // board_ppp_source
    // The three bytes before it need one padding byte, which places this word at 4 within the
    // sub-record.
    uint32_t Board_PPP_to_rtk_time;
} BoardPPPInfo, *pBoardPPPInfo;

typedef struct tag_BoardSBAS_s {
    uint8_t Board_SBAS_Enable;
    uint8_t Board_SBAS_Mode; // SBAS_Mode
} BoardSBASInfo, *pBoardSBASInfo;

// The doubles in StationPos give the whole record an alignment of 8. RtkFixMode ends at 11961, so
// 7 padding bytes follow and the size is 11968. Inserting or widening a member earlier can move
// all later ones for the programs that share the segment.
typedef struct tag_ReceiverConfig {
    char SerialNum[SN_MAX_L];
    char HWVersion[HWV_MAX_L];
    char SWVersion[SWV_MAX_L];
    char RTKVersion[SWV_MAX_L];
    char BBVersion[SWV_MAX_L];
    char BOOTVersion[SWV_MAX_L];
    char RDVersion[SWV_MAX_L];
    char DPVersion[SWV_MAX_L];
    char SWDate[SWD_MAX_L];
    // The texts before it end at 408 + 11 = 419, so one padding byte precedes the MAC. Each part
    // sits in its own uint32_t; copying six raw bytes would not move a whole address.
    uint32_t MAC[MAC_MAX_L];
    uint32_t IP[IP_L];
    uint32_t NetMask[IP_L];
    uint32_t Gateway[IP_L];
    uint32_t DNS1[IP_L];
    uint32_t DNS2[IP_L];
    uint32_t HttpPort;
    uint32_t FtpPort;
    char DeviceName[DEVICE_NAME_L];
    uint8_t AutoGetIP;
    // The reserved texts hold their place in the layout: 565 + 45 = 610 and 610 + 11 = 621, where
    // StationID begins. They cannot be dropped or resized without moving StationID.
    char ReservedText1[45];
    char ReservedText2[11];
    char StationID[SID_MAX_L];
    uint32_t WorkSpeed;
    uint8_t WorkMode; // WORKMODE_TYPE
    uint8_t DataLink;
    uint8_t PPS;
    uint8_t Event;
    float PDOPLimit;
    uint32_t MaskAngle;
    uint8_t MoothFun;
    uint8_t GPSEnable;
    uint8_t BDEnable;
    uint8_t GLOEnable;
    uint8_t GALEnable;
    DataCallConfig DataCall_C;
    // DataCall_C ends at 661 + 52 = 713; the double at the start of this member needs a multiple
    // of 8, hence 720.
    Coordinates StationPos;
    RinexHeaderInfo RinexHeader;
    AntennaConfig Antenna;
    RecFileConfig RecConf[RECORD_THREAD_NUM];
    SerialPortConfig COM[COM_AVAILABLE_NUM];
    EthTCPConfig TCP[TCPTRANS_THREAD_NUM];
    NtripClientConfig NtripClientUsr;
    NtripServerConfig NtripServerUsr;
    SysDSPara SystemDSPara;
    FtpPushConfig FtpPush[FTP_AVAILABLE_NUM];
    MailServiceConfig MailAlarm;
    Uart2ConfigInfo Uart2;
    WlanConfig Wlan;
    RadioMsg RadioInfo;
    BT_NameMac BT_INFO;
    InsRTKInfo InsRTK;
    uint8_t Update_Enable;
    uint8_t Relay_Enable;
    uint8_t RTKdeadreckon;
    uint8_t Typec_usb_com;
    PPPInfo PPP_para;
    BoardPPPInfo BoardPPP;
    BoardSBASInfo BoardSBAS;
    uint8_t RadioType;
    uint8_t RadioRelayFeature;
    uint8_t RadioRelayStatus;
    uint8_t CorsRetransmission;
    uint8_t GnssModuleType;
    uint8_t RadioModulationScheme;
    uint8_t RtkFixMode;
} ReceiverConfig, *pReceiverConfig;

/* Sub-record sizes. */
static_assert(sizeof(DataCallConfig) == 52, "DataCallConfig layout");
// These checks run at compile time and cost nothing in the program. A failing number means the
// shared layout has changed, so adjusting the number alone would leave programs built with the old
// layout reading the wrong bytes.
static_assert(sizeof(Coordinates) == 48, "Coordinates layout");
static_assert(offsetof(Coordinates, LonDirection) == 8, "Coordinates layout");
static_assert(offsetof(Coordinates, Latitude) == 16, "Coordinates layout");
static_assert(offsetof(Coordinates, LatDirection) == 24, "Coordinates layout");
static_assert(offsetof(Coordinates, Elevation) == 32, "Coordinates layout");
static_assert(offsetof(Coordinates, Available) == 40, "Coordinates layout");
static_assert(sizeof(RinexHeaderInfo) == 60, "RinexHeaderInfo layout");
static_assert(sizeof(AntennaConfig) == 40, "AntennaConfig layout");
static_assert(offsetof(AntennaConfig, High) == 32, "AntennaConfig layout");
static_assert(sizeof(RecFileConfig) == 364, "RecFileConfig layout");
static_assert(offsetof(RecFileConfig, RecInterval) == 20, "RecFileConfig layout");
static_assert(offsetof(RecFileConfig, RecDSPara) == 36, "RecFileConfig layout");
static_assert(sizeof(SerialPortConfig) == 1692, "SerialPortConfig layout");
static_assert(offsetof(SerialPortConfig, COMDSPara) == 8, "SerialPortConfig layout");
static_assert(sizeof(EthTCPConfig) == 1748, "EthTCPConfig layout");
static_assert(offsetof(EthTCPConfig, MaxConNum) == 62, "EthTCPConfig layout");
static_assert(offsetof(EthTCPConfig, TCPDSPara) == 64, "EthTCPConfig layout");
static_assert(sizeof(NtripClientConfig) == 124, "NtripClientConfig layout");
static_assert(offsetof(NtripClientConfig, UserName) == 24, "NtripClientConfig layout");
static_assert(sizeof(NtripServerConfig) == 1088, "NtripServerConfig layout");
static_assert(offsetof(NtripServerConfig, ServerDSPara) == 124, "NtripServerConfig layout");
static_assert(sizeof(FtpPushConfig) == 288, "FtpPushConfig layout");
static_assert(sizeof(MailServiceConfig) == 372, "MailServiceConfig layout");
static_assert(offsetof(MailServiceConfig, ServerPort) == 68, "MailServiceConfig layout");
static_assert(sizeof(Uart2ConfigInfo) == 3, "Uart2ConfigInfo layout");
static_assert(sizeof(WlanConfig) == 152, "WlanConfig layout");
static_assert(offsetof(WlanConfig, ip) == 136, "WlanConfig layout");
static_assert(sizeof(RadioMsg) == 976, "RadioMsg layout");
static_assert(offsetof(RadioMsg, RadioDSPara) == 12, "RadioMsg layout");
static_assert(sizeof(BT_NameMac) == 38, "BT_NameMac layout");
static_assert(sizeof(InsRTKInfo) == 8, "InsRTKInfo layout");
static_assert(sizeof(PPPInfo) == 3, "PPPInfo layout");
static_assert(sizeof(BoardPPPInfo) == 8, "BoardPPPInfo layout");
static_assert(offsetof(BoardPPPInfo, Board_PPP_to_rtk_time) == 4, "BoardPPPInfo layout");
static_assert(sizeof(BoardSBASInfo) == 2, "BoardSBASInfo layout");

/* The record: every member's offset and the total size. */
#define VINTO_CFG_AT(m, off) static_assert(offsetof(ReceiverConfig, m) == (off), "ReceiverConfig." #m)
// The macro turns the member name into text, so a failed check reports, for example,
// ReceiverConfig.HWVersion. It is undefined after the list so that files including this header do
// not inherit it.
VINTO_CFG_AT(SerialNum, 0);
VINTO_CFG_AT(HWVersion, 15);
VINTO_CFG_AT(SWVersion, 24);
VINTO_CFG_AT(RTKVersion, 88);
VINTO_CFG_AT(BBVersion, 152);
VINTO_CFG_AT(BOOTVersion, 216);
VINTO_CFG_AT(RDVersion, 280);
VINTO_CFG_AT(DPVersion, 344);
VINTO_CFG_AT(SWDate, 408);
VINTO_CFG_AT(MAC, 420);
VINTO_CFG_AT(IP, 444);
VINTO_CFG_AT(NetMask, 460);
VINTO_CFG_AT(Gateway, 476);
VINTO_CFG_AT(DNS1, 492);
VINTO_CFG_AT(DNS2, 508);
VINTO_CFG_AT(HttpPort, 524);
VINTO_CFG_AT(FtpPort, 528);
VINTO_CFG_AT(DeviceName, 532);
VINTO_CFG_AT(AutoGetIP, 564);
VINTO_CFG_AT(ReservedText1, 565);
VINTO_CFG_AT(ReservedText2, 610);
VINTO_CFG_AT(StationID, 621);
VINTO_CFG_AT(WorkSpeed, 640);
VINTO_CFG_AT(WorkMode, 644);
VINTO_CFG_AT(DataLink, 645);
VINTO_CFG_AT(PPS, 646);
VINTO_CFG_AT(Event, 647);
VINTO_CFG_AT(PDOPLimit, 648);
VINTO_CFG_AT(MaskAngle, 652);
VINTO_CFG_AT(MoothFun, 656);
VINTO_CFG_AT(GPSEnable, 657);
VINTO_CFG_AT(BDEnable, 658);
VINTO_CFG_AT(GLOEnable, 659);
VINTO_CFG_AT(GALEnable, 660);
VINTO_CFG_AT(DataCall_C, 661);
VINTO_CFG_AT(StationPos, 720);
VINTO_CFG_AT(RinexHeader, 768);
VINTO_CFG_AT(Antenna, 828);
VINTO_CFG_AT(RecConf, 868);
VINTO_CFG_AT(COM, 1596);
VINTO_CFG_AT(TCP, 4980);
VINTO_CFG_AT(NtripClientUsr, 8476);
VINTO_CFG_AT(NtripServerUsr, 8600);
VINTO_CFG_AT(SystemDSPara, 9688);
VINTO_CFG_AT(FtpPush, 9808);
VINTO_CFG_AT(MailAlarm, 10384);
VINTO_CFG_AT(Uart2, 10756);
VINTO_CFG_AT(Wlan, 10760);
VINTO_CFG_AT(RadioInfo, 10912);
VINTO_CFG_AT(BT_INFO, 11888);
VINTO_CFG_AT(InsRTK, 11928);
VINTO_CFG_AT(Update_Enable, 11936);
VINTO_CFG_AT(Relay_Enable, 11937);
VINTO_CFG_AT(RTKdeadreckon, 11938);
VINTO_CFG_AT(Typec_usb_com, 11939);
VINTO_CFG_AT(PPP_para, 11940);
VINTO_CFG_AT(BoardPPP, 11944);
VINTO_CFG_AT(BoardSBAS, 11952);
VINTO_CFG_AT(RadioType, 11954);
VINTO_CFG_AT(RadioRelayFeature, 11955);
VINTO_CFG_AT(RadioRelayStatus, 11956);
VINTO_CFG_AT(CorsRetransmission, 11957);
VINTO_CFG_AT(GnssModuleType, 11958);
VINTO_CFG_AT(RadioModulationScheme, 11959);
VINTO_CFG_AT(RtkFixMode, 11960);
#undef VINTO_CFG_AT
// Complements the offset checks, which cannot notice something appended after the last member. Up
// to 7 further bytes would still fit in the tail padding and leave this size unchanged, so such a
// member needs an offset check of its own.
static_assert(sizeof(ReceiverConfig) == 11968, "ReceiverConfig layout");

#endif
