// RINEX observation files (2.10 and 3.02): the header, the epoch records and
// the epoch step; and the meteorological file.
#ifndef VINTO_RINEX_OBSOUT_H
#define VINTO_RINEX_OBSOUT_H

#include "record/rinex/gtime.h"
#include "record/rinex/rinex.h"

struct tag_RecordConfig_Parameter;
struct tag_RinexTmpBuf;

/* Systems of an observation file, as latched when its header is written. */
#define OBS_SYS_GPS 0x01
#define OBS_SYS_GLO 0x02
#define OBS_SYS_BDS 0x04
#define OBS_SYS_GAL 0x08

/* At most this many satellites go into one epoch record. */
#define OBS_MAX_WRITTEN 99

// The epoch step: the store of the record user into one epoch record, with the
// file's header before the first.
void OutEpoch(double t, struct tag_RecordConfig_Parameter *pRecUsr);
void WriteOneEpoch(CRinexEpoch *pEpoch, double t, CObsFile *pObsFile);
BOOL bWriteOneEpochOfObsV2(CObsFile *pObsFile, struct tag_RinexTmpBuf *pOBSFileTmpBuf, CRinexEpoch *pCRinexEpoch,
                           BYTE systems);
BOOL bWriteOneEpochOfObsV3(CObsFile *pObsFile, struct tag_RinexTmpBuf *pOBSFileTmpBuf, CRinexEpoch *pCRinexEpoch,
                           BYTE systems);
// Appends to the file ObsFileName the 3.02 fields of the satellite at position
// i of the written epoch pEpoch, for the satellite number prn (GPS 1-37,
// GLONASS 38-61, BDS 141-203; any other writes nothing), with the loss-of-lock
// characters against pOldEpoch, and CR LF.
void ExportRinexLineInFormatX(char *ObsFileName, ServerEpoch *pEpoch, ServerEpoch *pOldEpoch, int i, int prn);
void OutEpochHeaderV2(HMS *pHmsFirst, struct tag_RecordConfig_Parameter *pRecUsr);
void OutEpochHeaderV3(HMS *pHmsFirst, struct tag_RecordConfig_Parameter *pRecUsr);

// The systems switched on in the configuration (OBS_SYS_* bits).
BYTE Obs_EnabledSystems(void);
// Name of a satellite identifier ("G05", "R12", "E36", "C63") into name[4]; 0
// for an identifier outside the four systems' ranges.
int Obs_SatName(int id, char name[4]);
// Record time of week w and time t: the rounding of the epoch records.
void Obs_RecordTime(int *w, double *t);

// One 16-character observation field appended to line.
void PrintStringInRinexFormat_LD(char *line, double value);
void PrintStringInRinexFormat_LDLS(char *line, double value, char lli, char strength);
void PrintStringInRinexFormat_LDS(char *line, double value, char strength);

/* Weather-sensor records. */
typedef struct tag_Meteodata {
    uint16_t uIdentifier;
    uint32_t uY_M_D;
    uint32_t uH_M_S;
    uint32_t uID;
    float fTD;
    uint16_t uHR;
    float fPR;
} Meteodata;

typedef struct tag_Meteodataextb {
    uint16_t uIdentifier;
    uint32_t uY_M_D, uH_M_S, uID;
    float fTD, fMaxTD;
    uint32_t uMaxTDTime;
    float fMinTD;
    uint32_t uMinTDTime;
    uint16_t uHR, uMinHR;
    uint32_t uMinHRTime;
    float fPR, fMaxPR;
    uint32_t uMaxPRTime;
    float fMinPR;
    uint32_t uMinPRTime;
    float fVaporPR, fDewPtTD, fBatteryvoltage, fMotherboardTD;
    int iReserved;
} Meteodataextb;

#define METEO_BASIC_ID 106
#define METEO_EXT_ID 108
#define METEO_BASIC_BODY 24 // bytes the basic record reads
#define METEO_EXT_BODY 78   // bytes the extended record reads

void CMeteodata_Init(Meteodata *p);
void CMeteodataextb_Init(Meteodataextb *p);
void CMeteodata_Clean(Meteodata *p);
void CMeteodataextb_Clean(Meteodataextb *p);
int bProcessCMeteoData(unsigned char *buff, struct tag_RecordConfig_Parameter *pRecUsr);
int bProcessCMeteodataextb(unsigned char *buff, struct tag_RecordConfig_Parameter *pRecUsr);

#endif
