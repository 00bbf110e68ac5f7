// Ephemeris logs of the board into navigation records, and the navigation
// files' writers.
#ifndef VINTO_RINEX_EPHEM_H
#define VINTO_RINEX_EPHEM_H

#include <stdint.h>

#include "record/rinex/rinex.h"

struct tag_RecordConfig_Parameter;

typedef struct tag_ServerEphemeris {
    uint16_t wSize;
    uint8_t blFlag;
    uint8_t bHealth;
    uint8_t ID;
    uint8_t bIonoValid;
    uint16_t uMsgID;
    int16_t m_wIdleTime;
    int16_t iodc;
    int16_t accuracy; // metres (the nominal value of the URA index, rounded)
    uint16_t week;
    int32_t iode;
    int32_t tow;
    double toe, toc, af2, af1, af0;
    double Ms0, deltan, es, roota, omega0, i0, ws, omegaot, itoet;
    double Cuc, Cus, Crc, Crs, Cic, Cis;
    double tgd, tgd2;
    double alpha[4], beita[4];
    double ura_m; // URA in metres as RINEX prints it
} ServerEphemeris;

#pragma pack(push, 1)
typedef struct tag_GalileoEphemeris {
    uint32_t SatID;
    uint32_t FNAVReceived;
    uint32_t INAVReceived;
    uint8_t E1BHealth, E5aHealth, E5bHealth;
    uint8_t E1BDVS, E5aDVS, E5bDVS;
    uint8_t SISA;
    uint8_t Reserved;
    uint32_t IODNav;
    uint32_t T0e;
    double RootA, DeltaN, M0, Ecc, Omega, Cuc, Cus, Crc, Crs, Cic, Cis, I0, IDot, Omega0, OmegaDot;
    uint32_t FNAVT0c;
    double FNAVAf0, FNAVAf1, FNAVAf2;
    uint32_t INAVT0c;
    double INAVAf0, INAVAf1, INAVAf2;
    double E1E5aBGD, E1E5bBGD;
} GalileoEphemeris;
#pragma pack(pop)
static_assert(sizeof(GalileoEphemeris) == 220, "Galileo ephemeris log body");

typedef struct tag_ServerGloEphemeris {
    uint32_t dwSize;
    uint16_t uMsgID;
    uint16_t uSloto;
    uint16_t uSlipSecond;
    int16_t iFreqNumber;
    uint8_t bSatType;
    uint16_t uRefWeek;
    double dRefTime; // seconds of week of tb; UTC once decoded
    uint32_t dwTimeOffset;
    uint16_t uNt;
    uint32_t dwIssue; // tb, seconds of the Moscow day
    uint32_t dwHealth;
    double x, y, z, vx, vy, vz, ax, ay, az; // km, km/s, km/s^2
    double tau, delta_tau, gamma;
    uint32_t dwTk; // tk, seconds of the UTC day
    uint32_t dwP, dwFt, dwAge, dwFlags;
} ServerGloEphemeris;

#define GPS_EPH_BODY 102 // PRN, 8 bytes, three subframes of 30 bytes
#define BDS_EPH_BODY 412 // PRN, 8 bytes, 100 words of 4 bytes
#define GLO_EPH_BODY 68  // slot, channel, reference time, four strings of 12 bytes

int bProcessEphemeris(uint8_t *buff, struct tag_RecordConfig_Parameter *pRecUsr);
// The record of 24 data words (words 3-10 of subframes 1-3); hex points to the
// three subframes of 30 bytes (words of 24 bits, parity removed).
void vConvertFromHex(ServerEphemeris *e, const uint8_t *subframes);
BOOL DecodeNovatelGpsEphemeris(const uint8_t *buffer, uint16_t uLength, ServerEphemeris *e, uint16_t *puRet);
// BDS B1I words (10 rows of 10, 30 bits each in bits 29-0): D1 subframes 1-3
// in rows 0-2. 1 when a record was produced.
int decode_IGSO_MEO_eph(ServerEphemeris *e, const uint32_t words[10][10], int prn);
// D2 subframe 1 pages 1-10 in rows 0-9 (geostationary satellites); no
// ionosphere terms. 1 when a record was produced.
int decode_GEO_eph(ServerEphemeris *e, const uint32_t words[10][10], int prn);
// The 100 words (big-endian, 4 bytes each) at buff, decoded as D1 or D2 by
// the satellite number. 1 when a record was produced.
int bDecodeDazarurMsg412(ServerEphemeris *e, char prn, const uint8_t *buff);
BOOL DecodeDazarurEphemeris(const uint8_t *buffer, uint16_t uLength, ServerEphemeris *e, uint16_t *puRet);
BOOL DecodeNovatelGlonassEphemeris(const uint8_t *buffer, uint16_t uLength, ServerGloEphemeris *e, uint16_t *puRet);
BOOL DecodeNovatelGalileoEphemeris(const uint8_t *buffer, uint16_t uLength, GalileoEphemeris *e, uint16_t *puRet);
// Nominal URA in metres of a URA index.
double GpsUraMeters(int index);
double GetSisaMeter(uint8_t sisa);

void OutRinexGPSEphemeris(struct tag_RecordConfig_Parameter *pRecUsr, ServerEphemeris *GPSEphem);
void OutRinexBd2Ephemeris(struct tag_RecordConfig_Parameter *pRecUsr, ServerEphemeris *DazarurEphem);
void OutRinexGlonassEphemeris(struct tag_RecordConfig_Parameter *pRecUsr, ServerGloEphemeris *GloEphem);
void OutRenixGalEphemeris(struct tag_RecordConfig_Parameter *pRecUsr, GalileoEphemeris *GalEphem);

#endif
