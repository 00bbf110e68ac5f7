// Receiver-built frames, checked byte for byte with an independent CRC: status
// events (single, on change, snapshots), model features, component versions,
// the identity reply and the source table; GPS weeks and the small helpers.
#include <time.h>

#include <array>
#include <thread>

#include "bt_fixture.h"
#include "net/ntripclient.h"
#include "core/power.h"

namespace {

// Base fixture for the tests that need event sending switched on. The event table and the send
// queue it works with are shared state, so what a test raises first decides what counts as a
// change later in that test.
class Frames : public BtTest {
protected:
    void SetUp() override
    {
        // A skip inside the base set-up only leaves that function, so the state has to be asked
        // for here before anything else is touched.
        BtTest::SetUp();
        if (IsSkipped())
            return;
        status_event_msg(1);
    }
};

// Builds the expected 36 bytes of a one-record event frame: 28 of header, a count byte, three
// record bytes and the CRC. The time bytes 14 to 19 stay 0, so it matches only frames sent while
// no board date is available.
Bytes event_frame(uint8_t id, uint8_t status, uint8_t cnt)
{
    Bytes f(36, 0);
    f[0] = 0xAA;
    f[1] = 0x44;
    f[2] = 0x12;
    f[3] = 28;
    // 1320 is 0x0528, so the low byte 0x28 goes first and 0x05 second. Byte 8 holds the payload
    // length, 4 for the count and one record.
    f[4] = 1320 & 0xFF;
    f[5] = 1320 >> 8;
    f[8] = 4;
    f[28] = 1;
    f[29] = id;
    f[30] = status;
    f[31] = cnt;
    // The CRC covers everything before it, bytes 0 to 31, and is then appended low byte first.
    uint32_t crc = ref_crc32(f.data(), 32);
    for (int i = 0; i < 4; i++)
        f[32 + i] = (uint8_t)(crc >> (8 * i));
    return f;
}

// The event records of a 1320 frame.
std::vector<std::array<uint8_t, 3>> records_of(const Bytes &f)
{
    // Record i starts at 29 + 3 * i and holds id, status and count. With 29 records the last one
    // fills bytes 113 to 115 and the CRC starts at 116. The count byte alone bounds the loop, so
    // the frame has to be that long.
    std::vector<std::array<uint8_t, 3>> r;
    for (int i = 0; i < f[28]; i++)
        r.push_back({f[29 + 3 * i], f[30 + 3 * i], f[31 + 3 * i]});
    return r;
}

void set_zda(int y, int m, int d, float utc)
{
    // Stores a board date marked available. The time is one decimal number, hours, minutes and
    // seconds run together, so 235950 is 23:59:50.
    ZDAInfo z;
    memset(&z, 0, sizeof(z));
    z.year = (uint16_t)y;
    z.month = (uint8_t)m;
    z.day = (uint8_t)d;
    z.utc = utc;
    z.available = 1;
    SetGNSSInfoToShareMemory(ENTRY_ZDA, &z);
}

// GPS week and milliseconds from the calendar, computed with the C library.
void gps_of(int y, int m, int d, int hh, int mi, int ss, uint16_t *week, uint32_t *ms)
{
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = hh;
    t.tm_min = mi;
    t.tm_sec = ss;
    // timegm reads the fields as UTC whatever the local time zone. 315964800 is the Unix time of
    // the GPS epoch, 6 January 1980, and the 18 leap seconds move UTC onto the GPS scale.
    int64_t gps = (int64_t)timegm(&t) - 315964800 + 18;
    *week = (uint16_t)(gps / 604800);
    *ms = (uint32_t)(gps % 604800) * 1000u;
}

}  // namespace

TEST_F(Frames, SingleEventIsSentOncePerChange)
{
    // A sent event returns its frame length, a suppressed one returns 0. The repeat below has the
    // same status and a zero count, so it is no change.
    EXPECT_EQ(send_event_msg(46, 1, 0), 36);
    EXPECT_EQ(drain_bytes(), event_frame(46, 1, 0));
    EXPECT_EQ(send_event_msg(46, 1, 0), 0);
    EXPECT_TRUE(drain_bytes().empty());
    // A count always sends.
    send_event_msg(1, 1, 5);
    send_event_msg(1, 1, 5);
    // The status was the same both times, yet the nonzero count makes two frames.
    EXPECT_EQ(drain_pieces().size(), 2u);
    // No SIM card: 255 once.
    send_event_msg(56, (int8_t)255, 0);
    // As int8_t the value 255 is -1, but it has to travel as the byte 0xFF and still compare equal
    // to the stored status on the second raise.
    send_event_msg(56, (int8_t)255, 0);
    std::vector<Bytes> p = drain_pieces();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], event_frame(56, 255, 0));
}

TEST_F(Frames, RaiseWhileOffIsStoredNotSent)
{
    status_event_msg(0);
    EXPECT_EQ(send_event_msg(50, 1, 0), 0);
    EXPECT_EQ(status_event_stored(50), 1);
    status_event_msg(1);
    // Status 1 was stored while sending was off, so raising it again is no change. What was missed
    // in the meantime is not made up, and only status 2 produces a frame.
    EXPECT_EQ(send_event_msg(50, 1, 0), 0);
    EXPECT_EQ(send_event_msg(50, 2, 0), 36);
    // Link down: refused, still stored.
    bt.is_connect_kw5820 = 0;
    EXPECT_EQ(send_event_msg(50, 3, 0), 0);
    EXPECT_EQ(status_event_stored(50), 3);
    // Four raises in this test, one frame: the one sent while both the switch and the link were
    // up.
    EXPECT_EQ(drain_pieces().size(), 1u);
}

TEST_F(Frames, ConcurrentRaisesOfOneIdSendEachChangeOnce)
{
    // Eight threads raise the same two statuses in turn: every frame must be a
    // change from the one before it, and the table must end on the last one sent.
    std::vector<std::thread> th;
    // The test needs the comparison, the store and the queuing to act as one step. If two threads
    // could both see the old status, the same status would be queued twice in a row.
    for (int t = 0; t < 8; t++)
        th.emplace_back([] {
            for (int i = 0; i < 200; i++)
                send_event_msg(49, (int8_t)(i & 1), 0);
        });
    for (auto &x : th)
        x.join();
    std::vector<Bytes> p = drain_pieces();
    ASSERT_FALSE(p.empty());
    for (size_t i = 1; i < p.size(); i++)
        EXPECT_NE(p[i][30], p[i - 1][30]);
    // If storing and queuing could happen in a different order between threads, the table might
    // end on a status other than the last one sent.
    EXPECT_EQ(p.back()[30], status_event_stored(49));
}

TEST_F(Frames, SnapshotOf29And33Records)
{
    bat_msg.bat1_percent = 99;
    bat_msg.bat2_percent = 98;
    uint8_t link = 4;
    SetReceiverConfigParaToShareMemory(ENTRY_DATA_LINK, &link);
    // The first 26 ids come before the four extra ones of generation 8, the last three (73, 75,
    // 76) after them, which is why the expected list is put together in parts below.
    const uint8_t base_ids[] = {1, 2, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
                                57, 58, 59, 60, 61, 62, 64, 65, 66, 67, 68, 73, 75, 76};
    struct {
        int gen;
        size_t n;
    } cases[] = {{0, 29}, {8, 33}};
    for (auto c : cases) {
        SCOPED_TRACE(c.gen);
        OEM_Version_Flag_g = c.gen;
        int len = send_all_event_msg();
        Bytes f = drain_bytes();
        // 33 is 28 of header, one count byte and 4 of CRC. 29 records give 120 bytes and 33
        // records give 132.
        ASSERT_EQ((size_t)len, 33 + 3 * c.n);
        expect_receiver_frame(f, 1320, 1 + 3 * c.n);
        auto r = records_of(f);
        ASSERT_EQ(r.size(), c.n);
        std::vector<uint8_t> ids;
        for (auto &x : r)
            ids.push_back(x[0]);
        std::vector<uint8_t> want(base_ids, base_ids + 26);
        if (c.gen == 8)
            want.insert(want.end(), {69, 70, 71, 72});
        want.insert(want.end(), {73, 75, 76});
        EXPECT_EQ(ids, want);
        // Positions follow the id list: index 4 is id 46, index 5 is id 47 and index 6 is id 48.
        // 98 % goes out as it is, only 99 % is raised here.
        EXPECT_EQ(r[4][1], 4);   // data link
        EXPECT_EQ(r[5][1], 100); // 99 % reported as full
        EXPECT_EQ(r[6][1], 98);
    }
    // The snapshot's values are the new baseline.
    EXPECT_EQ(send_event_msg(46, 4, 0), 0);
    // The battery values are global, so they are put back to 0 for the tests that follow.
    bat_msg.bat1_percent = bat_msg.bat2_percent = 0;
}

// GPS week and milliseconds of the week of the system clock now.
void gps_now(uint16_t *week, uint32_t *ms)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Same scale as gps_of, but counted in milliseconds, so the week has 604800000 of them. The
    // sum needs 64 bits.
    int64_t gps = ((int64_t)ts.tv_sec - 315964800 + 18) * 1000 + ts.tv_nsec / 1000000;
    *week = (uint16_t)(gps / 604800000);
    *ms = (uint32_t)(gps % 604800000);
}

TEST_F(Frames, HeaderTimeIsGpsTimeOfTheSystemClock)
{
    // Week and milliseconds come from the clock at sending, on one scale,
    // whatever date the board last reported; a board date only has to exist.
    // (The date-to-week conversion is checked against the C library here.)
    uint16_t w;
    uint32_t m;
    gps_of(2024, 1, 6, 23, 59, 50, &w, &m);
    EXPECT_EQ(w, 2296); // the leap seconds carry it into the next week
    EXPECT_EQ(m, 8000u);
    for (float utc : {235950.0f, 120000.0f}) {
        set_zda(2024, 1, 6, utc);
        uint16_t week0, week1;
        uint32_t ms0, ms1;
        // Reading the clock before and after the send gives a window the frame's time must lie in,
        // so no exact value has to be guessed.
        gps_now(&week0, &ms0);
        // The count of 1 forces a frame whatever status is stored. The two turns leave status 2
        // behind.
        send_event_msg(44, utc > 200000 ? 1 : 2, 1);
        gps_now(&week1, &ms1);
        Bytes f = drain_bytes();
        ASSERT_EQ(f.size(), 36u);
        expect_receiver_frame(f, 1320, 4);
        // The header keeps the week in bytes 14 and 15 and the milliseconds in bytes 16 to 19,
        // both low byte first.
        uint16_t week = (uint16_t)(f[14] | f[15] << 8);
        uint32_t ms = (uint32_t)(f[16] | f[17] << 8 | f[18] << 16 | (uint32_t)f[19] << 24);
        // Week and milliseconds are joined into one number so that the comparison still holds when
        // the week turns between the two clock readings.
        uint64_t t = (uint64_t)week * 604800000 + ms;
        EXPECT_GE(t, (uint64_t)week0 * 604800000 + ms0);
        EXPECT_LE(t, (uint64_t)week1 * 604800000 + ms1);
    }
    // No board date yet: the time fields stay 0.
    ZDAInfo z;
    memset(&z, 0, sizeof(z));
    SetGNSSInfoToShareMemory(ENTRY_ZDA, &z);
    // A count of 0 sends only on a change, and status 3 differs from the 2 stored by the loop.
    send_event_msg(44, 3, 0);
    Bytes f = drain_bytes();
    ASSERT_EQ(f.size(), 36u);
    EXPECT_EQ(Bytes(f.begin() + 14, f.begin() + 20), Bytes(6, 0));
}

TEST(GpsWeek, Utc2Gps)
{
    // 6 January 2024 is the Saturday that ends week 2295 and the next day opens 2296. The epoch
    // day itself is week 0, the day before it is refused. Bad months and 29 February in a common
    // year also return -1, with the week reading 0.
    struct {
        int y, m, d, rc;
        uint16_t week;
    } cases[] = {
        {2024, 1, 6, 0, 2295}, {2024, 1, 7, 0, 2296}, {1980, 1, 6, 0, 0}, {2000, 3, 1, 0, 1051},
        {2024, 13, 1, -1, 0},  {2024, 0, 1, -1, 0},   {1980, 1, 5, -1, 0}, {2023, 2, 29, -1, 0},
    };
    for (auto c : cases) {
        uint16_t w = 0;
        EXPECT_EQ(UTC2GPS(c.y, c.m, c.d, &w), c.rc) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(w, c.week) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST_F(Frames, ModelFeatures1329)
{
    Dev_Info.Base = 1;
    Dev_Info.Ins_status = 1;
    Dev_Info.bat_num = 2;
    char buf[1024];
    int n = EncodeM905B(buf, 0);
    // 216 is 28 of header, a four-byte record count, 45 records of 4 bytes and 4 of CRC. The
    // payload is therefore 184 bytes.
    ASSERT_EQ(n, 216);
    Bytes f((uint8_t *)buf, (uint8_t *)buf + n);
    expect_receiver_frame(f, 0x0531, 184);
    EXPECT_EQ(f[26], 1);
    EXPECT_EQ(f[28] | f[29] << 8 | f[30] << 16 | f[31] << 24, 45);
    std::vector<std::pair<int, int>> rec;
    // Each record is two 16-bit numbers, low byte first: the feature id, then its value.
    for (int i = 0; i < 45; i++)
        rec.push_back({f[32 + 4 * i] | f[33 + 4 * i] << 8, f[34 + 4 * i] | f[35 + 4 * i] << 8});
    for (auto &r : rec)
        EXPECT_NE(r.first, 37);
    EXPECT_EQ(rec[0], std::make_pair(4, 1));    // base
    EXPECT_EQ(rec[1], std::make_pair(5, 1));    // rover
    EXPECT_EQ(rec[7], std::make_pair(19, 38));  // PPP
    EXPECT_EQ(rec[8], std::make_pair(22, 104)); // INS 4.0
    EXPECT_EQ(rec[19], std::make_pair(32, 101));
    EXPECT_EQ(rec[22], std::make_pair(42, 2));  // batteries
    EXPECT_EQ(rec[27], std::make_pair(50, 1));  // generation 0
    EXPECT_EQ(rec[40], std::make_pair(70, 3));
    EXPECT_EQ(rec[44], std::make_pair(75, 0));  // radio type 0

    // Sent five times from a cache built once.
    send_modelfeature();
    std::vector<Bytes> p = drain_pieces();
    ASSERT_EQ(p.size(), 5u);
    for (auto &x : p)
        EXPECT_EQ(x, f);
}

namespace {
// One component in the version frame: two bytes of pid, four of code, two of text length, then the
// text without a terminator.
struct VersionRecord {
    unsigned pid;
    unsigned code;
    std::string text;
};

std::vector<VersionRecord> version_records(const Bytes &f)
{
    std::vector<VersionRecord> out;
    size_t at = 29;
    for (int i = 0; i < f[28]; i++) {
        VersionRecord r;
        r.pid = f[at] | f[at + 1] << 8;
        r.code = f[at + 2] | f[at + 3] << 8 | f[at + 4] << 16 | (unsigned)f[at + 5] << 24;
        unsigned len = f[at + 6] | f[at + 7] << 8;
        r.text.assign((const char *)&f[at + 8], len);
        out.push_back(r);
        at += 8 + len;
    }
    // The walk has to end exactly where the CRC begins, which catches a wrong text length or
    // count.
    EXPECT_EQ(at, f.size() - 4);
    return out;
}
}  // namespace

TEST_F(Frames, ComponentVersions1501)
{
    Dev_Info.productpid = 2031;
    set_text(ENTRY_RTKV, "R4.10Build1234", 64);
    set_text(ENTRY_RDV, "x2.1.3", 64);
    set_text(ENTRY_DPV, "V1.2.3456789AB", 64);
    // Three records are always there. A radio status of 2 adds a fourth, an LCD status of 2 on top
    // of it adds a fifth.
    struct {
        uint8_t radio, lcd;
        uint32_t family;
        size_t n;
    } cases[] = {{0, 0, MARLO_DEV, 3}, {0, 0, OMRIK_DEV, 3}, {2, 0, MARLO_DEV, 4}, {2, 2, MARLO_DEV, 5}};
    for (auto c : cases) {
        SCOPED_TRACE(c.n);
        Dev_Info.Radio_status = c.radio;
        Dev_Info.Lcd_status = c.lcd;
        DevTypeNum = c.family;
        encode_cmpversion_msg(0);
        Bytes f = drain_bytes();
        // The payload length is taken as size minus 32, which would wrap to a huge unsigned value
        // on a shorter frame.
        ASSERT_GT(f.size(), 32u);
        expect_receiver_frame(f, 0x05DD, f.size() - 32);
        EXPECT_EQ(f[26], 1);
        auto r = version_records(f);
        ASSERT_EQ(r.size(), c.n);
        EXPECT_EQ(r[0].pid, 2031u);
        EXPECT_EQ(r[0].text, "1.1.8.12");
        EXPECT_EQ(r[0].code, 11812u);
        EXPECT_EQ(r[1].pid, 1040u);
        EXPECT_EQ(r[1].text, "R4.10Build1234");
        EXPECT_EQ(r[1].code, get_vercode_1("R4.10Build1234", 5));
        EXPECT_EQ(r[2].pid, 2004u);
        // For OMRIK_DEV the third code is ten times the usual one, 118120 instead of 11812.
        EXPECT_EQ(r[2].code, c.family == OMRIK_DEV ? 118120u : 11812u);
        if (c.n >= 4) {
            EXPECT_EQ(r[3].pid, 3002u);
            EXPECT_EQ(r[3].text, "2.1.3");
            EXPECT_EQ(r[3].code, 21300u);
        }
        if (c.n == 5) {
            EXPECT_EQ(r[4].pid, 4006u);
            // The leading letter is dropped and the text cut to ten characters. The code rests on
            // its first five, "1.2.3", which gives 12300.
            EXPECT_EQ(r[4].text, "1.2.345678");
            EXPECT_EQ(r[4].code, 12300u);
        }
    }
}

TEST_F(Frames, IdentityReply)
{
    struct {
        const char *hw;
        uint8_t b_check;
    } cases[] = {{"Q71E2", 0}, {"Q71", 0x89}};
    for (auto c : cases) {
        SCOPED_TRACE(c.hw);
        set_text(ENTRY_HWV, c.hw, 9);
        char out[160];
        // The filler is nonzero so that the 0 expected behind the reply at out[155] must have been
        // written by the encoder.
        memset(out, 0x5A, sizeof(out));
        // The reply is three frames in a row: the same 64-byte frame twice, then one of 27 bytes.
        ASSERT_EQ(Encode$$SIInfo(out), 155);
        Bytes f((uint8_t *)out, (uint8_t *)out + 155);
        EXPECT_EQ(out[155], 0);
        Bytes a(64, 0);
        memcpy(a.data(), "$$SI", 4);
        a[4] = 0x81;
        a[5] = 55;
        memcpy(&a[6 + 23], c.hw, 3);
        uint8_t x = 0;
        // The check is the XOR from the first type letter to the last data byte, leaving out the
        // "$$". With 55 data bytes from index 6 on, that ends at 60.
        for (int i = 2; i <= 60; i++)
            x ^= a[i];
        a[61] = x;
        a[62] = '\r';
        a[63] = '\n';
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 64), a);
        EXPECT_EQ(Bytes(f.begin() + 64, f.begin() + 128), a);
        Bytes b(27, 0);
        memcpy(b.data(), "$$SI", 4);
        b[4] = 0x81;
        b[5] = 18;
        // Only a name longer than three characters is repeated in full here. For "Q71" the data
        // stays zero, so the check is 'S' ^ 'I' ^ 0x81 ^ 18, which is 0x89.
        if (strlen(c.hw) > 3) {
            b[6 + 9] = '#';
            b[6 + 10] = 1;
            memcpy(&b[6 + 11], c.hw, strlen(c.hw));
        }
        x = 0;
        for (int i = 2; i <= 23; i++)
            x ^= b[i];
        if (c.b_check) {
            EXPECT_EQ(x, c.b_check);
        }
        b[24] = x;
        b[25] = '\r';
        b[26] = '\n';
        EXPECT_EQ(Bytes(f.begin() + 128, f.end()), b);
    }
}

TEST_F(Frames, SourceTable318)
{
    char out[4096 + 40];
    memset(&msg318, 0, sizeof(msg318));
    // An empty table still gives a valid frame, just header and CRC.
    ASSERT_EQ(EncodeM318Info(out), 32);
    expect_receiver_frame(Bytes((uint8_t *)out, (uint8_t *)out + 32), 318, 0);
    snprintf(msg318.sourcelist, sizeof(msg318.sourcelist), "STR;MP1\r\nSTR;MP2\r\n");
    int n = EncodeM318Info(out);
    // Each of the two entries is 9 bytes with its CR LF. The terminating zero is not part of the
    // payload.
    ASSERT_EQ(n, 32 + 18);
    Bytes f((uint8_t *)out, (uint8_t *)out + n);
    expect_receiver_frame(f, 318, 18);
    EXPECT_EQ(std::string(out + 28, 18), "STR;MP1\r\nSTR;MP2\r\n");
    memset(&msg318, 0, sizeof(msg318));
}

TEST(BtHelpers, VersionCodes)
{
    EXPECT_EQ(get_vercode_1("V1.2.3", 5), 12300u);
    EXPECT_EQ(get_vercode_1("V1.1.8.12", 8), 11812u);
    EXPECT_EQ(get_vercode_1("123A1xyz", 5), 123100100u);
    EXPECT_EQ(get_vercode_1("123Z9", 5), 123350900u);
    EXPECT_EQ(get_vercode_1("123a1", 5), 0u);
    EXPECT_EQ(get_vercode_1("123", 5), 0u);
}

TEST(BtHelpers, DottedAddresses)
{
    // Missing parts become 0 and a fifth part is ignored. The array starts as all 9, so the
    // refused texts also show that a failure leaves the output untouched.
    struct {
        const char *text;
        int rc;
        uint32_t a[4];
    } cases[] = {
        {"192.168.1.20", 0, {192, 168, 1, 20}}, {"10.1", 0, {10, 1, 0, 0}},   {"1.2.3.4.5", 0, {1, 2, 3, 4}},
        {"256.1.1.1", -1, {9, 9, 9, 9}},       {"1.1234.1.1", -1, {9, 9, 9, 9}}, {"-1.0.0.0", -1, {9, 9, 9, 9}},
    };
    for (auto c : cases) {
        uint32_t a[4] = {9, 9, 9, 9};
        EXPECT_EQ(ipstr_to_numeric(c.text, a), c.rc) << c.text;
        EXPECT_EQ(std::vector<uint32_t>(a, a + 4), std::vector<uint32_t>(c.a, c.a + 4)) << c.text;
    }
}

TEST(BtHelpers, XorChecks)
{
    const char cmd[] = {(char)0xA5, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x10, 0x00};
    // Zero bytes change nothing, so this is A5 ^ 01 ^ 06 ^ 03 ^ 0E ^ 10 = BF. The cast keeps the
    // comparison on the byte, whatever its sign as a char.
    EXPECT_EQ((uint8_t)Xor(cmd, 12), 0xBF);
    const char cmd2[] = {(char)0xA5, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x01, (char)0xC2, 0x00};
    EXPECT_EQ((uint8_t)XORCheckSum(cmd2, 12), 0x62);
}
