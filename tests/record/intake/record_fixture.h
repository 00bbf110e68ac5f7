// Shared set-up of the recording tests: the shared records in a private root,
// record user 1 initialised, a fix in the GGA record, and board frames.
#ifndef VINTO_TEST_RECORD_FIXTURE_H
#define VINTO_TEST_RECORD_FIXTURE_H

#include <string.h>

#include "board/gnssframe.h"
#include "core/monitor.h"
#include "frame_encoders.h"
#include "record/record.h"
#include "records_suite.h"

class RecordSuite : public RecordsSuite {
public:
    void SetUp() override
    {
        pRecordConfig u = &RecUsr[0];
        u->RecUsrNum = RECUSR1;
        Storage_InitRecordConfigPara(u);
        Storage_InitRinexStorageBuf(u);
        RecUsr[1].RecUsrNum = RECUSR2;
        Storage_InitRecordConfigPara(&RecUsr[1]);
        SetFix(4, 12);
        pRecFileConfig c = Conf(1);
        memset(c, 0, sizeof(*c));
        c->FileType = FILE_VMB;
        c->RecCircular = 1;
        c->RecMaxSpace = 1000;
        c->RecFreeSpace = 1000;
        c->RecDSPara.Switch.Type = 1; // the custom group
        SetRangeInterval(1);
        uint8_t on = 1;
        SetMonitorParaToShareMemory(ENTRY_REC1_STATE, &on);
    }
    static pRecFileConfig Conf(int n) { return &OrvaneConfig.para->RecConf[n - 1]; }
    static void SetRangeInterval(int8_t iv, int row = 3)
    {
        pRecFileConfig c = Conf(1);
        memset(c->RecDSPara.Custom, 0, sizeof(c->RecDSPara.Custom));
        c->RecDSPara.Custom[0].MsgID = 41;
        c->RecDSPara.Custom[0].Interval = -128;
        c->RecDSPara.Custom[row].MsgID = 140;
        c->RecDSPara.Custom[row].Interval = iv;
    }
    static void SetFix(uint8_t fix, uint16_t sats)
    {
        GGAInfo g;
        memset(&g, 0, sizeof(g));
        g.fix_status = fix;
        g.fix_satellite = sats;
        SetGNSSInfoToShareMemory(ENTRY_GGA, &g);
    }
    // A board frame of id with a body of n bytes (filled with seed) at GPS ms.
    static BinaryMsg Frame(uint16_t id, uint32_t ms, size_t n = 20, uint8_t seed = 0)
    {
        Bytes body(n);
        for (size_t i = 0; i < n; i++)
            body[i] = (uint8_t)(seed + i);
        Bytes f = enc_binary(id, body, 2300, ms);
        BinaryMsg m;
        memset(&m, 0, sizeof(m));
        memcpy(m.msg, f.data(), f.size());
        m.header.msg_id = id;
        m.header.t_len = (uint16_t)f.size();
        m.header.h_len = 28;
        m.header.msg_len = (uint16_t)n;
        return m;
    }
    static BinaryBuf &Half(int f) { return f == 1 ? RecUsr[0].vmb.Buf1 : RecUsr[0].vmb.Buf2; }
};

#endif
