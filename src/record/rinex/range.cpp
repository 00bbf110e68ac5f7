// Compressed range log (140, and 631 for its time) into the observation store.
#include <math.h>
#include <string.h>

#include "record/record.h"
#include "record/rinex/obsout.h"
#include "record/rinex/range.h"
#include "util/common.h"

// Turns a compressed range frame into one epoch of the observation store and hands it to the
// record writer. bProcessEpoch checks the frame and its CRC, DecodeNovatelRange unpacks it into a
// temporary DorelEpoch packed by slot, and the values are then copied into the store, which is
// indexed by satellite identifier. A range check drops implausible values before OutEpoch runs.
// Satellite identifiers share one number space, so the ranges tested in RangeWavelength and in the
// decoder must agree. The last two functions derive the loss-of-lock and signal-strength
// characters of a record.
#define CLIGHT 299792458.0

// Frequency channel of each GLONASS satellite, indexed by identifier minus 38.
const int glo_offset[24] = {1, -4, 5, 6, 1, -4, 5, 6, -2, -7, 0, -1, -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};

static uint32_t u32(const BYTE *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Wavelength in metres for the frequency slot iType (0, 1 or 2) that bFindObsIndex chose. An
// identifier outside the four ranges gives 0, which callers must test before dividing; the decoder
// does accept some of these, such as 33-37 and 62-63.
double RangeWavelength(int iType, int id)
{
    double f = 0;
    if (id >= 1 && id <= 32) {
        const double fr[3] = {1575.42e6, 1227.60e6, 1176.45e6};
        f = fr[iType];
    } else if (id >= 38 && id <= 61) {
        // GLONASS satellites each have their own carrier: identifier 38 has channel 1, so type 0
        // gives 1602 + 0.5625 = 1602.5625 MHz.
        int k = glo_offset[id - 38];
        f = iType == 1 ? 1246e6 + k * 437.5e3 : 1602e6 + k * 562.5e3;
    } else if (id >= 71 && id <= 106) {
        const double fr[3] = {1575.42e6, 1207.14e6, 1176.45e6};
        f = fr[iType];
    } else if (id >= 141 && id <= 203) {
        const double fr[3] = {1561.098e6, 1207.14e6, 1268.52e6};
        f = fr[iType];
    }
    return f > 0 ? CLIGHT / f : 0;
}

void CEpoch_Init(DorelEpoch *e)
{
    e->n = 0;
    e->t = 0;
    e->dTimeOffset = 0;
    e->dVTEC = 0;
    e->fPdop = 0;
    // Identifier 0 marks a free slot, which is what bFindObsIndex searches for.
    memset(e->pbID, 0, sizeof(e->pbID));
    memset(e->pdR1, 0, sizeof(e->pdR1));
    memset(e->pdP2, 0, sizeof(e->pdP2));
    memset(e->pdR5, 0, sizeof(e->pdR5));
    memset(e->pdL1, 0, sizeof(e->pdL1));
    memset(e->pdL2, 0, sizeof(e->pdL2));
    memset(e->pdL5, 0, sizeof(e->pdL5));
    memset(e->pbSN1, 0, sizeof(e->pbSN1));
    memset(e->pbSN2, 0, sizeof(e->pbSN2));
    memset(e->pbSN5, 0, sizeof(e->pbSN5));
    memset(e->pdwSlip1, 0, sizeof(e->pdwSlip1));
    memset(e->pdwSlip2, 0, sizeof(e->pdwSlip2));
    memset(e->pdwSlip5, 0, sizeof(e->pdwSlip5));
    memset(e->pdDoppler1, 0, sizeof(e->pdDoppler1));
    memset(e->pdDoppler2, 0, sizeof(e->pdDoppler2));
    memset(e->pdDoppler5, 0, sizeof(e->pdDoppler5));
}

// Finds the satellite's slot, or claims the first free one, and maps the tracking status to a
// frequency type. Signals of one satellite thus share a slot. On FALSE the outputs are left unset
// and the epoch is unchanged.
BOOL bFindObsIndex(DorelEpoch *e, int id, DWORD lStatus, int *iIndex, int *iType)
{
    int slot = -1, claimed = 0;
    for (int p = 0; p < MAXSAT; p++)
        if (e->pbID[p] == id) {
            slot = p;
            break;
        }
    if (slot < 0)
        for (int p = 0; p < MAXSAT; p++)
            if (e->pbID[p] == 0) {
                slot = p;
                claimed = 1;
                e->pbID[p] = (BYTE)id;
                break;
            }
    // Tracking state is in bits 0-4, the system in bits 16-18 and the signal in bits 21-25.
    int track = (int)(lStatus & 0x1F), sys = (int)(lStatus >> 16 & 7), sig = (int)(lStatus >> 21 & 0x1F);
    int t = -1;
    if (track == 4 || track == 11) {
        switch (sys) {
        case 0: t = sig == 0 ? 0 : (sig == 5 || sig == 9 || sig == 17) ? 1 : sig == 2 ? 2 : -1; break;
        case 1: t = sig == 0 ? 0 : (sig == 1 || sig == 5) ? 1 : -1; break;
        case 3: t = (sig == 1 || sig == 2) ? 0 : sig == 17 ? 1 : sig == 12 ? 2 : -1; break;
        case 4: t = sig == 0 ? 0 : sig == 17 ? 1 : sig == 2 ? 2 : -1; break;
        default: break;
        }
    }
    // A slot claimed for an unsupported signal is released again. This keeps the used slots
    // contiguous from 0 to n-1, as the copy loop in bProcessEpoch requires.
    if (slot < 0 || t < 0) {
        if (claimed)
            e->pbID[slot] = 0;
        return FALSE;
    }
    if (claimed)
        e->n++;
    *iIndex = slot;
    *iType = t;
    return TRUE;
}

// Unpacks a frame into e, which is reset first. FALSE means that lengths, time of week or record
// count are out of bounds. For an identifier other than 140 just the header values are filled in
// and the epoch stays without satellites.
BOOL DecodeNovatelRange(BYTE *buffer, USHORT uLength, DorelEpoch *e, SHORT *puRet)
{
    *puRet = 1;
    CEpoch_Init(e);
    int H = buffer[3];
    uint16_t id = (uint16_t)(buffer[4] | buffer[5] << 8);
    uint32_t body = (uint32_t)(buffer[8] | buffer[9] << 8);
    e->wMsgID = id;
    double t = u32(buffer + 16) / 1000.0;
    // Header, body and the 4 CRC bytes must fit in uLength, and the body must at least hold the
    // 4-byte count read next.
    if (body > MAX_NOV_LONG || (uint32_t)H + body + 4 > uLength || body < 4 || t < 0 || t >= 604800)
        return FALSE;
    int32_t count = (int32_t)u32(buffer + H);
    if (count < 0 || count > 256)
        return FALSE;
    e->t = t;
    e->wWeek = buffer[14] | buffer[15] << 8;
    if (id == 140) {
        // Records beyond the body are never read, whatever the count says.
        uint32_t fit = (body - 4) / 24;
        // A body of 244 bytes holds (244 - 4) / 24 = 10 records, so a count of 12 is cut to 10.
        uint32_t n = (uint32_t)count < fit ? (uint32_t)count : fit;
        for (uint32_t k = 0; k < n; k++) {
            const BYTE *r = buffer + H + 4 + 24 * k;
            uint32_t status = u32(r);
            int sys = (int)(status >> 16 & 7);
            int prn = r[17];
            int sid;
            if (sys == 0 && prn >= 1 && prn <= 37)
                sid = prn;
            else if (sys == 1 && prn >= 38 && prn <= 63)
                sid = prn;
            else if (sys == 4 && prn >= 141 && prn <= 203)
                sid = prn;
            else if (sys == 3 && prn >= 1 && prn <= 36)
                sid = prn + 70;
            else
                continue; // identifier 0 (a GPS number 0) and BDS 140 are skipped too
            // The Doppler is a signed 28-bit field: shifting up and back drops the top four bits,
            // which belong to the pseudorange, and extends the sign. 0x0FFFFFFF becomes -1, or
            // -1/256 Hz.
            int32_t dop28 = (int32_t)(u32(r + 4) << 4) >> 4;
            double doppler = dop28 / 256.0;
            // 36-bit pseudorange, in 64 bits: BDS GEO ranges exceed 2^25 m.
            uint64_t psr = (uint64_t)u32(r + 8) * 16u + (uint64_t)(r[7] >> 4);
            double rho = (double)psr / 128.0;
            double adr = u32(r + 12) / 256.0;
            // The 21-bit lock time counts 1/32 s; dropping five bits leaves whole seconds, so 320
            // becomes 10. The largest value, 65535, just fits a WORD.
            WORD lock = (WORD)((u32(r + 18) & 0x1FFFFF) >> 5);
            // The five-bit strength straddles two bytes and is offset by 20, giving 20 to 51. With
            // r[20] = 0xA0 and r[21] = 2 it is 5 + 16 + 20 = 41.
            BYTE cn0 = (BYTE)((r[20] >> 5) + (r[21] & 3) * 8 + 20);
            int slot, type;
            if (!bFindObsIndex(e, sid, status, &slot, &type))
                continue;
            double lambda = RangeWavelength(type, sid);
            double a = adr;
            if (lambda > 0) {
                // The carrier count wraps, so the number of whole wraps is taken from the
                // pseudorange in cycles. Adding or subtracting 0.5 before the truncating cast
                // rounds to the nearest integer: 12.3 becomes 12.8, then 12.
                double rolls = (rho / lambda + adr) / RANGE_MAX_VALUE;
                rolls = rolls <= 0 ? rolls - 0.5 : rolls + 0.5;
                a = adr - RANGE_MAX_VALUE * (double)(int64_t)rolls;
            }
            double *R = type == 0 ? e->pdR1 : type == 1 ? e->pdP2 : e->pdR5;
            double *L = type == 0 ? e->pdL1 : type == 1 ? e->pdL2 : e->pdL5;
            BYTE *SN = type == 0 ? e->pbSN1 : type == 1 ? e->pbSN2 : e->pbSN5;
            DWORD *SL = type == 0 ? e->pdwSlip1 : type == 1 ? e->pdwSlip2 : e->pdwSlip5;
            double *D = type == 0 ? e->pdDoppler1 : type == 1 ? e->pdDoppler2 : e->pdDoppler5;
            R[slot] = rho;
            // The transmitted phase runs opposite to the range; negated, it comes out close to rho
            // / lambda and grows with distance.
            L[slot] = -a;
            SN[slot] = cn0;
            SL[slot] = lock;
            D[slot] = doppler;
        }
    }
    e->wVersion = 5500;
    return TRUE;
}

// Rejects an epoch whose time is more than 5 microseconds off a whole millisecond, then cleans the
// store in place.
BOOL ObsFile_bCheckObsData(double t, CObsFile *o)
{
    double r = (int)(t * 1000 + 0.1) / 1000.0;
    if (fabs(t - r) > 5e-6)
        return FALSE;
    for (int p = 0; p < CHANNELS; p++) {
        int id = o->m_pcID[p];
        if (id == 0)
            continue;
        // Without a plausible first-frequency pseudorange the satellite's entry is zeroed, which
        // removes it from the epoch even if other frequencies are present. Entries are not moved
        // up, so gaps can remain in m_pcID.
        if (o->m_pdR[id] < 1e7 || o->m_pdR[id] > 5e9) {
            o->m_pdR[id] = 0;
            o->m_pcID[p] = 0;
        }
        double *carriers[3] = {&o->m_pdL0[id], &o->m_pdL2[id], &o->m_pdL5[id]};
        for (double *c : carriers)
            if (fabs(*c) > 1e-20 && fabs(*c) > 1e9)
                *c = 0;
        double *codes[3] = {&o->m_pdP0[id], &o->m_pdP2[id], &o->m_pdR5[id]};
        for (double *c : codes)
            if (*c < 1e7 || *c > 5e9)
                *c = 0;
    }
    return TRUE;
}

// Returns 0 for a frame refused by the header or CRC checks and 1 otherwise, so 1 does not prove
// that an epoch was written. The store is cleared first, even for a frame that is then refused.
int bProcessEpoch(unsigned char *buff, struct tag_RecordConfig_Parameter *pRecUsr)
{
    CObsFile *obs = &pRecUsr->ObsFile;
    InitObsData(obs);
    if (buff[0] != 0xAA || buff[1] != 0x44 || buff[2] != 0x12)
        return 0;
    uint32_t body = (uint32_t)(buff[8] | buff[9] << 8);
    if (body > 8092)
        return 0;
    int ts = buff[13];
    if (ts != 160 && ts != 170 && ts != 180)
        return 0;
    uint16_t id = (uint16_t)(buff[4] | buff[5] << 8);
    if (id != 140 && id != 631)
        return 1;
    // The framer hands on frames whatever their CRC: a damaged one is dropped.
    uint32_t len = (uint32_t)buff[3] + body + 4;
    // The sum runs over the frame including its own CRC bytes, which yields 0 for an intact frame.
    if (CalCRC(buff, (int)len) != 0) {
        printf("range frame with a bad CRC dropped\r\n");
        return 0;
    }
    DorelEpoch *e = new DorelEpoch();
    SHORT ret = 0;
    BOOL ok = DecodeNovatelRange(buff, (USHORT)len, e, &ret);
    // A 631 frame skips this copy and passes on its time with the store as InitObsData left it.
    if (ok && id == 140) {
        obs->m_iWeek = e->wWeek;
        for (int p = 0; p < e->n && p < MAXSAT; p++) {
            int sid = e->pbID[p];
            obs->m_wObsVersion = 5500;
            // The identifier list keeps the slot order, while the measurements move from slot to
            // identifier index.
            obs->m_pcID[p] = (BYTE)sid;
            obs->m_pdR[sid] = e->pdR1[p];
            obs->m_pdP2[sid] = e->pdP2[p];
            obs->m_pdR5[sid] = e->pdR5[p];
            obs->m_pdL0[sid] = e->pdL1[p];
            obs->m_pdL2[sid] = e->pdL2[p];
            obs->m_pdL5[sid] = e->pdL5[p];
            obs->m_pbSN1[sid] = e->pbSN1[p];
            obs->m_pbSN2[sid] = e->pbSN2[p];
            obs->m_pbSN5[sid] = e->pbSN5[p];
            obs->m_pwLock1[sid] = (WORD)e->pdwSlip1[p];
            obs->m_pwLock2[sid] = (WORD)e->pdwSlip2[p];
            obs->m_pwLock5[sid] = (WORD)e->pdwSlip5[p];
            obs->m_pdDoppler1[sid] = e->pdDoppler1[p];
            obs->m_pdDoppler2[sid] = e->pdDoppler2[p];
            obs->m_pdDoppler5[sid] = e->pdDoppler5[p];
        }
    }
    // The time is copied out because e is freed before the checks and OutEpoch use it.
    double t = e->t;
    delete e;
    // The first epoch of a week (t = 0) is as good as any other.
    if (ok && t >= 0 && t < 604800 && ObsFile_bCheckObsData(t, obs))
        OutEpoch(t, pRecUsr);
    return 1;
}

// Loss-of-lock digit of the satellite at position i of the new epoch: the old
// epoch's entry is found by identifier; a satellite absent before, a carrier
// missing, differing slip flags or a lock time shorter than the time since the
// old epoch (0 included) mark a slip.
char cCheckCycleSlip(int i, int iFreq, ServerEpoch *pOld, ServerEpoch *pNew)
{
    if (pOld == NULL || pNew == NULL || i < 0 || i >= MAXSAT)
        return '4';
    double dt = pNew->m_t - pOld->m_t;
    // A step back of more than half a week is taken as the week rollover: from 604799 to 0 gives
    // -604799 + 604800 = 1 s.
    if (dt < -302400)
        dt += 604800;
    // Time really went backwards, so the old epoch is emptied for the caller too, and its
    // satellites then count as new.
    if (dt < 0) {
        ClearServerEpoch(pOld);
        pOld->m_wSat = 0;
    }
    BYTE id = pNew->m_pbID[i];
    int j = -1;
    for (int k = 0; k < pOld->m_wSat && k < MAXSAT; k++)
        if (pOld->m_pbID[k] == id && id != 0) {
            j = k;
            break;
        }
    if (iFreq != 1 && iFreq != 2 && iFreq != 5)
        return '4';
    if (j < 0)
        return '5';
    double oldL = iFreq == 1 ? pOld->m_pdL1[j] : iFreq == 2 ? pOld->m_pdL2[j] : pOld->m_pdL5[j];
    double newL = iFreq == 1 ? pNew->m_pdL1[i] : iFreq == 2 ? pNew->m_pdL2[i] : pNew->m_pdL5[i];
    BYTE oldS = iFreq == 1 ? pOld->m_pbSlip1[j] : iFreq == 2 ? pOld->m_pbSlip2[j] : pOld->m_pbSlip5[j];
    BYTE newS = iFreq == 1 ? pNew->m_pbSlip1[i] : iFreq == 2 ? pNew->m_pbSlip2[i] : pNew->m_pbSlip5[i];
    WORD w = iFreq == 1 ? pNew->m_pwLock1[i] : iFreq == 2 ? pNew->m_pwLock2[i] : pNew->m_pwLock5[i];
    // With epochs 30 s apart, a lock time of 10 s means that tracking restarted in between, hence
    // '5'.
    if (fabs(oldL) < 1e-20 || fabs(newL) < 1e-20 || oldS != newS || (double)w < dt)
        return '5';
    return '4';
}

// Maps a signal strength to the digit '1' to '9', or a blank outside 16 to 71. For example, 41
// gives (41 - 20) / 3 = 7, and 47 already reaches '9'.
char cSingleStrength(BYTE b)
{
    if (b > 71 || b < 16)
        return ' ';
    if (b >= 48)
        return '9';
    if (b >= 26)
        return (char)('0' + (b - 20) / 3);
    return '1';
}
