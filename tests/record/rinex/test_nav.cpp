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
    if (system("command -v convbin >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "convbin not installed";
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
}

} // namespace
