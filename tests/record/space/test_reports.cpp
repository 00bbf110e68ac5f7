// Record reports to the controller, checked byte by byte against the frame
// layout, with the CRC-32 computed by the test's own encoder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files_fixture.h"

namespace fs = std::filesystem;

namespace {

// Low byte first: 0x1F, 0x05 reads as 0x051F, which is 1311.
uint16_t U16(const Bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes &b, size_t at)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would
    // overflow a signed int.
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
uint64_t U64(const Bytes &b, size_t at) { return U32(b, at) | (uint64_t)U32(b, at + 4) << 32; }
float F32(const Bytes &b, size_t at)
{
    // The bits are copied rather than read through a cast pointer, because the offset need not be
    // aligned for a float.
    float f;
    uint32_t u = U32(b, at);
    memcpy(&f, &u, 4);
    return f;
}

// Checks the frame around a payload: sync, header, length, CRC.
void CheckFrame(const Bytes &f, uint16_t id, size_t payload)
{
    // The frame is 28 header bytes, the payload and 4 CRC bytes, so a payload of 21 makes 53. A
    // wrong size leaves this helper before a short frame is indexed, but the calling test goes on.
    ASSERT_EQ(f.size(), 28 + payload + 4);
    EXPECT_EQ(f[0], 0xAA);
    EXPECT_EQ(f[1], 0x44);
    EXPECT_EQ(f[2], 0x12);
    EXPECT_EQ(f[3], 28);
    EXPECT_EQ(U16(f, 4), id);
    EXPECT_EQ(U16(f, 6), 0);
    EXPECT_EQ(U16(f, 8), payload);
    for (int i = 10; i < 28; i++)
        EXPECT_EQ(f[i], 0) << "header byte " << i;
    // The CRC covers header and payload but not itself, and is stored low byte first like the
    // other numbers.
    EXPECT_EQ(U32(f, 28 + payload), enc_crc32(f.data(), 28 + payload));
}

class ReportsTest : public FilesSuite {};

TEST_F(ReportsTest, StaticStatus1311)
{
    // A positive rate counts samples per second, so 5 gives 0.2 s and 20 gives 0.05 s. A negative
    // one is the interval in seconds, so -30 gives 30 s. Below 1 the hundredths of the interval
    // are minutes (0.15 gives 15); from 1 on it is hours (1.5 gives 90). The float for 0.53 lies
    // just under it, so cutting off instead of rounding would give 52.
    const struct {
        int8_t rate;
        float interval;
        float sample;
        int32_t minutes;
    } table[] = {{5, 0.15f, 0.2f, 15}, {-1, 24.0f, 1.0f, 1440}, {1, 0.53f, 1.0f, 53}, {20, 1.5f, 0.05f, 90},
                 {-30, 0.0f, 30.0f, 0}};
    // Stale figures in the monitor: the report reads the card (16 MB) itself.
    float stale_all = 15000.5f, stale_free = 1234.25f;
    SetMonitorParaToShareMemory(ENTRY_ALL_SPACE, &stale_all);
    SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &stale_free);
    // The card is empty here, so free space equals the capacity.
    float all = 16.0f, free_mb = 16.0f;
    for (auto &t : table) {
        Conf(1)->FileType = FILE_RINEX2;
        Conf(1)->RecDSPara.EPH[0].Interval = t.rate;
        Conf(1)->RecInterval = t.interval;
        Conf(1)->RecCircular = 1;
        Conf(1)->RecMode = AUTO_REC;
        uint8_t buf[64] = {0};
        ASSERT_EQ(EncodeStaticInfo(buf), 53);
        Bytes f(buf, buf + 53);
        CheckFrame(f, 1311, 21);
        // The payload starts at byte 28: user and file type (1 each), sample interval and minutes
        // (4 each), circular flag (1), capacity and free space (4 each), mode (1) and a zero byte,
        // 21 in all.
        EXPECT_EQ(f[28], 1); // user 1 on
        EXPECT_EQ(f[29], FILE_RINEX2);
        EXPECT_FLOAT_EQ(F32(f, 30), t.sample);
        EXPECT_EQ((int32_t)U32(f, 34), t.minutes) << t.interval;
        EXPECT_EQ(f[38], 1);
        EXPECT_FLOAT_EQ(F32(f, 39), all);
        EXPECT_FLOAT_EQ(F32(f, 43), free_mb);
        EXPECT_EQ(f[47], AUTO_REC);
        EXPECT_EQ(f[48], 0);
    }
}

// Something else filling the card (a USB copy) shows in the next report, and
// without a card the figures are 0.
TEST_F(ReportsTest, StatusReadsTheCardAtEachReport)
{
    // Encodes a fresh report and returns its free space, after checking that the monitor entry in
    // shared memory was updated to the same figure.
    auto report_free = [] {
        uint8_t buf[64] = {0};
        EncodeStaticInfo(buf);
        Bytes f(buf, buf + 53);
        float v = 0;
        GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &v);
        EXPECT_FLOAT_EQ(v, F32(f, 43)); // and published
        return F32(f, 43);
    };
    EXPECT_FLOAT_EQ(report_free(), 16.0f);
    {
        // The enclosing block closes the stream before the next report. Data still in its buffer
        // would not yet count as used.
        std::ofstream out(std::string(MMC_MOUNT_PATH) + "/copied.bin", std::ios::binary);
        std::string mb(1 << 20, 'x');
        for (int i = 0; i < 10; i++)
            out << mb;
    }
    // Ten blocks of 1 MB leave 16 - 10 = 6.
    EXPECT_FLOAT_EQ(report_free(), 6.0f);
    UnmountCard();
    EXPECT_FLOAT_EQ(report_free(), 0.0f);
}

TEST_F(ReportsTest, Answers1313And1314AndAntenna1315)
{
    // The second argument comes back as the first payload byte. The return value is the whole
    // frame: 28 + 5 + 4 = 37.
    EXPECT_EQ(EncoderecordstartInfo(1313, 2), 37);
    EXPECT_EQ(EncoderecordstartInfo(1314, 0), 37);
    OrvaneConfig.para->Antenna.High = 1.8f;
    memset(OrvaneConfig.para->Antenna.CurAntType, 0, sizeof(OrvaneConfig.para->Antenna.CurAntType));
    // Twenty characters go in, but the frame carries 16, so "3456" is cut off. The payload is 4 +
    // 16 + 1 + 8 = 29 bytes.
    memcpy(OrvaneConfig.para->Antenna.CurAntType, "ANTENNA-TYPE-0123456", 20);
    OrvaneConfig.para->Antenna.MeasurementType = 1;
    EXPECT_EQ(EncodeAntennaInfo(), 61);
    ASSERT_EQ(sent.size(), 3u);
    CheckFrame(sent[0], 1313, 5);
    EXPECT_EQ(Bytes(sent[0].begin() + 28, sent[0].begin() + 33), (Bytes{2, 0, 0, 0, 0}));
    CheckFrame(sent[1], 1314, 5);
    EXPECT_EQ(Bytes(sent[1].begin() + 28, sent[1].begin() + 33), (Bytes{0, 0, 0, 0, 0}));
    const Bytes &a = sent[2];
    CheckFrame(a, 1315, 29);
    EXPECT_FLOAT_EQ(F32(a, 28), 1.8f);
    EXPECT_EQ(std::string(a.begin() + 32, a.begin() + 48), "ANTENNA-TYPE-012");
    EXPECT_EQ(a[48], 1);
    for (int i = 49; i < 57; i++)
        EXPECT_EQ(a[i], 0);
}

// Writes size bytes and then sets the times. The inner block closes the file first, as a later
// flush would replace the chosen time. The folder must already exist.
void Touch(const std::string &p, time_t t, size_t size = 0)
{
    {
        std::ofstream out(p);
        out << std::string(size, 'r');
    }
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

struct FileEntry {
    std::string name;
    uint32_t size;
    uint64_t ms;
};
// One decoded 1312 frame. Here total and index count directories, not frames, and index starts at
// 1. For an empty list the directory fields keep their zero values.
struct ListFrame {
    int total, index;
    std::string folder, dir;
    int stations;
    uint64_t dir_ms;
    std::vector<FileEntry> files;
};

// Walks the payload with a running offset, since folder, directory and file names each have a
// length byte in front and nothing after them sits at a fixed place.
ListFrame Parse1312(const Bytes &f)
{
    ListFrame r{};
    size_t plen = U16(f, 8);
    CheckFrame(f, 1312, plen);
    size_t at = 28;
    r.total = f[at++];
    r.index = f[at++];
    int fl = f[at++];
    r.folder.assign(f.begin() + at, f.begin() + at + fl);
    at += fl;
    r.stations = f[at++];
    // With no directory to report, the payload ends after the station count.
    if (r.total == 0) {
        EXPECT_EQ(at, 28 + plen);
        return r;
    }
    int dl = f[at++];
    r.dir.assign(f.begin() + at, f.begin() + at + dl);
    at += dl;
    int n = f[at++];
    r.dir_ms = U64(f, at);
    at += 8;
    for (int i = 0; i < n; i++) {
        FileEntry e;
        int nl = f[at++];
        e.name.assign(f.begin() + at, f.begin() + at + nl);
        at += nl;
        e.size = U32(f, at);
        e.ms = U64(f, at + 4);
        // Skips the 4-byte size and the 8-byte time just read.
        at += 12;
        r.files.push_back(e);
    }
    // The offset must land exactly on the end of the payload, which catches surplus bytes as well
    // as a wrong length.
    EXPECT_EQ(at, 28 + plen);
    return r;
}

const std::string kFolder = MMC_MOUNT_PATH "/1-REC";

TEST_F(ReportsTest, FileListSplitEvery255AndWindowOrder)
{
    const time_t day = 1775779200; // 2026-04-10 00:00:00 UTC
    fs::create_directories(kFolder + "/2026100");
    fs::create_directories(kFolder + "/2026099");
    fs::create_directories(kFolder + "/OLD");
    for (int i = 0; i < 300; i++) {
        char name[32];
        snprintf(name, sizeof(name), "SIM0000001100%04d.vmb", i);
        // File i has i bytes and time day + 3600 + i, so the checks on the last entry can be
        // worked out from 299. Four-digit padding makes name order equal number order.
        Touch(kFolder + "/2026100/" + name, day + 3600 + i, (size_t)i);
    }
    Touch(kFolder + "/2026100/late.vmb", day + 2 * 86400);   // after the window
    Touch(kFolder + "/2026099/early.vmb", day - 3600);       // before the window
    Touch(kFolder + "/2026099/in.vmb", day + 100, 7);
    Touch(kFolder + "/OLD/in2.vmb", day + 200, 9);
    Touch(kFolder + "/.hidden", day + 300);
    struct timespec ts[2] = {{day + 50, 0}, {day + 50, 0}};
    // Directory times are set after the files are made, because creating a file updates its
    // directory's modification time.
    utimensat(AT_FDCWD, (kFolder + "/2026100").c_str(), ts, 0);
    utimensat(AT_FDCWD, (kFolder + "/2026099").c_str(), ts, 0);
    struct timespec old[2] = {{day - 86400, 0}, {day - 86400, 0}}; // directory older than the window
    // in2.vmb lies inside the window but is not expected in the list: a directory's own time has
    // to fall in the window too.
    utimensat(AT_FDCWD, (kFolder + "/OLD").c_str(), old, 0);

    log_recordfile(day, day + 86399);
    std::vector<Bytes> forward = sent;
    sent.clear();
    // Bounds given in reverse order must produce the same frames, byte for byte.
    log_recordfile(day + 86399, day);
    EXPECT_EQ(sent, forward);

    ASSERT_EQ(forward.size(), 3u);
    ListFrame a = Parse1312(forward[0]), b = Parse1312(forward[1]), c = Parse1312(forward[2]);
    EXPECT_EQ(a.total, 2);
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(a.dir, "2026099");
    ASSERT_EQ(a.files.size(), 1u);
    EXPECT_EQ(a.files[0].name, "in.vmb");
    EXPECT_EQ(a.files[0].size, 7u);
    EXPECT_EQ(a.files[0].ms, (uint64_t)(day + 100) * 1000);
    // Both parts of the split directory repeat the same header, including index 2 of 2, so three
    // frames report two directories.
    for (const ListFrame *f : {&b, &c}) {
        EXPECT_EQ(f->total, 2);
        EXPECT_EQ(f->index, 2);
        EXPECT_EQ(f->folder, "1-REC");
        EXPECT_EQ(f->stations, 1);
        EXPECT_EQ(f->dir, "2026100");
        EXPECT_EQ(f->dir_ms, (uint64_t)(day + 50) * 1000);
    }
    // The file count is a single byte, so a frame holds 255 at most and 300 files split into 255
    // and 45.
    ASSERT_EQ(b.files.size(), 255u);
    ASSERT_EQ(c.files.size(), 45u);
    EXPECT_EQ(b.files[0].name, "SIM00000011000000.vmb");
    EXPECT_EQ(c.files[44].name, "SIM00000011000299.vmb");
    EXPECT_EQ(c.files[44].size, 299u);
    EXPECT_EQ(c.files[44].ms, (uint64_t)(day + 3600 + 299) * 1000);
}

TEST_F(ReportsTest, NothingMatchingGivesTheEmptyFrame)
{
    fs::create_directories(kFolder + "/2026100");
    Touch(kFolder + "/2026100/a.vmb", 1000);
    log_recordfile(2000000000, 1900000000);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes &f = sent[0];
    CheckFrame(f, 1312, 9);
    // Nine bytes: two zero counters, the length 5, the five letters of the folder and a station
    // count of 0.
    EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + 37), (Bytes{0, 0, 5, '1', '-', 'R', 'E', 'C', 0}));
    // A folder that cannot be listed: the same.
    sent.clear();
    fs::remove_all(kFolder);
    // The window is wide open this time, so the empty frame comes from the missing folder and not
    // from the dates.
    log_recordfile(0, 2000000000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], f);
}

} // namespace
