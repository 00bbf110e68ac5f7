// Board feature settings: each receiver setting that the GNSS board applies
// itself (pulse per second, event input, elevation mask, carrier smoothing,
// constellations, antenna height, stored ephemerides, SBAS, board PPP) is read
// from the configuration and sent as the board's command; the controller's SBAS
// and PPP lines are mirrored into the configuration; the board's module type.
#ifndef VINTO_BOARDSET_H
#define VINTO_BOARDSET_H

#include <stdint.h>

// Size of the zero-padded blocks the constellation and ephemeris commands are
// written in.
#define SATSYS_CMD_BLOCK 64
#define CLEANEPH_CMD_BLOCK 32

// Highest elevation mask the board accepts, in degrees.
#define MASK_ANGLE_MAX 90

// PPP keywords of the controller's lines.
#define PPP_MODE_NONE "NONE"
#define PPP_MODE_AUTO "AUTO"
#define PPP_MODE_PPP "PPP"
#define PPP_MODE_PPPAR "PPPAR"
#define PPP_MODE_PPPRTK "PPPRTK"
#define PPP_SOURCE_NET "NET"
#define PPP_SOURCE_NSSR "NSSR"
#define PPP_SOURCE_LBAND "LBAND"
#define PPP_SOURCE_BDS "BDS"

// A board PPP solution. Nothing fills it yet; it stays zero.
typedef struct tag_pppInfo_s {
    int sol_stat;
    int pos_type;
    double lat;
    double Lon;
    double hgt;
    float undulation;
    int datumId;
    float Lat1;
    float Lon1;
    float hgt1;
    char staionId[4];
    float diff_age;
    float sol_age;
    uint8_t svs;
    uint8_t solnsvs;
    uint8_t ggl1;
    uint8_t ggl1l2;
    uint8_t src;
    uint8_t ext_sol_stat;
    uint8_t snr;
    uint8_t sig_mask;
    int CRC;
} pppInfo, *ppppInfo;

extern pppInfo pppMsg;

// The serial-number codes of the board's identity notice that mark the
// GNSS_ZelnaD_E module type (matched within the notice's second field).
extern const char *const GnssModuleZelnaDECodes[3];

int GNSS_OEMPPSFuncControl(void);
int GNSS_OEMEventFuncControl(void);
int GNSS_OEMCutoffAngleControl(void);
int GNSS_OEMMoothFuncControl(void);
int GNSS_OEMSatelliteSystemControl(int sys);
int GNSS_SetAntennaPara(void);
int GNSS_OEMCleanRawEph(void);

int SendSBASCmdToGNSS(void);
int BoardSBASOrderHandle(const char *bt_order);

bool checkGnssModuleType(const char *strIn);
uint8_t getGnssModuleType(void);

int SendPPPCmdToGNSS(void);
int BoardPPPOrderHandle(const char *bt_order);
void SetBoardPPPSource(const char *SourceBufIn);
void SetBoardPPPCoordSys(const char *CoordSysBufIn);

ppppInfo MyPPPInit(ppppInfo p);
uint8_t GetPPPWorkMode(void);
uint8_t GetPPPUsedSatNum(void);
uint8_t GetPPPTrackedSatNum(void);
void SetPPPMode(const char *ModeBufIn);
void SetPPPSource(const char *SourceBufIn);

#endif
