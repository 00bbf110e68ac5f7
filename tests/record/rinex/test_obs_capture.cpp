// The real capture's range frames through the epoch step into 2.10 and 3.02
// files, compared with what Debian's convbin makes of the same bytes, and
// solved by rnx2rtkp with convbin's navigation file.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Read as binary, so CRLF pairs and frame bytes arrive unchanged. A file that cannot be opened
    // gives an empty string, which the callers' size checks then catch.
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
    // 3.02 lists its types per system, under the letter in column 0, while 2.10 has one list for
    // the whole file. The header's order must be kept, because a type's index decides in which
    // column its value is found.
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
    // False means that the line ends early or the 14 columns are blank. The type is then absent
    // from the map instead of being 0, so the comparisons can tell a blank field from a value. The
    // two flag columns are not read.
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
                // The key is rebuilt in one form so that files of both versions and both programs
                // meet: four-digit year and seconds padded to ten columns, 0.5 as 00.5000000. The
                // 2.10 branch adds 2000 to its year for the same reason.
                snprintf(ep, sizeof(ep), "%04d %02d %02d %02d %02d %010.7f", y, mo, d, h, mi, s);
                std::string key = ep;
                int n = atoi(line.substr(32, 3).c_str());
                // The satellite lines are consumed here, so the outer loop goes on at the next
                // epoch line. An epoch enters the map with its first value but is counted by its
                // line; the two numbers differ if an epoch is empty or a time repeats.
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
            // One line has room for 12 names, in columns 32 to 67; further names come from
            // continuation lines with the same columns. The count ends the loop, so 13 satellites
            // make it read one more line.
            while ((int)sats.size() < n) {
                for (size_t k = 0; k + 3 <= names.size() && (int)sats.size() < n; k += 3)
                    if (names[k] != ' ')
                        sats.push_back(names.substr(k, 3));
                if ((int)sats.size() < n) {
                    std::getline(in, line);
                    names = line.substr(32, 36);
                }
            }
            // Five types to a line, rounded up: 8 types give (8 + 4) / 5 = 2. Both lines are read
            // even when blank, or the next satellite would be out of step. D2, with index 6, is
            // found on the second line at column 16.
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
    // Every range frame of the capture through the epoch step; after each, fn
    // gets the text it staged.
    template <typename Fn> static void EachEpoch(const std::string &cap, Fn fn)
    {
        std::string s = Slurp(cap);
        std::vector<uint8_t> frame(MAX_NOV_LONG + 64);
        for (size_t i = 0; i + 28 <= s.size(); i++) {
            const uint8_t *p = (const uint8_t *)s.data() + i;
            // The three sync bytes, then the message number in bytes 4 and 5, low byte first. The
            // loop condition has made sure that 28 bytes are there to look at.
            if (p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12 || (p[4] | p[5] << 8) != 140)
                continue;
            // Header length from byte 3, body length from bytes 8 and 9, and 4 bytes of check sum.
            // A frame cut off by the end of the capture, or too long for the buffer, is passed
            // over.
            size_t total = p[3] + (size_t)(p[8] | p[9] << 8) + 4;
            if (i + total > s.size() || total > frame.size())
                continue;
            // The buffer serves one frame after another; without clearing, the tail of a longer
            // frame would remain behind a shorter one.
            std::fill(frame.begin(), frame.end(), 0);
            memcpy(frame.data(), p, total);
            bProcessEpoch(frame.data(), &RecUsr[0]);
            // Take() empties the staged text, so fn gets what this one frame produced, with the
            // header in front at the file's first epoch. By now m_OldEpoch holds the epoch just
            // written, which the export test relies on.
            fn(Take());
        }
    }
    // Our file of version v from every range frame of the capture.
    static std::string Write(int v, const std::string &cap)
    {
        Version(v);
        std::string text;
        EachEpoch(cap, [&](const std::string &t) { text += t; });
        std::string path = std::string(kDir) + (v == 0 ? "/ours.10o" : "/ours.obs");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a tool opens it.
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
    // The command's result is ignored and the file decides: with no epochs, or too few, the test
    // stops before comparing anything.
    ASSERT_GT(ref.size(), 10u);

    int e3 = 0, e2 = 0;
    ObsMap v3 = ReadRinex(Write(1, cap), &e3);
    ObsMap v2 = ReadRinex(Write(0, cap), &e2);
    // Equal numbers mean that each epoch line has a time of its own and at least one value.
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
            // Our name on the left, convbin's on the right. GPS's second code is C2P here and C2W
            // there; for GLONASS it is C2C here and C2P there.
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
            // Here the GLONASS carriers can be compared, since both sides are ours. A satellite
            // missing from the 2.10 file shows up as an empty map and fails the presence check
            // below. Values must be exactly equal, as both files print the same number with three
            // decimals.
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
    // Epochs and satellites without a partner are skipped above; without this bound the test could
    // pass having compared nothing.
    EXPECT_GT(compared, 1000);

    // convbin reads both files back: every epoch, and per satellite the same
    // values.
    auto values = [](const ObsMap &m) {
        // convbin renames types, as C2P to C2W, so the names are dropped and each satellite's
        // values at an epoch become a sorted list. Rounding to whole thousandths makes the
        // comparison one of integers instead of doubles.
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
    // Option -p 0 asks for single point solutions and -e for earth-centred x, y and z in metres;
    // without -e the three numbers would be latitude, longitude and height. Lines starting with %
    // are comments. Date and time form the key, so solutions are matched by epoch.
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

// One satellite's line by the export writer, from the capture's epochs,
// against the line convbin writes for the same satellite at the same epoch:
// every value, and the loss-of-lock character against the epoch before
// (convbin flags a lost lock at a satellite's first epoch, ours is '5' there;
// a continuing lock is blank in convbin's line and '4' in ours). The export
// writer's fields are those of the satellite's line in our observation record.
TEST_F(ObsCapture, ExportedSatelliteLinesMatchConvbin)
{
    // Lines of convbin 3.02 files from the capture (types C1C L1C D1C S1C and
    // the second frequency's four, in that order), at GPS time of week tow.
    const struct {
        // A line is the name and eight fields of 16 columns. In the first row 106224932.512 is
        // followed by 1, the lost-lock flag, and a blank; in the rows after 515220 that flag is
        // blank.
        double tow;
        const char *line;
    } rows[] = {
        {515220, "G03  20213930.641   106224932.5121      -1140.227          51.000    20213929.547    82772666.9651       -888.492          45.000  "},
        {515220, "G08  24725782.039   129934871.3791       3594.996          41.000    24725781.547   101247930.6171       2801.289          36.000  "},
        {515220, "R14  19271851.070   102729811.3671       -824.980          49.000    19271859.297    79901064.6021       -641.656          46.000  "},
        {515220, "R23  22657649.695   121203139.4801      -3247.988          37.000    22657652.930    94269204.0121      -2526.219          33.000  "},
        {515221, "G22  24673856.156   129661994.250        1510.793          42.000    24673853.828   101035319.270        1177.242          36.000  "},
        {515221, "R13  21816606.688   116499450.652       -4051.266          45.000    21816613.102    90610782.648       -3150.988          43.000  "},
        {515250, "G19  20420750.023   107311764.199         171.512          51.000    20420746.414    83619537.094         133.641          47.000  "},
        {515250, "R15  21347660.594   114075427.105        3197.012          45.000    21347666.367    88725358.871        2486.566          43.000  "},
    };
    // Where convbin's j-th field sits among ours (code, carrier, C/N0,
    // Doppler of each frequency).
    const int ours[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    mkdir(kDir, 0755);
    std::string path = std::string(kDir) + "/export.txt";
    std::vector<char> file(path.begin(), path.end());
    file.push_back(0);

    Version(1);
    // prev starts empty, so at the first epoch the carriers are marked 5. It takes over the
    // current epoch at the end of each callback, after the comparison that needs the older one.
    // last keeps the latest epoch that had a row, for the mask checks further down.
    ServerEpoch *prev = new ServerEpoch(), *last = new ServerEpoch();
    int checked = 0;
    EachEpoch(VINTO_TESTDATA_DIR "/rtklib/oemv_200911218.gps", [&](const std::string &record) {
        ServerEpoch *cur = &RecUsr[0].ObsFile.m_OldEpoch;
        for (const auto &r : rows) {
            if (fabs(cur->m_t - r.tow) > 1e-6)
                continue;
            std::string want(r.line), name = want.substr(0, 3);
            SCOPED_TRACE(name + " at " + std::to_string((int)r.tow));
            int i = -1;
            for (int k = 0; k < cur->m_wSat && i < 0; k++) {
                char n[4];
                if (Obs_SatName(cur->m_pbID[k], n) && name == n)
                    i = k;
            }
            // A failed assertion leaves this callback, not the whole test; checked then falls
            // short of the number of rows, and the expectation after the scan fails as well.
            ASSERT_GE(i, 0) << "not in our epoch";
            // The file is removed first, so what is read back is this one line, whether the writer
            // appends or starts anew.
            unlink(path.c_str());
            ServerEpoch old = *prev;
            ExportRinexLineInFormatX(file.data(), cur, &old, i, cur->m_pbID[i]);
            std::string got = Slurp(path);
            // Eight fields for GLONASS or twelve for GPS, then CRLF: 130 or 194 bytes. The export
            // carries no satellite name, which is why want is read from column 3 on and got from
            // column 0.
            size_t fields = name[0] == 'R' ? 8 : 12;
            ASSERT_EQ(got.size(), 16 * fields + 2);
            EXPECT_EQ(got.substr(16 * fields), "\r\n");
            for (int j = 0; j < 8; j++) {
                std::string a = want.substr(3 + 16 * (size_t)j, 16), b = got.substr(16 * (size_t)ours[j], 16);
                EXPECT_NEAR(atof(b.substr(0, 14).c_str()), atof(a.substr(0, 14).c_str()), 2e-3) << "field " << j;
                if (j == 1 || j == 5) {
                    EXPECT_EQ(b[14], a[14] == '1' ? '5' : '4') << "loss of lock of field " << j;
                }
            }
            // The same fields as the satellite's line in the observation record.
            size_t at = record.find("\n" + name);
            ASSERT_NE(at, std::string::npos);
            // at is the line feed before the name, so at + 4 is the first byte behind the name.
            // The length runs through the line feed that ends this line, so the CRLF is compared
            // too.
            EXPECT_EQ(got, record.substr(at + 4, record.find('\n', at + 1) - at - 3));
            *last = *cur;
            checked++;
        }
        *prev = *cur;
    });
    EXPECT_EQ(checked, (int)(sizeof(rows) / sizeof(rows[0])));

    // The export mask: fields whose bits are clear are blank (here GPS's and
    // GLONASS's second frequency). Galileo, and numbers of no system, give no
    // line; a file that cannot be opened, nothing.
    last->m_dwRinexFormatForExport &= ~((0xFu << 4) | (0xFu << 16));
    for (int k = 0; k < last->m_wSat; k++) {
        unlink(path.c_str());
        ExportRinexLineInFormatX(file.data(), last, prev, k, last->m_pbID[k]);
        std::string got = Slurp(path);
        // Masked fields keep their width. The second frequency is fields 4 to 7, bytes 64 to 127,
        // so 128 bytes must be there before that part is examined.
        ASSERT_GE(got.size(), 16u * 8);
        EXPECT_NE(got.substr(0, 16).find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(got.substr(64, 64), std::string(64, ' '));
    }
    unlink(path.c_str());
    // 71 and 106 are the first and last Galileo ids; the others fit no system. The file was
    // removed just before and must not even be created.
    for (int prn : {71, 106, 62, 140, 0, 204})
        ExportRinexLineInFormatX(file.data(), last, prev, 0, prn);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    char missing[] = "/nonexistent-dir/export.txt";
    ExportRinexLineInFormatX(missing, last, prev, 0, last->m_pbID[0]);
    delete prev;
    delete last;
}

} // namespace
