// Record user 1 set up for RINEX output: the configuration the headers read,
// the observation store filled satellite by satellite, and the staged text.
#ifndef VINTO_TEST_OBS_FIXTURE_H
#define VINTO_TEST_OBS_FIXTURE_H

#include <string>

#include "core/device.h"
#include "record/rinex/obsout.h"
#include "record_fixture.h"

struct Sat {
    int id;
    double r1, l1, d1;
    int sn1;
    double p2 = 0, l2 = 0, d2 = 0;
    int sn2 = 0;
    double r5 = 0, l5 = 0, d5 = 0;
    int sn5 = 0;
    int lock = 500;
};

class ObsSuite : public RecordSuite {
public:
    void SetUp() override
    {
        RecordSuite::SetUp();
        pReceiverConfig c = OrvaneConfig.para;
        memset(c->SerialNum, 0, sizeof(c->SerialNum));
        memcpy(c->SerialNum, "SIM0000001", 10);
        memset(c->HWVersion, 0, sizeof(c->HWVersion));
        memcpy(c->HWVersion, "S415", 4);
        dev_detect();
        memset(&c->RinexHeader, 0, sizeof(c->RinexHeader));
        snprintf(c->RinexHeader.ObserverName, sizeof(c->RinexHeader.ObserverName), "OBSERVER");
        snprintf(c->RinexHeader.AgencyName, sizeof(c->RinexHeader.AgencyName), "AGENCY");
        memset(&c->Antenna, 0, sizeof(c->Antenna));
        snprintf(c->Antenna.CurAntType, sizeof(c->Antenna.CurAntType), "ANT-X");
        c->Antenna.High = 1.8f;
        c->Antenna.MeasurementType = 1;
        c->GPSEnable = c->GLOEnable = c->BDEnable = c->GALEnable = 1;
        memset(dir_file, 0, sizeof(dir_file));
        snprintf(dir_file, sizeof(dir_file), "STATION");
        set_bestpos(0, 0, 0);
        Version(1);
    }
    // Header parameters reloaded for version 2.10 (v = 0) or 3.02 (v = 1), at
    // one epoch a second.
    static void Version(int v, int8_t rate = -1)
    {
        Conf(1)->FileType = v == 0 ? FILE_RINEX2 : FILE_RINEX;
        Conf(1)->RecDSPara.EPH[0].Interval = rate;
        Storage_GetRinexFileHeadPara(RECUSR1, &RecUsr[0]);
        CObsFile_Init(&RecUsr[0].ObsFile);
        InitObsData(&RecUsr[0].ObsFile);
        RecUsr[0].obs.TmpBuf.WriteIndex = 0;
    }
    static void Store(const std::vector<Sat> &sats, int week = 2400)
    {
        CObsFile *o = &RecUsr[0].ObsFile;
        InitObsData(o);
        o->m_iWeek = week;
        o->m_wObsVersion = 5500;
        int p = 0;
        for (const Sat &s : sats) {
            o->m_pcID[p++] = (BYTE)s.id;
            o->m_pdR[s.id] = s.r1;
            o->m_pdL0[s.id] = s.l1;
            o->m_pdDoppler1[s.id] = s.d1;
            o->m_pbSN1[s.id] = (BYTE)s.sn1;
            o->m_pdP2[s.id] = s.p2;
            o->m_pdL2[s.id] = s.l2;
            o->m_pdDoppler2[s.id] = s.d2;
            o->m_pbSN2[s.id] = (BYTE)s.sn2;
            o->m_pdR5[s.id] = s.r5;
            o->m_pdL5[s.id] = s.l5;
            o->m_pdDoppler5[s.id] = s.d5;
            o->m_pbSN5[s.id] = (BYTE)s.sn5;
            o->m_pwLock1[s.id] = o->m_pwLock2[s.id] = o->m_pwLock5[s.id] = (WORD)s.lock;
        }
    }
    // The text staged for the observation file since the last call.
    static std::string Take()
    {
        RinexTmpBuf &t = RecUsr[0].obs.TmpBuf;
        std::string s((const char *)t.Buffer, t.WriteIndex);
        t.WriteIndex = 0;
        return s;
    }
    static std::string TakeMet()
    {
        RinexTmpBuf &t = RecUsr[0].met.TmpBuf;
        std::string s((const char *)t.Buffer, t.WriteIndex);
        t.WriteIndex = 0;
        return s;
    }
};

#endif
