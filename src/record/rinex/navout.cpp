// RINEX navigation files: the header once per file and one record per
// ephemeris, in version 2.10 or 3.02.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/device.h"
#include "core/sharememory.h"
#include "record/record.h"
#include "record/rinex/ephem.h"
#include "record/rinex/gtime.h"
#include "record/rinex/rinextext.h"

// Writes GPS, BDS, GLONASS and Galileo ephemerides as navigation records, with one output function
// per system. Each takes its own first-write flag and the version text under the header mutex,
// adds the file header if it is due, then builds the clock line and the data lines in one text
// object and hands the whole to its system's staging buffer. The two versions differ in number
// width and, for some systems, in which values the last lines carry.
typedef RinexText<2048> NavText;


// First-write flag and version of one output; 1 when the header is due. *v3
// is 1 for 3.02 text.
static int nav_first(pRecordConfig u, int *flag, int *v3, char version[21])
{
    pRinexFilePara h = &u->RinexFileHead;
    pthread_mutex_lock(&h->mut_RinexFilePara);
    GetRinexVersion(u);
    // The flag is tested and cleared under one lock, so a single caller gets the header. The
    // version is copied out under the same lock because GetRinexVersion blanks the shared text
    // before refilling it.
    int first = *flag;
    *flag = 0;
    snprintf(version, 21, "%-20.20s", h->version);
    pthread_mutex_unlock(&h->mut_RinexFilePara);
    *v3 = strstr(version, "3.") != NULL;
    return first;
}

// The Galileo file names the program as the other three do.
static void header(NavText *x, const char *version, const char *type)
{
    char date[32];
    RinexText_Date(date);
    x->add("%s%sRINEX VERSION / TYPE\n", version, type);
    x->add("SOFT                %-20.20s%-20sPGM / RUN BY / DATE \n", DevCompanyName(), date);
    if (m_gps_leap_seconds > 0)
        x->add("%6d                                                      LEAP SECONDS        \n", m_gps_leap_seconds);
    x->add("%60sEND OF HEADER       \n", "");
}

static void line4(NavText *x, int v3, double a, double b, double c, double d)
{
    // The blank in the format keeps a column for the sign, so 1.5 and -1.5 take equal width.
    // Version 3.02 packs four 19-column numbers after 4 blanks, 80 columns in all; 2.10 uses 18
    // columns with a blank between numbers, 79 in all. stre2d then swaps the exponent letter
    // without moving anything.
    char l[160];
    if (v3)
        snprintf(l, sizeof(l), "    % 19.12le% 19.12le% 19.12le% 19.12le\n", a, b, c, d);
    else
        snprintf(l, sizeof(l), "    % 18.11le % 18.11le % 18.11le % 18.11le\n", a, b, c, d);
    stre2d(l);
    x->add("%s", l);
}

static void first_line(NavText *x, int v3, char sys, unsigned prn, const HMS *h, double a, double b, double c)
{
    // In 3.02 the system letter and number, the four-digit year and the whole seconds fill 23
    // columns before the three clock values. In 2.10 there is no letter, the year has two digits
    // and the seconds keep one decimal, which fills 22.
    char l[160];
    if (v3)
        snprintf(l, sizeof(l), "%c%02u %4u %2u %2u %2u %2u %2d% 19.12le% 19.12le% 19.12le\n", sys, prn,
                 (unsigned)h->year, (unsigned)h->month, (unsigned)h->day, (unsigned)h->h, (unsigned)h->m, (int)h->s,
                 a, b, c);
    else
        snprintf(l, sizeof(l), "%02u %2u %2u %2u %2u %2u %4.1lf % 18.11le % 18.11le % 18.11le\n", prn,
                 (unsigned)(h->year % 100), (unsigned)h->month, (unsigned)h->day, (unsigned)h->h, (unsigned)h->m,
                 h->s, a, b, c);
    stre2d(l);
    x->add("%s", l);
}

void OutRinexGPSEphemeris(struct tag_RecordConfig_Parameter *pRecUsr, ServerEphemeris *e)
{
    if (pRecUsr == NULL || e == NULL)
        return;
    int v3;
    char version[21];
    NavText *x = new NavText();
    if (nav_first(pRecUsr, &pRecUsr->RinexFileHead.bGpsfirst, &v3, version))
        header(x, version,
               v3 ? "N: GNSS NAV DATA    G: GPS              " : "N: GPS NAV DATA                         ");
    pCOrbit o = &pRecUsr->Orbit;
    // Just after a week change an ephemeris can carry the old week with times of the new one. With
    // first week 2300 and current week 2301, a record of week 2300 with toc and toe of 0 moves to
    // 2301; otherwise its date would be a week early. The caller's record is changed.
    if (o->m_iFirstWeek + 1 == o->m_iWeek && e->week == o->m_iFirstWeek && e->toc < 60 && e->toe < 60)
        e->week++;
    // IODE and IODC are printed as broadcast.
    HMS h;
    HMS_WEEK(e->week, e->toc, &h);
    first_line(x, v3, 'G', e->ID, &h, e->af0, e->af1, e->af2);
    line4(x, v3, e->iode, e->Crs, e->deltan, e->Ms0);
    line4(x, v3, e->Cuc, e->es, e->Cus, e->roota);
    line4(x, v3, e->toe, e->Cic, e->omega0, e->Cis);
    line4(x, v3, e->i0, e->Crc, e->ws, e->omegaot);
    line4(x, v3, e->itoet, 0, e->week, 0);
    line4(x, v3, e->ura_m, e->bHealth, e->tgd, e->iodc);
    if (v3)
        line4(x, v3, e->tow, 0, 0, 0);
    else
        line4(x, v3, e->tow, 0, e->tgd2, 0);
    StorageEphemeris2FileBuffer(&pRecUsr->gps.TmpBuf, x->buf, (uint32_t)x->n);
    delete x;
}

void OutRinexBd2Ephemeris(struct tag_RecordConfig_Parameter *pRecUsr, ServerEphemeris *e)
{
    if (pRecUsr == NULL || e == NULL)
        return;
    int v3;
    char version[21];
    NavText *x = new NavText();
    if (nav_first(pRecUsr, &pRecUsr->RinexFileHead.bBdfirst, &v3, version)) {
        char date[32];
        RinexText_Date(date);
        x->add("%s%sRINEX VERSION / TYPE\n", version,
             v3 ? "N: GNSS NAV DATA    C: BeiDou/BDS       " : "C: DAZARUR/BDS NAV DATA                 ");
        x->add("SOFT                %-20.20s%-20sPGM / RUN BY / DATE \n", DevCompanyName(), date);
        if (m_gps_leap_seconds > 0)
            x->add("%6d                                                      LEAP SECONDS        \n",
                 m_gps_leap_seconds);
        // The coefficients come from the ephemeris that triggers the header, since the header is
        // written once and later records cannot add to it. This block is also why the header is
        // built here and not by header().
        if (e->bIonoValid) {
            char l[160];
            snprintf(l, sizeof(l), "BDSA  %12.4lE %12.4lE %12.4lE %12.4lE   IONOSPHERIC CORR    \n", e->alpha[0],
                     e->alpha[1], e->alpha[2], e->alpha[3]);
            stre2d(l);
            x->add("%s", l);
            snprintf(l, sizeof(l), "BDSB  %12.4lE %12.4lE %12.4lE %12.4lE   IONOSPHERIC CORR    \n", e->beita[0],
                     e->beita[1], e->beita[2], e->beita[3]);
            stre2d(l);
            x->add("%s", l);
        }
        x->add("%60sEND OF HEADER       \n", "");
    }
    pCOrbit o = &pRecUsr->Orbit;
    // The record's week is a BDS week and the orbit's weeks are GPS weeks, so it is converted for
    // the comparison only: BDS 944 matches GPS 2300. The increment and the printed week stay in
    // the BDS count.
    if (o->m_iFirstWeek + 1 == o->m_iWeek && BdsWeekToGpsWeek(e->week) == o->m_iFirstWeek && e->toc < 60 &&
        e->toe < 60)
        e->week++;
    HMS h;
    HMS_WEEK(BdsWeekToGpsWeek(e->week), e->toc, &h); // the date in BDS time
    first_line(x, v3, 'C', e->ID, &h, e->af0, e->af1, e->af2);
    line4(x, v3, e->iode, e->Crs, e->deltan, e->Ms0);
    line4(x, v3, e->Cuc, e->es, e->Cus, e->roota);
    line4(x, v3, e->toe, e->Cic, e->omega0, e->Cis);
    line4(x, v3, e->i0, e->Crc, e->ws, e->omegaot);
    line4(x, v3, e->itoet, 0, e->week, 0);
    // Version 3.02 puts both group delays on one line and moves iodc to the last; 2.10 keeps the
    // GPS arrangement, with tgd2 in the last line.
    if (v3) {
        line4(x, v3, e->ura_m, e->bHealth, e->tgd, e->tgd2);
        line4(x, v3, e->tow, e->iodc, 0, 0);
    } else {
        line4(x, v3, e->ura_m, e->bHealth, e->tgd, e->iodc);
        line4(x, v3, e->tow, 0, e->tgd2, 0);
    }
    StorageEphemeris2FileBuffer(&pRecUsr->bd2.TmpBuf, x->buf, (uint32_t)x->n);
    delete x;
}

void OutRinexGlonassEphemeris(struct tag_RecordConfig_Parameter *pRecUsr, ServerGloEphemeris *g)
{
    if (pRecUsr == NULL || g == NULL)
        return;
    int v3;
    char version[21];
    NavText *x = new NavText();
    if (nav_first(pRecUsr, &pRecUsr->RinexFileHead.bGlofirst, &v3, version))
        header(x, version,
               v3 ? "N: GNSS NAV DATA    R: GLONASS          " : "G: GLONASS NAV DATA                     ");
    HMS h;
    HMS_WEEK(g->uRefWeek, g->dRefTime, &h);
    // Message frame time: 3.02 counts it in seconds of the UTC week (tk plus
    // the day), 2.10 in seconds of the UTC day.
    double tk = g->dwTk;
    // The day of the reference time is added to tk, then corrected when the two straddle midnight.
    // With dRefTime 87300 (Monday 00:15) and dwTk 85500 (23:45), the sum 171900 is over 12 hours
    // ahead, so a day comes off and leaves 85500. On Sunday at 00:15 the same step gives -900,
    // which wraps to 603900.
    if (v3) {
        double day = floor(g->dRefTime / 86400.0) * 86400.0;
        tk += day;
        if (tk > g->dRefTime + 43200)
            tk -= 86400;
        if (tk < 0)
            tk += 604800;
    }
    // RINEX wants the clock bias with its sign reversed, hence -tau beside an unchanged gamma.
    first_line(x, v3, 'R', g->uSloto, &h, -g->tau, g->gamma, tk);
    line4(x, v3, g->x, g->vx, g->ax, g->dwHealth);
    line4(x, v3, g->y, g->vy, g->ay, g->iFreqNumber);
    line4(x, v3, g->z, g->vz, g->az, g->dwAge);
    StorageEphemeris2FileBuffer(&pRecUsr->glo.TmpBuf, x->buf, (uint32_t)x->n);
    delete x;
}

double GetSisaMeter(uint8_t n)
{
    // The index maps to metres in four ranges of growing step that meet at their ends: 50 gives
    // 0.50, 60 gives 0.70, 75 gives 1.00, 100 gives 2.00 and 125 gives 6.00. From 126 on there is
    // no accuracy, shown as -1.
    if (n < 50)
        return n * 0.01;
    if (n < 75)
        return 0.5 + (n - 50) * 0.02;
    if (n < 100)
        return 1.0 + (n - 75) * 0.04;
    if (n < 126)
        return 2.0 + (n - 100) * 0.16;
    return -1.0;
}

// The week in which t lies within half a week of the frame time.
static int near_week(int frame_week, double frame_t, double t)
{
    // With a frame at second 10 of week 2300, a t of 604000 is nearly a week ahead and so belongs
    // to 2299. A difference of exactly half a week keeps the frame's week.
    if (t - frame_t > 302400)
        return frame_week - 1;
    if (frame_t - t > 302400)
        return frame_week + 1;
    return frame_week;
}

void OutRenixGalEphemeris(struct tag_RecordConfig_Parameter *pRecUsr, GalileoEphemeris *g)
{
    if (pRecUsr == NULL || g == NULL)
        return;
    int v3;
    char version[21];
    NavText *x = new NavText();
    if (nav_first(pRecUsr, &pRecUsr->RinexFileHead.bGalfirst, &v3, version))
        header(x, version,
               v3 ? "N: GNSS NAV DATA    E: GALILEO          " : "E: GALILEO NAV DATA                     ");
    pCOrbit o = &pRecUsr->Orbit;
    // The clock terms must come from one message type as a set; the I/NAV set is taken when it was
    // received, otherwise the F/NAV set.
    int inav = g->INAVReceived == 1;
    double t0c = inav ? g->INAVT0c : g->FNAVT0c;
    double af0 = inav ? g->INAVAf0 : g->FNAVAf0, af1 = inav ? g->INAVAf1 : g->FNAVAf1,
           af2 = inav ? g->INAVAf2 : g->FNAVAf2;
    // The log has no week of its own, so toe and toc are each placed by the frame time. Near a
    // week change they can fall in different weeks: the date uses toc's, the data line toe's.
    int toe_week = near_week(o->m_iWeek, o->m_seconds, g->T0e);
    int toc_week = near_week(o->m_iWeek, o->m_seconds, t0c);
    HMS h;
    HMS_WEEK(toc_week, t0c, &h);
    first_line(x, v3, 'E', g->SatID, &h, af0, af1, af2);
    line4(x, v3, g->IODNav, g->Crs, g->DeltaN, g->M0);
    line4(x, v3, g->Cuc, g->Ecc, g->Cus, g->RootA);
    line4(x, v3, g->T0e, g->Cic, g->Omega0, g->Cis);
    line4(x, v3, g->I0, g->Crc, g->Omega, g->OmegaDot);
    // Data sources: the I/NAV clock (E1-B, E5b, bit 9) or the F/NAV one (E5a,
    // bit 8), as printed.
    int sources = inav ? 1 | 4 | 512 : 2 | 256;
    line4(x, v3, g->IDot, sources, toe_week, 0);
    // Each signal takes three bits, the validity flag lowest and its two health bits above: E1-B
    // from bit 0, E5a from bit 3, E5b from bit 6. E5aDVS 1 with E5aHealth 2 gives 8 + 32 = 40. A
    // message type that was not received leaves its bits at 0.
    int health = 0;
    if (inav) {
        health |= (g->E1BDVS == 1 ? 1 : 0) | (g->E1BHealth & 1 ? 2 : 0) | (g->E1BHealth & 2 ? 4 : 0);
        health |= (g->E5bDVS == 1 ? 64 : 0) | (g->E5bHealth & 1 ? 128 : 0) | (g->E5bHealth & 2 ? 256 : 0);
    }
    if (g->FNAVReceived == 1)
        health |= (g->E5aDVS == 1 ? 8 : 0) | (g->E5aHealth & 1 ? 16 : 0) | (g->E5aHealth & 2 ? 32 : 0);
    line4(x, v3, GetSisaMeter(g->SISA), health, g->E1E5aBGD, g->E1E5bBGD);
    line4(x, v3, 999900000, 0, 0, 0);
    StorageEphemeris2FileBuffer(&pRecUsr->gal.TmpBuf, x->buf, (uint32_t)x->n);
    delete x;
}
