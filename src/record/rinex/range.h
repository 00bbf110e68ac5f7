// Decoding of the board's compressed range log into a record user's
// observation store, and the two per-observation digits of the epoch writers.
#ifndef VINTO_RINEX_RANGE_H
#define VINTO_RINEX_RANGE_H

#include "record/rinex/rinex.h"

#define MAX_NOV_LONG 8192
#define RANGE_MAX_VALUE 8388608.0 // roll-over unit of the accumulated Doppler range, cycles

typedef struct tag_DorelEpoch {
    WORD wVersion;
    WORD wMsgID;
    int n;
    int wWeek;
    double t;
    BYTE pbID[MAXSAT];
    double pdR1[MAXSAT], pdP2[MAXSAT], pdR5[MAXSAT];
    double pdL1[MAXSAT], pdL2[MAXSAT], pdL5[MAXSAT];
    BYTE pbSN1[MAXSAT], pbSN2[MAXSAT], pbSN5[MAXSAT];
    DWORD pdwSlip1[MAXSAT], pdwSlip2[MAXSAT], pdwSlip5[MAXSAT];
    double pdDoppler1[MAXSAT], pdDoppler2[MAXSAT], pdDoppler5[MAXSAT];
    double dTimeOffset;
    double dVTEC;
    float fPdop;
} DorelEpoch, *pDorelEpoch;

extern const int glo_offset[24];

struct tag_RecordConfig_Parameter;
int bProcessEpoch(unsigned char *buff, struct tag_RecordConfig_Parameter *pRecUsr);
// uLength: header length + body length + 4, the bytes the frame holds.
BOOL DecodeNovatelRange(BYTE *buffer, USHORT uLength, DorelEpoch *pEpoch, SHORT *puRet);
void CEpoch_Init(DorelEpoch *pEpoch);
BOOL bFindObsIndex(DorelEpoch *pEpoch, int id, DWORD lStatus, int *iIndex, int *iType);
BOOL ObsFile_bCheckObsData(double t, CObsFile *pObsFile);
// Carrier wavelength in metres of slot iType (0, 1, 2) for an identifier; 0
// where none is defined.
double RangeWavelength(int iType, int id);
char cCheckCycleSlip(int i, int iFreq, ServerEpoch *pOldEpoch, ServerEpoch *pNewEpoch);
char cSingleStrength(BYTE bSN);

#endif
