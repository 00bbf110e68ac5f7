// What the card keeps when things go wrong: a new recording never empties the
// files of the one before, a full card stops a recording with the controller
// told and leaves files that end on whole records, and what the buffers hold
// reaches the card within seconds, not only when a half is full.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "controller/btsystem.h"
#include "controller/btreply.h"
#include "controller/btsteps.h"
#include "core/uart.h"
#include "files_fixture.h"
#include "plat_clock.h"

namespace {

const std::string kDir = MMC_MOUNT_PATH "/1-REC/2026100";
// What the halves hold is on the card this long after the last write at most.
const uint64_t kAgeMs = 5000;

// The board frames of the capture (CRC checked, cut by their own headers).
std::vector<Bytes> Frames()
{
    std::string s = ReadFile(VINTO_TESTDATA_DIR "/rtklib/oemv_200911218.gps");
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 28 <= s.size()) {
        const uint8_t *p = (const uint8_t *)s.data() + i;
        size_t total = p[3] + (size_t)(p[8] | p[9] << 8) + 4;
        if (p[0] == 0xAA && p[1] == 0x44 && p[2] == 0x12 && i + total <= s.size() && enc_crc32(p, total) == 0) {
            out.emplace_back(p, p + total);
            i += total;
        } else {
            i++;
        }
    }
    return out;
}

void Feed(const std::vector<Bytes> &frames, size_t from, size_t to)
{
    for (size_t k = from; k < to && k < frames.size(); k++) {
        BinaryMsg m;
        memset(&m, 0, sizeof(m));
        memcpy(m.msg, frames[k].data(), frames[k].size());
        m.header.msg_id = (uint16_t)(frames[k][4] | frames[k][5] << 8);
        m.header.t_len = (uint16_t)frames[k].size();
        Record_RawDataHandle(&m);
    }
}

uint64_t CardFree()
{
    struct statvfs v;
    if (statvfs(MMC_MOUNT_PATH, &v) != 0)
        return 0;
    return (uint64_t)v.f_bavail * v.f_frsize;
}

// Fills the card from outside (as a copy over USB would) until at most
// `leave` bytes are free.
void FillCard(const std::string &name, uint64_t leave)
{
    int fd = open((std::string(MMC_MOUNT_PATH) + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'u');
    while (CardFree() > leave && write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    ASSERT_LE(CardFree(), leave);
}

size_t FileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (size_t)st.st_size : 0;
}

// The bytes of whole frames from `at`, or npos when a frame is cut short.
size_t WholeFramesFrom(const std::string &s, size_t at)
{
    while (at < s.size()) {
        const uint8_t *p = (const uint8_t *)s.data() + at;
        if (s.size() - at < 28 || p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12)
            return std::string::npos;
        size_t total = p[3] + (size_t)(p[8] | p[9] << 8) + 4;
        if (at + total > s.size() || enc_crc32(p, total) != 0)
            return std::string::npos;
        at += total;
    }
    return at;
}

// An observation file behind its header.
std::string Body(const std::string &obs)
{
    size_t at = obs.find("END OF HEADER");
    at = at == std::string::npos ? std::string::npos : obs.find('\n', at);
    return at == std::string::npos ? std::string() : obs.substr(at + 1);
}

class CardTest : public FilesSuite {
protected:
    void SetUp() override
    {
        FilesSuite::SetUp();
        pReceiverConfig c = OrvaneConfig.para;
        c->GPSEnable = c->GLOEnable = c->BDEnable = c->GALEnable = 1;
        Conf(1)->RecDSPara.EPH[0].Interval = -1;
        // The controller's commands: the board's log requests go nowhere,
        // the frames to the controller into the list.
        Init_UartInfo(&GNSSUartInfo);
        GNSSUartInfo.fd = -1;
        calls = btcmd_calls;
        btcmd_calls.send_bt = SendToList;
    }
    void TearDown() override
    {
        btcmd_calls = calls;
        FilesSuite::TearDown();
    }
    BtCmdCalls calls;
    void StartAt(uint8_t type, int hh, int mm, int ss)
    {
        Conf(1)->FileType = type;
        SetReceiverRecUsrState(1, 1);
        Clock(2026, 4, 10, hh, mm, ss); // day 100
        Pass();
    }
    void Stop()
    {
        SetReceiverRecUsrState(1, 0);
        Pass();
        ASSERT_FALSE(Open());
    }
    // Stages and starts a recording as the controller does; the status of the
    // first 1313 answer, -1 when none came.
    int Start1313(const std::string &staging)
    {
        sent.clear();
        std::string l = staging;
        BtRecordCommand(86, &l[0], (int)l.size());
        l = "set datarecord start\r\n";
        BtRecordCommand(85, &l[0], (int)l.size());
        for (const Bytes &f : sent)
            if (f.size() == 37 && (f[4] | f[5] << 8) == 1313)
                return (int)f[28];
        return -1;
    }
    static int SendToList(uint8_t *msg, int len)
    {
        FilesSuite::sent.emplace_back(msg, msg + len);
        return len;
    }
    std::map<std::string, std::string> Card()
    {
        std::map<std::string, std::string> m;
        for (const std::string &n : ListDir(kDir))
            m[n] = ReadFile(kDir + "/" + n);
        return m;
    }
};

} // namespace

// Stop and start again within the same minute: the new files take the next
// free name (a letter behind the minute) and the files just closed keep every
// byte; a name whose file is still empty may be taken again.
TEST_F(CardTest, StartWithinTheSameMinuteKeepsTheFilesBefore)
{
    std::vector<Bytes> frames = Frames();
    ASSERT_GT(frames.size(), 100u);
    const struct {
        uint8_t type;
        std::vector<std::string> stems; // the O or vmb file of each recording
    } table[] = {
        {FILE_VMB, {"SIM00000011001015.vmb", "SIM00000011001015a.vmb", "SIM00000011001015b.vmb"}},
        {FILE_RINEX, {"SIM00000011001015.26O", "SIM00000011001015a.26O", "SIM00000011001015b.26O"}},
    };
    for (const auto &t : table) {
        SCOPED_TRACE((int)t.type);
        ASSERT_EQ(system("rm -rf " MMC_MOUNT_PATH "/1-REC"), 0);
        std::map<std::string, std::string> kept;
        for (size_t round = 0; round < t.stems.size(); round++) {
            StartAt(t.type, 10, 15, (int)round);
            ASSERT_TRUE(Open());
            const pRecordConfig u = &RecUsr[0];
            EXPECT_EQ(std::string(t.type == FILE_VMB ? u->vmb.f_name : u->obs.f_name), kDir + "/" + t.stems[round]);
            Feed(frames, round * frames.size() / 3, (round + 1) * frames.size() / 3);
            Stop();
            std::map<std::string, std::string> now = Card();
            // A file that got nothing (no Galileo ephemeris came) is not left.
            for (const auto &f : now)
                EXPECT_FALSE(f.second.empty()) << f.first << " left empty";
            for (const auto &k : kept)
                EXPECT_EQ(now[k.first], k.second) << k.first << " changed by a later recording";
            ASSERT_GT(now[t.stems[round]].size(), 200u);
            kept = now;
        }
        // The controller's list shows every file under its own name.
        sent.clear();
        log_recordfile(0, 0x7fffffff);
        ASSERT_FALSE(sent.empty());
        std::string list(sent[0].begin(), sent[0].end());
        for (const std::string &n : t.stems)
            EXPECT_NE(list.find(n), std::string::npos) << n;
    }
    // An empty file of an earlier attempt does not hold its name.
    ASSERT_EQ(system("rm -rf " MMC_MOUNT_PATH "/1-REC && mkdir -p " MMC_MOUNT_PATH "/1-REC/2026100 && touch " MMC_MOUNT_PATH
                     "/1-REC/2026100/SIM00000011001015.vmb"),
              0);
    StartAt(FILE_VMB, 10, 15, 0);
    EXPECT_EQ(std::string(RecUsr[0].vmb.f_name), kDir + "/SIM00000011001015.vmb");
}

// A card filled from outside: the start stops at the header with the
// controller told (status event -1), no file is left claiming a recording,
// and the free space published is the card's.
TEST_F(CardTest, FullCardStopsTheStartAtTheHeader)
{
    float stale = 64.0f;
    SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &stale);
    FillCard("copied.bin", 0);
    StartAt(FILE_VMB, 10, 15, 0);
    EXPECT_FALSE(Open());
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_EQ(status_event_stored(EVENT_ID_STATIC), 0xFF);
    EXPECT_TRUE(ListDir(kDir).empty());
    float published = -1;
    GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &published);
    EXPECT_FLOAT_EQ(published, 0.0f);
}

// Regular files below a folder, at any depth.
size_t FilesBelow(const std::string &dir)
{
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->is_regular_file() ? 1 : 0;
    return n;
}

// Starts on a full card, for the raw file, RINEX 2.10 and 3.02, circular and
// not. From the controller the first answer says the start failed (1313 status
// 1); by the key (the state switched on without the controller) the recorder
// stops at once with the controller told (status event -1). Either way nothing
// is created on the card, and the status report never says recording.
TEST_F(CardTest, StartOnAFullCardRecordsNothingAndSaysSo)
{
    UnmountCard();
    ASSERT_TRUE(MountCard(false, "64m"));
    SetReceiverRecUsrState(1, 0);
    std::vector<Bytes> frames = Frames();
    auto first_1313 = [&](const std::string &staging) { return Start1313(staging); };
    auto reported_state = [] {
        uint8_t b[128] = {0};
        EncodeStaticInfo(b);
        return (int)b[28];
    };
    // The passes of 8 s of recording, with range frames coming.
    auto run = [&]() {
        for (int k = 0; k < 80; k++) {
            Clock(2026, 4, 10, 10, 20, k / 10);
            Feed(frames, (size_t)k * 4, (size_t)k * 4 + 4);
            Pass();
            EXPECT_EQ(reported_state(), 0) << "the status report says recording at pass " << k;
            plat_clock_advance_ms(100);
        }
    };
    // On this card when it is empty a start goes ahead.
    EXPECT_EQ(first_1313("set datarecord roomy 0 1 60 1 0 0 0\r\n"), 0);
    BtRecordCommand(82, (char *)"set datarecord stop\r\n", 21);
    ASSERT_EQ(system("rm -rf " MMC_MOUNT_PATH "/1-REC"), 0);
    FillCard("copied.bin", 64 << 10);

    const struct {
        const char *type; // the staging line's file type
        uint8_t file_type;
    } types[] = {{"1", FILE_VMB}, {"4", FILE_RINEX2}, {"3", FILE_RINEX}};
    for (const auto &t : types) {
        for (int circular = 0; circular <= 1; circular++) {
            SCOPED_TRACE(std::string("type ") + t.type + " circular " + std::to_string(circular));
            std::string staging = std::string("set datarecord full 0 1 60 ") + t.type + " " + std::to_string(circular) +
                                  " 0 0\r\n";
            EXPECT_EQ(first_1313(staging), 1);
            run();
            EXPECT_EQ(FilesBelow(MMC_MOUNT_PATH "/1-REC"), 0u);

            // By the key, with the same settings.
            Conf(1)->FileType = t.file_type;
            Conf(1)->RecCircular = (uint8_t)circular;
            status_events_reset();
            SetReceiverRecUsrState(1, 1);
            Clock(2026, 4, 10, 10, 30, 0);
            Pass();
            EXPECT_EQ(GetReceiverRecUsrState(1), 0);
            EXPECT_EQ(status_event_stored(EVENT_ID_STATIC), 0xFF);
            run();
            EXPECT_EQ(FilesBelow(MMC_MOUNT_PATH "/1-REC"), 0u);
            EXPECT_FALSE(std::filesystem::exists(kDir)) << "a record directory whose name a later start cannot use";
        }
    }
}

// An older record of the folder: mb megabytes of data (taking the card's
// room), modified at t.
void OldRecord(const std::string &name, int mb, time_t t)
{
    std::string d = MMC_MOUNT_PATH "/1-REC/" + name;
    std::filesystem::create_directories(d);
    std::string f = d + "/OLD" + name + ".vmb";
    int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(1 << 20, 'o');
    for (int i = 0; i < mb; i++)
        ASSERT_EQ(write(fd, block.data(), block.size()), (ssize_t)block.size());
    close(fd);
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, f.c_str(), ts, 0);
    utimensat(AT_FDCWD, d.c_str(), ts, 0);
}

// A circular recording on a card that is full although the folder's older
// records could make room: the controller's start is answered "started" and
// the recording then records, at the opening and when a write finds the card
// full, by deleting the oldest records; the file holds every frame, whole.
TEST_F(CardTest, CircularRecordingMakesRoomOnAFullCard)
{
    UnmountCard();
    ASSERT_TRUE(MountCard(false, "64m"));
    SetReceiverRecUsrState(1, 0);
    std::vector<Bytes> frames = Frames();
    const size_t third = frames.size() / 3;
    OldRecord("2026080", 30, 1000);
    OldRecord("2026090", 25, 2000);
    FillCard("copied.bin", 64 << 10);
    ASSERT_EQ(Start1313("set datarecord 2026100 0 1 60 1 1 0 0\r\n"), 0);
    ASSERT_EQ(GetReceiverRecUsrState(1), 1);
    Clock(2026, 4, 10, 10, 20, 0);
    Pass();
    ASSERT_TRUE(Open()) << "started, then stopped";
    EXPECT_FALSE(std::filesystem::exists(MMC_MOUNT_PATH "/1-REC/2026080"));
    float published = 0;
    GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &published);
    EXPECT_GE(published, (float)STORAGE_ALARM_SIZE);
    const std::string file = kDir + "/SIM00000011001020.vmb";
    Feed(frames, 0, third);
    EXPECT_GE(Storage_WriteFile2StorageDevice(&RecUsr[0], 1), 0);

    // Full again: the next write finds it so.
    OldRecord("2026095", 30, 3000);
    FillCard("copied2.bin", 6000);
    Feed(frames, third, 2 * third);
    testing::internal::CaptureStdout();
    EXPECT_GE(Storage_WriteFile2StorageDevice(&RecUsr[0], 1), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("errno:"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(MMC_MOUNT_PATH "/1-REC/2026095"));
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
    EXPECT_NE(status_event_stored(EVENT_ID_STATIC), 0xFF);
    Feed(frames, 2 * third, frames.size());
    Stop();
    std::string got = ReadFile(file);
    size_t head = got.find("AntHigh:") + 8 + 32;
    // The board frames a raw file keeps, every one of them here.
    const std::set<uint16_t> kept = {41, 71, 72, 140, 412, 712, 723, 792, 1122, 1177, 1322, 1432};
    std::string fed;
    for (const Bytes &f : frames)
        if (kept.count((uint16_t)(f[4] | f[5] << 8)) != 0)
            fed.append(f.begin(), f.end());
    ASSERT_GT(fed.size(), 10000u);
    EXPECT_EQ(WholeFramesFrom(got, head), got.size()) << "the raw file ends inside a frame";
    EXPECT_TRUE(got.compare(head, std::string::npos, fed) == 0) << "frames lost: " << got.size() - head << " of "
                                                                 << fed.size() << " bytes kept";
}

// The card fills while recording: the half that does not fit is cut back so
// the file ends on a whole frame (raw) or a whole epoch (RINEX, compared with
// the file a roomy card gets from the same frames), and the recording stops
// with the controller told.
TEST_F(CardTest, FullCardLeavesWholeRecords)
{
    std::vector<Bytes> frames = Frames();
    const size_t half = frames.size() / 2;
    // A roomy card first: the observation file the frames give.
    StartAt(FILE_RINEX, 11, 0, 0);
    ASSERT_TRUE(Open());
    Feed(frames, 0, frames.size());
    Stop();
    const std::string whole_obs = ReadFile(kDir + "/SIM00000011001100.26O");
    ASSERT_GT(whole_obs.size(), 20000u);

    for (uint8_t type : {FILE_VMB, FILE_RINEX}) {
        SCOPED_TRACE((int)type);
        ASSERT_EQ(system("rm -f " MMC_MOUNT_PATH "/filler*"), 0);
        status_events_reset();
        Conf(1)->RecCircular = type == FILE_RINEX; // stops all the same
        Conf(1)->RecMode = AUTO_REC;
        StartAt(type, type == FILE_VMB ? 12 : 13, 0, 0);
        ASSERT_TRUE(Open());
        const std::string file = kDir + (type == FILE_VMB ? "/SIM00000011001200.vmb" : "/SIM00000011001300.26O");
        Feed(frames, 0, half);
        EXPECT_GE(Storage_WriteFile2StorageDevice(&RecUsr[0], 1), 0);
        size_t first = FileSize(file);
        ASSERT_GT(first, 1000u);
        FillCard(type == FILE_VMB ? "filler1" : "filler2", 6000);
        Feed(frames, half, frames.size());
        EXPECT_LT(Storage_WriteFile2StorageDevice(&RecUsr[0], 1), 0);
        EXPECT_EQ(status_event_stored(EVENT_ID_STATIC), 0xFF);
        EXPECT_EQ(GetReceiverRecUsrState(1), 0);
        EXPECT_EQ(GetReceiverRecConfRecMode(1), MANUAL_REC);
        Pass();
        EXPECT_FALSE(Open());
        std::string got = ReadFile(file);
        if (type == FILE_VMB) {
            size_t head = got.find("AntHigh:") + 8 + 32;
            EXPECT_EQ(WholeFramesFrom(got, head), got.size()) << "the raw file ends inside a frame";
            EXPECT_GT(got.size(), first) << "whole frames that fitted were dropped";
        } else {
            // Behind the header (whose run date differs), the epochs of the
            // roomy card's file up to the start of one.
            const std::string body = Body(got), whole_body = Body(whole_obs);
            ASSERT_LT(body.size(), whole_body.size());
            EXPECT_TRUE(body == whole_body.substr(0, body.size()));
            EXPECT_GE(got.size(), first);
            EXPECT_EQ(whole_body[body.size()], '>') << "the observation file ends inside an epoch";
        }
    }
}

// What the halves hold goes to the card (and is synced) within a few seconds,
// long before a half is full, so a power cut loses only those seconds. A half
// that is still empty when its turn comes is no failure: nothing is reported.
TEST_F(CardTest, BuffersReachTheCardWithinSeconds)
{
    std::vector<Bytes> frames = Frames();
    for (uint8_t type : {FILE_VMB, FILE_RINEX}) {
        SCOPED_TRACE((int)type);
        StartAt(type, type == FILE_VMB ? 14 : 15, 0, 0);
        ASSERT_TRUE(Open());
        const std::string file = kDir + (type == FILE_VMB ? "/SIM00000011001400.vmb" : "/SIM00000011001500.26O");
        size_t at_open = FileSize(file);
        testing::internal::CaptureStdout();
        Feed(frames, 0, 40);
        Pass();
        EXPECT_EQ(FileSize(file), at_open) << "written before its time";
        plat_clock_advance_ms(kAgeMs);
        Pass();
        size_t after = FileSize(file);
        EXPECT_GT(after, at_open + 500);
        Feed(frames, 40, 80);
        plat_clock_advance_ms(kAgeMs - 1);
        Pass();
        EXPECT_EQ(FileSize(file), after);
        plat_clock_advance_ms(1);
        Pass();
        EXPECT_GT(FileSize(file), after);
        plat_clock_advance_ms(kAgeMs); // nothing new came
        Pass();
        fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("errno:"), std::string::npos) << printed;
        Stop();
    }
}
