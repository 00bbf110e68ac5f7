// Recording commands on a scratch data card: staging, start and stop of record
// user 1, the rate and rotation tables, the record reports byte for byte (with
// an independently computed frame CRC) and the removal of record files.
#include "btcmd_fixture.h"

#include <math.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "controller/btsystem.h"
#include "core/config.h"
#include "record/record.h"
#include "util/mmc_space.h"

#include "../../support/full_app.h"

namespace {

const std::string kRecOk = "command datarecord\xC2\xA0ok\r\n";
const std::string kRecFailed = "command datarecord\xC2\xA0" "failed\r\n";
const char *kCard = "/mnt/mmc/mmcblk0";

// The frame CRC: reflected CRC-32, starting from 0, no final inversion.
uint32_t frame_crc(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Checks header, length and CRC of a receiver frame; its payload.
std::string payload_of(const std::string &f, uint16_t id)
{
    EXPECT_GE(f.size(), 32u);
    if (f.size() < 32)
        return "";
    const uint8_t *p = (const uint8_t *)f.data();
    EXPECT_EQ(p[0], 0xAA);
    EXPECT_EQ(p[1], 0x44);
    EXPECT_EQ(p[2], 0x12);
    EXPECT_EQ(p[3], 28);
    EXPECT_EQ(p[4] | (p[5] << 8), id);
    size_t plen = (size_t)(p[8] | (p[9] << 8));
    EXPECT_EQ(f.size(), 28 + plen + 4);
    if (f.size() != 28 + plen + 4)
        return "";
    uint32_t crc = (uint32_t)p[28 + plen] | ((uint32_t)p[29 + plen] << 8) | ((uint32_t)p[30 + plen] << 16) |
                   ((uint32_t)p[31 + plen] << 24);
    EXPECT_EQ(crc, frame_crc(p, 28 + plen));
    return f.substr(28, plen);
}

void touch(const std::string &path)
{
    std::ofstream(path) << "x";
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

class BtRecordTest : public BtCmdTest {
protected:
    void SetUp() override
    {
        BtCmdTest::SetUp();
        // A 64 MB card.
        while (umount2(kCard, MNT_DETACH) == 0) {
        }
        ASSERT_EQ(system("rm -rf /mnt/mmc/mmcblk0 /app/station_name.ini && mkdir -p /mnt/mmc/mmcblk0"), 0);
        ASSERT_EQ(mount("card", kCard, "tmpfs", 0, "size=64m"), 0);
        ASSERT_EQ(mkdir("/mnt/mmc/mmcblk0/static", 0755), 0);
        snprintf(cfg()->RecConf[0].RecFolderName, sizeof(cfg()->RecConf[0].RecFolderName), "static");
        cfg()->RecConf[0].RecFreeSpace = 1000;
        memset(dir_file, 0, sizeof(dir_file));
        memset(&bt_set_record_temp, 0, sizeof(bt_set_record_temp));
    }
    void TearDown() override
    {
        while (umount2(kCard, MNT_DETACH) == 0) {
        }
        BtCmdTest::TearDown();
    }
    // The command's own replies (the acknowledgement dropped).
    std::vector<std::string> replies(const std::string &l)
    {
        rec.ctrl.clear();
        line(l);
        std::vector<std::string> v = rec.ctrl;
        EXPECT_FALSE(v.empty());
        if (!v.empty()) {
            EXPECT_EQ(v.back(), kOk);
            v.pop_back();
        }
        return v;
    }
    uint8_t start_status(const std::string &l)
    {
        std::vector<std::string> r = replies(l);
        EXPECT_EQ(r.size(), 1u);
        if (r.size() != 1)
            return 0xFF;
        std::string p = payload_of(r[0], 1313);
        EXPECT_EQ(p, std::string(1, p.empty() ? 0 : p[0]) + std::string(4, '\0'));
        return p.empty() ? 0xFF : (uint8_t)p[0];
    }
};

TEST(BtRecordTables, RateAndRotationMinutes)
{
    struct {
        float f;
        int ok;
        int8_t interval;
    } rates[] = {{0.2f, 1, 5}, {5, 1, -5}, {1, 1, -1}, {0.5f, 1, 2}, {128, 1, -128}, {0.1f, 1, 10},
                 {0, 0, 0},    {-1, 0, 0}, {200, 0, 0}, {129, 0, 0},   {0.005f, 0, 0}, {NAN, 0, 0}};
    for (const auto &r : rates) {
        SCOPED_TRACE(r.f);
        int8_t iv = 99;
        EXPECT_EQ(BtRecord_RateToInterval(r.f, &iv) == 0, r.ok == 1);
        if (r.ok) {
            EXPECT_EQ(iv, r.interval);
        }
    }
    // The recorder reads t = round(f * 100): 1..99 minutes, 100 and above hours.
    struct {
        int minutes;
        float stored;
        int code;
    } mins[] = {{15, 0.15f, 15}, {30, 0.30f, 30}, {59, 0.59f, 59}, {60, 1.0f, 100}, {90, 1.5f, 150},
                {120, 2.0f, 200}, {1440, 24.0f, 2400}, {1, 0.01f, 1}};
    for (const auto &m : mins) {
        SCOPED_TRACE(m.minutes);
        float f = BtRecord_MinutesToInterval(m.minutes);
        EXPECT_FLOAT_EQ(f, m.stored);
        EXPECT_EQ(Record_IntervalCode(f), m.code);
    }
    EXPECT_LT(BtRecord_MinutesToInterval(0), 0.0f);
}

TEST_F(BtRecordTest, StageStartReportStop)
{
    EXPECT_EQ(replies("set datarecord pt01 x 0.2 30 3 0 x 1\r\n"), (std::vector<std::string>{kRecOk}));
    EXPECT_STREQ(dir_file, "pt01");
    // Nothing reaches the configuration before the start.
    EXPECT_EQ(cfg()->RecConf[0].RecMode, 0);

    EXPECT_EQ(start_status("set datarecord start\r\n"), 0);
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
    const RecFileConfig &r = cfg()->RecConf[0];
    EXPECT_EQ(r.RecDSPara.EPH[0].Interval, 5);
    EXPECT_FLOAT_EQ(r.RecInterval, 0.30f);
    EXPECT_EQ(r.FileType, FILE_RINEX);
    EXPECT_EQ(r.RecCircular, 0);
    EXPECT_EQ(r.RecMode, AUTO_REC);
    uint32_t cap = (uint32_t)GetMMCCapacity(kCard);
    ASSERT_GT(cap, 0u);
    EXPECT_EQ(r.RecMaxSpace, cap > 200 ? cap - 200 : cap);
    // Automatic start: the record name survives a restart.
    std::ifstream ini("/app/station_name.ini", std::ios::binary);
    std::string name((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_EQ(name, std::string("pt01") + std::string(46, '\0'));

    // The status report: recording, RINEX, 5 a second (0.2 s), 30 minutes.
    std::vector<std::string> s = replies("log datarecord\r\n");
    ASSERT_EQ(s.size(), 1u);
    std::string p = payload_of(s[0], 1311);
    ASSERT_EQ(p.size(), 21u);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], FILE_RINEX);
    float sample;
    int32_t file_min;
    memcpy(&sample, p.data() + 2, 4);
    memcpy(&file_min, p.data() + 6, 4);
    EXPECT_FLOAT_EQ(sample, 0.2f);
    EXPECT_EQ(file_min, 30);

    // A second start while recording only gets the acknowledgement.
    EXPECT_TRUE(replies("set datarecord start\r\n").empty());

    EXPECT_EQ(replies("set datarecord stop\r\n"), (std::vector<std::string>{kRecOk}));
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_EQ(cfg()->RecConf[0].RecMode, MANUAL_REC);
    EXPECT_EQ(dir_file[0], '\0');
}

// The room of a recording is what its own budget (the staged one) leaves, and
// no more than the card has free: a 64 MB card with the shipped budget of 0
// starts, one filled from outside does not.
TEST_F(BtRecordTest, StartRefusedOnNameClashAndOnLowSpace)
{
    line("set datarecord pt02 x 1 60 1 0 x 0\r\n");
    mkdir("/mnt/mmc/mmcblk0/static/pt02", 0755);
    EXPECT_EQ(start_status("set datarecord start\r\n"), 2);
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);

    // The shipped configuration: no budget yet, nothing counted.
    cfg()->RecConf[0].RecMaxSpace = 0;
    cfg()->RecConf[0].RecFreeSpace = 0;
    line("set datarecord ncirc 0 1 60 1 0 0 0\r\n");
    EXPECT_EQ(start_status("set datarecord start\r\n"), 0);
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
    EXPECT_EQ(cfg()->RecConf[0].RecMaxSpace, 64u);
    EXPECT_FLOAT_EQ(GetReceiverRecConfFreeSpace(1), 64.0f);
    line("set datarecord stop\r\n");

    // 20 MB copied onto the card: 44 MB free is too little.
    {
        std::ofstream out("/mnt/mmc/mmcblk0/copied.bin", std::ios::binary);
        std::string mb(1 << 20, 'u');
        for (int i = 0; i < 20; i++)
            out << mb;
    }
    cfg()->RecConf[0].RecInterval = 0;
    line("set datarecord pt03 x 1 60 1 0 x 0\r\n");
    EXPECT_EQ(start_status("set datarecord start\r\n"), 1);
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_EQ(cfg()->RecConf[0].RecInterval, 0.0f); // nothing applied
    float free_mb = 0;
    GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &free_mb);
    EXPECT_FLOAT_EQ(free_mb, 44.0f);

    // A circular recording has no more room than the card while the folder
    // holds no older record it could delete.
    line("set datarecord pt03 x 1 60 1 1 x 0\r\n");
    EXPECT_EQ(start_status("set datarecord start\r\n"), 1);
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    // Half the copy replaced by an older record of the folder: the card is as
    // full as before, but circular recording may delete that record.
    ASSERT_EQ(truncate("/mnt/mmc/mmcblk0/copied.bin", 10 << 20), 0);
    mkdir("/mnt/mmc/mmcblk0/static/old", 0755);
    {
        std::ofstream out("/mnt/mmc/mmcblk0/static/old/old.vmb", std::ios::binary);
        std::string mb(1 << 20, 'o');
        for (int i = 0; i < 10; i++)
            out << mb;
    }
    line("set datarecord pt03 x 1 60 1 0 x 0\r\n");
    EXPECT_EQ(start_status("set datarecord start\r\n"), 1);
    line("set datarecord pt03 x 1 60 1 1 x 0\r\n");
    EXPECT_EQ(start_status("set datarecord start\r\n"), 0);
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
    EXPECT_FLOAT_EQ(cfg()->RecConf[0].RecInterval, 1.0f);
    EXPECT_FALSE(exists("/app/station_name.ini")); // manual mode
    line("set datarecord stop\r\n");
}

// No card mounted (unformatted, dead, or pulled out): the bare mount point is
// no card, whatever its file system has free or the folder there holds. The
// staging fails, the start is answered "too little room" and nothing records.
TEST_F(BtRecordTest, NoCardIsNoRoom)
{
    while (umount2(kCard, MNT_DETACH) == 0) {
    }
    ASSERT_EQ(system("mkdir -p /mnt/mmc/mmcblk0/static/old && truncate -s 100M /mnt/mmc/mmcblk0/static/old/a.vmb"), 0);
    EXPECT_EQ(replies("set datarecord nocard x 1 60 1 1 x 0\r\n"), (std::vector<std::string>{kRecFailed}));
    cfg()->RecConf[0].RecMaxSpace = 7000;
    for (uint8_t circular : {1, 0}) {
        SCOPED_TRACE((int)circular);
        cfg()->RecConf[0].RecCircular = circular;
        EXPECT_EQ(start_status("set datarecord start\r\n"), 1);
        EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    }
    std::vector<std::string> s = replies("log datarecord\r\n");
    ASSERT_EQ(s.size(), 1u);
    std::string p = payload_of(s[0], 1311);
    ASSERT_EQ(p.size(), 21u);
    float all = -1, free_mb = -1;
    memcpy(&all, p.data() + 11, 4);
    memcpy(&free_mb, p.data() + 15, 4);
    EXPECT_EQ(p[0], 0);
    EXPECT_FLOAT_EQ(all, 0.0f);
    EXPECT_FLOAT_EQ(free_mb, 0.0f);
}

// A circular start reads the record directory name while the recorder thread
// may be setting it (at a file opening, once a recording stopped, as by a
// fault, cleared it): the name is read under its lock (ThreadSanitizer sees
// any read without it).
TEST_F(BtRecordTest, StartReadsTheDirectoryNameUnderItsLock)
{
    std::atomic<bool> done{false};
    std::atomic<int> openings{0};
    std::thread recorder([&] {
        while (!done) {
            pthread_mutex_lock(&dir_file_mutex); // a recording stopped
            memset(dir_file, 0, sizeof(dir_file));
            pthread_mutex_unlock(&dir_file_mutex);
            char name[sizeof(dir_file)];
            Record_TakeDirName(name, 2026, 4, 10); // the next one opens
            openings++;
        }
    });
    for (int i = 0; i < 10; i++) {
        line("set datarecord site9 x 1 60 1 1 x 0\r\n"); // circular
        line("set datarecord start\r\n");
        uint8_t off = 0;
        SetMonitorParaToShareMemory(ENTRY_REC1_STATE, &off);
    }
    done = true;
    recorder.join();
    EXPECT_GT(openings.load(), 0);
}

// The staged rate reaches the configuration file, so a start without staging
// after a restart records at it; settings that never had a rate start at the
// default one (one epoch a second) and keep it.
TEST_F(BtRecordTest, StartWithoutStagingRecordsAtTheStoredRate)
{
    auto sample_interval = [&]() {
        std::vector<std::string> s = replies("log datarecord\r\n");
        std::string p = s.size() == 1 ? payload_of(s[0], 1311) : "";
        float v = -1;
        if (p.size() == 21)
            memcpy(&v, p.data() + 2, 4);
        return v;
    };
    line("set datarecord pt05 x 0.5 60 1 0 x 0\r\n"); // 2 epochs a second
    EXPECT_EQ(start_status("set datarecord start\r\n"), 0);
    line("set datarecord stop\r\n");
    std::ifstream in("/app/ConfigFile.txt", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(file.find("\r\nREC1-DS-EPH:,140,\r\nREC1-DS-EPH-T:,2,\r\n"), std::string::npos);

    // A restart: the settings come from the file, nothing is staged.
    memset(&cfg()->RecConf[0], 0, sizeof(cfg()->RecConf[0]));
    ASSERT_EQ(ReadOrvaneConfigPara(&OrvaneConfig), 0);
    memset(&bt_set_record_temp, 0, sizeof(bt_set_record_temp));
    EXPECT_EQ(cfg()->RecConf[0].RecDSPara.EPH[0].Interval, 2);
    EXPECT_EQ(start_status("set datarecord start\r\n"), 0);
    EXPECT_FLOAT_EQ(sample_interval(), 0.5f);
    line("set datarecord stop\r\n");

    // Settings without a rate (a budget set, never a rate).
    memset(&cfg()->RecConf[0].RecDSPara, 0, sizeof(cfg()->RecConf[0].RecDSPara));
    cfg()->RecConf[0].RecMaxSpace = 1000;
    EXPECT_FLOAT_EQ(sample_interval(), 1.0f); // the rate it would record at, not -0
    EXPECT_EQ(start_status("set datarecord start\r\n"), 0);
    EXPECT_EQ(cfg()->RecConf[0].RecDSPara.EPH[0].Interval, -1);
    EXPECT_EQ(cfg()->RecConf[0].RecDSPara.EPH[0].MsgID, 140);
    EXPECT_FLOAT_EQ(sample_interval(), 1.0f);
    line("set datarecord stop\r\n");
}

TEST_F(BtRecordTest, StagingRefusesBadFieldsAndChangesNothing)
{
    line("set datarecord good x 1 15 3 0 x 0\r\n");
    RecFileConfig before = bt_set_record_temp;
    const char *bad[] = {
        "set datarecord a b c d e f g\r\n",            // 9 fields
        "set datarecord ../../app x 1 15 3 0 x 0\r\n", // a path
        "set datarecord a/b x 1 15 3 0 x 0\r\n",
        "set datarecord .. x 1 15 3 0 x 0\r\n",
        "set datarecord p x 0 15 3 0 x 0\r\n",   // rate 0
        "set datarecord p x 200 15 3 0 x 0\r\n", // would wrap
        "set datarecord p x abc 15 3 0 x 0\r\n",
        "set datarecord p x 1 0 3 0 x 0\r\n",    // no rotation interval
        "set datarecord p x 1 x15 3 0 x 0\r\n",
        "set datarecord p x 1 15 3 0 x on\r\n",
    };
    for (const char *l : bad) {
        SCOPED_TRACE(l);
        EXPECT_EQ(replies(l), (std::vector<std::string>{kRecFailed}));
        EXPECT_STREQ(dir_file, "good");
        EXPECT_EQ(memcmp(&before, &bt_set_record_temp, sizeof(before)), 0);
    }
    // Shell characters are only text: the name is a plain folder name, nothing runs.
    EXPECT_EQ(replies("set datarecord a;reboot x 1 15 3 0 x 0\r\n"), (std::vector<std::string>{kRecOk}));
    EXPECT_STREQ(dir_file, "a;reboot");
    EXPECT_TRUE(rec.shell.empty());
}

TEST_F(BtRecordTest, DeleteOnlyInsideTheRecordFolder)
{
    ASSERT_EQ(system("mkdir -p /mnt/mmc/mmcblk0/static/pt01/sub /mnt/mmc/mmcblk0/other"), 0);
    touch("/mnt/mmc/mmcblk0/static/pt01/a.dat");
    touch("/mnt/mmc/mmcblk0/static/pt01/sub/b.dat");
    touch("/mnt/mmc/mmcblk0/static/keep.dat");
    touch("/mnt/mmc/mmcblk0/other/keep.dat");
    touch("/app/keep");
    auto del = [&](const std::string &l) {
        std::vector<std::string> r = replies(l);
        EXPECT_EQ(r.size(), 1u);
        std::string p = r.size() == 1 ? payload_of(r[0], 1314) : "";
        return p.empty() ? -1 : (int)(uint8_t)p[0];
    };
    EXPECT_EQ(del("delfile 1 pt01 a.dat\r\n"), 0);
    EXPECT_FALSE(exists("/mnt/mmc/mmcblk0/static/pt01/a.dat"));
    EXPECT_EQ(del("delfile 1 pt01 sub\r\n"), 0);
    EXPECT_FALSE(exists("/mnt/mmc/mmcblk0/static/pt01/sub"));
    for (const char *l : {"delfile 1 pt01 missing.dat\r\n", "delfile 1 nothere a.dat\r\n",
                          "delfile 1 pt01 ../keep.dat\r\n", "delfile 1 .. keep.dat\r\n", "delfile 1 .. other\r\n",
                          "delfile 1 pt01 ..\r\n", "delfile 1 ../../../app keep\r\n"}) {
        SCOPED_TRACE(l);
        EXPECT_EQ(del(l), 2);
    }
    EXPECT_TRUE(exists("/mnt/mmc/mmcblk0/static/keep.dat"));
    EXPECT_TRUE(exists("/mnt/mmc/mmcblk0/other/keep.dat"));
    EXPECT_TRUE(exists("/mnt/mmc/mmcblk0/static/pt01"));
    EXPECT_TRUE(exists("/app/keep"));
    EXPECT_TRUE(rec.shell.empty());
}

TEST_F(BtRecordTest, AntennaRecordAndStatusRetries)
{
    EXPECT_EQ(replies("set antenna 1.85 2\r\n"), (std::vector<std::string>{"command antenna ok\r\n"}));
    EXPECT_FLOAT_EQ(cfg()->Antenna.High, 1.85f);
    EXPECT_EQ(cfg()->Antenna.MeasurementType, 2);
    // Too few fields or no number: nothing stored, no reply.
    EXPECT_TRUE(replies("set antenna 1.5\r\n").empty());
    EXPECT_TRUE(replies("set antenna abc 1\r\n").empty());
    EXPECT_FLOAT_EQ(cfg()->Antenna.High, 1.85f);

    std::vector<std::string> a = replies("log antenna\r\n");
    ASSERT_EQ(a.size(), 1u);
    std::string p = payload_of(a[0], 1315);
    ASSERT_EQ(p.size(), 29u);
    float high;
    memcpy(&high, p.data(), 4);
    EXPECT_FLOAT_EQ(high, 1.85f);
    EXPECT_EQ(p[20], 2);

    // The status report is sent again after a failed send, three sends at most.
    rec.bt_fail = 2;
    EXPECT_EQ(replies("log datarecord\r\n").size(), 3u);
    rec.bt_fail = 5;
    rec.ctrl.clear();
    line("log datarecord\r\n");
    EXPECT_EQ(rec.ctrl.size(), 4u); // three tries and the acknowledgement
}

// With the flash full the stop still stops, and its own failed reply tells the
// controller it was not stored (in place of the ok text; no status event).
TEST_F(BtRecordTest, StopNotStoredIsAnsweredFailed)
{
    SetReceiverRecUsrState(1, 1);
    cfg()->RecConf[0].RecMode = AUTO_REC;
    FullApp app;
    ASSERT_TRUE(app.holding(CONFIG_FILE_PATH, "the file saved before\r\n"));
    EXPECT_EQ(replies("set datarecord stop\r\n"), (std::vector<std::string>{kRecFailed}));
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_EQ(cfg()->RecConf[0].RecMode, MANUAL_REC);
    EXPECT_TRUE(rec.events.empty());
}
