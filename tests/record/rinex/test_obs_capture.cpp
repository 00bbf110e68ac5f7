// The real capture's range frames through the epoch step into 2.10 and 3.02
// files, compared with what Debian's convbin makes of the same bytes, and
// solved by rnx2rtkp with convbin's navigation file.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "obs_fixture.h"
#include "record/rinex/range.h"
#include "../../support/oracle.h"

namespace {

const char *const kDir = "/tmp/obscap";

// epoch "YYYY MM DD hh mm ss.sssssss" -> satellite -> type -> value
typedef std::map<std::string, std::map<std::string, std::map<std::string, double>>> ObsMap;

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A reader of its own for both versions: types from the header, values from
// the 16-column fields.
ObsMap ReadRinex(const std::string &path, int *epochs_out = nullptr)
{
    std::ifstream in(path);
    std::map<char, std::vector<std::string>> types;
    std::vector<std::string> types2;
    std::string line;
    double version = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find("RINEX VERSION / TYPE") != std::string::npos)
            version = atof(line.substr(0, 9).c_str());
        if (line.find("SYS / # / OBS TYPES") != std::string::npos) {
            std::istringstream ss(line.substr(7, 53));
            std::string t;
            while (ss >> t)
                types[line[0]].push_back(t);
        }
        if (line.find("# / TYPES OF OBSERV") != std::string::npos) {
            std::istringstream ss(line.substr(6, 54));
            std::string t;
            while (ss >> t)
                types2.push_back(t);
        }
        if (line.find("END OF HEADER") != std::string::npos)
            break;
    }
    ObsMap out;
    int epochs = 0;
    auto field = [](const std::string &l, size_t at, double *v) {
        if (at + 14 > l.size())
            return false;
        std::string f = l.substr(at, 14);
        if (f.find_first_not_of(' ') == std::string::npos)
            return false;
        *v = atof(f.c_str());
        return true;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (version >= 3) {
            if (line[0] == '>') {
                epochs++;
                char ep[40];
                int y, mo, d, h, mi;
                double s;
                sscanf(line.c_str() + 2, "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s);
                snprintf(ep, sizeof(ep), "%04d %02d %02d %02d %02d %010.7f", y, mo, d, h, mi, s);
                std::string key = ep;
                int n = atoi(line.substr(32, 3).c_str());
                for (int k = 0; k < n && std::getline(in, line); k++) {
                    std::string sat = line.substr(0, 3);
                    auto &tv = types[line[0]];
                    for (size_t j = 0; j < tv.size(); j++) {
                        double v;
                        if (field(line, 3 + 16 * j, &v))
                            out[key][sat][tv[j]] = v;
                    }
                }
            }
        } else {
            epochs++;
            int y, mo, d, h, mi;
            double s;
            sscanf(line.c_str(), "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s);
            char ep[40];
            snprintf(ep, sizeof(ep), "%04d %02d %02d %02d %02d %010.7f", y + 2000, mo, d, h, mi, s);
            int n = atoi(line.substr(29, 3).c_str());
            std::vector<std::string> sats;
            std::string names = line.substr(32, 36);
            while ((int)sats.size() < n) {
                for (size_t k = 0; k + 3 <= names.size() && (int)sats.size() < n; k += 3)
                    if (names[k] != ' ')
                        sats.push_back(names.substr(k, 3));
                if ((int)sats.size() < n) {
                    std::getline(in, line);
                    names = line.substr(32, 36);
                }
            }
            size_t lines_per = (types2.size() + 4) / 5;
            for (auto &sat : sats) {
                for (size_t ln = 0; ln < lines_per; ln++) {
                    std::getline(in, line);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    for (size_t j = 0; j < 5 && ln * 5 + j < types2.size(); j++) {
                        double v;
                        if (field(line, 16 * j, &v))
                            out[ep][sat][types2[ln * 5 + j]] = v;
                    }
                }
            }
        }
    }
    if (epochs_out)
        *epochs_out = epochs;
    return out;
}

class ObsCapture : public ObsSuite {
protected:
    // Our file of version v from every range frame of the capture.
    static std::string Write(int v, const std::string &cap)
    {
        Version(v);
        std::string s = Slurp(cap);
        std::string text;
        std::vector<uint8_t> frame(MAX_NOV_LONG + 64);
        for (size_t i = 0; i + 28 <= s.size(); i++) {
            const uint8_t *p = (const uint8_t *)s.data() + i;
            if (p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12 || (p[4] | p[5] << 8) != 140)
                continue;
            size_t total = p[3] + (size_t)(p[8] | p[9] << 8) + 4;
            if (i + total > s.size() || total > frame.size())
                continue;
            std::fill(frame.begin(), frame.end(), 0);
            memcpy(frame.data(), p, total);
            bProcessEpoch(frame.data(), &RecUsr[0]);
            text += Take();
        }
        std::string path = std::string(kDir) + (v == 0 ? "/ours.10o" : "/ours.obs");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(ObsCapture, SameObservationsAsAnIndependentConverterAndSolvable)
{
    VINTO_NEED_TOOLS("convbin", "rtklib");
    const std::string cap = VINTO_TESTDATA_DIR "/rtklib/oemv_200911218.gps";
    mkdir(kDir, 0755);
    std::string cmd = std::string("cd ") + kDir + " && timeout 60 convbin -r nov -v 3.02 -od -os -o ref.obs -n ref.nav " +
                      cap + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
    ObsMap ref = ReadRinex(std::string(kDir) + "/ref.obs");
    ASSERT_GT(ref.size(), 10u);

    int e3 = 0, e2 = 0;
    ObsMap v3 = ReadRinex(Write(1, cap), &e3);
    ObsMap v2 = ReadRinex(Write(0, cap), &e2);
    EXPECT_EQ(e3, (int)v3.size());
    EXPECT_EQ(v2.size(), v3.size());
    EXPECT_GE(v3.size(), ref.size() - 1);

    // convbin's names of our types; GLONASS carriers are left out: their
    // wavelength comes from our fixed channel table.
    int compared = 0;
    for (auto &ep : v3) {
        auto r = ref.find(ep.first);
        if (r == ref.end())
            continue;
        for (auto &sv : ep.second) {
            auto rs = r->second.find(sv.first);
            if (rs == r->second.end())
                continue;
            bool gps = sv.first[0] == 'G';
            const std::map<std::string, std::string> names =
                gps ? std::map<std::string, std::string>{{"C1C", "C1C"}, {"L1C", "L1C"}, {"S1C", "S1C"},
                                                         {"D1C", "D1C"}, {"C2P", "C2W"}, {"L2P", "L2W"},
                                                         {"S2P", "S2W"}, {"D2P", "D2W"}}
                    : std::map<std::string, std::string>{{"C1C", "C1C"}, {"S1C", "S1C"}, {"D1C", "D1C"},
                                                         {"C2C", "C2P"}, {"S2C", "S2P"}, {"D2C", "D2P"}};
            for (auto &n : names) {
                auto o = sv.second.find(n.first);
                auto w = rs->second.find(n.second);
                if (w == rs->second.end())
                    continue;
                ASSERT_NE(o, sv.second.end()) << ep.first << " " << sv.first << " " << n.first;
                EXPECT_NEAR(o->second, w->second, 2e-3) << ep.first << " " << sv.first << " " << n.first;
                compared++;
            }
            // The 2.10 file holds the same values.
            auto &two = v2[ep.first][sv.first];
            const std::map<std::string, std::string> v2names = {
                {"C1", "C1C"}, {"L1", "L1C"}, {"S1", "S1C"}, {"D1", "D1C"},
                {"P2", gps ? "C2P" : "C2C"}, {"L2", gps ? "L2P" : "L2C"}, {"D2", gps ? "D2P" : "D2C"}};
            for (auto &n : v2names) {
                auto a = two.find(n.first);
                auto b = sv.second.find(n.second);
                EXPECT_EQ(a == two.end(), b == sv.second.end()) << ep.first << " " << sv.first << " " << n.first;
                if (a != two.end() && b != sv.second.end()) {
                    EXPECT_EQ(a->second, b->second);
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);

    // convbin reads both files back: every epoch, and per satellite the same
    // values.
    auto values = [](const ObsMap &m) {
        std::map<std::string, std::vector<long long>> out;
        for (auto &ep : m)
            for (auto &sv : ep.second) {
                auto &v = out[ep.first + " " + sv.first];
                for (auto &t : sv.second)
                    v.push_back(llround(t.second * 1000));
                std::sort(v.begin(), v.end());
            }
        return out;
    };
    const std::pair<const char *, const ObsMap *> files[] = {{"ours.obs", &v3}, {"ours.10o", &v2}};
    for (auto &f : files) {
        std::string back = std::string(f.first) + ".back";
        std::string c = std::string("cd ") + kDir + " && timeout 60 convbin -r rinex -v 3.02 -od -os -o " + back + " " +
                        f.first + " >/dev/null 2>&1";
        (void)!system(c.c_str());
        int n = 0;
        ObsMap again = ReadRinex(std::string(kDir) + "/" + back, &n);
        EXPECT_EQ(n, (int)f.second->size()) << f.first;
        EXPECT_EQ(values(again), values(*f.second)) << f.first;
    }

    // rnx2rtkp solves single points from our files and convbin's navigation
    // file; the positions equal those from convbin's own observation file.
    VINTO_NEED_TOOLS("rnx2rtkp", "rtklib");
    auto solve = [](const std::string &obs, const std::string &out) {
        std::string c = std::string("cd ") + kDir + " && timeout 60 rnx2rtkp -p 0 -e -o " + out + " " + obs +
                        " ref.nav >/dev/null 2>&1";
        (void)!system(c.c_str());
        std::map<std::string, std::vector<double>> pos;
        std::ifstream in(std::string(kDir) + "/" + out);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '%')
                continue;
            std::istringstream ss(line);
            std::string d, t;
            double x, y, z;
            ss >> d >> t >> x >> y >> z;
            pos[d + " " + t] = {x, y, z};
        }
        return pos;
    };
    auto want = solve("ref.obs", "ref.pos");
    ASSERT_GT(want.size(), 10u);
    for (const char *ours : {"ours.obs", "ours.10o"}) {
        auto got = solve(ours, std::string(ours) + ".pos");
        EXPECT_GE(got.size(), want.size() - 1) << ours;
        int same = 0;
        for (auto &p : got) {
            auto w = want.find(p.first);
            if (w == want.end())
                continue;
            double d = sqrt(pow(p.second[0] - w->second[0], 2) + pow(p.second[1] - w->second[1], 2) +
                            pow(p.second[2] - w->second[2], 2));
            EXPECT_LT(d, 1.0) << ours << " " << p.first;
            same++;
        }
        EXPECT_GT(same, 10) << ours;
    }
}

} // namespace
