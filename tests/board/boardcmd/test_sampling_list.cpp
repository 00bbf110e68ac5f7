// The log-request sampling list across rebuilds: what the streams of the
// configuration need on the board's second port, merged at the fastest rate,
// ends up as the board's log table, and a log leaves the board only when no
// stream needs it any more.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "board/boardcmd.h"
#include "config_fixture.h"
#include "plat_clock.h"

namespace {

using Table = std::map<std::string, std::string>;

class SamplingList : public ConfigTest {
protected:
    // One rebuild, as the main loop runs it after a data-stream change.
    void Rebuild() { ASSERT_EQ(MsgSampleCtrlInfoUpdate(&MsgCtrlList, &OrvaneConfig, 0), 0); }

    static const MsgSampleCtrl *Element(List *list, uint16_t id)
    {
        ListElmt *e = MsgSampleCtrlInfoFind(list, id);
        return e == NULL ? NULL : (const MsgSampleCtrl *)list_data(e);
    }
};

TEST_F(SamplingList, FastestRateWinsAndTheLastUserUnlogsOrLeavesTheReceiversOwnRate)
{
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, NMEA_DS_TYPE, {{218, 1, 1}});
    SetTrans(&cfg()->TCP[1].TCPDSPara, 1, NMEA_DS_TYPE, {{218, 5, 1}});
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpgga", "ontime 0.20"}}));
    EXPECT_EQ(list_size(&MsgCtrlList), 1);

    cfg()->TCP[1].TCPDSPara.Switch.Enable = 0;
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpgga", "ontime 1.00"}}));

    // The last user gone: GGA, which the receiver itself needs, goes back to
    // its own once a second instead of being unlogged.
    cfg()->TCP[0].TCPDSPara.Switch.Enable = 0;
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpgga", "ontime 1.00"}}));
    EXPECT_EQ(list_size(&MsgCtrlList), 0);

    // So does RMC, which keeps the time record; any other message is unlogged.
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, NMEA_DS_TYPE, {{225, 5, 1}, {223, 1, 1}});
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpgga", "ontime 1.00"}, {"gprmc", "ontime 0.20"}, {"gpgsv", "ontime 1.00"}}));
    cfg()->TCP[0].TCPDSPara.Switch.Enable = 0;
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpgga", "ontime 1.00"}, {"gprmc", "ontime 1.00"}}));
    EXPECT_EQ(list_size(&MsgCtrlList), 0);

    // Between passes every element is reset, and only logs still wanted stay.
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, NMEA_DS_TYPE, {{218, 1, 1}, {223, -5, 1}, {225, 1, 0}});
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpgga", "ontime 1.00"}, {"gprmc", "ontime 1.00"}, {"gpgsv", "ontime 5.00"}}));
    for (ListElmt *e = list_head(&MsgCtrlList); e != NULL; e = list_next(e)) {
        const MsgSampleCtrl *s = (const MsgSampleCtrl *)list_data(e);
        EXPECT_EQ(s->Count, 0);
        EXPECT_EQ(s->Interval, -128);
    }
}

TEST_F(SamplingList, SystemStreamStaysWhateverTheOtherStreamsDo)
{
    SetRows(cfg()->SystemDSPara.System, SYS_MAX_NUM, {{218, -1, 1}, {227, -1, 1}});
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, NMEA_DS_TYPE, {{218, 5, 1}});
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpgga", "ontime 0.20"}, {"gpzda", "ontime 1.00"}}));

    cfg()->TCP[0].TCPDSPara.Switch.Enable = 0;
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpgga", "ontime 1.00"}, {"gpzda", "ontime 1.00"}}));
}

TEST_F(SamplingList, OnChangeLosesToAnyPeriodAndStationForms)
{
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, RTCM32_DS_TYPE, {{1005, -128, 1}, {1074, 1, 1}, {1094, -128, 1}});
    SetDiff(&cfg()->NtripServerUsr.ServerDSPara, 1, RTCM32_DS_TYPE, {{1005, -10, 1}});
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"rtcm1005b", "ontime 10.00"},
                                   {"rtcm1074b", "ontime 1.00"},
                                   {"rtcm1094b", "ontime 3 1"}}));

    cfg()->NtripServerUsr.ServerDSPara.Switch.Enable = 0;
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"rtcm1005b", "ontime 3 2"},
                                   {"rtcm1074b", "ontime 1.00"},
                                   {"rtcm1094b", "ontime 3 1"}}));
}

TEST_F(SamplingList, RequestsAreCountedPerStreamEntry)
{
    List list;
    list_init(&list, NULL);
    SetRows(cfg()->SystemDSPara.System, SYS_MAX_NUM, {{218, -1, 1}, {227, -1, 1}});
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, NMEA_DS_TYPE, {{218, 1, 1}});
    ASSERT_EQ(CreateMsgSampleCtrlInfoList(&list, &OrvaneConfig), 0);
    ASSERT_NE(Element(&list, 218), nullptr);
    EXPECT_EQ(Element(&list, 218)->Count, 2);
    EXPECT_EQ(Element(&list, 218)->Interval, 1);
    EXPECT_EQ(Element(&list, 227)->Count, 1);
    // In the order first requested: the TCP link before the system stream.
    EXPECT_EQ(((const MsgSampleCtrl *)list_data(list_head(&list)))->MsgID, 218);

    EXPECT_EQ(CreateMsgSampleCtrlInfoList(NULL, &OrvaneConfig), -1);
    EXPECT_EQ(CreateMsgSampleCtrlInfoList(&list, NULL), -1);
    MsgSampleCtrlInfoResetting(&list);
    MsgSampleCtrlInfoExecute(&list);
    EXPECT_EQ(list_size(&list), 0);
}

TEST_F(SamplingList, StreamsWithoutAnActiveGroupContributeNothing)
{
    // Switched off; a type the record has not got; the serial ports are not
    // part of the list at all.
    SetTrans(&cfg()->TCP[0].TCPDSPara, 0, NMEA_DS_TYPE, {{218, 1, 1}});
    SetTrans(&cfg()->TCP[1].TCPDSPara, 1, 11, {{218, 1, 1}});
    SetDiff(&cfg()->NtripServerUsr.ServerDSPara, 1, NMEA_DS_TYPE, {});
    cfg()->NtripServerUsr.ServerDSPara.RTCM23[0].MsgID = 1;
    cfg()->NtripServerUsr.ServerDSPara.RTCM23[0].Available = 1;
    SetTrans(&cfg()->COM[0].COMDSPara, 1, NMEA_DS_TYPE, {{225, 1, 1}});
    SetRecord(&cfg()->RecConf[0].RecDSPara, 1, NMEA_DS_TYPE, {});
    cfg()->RecConf[0].RecMode = AUTO_REC;
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table());
    EXPECT_TRUE(BoardWrites().empty());

    uint8_t n = 99;
    EXPECT_EQ(GetCOMOrTCPEnableTransDSMsgPointer(NULL, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetRecordEnableTransDSMsgPointer(&cfg()->RecConf[0].RecDSPara, &n), nullptr);
    cfg()->RecConf[0].RecDSPara.Switch.Type = CUSTOM_DS_TYPE;
    EXPECT_EQ(GetRecordEnableTransDSMsgPointer(&cfg()->RecConf[0].RecDSPara, &n),
              cfg()->RecConf[0].RecDSPara.Custom);
    EXPECT_EQ(n, CUSTOM_MAX_NUM);
}

TEST_F(SamplingList, RecordUsersContributeWhileRecordingOrAutomatic)
{
    SetRecord(&cfg()->RecConf[0].RecDSPara, 1, EPH_DS_TYPE, {{712, -128, 1}});
    SetRecord(&cfg()->RecConf[1].RecDSPara, 1, EPH_DS_TYPE, {{723, -128, 1}});
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table()) << "manual and not recording";

    SetRecordingState(1, 1);
    cfg()->RecConf[1].RecMode = AUTO_REC;
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gpsephemb", "onchanged"}, {"gloephemerisb", "onchanged"}}));

    SetRecordingState(1, 0);
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"gloephemerisb", "onchanged"}}));
}

// Messages 18 and 19 are one board log, and so are 1122 and 1177: one of a pair
// leaving must not stop the log the other still needs, whatever the order.
TEST_F(SamplingList, SharedBoardLogStaysWhileEitherOfThePairIsWanted)
{
    struct PairCase {
        uint16_t stays, leaves;
        int8_t stays_interval, leaves_interval;
        const char *name;
        const char *together;
        const char *alone;
    } cases[] = {
        {18, 19, -5, 1, "rtcm1819b", "ontime 1.00", "ontime 5.00"},
        {19, 18, 1, -5, "rtcm1819b", "ontime 1.00", "ontime 1.00"},
        {1177, 1122, 1, -10, "galephemerisb", "ontime 1.00", "ontime 1.00"},
        {1122, 1177, -10, 1, "galephemerisb", "ontime 1.00", "onchanged"},
        {1177, 1122, -128, -10, "galephemerisb", "onchanged", "onchanged"},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.stays) + " stays, " + std::to_string(c.leaves) + " leaves");
        SetUp();
        uint8_t type = c.stays < 100 ? RTCM23_DS_TYPE : EPH_DS_TYPE;
        SetTrans(&cfg()->TCP[0].TCPDSPara, 1, type, {{c.stays, c.stays_interval, 1}});
        SetTrans(&cfg()->TCP[1].TCPDSPara, 1, type, {{c.leaves, c.leaves_interval, 1}});
        Rebuild();
        EXPECT_EQ(BoardPort2(), Table({{c.name, c.together}}));

        cfg()->TCP[1].TCPDSPara.Switch.Enable = 0;
        Rebuild();
        EXPECT_EQ(BoardPort2(), Table({{c.name, c.alone}}));

        cfg()->TCP[0].TCPDSPara.Switch.Enable = 0;
        Rebuild();
        EXPECT_EQ(BoardPort2(), Table());
        EXPECT_EQ(list_size(&MsgCtrlList), 0);
        TearDown();
    }
}

TEST_F(SamplingList, RecorderLogSetGoesThroughTheMerge)
{
    RecFileConfig rec;
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec);
    rec.RecDSPara.EPH[0].Interval = 5;
    SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &rec);
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, EPH_DS_TYPE, {{140, 1, 1}, {412, -128, 1}});
    Rebuild();
    EXPECT_EQ(BoardPort2(), Table({{"rangecmpb", "ontime 1.00"}, {"bd2rawephemb", "onchanged"}}));

    EXPECT_EQ(SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE), 0);
    EXPECT_EQ(BoardPort2(), Table({{"rangecmpb", "ontime 0.20"},
                                   {"bd2rawephemb", "onchanged"},
                                   {"rawephemb", "onchanged"},
                                   {"glorawephemb", "onchanged"},
                                   {"galephemerisb", "onchanged"}}));

    // A data-stream rebuild while recording keeps the recorder's logs.
    Rebuild();
    EXPECT_EQ(BoardPort2().size(), 5u);

    // Stopping the recording leaves what the TCP link still needs, at its rate.
    EXPECT_EQ(SendLogRecordCommandToOEMBoard(UNLOG_CMD_TYPE), 0);
    EXPECT_EQ(BoardPort2(), Table({{"rangecmpb", "ontime 1.00"}, {"bd2rawephemb", "onchanged"}}));

    // Without any other user the recorder's logs leave the board entirely, and
    // the solution rate goes back down with the compressed ranges.
    rec.RecDSPara.EPH[0].Interval = 10;
    SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &rec);
    cfg()->TCP[0].TCPDSPara.Switch.Enable = 0;
    SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE);
    EXPECT_EQ(BoardPort2()["rangecmpb"], "ontime 0.10");
    EXPECT_EQ(model.pvtfreq, 10);
    EXPECT_EQ(model.rtkfreq, 10);
    SendLogRecordCommandToOEMBoard(UNLOG_CMD_TYPE);
    EXPECT_EQ(BoardPort2(), Table());
    EXPECT_EQ(model.pvtfreq, 5);
    EXPECT_EQ(model.rtkfreq, 5);

    // Any other command type changes nothing.
    EXPECT_EQ(SendLogRecordCommandToOEMBoard(2), 0);
    EXPECT_TRUE(BoardWrites().empty());
}

// Settings that hold no rate (a configuration that never had one) ask for the
// range log at the default rate, one a second, never at a period of 0 s, which
// the board refuses.
TEST_F(SamplingList, RecorderLogSetWithoutRateAsksForTheDefault)
{
    RecFileConfig rec;
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec);
    rec.RecDSPara.EPH[0].Interval = 0;
    SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &rec);
    EXPECT_EQ(SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE), 0);
    EXPECT_EQ(BoardPort2()["rangecmpb"], "ontime 1.00");
    for (const std::string &w : BoardWrites())
        EXPECT_EQ(w.find("ontime 0.00"), std::string::npos) << w;
}

TEST_F(SamplingList, SendingPausesHalfAMillisecondPerElement)
{
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, NMEA_DS_TYPE,
             {{218, 1, 1}, {219, 1, 1}, {221, 1, 1}, {223, 1, 1}, {225, 1, 1}, {226, 1, 1}});
    uint64_t t0 = plat_monotonic_ms();
    Rebuild();
    EXPECT_EQ(plat_monotonic_ms() - t0, 3u);
}

// The main loop rebuilds the list while a controller command starts and stops
// recording on another thread: passes never interleave, and the board ends with
// exactly what the streams and the recorder need.
TEST_F(SamplingList, RebuildsAndRecorderRequestsFromTwoThreads)
{
    SetTrans(&cfg()->TCP[0].TCPDSPara, 1, EPH_DS_TYPE, {{140, 1, 1}, {712, -128, 1}});
    RecFileConfig rec;
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec);
    rec.RecDSPara.EPH[0].Interval = 1;
    SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &rec);

    std::thread loop([] {
        for (int i = 0; i < 40; i++)
            MsgSampleCtrlInfoUpdate(&MsgCtrlList, &OrvaneConfig, 0);
    });
    std::thread commands([] {
        for (int i = 0; i < 40; i++)
            SendLogRecordCommandToOEMBoard(i % 2 == 0 ? UNLOG_CMD_TYPE : LOG_CMD_TYPE);
    });
    loop.join();
    commands.join();

    EXPECT_EQ(BoardPort2(), Table({{"rangecmpb", "ontime 1.00"},
                                   {"gpsephemb", "onchanged"},
                                   {"bd2rawephemb", "onchanged"},
                                   {"rawephemb", "onchanged"},
                                   {"glorawephemb", "onchanged"},
                                   {"galephemerisb", "onchanged"}}));
    EXPECT_EQ(list_size(&MsgCtrlList), 6);
}

} // namespace
