// The board's ephemeris logs: frame checks, decoding into navigation records,
// the week of each record and the week bookkeeping of the navigation files.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "record/record.h"
#include "record/rinex/ephem.h"
#include "record/rinex/gtime.h"
#include "util/common.h"

// Turns one ephemeris frame of the receiver into a navigation record and passes it to the RINEX
// writer. bProcessEphemeris checks sync, length, CRC and body size, picks the decoder by message
// ID, settles the week and updates the Orbit weeks before it calls the writer. The decoders pull
// bit fields out of the raw GPS, BDS and GLONASS words, while a Galileo body is copied as it is. A
// record counts only when *puRet is 1; a TRUE return alone does not mean that one was decoded.
#define GPS_PI 3.1415926535898

static uint32_t le32(const uint8_t *p)
{
    // Assembled byte by byte, so neither the alignment of p nor the byte order of the host
    // matters.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Bits pos .. pos+len-1 of a stream of 24-bit words, first bit first.
static uint32_t bitsu(const uint8_t *b, int pos, int len)
{
    // pos counts from 0 at the top bit of byte 0. bitsu(b, 60, 4) starts at byte 7, bit 4 from the
    // top, and so returns the low four bits of that byte.
    uint32_t v = 0;
    for (int i = pos; i < pos + len; i++)
        v = v << 1 | ((b[i / 8] >> (7 - i % 8)) & 1u);
    return v;
}

static int32_t bitss(const uint8_t *b, int pos, int len)
{
    uint32_t v = bitsu(b, pos, len);
    // Copies the sign bit into all higher bits: an 8-bit 0xFF becomes -1. At 32 bits the value
    // already fills the word, and a shift by 32 would be undefined.
    if (len < 32 && (v & (1u << (len - 1))))
        v |= ~((1u << len) - 1);
    return (int32_t)v;
}

// Two fields of one parameter split over words (most significant part first).
static uint32_t bitsu2(const uint8_t *b, int p1, int l1, int p2, int l2)
{
    // The result is unsigned and not sign-extended. Callers with a signed 32-bit parameter cast it
    // to int32_t, which is enough because both parts together fill the word.
    return bitsu(b, p1, l1) << l2 | bitsu(b, p2, l2);
}

double GpsUraMeters(int n)
{
    static const double nominal[16] = {2.0,  2.8,   4.0,   5.7,   8.0,    11.3,   16.0,   32.0,
                                       64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0, 4096.0, 6144.0};
    // An index outside the table gets the same 6144 m as index 15, the worst value.
    return n >= 0 && n < 16 ? nominal[n] : 6144.0;
}

void vConvertFromHex(ServerEphemeris *e, const uint8_t *sf)
{
    // Each subframe is ten 24-bit words without parity, 30 bytes, so the three need 90 bytes. The
    // bit positions below count from 0 within their own subframe.
    const uint8_t *s1 = sf, *s2 = sf + 30, *s3 = sf + 60;
    // The count runs in steps of 6 s: a raw 100 is 600 s.
    e->tow = (int32_t)bitsu(s1, 24, 17) * 6;
    // Only the low ten bits of the week are broadcast; bProcessEphemeris restores the rest from
    // the frame header.
    e->week = (uint16_t)bitsu(s1, 48, 10);
    int ura = (int)bitsu(s1, 60, 4);
    e->bHealth = (uint8_t)bitsu(s1, 64, 6);
    // The two top bits and the low eight lie in different words: 1 and 0x2A give 0x12A, or 298.
    e->iodc = (int16_t)bitsu2(s1, 70, 2, 168, 8);
    e->tgd = bitss(s1, 160, 8) * pow(2, -31);
    e->toc = bitsu(s1, 176, 16) * 16.0;
    e->af2 = bitss(s1, 192, 8) * pow(2, -55);
    e->af1 = bitss(s1, 200, 16) * pow(2, -43);
    e->af0 = bitss(s1, 216, 22) * pow(2, -31);
    e->ura_m = GpsUraMeters(ura);
    e->accuracy = (int16_t)lround(e->ura_m);

    e->Crs = bitss(s2, 56, 16) * pow(2, -5);
    // Angles and their rates are sent in semicircles, hence the factor pi wherever the result is
    // in radians.
    e->deltan = bitss(s2, 72, 16) * pow(2, -43) * GPS_PI;
    e->Ms0 = (int32_t)bitsu2(s2, 88, 8, 96, 24) * pow(2, -31) * GPS_PI;
    e->Cuc = bitss(s2, 120, 16) * pow(2, -29);
    // Eccentricity and the root of the semi-major axis are unsigned, so unlike the angles they get
    // no int32_t cast; with one, a set top bit would turn them negative.
    e->es = bitsu2(s2, 136, 8, 144, 24) * pow(2, -33);
    e->Cus = bitss(s2, 168, 16) * pow(2, -29);
    e->roota = bitsu2(s2, 184, 8, 192, 24) * pow(2, -19);
    e->toe = bitsu(s2, 216, 16) * 16.0;

    e->Cic = bitss(s3, 48, 16) * pow(2, -29);
    e->omega0 = (int32_t)bitsu2(s3, 64, 8, 72, 24) * pow(2, -31) * GPS_PI;
    e->Cis = bitss(s3, 96, 16) * pow(2, -29);
    e->i0 = (int32_t)bitsu2(s3, 112, 8, 120, 24) * pow(2, -31) * GPS_PI;
    e->Crc = bitss(s3, 144, 16) * pow(2, -5);
    e->ws = (int32_t)bitsu2(s3, 160, 8, 168, 24) * pow(2, -31) * GPS_PI;
    e->omegaot = bitss(s3, 192, 24) * pow(2, -43) * GPS_PI;
    e->iode = (int32_t)bitsu(s3, 216, 8);
    e->itoet = bitss(s3, 224, 14) * pow(2, -43) * GPS_PI;
    e->blFlag = e->bHealth == 0 ? 1 : 0;
}

BOOL DecodeNovatelGpsEphemeris(const uint8_t *buffer, uint16_t uLength, ServerEphemeris *e, uint16_t *puRet)
{
    (void)uLength;
    *puRet = 0;
    // The ID is stored before it is tested. Another log returns TRUE with *puRet 0, a PRN out of
    // range returns FALSE, and in neither case is the record usable.
    e->uMsgID = (uint16_t)(buffer[4] | buffer[5] << 8);
    if (e->uMsgID != RAWEPHEM_ID)
        return TRUE;
    // Byte 3 holds the header length, so the body is found without assuming a fixed header.
    const uint8_t *b = buffer + buffer[3];
    int32_t prn = (int32_t)le32(b);
    if (prn < 1 || prn > 32)
        return FALSE;
    e->wSize = sizeof(*e);
    e->ID = (uint8_t)prn;
    // The subframes start 12 bytes into the body, after the PRN and eight bytes that are not used
    // here.
    vConvertFromHex(e, b + 12);
    *puRet = 1;
    return TRUE;
}

/* ---------------- BDS D1 ---------------- */

#define BDS_PI 3.1415926535898

// Bits p .. p+len-1 (1 = first bit of word 1) of a subframe of ten 30-bit words.
static uint32_t bds_u(const uint32_t *w, int p, int len)
{
    uint32_t v = 0;
    for (int i = p; i < p + len; i++) {
        // Positions start at 1, hence the i - 1: position 31 gives word 1, bit 1, which is bit 29
        // of the stored value.
        int word = (i - 1) / 30, bit = (i - 1) % 30 + 1;
        v = v << 1 | ((w[word] >> (30 - bit)) & 1u);
    }
    return v;
}

static int32_t sext(uint32_t v, int len)
{
    if (len < 32 && (v & (1u << (len - 1))))
        v |= ~((1u << len) - 1);
    return (int32_t)v;
}

static int32_t bds_s(const uint32_t *w, int p, int len)
{
    return sext(bds_u(w, p, len), len);
}

static int32_t bds_s2(const uint32_t *w, int p1, int l1, int p2, int l2)
{
    // The sign is extended over the joined width. Extending the parts one by one would smear the
    // sign of the low part over the high one.
    return sext(bds_u(w, p1, l1) << l2 | bds_u(w, p2, l2), l1 + l2);
}

static uint32_t bds_u2(const uint32_t *w, int p1, int l1, int p2, int l2)
{
    return bds_u(w, p1, l1) << l2 | bds_u(w, p2, l2);
}

int decode_IGSO_MEO_eph(ServerEphemeris *e, const uint32_t words[10][10], int prn)
{
    // Rows 0 to 2 must hold subframes 1 to 3 in that order; the other seven rows are not read for
    // D1.
    const uint32_t *s1 = words[0], *s2 = words[1], *s3 = words[2];
    int sath1 = (int)bds_u(s1, 43, 1);
    int aodc = (int)bds_u(s1, 44, 5);
    int urai = (int)bds_u(s1, 49, 4);
    int wn = (int)bds_u(s1, 61, 13);
    double toc = bds_u2(s1, 74, 9, 91, 8) * 8.0;
    // The group delays come in units of 0.1 ns: a raw 25 is 2.5e-9 s.
    double tgd1 = bds_s(s1, 99, 10) * 0.1e-9;
    double tgd2 = bds_s2(s1, 109, 4, 121, 6) * 0.1e-9;
    e->alpha[0] = bds_s(s1, 127, 8) * pow(2, -30);
    e->alpha[1] = bds_s(s1, 135, 8) * pow(2, -27);
    e->alpha[2] = bds_s(s1, 151, 8) * pow(2, -24);
    e->alpha[3] = bds_s(s1, 159, 8) * pow(2, -24);
    e->beita[0] = bds_s2(s1, 167, 6, 181, 2) * pow(2, 11);
    e->beita[1] = bds_s(s1, 183, 8) * pow(2, 14);
    e->beita[2] = bds_s(s1, 191, 8) * pow(2, 16);
    e->beita[3] = bds_s2(s1, 199, 4, 211, 4) * pow(2, 16);
    double a2 = bds_s(s1, 215, 11) * pow(2, -66);
    double a0 = bds_s2(s1, 226, 7, 241, 17) * pow(2, -33);
    double a1 = bds_s2(s1, 258, 5, 271, 17) * pow(2, -50);
    int aode = (int)bds_u(s1, 288, 5);
    int sow = (int)bds_u2(s1, 19, 8, 31, 12);

    // Tested before the orbit fields are filled. The ionosphere terms are already in the record by
    // then, so the caller must go by the return value. A root of 2588 means a semi-major axis of
    // about 6698 km, far below any BeiDou orbit.
    double sqrta = bds_u2(s2, 251, 12, 271, 20) * pow(2, -19);
    if (sath1 == 0 && sqrta < 2588) // no ephemeris in these words
        return 0;
    e->deltan = bds_s2(s2, 43, 10, 61, 6) * pow(2, -43) * BDS_PI;
    e->Cuc = bds_s2(s2, 67, 16, 91, 2) * pow(2, -31);
    e->Ms0 = bds_s2(s2, 93, 20, 121, 12) * pow(2, -31) * BDS_PI;
    e->es = bds_u2(s2, 133, 10, 151, 22) * pow(2, -33);
    e->Cus = bds_s(s2, 181, 18) * pow(2, -31);
    e->Crc = bds_s2(s2, 199, 4, 211, 14) * pow(2, -6);
    e->Crs = bds_s2(s2, 225, 8, 241, 10) * pow(2, -6);
    e->roota = sqrta;
    // The 17 bits of toe straddle two subframes: 2 bits from subframe 2, then 10 and 5 from
    // subframe 3, hence the shifts of 15 and 5. A raw 37800 is 302400 s.
    uint32_t toe = bds_u(s2, 291, 2) << 15 | bds_u(s3, 43, 10) << 5 | bds_u(s3, 61, 5);
    e->toe = toe * 8.0;
    e->i0 = bds_s2(s3, 66, 17, 91, 15) * pow(2, -31) * BDS_PI;
    e->Cic = bds_s2(s3, 106, 7, 121, 11) * pow(2, -31);
    e->omegaot = bds_s2(s3, 132, 11, 151, 13) * pow(2, -43) * BDS_PI;
    e->Cis = bds_s2(s3, 164, 9, 181, 9) * pow(2, -31);
    e->itoet = bds_s2(s3, 190, 13, 211, 1) * pow(2, -43) * BDS_PI;
    e->omega0 = bds_s2(s3, 212, 21, 241, 11) * pow(2, -31) * BDS_PI;
    e->ws = bds_s2(s3, 252, 11, 271, 21) * pow(2, -31) * BDS_PI;

    e->wSize = sizeof(*e);
    e->uMsgID = BD2RAWEPHEM_ID;
    // Set whatever the health bit says, unlike in vConvertFromHex, so BDS users must look at
    // bHealth.
    e->blFlag = 1;
    e->ID = (uint8_t)prn;
    // Stays a BDT week; bProcessEphemeris converts it where a GPS week is needed.
    e->week = (uint16_t)wn;
    e->toc = toc;
    e->af0 = a0;
    e->af1 = a1;
    e->af2 = a2;
    e->tgd = tgd1;
    e->tgd2 = tgd2;
    e->bHealth = (uint8_t)sath1;
    e->iode = aode;
    e->iodc = (int16_t)aodc;
    e->ura_m = GpsUraMeters(urai);
    e->accuracy = (int16_t)lround(e->ura_m);
    // Already in seconds, so there is no factor of 6 as for GPS.
    e->tow = sow;
    e->bIonoValid = 1;
    return 1;
}

/* ---------------- BDS D2 (geostationary satellites) ---------------- */

// Subframe 1 pages 1-10 in rows 0-9; every row must carry its page number.
int decode_GEO_eph(ServerEphemeris *e, const uint32_t words[10][10], int prn)
{
    // All ten pages are checked before any field is read, because many parameters continue from
    // one page into the next and a misplaced row would mix unrelated bits.
    for (int r = 0; r < 10; r++)
        if ((int)bds_u(words[r], 43, 4) != r + 1) {
            // Only the row that failed is looked at: if all its words are zero the set is dropped
            // silently, otherwise with a message.
            int empty = 1;
            for (int c = 0; c < 10; c++)
                empty &= words[r][c] == 0;
            if (!empty) // a log of zero words is no ephemeris, not a fault
                printf("BDS GEO ephemeris of C%02d dropped: row %d is not page %d\r\n", prn, r, r + 1);
            return 0;
        }
    const uint32_t *p1 = words[0], *p2 = words[1], *p3 = words[2], *p4 = words[3], *p5 = words[4];
    const uint32_t *p6 = words[5], *p7 = words[6], *p8 = words[7], *p9 = words[8], *p10 = words[9];
    int sath1 = (int)bds_u(p1, 47, 1);
    int aodc = (int)bds_u(p1, 48, 5);
    int urai = (int)bds_u(p1, 61, 4);
    int wn = (int)bds_u(p1, 65, 13);
    double toc = bds_u2(p1, 78, 5, 91, 12) * 8.0;
    double tgd1 = bds_s(p1, 103, 10) * 0.1e-9;
    double tgd2 = bds_s(p1, 121, 10) * 0.1e-9;
    (void)p2; // page 2: ionosphere terms, not kept for D2
    double a0 = bds_s2(p3, 101, 12, 121, 12) * pow(2, -33);
    // 22 bits in three parts, 4 from page 3 and 6 + 12 from page 4. The sign can be extended only
    // once all are joined; the scale 2^-50 follows when the record is filled.
    int32_t a1 = sext(bds_u(p3, 133, 4) << 18 | bds_u2(p4, 47, 6, 61, 12), 22);
    double a2 = bds_s2(p4, 73, 10, 91, 1) * pow(2, -66);
    int aode = (int)bds_u(p4, 92, 5);
    // A 32-bit value with 28 high and 4 low bits. The high part counts in 2^-15 because it sits
    // four bits above the 2^-19 unit, so the sum equals the joined value times 2^-19.
    double sqrta = bds_u2(p6, 77, 6, 91, 22) * pow(2, -15) + bds_u(p6, 121, 4) * pow(2, -19);
    if (sath1 == 0 && sqrta < 2588) // no ephemeris in these words
        return 0;
    e->deltan = bds_s(p4, 97, 16) * pow(2, -43) * BDS_PI;
    e->Cuc = sext(bds_u(p4, 121, 14) << 4 | bds_u(p5, 47, 4), 18) * pow(2, -31);
    // The parts of 2, 22 and 8 bits make exactly 32, so the cast alone supplies the sign. The same
    // holds for i0, omega0 and ws below.
    e->Ms0 = (int32_t)(bds_u2(p5, 51, 2, 61, 22) << 8 | bds_u(p5, 91, 8)) * pow(2, -31) * BDS_PI;
    e->Cus = bds_s2(p5, 99, 14, 121, 4) * pow(2, -31);
    // 4194304 is 2^22, which moves the upper 10 bits above the 22 from page 6. The sum is formed
    // in double, which holds all 32 bits exactly.
    e->es = ((double)bds_u(p5, 125, 10) * 4194304.0 + bds_u2(p6, 47, 6, 61, 16)) * pow(2, -33);
    e->roota = sqrta;
    e->Cic = sext(bds_u(p6, 125, 10) << 8 | bds_u2(p7, 47, 6, 61, 2), 18) * pow(2, -31);
    e->Cis = bds_s(p7, 63, 18) * pow(2, -31);
    e->toe = bds_u2(p7, 81, 2, 91, 15) * 8.0;
    // 7 + 14 bits from page 7 and 6 + 5 from page 8: the shift of 11 is the width of the second
    // pair and must change with it.
    e->i0 = (int32_t)(bds_u2(p7, 106, 7, 121, 14) << 11 | bds_u2(p8, 47, 6, 61, 5)) * pow(2, -31) * BDS_PI;
    e->Crc = bds_s2(p8, 66, 17, 91, 1) * pow(2, -6);
    e->Crs = bds_s(p8, 92, 18) * pow(2, -6);
    e->omegaot = sext(bds_u2(p8, 110, 3, 121, 16) << 5 | bds_u(p9, 47, 5), 24) * pow(2, -43) * BDS_PI;
    e->omega0 = (int32_t)(bds_u(p9, 52, 1) << 31 | bds_u2(p9, 61, 22, 91, 9)) * pow(2, -31) * BDS_PI;
    e->ws = (int32_t)(bds_u2(p9, 100, 13, 121, 14) << 5 | bds_u(p10, 47, 5)) * pow(2, -31) * BDS_PI;
    e->itoet = bds_s2(p10, 52, 1, 61, 13) * pow(2, -43) * BDS_PI;

    e->wSize = sizeof(*e);
    e->uMsgID = BD2RAWEPHEM_ID;
    e->blFlag = 1;
    e->ID = (uint8_t)prn;
    e->week = (uint16_t)wn;
    e->toc = toc;
    e->af0 = a0;
    e->af1 = a1 * pow(2, -50);
    e->af2 = a2;
    e->tgd = tgd1;
    e->tgd2 = tgd2;
    e->bHealth = (uint8_t)sath1;
    e->iode = aode;
    e->iodc = (int16_t)aodc;
    e->ura_m = GpsUraMeters(urai);
    e->accuracy = (int16_t)lround(e->ura_m);
    e->tow = (int)bds_u2(p1, 19, 8, 31, 12);
    e->bIonoValid = 0; // D2 records carry no ionosphere terms
    return 1;
}

int bDecodeDazarurMsg412(ServerEphemeris *e, char prn, const uint8_t *buff)
{
    // The log carries 100 words of 4 bytes, so buff must hold 400 bytes. Row 1, column 2 starts at
    // byte 48.
    uint32_t words[10][10];
    for (int r = 0; r < 10; r++)
        for (int c = 0; c < 10; c++) {
            const uint8_t *p = buff + 4 * (10 * r + c);
            // The words are big-endian, unlike the frame's header fields. The mask drops the top
            // two bits, leaving 30 with the first one at bit 29, as bds_u expects.
            words[r][c] = ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]) & 0x3FFFFFFFu;
        }
    // Geostationary satellites broadcast D2.
    if (prn <= 5 || prn >= 59)
        return decode_GEO_eph(e, words, prn);
    // PRN 6 to 58 broadcast D1, whose subframes lie one to a row.
    return decode_IGSO_MEO_eph(e, words, prn);
}

BOOL DecodeDazarurEphemeris(const uint8_t *buffer, uint16_t uLength, ServerEphemeris *e, uint16_t *puRet)
{
    (void)uLength;
    *puRet = 0;
    if (buffer[0] != 0xAA || buffer[1] != 0x44 || buffer[2] != 0x12)
        return FALSE;
    e->uMsgID = (uint16_t)(buffer[4] | buffer[5] << 8);
    if (e->uMsgID != BD2RAWEPHEM_ID)
        return TRUE;
    const uint8_t *b = buffer + buffer[3];
    int32_t prn = (int32_t)le32(b);
    // This range also keeps the PRN within a char for the call below.
    if (prn < 1 || prn > 63)
        return FALSE;
    *puRet = (uint16_t)bDecodeDazarurMsg412(e, (char)prn, b + 12);
    return TRUE;
}

/* ---------------- GLONASS strings ---------------- */

// Bits hi down to lo of an 85-bit string right-aligned in 11 bytes (bit n is
// bit (n-1) mod 8 of byte 10 - (n-1) div 8).
static uint32_t glo_bits(const uint8_t *s, int hi, int lo)
{
    uint32_t v = 0;
    // Runs from the high bit down, so bit hi ends up as the most significant. Bit 85 is bit 4 of
    // byte 0, and bit 1 is bit 0 of byte 10.
    for (int n = hi; n >= lo; n--)
        v = v << 1 | ((s[10 - (n - 1) / 8] >> ((n - 1) % 8)) & 1u);
    return v;
}

// Sign-magnitude field, sign in its most significant bit.
static double glo_sm(const uint8_t *s, int hi, int lo, double scale)
{
    // The magnitude leaves out the sign bit. The five bits 10011 mean -3 here, where two's
    // complement would read -13.
    uint32_t v = glo_bits(s, hi - 1, lo);
    double m = v * scale;
    return glo_bits(s, hi, hi) ? -m : m;
}

BOOL DecodeNovatelGlonassEphemeris(const uint8_t *buffer, uint16_t uLength, ServerGloEphemeris *e, uint16_t *puRet)
{
    (void)uLength;
    *puRet = 0;
    if (buffer[0] != 0xAA || buffer[1] != 0x44 || buffer[2] != 0x12)
        return FALSE;
    e->uMsgID = (uint16_t)(buffer[4] | buffer[5] << 8);
    if (e->uMsgID != GLORAWEPHEM_ID)
        return TRUE; // the decoded log 723 gives no record
    const uint8_t *b = buffer + buffer[3];
    int slot = b[0] | b[1] << 8;
    // Slots past the 24 of the constellation have no identifier.
    if (slot < 38 || slot > 37 + GLO_PRN_NUM)
        return FALSE;
    // Exactly four strings are read below, so another count is refused.
    if (le32(b + 16) != 4)
        return FALSE;
    // Slot 38 becomes satellite 1. The frequency number is likewise sent with an offset, 7 on the
    // wire being channel 0.
    e->uSloto = (uint16_t)(slot - 37);
    e->iFreqNumber = (int16_t)((b[2] | b[3] << 8) - 7);
    e->uRefWeek = (uint16_t)le32(b + 8);
    e->dRefTime = le32(b + 12) / 1000.0;
    // The strings are 12 bytes apart but only the first 11 bytes of each are read.
    const uint8_t *s1 = b + 20, *s2 = b + 32, *s3 = b + 44, *s4 = b + 56;
    // Hours, minutes and a half-minute flag: 13, 45 and 1 give 49530 s.
    int tk = (int)glo_bits(s1, 76, 72) * 3600 + (int)glo_bits(s1, 71, 66) * 60 + (int)glo_bits(s1, 65, 65) * 30;
    e->vx = glo_sm(s1, 64, 41, pow(2, -20));
    e->ax = glo_sm(s1, 40, 36, pow(2, -30));
    e->x = glo_sm(s1, 35, 9, pow(2, -11));
    e->dwHealth = glo_bits(s2, 80, 80);
    // Counts quarter hours: a raw 49 is 44100 s. Unlike tk, it is not shifted to UTC here.
    e->dwIssue = glo_bits(s2, 76, 70) * 900;
    e->vy = glo_sm(s2, 64, 41, pow(2, -20));
    e->ay = glo_sm(s2, 40, 36, pow(2, -30));
    e->y = glo_sm(s2, 35, 9, pow(2, -11));
    e->gamma = glo_sm(s3, 79, 69, pow(2, -40));
    e->vz = glo_sm(s3, 64, 41, pow(2, -20));
    e->az = glo_sm(s3, 40, 36, pow(2, -30));
    e->z = glo_sm(s3, 35, 9, pow(2, -11));
    e->tau = glo_sm(s4, 80, 59, pow(2, -30));
    e->delta_tau = glo_sm(s4, 58, 54, pow(2, -30));
    e->dwAge = glo_bits(s4, 53, 49);
    tk -= 10800; // Moscow time to UTC
    // Before 03:00 in Moscow it is still the previous UTC day: 5400 s becomes -5400 and then
    // 81000. The wrap must come before the unsigned cast.
    if (tk < 0)
        tk += 86400;
    e->dwTk = (uint32_t)tk;
    e->dwSize = sizeof(*e);
    *puRet = 1;
    return TRUE;
}

BOOL DecodeNovatelGalileoEphemeris(const uint8_t *buffer, uint16_t uLength, GalileoEphemeris *e, uint16_t *puRet)
{
    (void)uLength;
    *puRet = 0;
    if (buffer[0] != 0xAA || buffer[1] != 0x44 || buffer[2] != 0x12)
        return FALSE;
    if ((buffer[4] | buffer[5] << 8) != GALEPHEM_ID)
        return TRUE;
    uint32_t body = (uint32_t)(buffer[8] | buffer[9] << 8);
    // The struct mirrors the log body, so its field order and padding must not change. Both sizes
    // limit the copy; after a short body the remaining fields keep what the caller put there.
    memcpy(e, buffer + buffer[3], body < sizeof(*e) ? body : sizeof(*e));
    *puRet = 1;
    return TRUE;
}

// Frame checks of every ephemeris log: the CRC and a body that holds the
// log's layout. 1 when the frame may be decoded.
static int eph_frame_ok(const uint8_t *buff, uint16_t id, uint32_t body)
{
    // Header, body and the 4 CRC bytes. Running the CRC over its own value as well gives 0 for an
    // intact frame.
    uint32_t len = (uint32_t)buff[3] + body + 4;
    if (CalCRC(buff, (int)len) != 0) {
        printf("ephemeris log %u with a bad CRC dropped\r\n", id);
        return 0;
    }
    // An ID not listed needs 0 bytes and passes. GLOEPHEM_ID gets through this way, and its
    // decoder then yields no record.
    uint32_t need = id == RAWEPHEM_ID      ? GPS_EPH_BODY
                    : id == GALEPHEM_ID    ? sizeof(GalileoEphemeris)
                    : id == GLORAWEPHEM_ID ? GLO_EPH_BODY
                    : id == BD2RAWEPHEM_ID ? BDS_EPH_BODY
                                           : 0;
    if (body < need) {
        printf("ephemeris log %u dropped: body of %u bytes, %u needed\r\n", id, body, need);
        return 0;
    }
    return 1;
}

// FALSE means no usable frame start or too long a body. TRUE covers everything else, including a
// frame that was dropped and an ID that is not handled, so it does not tell that a record was
// written.
int bProcessEphemeris(uint8_t *buff, struct tag_RecordConfig_Parameter *pRecUsr)
{
    if (buff == NULL || pRecUsr == NULL || buff[0] != 0xAA || buff[1] != 0x44 || buff[2] != 0x12)
        return FALSE;
    uint32_t body = (uint32_t)(buff[8] | buff[9] << 8);
    // Tested before the CRC reads the frame, which limits it to 255 + 8092 + 4 = 8351 bytes and
    // lets len fit in 16 bits.
    if (body >= 8093)
        return FALSE;
    uint16_t id = (uint16_t)(buff[4] | buff[5] << 8);
    int frame_week = buff[14] | buff[15] << 8;
    double frame_t = le32(buff + 16) / 1000.0;
    uint16_t len = (uint16_t)(buff[3] + body + 4);
    pCOrbit orbit = &pRecUsr->Orbit;
    if (id == RAWEPHEM_ID) {
        if (!eph_frame_ok(buff, id, body))
            return TRUE;
        ServerEphemeris e;
        // Zeroed first because the decoders do not set every field.
        memset(&e, 0, sizeof(e));
        uint16_t ret = 0;
        if (!DecodeNovatelGpsEphemeris(buff, len, &e, &ret) || ret != 1)
            return TRUE;
        int week = e.week;
        // If the low ten bits agree, the header's full week is taken: 2200 and a broadcast 152
        // differ by 2048, a multiple of 1024. Otherwise the short week stays and is dropped below.
        if (((frame_week - week) & 0x3FF) == 0)
            week = frame_week;
        // A toe of 0 near the end of a week belongs to the start of the next one. With the frame
        // at 603000 s the distance exceeds a day and the week goes up; at 3600 s it stays.
        if (fabs(e.toe) < 1e-10 && week == frame_week &&
            fabs((double)(week - frame_week) * 604800 + e.toe - frame_t) > 86400)
            week++;
        if (week <= 1024)
            return TRUE;
        // The transmission time in the record's week.
        e.tow += (frame_week - week) * 604800;
        // After the step to the next week tow is negative: 603000 s has become -1800, half an hour
        // before the record's week starts.
        e.week = (uint16_t)week;
        // An unhealthy satellite must not move the file's weeks, yet its record is still written.
        if (e.bHealth == 0)
            SetWeek(week, orbit);
        HMS h;
        // Only the year is wanted, for AdjustWeek, which leaves the weeks alone before 2000.
        HMS_WEEK(week, e.toc, &h);
        AdjustWeek(h.year, orbit);
        OutRinexGPSEphemeris(pRecUsr, &e);
    } else if (id == BD2RAWEPHEM_ID) {
        if (!eph_frame_ok(buff, id, body))
            return TRUE;
        ServerEphemeris e;
        memset(&e, 0, sizeof(e));
        uint16_t ret = 0;
        if (!DecodeDazarurEphemeris(buff, len, &e, &ret) || ret != 1)
            return TRUE;
        // SetWeek works in GPS weeks, so the BDT week is shifted first; e.week itself stays BDT
        // for the writer.
        if (e.bHealth == 0)
            SetWeek(e.week + BDS_GPS_WEEK_OFFSET, orbit);
        HMS h;
        HMS_WEEK(BdsWeekToGpsWeek(e.week), e.toc, &h);
        AdjustWeek(h.year, orbit);
        OutRinexBd2Ephemeris(pRecUsr, &e);
    } else if (id == GLORAWEPHEM_ID || id == GLOEPHEM_ID) {
        if (!eph_frame_ok(buff, id, body))
            return TRUE;
        ServerGloEphemeris g;
        memset(&g, 0, sizeof(g));
        uint16_t ret = 0;
        if (!DecodeNovatelGlonassEphemeris(buff, len, &g, &ret) || ret != 1)
            return TRUE;
        // The reference time in UTC: GPS time less the leap seconds the
        // recorder knows (a reference time and tb only fix it modulo a day).
        orbit->m_gps_leap_seconds = m_gps_leap_seconds;
        g.dRefTime -= m_gps_leap_seconds;
        // Just after the start of a week the subtraction goes below zero: 5 s less 18 leap seconds
        // is -13, which becomes 604787 s of the week before.
        if (g.dRefTime < 0) {
            g.dRefTime += 604800;
            g.uRefWeek--;
        }
        if (g.dwHealth == 0)
            SetWeek(g.uRefWeek, orbit);
        HMS h;
        HMS_WEEK(g.uRefWeek, g.dRefTime, &h);
        AdjustWeek(h.year, orbit);
        OutRinexGlonassEphemeris(pRecUsr, &g);
    } else if (id == GALEPHEM_ID) {
        if (!eph_frame_ok(buff, id, body))
            return TRUE;
        GalileoEphemeris g;
        memset(&g, 0, sizeof(g));
        uint16_t ret = 0;
        if (!DecodeNovatelGalileoEphemeris(buff, len, &g, &ret) || ret != 1)
            return TRUE;
        // Checked here because the decoder copies the body without looking at its values.
        if (g.SatID < 1 || g.SatID > 36) {
            printf("Galileo ephemeris of satellite %u dropped\r\n", g.SatID);
            return TRUE;
        }
        // Week and time come from the frame header, not from the record, and no health test
        // precedes them.
        SetWeek(frame_week, orbit);
        SetSeconds(frame_t, orbit);
        OutRenixGalEphemeris(pRecUsr, &g);
    }
    return TRUE;
}
