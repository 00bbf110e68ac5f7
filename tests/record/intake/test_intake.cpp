// Frame intake: which frames a record user keeps, at which rate, and how they
// land in the raw double buffer and then in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>

#include "controller/btreply.h"
#include "record_fixture.h"

namespace {

struct RateCase {
    int8_t interval;
    uint32_t ms;
    int kept;
};

// The rate rule alone, against the epochs each rate names.
TEST(RangeRate, EpochsOfEachRate)
{
    const RateCase cases[] = {
        {5, 0, 1},       {5, 200, 1},       {5, 400, 1},     {5, 100, 0},     {5, 201, 0},
        {5, 50, 0},      {-30, 30000, 1},   {-30, 60000, 1}, {-30, 1000, 0},  {-30, 29000, 0},
        {3, 0, 1},       {3, 333, 1},       {3, 334, 1},     {3, 667, 1},     {3, 666, 1},
        {3, 500, 0},     {3, 100, 0},       {3, 330, 0},     {0, 0, 0},       {0, 1000, 0},
        {-128, 50, 1},   {-128, 1234, 1},   {1, 1000, 1},    {1, 500, 0},     {20, 50, 1},
        {20, 75, 0},     {10, 604799900, 1}, {-1, 604799000, 1}, {-1, 604799500, 0},
    };
    for (const RateCase &c : cases)
        EXPECT_EQ(Record_RangeRateSelect(c.interval, c.ms), c.kept)
            << "interval " << (int)c.interval << " ms " << c.ms;
}

// Counts range frames kept over one minute of board epochs at hz a second
// (time stamps rounded to the millisecond, as the board gives them).
static int kept_in_a_minute(int hz)
{
    int n = 0;
    for (int k = 0; k < 60 * hz; k++) {
        uint32_t ms = (uint32_t)((k * 1000.0) / hz + 0.5);
        BinaryMsg m = RecordSuite::Frame(140, ms);
        if (Record_RawData(&m, &OrvaneConfig.para->RecConf[0], &RecUsr[0], 1) == 1)
            n++;
    }
    return n;
}

class IntakeTest : public RecordSuite {};

TEST_F(IntakeTest, RangeFramesFollowTheRateTableAndEphemeridesPass)
{
    RecUsr[0].StaticRecStatus.CurRecState = 1;
    const struct {
        int8_t interval;
        int board_hz;
        int per_minute;
    } table[] = {{5, 20, 300}, {-30, 20, 2}, {3, 3, 180}, {3, 6, 180}, {20, 20, 1200},
                 {-128, 20, 1200}, {-128, 1, 60}, {1, 10, 60}, {0, 20, 0}};
    for (auto &t : table) {
        SetRangeInterval(t.interval);
        Storage_InitRecordConfigPara(&RecUsr[0]);
        RecUsr[0].StaticRecStatus.CurRecState = 1;
        EXPECT_EQ(kept_in_a_minute(t.board_hz), t.per_minute) << (int)t.interval << " at " << t.board_hz;
    }
    // With range frames off, ephemerides are still kept.
    BinaryMsg eph = Frame(41, 123);
    EXPECT_EQ(Record_RawData(&eph, Conf(1), &RecUsr[0], 1), 1);
    // The ephemeris group is used when the switch names it.
    Conf(1)->RecDSPara.Switch.Type = 2;
    Conf(1)->RecDSPara.EPH[0].MsgID = 140;
    Conf(1)->RecDSPara.EPH[0].Interval = 1;
    BinaryMsg r = Frame(140, 1500);
    EXPECT_EQ(Record_RawData(&r, Conf(1), &RecUsr[0], 1), -1);
    r = Frame(140, 2000);
    EXPECT_EQ(Record_RawData(&r, Conf(1), &RecUsr[0], 1), 1);
}

TEST_F(IntakeTest, OnlyTheRecordedIdsLandByteForByteInOrder)
{
    RecUsr[0].StaticRecStatus.CurRecState = 1;
    SetRangeInterval(-128);
    Bytes expect;
    const uint16_t ids[] = {41, 42, 71, 72, 140, 43, 412, 712, 723, 792, 911, 1122, 1177, 1322,
                            1432, 2364, 2365, 1874, 8, 0};
    const uint16_t kept[] = {41, 71, 72, 140, 412, 712, 723, 792, 1122, 1177, 1322, 1432};
    uint8_t seed = 0;
    for (uint16_t id : ids) {
        BinaryMsg m = Frame(id, 1000, 13 + seed, seed);
        seed++;
        ASSERT_EQ(Record_RawDataHandle(&m), 0);
        if (std::find(std::begin(kept), std::end(kept), id) != std::end(kept))
            expect.insert(expect.end(), m.msg, m.msg + m.header.t_len);
    }
    BinaryBuf &b = Half(1);
    ASSERT_EQ(b.w_index, expect.size());
    EXPECT_EQ(0, memcmp(b.Buffer, expect.data(), expect.size()));
    EXPECT_EQ(Half(2).w_index, 0u);
}

TEST_F(IntakeTest, NothingIsKeptWithoutAFixOrBeforeTheFilesOpen)
{
    BinaryMsg m = Frame(41, 0);
    Record_RawDataHandle(&m); // user on, files never opened
    EXPECT_EQ(Half(1).w_index, 0u);
    RecUsr[0].StaticRecStatus.CurRecState = 1;
    SetFix(0, 12);
    Record_RawDataHandle(&m);
    EXPECT_EQ(Half(1).w_index, 0u);
    SetFix(1, 12);
    Record_RawDataHandle(&m);
    EXPECT_EQ(Half(1).w_index, m.header.t_len);
}

TEST_F(IntakeTest, SecondUserIsFilteredButStoresNothing)
{
    uint8_t on = 1, off = 0;
    SetMonitorParaToShareMemory(ENTRY_REC1_STATE, &off);
    SetMonitorParaToShareMemory(ENTRY_REC2_STATE, &on);
    *Conf(2) = *Conf(1);
    setRecvRangecmpbFlag(0);
    BinaryMsg m = Frame(140, 1000);
    Record_RawDataHandle(&m);
    EXPECT_EQ(getRecvRangecmpbFlag(), 1); // its range frames count for the watchdog
    EXPECT_EQ(RecUsr[1].vmb.Buf1.w_index, 0u);
    SetMonitorParaToShareMemory(ENTRY_REC2_STATE, &off);
}

// A frame that exactly fills a half is stored whole; the next one finds it full
// until the writer has taken it, and then goes to the other half.
TEST_F(IntakeTest, ExactFillThenTheOtherHalf)
{
    RecUsr[0].StaticRecStatus.CurRecState = 1;
    const size_t frame = 32 + 4064; // 4096 bytes with header and CRC
    int frames = RINEX_BUF_LENGTH / 4096;
    for (int i = 0; i < frames; i++) {
        BinaryMsg m = Frame(41, 0, frame - 32, (uint8_t)i);
        ASSERT_EQ(m.header.t_len, 4096);
        ASSERT_EQ(Record_RawData(&m, Conf(1), &RecUsr[0], 1), 1) << i;
    }
    EXPECT_EQ(Half(1).w_index, (uint32_t)RINEX_BUF_LENGTH);
    BinaryMsg extra = Frame(41, 0, 16, 0xAA);
    EXPECT_EQ(Record_RawData(&extra, Conf(1), &RecUsr[0], 1), 0);
    EXPECT_EQ(Half(1).w_index, (uint32_t)RINEX_BUF_LENGTH);

    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    RecUsr[0].vmb.fp = fp;
    Storage_WriteVMBBinexDataToFile(&RecUsr[0], 1, 0);
    EXPECT_EQ(ftell(fp), (long)RINEX_BUF_LENGTH);
    EXPECT_EQ(RecUsr[0].vmb.w_flag.load(), 2);
    EXPECT_EQ(Half(1).w_index, 0u);
    EXPECT_EQ(Record_RawData(&extra, Conf(1), &RecUsr[0], 1), 1);
    EXPECT_EQ(Half(2).w_index, extra.header.t_len);
    RecUsr[0].vmb.fp = nullptr;
    fclose(fp);
}

// Below the threshold nothing is written; the used bytes lower the free space
// of the user and of the card.
TEST_F(IntakeTest, FlushThresholdAndFreeSpace)
{
    RecUsr[0].StaticRecStatus.CurRecState = 1;
    FILE *fp = tmpfile();
    RecUsr[0].vmb.fp = fp;
    float card = 500;
    SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &card);
    BinaryMsg m = Frame(41, 0, 4064, 1);
    while (Half(1).w_index + 4096 < REC_FLUSH_THRESHOLD) {
        ASSERT_EQ(Record_RawData(&m, Conf(1), &RecUsr[0], 1), 1);
    }
    Storage_WriteVMBBinexDataToFile(&RecUsr[0], 1, 0);
    EXPECT_EQ(ftell(fp), 0);
    Record_RawData(&m, Conf(1), &RecUsr[0], 1);
    uint32_t held = Half(1).w_index;
    ASSERT_GE(held, (uint32_t)REC_FLUSH_THRESHOLD);
    Storage_WriteVMBBinexDataToFile(&RecUsr[0], 1, 1);
    EXPECT_EQ(ftell(fp), (long)held);
    EXPECT_EQ(RecUsr[0].oFileExistFlag.load(), 1);
    EXPECT_NEAR(GetReceiverRecConfFreeSpace(1), 1000.0f - held / 1048576.0f, 1e-3);
    GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &card);
    EXPECT_NEAR(card, 500.0f - held / 1048576.0f, 1e-3);
    RecUsr[0].vmb.fp = nullptr;
    fclose(fp);
}

// A card that refuses the data: nothing counts as used and the controller
// hears of it. A full card stops every recording (deleting old records frees
// only the budget); another failure stops only a recording without circular
// deletion.
TEST_F(IntakeTest, CardWriteFailureIsReportedNotCounted)
{
    const struct {
        const char *file;
        uint8_t circular;
        bool goes_on;
    } table[] = {{"/dev/full", 1, false}, {"/dev/full", 0, false}, {"/dev/zero", 1, true}, {"/dev/zero", 0, false}};
    for (const auto &t : table) {
        SCOPED_TRACE(std::string(t.file) + " circular " + std::to_string(t.circular));
        Conf(1)->RecCircular = t.circular;
        Conf(1)->RecFreeSpace = 1000;
        Conf(1)->RecMode = AUTO_REC;
        uint8_t on = 1;
        SetMonitorParaToShareMemory(ENTRY_REC1_STATE, &on);
        status_events_reset();
        RecUsr[0].StaticRecStatus.CurRecState = 1;
        // /dev/zero opened for reading refuses writes (EBADF).
        FILE *fp = fopen(t.file, strcmp(t.file, "/dev/full") == 0 ? "w" : "r");
        ASSERT_NE(fp, nullptr);
        setvbuf(fp, nullptr, _IONBF, 0);
        RecUsr[0].vmb.fp = fp;
        BinaryMsg m = Frame(41, 0, 4064, 1);
        while (Half(RecUsr[0].vmb.w_flag.load()).w_index < REC_FLUSH_THRESHOLD)
            ASSERT_EQ(Record_RawData(&m, Conf(1), &RecUsr[0], 1), 1);
        EXPECT_LT(Storage_WriteFile2StorageDevice(&RecUsr[0], 1), 0);
        EXPECT_FLOAT_EQ(GetReceiverRecConfFreeSpace(1), 1000.0f);
        EXPECT_EQ(status_event_stored(EVENT_ID_STATIC), 0xFF);
        EXPECT_EQ(GetReceiverRecUsrState(1), t.goes_on ? 1 : 0);
        EXPECT_EQ(GetReceiverRecConfRecMode(1), t.goes_on ? AUTO_REC : MANUAL_REC);
        RecUsr[0].vmb.fp = nullptr;
        fclose(fp);
    }
}

// Switching a user on reloads user 1's header parameters only while its files
// are closed, and switching user 2 on leaves them alone.
TEST_F(IntakeTest, HeaderReloadOnlyForUserOneWithFilesClosed)
{
    pRinexFilePara h = &RecUsr[0].RinexFileHead;
    Conf(1)->FileType = FILE_RINEX2;
    uint8_t off = 0;
    SetMonitorParaToShareMemory(ENTRY_REC1_STATE, &off);
    BinaryMsg m = Frame(42, 0);
    Record_RawDataHandle(&m);

    h->bObsfirst = 0;
    RecUsr[0].StaticRecStatus.CreatFile_OK = 1;
    SetReceiverRecUsrState(1, 1);
    Record_RawDataHandle(&m); // the rising edge seen by the intake
    EXPECT_EQ(h->bObsfirst, 0);

    RecUsr[0].StaticRecStatus.CreatFile_OK = 0;
    SetReceiverRecUsrState(2, 1);
    EXPECT_EQ(h->bObsfirst, 0);
    SetReceiverRecUsrState(2, 0);

    SetReceiverRecUsrState(1, 0);
    Record_RawDataHandle(&m);
    SetReceiverRecUsrState(1, 1);
    EXPECT_EQ(h->bObsfirst, 1);
    EXPECT_EQ(h->bGpsfirst, 1);
    EXPECT_EQ(h->iVersion, 0);
}

TEST_F(IntakeTest, HeaderParametersFromTheConfiguration)
{
    pReceiverConfig c = OrvaneConfig.para;
    Conf(1)->FileType = FILE_RINEX;
    const struct {
        int8_t iv;
        double s;
    } table[] = {{20, 0.05}, {10, 0.1}, {5, 0.2}, {2, 0.5}, {-1, 1}, {-30, 30}, {1, 1}, {4, 0.25}, {0, 0}, {-128, 0}};
    memcpy(c->Antenna.RinexName, "0123456789", 10);
    snprintf(c->Antenna.CurAntType, sizeof(c->Antenna.CurAntType), "ANT-X");
    for (auto &t : table) {
        Conf(1)->RecDSPara.EPH[0].Interval = t.iv;
        Storage_GetRinexFileHeadPara(1, &RecUsr[0]);
        EXPECT_DOUBLE_EQ(RecUsr[0].RinexFileHead.dInterval, t.s);
    }
    EXPECT_EQ(RecUsr[0].RinexFileHead.iVersion, 1);
    EXPECT_STREQ(RecUsr[0].RinexFileHead.ptName, "0123456789");
    EXPECT_STREQ(RecUsr[0].RinexFileHead.antType, "ANT-X");
}

} // namespace
