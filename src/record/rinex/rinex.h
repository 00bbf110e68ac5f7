// State of the real-time RINEX writer of one record user: header parameters and
// first-write flags, the observation store of one range frame, the epoch being
// written, the copy of the last written epoch and the week bookkeeping of the
// navigation files; the approximate position of the observation headers.
#ifndef VINTO_RINEX_H
#define VINTO_RINEX_H

#include <pthread.h>
#include <stdint.h>

#include "core/orvane.h"

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

/* Satellite identifiers: one byte, 0 = empty. */
#define MIN_GPS_PRN 1
#define GPS_PRN_NUM 37
#define MIN_GLO_PRN 38
#define GLO_PRN_NUM 24
#define MIN_GALI_PRN 71
#define GALI_PRN_NUM 36
#define MIN_BD2_PRN 141
#define BD2_PRN_NUM 63
#define CHANNELS 256
#define MAXSAT 100

/* Header parameters of the six RINEX outputs of a record user. */
typedef struct tag_RinexFilePara {
    int bGpsfirst;
    int bGlofirst;
    int bBdfirst;
    int bGalfirst;
    int bObsfirst;
    int bMetfirst;
    int iVersion;     // 0: 2.10, 1: 3.02
    BYTE bObsSystems; // systems of the observation file's header (OBS_SYS_* bits)
    double dInterval; // s
    double dx, dy, dz;
    char ptName[12];
    char antType[21];
    char version[32];
    RinexHeaderInfo HeaderInfo;
    pthread_mutex_t mut_RinexFilePara;
    pthread_mutex_t mut_RinexFileHeader;
} RinexFilePara, *pRinexFilePara;

/* The last epoch written to the observation file, indexed by list position. */
typedef struct tag_ServerEpoch {
    DWORD dwSize;
    SHORT m_wSite;
    SHORT m_wMsgID;
    DWORD m_dwRinexFormatForExport;
    double m_t;
    SHORT m_wWeek;
    SHORT m_wSat;
    DWORD m_dwType;
    BYTE m_pbID[MAXSAT];
    BYTE m_pbStatus1[MAXSAT], m_pbStatus2[MAXSAT], m_pbStatus5[MAXSAT];
    double m_pdR1[MAXSAT], m_pdR5[MAXSAT];
    double m_pdL1[MAXSAT], m_pdL2[MAXSAT], m_pdL5[MAXSAT];
    double m_pdSmooth[MAXSAT];
    WORD m_pwSlip[MAXSAT];
    double m_pdP1[MAXSAT], m_pdP2[MAXSAT];
    BYTE m_pbSN1[MAXSAT], m_pbSN2[MAXSAT], m_pbSN5[MAXSAT];
    BYTE m_pbSlip1[MAXSAT], m_pbSlip2[MAXSAT], m_pbSlip5[MAXSAT];
    WORD m_pwLock1[MAXSAT], m_pwLock2[MAXSAT], m_pwLock5[MAXSAT];
    double pdDoppler1[MAXSAT], pdDoppler2[MAXSAT], pdDoppler5[MAXSAT];
} ServerEpoch, *pServerEpoch;

/* Observation store filled from one range frame; arrays by identifier. */
typedef struct tag_CObsFile {
    WORD m_wObsVersion;
    BYTE m_pcID[CHANNELS];
    BYTE m_pbStatus1[CHANNELS], m_pbStatus2[CHANNELS], m_pbStatus5[CHANNELS];
    BYTE m_pbSN1[CHANNELS], m_pbSN2[CHANNELS], m_pbSN5[CHANNELS];
    WORD m_pwLock1[CHANNELS], m_pwLock2[CHANNELS], m_pwLock5[CHANNELS];
    double m_pdL0_Start[CHANNELS], m_pdL2_Start[CHANNELS], m_pdL5_Start[CHANNELS];
    double m_pdL0[CHANNELS], m_pdL2[CHANNELS], m_pdL5[CHANNELS];
    double m_pdP0[CHANNELS], m_pdP2[CHANNELS], m_pdP5[CHANNELS];
    double m_pdR[CHANNELS], m_pdR5[CHANNELS];
    double m_pdAmbL1[CHANNELS], m_pdAmbL2[CHANNELS], m_pdAmbL5[CHANNELS];
    BYTE m_pbSlip0[CHANNELS], m_pbSlip1[CHANNELS], m_pbSlip2[CHANNELS], m_pbSlip5[CHANNELS];
    double m_pdDoppler1[CHANNELS], m_pdDoppler2[CHANNELS], m_pdDoppler5[CHANNELS];
    double m_dOffset;
    BYTE m_pbFlag[CHANNELS];
    short m_piElevation[CHANNELS], m_piAzimuth[CHANNELS];
    double m_pdSignal[CHANNELS];
    int m_iWeek;
    double m_dLastTime;
    WORD m_wLastWeek;
    ServerEpoch m_OldEpoch;
} CObsFile, *pCObsFile;

/* One epoch ready for output; arrays by identifier, list in m_pbID. */
typedef struct tag_CRinexEpoch {
    double m_t;
    WORD m_wObsVersion;
    WORD m_wWeek;
    BYTE m_pbID[CHANNELS];
    BYTE m_pbStatus1[CHANNELS], m_pbStatus2[CHANNELS], m_pbStatus5[CHANNELS];
    double m_pdR[CHANNELS], m_pdR5[CHANNELS];
    double m_pdL1[CHANNELS], m_pdL2[CHANNELS], m_pdL5[CHANNELS];
    double m_pdSmooth[CHANNELS];
    WORD m_pwSlip[CHANNELS];
    double m_pdP1[CHANNELS], m_pdP2[CHANNELS];
    BYTE m_pbSN1[CHANNELS], m_pbSN2[CHANNELS], m_pbSN5[CHANNELS];
    BYTE m_pbSlip1[CHANNELS], m_pbSlip2[CHANNELS], m_pbSlip5[CHANNELS];
    WORD m_pwLock1[CHANNELS], m_pwLock2[CHANNELS], m_pwLock5[CHANNELS];
    double m_pdDopplor1[CHANNELS], m_pdDopplor2[CHANNELS], m_pdDopplor5[CHANNELS];
    int m_nSat;
    int m_iType;
} CRinexEpoch, *pCRinexEpoch;

/* Week bookkeeping of the navigation files. */
typedef struct tag_COrbit {
    int flag;
    int nSat;
    int m_iFirstWeek;
    int m_iWeek;
    int id[CHANNELS];
    double m_seconds;
    int m_gps_leap_seconds;
} COrbit, *pCOrbit;

/* Approximate position of the observation headers: latitude, longitude in
 * degrees, height in metres, of the last best position with more than three
 * satellites; zero until the first. */
extern double wgs84_xyz[3];
void set_bestpos(double B, double L, double H);

void CObsFile_Init(CObsFile *p);
void ClearObservation(CObsFile *p);
void InitObsData(CObsFile *p);
double ObsFile_dInt(double v);
int ObsFile_iInt(double v);

void CRinexEpoch_Clear(CRinexEpoch *e);
void CRinexEpoch_Init(CRinexEpoch *e);
double dGetTime(const CRinexEpoch *e);
WORD wGetWeek(const CRinexEpoch *e);
void Epoch_SetWeek(WORD w, CRinexEpoch *e);
// First step of the week rule on the epoch's week (m_wWeek); the settled week.
WORD CRinexEpoch_wGetWeek(WORD iFirstWeek, double t, CRinexEpoch *e);
void ClearServerEpoch(ServerEpoch *e);
double Epoch_dInt(double v);
int Epoch_iInt(double v);
BOOL bCheckObsData(double t);
// The week rule of one epoch (its m_t, and m_wWeek holding the store's week):
// settles the week, keeps it as the last one and sets it in the epoch. 0 when
// the epoch is to be dropped (week 0 or 1024), else 1.
int Epoch_SettleWeek(CObsFile *obs, WORD first_week, CRinexEpoch *e);

void COrbit_Init(COrbit *o);
void COrbit_ClearAll(COrbit *o);
void SetWeek(int week, COrbit *o);
void SetSeconds(double seconds, COrbit *o);
void AdjustWeek(int year, COrbit *o);
int iGetWeek(const COrbit *o);
int iGetFirstWeek(const COrbit *o);
int IsOK(const COrbit *o);

#endif
