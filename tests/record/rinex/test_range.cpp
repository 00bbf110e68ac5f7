// The compressed range log: records built by the test from their layout decode
// to the values put in; real frames decode as an independent decoder reads
// them; frame checks, signal map, plausibility and the two digits.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "frame_encoders.h"
#include "record/record.h"
#include "record/rinex/gtime.h"
#include "record/rinex/range.h"
#include "../../support/oracle.h"

namespace {

// One observation as the test wants it encoded. The defaults form a record the decoder accepts, so
// a test sets just the fields it is about. prn is the number as transmitted, which can differ from
// the identifier the decoder reports.
struct Rec {
    int track = 4, sys = 0, sig = 0, prn = 1;
    double doppler = 0, psr = 2.2e7, adr = 0; // Hz, m, cycles (board's own sign)
    double lock = 10, cn0 = 45;
};

// Stores v low byte first, whatever the host's byte order. The vector must already hold at + 4
// bytes, since nothing is grown or checked here.
void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// One 24-byte record, written from the record layout.
Bytes Record(const Rec &r)
{
    // Bytes that are not set below stay zero.
    Bytes b(24, 0);
    put32(b, 0, (uint32_t)r.track | (uint32_t)r.sys << 16 | (uint32_t)r.sig << 21);
    // Doppler is a signed count of 1/256 Hz, cut to 28 bits in two's complement. For -1 Hz the
    // count is -256 and the stored bits are 0x0FFFFF00; a reader that failed to extend the sign
    // from bit 27 would get 1048575 Hz.
    int32_t dop = (int32_t)llround(r.doppler * 256);
    // The range counts 1/128 m in 36 bits. Its lowest 4 bits share a word with the Doppler and the
    // other 32 fill the next word, hence the shift by 4.
    uint64_t psr = (uint64_t)llround(r.psr * 128);
    put32(b, 4, ((uint32_t)dop & 0x0FFFFFFF) | (uint32_t)(psr & 0xF) << 28);
    put32(b, 8, (uint32_t)(psr >> 4));
    // Going through int64_t keeps the low 32 bits of a count too large for the field. It therefore
    // wraps every 2^24 = 16777216 cycles, and whole turns are lost from the record.
    put32(b, 12, (uint32_t)(int64_t)llround(r.adr * 256));
    b[17] = (uint8_t)r.prn;
    // Lock time counts 1/32 s in 21 bits, so it wraps at 65536 s.
    uint32_t lock = (uint32_t)llround(r.lock * 32) & 0x1FFFFF;
    // C/N0 is stored as an offset from 20 in 5 bits, so cn0 must stay within 20 to 51. For 47 the
    // offset is 27, binary 11011: the low three bits (3) go to bits 21-23 of w and the high two
    // (3) to bits 24-25.
    uint32_t cn = (uint32_t)(r.cn0 - 20);
    uint32_t w = lock | (cn & 7) << 21 | (cn >> 3 & 3) << 24;
    b[18] = (uint8_t)w;
    b[19] = (uint8_t)(w >> 8);
    b[20] = (uint8_t)(w >> 16);
    b[21] = (uint8_t)(w >> 24);
    return b;
}

// A whole frame: 28-byte header with time status, week and ms, then the body
// and the CRC-32.
Bytes Frame(const std::vector<Rec> &recs, uint32_t ms = 345600000, uint16_t week = 2300, uint8_t ts = 180,
            int32_t count = -1, uint16_t id = 140)
{
    Bytes body(4, 0);
    // A negative count means the true number of records. Any other value goes into the field as
    // given while the body length stays true, which lets a test make the two disagree.
    put32(body, 0, (uint32_t)(count < 0 ? (int32_t)recs.size() : count));
    for (const Rec &r : recs) {
        Bytes x = Record(r);
        body.insert(body.end(), x.begin(), x.end());
    }
    Bytes f(28, 0);
    f[0] = 0xAA;
    f[1] = 0x44;
    f[2] = 0x12;
    f[3] = 28;
    f[4] = (uint8_t)id;
    f[5] = (uint8_t)(id >> 8);
    f[8] = (uint8_t)body.size();
    f[9] = (uint8_t)(body.size() >> 8);
    f[13] = ts;
    f[14] = (uint8_t)week;
    f[15] = (uint8_t)(week >> 8);
    put32(f, 16, ms);
    f.insert(f.end(), body.begin(), body.end());
    // The checksum covers header and body, so it must come after every field is set. Stored low
    // byte first, it makes the checksum over the whole frame zero, which the capture test uses to
    // recognise frames.
    uint32_t crc = enc_crc32(f.data(), f.size());
    f.resize(f.size() + 4);
    put32(f, f.size() - 4, crc);
    return f;
}

// Decodes a copy of the frame, so the caller's bytes keep their length. The length handed over is
// rebuilt from the header's body length field, not from the padded buffer. ok receives the
// decoder's verdict when a caller wants it.
std::unique_ptr<DorelEpoch> Decode(Bytes f, BOOL *ok = nullptr)
{
    auto e = std::make_unique<DorelEpoch>();
    f.resize(10241, 0);
    SHORT ret = 0;
    BOOL r = DecodeNovatelRange(f.data(), (USHORT)(28 + (f[8] | f[9] << 8) + 4), e.get(), &ret);
    if (ok)
        *ok = r;
    // Expected for refused frames too, so a refusal shows in the return value alone.
    EXPECT_EQ(ret, 1);
    return e;
}

TEST(RangeDecode, KnownValuesToTheFormatsResolution)
{
    const double lambda1 = 299792458.0 / 1575.42e6;
    Rec gps;
    gps.prn = 7;
    // 0.890625 m is 114/128, so the encoding loses nothing and the decoded value can be compared
    // for equality.
    gps.psr = 21234567.890625; // 1/128 m steps
    gps.doppler = -1234.56640625;
    // About 111.6 million cycles, several turns of the 32-bit field. The decoder has to restore
    // the missing turns from the range for the check on pdL1 to hold.
    double carrier = gps.psr / lambda1 + 1234.5;
    gps.adr = -carrier; // the board's range runs against the carrier
    // Becomes 3965 steps of 1/32 s, or 123.906 s. The expected 123 shows that the seconds are
    // truncated, not rounded.
    gps.lock = 123.9;
    gps.cn0 = 47;
    Rec geo;
    geo.sys = 4;
    geo.prn = 141 + 2;
    // In 1/128 m steps this is over 2^32, so the range is right only if the decoder joins its two
    // parts in more than 32 bits.
    geo.psr = 38000123.5; // a BDS GEO range, beyond 2^25 m
    geo.adr = -(geo.psr / (299792458.0 / 1561.098e6)) - 77.25;
    geo.lock = 65000.5;
    // The largest C/N0 the 5 bits can hold: 51 - 20 = 31.
    geo.cn0 = 51;
    Rec gal;
    gal.sys = 3;
    gal.prn = 11;
    gal.sig = 17;
    gal.psr = 25000000;
    Rec neg;
    neg.prn = 9;
    neg.doppler = -1.0; // 28 bits of ones above 8 zero bits
    auto e = Decode(Frame({gps, geo, gal, neg}));
    ASSERT_EQ(e->n, 4);
    EXPECT_EQ(e->wVersion, 5500);
    EXPECT_EQ(e->wWeek, 2300);
    // The header's 345600000 ms, expressed in seconds of the week.
    EXPECT_DOUBLE_EQ(e->t, 345600.0);
    EXPECT_EQ(e->pbID[0], 7);
    EXPECT_DOUBLE_EQ(e->pdR1[0], 21234567.890625);
    EXPECT_DOUBLE_EQ(e->pdDoppler1[0], -1234.56640625);
    EXPECT_NEAR(e->pdL1[0], carrier, 1.0 / 256);
    EXPECT_EQ(e->pdwSlip1[0], 123u);
    EXPECT_EQ(e->pbSN1[0], 47);
    EXPECT_EQ(e->pbID[1], 143);
    EXPECT_DOUBLE_EQ(e->pdR1[1], 38000123.5);
    EXPECT_NEAR(e->pdL1[1], -geo.adr, 1.0 / 256);
    EXPECT_EQ(e->pdwSlip1[1], 65000u);
    EXPECT_EQ(e->pbID[2], 81); // Galileo PRN 11
    // Signal 17 belongs to the second slot, so the range is looked for in pdP2 and not in pdR1.
    EXPECT_DOUBLE_EQ(e->pdP2[2], 25000000.0);
    EXPECT_DOUBLE_EQ(e->pdDoppler1[3], -1.0);
}

TEST(RangeDecode, AdrFieldWithItsTopBitSet)
{
    // The same carrier whether the field is read signed or unsigned.
    Rec r;
    r.psr = 20000000;
    double lambda = 299792458.0 / 1575.42e6;
    // About 121877935 cycles. Negated and reduced modulo 2^24 it leaves about 12339793, above 2^23
    // = 8388608, which is what sets the top bit.
    double carrier = r.psr / lambda + 2.0 * 8388608.0 + 10.0; // the range has rolled over twice
    r.adr = -carrier;
    auto e = Decode(Frame({r}));
    ASSERT_EQ(e->n, 1);
    // The added 2 * 8388608 cycles equal one whole turn of the field and cannot be seen in the
    // record. The remainder therefore ignores whole turns and checks only the part that was
    // transmitted.
    EXPECT_NEAR(fmod(e->pdL1[0] - carrier, 8388608.0 * 2), 0.0, 1.0 / 256);
}

// One row of the signal table: the codes put into a record, then the identifier and slot expected
// back.
struct MapCase {
    int sys, sig, track, prn;
    int id;    // 0: skipped
    // 0 is pdR1, 1 is pdP2 and 2 is pdR5. It is not looked at when id is 0.
    int slot;  // 0, 1, 2
};

TEST(RangeDecode, SignalMapAndSystems)
{
    // Besides the signal codes, the rows probe the edges of the satellite numbers: 0 and 38 are
    // refused for system 0, 0 and 37 for system 3, and 140 for system 4. Track state 3 and system
    // 2 are refused even with a signal code that is otherwise mapped.
    const MapCase cases[] = {
        {0, 0, 4, 5, 5, 0},    {0, 5, 4, 5, 5, 1},    {0, 9, 11, 5, 5, 1},  {0, 17, 4, 5, 5, 1},
        {0, 2, 4, 5, 5, 2},    {0, 14, 4, 5, 0, 0},   {0, 0, 3, 5, 0, 0},   {1, 0, 4, 40, 40, 0},
        {1, 1, 4, 40, 40, 1},  {1, 5, 4, 40, 40, 1},  {1, 2, 4, 40, 0, 0},  {3, 1, 4, 11, 81, 0},
        {3, 2, 4, 11, 81, 0},  {3, 17, 4, 11, 81, 1}, {3, 12, 4, 11, 81, 2}, {3, 0, 4, 0, 0, 0},
        {3, 0, 4, 37, 0, 0},   {4, 0, 4, 150, 150, 0}, {4, 17, 4, 150, 150, 1}, {4, 2, 4, 150, 150, 2},
        {4, 0, 4, 140, 0, 0},  {2, 0, 4, 120, 0, 0},  {0, 0, 4, 0, 0, 0},   {0, 0, 4, 38, 0, 0},
    };
    for (const MapCase &c : cases) {
        Rec r;
        r.sys = c.sys;
        r.sig = c.sig;
        r.track = c.track;
        r.prn = c.prn;
        auto e = Decode(Frame({r}));
        if (c.id == 0) {
            EXPECT_EQ(e->n, 0) << c.sys << "/" << c.sig << "/" << c.prn;
            continue;
        }
        ASSERT_EQ(e->n, 1) << c.sys << "/" << c.sig << "/" << c.prn;
        EXPECT_EQ(e->pbID[0], c.id);
        // Each record carries the default range of 2.2e7 m, so a positive value proves that the
        // signal reached this slot.
        double code = c.slot == 0 ? e->pdR1[0] : c.slot == 1 ? e->pdP2[0] : e->pdR5[0];
        EXPECT_GT(code, 0) << c.sys << "/" << c.sig;
    }
    // An unmapped signal on a new satellite claims no slot.
    Rec a, b, c;
    // Satellite 3 has only the unmapped signal. The two records of satellite 4 must merge into one
    // entry at position 0, with the second one filling pdP2.
    a.prn = 3;
    a.sig = 14;
    b.prn = 4;
    c.prn = 4;
    c.sig = 5;
    auto e = Decode(Frame({a, b, c}));
    EXPECT_EQ(e->n, 1);
    EXPECT_EQ(e->pbID[0], 4);
    EXPECT_GT(e->pdP2[0], 0);
}

TEST(RangeDecode, FrameChecks)
{
    Rec r;
    BOOL ok;
    // The frame holds one record but claims 257, and the claim alone gets it refused. The claim of
    // 200 further down is accepted and limited by the body length.
    Decode(Frame({r}, 345600000, 2300, 180, 257), &ok);
    EXPECT_FALSE(ok);
    // 604800000 ms is exactly one week, the first value past the valid range.
    Decode(Frame({r}, 604800000), &ok);
    EXPECT_FALSE(ok);
    auto e = Decode(Frame({r}, 0), &ok); // the first instant of a week
    EXPECT_TRUE(ok);
    EXPECT_EQ(e->n, 1);
    // A count that claims more records than the body holds reads only those.
    e = Decode(Frame({r}, 1000, 2300, 180, 200), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(e->n, 1);

    // Shared by all the bProcessEpoch calls below, so data from an accepted frame is still there
    // when the next one arrives.
    static RecordConfig u;
    Bytes f = Frame({r});
    f.resize(10241, 0);
    // A stale identifier that the accepted frame must replace.
    u.ObsFile.m_pcID[0] = 9;
    EXPECT_EQ(bProcessEpoch(f.data(), &u), 1);
    EXPECT_EQ(u.ObsFile.m_pcID[0], 1);
    // m_pcID is indexed by position, but the observations are indexed by satellite identifier:
    // position 0 names satellite 1, whose range is in m_pdR[1].
    EXPECT_DOUBLE_EQ(u.ObsFile.m_pdR[1], 2.2e7);
    const struct {
        uint8_t ts;
        int result;
    } statuses[] = {{100, 0}, {160, 1}, {170, 1}, {180, 1}, {0, 0}};
    for (auto &s : statuses) {
        Bytes g = Frame({r}, 345600000, 2300, s.ts);
        g.resize(10241, 0);
        EXPECT_EQ(bProcessEpoch(g.data(), &u), s.result) << (int)s.ts;
        // The last row follows an accepted frame, so its 0 shows that a refusal clears the earlier
        // satellites.
        EXPECT_EQ(u.ObsFile.m_pcID[0], s.result ? 1 : 0) << (int)s.ts;
    }
    // A damaged frame is dropped and leaves the store empty.
    Bytes bad = Frame({r});
    // Byte 40 is the start of the upper range word: 28 header bytes, 4 for the count, 8 into the
    // record. The flip moves the range by just 0.125 m, so the checksum is what exposes it.
    bad[40] ^= 0x01;
    bad.resize(10241, 0);
    EXPECT_EQ(bProcessEpoch(bad.data(), &u), 0);
    EXPECT_EQ(u.ObsFile.m_pcID[0], 0);
    // Body length 8093 is refused; 8092 passes the length check.
    Bytes big = Frame({r});
    big.resize(10241, 0);
    big[8] = 8093 & 0xFF;
    big[9] = 8093 >> 8;
    EXPECT_EQ(bProcessEpoch(big.data(), &u), 0);
}

TEST(RangeDecode, Plausibility)
{
    auto o = std::make_unique<CObsFile>();
    CObsFile_Init(o.get());
    InitObsData(o.get());
    // A main range of 5e6 m is implausible and removes the whole satellite. Its position becomes 0
    // and later entries do not move up.
    o->m_pcID[0] = 5;
    o->m_pdR[5] = 5e6;
    o->m_pcID[1] = 6;
    o->m_pdR[6] = 2e7;
    // For satellite 6 the main range is good, so an implausible P2 or L2 is zeroed by itself and
    // the satellite stays.
    o->m_pdP2[6] = 6e9;
    o->m_pdL0[6] = 1.2e8;
    o->m_pdL2[6] = 2e9;
    EXPECT_TRUE(ObsFile_bCheckObsData(100.001, o.get()));
    EXPECT_EQ(o->m_pcID[0], 0);
    EXPECT_EQ(o->m_pcID[1], 6);
    EXPECT_EQ(o->m_pdP2[6], 0);
    EXPECT_EQ(o->m_pdL0[6], 1.2e8);
    EXPECT_EQ(o->m_pdL2[6], 0);
    EXPECT_FALSE(ObsFile_bCheckObsData(100.0005, o.get()));
}

TEST(Digits, Strength)
{
    // C/N0 against the expected digit. Values from 16 to 71 give a digit and those outside give a
    // blank; 15/16, 25/26 and 71/72 sit on either side of a change.
    const int cases[][2] = {{45, '8'}, {26, '2'}, {16, '1'}, {15, ' '}, {72, ' '}, {48, '9'}, {71, '9'},
                            {47, '9'}, {25, '1'}, {0, ' '}};
    for (auto &c : cases)
        EXPECT_EQ(cSingleStrength((BYTE)c[0]), (char)c[1]) << c[0];
}

TEST(Digits, LossOfLockByIdentifier)
{
    auto old_e = std::make_unique<ServerEpoch>();
    auto new_e = std::make_unique<ServerEpoch>();
    // Restores an unbroken track of satellite 7: carrier in both epochs, 1 s apart, with 5 s of
    // lock. Each case then changes one thing, so it must call this first or it would inherit the
    // previous change.
    auto reset = [&]() {
        memset(old_e.get(), 0, sizeof(ServerEpoch));
        memset(new_e.get(), 0, sizeof(ServerEpoch));
        old_e->m_t = 100;
        new_e->m_t = 101;
        old_e->m_wSat = 2;
        old_e->m_pbID[0] = 3;
        old_e->m_pbID[1] = 7;
        old_e->m_pdL1[1] = 1e8;
        new_e->m_wSat = 1;
        new_e->m_pbID[0] = 7; // another position than before
        new_e->m_pdL1[0] = 1e8;
        new_e->m_pwLock1[0] = 5;
    };
    reset();
    // In RINEX, bit 0 of this digit marks a possible loss of lock, so '5' is '4' with that mark
    // added. Here 5 s of lock spans the 1 s gap and no mark is due.
    EXPECT_EQ(cCheckCycleSlip(0, 1, old_e.get(), new_e.get()), '4');
    reset();
    new_e->m_pwLock1[0] = 0; // locked again since the last epoch
    EXPECT_EQ(cCheckCycleSlip(0, 1, old_e.get(), new_e.get()), '5');
    reset();
    new_e->m_pwLock1[0] = 200;
    EXPECT_EQ(cCheckCycleSlip(0, 1, old_e.get(), new_e.get()), '4');
    reset();
    new_e->m_t = 131; // lock of 5 s over a 31 s gap
    EXPECT_EQ(cCheckCycleSlip(0, 1, old_e.get(), new_e.get()), '5');
    reset();
    old_e->m_pbID[1] = 8; // not in the old epoch
    EXPECT_EQ(cCheckCycleSlip(0, 1, old_e.get(), new_e.get()), '5');
    reset();
    // Without an earlier carrier there is nothing to continue from, so the mark is set although
    // the satellite was present.
    old_e->m_pdL1[1] = 0;
    EXPECT_EQ(cCheckCycleSlip(0, 1, old_e.get(), new_e.get()), '5');
    reset();
    new_e->m_pbSlip1[0] = 1;
    EXPECT_EQ(cCheckCycleSlip(0, 1, old_e.get(), new_e.get()), '5');
    reset();
    // The base values fill only the fields ending in 1, and a query for 3 still gives no mark.
    EXPECT_EQ(cCheckCycleSlip(0, 3, old_e.get(), new_e.get()), '4');
}

// The real capture's range frames, decoded here and by Debian's convbin into
// RINEX 3.02: same epochs, and per common signal the same code, carrier (GPS),
// Doppler and C/N0 to the format's resolution.
TEST(RangeDecode, AgreesWithAnIndependentDecoderOnARealCapture)
{
    VINTO_NEED_TOOLS("convbin", "rtklib");
    const std::string cap = VINTO_TESTDATA_DIR "/rtklib/oemv_200911218.gps";
    mkdir("/tmp/rng", 0755);
    std::string cmd = "cd /tmp/rng && timeout 60 convbin -r nov -v 3.02 -od -os -o /tmp/rng/out.obs " + cap +
                      " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
    std::ifstream in("/tmp/rng/out.obs");
    ASSERT_TRUE(in.good());
    std::map<char, std::vector<std::string>> types;
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
        if (line.find("SYS / # / OBS TYPES") != std::string::npos) {
            // Column 0 holds the system letter, and the type codes end before the label at column
            // 60.
            std::istringstream ss(line.substr(7, 53));
            std::string t;
            while (ss >> t)
                types[line[0]].push_back(t);
        }
    }
    // epoch text -> satellite -> type -> value
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> ref;
    std::string epoch;
    while (std::getline(in, line)) {
        if (line[0] == '>') {
            // These 27 characters are the date and time, the same text that the snprintf below
            // builds from a decoded frame. Epochs are matched as strings, so both must agree to
            // the last digit.
            epoch = line.substr(2, 27);
            continue;
        }
        std::string sat = line.substr(0, 3);
        auto &tv = types[line[0]];
        for (size_t k = 0; k < tv.size(); k++) {
            // Each observation takes 16 columns after the 3-column satellite name: 14 for the
            // value, then two one-character flags. A line may end early, and a blank value is left
            // out of ref, not stored as zero.
            size_t at = 3 + 16 * k;
            if (at + 14 > line.size())
                break;
            std::string f = line.substr(at, 14);
            if (f.find_first_not_of(' ') != std::string::npos)
                ref[epoch][sat][tv[k]] = atof(f.c_str());
        }
    }
    ASSERT_GT(ref.size(), 10u);

    std::ifstream raw(cap, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    int epochs = 0, compared = 0;
    // Moves on one byte at a time, even after a good frame. Sync bytes that turn up by chance
    // inside other data are rejected by the checksum.
    for (size_t i = 0; i + 28 <= s.size(); i++) {
        const uint8_t *p = (const uint8_t *)s.data() + i;
        if (p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12 || (p[4] | p[5] << 8) != 140)
            continue;
        // The end of the frame must be tested against the file size before the checksum reads that
        // far.
        size_t total = p[3] + (size_t)(p[8] | p[9] << 8) + 4;
        if (i + total > s.size() || enc_crc32(p, total) != 0)
            continue;
        auto e = Decode(Bytes(p, p + total));
        HMS h;
        HMS_WEEK(e->wWeek, e->t, &h);
        char ep[40];
        snprintf(ep, sizeof(ep), "%04d %02d %02d %02d %02d %010.7f", h.year, h.month, h.day, h.h, h.m, h.s);
        auto it = ref.find(ep);
        ASSERT_NE(it, ref.end()) << ep;
        epochs++;
        for (int k = 0; k < e->n; k++) {
            int id = e->pbID[k];
            char sat[8];
            // Identifiers above 37 are taken as GLONASS slot + 37, so 40 prints as R03.
            if (id <= 37)
                snprintf(sat, sizeof(sat), "G%02d", id);
            else
                snprintf(sat, sizeof(sat), "R%02d", id - 37);
            auto sv = it->second.find(sat);
            if (sv == it->second.end())
                continue;
            auto &obs = sv->second;
            const char *l2 = sat[0] == 'G' ? "W" : "P";
            // A NaN in ours switches a check off, which leaves the GLONASS carriers uncompared. A
            // zero means that the decoder has no such observation.
            struct {
                std::string type;
                double ours;
                double tol;
            } checks[] = {
                {"C1C", e->pdR1[k], 1e-3},  {"D1C", e->pdDoppler1[k], 1e-3}, {"S1C", (double)e->pbSN1[k], 1e-3},
                {std::string("C2") + l2, e->pdP2[k], 1e-3}, {std::string("D2") + l2, e->pdDoppler2[k], 1e-3},
                {std::string("S2") + l2, (double)e->pbSN2[k], 1e-3},
                {"L1C", sat[0] == 'G' ? e->pdL1[k] : NAN, 2e-3},
                {std::string("L2") + l2, sat[0] == 'G' ? e->pdL2[k] : NAN, 2e-3},
            };
            for (auto &c : checks) {
                auto o = obs.find(c.type);
                if (o == obs.end() || std::isnan(c.ours) || c.ours == 0)
                    continue;
                EXPECT_NEAR(c.ours, o->second, c.tol) << ep << " " << sat << " " << c.type;
                compared++;
            }
        }
    }
    // The loops skip whatever one side lacks, so these minimums keep the test from passing with
    // little or nothing compared.
    EXPECT_GT(epochs, 40);
    EXPECT_GT(compared, 1000);
}

} // namespace
