// Record files on the card: folders, names and modes, the raw file's exact
// content read back by an independent decoder, the RINEX file set, the card's
// failures, the ephemeris requests and the frame dispatcher.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "board/decode.h"
#include "controller/btreply.h"
#include "files_fixture.h"
#include "../../support/oracle.h"

namespace {

// The board frames of a capture, cut by their own headers; frames whose CRC
// fails or that run past the end are left out.
std::vector<Bytes> CaptureFrames(const std::string &path)
{
    std::string s = ReadFile(path);
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 28 <= s.size()) {
        const uint8_t *p = (const uint8_t *)s.data() + i;
        if (p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12) {
            i++;
            continue;
        }
        size_t total = p[3] + (size_t)(p[8] | p[9] << 8) + 4;
        if (i + total > s.size())
            break;
        if (enc_crc32(p, total) == 0) {
            out.emplace_back(p, p + total);
            i += total;
        } else {
            i++;
        }
    }
    return out;
}

BinaryMsg ToMsg(const Bytes &f)
{
    BinaryMsg m;
    memset(&m, 0, sizeof(m));
    memcpy(m.msg, f.data(), f.size());
    m.header.msg_id = (uint16_t)(f[4] | f[5] << 8);
    m.header.t_len = (uint16_t)f.size();
    return m;
}

std::string ExpectedHeader(const std::string &sn, const std::string &date, const std::string &marker,
                           const std::string &high)
{
    std::string h = "DAZARUR COLLECTED DATA FILE\r\nver 55.0\r\nReceiverID:" + sn + "\r\nDate:" + date +
                    "\r\nMarkerName:" + marker + "\r\nAntHigh:";
    std::string a = high + "\r\n";
    a.resize(32, '\0');
    return h + a;
}

class FilesTest : public FilesSuite {};

TEST_F(FilesTest, RawFileIsTheHeaderAndTheFramesAsReceived)
{
    Conf(1)->FileType = FILE_VMB;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 9, 52, 0); // day 100
    Pass();
    ASSERT_TRUE(Open());
    const std::string dir = MMC_MOUNT_PATH "/1-REC/2026100";
    const std::string file = dir + "/SIM00000011000952.vmb";
    EXPECT_EQ(RecUsr[0].vmb.f_name, file);
    EXPECT_STREQ(RecUsr[0].OriFileDir, dir.c_str());
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(MMC_MOUNT_PATH "/1-REC", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The ephemerides are asked for around the opening.
    EXPECT_NE(board_log.find("log rawephemb onchanged\r\n"), std::string::npos);

    std::vector<Bytes> frames = CaptureFrames(VINTO_TESTDATA_DIR "/rtklib/oemv_200911218.gps");
    ASSERT_GT(frames.size(), 100u);
    std::string body;
    std::map<int, int> fed;
    for (const Bytes &f : frames) {
        BinaryMsg m = ToMsg(f);
        Record_RawDataHandle(&m);
        int id = m.header.msg_id;
        if (id == 41 || id == 140 || id == 723) {
            body.append((const char *)f.data(), f.size());
            fed[id]++;
        }
    }
    ASSERT_GT(fed[140], 10);
    ASSERT_GT(fed[41], 10);
    SetReceiverRecUsrState(1, 0);
    Pass();
    EXPECT_FALSE(Open());
    EXPECT_EQ(RecUsr[0].vmb.fp, nullptr);
    EXPECT_STREQ(RecUsr[0].vmb.f_name, "");

    std::string content = ReadFile(file);
    std::string head = ExpectedHeader("SIM0000001", "2026/ 4/10", "2026100", "1.500000");
    ASSERT_GE(content.size(), head.size());
    EXPECT_EQ(content.substr(0, head.size()), head);
    EXPECT_TRUE(content.substr(head.size()) == body) << "frames differ from what was received";

    // An independent decoder finds the same frames behind the header.
    VINTO_NEED_TOOLS("convbin", "rtklib");
    mkdir("/app/cvb", 0755);
    std::string cmd = "cd /app/cvb && timeout 60 convbin -r nov -trace 3 -o /app/cvb/out.obs " + file +
                      " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
    std::istringstream trace(ReadFile("/app/cvb/convbin.trace"));
    std::map<int, int> seen;
    std::string line;
    while (std::getline(trace, line)) {
        // The end of the first pass: a run that lives on reads the file again.
        if (line.find("close_strfile:") != std::string::npos)
            break;
        size_t at = line.find("decode_oem4: type=");
        if (at != std::string::npos)
            seen[atoi(line.c_str() + at + 18)]++;
    }
    EXPECT_EQ(seen, fed);
}

// A controller's start brings a budget that the stored free space does not
// know yet (counted when the recorder started, with the budget then): the
// first write must neither delete the older record nor stop the recording.
TEST_F(FilesTest, NewRecordingCountsItsFreeSpaceFromItsOwnBudget)
{
    mkdir(MMC_MOUNT_PATH "/1-REC", 0700);
    mkdir(MMC_MOUNT_PATH "/1-REC/OLDDAY", 0700);
    FILE *f = fopen(MMC_MOUNT_PATH "/1-REC/OLDDAY/old.vmb", "w");
    ASSERT_NE(f, nullptr);
    fputs("an earlier record", f);
    fclose(f);
    Conf(1)->FileType = FILE_VMB;
    Conf(1)->RecCircular = 1;
    Conf(1)->RecMaxSpace = 824;
    Conf(1)->RecFreeSpace = 0; // counted against a budget of 0
    strcpy(dir_file, "NEWDAY");
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 12, 17, 13, 20, 0);
    Pass();
    ASSERT_TRUE(Open());
    EXPECT_GT(GetReceiverRecConfFreeSpace(1), 800.0f);
    Storage_WriteFile2StorageDevice(&RecUsr[0], 1);
    EXPECT_EQ(ReadFile(MMC_MOUNT_PATH "/1-REC/OLDDAY/old.vmb"), "an earlier record");
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
}

TEST_F(FilesTest, StationIdNamesTheFilesAndTheControllerNamesTheDirectory)
{
    Conf(1)->FileType = FILE_VMB;
    memcpy(OrvaneConfig.para->StationID, "BASE7", 5);
    strcpy(dir_file, "SITE_A");
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 12, 31, 23, 5, 30);
    Pass();
    ASSERT_TRUE(Open());
    const std::string file = MMC_MOUNT_PATH "/1-REC/SITE_A/BASE73652305.vmb";
    EXPECT_EQ(RecUsr[0].vmb.f_name, file);
    EXPECT_EQ(ReadFile(file), ExpectedHeader("SIM0000001", "2026/12/31", "SITE_A", "1.500000"));

    // A station id that is not a safe file name gives way to the serial number.
    SetReceiverRecUsrState(1, 0);
    Pass();
    memcpy(OrvaneConfig.para->StationID, "../x", 5);
    SetReceiverRecUsrState(1, 1);
    strcpy(dir_file, "SITE_A");
    Pass();
    EXPECT_EQ(std::string(RecUsr[0].vmb.f_name), MMC_MOUNT_PATH "/1-REC/SITE_A/SIM00000013652305.vmb");
}

TEST_F(FilesTest, RinexFileSetWithTwoDigitYear)
{
    Conf(1)->FileType = FILE_RINEX;
    SetReceiverRecUsrState(1, 1);
    Clock(2107, 1, 9, 0, 4, 0); // a year past 2050, year digits 07
    Pass();
    ASSERT_TRUE(Open());
    const std::string dir = MMC_MOUNT_PATH "/1-REC/2107009";
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"SIM00000010090004.07C", "SIM00000010090004.07G",
                                                       "SIM00000010090004.07L", "SIM00000010090004.07N",
                                                       "SIM00000010090004.07O"}));
    EXPECT_EQ(std::string(RecUsr[0].met.f_name), dir + "/SIM00000010090004.07M");
    EXPECT_EQ(RecUsr[0].met.fp, nullptr);
}

TEST_F(FilesTest, BdsOnlyUnitCreatesOnlyObservationAndBdsNavigation)
{
    memcpy(OrvaneConfig.para->HWVersion, "S440", 4);
    Conf(1)->FileType = FILE_RINEX2;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 8, 0, 0);
    Pass();
    ASSERT_TRUE(Open());
    EXPECT_EQ(ListDir(MMC_MOUNT_PATH "/1-REC/2026100"),
              (std::vector<std::string>{"SIM00000011000800.26C", "SIM00000011000800.26O"}));
    for (pRinexRecInfo r : {&RecUsr[0].gps, &RecUsr[0].glo, &RecUsr[0].gal, &RecUsr[0].met})
        EXPECT_EQ(r->w_flag.load(), 0);
    EXPECT_EQ(RecUsr[0].obs.w_flag.load(), 1);
}

TEST_F(FilesTest, ReadOnlyCardIsRemountedOnceAndNothingOpens)
{
    UnmountCard();
    ASSERT_TRUE(MountCard(true));
    Conf(1)->FileType = FILE_VMB;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 9, 0, 0);
    Pass();
    EXPECT_FALSE(Open());
    int remounts = 0;
    for (const std::string &c : shell_log)
        remounts += c == "mount -o remount rw /mnt/mmc/mmcblk0";
    EXPECT_EQ(remounts, 1);
    EXPECT_EQ(GetReceiverRecUsrState(1), 1); // tried again on the next pass
}

// A card that cannot be mounted: recording stops with a status event and
// nothing is written into the mount point's directory on the unit's own flash.
TEST_F(FilesTest, CardThatCannotBeMountedStopsRecording)
{
    UnmountCard();
    shell_mounts = false;
    Conf(1)->FileType = FILE_VMB;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 9, 0, 0);
    Pass();
    EXPECT_FALSE(Open());
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_EQ(status_event_stored(EVENT_ID_STATIC), 0xFF);
    EXPECT_TRUE(ListDir(MMC_MOUNT_PATH).empty());
    EXPECT_EQ(GetMountFlag(), 0);
}

// The start-up and the recording manager both ask for the card: a card
// already mounted on its point is not mounted a second time (that only fails).
TEST_F(FilesTest, MountRunsOnlyWhenTheCardIsNotMounted)
{
    EXPECT_EQ(Record_MountMMC(), 2);
    EXPECT_TRUE(shell_log.empty());
    UnmountCard();
    EXPECT_EQ(Record_MountMMC(), 2);
    EXPECT_EQ(shell_log, (std::vector<std::string>{"mount /dev/mmcblk0 /mnt/mmc/mmcblk0"}));
    EXPECT_TRUE(Record_CardMounted(NULL));
    EXPECT_EQ(Record_MountMMC(), 2);
    EXPECT_EQ(shell_log.size(), 1u);
}

// The card lost while a file is open: the close after the file's interval
// finds it gone, tries once more to mount it and stops recording.
TEST_F(FilesTest, CardLostUnderAnOpenFileStopsAtTheNextClose)
{
    Conf(1)->FileType = FILE_VMB;
    Conf(1)->RecInterval = 0.01f;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 9, 0, 0);
    Pass();
    ASSERT_TRUE(Open());
    EXPECT_TRUE(shell_log.empty()); // a healthy card is not remounted
    UnmountCard();
    shell_mounts = false;
    Clock(2026, 4, 10, 9, 1, 0);
    Pass();
    EXPECT_FALSE(Open());
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_EQ(status_event_stored(EVENT_ID_STATIC), 0xFF);
    Pass();
    Pass();
    EXPECT_FALSE(Open());
    EXPECT_TRUE(ListDir(MMC_MOUNT_PATH).empty());

    // The card back: the next start records (it is looked at again, not
    // taken as lost for the program's life).
    shell_mounts = true;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 9, 2, 0);
    Pass();
    EXPECT_TRUE(Open());
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
    EXPECT_EQ(GetMountFlag(), 1);
}

TEST_F(FilesTest, UnsafeFolderOrDirectoryNamesStopRecording)
{
    Conf(1)->FileType = FILE_VMB;
    const char *folders[] = {"../etc", "a b", "x;reboot"};
    for (const char *f : folders) {
        snprintf(Conf(1)->RecFolderName, sizeof(Conf(1)->RecFolderName), "%s", f);
        SetReceiverRecUsrState(1, 1);
        Clock(2026, 4, 10, 9, 0, 0);
        Pass();
        EXPECT_FALSE(Open()) << f;
        EXPECT_EQ(GetReceiverRecUsrState(1), 0) << f;
    }
    snprintf(Conf(1)->RecFolderName, sizeof(Conf(1)->RecFolderName), "1-REC");
    SetReceiverRecUsrState(1, 1);
    strcpy(dir_file, "../../app");
    Pass();
    EXPECT_FALSE(Open());
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_TRUE(ListDir("/app").empty() || ListDir("/app") == std::vector<std::string>{"cvb"});
}

TEST_F(FilesTest, GatesKeepTheFilesClosed)
{
    Conf(1)->FileType = FILE_VMB;
    SetReceiverRecUsrState(1, 1);
    Clock(2006, 12, 31, 9, 0, 0);
    Pass();
    EXPECT_FALSE(Open()); // a year of 2006 or earlier
    Clock(2026, 4, 10, 9, 0, 0);
    once_date = 0;
    Pass();
    EXPECT_FALSE(Open()); // clock not set
    once_date = 1;
    SetFix(0, 12);
    Pass();
    EXPECT_FALSE(Open()); // no fix
    // GGA more than 3 (as hhmmss) ahead of ZDA
    GGAInfo g;
    GetGNSSInfoFromShareMemory(ENTRY_GGA, &g);
    g.fix_status = 1;
    g.utc = 90004;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &g);
    Pass();
    EXPECT_FALSE(Open());
    g.utc = 90003;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &g);
    Pass();
    EXPECT_TRUE(Open());
}

TEST(Ephemerides, RequestIsOneExactWrite)
{
    static std::string got;
    static int writes;
    RecordCalls saved = record_calls;
    record_calls.write_cmd = [](const char *c, unsigned int n) {
        got.assign(c, n);
        writes++;
        return (int)n;
    };
    snd_xingli();
    record_calls = saved;
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(got, "log rawephemb onchanged\r\nlog rawephemb onchanged\r\nlog bd2rawephemb onchanged\r\n"
                   "log glorawephemb ontime 10\r\nlog galephemerisb ontime 10\r\nlog irnephemb ontime 10\r\n");
}

TEST(DayOfYear, Table)
{
    const int cases[][4] = {{2026, 1, 1, 1},    {2026, 12, 31, 365}, {2024, 12, 31, 366}, {2024, 3, 1, 61},
                            {2000, 2, 29, 60},  {2100, 3, 1, 60},    {2051, 7, 1, 182},   {2400, 12, 31, 366},
                            {2026, 13, 1, 0},   {2026, 0, 1, 0},     {2026, 1, 32, 0},    {2026, 1, 0, 0},
                            {0, 1, 1, 0}};
    for (auto &c : cases)
        EXPECT_EQ(GetDayofYear(c[0], c[1], c[2]), c[3]) << c[0] << "-" << c[1] << "-" << c[2];
}

TEST(Dispatcher, RefusesForeignAndOverlongFrames)
{
    static RecordConfig *u = &RecUsr[1];
    Storage_InitRecordConfigPara(u);
    uint8_t buf[BINARY_MAX_LEN + 1] = {0};
    Bytes f = enc_binary(140, Bytes(40, 1));
    memcpy(buf, f.data(), f.size());
    EXPECT_EQ(Storage_bProcessVMBData(buf, u), 1);
    buf[2] = 0x13;
    EXPECT_EQ(Storage_bProcessVMBData(buf, u), 0);
    buf[2] = 0x12;
    buf[8] = 8093 & 0xFF;
    buf[9] = 8093 >> 8;
    EXPECT_EQ(Storage_bProcessVMBData(buf, u), 0);
    buf[8] = 8092 & 0xFF;
    buf[9] = 8092 >> 8;
    EXPECT_EQ(Storage_bProcessVMBData(buf, u), 1);
    EXPECT_EQ(Storage_bProcessVMBData(nullptr, u), 0);
}

} // namespace
