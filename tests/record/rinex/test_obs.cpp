// Observation headers and epoch records, byte for byte, in both versions; the
// systems a file carries; identifiers and satellite counts; the weather file.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <sstream>
#include <vector>

#include "obs_fixture.h"

namespace {

// A header line: content padded to 60 columns, then the label.
std::string L(const std::string &content, const std::string &label)
{
    // resize() cuts as well as pads, so content beyond 60 columns would lose its tail rather than
    // push the label along. The label is taken as given: a 20-byte one makes an 80-column line,
    // while the bare INTERVAL ends at column 68.
    std::string s = content;
    s.resize(60, ' ');
    return s + label + "\r\n";
}

// Each CRLF is dropped, so a text that ends with a line end gives no empty last entry and line
// counts can be compared directly. A rest without CRLF is kept; an empty text gives an empty
// vector.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

// After the id come code, carrier, Doppler and C/N0 of the first frequency, then the same four of
// the second. One range of ids serves all the systems: 5 is G05, and 152 is C12 because BDS
// satellites are numbered from 140 up.
const Sat G05 = {5, 21234567.891, 111589123.456, -1234.567, 45, 21234569.123, 86952123.789, -962.001, 40};
const Sat C12 = {152, 38000123.5, 197832211.25, 12.5, 41, 38000125.0, 204000000.5, 10.25, 39};

class ObsHeader : public ObsSuite {};
class ObsEpoch : public ObsSuite {};

TEST_F(ObsHeader, Version210Golden)
{
    Version(0);
    HMS first = {2026, 1, 4, 0, 1, 0.0};
    OutEpochHeaderV2(&first, &RecUsr[0]);
    std::string brand = DevCompanyName(), product = DevProductName();
    ASSERT_FALSE(brand.empty());
    product.resize(20, ' ');
    std::string want = L("     2.10           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE") +
                       L(brand, "PGM / RUN BY / DATE ") + L("STATION", "MARKER NAME         ") +
                       L("OBSERVER            AGENCY", "OBSERVER / AGENCY   ") +
                       L("SIM0000001          " + product + "55.0", "REC # / TYPE / VERS ") +
                       L("                    ANT-X", "ANT # / TYPE        ") +
                       L("  6378137.0000        0.0000        0.0000", "APPROX POSITION XYZ ") +
                       L("        1.8000        0.0000        0.0000", "ANTENNA: DELTA H/E/N") +
                       L("     1     1", "WAVELENGTH FACT L1/2") +
                       L("     8    C1    L1    S1    D1    L2    S2    D2    P2", "# / TYPES OF OBSERV ") +
                       L("     1.000", "INTERVAL") +
                       L("  2026     1     4     0     1    0.000000      GPS", "TIME OF FIRST OBS   ") +
                       L("", "END OF HEADER       ");
    EXPECT_EQ(Take(), want);
}

TEST_F(ObsHeader, Version302GoldenListsTheLatchedSystems)
{
    Version(1);
    // The mask is set by hand because no epoch passes through here to latch it; the writer lists
    // these systems. GLONASS is left out, so no line starting with R is expected.
    RecUsr[0].RinexFileHead.bObsSystems = OBS_SYS_GPS | OBS_SYS_BDS | OBS_SYS_GAL;
    ZDAInfo z;
    memset(&z, 0, sizeof(z));
    z.year = 2026;
    z.month = 12;
    z.day = 17;
    // The time is held as the digits hhmmss: 103002 is 10:30:02, which a float holds exactly. The
    // PGM line takes its date and time from this entry and TIME OF FIRST OBS from the epoch, hence
    // December in one and January in the other.
    z.utc = 103002.0f;
    SetGNSSInfoToShareMemory(ENTRY_ZDA, &z);
    memset(dir_file, 0, sizeof(dir_file)); // no station name: the serial number
    HMS first = {2026, 1, 4, 0, 1, 0.5};
    OutEpochHeaderV3(&first, &RecUsr[0]);
    std::string brand = DevCompanyName(), product = DevProductName();
    brand.resize(20, ' ');
    product.resize(20, ' ');
    std::string want =
        L("     3.02           O: GNSS OBS DATA    M (MIXED)", "RINEX VERSION / TYPE") +
        L("SOFT                " + brand + "20261217 103002 UTC", "PGM / RUN BY / DATE ") +
        L("SIM0000001", "MARKER NAME         ") + L("OBSERVER            AGENCY", "OBSERVER / AGENCY   ") +
        L("SIM0000001          " + product + "55.0", "REC # / TYPE / VERS ") +
        L("                    ANT-X", "ANT # / TYPE        ") +
        L("  6378137.0000        0.0000        0.0000", "APPROX POSITION XYZ ") +
        L("        1.8000        0.0000        0.0000", "ANTENNA: DELTA H/E/N") +
        L("G   12 C1C L1C S1C D1C C2P L2P S2P D2P C5I L5I S5I D5I", "SYS / # / OBS TYPES ") +
        L("C   12 C1I L1I S1I D1I C7I L7I S7I D7I C6I L6I S6I D6I", "SYS / # / OBS TYPES ") +
        L("E   12 C1X L1X S1X D1X C7X L7X S7X D7X C5X L5X S5X D5X", "SYS / # / OBS TYPES ") +
        L("     1.000", "INTERVAL") + L("  2026     1     4     0     1    0.500000      GPS", "TIME OF FIRST OBS   ") +
        L("", "END OF HEADER       ");
    EXPECT_EQ(Take(), want);
}

TEST_F(ObsHeader, BdsOnlyReceiverDeclaresBdsAndBdt)
{
    // Four bytes are replaced in place, without a terminator. dev_detect() has to run after the
    // change, or the device kind would still be the one found before it.
    memcpy(OrvaneConfig.para->HWVersion, "S440", 4);
    dev_detect();
    ASSERT_TRUE(IsBdsDevice());
    for (int v : {0, 1}) {
        Version(v);
        RecUsr[0].RinexFileHead.bObsSystems = OBS_SYS_BDS;
        HMS first = {2026, 1, 4, 0, 1, 0.0};
        if (v == 0)
            OutEpochHeaderV2(&first, &RecUsr[0]);
        else
            OutEpochHeaderV3(&first, &RecUsr[0]);
        auto lines = Lines(Take());
        EXPECT_EQ(lines[0].substr(40, 20), "C                   ") << v;
        bool bdt = false;
        for (auto &l : lines) {
            // INTERVAL is written without trailing blanks, so its line is 68 columns long; the
            // other lines must have exactly 80.
            EXPECT_TRUE(l.size() == 80 || l.substr(60, 8) == "INTERVAL") << l;
            if (l.find("TIME OF FIRST OBS") != std::string::npos)
                bdt = l.substr(48, 3) == "BDT";
            EXPECT_EQ(l.find("SYS / # / OBS TYPES") != std::string::npos && l[0] != 'C', false) << l;
        }
        EXPECT_TRUE(bdt) << v;
    }
    memcpy(OrvaneConfig.para->HWVersion, "S415", 4);
    dev_detect();
}

// The observation rate of the configuration gives the interval; an unknown
// rate gives no INTERVAL line at all (never a negative one).
TEST_F(ObsHeader, IntervalFromTheRate)
{
    // A positive rate is epochs per second, a negative one seconds per epoch: 20 gives 1/20 =
    // 0.050 and -30 gives 30.000. Zero has no interval, and the opposite of -128 does not fit an
    // int8_t; for both the line must be left out.
    const struct {
        int8_t rate;
        const char *line; // nullptr: no INTERVAL line
    } table[] = {{20, "     0.050"}, {10, "     0.100"}, {5, "     0.200"}, {2, "     0.500"},
                 {1, "     1.000"}, {4, "     0.250"}, {-1, "     1.000"}, {-30, "    30.000"},
                 {0, nullptr},    {-128, nullptr}};
    for (auto &t : table) {
        Version(0, t.rate);
        HMS first = {2026, 1, 4, 0, 0, 0.0};
        OutEpochHeaderV2(&first, &RecUsr[0]);
        std::string text = Take();
        size_t at = text.find("INTERVAL\r\n");
        if (t.line == nullptr) {
            EXPECT_EQ(at, std::string::npos) << (int)t.rate;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << (int)t.rate;
        EXPECT_EQ(text.substr(at - 60, 60), std::string(t.line) + std::string(50, ' ')) << (int)t.rate;
    }
}

// Observer and agency fill their fields to the last byte, without a
// terminator: the line takes exactly those bytes.
TEST_F(ObsHeader, ObserverAndAgencyWithoutTerminatorAreBounded)
{
    pReceiverConfig c = OrvaneConfig.para;
    // Filling by sizeof leaves no room for a zero byte, so a writer that searched for the end of
    // the string would run on into the bytes that follow. The fields are 20 and 40 bytes wide and
    // together fill the 60 columns.
    memset(c->RinexHeader.ObserverName, 'O', sizeof(c->RinexHeader.ObserverName));
    memset(c->RinexHeader.AgencyName, 'A', sizeof(c->RinexHeader.AgencyName));
    Version(1);
    HMS first = {2026, 1, 4, 0, 0, 0.0};
    OutEpochHeaderV3(&first, &RecUsr[0]);
    std::string text = Take();
    EXPECT_NE(text.find(std::string(20, 'O') + std::string(40, 'A') + "OBSERVER / AGENCY   \r\n"), std::string::npos);
    for (auto &l : Lines(text))
        EXPECT_LE(l.size(), 80u) << l;
}

TEST_F(ObsEpoch, Version210RecordsGolden)
{
    Version(0);
    Sat g = G05;
    Store({g, C12});
    OutEpoch(60.0, &RecUsr[0]);
    std::string text = Take();
    size_t end = text.find("END OF HEADER       \r\n");
    ASSERT_NE(end, std::string::npos);
    std::string rec = text.substr(end + 22);
    // Date, time, flag and count take 32 columns, then the names follow in threes. Eight types
    // need two lines per satellite, five fields of 16 columns and then three. In the 58 behind the
    // first carrier, 5 is the lock character and 8 comes from the C/N0 of 45; 41 gives 7, yet 40
    // on the second frequency gives 9.
    std::string line1 = " 26  1  4  0  1  0.0000000  0  2G05C12";
    line1.resize(80, ' ');
    // First epoch of the file: no previous entry, so '5' on every carrier.
    std::string want = line1 + "\r\n" +
                       "  21234567.891   111589123.45658        45.000       -1234.567    86952123.78959\r\n" +
                       "        40.000        -962.001    21234569.123  \r\n" +
                       // BDS B2 has no 2.10 column: L2, S2, D2 and P2 blank.
                       "  38000123.500   197832211.25057        41.000          12.500                  \r\n" +
                       std::string(48, ' ') + "\r\n";
    EXPECT_EQ(rec, want);

    // One second later, locked all along: '4'; the missing slot 2 of G05 gives
    // 16 blanks in each of its fields.
    g.p2 = g.l2 = g.d2 = 0;
    g.sn2 = 0;
    Store({g});
    // Take() has emptied the staged text and the file already has its header, so the comparison
    // below covers all that this call writes: the epoch line and two lines for G05.
    OutEpoch(61.0, &RecUsr[0]);
    line1 = " 26  1  4  0  1  1.0000000  0  1G05";
    line1.resize(80, ' ');
    want = line1 + "\r\n" + "  21234567.891   111589123.45648        45.000       -1234.567                  \r\n" +
           std::string(48, ' ') + "\r\n";
    EXPECT_EQ(Take(), want);
}

TEST_F(ObsEpoch, Version210SatelliteLines)
{
    Version(0);
    auto sats = [](int n, bool with_glonass_off) {
        std::vector<Sat> v;
        for (int i = 0; i < n; i++) {
            Sat s = G05;
            s.id = 1 + i;
            v.push_back(s);
        }
        if (with_glonass_off) {
            Sat r = G05;
            // Id 40 is R03: a GLONASS number is the id less 37, just as 47 is R10 in the tests
            // below.
            r.id = 40;
            v.push_back(r);
        }
        return v;
    };
    // 13: twelve names end at column 80; the continuation holds the 13th.
    Store(sats(13, false));
    OutEpoch(0.0, &RecUsr[0]);
    std::string text = Take();
    auto lines = Lines(text.substr(text.find("END OF HEADER       \r\n") + 22));
    // The 32 leading columns and 12 names of 3 make 68, and blanks fill the line up to 80. The
    // count is that of the whole epoch, 13, not of the names on this line.
    EXPECT_EQ(lines[0], " 26  1  4  0  0  0.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12            ");
    std::string cont = std::string(32, ' ') + "G13";
    cont.resize(80, ' ');
    EXPECT_EQ(lines[1], cont);
    EXPECT_EQ(lines.size(), 2u + 2 * 13);

    // 12 and a satellite of a switched-off system: one line, nothing of it.
    OrvaneConfig.para->GLOEnable = 0;
    // Thirteen satellites are stored but twelve may be written. The count and the decision for a
    // continuation line must both follow the filtered number, otherwise the line would say 13 and
    // be followed by one without a name.
    Store(sats(12, true));
    OutEpoch(1.0, &RecUsr[0]);
    lines = Lines(Take());
    EXPECT_EQ(lines[0], " 26  1  4  0  0  1.0000000  0 12G01G02G03G04G05G06G07G08G09G10G11G12            ");
    EXPECT_EQ(lines.size(), 1u + 2 * 12);
    // The next epoch finds no previous entry for it: '5' once it is back.
    OrvaneConfig.para->GLOEnable = 1;
    Store(sats(0, true));
    OutEpoch(2.0, &RecUsr[0]);
    lines = Lines(Take());
    // This is the first line of R03, and columns 30 and 31 are the flags behind its L1 value. The
    // 5 shows that the epoch before held no entry for it; the 8 again stands for a C/N0 of 45.
    EXPECT_EQ(lines[1].substr(30, 2), "58");
}

TEST_F(ObsEpoch, RecordTimeRounding)
{
    // Rounding to the millisecond has to come before the split into fields: 12.3456 becomes
    // 12.346, and 59.99999996 carries into the next minute instead of printing 60 seconds. At
    // 604799.99999996 the carry crosses the end of the week, so the date moves on to 11 January.
    const struct {
        int week;
        double t;
        const char *line; // epoch line's date and time
    } table[] = {
        {2400, 59.99999996, "> 2026  1  4  0  1  0.0000000"},
        {2400, 604799.99999996, "> 2026  1 11  0  0  0.0000000"},
        {2400, 12.3400001, "> 2026  1  4  0  0 12.3400000"},
        {2400, 12.3456, "> 2026  1  4  0  0 12.3460000"},
        {2400, 86399.5, "> 2026  1  4 23 59 59.5000000"},
    };
    for (auto &c : table) {
        Version(1);
        // The previous epoch is cleared so that each case starts alike. The test then makes the
        // two steps itself, in their fixed order: WriteOneEpoch() fills e from the stored
        // satellites and the time, and the 3.02 writer turns e into text.
        ServerEpoch *none = &RecUsr[0].ObsFile.m_OldEpoch;
        memset(none, 0, sizeof(*none));
        CRinexEpoch *e = new CRinexEpoch();
        Store({G05}, c.week);
        WriteOneEpoch(e, c.t, &RecUsr[0].ObsFile);
        bWriteOneEpochOfObsV3(&RecUsr[0].ObsFile, &RecUsr[0].obs.TmpBuf, e, OBS_SYS_GPS);
        delete e;
        EXPECT_EQ(Take().substr(0, 29), c.line) << c.t;
    }
}

TEST_F(ObsEpoch, Version302RecordsGolden)
{
    Version(1);
    Sat g = G05;
    g.r5 = 21234570.25;
    g.l5 = 83325000.5;
    g.d5 = -922.5;
    g.sn5 = 47;
    // Id 47 is R10, and 71 + 11 is E12 since E01 is 71. A line keeps the full width of its system,
    // 3 + 16 * 12 = 195 columns for G, E and C and 3 + 16 * 8 = 131 for R, so E12 with one
    // frequency ends in eight blank fields and C12 with two in four.
    Sat r = {47, 20123456.75, 107654321.125, 2345.75, 43, 20123458.5, 83731138.25, 1824.5, 38};
    Sat e = {71 + 11, 23000000.125, 120865412.5, 100.25, 44};
    Store({g, r, e, C12});
    OutEpoch(60.0, &RecUsr[0]);
    std::string text = Take();
    std::string rec = text.substr(text.find("END OF HEADER       \r\n") + 22);
    std::string blank(16, ' ');
    std::string want =
        "> 2026  1  4  0  1  0.0000000  0  4\r\n"
        "G05  21234567.891   111589123.45658        45.000       -1234.567    21234569.123    86952123.78959"
        "        40.000        -962.001    21234570.250    83325000.50059"
        "        47.000        -922.500  \r\n"
        "R10  20123456.750   107654321.12557        43.000        2345.750    20123458.500    83731138.25059"
        "        38.000        1824.500  \r\n"
        "E12  23000000.125   120865412.50058        44.000         100.250  " +
        blank + blank + blank + blank + blank + blank + blank + blank +
        "\r\n"
        "C12  38000123.500   197832211.25057        41.000          12.500    38000125.000   204000000.50059"
        "        39.000          10.250  " +
        blank + blank + blank + blank + "\r\n";
    EXPECT_EQ(rec, want);
}

// A file declares its systems when its header is written; satellites of a
// system switched on later stay out of it.
TEST_F(ObsEpoch, SystemsLatchedWithTheHeader)
{
    pReceiverConfig c = OrvaneConfig.para;
    c->GLOEnable = c->BDEnable = c->GALEnable = 0;
    Version(1);
    Sat r = G05;
    r.id = 47;
    Store({G05, r, C12});
    OutEpoch(60.0, &RecUsr[0]);
    std::string text = Take();
    EXPECT_NE(text.find("G   12"), std::string::npos);
    EXPECT_EQ(text.find("R    8"), std::string::npos);
    // Three satellites were stored, yet the count is 1. It has to agree with the lines that
    // follow, or a reader would take the next epoch line for a satellite.
    EXPECT_NE(text.find("> 2026  1  4  0  1  0.0000000  0  1\r\nG05"), std::string::npos);
    c->GLOEnable = c->BDEnable = c->GALEnable = 1;
    Store({G05, r, C12});
    OutEpoch(61.0, &RecUsr[0]);
    text = Take();
    // rfind() with position 0 can match at the very start alone, so the text begins with the epoch
    // line: switching systems on brings no second header.
    EXPECT_EQ(text.rfind("> 2026  1  4  0  1  1.0000000  0  1\r\nG05", 0), 0u) << text;
    EXPECT_EQ(text.find("R10"), std::string::npos);
    // The next file declares them all.
    Version(1);
    Store({G05, r, C12});
    OutEpoch(62.0, &RecUsr[0]);
    text = Take();
    EXPECT_NE(text.find("R    8"), std::string::npos);
    EXPECT_NE(text.find("  0  3\r\n"), std::string::npos);
}

TEST_F(ObsEpoch, IdentifiersCheckedAndAtMost99Satellites)
{
    Version(1);
    std::vector<Sat> odd;
    // These ids fall between the systems or past the last one: 140 would be C00, 62 follows R24,
    // 107 follows the last Galileo id, and 204 and 255 lie beyond BDS. G05 alone may remain, and
    // the count must leave the others out.
    for (int id : {140, 62, 107, 140 + 64, 255, 5}) {
        Sat s = G05;
        s.id = id;
        odd.push_back(s);
    }
    Store(odd);
    OutEpoch(60.0, &RecUsr[0]);
    std::string text = Take();
    EXPECT_EQ(text.find("C00"), std::string::npos);
    EXPECT_NE(text.find("  0  1\r\nG05"), std::string::npos);

    // 100 satellites: 99 written, none lost to an empty epoch.
    std::vector<Sat> many;
    // Ids without a system are skipped, so 1 to 61 give 61 satellites, 71 to 106 another 36, and
    // 141 to 143 the last three of the hundred.
    for (int id = 1; many.size() < 100; id++) {
        if ((id > 61 && id < 71) || (id > 106 && id < 141))
            continue;
        Sat s = G05;
        s.id = id;
        many.push_back(s);
    }
    Store(many);
    OutEpoch(61.0, &RecUsr[0]);
    auto lines = Lines(Take());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "> 2026  1  4  0  1  1.0000000  0 99");
    EXPECT_EQ(lines.size(), 100u);
}

/* ---------------- weather file ---------------- */

void put16(Bytes &b, size_t at, uint16_t v)
{
    // Low byte first, by shifts, so the frame comes out the same on any host. The buffer is not
    // grown here and must already be long enough.
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}
void putf(Bytes &b, size_t at, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(b, at, v);
}

// Date and time are decimal digits in integers, 20260104 and 100500, while ms is the frame's own
// time in week 2400. They are separate arguments so that a test can make the two disagree.
Bytes Met106(uint32_t ymd, uint32_t hms, float td, uint16_t hr, float pr, uint32_t ms)
{
    Bytes b(24, 0);
    put16(b, 0, 1);
    put32(b, 2, ymd);
    put32(b, 6, hms);
    put32(b, 10, 7);
    putf(b, 14, td);
    put16(b, 18, hr);
    putf(b, 20, pr);
    Bytes f = enc_binary(106, b, 2400, ms);
    f.resize(f.size() + 64, 0);
    return f;
}

// The frame time is fixed at 0 ms. A record of 10:05:10 is still expected to be written, so the
// extended record is not held against the time of its frame as the short one is.
Bytes Met108(uint32_t ymd, uint32_t hms, float td, uint16_t hr, float pr)
{
    Bytes b(82, 0);
    put16(b, 0, 1);
    put32(b, 2, ymd);
    put32(b, 6, hms);
    putf(b, 14, td);
    put16(b, 34, hr);
    putf(b, 42, pr);
    Bytes f = enc_binary(108, b, 2400, 0);
    f.resize(f.size() + 64, 0);
    return f;
}

class MetFile : public ObsSuite {};

TEST_F(MetFile, HeaderOnceThenDataLines)
{
    Version(1);
    RecUsr[0].RinexFileHead.dx = -2148744.3;
    RecUsr[0].RinexFileHead.dy = 4426641.2;
    RecUsr[0].RinexFileHead.dz = 4044655.9;
    ZDAInfo z;
    memset(&z, 0, sizeof(z));
    z.year = 2026;
    z.month = 1;
    z.day = 4;
    z.utc = 100502.0f;
    SetGNSSInfoToShareMemory(ENTRY_ZDA, &z);
    // 10:05:00 on 2026-01-04 is 36300 s into week 2400.
    Bytes f = Met106(20260104, 100500, 21.5f, 63, 1013.4f, 36300000);
    EXPECT_EQ(bProcessCMeteoData(f.data(), &RecUsr[0]), 0);
    std::string brand = DevCompanyName();
    brand.resize(20, ' ');
    std::string want =
        L("     3.02           METEOROLOGICAL DATA", "RINEX VERSION / TYPE") +
        L("SOFT                " + brand + "20260104 100502 UTC", "PGM / RUN BY / DATE ") +
        L("STATION", "MARKER NAME         ") + L("     3    PR    TD    HR", "# / TYPES OF OBSERV") +
        L(" -2148744.3000  4426641.2000  4044655.9000        0.0000 PR", "SENSOR POS XYZ/H") +
        L("", "END OF HEADER      ") + " 2026  1  4 10  5  0 1013.4   21.5   63.0\r\n";
    // The data line has pr first, then td and hr, in the order the header declares, although the
    // record stores td first. The PGM line shows 100502 from the ZDA entry, not the record's
    // 100500.
    EXPECT_EQ(TakeMet(), want);
    // Extended record: data line only; 2.10 writes two-digit years.
    Version(0);
    // Zero stands for a header already written, so the next record must give its data line alone;
    // 1 is the state before the first record.
    RecUsr[0].RinexFileHead.bMetfirst = 0;
    f = Met108(20260104, 100510, -3.5f, 100, 998.0f);
    EXPECT_EQ(bProcessCMeteodataextb(f.data(), &RecUsr[0]), 0);
    EXPECT_EQ(TakeMet(), " 26  1  4 10  5 10  998.0   -3.5  100.0\r\n");
}

TEST_F(MetFile, RejectedRecords)
{
    Version(1);
    // One minute away from the frame's time: console only.
    Bytes f = Met106(20260104, 100600, 21.5f, 63, 1013.25f, 36300000);
    // The record says 10:06:00 and the frame 10:05:00. The handler returns 0 here just as it does
    // for a written record, so the rejection is seen only in the empty text checked at the end.
    EXPECT_EQ(bProcessCMeteoData(f.data(), &RecUsr[0]), 0);
    // A damaged frame, a body too short for the record, another message.
    Bytes bad = Met106(20260104, 100500, 21.5f, 63, 1013.25f, 36300000);
    bad[30] ^= 1;
    EXPECT_EQ(bProcessCMeteoData(bad.data(), &RecUsr[0]), 0);
    Bytes shortb = enc_binary(106, Bytes(10, 0), 2400, 36300000);
    // With the padding the buffer is longer than a full 24-byte record. A handler that ignored the
    // length would therefore find zeros and write a line, which the final check catches, instead
    // of reading past the buffer.
    shortb.resize(shortb.size() + 64, 0);
    EXPECT_EQ(bProcessCMeteoData(shortb.data(), &RecUsr[0]), 0);
    Bytes ext = Met108(20260104, 100510, -3.25f, 100, 998.0f);
    // Given a frame of another message, the handler returns that message's number and writes
    // nothing.
    EXPECT_EQ(bProcessCMeteoData(ext.data(), &RecUsr[0]), 108);
    Bytes short108 = enc_binary(108, Bytes(60, 0), 2400, 0);
    short108.resize(short108.size() + 64, 0);
    EXPECT_EQ(bProcessCMeteodataextb(short108.data(), &RecUsr[0]), 0);
    EXPECT_EQ(TakeMet(), "");
    // Still 1: a rejected record must not use up the header, which the next good record has to
    // bring.
    EXPECT_EQ(RecUsr[0].RinexFileHead.bMetfirst, 1);
}

// Observation fields: the value in 14 columns with three decimals, then the
// two flag columns; a value too small to mean anything is all blanks.
TEST(ObsFields, ValueWithFlagColumns)
{
    // Each result is 16 columns wide. The first function leaves the flag columns blank, the second
    // fills both from its arguments, and the third takes the last one and puts 4, the mark of a
    // continuing lock, in front. For 1e-21 the flags stay out too, even though they are passed in.
    struct {
        double v;
        const char *ld, *ldls, *lds;
    } cases[] = {
        {20123456.789, "  20123456.789  ", "  20123456.78916", "  20123456.7894" "6"},
        {-1234.5, "     -1234.500  ", "     -1234.50016", "     -1234.5004" "6"},
        {1e-21, "                ", "                ", "                "},
    };
    for (const auto &c : cases) {
        char a[64] = "", b[64] = "", d[64] = "";
        PrintStringInRinexFormat_LD(a, c.v);
        PrintStringInRinexFormat_LDLS(b, c.v, '1', '6');
        PrintStringInRinexFormat_LDS(d, c.v, '6');
        EXPECT_STREQ(a, c.ld) << c.v;
        EXPECT_STREQ(b, c.ldls) << c.v;
        EXPECT_STREQ(d, c.lds) << c.v;
    }
}

} // namespace
