// Ephemeris logs into navigation records: the real capture's GPS logs against
// Debian's convbin field by field; week rules; frame checks.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "obs_fixture.h"
#include "record/rinex/ephem.h"
#include "../../support/oracle.h"

namespace {

const char *const kDir = "/tmp/navcap";

// satellite + epoch text -> the record's numbers in reading order (3.02).
typedef std::map<std::string, std::vector<double>> NavMap;

NavMap ReadNav3(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
    }
    NavMap out;
    std::string key;
    auto num = [](std::string f) {
        for (char &c : f)
            if (c == 'D' || c == 'd')
                c = 'E';
        return atof(f.c_str());
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 23)
            continue;
        if (line[0] != ' ') {
            int y, mo, d, h, mi, sec;
            sscanf(line.c_str() + 3, "%d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &sec);
            char k[40];
            snprintf(k, sizeof(k), "%s %04d-%02d-%02d %02d:%02d:%02d", line.substr(0, 3).c_str(), y, mo, d, h, mi, sec);
            key = k;
            for (int k = 0; k < 3; k++)
                out[key].push_back(num(line.substr(23 + 19 * k, 19)));
        } else {
            for (int k = 0; k < 4 && 4 + 19 * k + 19 <= (int)line.size(); k++)
                out[key].push_back(num(line.substr(4 + 19 * k, 19)));
        }
    }
    return out;
}

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class NavTest : public ObsSuite {};

TEST_F(NavTest, GpsLogsOfARealCaptureAsAnIndependentDecoderReadsThem)
{
    VINTO_NEED_TOOLS("convbin", "rtklib");
    const std::string cap = VINTO_TESTDATA_DIR "/rtklib/oemv_200911218.gps";
    mkdir(kDir, 0755);
    std::string cmd = std::string("cd ") + kDir + " && timeout 60 convbin -r nov -v 3.02 -o ref.obs -n ref.nav " + cap +
                      " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
    NavMap ref = ReadNav3(Slurp(std::string(kDir) + "/ref.nav"));
    ASSERT_GT(ref.size(), 3u);

    Version(1);
    std::string s = Slurp(cap), text;
    std::vector<uint8_t> frame(8192 + 64);
    int logs = 0;
    for (size_t i = 0; i + 28 <= s.size(); i++) {
        const uint8_t *p = (const uint8_t *)s.data() + i;
        if (p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12 || (p[4] | p[5] << 8) != 41)
            continue;
        size_t total = p[3] + (size_t)(p[8] | p[9] << 8) + 4;
        if (i + total > s.size())
            continue;
        std::fill(frame.begin(), frame.end(), 0);
        memcpy(frame.data(), p, total);
        EXPECT_EQ(bProcessEphemeris(frame.data(), &RecUsr[0]), TRUE);
        logs++;
    }
    RinexTmpBuf &t = RecUsr[0].gps.TmpBuf;
    text.assign((const char *)t.Buffer, t.WriteIndex);
    ASSERT_GT(logs, 3);
    NavMap ours = ReadNav3(text);
    ASSERT_FALSE(ours.empty());
    // Fields: 0-2 clock, 3 IODE, 4 Crs, 5 dn, 6 M0, 7 Cuc, 8 e, 9 Cus, 10 sqrtA,
    // 11 toe, 12 Cic, 13 OMG0, 14 Cis, 15 i0, 16 Crc, 17 omg, 18 OMGd, 19 idot,
    // 20 codes, 21 week, 22 L2P, 23 URA, 24 health, 25 TGD, 26 IODC, 27 ttr.
    int compared = 0;
    for (auto &o : ours) {
        auto r = ref.find(o.first);
        if (r == ref.end())
            continue;
        ASSERT_GE(o.second.size(), 28u) << o.first;
        ASSERT_GE(r->second.size(), 28u) << o.first;
        for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 24, 25, 26}) {
            double a = o.second[k], b = r->second[k];
            EXPECT_NEAR(a, b, fabs(b) * 1e-11 + 1e-20) << o.first << " field " << k;
        }
        EXPECT_NEAR(o.second[27], r->second[27], 6.0) << o.first << " transmission time";
        compared++;
    }
    EXPECT_GT(compared, 3);
    EXPECT_NE(text.find("END OF HEADER"), std::string::npos);

    // rnx2rtkp positions with our navigation file agree with those with
    // convbin's GPS records to 1 m. convbin's file is mixed: its GLONASS
    // records alone move rnx2rtkp's GPS-only solution by about 4 m, so the
    // reference keeps its header and GPS records only.
    VINTO_NEED_TOOLS("rnx2rtkp", "rtklib");
    std::ofstream(std::string(kDir) + "/ours.nav", std::ios::binary) << text;
    {
        std::istringstream in(Slurp(std::string(kDir) + "/ref.nav"));
        std::ofstream out(std::string(kDir) + "/refgps.nav", std::ios::binary);
        std::string line;
        bool body = false, keep = true;
        while (std::getline(in, line)) {
            if (body && !line.empty() && line[0] != ' ')
                keep = line[0] == 'G';
            if (!body || keep)
                out << line << "\n";
            if (line.find("END OF HEADER") != std::string::npos)
                body = true;
        }
    }
    auto solve = [](const std::string &nav, const std::string &out) {
        std::string c = std::string("cd ") + kDir + " && timeout 60 rnx2rtkp -p 0 -sys G -e -o " + out + " ref.obs " +
                        nav + " >/dev/null 2>&1";
        (void)!system(c.c_str());
        std::map<std::string, std::vector<double>> pos;
        std::ifstream in(std::string(kDir) + "/" + out);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '%')
                continue;
            std::istringstream ss(line);
            std::string d, tm;
            double x, y, z;
            ss >> d >> tm >> x >> y >> z;
            pos[d + " " + tm] = {x, y, z};
        }
        return pos;
    };
    auto want = solve("refgps.nav", "ref.pos"), got = solve("ours.nav", "ours.pos");
    ASSERT_GT(want.size(), 10u);
    EXPECT_EQ(got.size(), want.size());
    for (auto &p : got) {
        auto w = want.find(p.first);
        ASSERT_NE(w, want.end()) << p.first;
        double d = sqrt(pow(p.second[0] - w->second[0], 2) + pow(p.second[1] - w->second[1], 2) +
                        pow(p.second[2] - w->second[2], 2));
        EXPECT_LT(d, 1.0) << p.first;
    }
}

/* An LNAV encoder of the test's own: parameters into subframes 1-3 of 24-bit
 * words, by the positions and scales of the interface document. */
struct Lnav {
    int prn = 7, week10 = 252, ura = 1, health = 0, iodc = 301, iode = 45, how = 100000;
    double tgd = -1.1641532182693481e-08, toc = 352800, af2 = 0, af1 = -4.5474735088646412e-12,
           af0 = 1.2345e-04;
    double crs = -12.5, dn = 4.5e-09, m0 = 1.234, cuc = -6.1e-07, e = 0.0123, cus = 8.2e-06,
           sqrta = 5153.7, toe = 352800;
    double cic = 1.1e-07, omg0 = -2.1, cis = -5.2e-08, i0 = 0.96, crc = 230.25, omg = 0.7,
           omgd = -8.1e-09, idot = 1.5e-10;
};

void SetBits(uint8_t *b, int pos, int len, int64_t v)
{
    for (int i = 0; i < len; i++) {
        int bit = (int)((v >> (len - 1 - i)) & 1);
        int at = pos + i;
        b[at / 8] = (uint8_t)((b[at / 8] & ~(0x80 >> (at % 8))) | (bit << (7 - at % 8)));
    }
}

int64_t Q(double v, double scale)
{
    return (int64_t)llround(v / scale);
}

Bytes LnavFrame(const Lnav &p, uint16_t week = 2300, uint32_t ms = 345600000, size_t body_len = 102)
{
    const double PI = 3.1415926535898;
    Bytes body(102, 0);
    body[0] = (uint8_t)p.prn;
    uint8_t *s1 = body.data() + 12, *s2 = s1 + 30, *s3 = s2 + 30;
    SetBits(s1, 24, 17, p.how);
    SetBits(s1, 48, 10, p.week10);
    SetBits(s1, 60, 4, p.ura);
    SetBits(s1, 64, 6, p.health);
    SetBits(s1, 70, 2, p.iodc >> 8);
    SetBits(s1, 160, 8, Q(p.tgd, pow(2, -31)));
    SetBits(s1, 168, 8, p.iodc & 0xFF);
    SetBits(s1, 176, 16, Q(p.toc, 16));
    SetBits(s1, 192, 8, Q(p.af2, pow(2, -55)));
    SetBits(s1, 200, 16, Q(p.af1, pow(2, -43)));
    SetBits(s1, 216, 22, Q(p.af0, pow(2, -31)));
    SetBits(s2, 48, 8, p.iode);
    SetBits(s2, 56, 16, Q(p.crs, pow(2, -5)));
    SetBits(s2, 72, 16, Q(p.dn / PI, pow(2, -43)));
    int64_t m0 = Q(p.m0 / PI, pow(2, -31));
    SetBits(s2, 88, 8, m0 >> 24);
    SetBits(s2, 96, 24, m0);
    SetBits(s2, 120, 16, Q(p.cuc, pow(2, -29)));
    int64_t e = Q(p.e, pow(2, -33));
    SetBits(s2, 136, 8, e >> 24);
    SetBits(s2, 144, 24, e);
    SetBits(s2, 168, 16, Q(p.cus, pow(2, -29)));
    int64_t a = Q(p.sqrta, pow(2, -19));
    SetBits(s2, 184, 8, a >> 24);
    SetBits(s2, 192, 24, a);
    SetBits(s2, 216, 16, Q(p.toe, 16));
    SetBits(s3, 48, 16, Q(p.cic, pow(2, -29)));
    int64_t o0 = Q(p.omg0 / PI, pow(2, -31));
    SetBits(s3, 64, 8, o0 >> 24);
    SetBits(s3, 72, 24, o0);
    SetBits(s3, 96, 16, Q(p.cis, pow(2, -29)));
    int64_t i0 = Q(p.i0 / PI, pow(2, -31));
    SetBits(s3, 112, 8, i0 >> 24);
    SetBits(s3, 120, 24, i0);
    SetBits(s3, 144, 16, Q(p.crc, pow(2, -5)));
    int64_t w = Q(p.omg / PI, pow(2, -31));
    SetBits(s3, 160, 8, w >> 24);
    SetBits(s3, 168, 24, w);
    SetBits(s3, 192, 24, Q(p.omgd / PI, pow(2, -43)));
    SetBits(s3, 216, 8, p.iode);
    SetBits(s3, 224, 14, Q(p.idot / PI, pow(2, -43)));
    body.resize(body_len, 0);
    Bytes f = enc_binary(41, body, week, ms);
    f.resize(f.size() + 64, 0);
    return f;
}

std::string GpsText()
{
    RinexTmpBuf &t = RecUsr[0].gps.TmpBuf;
    std::string s((const char *)t.Buffer, t.WriteIndex);
    t.WriteIndex = 0;
    return s;
}

TEST_F(NavTest, LnavRoundTripIssueOfDataAndWeeks)
{
    Version(1);
    Lnav p;
    Bytes f = LnavFrame(p);
    ASSERT_EQ(bProcessEphemeris(f.data(), &RecUsr[0]), TRUE);
    NavMap m = ReadNav3(GpsText());
    ASSERT_EQ(m.size(), 1u);
    const auto &v = m.begin()->second;
    ASSERT_EQ(v.size(), 31u);
    const double want[] = {p.af0, p.af1, p.af2, (double)p.iode, p.crs, p.dn, p.m0, p.cuc, p.e, p.cus, p.sqrta,
                           p.toe, p.cic, p.omg0, p.cis, p.i0, p.crc, p.omg, p.omgd, p.idot};
    const double PI = 3.1415926535898;
    const double lsb[] = {pow(2, -31), pow(2, -43), pow(2, -55), 1, pow(2, -5), pow(2, -43) * PI,
                          pow(2, -31) * PI, pow(2, -29), pow(2, -33), pow(2, -29), pow(2, -19), 16,
                          pow(2, -29), pow(2, -31) * PI, pow(2, -29), pow(2, -31) * PI, pow(2, -5),
                          pow(2, -31) * PI, pow(2, -43) * PI, pow(2, -43) * PI};
    for (size_t k = 0; k < sizeof(want) / sizeof(want[0]); k++)
        EXPECT_NEAR(v[k], want[k], lsb[k] * 0.51 + fabs(want[k]) * 1e-12) << k;
    EXPECT_EQ(v[21], 2300); // broadcast 252 in frame week 2300
    EXPECT_EQ(v[23], 2.8);  // URA index 1: nominal metres
    EXPECT_EQ(v[26], 301);  // IODC as broadcast, IODE 45 on line 2
    EXPECT_EQ(v[27], 600000); // the HOW time
    EXPECT_EQ(m.begin()->first, "G07 2024-02-08 02:00:00");

    // toe 0 near the end of the week: the next week; early in the week: this one.
    p.toe = p.toc = 0;
    for (auto c : {std::make_pair(600000000u, 2301), std::make_pair(3600000u, 2300)}) {
        Version(1);
        Bytes g = LnavFrame(p, 2300, c.first);
        bProcessEphemeris(g.data(), &RecUsr[0]);
        NavMap n = ReadNav3(GpsText());
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n.begin()->second[21], c.second) << c.first;
    }
}

TEST_F(NavTest, Version210GpsRecord)
{
    Version(0);
    Lnav p;
    Bytes f = LnavFrame(p);
    ASSERT_EQ(bProcessEphemeris(f.data(), &RecUsr[0]), TRUE);
    std::string text = GpsText();
    EXPECT_EQ(text.rfind("     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE\n", 0), 0u);
    size_t at = text.find("END OF HEADER       \n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream in(text.substr(at + 21));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        if (lines == 0) {
            EXPECT_EQ(line.substr(0, 22), "07 24  2  8  2  0  0.0");
        }
        EXPECT_LE(line.size(), 80u);
        EXPECT_EQ(line.find('e'), std::string::npos) << line;
        EXPECT_EQ(line.find('E'), std::string::npos) << line;
        lines++;
    }
    EXPECT_EQ(lines, 8);
    EXPECT_NE(text.find("    4.50000000000D+01"), std::string::npos); // IODE on line 2
}

TEST_F(NavTest, DamagedOrShortLogsWriteNothing)
{
    Version(1);
    Lnav p;
    Bytes bad = LnavFrame(p);
    bad[40] ^= 1;
    EXPECT_EQ(bProcessEphemeris(bad.data(), &RecUsr[0]), TRUE);
    Bytes shortb = LnavFrame(p, 2300, 345600000, 80);
    EXPECT_EQ(bProcessEphemeris(shortb.data(), &RecUsr[0]), TRUE);
    p.prn = 33;
    Bytes prn = LnavFrame(p);
    EXPECT_EQ(bProcessEphemeris(prn.data(), &RecUsr[0]), TRUE);
    EXPECT_EQ(GpsText(), "");
    EXPECT_EQ(RecUsr[0].RinexFileHead.bGpsfirst, 1);
}

TEST(Sisa, Metres)
{
    EXPECT_DOUBLE_EQ(GetSisaMeter(49), 0.49);
    EXPECT_DOUBLE_EQ(GetSisaMeter(50), 0.5);
    EXPECT_DOUBLE_EQ(GetSisaMeter(125), 6.0);
    EXPECT_DOUBLE_EQ(GetSisaMeter(126), -1.0);
    EXPECT_DOUBLE_EQ(GetSisaMeter(255), -1.0);
}

Bytes GalFrame(const GalileoEphemeris &g, uint16_t week, uint32_t ms, size_t body_len = 220)
{
    Bytes body(body_len, 0);
    memcpy(body.data(), &g, body_len < sizeof(g) ? body_len : sizeof(g));
    Bytes f = enc_binary(1122, body, week, ms);
    f.resize(f.size() + 64, 0);
    return f;
}

TEST_F(NavTest, GalileoEpochWeekClockAndSources)
{
    GalileoEphemeris g;
    memset(&g, 0, sizeof(g));
    g.SatID = 36;
    g.FNAVReceived = 1;
    g.T0e = 601200;
    g.FNAVT0c = 600600;
    g.INAVT0c = 1;
    g.FNAVAf0 = 1.5e-4;
    g.INAVAf0 = -9.9e-4;
    g.RootA = 5440.6;
    g.SISA = 107;
    g.E5aHealth = 1;
    // Received at 1800 s of the next week: the reference times lie in the
    // previous week; only F/NAV: its clock, sources 258.
    Version(1);
    Bytes f = GalFrame(g, 2301, 1800000);
    ASSERT_EQ(bProcessEphemeris(f.data(), &RecUsr[0]), TRUE);
    RinexTmpBuf &t = RecUsr[0].gal.TmpBuf;
    std::string text((const char *)t.Buffer, t.WriteIndex);
    t.WriteIndex = 0;
    NavMap m = ReadNav3(text);
    ASSERT_EQ(m.size(), 1u) << text;
    EXPECT_EQ(m.begin()->first, "E36 2024-02-10 22:50:00"); // week 2300 + 600600 s
    const auto &v = m.begin()->second;
    EXPECT_DOUBLE_EQ(v[0], 1.5e-4);
    EXPECT_EQ(v[20], 258);
    EXPECT_EQ(v[21], 2300);
    EXPECT_NEAR(v[23], 2.0 + 7 * 0.16, 1e-12);
    EXPECT_EQ(v[24], 16);
    // E00 and E37 are refused.
    for (uint32_t id : {0u, 37u}) {
        g.SatID = id;
        Bytes h = GalFrame(g, 2301, 1800000);
        bProcessEphemeris(h.data(), &RecUsr[0]);
    }
    // A body shorter than the log's layout is refused too.
    g.SatID = 5;
    Bytes s = GalFrame(g, 2301, 1800000, 200);
    bProcessEphemeris(s.data(), &RecUsr[0]);
    EXPECT_EQ(t.WriteIndex, 0u);
}

/* GLONASS strings by the test's own encoder: bit n of a string right-aligned
 * in 11 bytes, sign-magnitude fields. */
void GloSet(uint8_t *s, int hi, int lo, uint32_t v)
{
    for (int n = lo; n <= hi; n++, v >>= 1)
        if (v & 1)
            s[10 - (n - 1) / 8] |= (uint8_t)(1 << ((n - 1) % 8));
}
void GloSm(uint8_t *s, int hi, int lo, double v, double scale)
{
    GloSet(s, hi - 1, lo, (uint32_t)llround(fabs(v) / scale));
    GloSet(s, hi, hi, v < 0 ? 1 : 0);
}

struct GloP {
    int slot = 13, chan = -2, week = 2300;
    uint32_t ms = 10818000;
    int tb = 21600; // 06:00 Moscow time
    int tk_h = 5, tk_m = 44, tk_30 = 1, bn = 0, age = 3;
    double x = 12345.6789, vx = -1.234567, ax = 2.7939677238464355e-09;
    double y = -9876.54321, vy = 2.3456, ay = -9.3132257461547852e-10;
    double z = 20000.125, vz = 0.5, az = 0;
    double gamma = 1.8189894035458565e-12, tau = -6.5e-05, dtau = 2.7939677238464355e-09;
    uint32_t strings = 4;
};

Bytes GloFrame(const GloP &p, size_t body_len = 68)
{
    Bytes b(68, 0);
    b[0] = (uint8_t)(p.slot + 37);
    b[2] = (uint8_t)(p.chan + 7);
    b[8] = (uint8_t)p.week;
    b[9] = (uint8_t)(p.week >> 8);
    for (int i = 0; i < 4; i++)
        b[12 + i] = (uint8_t)(p.ms >> (8 * i));
    b[16] = (uint8_t)p.strings;
    uint8_t *s1 = b.data() + 20, *s2 = s1 + 12, *s3 = s2 + 12, *s4 = s3 + 12;
    GloSet(s1, 84, 81, 1);
    GloSet(s1, 76, 72, p.tk_h);
    GloSet(s1, 71, 66, p.tk_m);
    GloSet(s1, 65, 65, p.tk_30);
    GloSm(s1, 64, 41, p.vx, pow(2, -20));
    GloSm(s1, 40, 36, p.ax, pow(2, -30));
    GloSm(s1, 35, 9, p.x, pow(2, -11));
    GloSet(s2, 84, 81, 2);
    GloSet(s2, 80, 78, p.bn);
    GloSet(s2, 76, 70, p.tb / 900);
    GloSm(s2, 64, 41, p.vy, pow(2, -20));
    GloSm(s2, 40, 36, p.ay, pow(2, -30));
    GloSm(s2, 35, 9, p.y, pow(2, -11));
    GloSet(s3, 84, 81, 3);
    GloSm(s3, 79, 69, p.gamma, pow(2, -40));
    GloSm(s3, 64, 41, p.vz, pow(2, -20));
    GloSm(s3, 40, 36, p.az, pow(2, -30));
    GloSm(s3, 35, 9, p.z, pow(2, -11));
    GloSet(s4, 84, 81, 4);
    GloSm(s4, 80, 59, p.tau, pow(2, -30));
    GloSm(s4, 58, 54, p.dtau, pow(2, -30));
    GloSet(s4, 53, 49, p.age);
    b.resize(body_len, 0);
    Bytes f = enc_binary(792, b, p.week, p.ms);
    f.resize(f.size() + 64, 0);
    return f;
}

TEST_F(NavTest, GlonassStringsRoundTripAndTheUtcReferenceTime)
{
    GloP p;
    Bytes f = GloFrame(p);
    ServerGloEphemeris g;
    memset(&g, 0, sizeof(g));
    uint16_t ret = 0;
    ASSERT_TRUE(DecodeNovatelGlonassEphemeris(f.data(), 0, &g, &ret));
    ASSERT_EQ(ret, 1);
    EXPECT_EQ(g.uSloto, 13);
    EXPECT_EQ(g.iFreqNumber, -2);
    EXPECT_EQ(g.dwIssue, 21600u);
    EXPECT_EQ(g.dwTk, (uint32_t)(5 * 3600 + 44 * 60 + 30 - 10800));
    const double got[] = {g.x, g.vx, g.ax, g.y, g.vy, g.ay, g.z, g.vz, g.az, g.gamma, g.tau, g.delta_tau};
    const double want[] = {p.x, p.vx, p.ax, p.y, p.vy, p.ay, p.z, p.vz, p.az, p.gamma, p.tau, p.dtau};
    const double lsb[] = {pow(2, -11), pow(2, -20), pow(2, -30), pow(2, -11), pow(2, -20), pow(2, -30),
                          pow(2, -11), pow(2, -20), pow(2, -30), pow(2, -40), pow(2, -30), pow(2, -30)};
    for (int k = 0; k < 12; k++)
        EXPECT_NEAR(got[k], want[k], lsb[k] * 0.51) << k;
    EXPECT_EQ(g.dwAge, 3u);

    // 10,818 s of GPS time with tb 06:00 Moscow: 03:00 UTC, 18 leap seconds.
    Version(1);
    ASSERT_EQ(bProcessEphemeris(f.data(), &RecUsr[0]), TRUE);
    RinexTmpBuf &t = RecUsr[0].glo.TmpBuf;
    std::string text((const char *)t.Buffer, t.WriteIndex);
    t.WriteIndex = 0;
    EXPECT_NE(text.find("    18                                                      LEAP SECONDS"), std::string::npos);
    NavMap m = ReadNav3(text);
    ASSERT_EQ(m.size(), 1u) << text;
    EXPECT_EQ(m.begin()->first, "R13 2024-02-04 03:00:00");
    const auto &v = m.begin()->second;
    ASSERT_EQ(v.size(), 15u);
    EXPECT_NEAR(v[0], -p.tau, pow(2, -30));
    EXPECT_EQ(v[2], 5 * 3600 + 44 * 60 + 30 - 10800); // tk of Sunday, in seconds of the week
    EXPECT_EQ(v[10], -2);

    // Refused: 3 or 5 strings, slot field 37 or past R24; log 723 gives nothing.
    GloP q = p;
    for (uint32_t n : {3u, 5u}) {
        q.strings = n;
        Bytes h = GloFrame(q);
        EXPECT_FALSE(DecodeNovatelGlonassEphemeris(h.data(), 0, &g, &ret));
    }
    q = p;
    for (int slot : {0, 25}) {
        q.slot = slot;
        Bytes h = GloFrame(q);
        EXPECT_FALSE(DecodeNovatelGlonassEphemeris(h.data(), 0, &g, &ret));
    }
    Bytes e723 = enc_binary(723, Bytes(144, 0x5A), 2300, 10818000);
    e723.resize(e723.size() + 64, 0);
    bProcessEphemeris(e723.data(), &RecUsr[0]);
    Bytes shortb = GloFrame(p, 60);
    bProcessEphemeris(shortb.data(), &RecUsr[0]);
    EXPECT_EQ(t.WriteIndex, 0u);
}

/* BDS D1 words by the test's own encoder. */
void BdsSet(uint32_t *w, int p, int len, int64_t v)
{
    for (int i = 0; i < len; i++) {
        int at = p + i, word = (at - 1) / 30, bit = (at - 1) % 30 + 1;
        uint32_t m = 1u << (30 - bit);
        if ((v >> (len - 1 - i)) & 1)
            w[word] |= m;
        else
            w[word] &= ~m;
    }
}
void BdsSet2(uint32_t *w, int p1, int l1, int p2, int l2, int64_t v)
{
    BdsSet(w, p1, l1, v >> l2);
    BdsSet(w, p2, l2, v);
}

Bytes BdsWordsFrame(int prn, const uint32_t w[10][10]);

Bytes BdsFrame(int prn, int wn, double toc, double toe, double sqrta, double a0, double a2, int aode, int urai)
{
    const double PI = 3.1415926535898;
    uint32_t w[10][10];
    memset(w, 0, sizeof(w));
    uint32_t *s1 = w[0], *s2 = w[1], *s3 = w[2];
    BdsSet(s1, 44, 5, 7); // AODC
    BdsSet(s1, 49, 4, urai);
    BdsSet(s1, 61, 13, wn);
    BdsSet2(s1, 74, 9, 91, 8, Q(toc, 8));
    BdsSet(s1, 99, 10, Q(-5.1e-9, 0.1e-9));
    BdsSet(s1, 127, 8, Q(1.2107e-08, pow(2, -30)));
    BdsSet(s1, 215, 11, Q(a2, pow(2, -66)));
    BdsSet2(s1, 226, 7, 241, 17, Q(a0, pow(2, -33)));
    BdsSet2(s1, 258, 5, 271, 17, Q(-2.1e-11, pow(2, -50)));
    BdsSet(s1, 288, 5, aode);
    BdsSet2(s2, 43, 10, 61, 6, Q(3.9e-9 / PI, pow(2, -43)));
    BdsSet2(s2, 93, 20, 121, 12, Q(-2.5 / PI, pow(2, -31)));
    BdsSet2(s2, 133, 10, 151, 22, Q(0.0031, pow(2, -33)));
    BdsSet2(s2, 199, 4, 211, 14, Q(-171.25, pow(2, -6)));
    BdsSet2(s2, 251, 12, 271, 20, Q(sqrta, pow(2, -19)));
    int64_t t = Q(toe, 8);
    BdsSet(s2, 291, 2, t >> 15);
    BdsSet(s3, 43, 10, t >> 5);
    BdsSet(s3, 61, 5, t);
    BdsSet2(s3, 66, 17, 91, 15, Q(0.96 / PI, pow(2, -31)));
    BdsSet2(s3, 212, 21, 241, 11, Q(1.7 / PI, pow(2, -31)));
    BdsSet2(s3, 252, 11, 271, 21, Q(-0.3 / PI, pow(2, -31)));
    return BdsWordsFrame(prn, w);
}

Bytes BdsWordsFrame(int prn, const uint32_t w[10][10])
{
    Bytes body(412, 0);
    body[0] = (uint8_t)prn;
    for (int r = 0; r < 10; r++)
        for (int c = 0; c < 10; c++) {
            uint8_t *q = body.data() + 12 + 4 * (10 * r + c);
            q[0] = (uint8_t)(w[r][c] >> 24);
            q[1] = (uint8_t)(w[r][c] >> 16);
            q[2] = (uint8_t)(w[r][c] >> 8);
            q[3] = (uint8_t)w[r][c];
        }
    Bytes f = enc_binary(412, body, 2300, 345600000);
    f.resize(f.size() + 64, 0);
    return f;
}

TEST_F(NavTest, BdsD1RoundTripAndDiscardedWords)
{
    Version(1);
    Bytes f = BdsFrame(16, 944, 345600, 345600, 6493.25, -3.2e-4, 1.1e-19, 12, 2);
    ASSERT_EQ(bProcessEphemeris(f.data(), &RecUsr[0]), TRUE);
    RinexTmpBuf &t = RecUsr[0].bd2.TmpBuf;
    std::string text((const char *)t.Buffer, t.WriteIndex);
    t.WriteIndex = 0;
    EXPECT_NE(text.find("BDSA  "), std::string::npos);
    EXPECT_NE(text.find("BDSB  "), std::string::npos);
    NavMap m = ReadNav3(text);
    ASSERT_EQ(m.size(), 1u) << text;
    EXPECT_EQ(m.begin()->first, "C16 2024-02-08 00:00:00"); // BDS week 944 = GPS week 2300
    const auto &v = m.begin()->second;
    ASSERT_EQ(v.size(), 31u);
    EXPECT_NEAR(v[0], -3.2e-4, pow(2, -33));
    EXPECT_NEAR(v[1], -2.1e-11, pow(2, -50));
    EXPECT_NEAR(v[2], 1.1e-19, pow(2, -66)); // a2 kept
    EXPECT_EQ(v[3], 12);                     // AODE
    EXPECT_NEAR(v[16], -171.25, 1e-9); // Crc
    EXPECT_NEAR(v[5], 3.9e-9, pow(2, -43) * 3.2);
    EXPECT_NEAR(v[6], -2.5, pow(2, -31) * 3.2);
    EXPECT_NEAR(v[8], 0.0031, pow(2, -33));
    EXPECT_NEAR(v[10], 6493.25, pow(2, -19));
    EXPECT_EQ(v[11], 345600);
    EXPECT_NEAR(v[13], 1.7, pow(2, -31) * 3.2);
    EXPECT_NEAR(v[15], 0.96, pow(2, -31) * 3.2);
    EXPECT_NEAR(v[17], -0.3, pow(2, -31) * 3.2);
    EXPECT_EQ(v[21], 944);
    EXPECT_EQ(v[23], 4.0); // URAI 2
    EXPECT_NEAR(v[25], -5.1e-9, 1e-12);
    EXPECT_EQ(v[28], 7); // AODC
    // All-zero words: no record; the week bookkeeping stays as it was.
    int first = RecUsr[0].Orbit.m_iFirstWeek, week = RecUsr[0].Orbit.m_iWeek;
    Bytes z = BdsFrame(16, 0, 0, 0, 0, 0, 0, 0, 0);
    bProcessEphemeris(z.data(), &RecUsr[0]);
    EXPECT_EQ(t.WriteIndex, 0u);
    EXPECT_EQ(RecUsr[0].Orbit.m_iFirstWeek, first);
    EXPECT_EQ(RecUsr[0].Orbit.m_iWeek, week);
    // PRN 64 is refused.
    ServerEphemeris e;
    memset(&e, 0, sizeof(e));
    uint16_t ret = 0;
    Bytes p64 = BdsFrame(64, 944, 345600, 345600, 6493.25, 0, 0, 1, 1);
    EXPECT_FALSE(DecodeDazarurEphemeris(p64.data(), 0, &e, &ret));
}

/* BDS D2 subframe 1 pages 1-10 (geostationary satellites) by the test's own
 * encoder, from the page layouts of the interface document. */
struct D2Params {
    int wn, aodc, urai, aode, sath1;
    double toc, toe, tgd1, tgd2, a0, a1, a2, dn, cuc, m0, cus, e, sqrta, cic, cis, i0, crc, crs, omgd, omg0, w,
        idot;
};

void BdsGeoWords(const D2Params &p, uint32_t w[10][10])
{
    const double PI = 3.1415926535898;
    memset(w, 0, sizeof(uint32_t) * 100);
    for (int r = 0; r < 10; r++)
        BdsSet(w[r], 43, 4, r + 1); // page number
    BdsSet(w[0], 47, 1, p.sath1);
    BdsSet(w[0], 48, 5, p.aodc);
    BdsSet(w[0], 61, 4, p.urai);
    BdsSet(w[0], 65, 13, p.wn);
    BdsSet2(w[0], 78, 5, 91, 12, Q(p.toc, 8));
    BdsSet(w[0], 103, 10, Q(p.tgd1, 0.1e-9));
    BdsSet(w[0], 121, 10, Q(p.tgd2, 0.1e-9));
    BdsSet2(w[1], 47, 6, 61, 2, 0x55); // ionosphere terms: present, not kept
    BdsSet2(w[2], 101, 12, 121, 12, Q(p.a0, pow(2, -33)));
    int64_t a1 = Q(p.a1, pow(2, -50));
    BdsSet(w[2], 133, 4, a1 >> 18);
    BdsSet2(w[3], 47, 6, 61, 12, a1);
    BdsSet2(w[3], 73, 10, 91, 1, Q(p.a2, pow(2, -66)));
    BdsSet(w[3], 92, 5, p.aode);
    BdsSet(w[3], 97, 16, Q(p.dn / PI, pow(2, -43)));
    int64_t cuc = Q(p.cuc, pow(2, -31));
    BdsSet(w[3], 121, 14, cuc >> 4);
    BdsSet(w[4], 47, 4, cuc);
    int64_t m0 = Q(p.m0 / PI, pow(2, -31));
    BdsSet2(w[4], 51, 2, 61, 22, m0 >> 8);
    BdsSet(w[4], 91, 8, m0);
    BdsSet2(w[4], 99, 14, 121, 4, Q(p.cus, pow(2, -31)));
    int64_t e = Q(p.e, pow(2, -33));
    BdsSet(w[4], 125, 10, e >> 22);
    BdsSet2(w[5], 47, 6, 61, 16, e);
    int64_t a = Q(p.sqrta, pow(2, -19));
    BdsSet2(w[5], 77, 6, 91, 22, a >> 4);
    BdsSet(w[5], 121, 4, a);
    int64_t cic = Q(p.cic, pow(2, -31));
    BdsSet(w[5], 125, 10, cic >> 8);
    BdsSet2(w[6], 47, 6, 61, 2, cic);
    BdsSet(w[6], 63, 18, Q(p.cis, pow(2, -31)));
    BdsSet2(w[6], 81, 2, 91, 15, Q(p.toe, 8));
    int64_t i0 = Q(p.i0 / PI, pow(2, -31));
    BdsSet2(w[6], 106, 7, 121, 14, i0 >> 11);
    BdsSet2(w[7], 47, 6, 61, 5, i0);
    BdsSet2(w[7], 66, 17, 91, 1, Q(p.crc, pow(2, -6)));
    BdsSet(w[7], 92, 18, Q(p.crs, pow(2, -6)));
    int64_t od = Q(p.omgd / PI, pow(2, -43));
    BdsSet2(w[7], 110, 3, 121, 16, od >> 5);
    BdsSet(w[8], 47, 5, od);
    int64_t o0 = Q(p.omg0 / PI, pow(2, -31));
    BdsSet(w[8], 52, 1, o0 >> 31);
    BdsSet2(w[8], 61, 22, 91, 9, o0);
    int64_t om = Q(p.w / PI, pow(2, -31));
    BdsSet2(w[8], 100, 13, 121, 14, om >> 5);
    BdsSet(w[9], 47, 5, om);
    BdsSet2(w[9], 52, 1, 61, 13, Q(p.idot / PI, pow(2, -43)));
}

// A geostationary satellite's D2 pages round-trip every parameter (a2, AODE,
// URAI kept), give no ionosphere lines even when a later D1 record has them,
// and which satellites are D2 follows the PRN (1-5 and 59-63).
TEST_F(NavTest, BdsD2RoundTripAndGeostationaryPrns)
{
    Version(1);
    const D2Params p = {944,     3,        5,         21,       0,         345600,   349200,  -2.3e-9,  4.1e-9,
                        7.5e-4,  -3.3e-11, 2.2e-19,   1.7e-9,   -6.4e-6,   2.91,     8.8e-6,  6.2e-4,   6493.5,
                        -4.4e-8, 9.1e-8,   0.081,     -455.25,  -612.5,    -2.4e-9,  -2.77,   1.31,     3.9e-10};
    uint32_t w[10][10];
    BdsGeoWords(p, w);
    Bytes f = BdsWordsFrame(61, w);
    ASSERT_EQ(bProcessEphemeris(f.data(), &RecUsr[0]), TRUE);
    Bytes d1 = BdsFrame(16, 944, 345600, 345600, 6493.25, -3.2e-4, 1.1e-19, 12, 2);
    ASSERT_EQ(bProcessEphemeris(d1.data(), &RecUsr[0]), TRUE);
    RinexTmpBuf &t = RecUsr[0].bd2.TmpBuf;
    std::string text((const char *)t.Buffer, t.WriteIndex);
    t.WriteIndex = 0;
    EXPECT_EQ(text.find("BDSA"), std::string::npos) << text;
    EXPECT_EQ(text.find("BDSB"), std::string::npos);
    NavMap m = ReadNav3(text);
    ASSERT_EQ(m.count("C61 2024-02-08 00:00:00"), 1u) << text;
    const auto &v = m["C61 2024-02-08 00:00:00"];
    ASSERT_EQ(v.size(), 31u);
    const double ang = pow(2, -31) * 3.2, rate = pow(2, -43) * 3.2;
    struct {
        int k;
        double want, tol;
    } rows[] = {{0, p.a0, pow(2, -33)},    {1, p.a1, pow(2, -50)},    {2, p.a2, pow(2, -66)},
                {3, (double)p.aode, 0},            {4, p.crs, pow(2, -6)},    {5, p.dn, rate},
                {6, p.m0, ang},            {7, p.cuc, pow(2, -31)},   {8, p.e, pow(2, -33)},
                {9, p.cus, pow(2, -31)},   {10, p.sqrta, pow(2, -19)}, {11, p.toe, 0},
                {12, p.cic, pow(2, -31)},  {13, p.omg0, ang},          {14, p.cis, pow(2, -31)},
                {15, p.i0, ang},           {16, p.crc, pow(2, -6)},   {17, p.w, ang},
                {18, p.omgd, rate},        {19, p.idot, rate},        {21, (double)p.wn, 0},
                {23, 11.3, 1e-9} /* URAI 5 */, {24, (double)p.sath1, 0},          {25, p.tgd1, 1e-12},
                {26, p.tgd2, 1e-12},       {28, (double)p.aodc, 0}};
    for (auto &r : rows)
        EXPECT_NEAR(v[r.k], r.want, r.tol + fabs(r.want) * 1e-12) << "field " << r.k;

    // D1 or D2 by PRN: the D2 pages decode only on 1-5 and 59-63; PRN 63 is
    // a satellite, 64 is not.
    for (int prn : {1, 5, 59, 63, 6, 17, 58}) {
        ServerEphemeris e;
        memset(&e, 0, sizeof(e));
        uint16_t ret = 9;
        Bytes g = BdsWordsFrame(prn, w);
        EXPECT_TRUE(DecodeDazarurEphemeris(g.data(), 0, &e, &ret)) << prn;
        bool geo = prn <= 5 || prn >= 59;
        EXPECT_EQ(ret == 1 && fabs(e.roota - p.sqrta) < 1e-5, geo) << prn;
    }
    ServerEphemeris e;
    memset(&e, 0, sizeof(e));
    uint16_t ret = 0;
    Bytes g64 = BdsWordsFrame(64, w);
    EXPECT_FALSE(DecodeDazarurEphemeris(g64.data(), 0, &e, &ret));

    // Pages out of order are refused; zero words are no ephemeris.
    std::swap(w[3], w[4]);
    Bytes bad = BdsWordsFrame(2, w);
    bProcessEphemeris(bad.data(), &RecUsr[0]);
    uint32_t z[10][10] = {};
    Bytes zero = BdsWordsFrame(2, z);
    bProcessEphemeris(zero.data(), &RecUsr[0]);
    EXPECT_EQ(t.WriteIndex, 0u);
}

// Galileo logs built here, read by Debian's convbin and by us: the same
// navigation record field by field.
TEST_F(NavTest, GalileoLogsAsAnIndependentDecoderReadsThem)
{
    VINTO_NEED_TOOLS("convbin", "rtklib");
    mkdir(kDir, 0755);
    std::string raw;
    Version(1);
    for (uint32_t id : {1u, 19u, 36u}) {
        GalileoEphemeris g;
        memset(&g, 0, sizeof(g));
        g.SatID = id;
        g.INAVReceived = 1;
        g.IODNav = 40 + id;
        g.T0e = g.INAVT0c = 345600;
        g.RootA = 5440.61 + id;
        g.DeltaN = 3.1e-9;
        g.M0 = -1.25 + 0.01 * id;
        g.Ecc = 1.7e-4;
        g.Omega = 0.33;
        g.Cuc = -1.2e-6;
        g.Cus = 7.4e-6;
        g.Crc = 180.5;
        g.Crs = -25.75;
        g.Cic = 3.7e-8;
        g.Cis = -1.9e-8;
        g.I0 = 0.97;
        g.IDot = -2.1e-10;
        g.Omega0 = 2.2;
        g.OmegaDot = -5.6e-9;
        g.INAVAf0 = -4.2e-4;
        g.INAVAf1 = 1.1e-12;
        g.E1E5aBGD = 2.3e-9;
        g.E1E5bBGD = 2.6e-9;
        g.SISA = 107;
        Bytes f = GalFrame(g, 2300, 346000000);
        ASSERT_EQ(bProcessEphemeris(f.data(), &RecUsr[0]), TRUE);
        raw.append((const char *)f.data(), f.size() - 64);
    }
    std::ofstream(std::string(kDir) + "/gal.gps", std::ios::binary) << raw;
    std::string cmd = std::string("cd ") + kDir +
                      " && timeout 60 convbin -r nov -v 3.02 -o gal.obs -n gal.nav -l gal.lnav gal.gps >/dev/null 2>&1";
    (void)!system(cmd.c_str());
    std::string refnav = Slurp(std::string(kDir) + "/gal.lnav");
    if (refnav.find("END OF HEADER") == std::string::npos)
        refnav = Slurp(std::string(kDir) + "/gal.nav");
    NavMap ref = ReadNav3(refnav);
    RinexTmpBuf &t = RecUsr[0].gal.TmpBuf;
    NavMap ours = ReadNav3(std::string((const char *)t.Buffer, t.WriteIndex));
    ASSERT_EQ(ours.size(), 3u);
    ASSERT_GE(ref.size(), 3u) << refnav;
    for (auto &o : ours) {
        auto r = ref.find(o.first);
        ASSERT_NE(r, ref.end()) << o.first;
        for (int k = 0; k < 20; k++)
            EXPECT_NEAR(o.second[k], r->second[k], fabs(r->second[k]) * 1e-11 + 1e-20) << o.first << " " << k;
        for (int k : {21, 25, 26})
            EXPECT_NEAR(o.second[k], r->second[k], fabs(r->second[k]) * 1e-11 + 1e-20) << o.first << " " << k;
    }
}

} // namespace
