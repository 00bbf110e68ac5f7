// The simulated GNSS board: rates, the log table, its logs on the wire, the
// version reply, the host frame, corrections, base positions and resets.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <algorithm>
#include <map>
#include <string>

#include "board.h"
#include "frame_encoders.h"
#include "../support/oracle.h"

namespace {

const int64_t kUtc = 1767225600000LL;  // 2026-01-01 00:00:00 UTC

// One board with its own clock, driven as the receiver's end of COM2. send() hands bytes over at
// the current time and does not move it; only run() and text() do. The rate passed along is the
// speed of the receiver's port, which the board compares with its own, so the same bytes are heard
// at one rate and lost at another.
struct Rig {
    SimBoard board;
    int64_t now = 1000;
    explicit Rig(SimBoardOptions o = SimBoardOptions()) : board(o) {}
    void send(const std::string &s, uint32_t rate = 460800) { board.receive((const uint8_t *)s.data(), s.size(), rate, now); }
    void send(const Bytes &b, uint32_t rate = 460800) { board.receive(b.data(), b.size(), rate, now); }
    Bytes run(int64_t ms, uint32_t rate = 460800)
    {
        Bytes out;
        // Both ends are polled, so the clock moves 10 ms further than ms. run(3990) polls 400
        // times and moves on exactly 4000 ms; run(6000) also polls at 6000 and so takes in a
        // seventh full second.
        for (int64_t t = 0; t <= ms; t += 10, now += 10)
            board.poll(now, kUtc + now, rate, &out);
        return out;
    }
    std::string text(int64_t ms, uint32_t rate = 460800)
    {
        Bytes b = run(ms, rate);
        return std::string(b.begin(), b.end());
    }
};

SimBoardOptions at(uint32_t rate)
{
    SimBoardOptions o;
    o.com2_rate = rate;
    return o;
}

// Lines of a stream that start with prefix.
std::vector<std::string> lines_with(const std::string &s, const std::string &prefix)
{
    std::vector<std::string> out;
    size_t p = 0;
    // The prefix may begin anywhere, so a text log right behind binary bytes is found as well. The
    // line keeps its CR LF; one cut off by the end of the stream comes back as far as it goes.
    while ((p = s.find(prefix, p)) != std::string::npos) {
        size_t e = s.find("\r\n", p);
        out.push_back(s.substr(p, e == std::string::npos ? std::string::npos : e + 2 - p));
        p = e == std::string::npos ? s.size() : e;
    }
    return out;
}

bool nmea_ok(const std::string &l)
{
    size_t star = l.find('*');
    if (l.empty() || l[0] != '$' || star == std::string::npos)
        return false;
    uint8_t x = 0;
    for (size_t i = 1; i < star; i++)
        x ^= (uint8_t)l[i];
    // The sum is the XOR of what lies between '$' and '*', compared with the two hex digits after
    // it: "$A*41" passes, since 'A' is 0x41.
    return strtoul(l.substr(star + 1, 2).c_str(), nullptr, 16) == x;
}

// Board binary frames of a stream: (id, whole frame).
std::vector<std::pair<int, Bytes>> binary_frames(const Bytes &s)
{
    std::vector<std::pair<int, Bytes>> out;
    // A frame is the header, whose length stands in byte 3, the payload, whose length stands in
    // bytes 8 and 9 low byte first, and a four-byte CRC. With 28 and 72 that is 104 bytes. The CRC
    // is left to the caller.
    for (size_t i = 0; i + 28 <= s.size(); i++) {
        if (s[i] != 0xAA || s[i + 1] != 0x44 || s[i + 2] != 0x12)
            continue;
        size_t len = s[i + 3] + (s[i + 8] | s[i + 9] << 8) + 4u;
        if (i + len > s.size())
            break;
        out.push_back({s[i + 4] | s[i + 5] << 8, Bytes(s.begin() + (long)i, s.begin() + (long)(i + len))});
        // The loop adds the last byte, so the search resumes right behind the frame, and sync
        // bytes inside a payload are not taken for a new one.
        i += len - 1;
    }
    return out;
}

std::string field(const std::string &line, int n)
{
    // Fields count from 0, the log's name being field 0, and '*' ends a field like a comma, so the
    // checksum can be read as well: in "$X,5*1A" field 1 is 5 and field 2 is 1A. A number past the
    // last field gives empty text.
    int k = 0;
    std::string cur;
    for (char c : line) {
        if (c == ',' || c == '*') {
            if (k == n)
                return cur;
            k++;
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    return k == n ? cur : "";
}

Bytes host_frame(const std::string &sn)
{
    // 123 bytes: three fixed bytes, the serial number at 93 and a CRC-32 of the first 119 bytes in
    // the last four, low byte first. Nine characters of the serial number and six zeros fill the
    // 15 bytes from 93 to 107.
    Bytes f(123, 0);
    f[0] = 0xB7;
    f[1] = 0x1F;
    f[2] = 0xE3;
    std::string s = sn.substr(0, 9) + "000000";
    memcpy(&f[3 + 90], s.data(), s.size());
    uint32_t crc = enc_crc32(f.data(), 119);
    for (int i = 0; i < 4; i++)
        f[119 + i] = (uint8_t)(crc >> (8 * i));
    return f;
}

// The receiver's rate change as the board sees it: two commands at 115200, a
// pass at 921600, then 460800.
void rate_change(Rig &r)
{
    // Whichever of the three rates the board started with, it ends at 460800. At 115200 the first
    // send is understood and the later ones come at a wrong rate; at 921600 only the third is
    // heard; at 460800 none is, and none is needed.
    const std::string cmd = "com com2 460800\r\ncom com2 460800\r\n";
    r.send(cmd, 115200);
    r.send(cmd, 115200);
    r.send(cmd, 921600);
}

TEST(SimBoard, RateChangeEndsAt460800FromEveryPowerUpRate)
{
    for (uint32_t rate : {115200u, 460800u, 921600u}) {
        Rig r(at(rate));
        rate_change(r);
        EXPECT_EQ(r.board.com_rate(2), 460800u) << rate;
    }
}

TEST(SimBoard, UnderstandsOnlyAtItsOwnRate)
{
    Rig r(at(115200));
    r.send("log gpgga ontime 1\r\n", 460800);
    EXPECT_TRUE(r.board.log_table(2).empty());
    r.send("log gpgga ontime 1\r\n", 115200);
    ASSERT_EQ(r.board.log_table(2).size(), 1u);
    // At the wrong rate the receiver sees noise: no byte below 0x80.
    Bytes b = r.run(1000, 460800);
    ASSERT_FALSE(b.empty());
    for (uint8_t c : b)
        ASSERT_GE(c, 0x80);
    EXPECT_NE(r.text(1000, 115200).find("$GPGGA"), std::string::npos);
}

TEST(SimBoard, LogTablePerPort)
{
    Rig r(at(460800));
    r.send("log gpgga ontime 1\r\nlog com1 gprmc ontime 0.2\r\nlog com3 rtcm1005b ontime 3 2\r\n"
           "log com2 rawephemb onchanged\r\nLOG REFSTATIONb ontime 5\r\n");
    // A log without a port belongs to the port the command came in on, here COM2. Names are kept
    // in lower case, periods with two decimals, and the extra 2 behind the rtcm1005b period does
    // not appear in the table.
    EXPECT_EQ(r.board.log_table(2), (std::vector<std::string>{"gpgga ontime 1.00", "rawephemb onchanged",
                                                              "refstationb ontime 5.00"}));
    EXPECT_EQ(r.board.log_table(1), std::vector<std::string>{"gprmc ontime 0.20"});
    EXPECT_EQ(r.board.log_table(3), std::vector<std::string>{"rtcm1005b ontime 3.00"});
    r.send("unlog com2 gpgga\r\nunlog rawephemb\r\nunlogall com3\r\n");
    EXPECT_EQ(r.board.log_table(2), std::vector<std::string>{"refstationb ontime 5.00"});
    EXPECT_TRUE(r.board.log_table(3).empty());
    EXPECT_EQ(r.board.log_table(1).size(), 1u);
    r.send("unlogall\r\n");
    EXPECT_TRUE(r.board.log_table(1).empty());
    EXPECT_TRUE(r.board.log_table(2).empty());
}

TEST(SimBoard, KnowsItsVocabularyAndRefusesEverythingElse)
{
    Rig r(at(460800));
    // Every command form the receiver sends (in 64-byte blocks padded with
    // zero bytes where it does so).
    const char *taken[] = {
        "log gpgga ontime 1", "log com2 gpgga ontime 0.20", "log REFSTATIONb ontime 5", "log SATMSG ontime 1",
        "log com3 rtcm1005b ontime 3.00 2", "log com2 galephemerisb onchanged", "log versiona", "log com1 versiona",
        "log oemversion", "log com1 m925a ontime 5", "log rtkpppmess ontime 1", "log com1 testinfor",
        "unlog com2 rangecmpb", "unlog version", "unlog com2 rtkpppmess", "unlogall", "unlogall com3",
        "com com2 460800", "fix none", "fix auto", "fix position 39.92000000 116.34166667 50.00000000",
        "saveconfig", "rtkqualitylevel safe", "ECUTOFF 15", "lockout bd2", "unlockout qzss",
        "ppscontrol enable positive 1 1000", "ppscontrol disable", "markcontrol mark1 enable negative 0 0",
        "interfacemode com2 compass compass on", "interfacemode com3 auto auto on", "undulation user 0",
        "tst erase gpseph", "tst insrtk on", "inscontrol disable", "insrtk imurawdata 2",
        "set pvtfreq 10", "set rtkfreq 5", "set bdsmode off", "set ppp on", "set pppsource bhs",
        "set ppptortktime 20", "set sbassys WAAS", "set sbassys all", "set pvtobsmode sbas",
        "set ionodelay high", "set autotobase on", "set cpsmoothpr on 20 15", "set cpsmoothpr off",
        "set datalink com3 on", "set relayrtcmv3 off com3", "set antennaheight 1.8000",
        "set fastfixpos 39.92000000000 116.34166667000 50.00000000000", "set rtkdeadreckon 1",
        "set appscene refstation",
        // controller lines the receiver passes on
        "tst connect lemo uhfcmd", "get insrtk infor", "do20 rewrite", "os rewrite done", "set sn SIM0000001",
        "set hwversion S415", "set pppcoordsys WGS84", "set insmode pole", "tst laser cntinus auto",
        "log tiltsensorstatusb",
    };
    for (const char *c : taken) {
        std::string block = std::string(c) + "\r\n";
        // Pads with zero bytes, but would also cut a command that is too long: with CR LF it must
        // fit into 64 bytes. The longest here, set fastfixpos, takes 62.
        block.resize(64, '\0');
        r.send(block);
    }
    EXPECT_TRUE(r.board.refused().empty()) << r.board.refused()[0];
    // Takes away what the accepted commands made the board send, so that the ERROR lines counted
    // below belong to the wrong commands alone.
    r.text(100);

    // Misspelt or malformed commands are refused, recorded and answered.
    const std::vector<std::string> wrong = {
        "lgo com2 gpgga", "fix positon", "com com2 460801", "set sbassys WAASS", "log com2 gpggaa ontime 1",
        "log com2 gpgga ontime", "log com4 gpgga ontime 1", "unlog", "set pvtfreq fast", "ecutoff 91",
        "interfacemode com2 auto", "fix position 1 2", "saveconfig now",
    };
    for (const std::string &c : wrong)
        r.send(c + "\r\n");
    EXPECT_EQ(r.board.refused(), wrong);
    std::string out = r.text(100);
    EXPECT_EQ(lines_with(out, "ERROR: ").size(), wrong.size());
    EXPECT_NE(out.find("ERROR: unknown command: lgo com2 gpgga\r\n"), std::string::npos);
    EXPECT_NE(r.board.state_text(r.now).find("refused 13\nrefused_command lgo com2 gpgga\n"), std::string::npos);
    // A refused command changed nothing.
    EXPECT_EQ(r.board.com_rate(2), 460800u);
}

// Binary frames of one id in a stream, each checked by its CRC-32.
size_t frames_of(const Bytes &s, uint16_t id, size_t *bad)
{
    // Differs from binary_frames in that it takes the header as 28 bytes and steps on by one byte
    // even after a hit. A frame with the right id that is cut off at the end counts as bad;
    // testing that first keeps the CRC from reading past the stream.
    size_t n = 0;
    for (size_t i = 0; i + 28 <= s.size(); i++) {
        if (s[i] != 0xAA || s[i + 1] != 0x44 || s[i + 2] != 0x12 || (s[i + 4] | s[i + 5] << 8) != id)
            continue;
        size_t len = 28 + (size_t)(s[i + 8] | s[i + 9] << 8) + 4;
        if (i + len > s.size() || enc_crc32(&s[i], len) != 0)
            (*bad)++;
        else
            n++;
    }
    return n;
}

TEST(SimBoard, EmitsItsNoticeTextLogsAndInsFrames)
{
    SimBoardOptions o = at(460800);
    o.serial = "SIM0000001";
    Rig r(o);
    std::string start = r.text(50);
    EXPECT_EQ(start.rfind("[SN] SIM0000001 ", 0), 0u) << start; // first thing after a start

    r.send("log timea ontime 1\r\nlog bestposa ontime 1\r\nlog psrdopa ontime 1\r\nlog com2 m925a ontime 5\r\n"
           "log SATMSG ontime 1\r\n");
    // One second is enough even for m925a with its period of 5 s: a new log is sent soon after the
    // request, not after a full period.
    std::string t = r.text(1000);
    for (const char *name : {"#TIMEA,", "#BESTPOSA,", "#PSRDOPA,", "#M925A,", "#SATMSGA,"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> l = lines_with(t, name);
        ASSERT_FALSE(l.empty());
        // The board's text trailer: '*', the CRC-32 of what lies between '#' and '*'.
        const std::string &line = l[0];
        size_t star = line.rfind('*');
        ASSERT_NE(star, std::string::npos);
        char want[16];
        snprintf(want, sizeof(want), "%08x", enc_crc32((const uint8_t *)line.data() + 1, star - 1));
        EXPECT_EQ(line.substr(star + 1, 8), want);
    }

    // INS output: 2364 at 100 Hz and 2365 at the RTK rate, until switched off.
    r.send("unlogall\r\ntst insrtk on\r\nset rtkfreq 5\r\n");
    // Two seconds should bring 200 frames at 100 Hz and 10 at 5 Hz. The limits below leave room
    // for a few more or less at the ends of the span.
    Bytes b = r.run(2000);
    size_t bad = 0;
    size_t imu = frames_of(b, 2364, &bad), epochs = frames_of(b, 2365, &bad);
    EXPECT_EQ(bad, 0u);
    EXPECT_GE(imu, 195u);
    EXPECT_LE(imu, 205u);
    EXPECT_GE(epochs, 9u);
    EXPECT_LE(epochs, 11u);
    r.send("tst insrtk off\r\n");
    // Lets out what was already waiting when the command came; from here on not one 2364 frame may
    // follow.
    r.run(10);
    EXPECT_EQ(frames_of(r.run(500), 2364, &bad), 0u);
    EXPECT_TRUE(r.board.refused().empty());
}

TEST(SimBoard, LogsAtTheirPeriodsWithValidChecksums)
{
    Rig r(at(460800));
    r.send("log gpgga ontime 1\r\nlog gprmc ontime 0.5\r\nlog gpzda ontime 1\r\nlog bestposb ontime 1\r\n"
           "log satmsgb ontime 2\r\nlog refstationb ontime 5\r\nlog rtkpppmess ontime 1\r\n");
    // The 400 polls cover four seconds: four logs at 1 s, eight at 0.5 s, two at 2 s. The one with
    // a period of 5 s still appears once, because the first is sent at the start.
    Bytes out = r.run(3990);
    std::string s(out.begin(), out.end());
    std::vector<std::string> gga = lines_with(s, "$GPGGA"), rmc = lines_with(s, "$GPRMC"),
                             zda = lines_with(s, "$GPZDA");
    EXPECT_EQ(gga.size(), 4u);
    EXPECT_EQ(rmc.size(), 8u);
    EXPECT_EQ(zda.size(), 4u);
    for (const auto &l : gga) {
        EXPECT_TRUE(nmea_ok(l)) << l;
        EXPECT_EQ(field(l, 6), "1");
        EXPECT_EQ(field(l, 7), "14");
    }
    for (const auto &l : rmc) {
        EXPECT_TRUE(nmea_ok(l)) << l;
        EXPECT_EQ(field(l, 2), "A");
        EXPECT_EQ(field(l, 9), "010126");
    }
    std::map<int, int> count;
    for (const auto &f : binary_frames(out)) {
        // Run over a frame together with its stored CRC, the CRC-32 comes to 0, so the stored
        // value need not be picked out.
        EXPECT_EQ(enc_crc32(f.second.data(), f.second.size()), 0u) << f.first;
        count[f.first]++;
    }
    EXPECT_EQ(count[42], 4);
    EXPECT_EQ(count[911], 2);
    EXPECT_EQ(count[175], 1);
    EXPECT_EQ(count[1874], 4);
}

TEST(SimBoard, VersionReplyModes)
{
    struct Case {
        const char *name;
        SimBoardOptions opt;
        bool reply;
        std::string sn_field;
        std::string fw;
    };
    SimBoardOptions plain = at(460800), none = plain, nosn = plain, old = plain, silent = plain;
    none.no_version = true;
    nosn.version_without_sn = true;
    old.firmware = "FW090A0123456";
    silent.silent = true;
    const Case cases[] = {
        {"plain", plain, true, "\"AB1234567000000\"", "FW109A0123456"},
        {"no version", none, false, "", ""},
        {"without serial", nosn, true, "\"XX0000000\"", "FW109A0123456"},
        {"old firmware", old, true, "\"AB1234567000000\"", "FW090A0123456"},
        {"silent", silent, false, "", ""},
    };
    for (const Case &c : cases) {
        Rig r(c.opt);
        // The board learns its serial number from this frame, so it has to come before the version
        // request. The plain reply then gives AB1234567 with six zeros behind it.
        r.send(host_frame("AB1234567"));
        r.send("log versiona\r\n");
        std::string s = r.text(100);
        std::vector<std::string> v = lines_with(s, "#VERSIONA");
        ASSERT_EQ(v.size(), c.reply ? 1u : 0u) << c.name;
        if (!c.reply) {
            if (c.opt.silent) {
                EXPECT_TRUE(s.empty()) << c.name;
            }
            continue;
        }
        EXPECT_EQ(field(v[0], 12), c.sn_field) << c.name;
        EXPECT_EQ(field(v[0], 14).substr(1, 13), c.fw) << c.name;
        // The board's own CRC-32 of the text between '#' and '*'.
        size_t star = v[0].find('*');
        uint32_t crc = enc_crc32((const uint8_t *)v[0].data() + 1, star - 1);
        EXPECT_EQ(strtoul(v[0].substr(star + 1, 8).c_str(), nullptr, 16), crc) << c.name;
    }
}

TEST(SimBoard, HostFrameCheckedByItsCrc)
{
    Rig r(at(460800));
    Bytes good = host_frame("SN7654321"), bad = good;
    bad[60] ^= 1;
    r.send(bad);
    EXPECT_EQ(r.board.host_frames_bad(), 1);
    EXPECT_EQ(r.board.learned_serial(), "");
    r.send(good);
    EXPECT_EQ(r.board.host_frames_ok(), 1);
    EXPECT_EQ(r.board.learned_serial(), "SN7654321000000");
    // Text after the frame is still understood.
    r.send("log gpgga ontime 1\r\n");
    EXPECT_EQ(r.board.log_table(2).size(), 1u);
}

TEST(SimBoard, CorrectionsRaiseTheFixQualityAndItFallsBackWhenTheyStop)
{
    Rig r(at(460800));
    EXPECT_EQ(r.board.fix_quality(r.now), 1);
    Bytes rtcm = enc_rtcm3(1004, Bytes(20, 0x11)), broken = rtcm;
    broken[10] ^= 0xFF;
    r.send(broken);
    EXPECT_EQ(r.board.correction_frames(), 0);
    std::vector<int> seen;
    for (int s = 0; s < 7; s++) {
        r.send(rtcm);
        seen.push_back(r.board.fix_quality(r.now));
        r.run(1000);
    }
    // The quality is read right after each frame, about a second apart: the first two give 2, the
    // third to fifth 5, the sixth and seventh 4. The climb needs lasting corrections; one frame
    // alone does not bring 4.
    EXPECT_EQ(seen, (std::vector<int>{2, 2, 5, 5, 5, 4, 4}));
    r.send(enc_cmr(Bytes(8, 1)));
    EXPECT_EQ(r.board.correction_frames(), 8);
    r.run(6000);
    EXPECT_EQ(r.board.fix_quality(r.now), 1);
}

TEST(SimBoard, FixedPositionFarFromItsOwnIsRefused)
{
    SimBoardOptions o = at(460800);
    Rig r(o);
    r.send("fix position 39.93000000 116.34166667 50.00000000\r\n");  // about 1.1 km north
    EXPECT_NE(r.text(20).find("Fixed position is not correct!\r\n"), std::string::npos);
    EXPECT_FALSE(r.board.is_base());
    r.send("fix auto\r\nlog gpgga ontime 1\r\n");
    EXPECT_TRUE(r.board.is_base());
    std::vector<std::string> gga = lines_with(r.text(20), "$GPGGA");
    ASSERT_EQ(gga.size(), 1u);
    EXPECT_EQ(field(gga[0], 6), "7");
    r.send("fix none\r\nfix position 39.92000000 116.34166667 50.00000000\r\n");
    EXPECT_TRUE(r.board.is_base());
    EXPECT_EQ(r.text(20).find("Fixed position"), std::string::npos);
}

TEST(SimBoard, ResetReturnsToTheSavedSettings)
{
    Rig r(at(115200));
    rate_change(r);
    r.send("log gpgga ontime 1\r\n");
    r.board.set_reset(true, r.now);
    EXPECT_TRUE(r.run(2000).empty());  // held in reset: silent
    r.board.set_reset(false, r.now);
    // Nothing was saved, so the reset brings back the power-up rate and an empty table. That is
    // why the rate has to be changed again before a command at 460800 is heard.
    EXPECT_EQ(r.board.com_rate(2), 115200u);
    EXPECT_TRUE(r.board.log_table(2).empty());
    rate_change(r);
    r.send("log gpgga ontime 1\r\nsaveconfig\r\nreset\r\n");
    // Counts the pulse on the reset line and the reset command alike. After saveconfig the second
    // reset keeps the rate and the log.
    EXPECT_EQ(r.board.resets(), 2);
    EXPECT_EQ(r.board.com_rate(2), 460800u);
    EXPECT_EQ(r.board.log_table(2).size(), 1u);
}

TEST(SimBoard, CorrectionStreamsAreValidFrames)
{
    Rig r(at(460800));
    r.send("fix auto\r\nlog rtcm1005b ontime 1\r\nlog rtcm1074b ontime 1\r\nlog rtcm3b ontime 1\r\n"
           "log cmrobsb ontime 1\r\n");
    Bytes out = r.run(500);
    int rtcm3 = 0;
    for (size_t i = 0; i + 6 <= out.size(); i++) {
        if (out[i] != 0xD3 || (out[i + 1] & 0xFC) != 0)
            continue;
        // The ten bits of length count the payload; three header bytes and three of CRC-24Q make
        // up the 6. A 0xD3 that only happens to stand in other data falls out by the CRC.
        size_t len = (size_t)((out[i + 1] & 3) << 8 | out[i + 2]) + 6;
        if (i + len <= out.size() && enc_crc24q(&out[i], len) == 0) {
            // The message number is the first 12 bits of the payload: 1005 is 0x3ED, sent as 0x3E
            // and a high half of 0xD.
            int number = out[i + 3] << 4 | out[i + 4] >> 4;
            EXPECT_TRUE(number == 1005 || number == 1074) << number;
            rtcm3++;
            i += len - 1;
        }
    }
    EXPECT_EQ(rtcm3, 2);
    Bytes cmr = enc_cmr(Bytes(20, 0));
    EXPECT_NE(std::search(out.begin(), out.end(), cmr.begin(), cmr.begin() + 4), out.end());
}

// Replayed range and ephemeris logs, and the board's own logs, as rtklib's
// decoder of the board format reads them.
TEST(SimBoard, ReplayedLogsCarryTodaysTimeAndDecodeWithRtklib)
{
    SimBoardOptions o = at(460800);
    o.capture = SIM_CAPTURE;
    Rig r(o);
    r.send("log rangecmpb ontime 1\r\nlog rawephemb onchanged\r\nlog gloephemerisb onchanged\r\n"
           "log bestposb ontime 1\r\n");
    Bytes out = r.run(2990);
    std::map<int, int> count;
    uint16_t week;
    uint32_t ms;
    // The time of the first poll. The captured frames have to come with this week and not with the
    // one they were recorded in.
    sim_gps_time(kUtc + 1000, &week, &ms);
    for (const auto &f : binary_frames(out)) {
        ASSERT_EQ(enc_crc32(f.second.data(), f.second.size()), 0u);
        EXPECT_EQ(f.second[14] | f.second[15] << 8, week);
        count[f.first]++;
    }
    EXPECT_EQ(count[140], 3);
    EXPECT_EQ(count[41], 25);
    EXPECT_EQ(count[723], 8);
    EXPECT_EQ(count[42], 3);

    VINTO_NEED_TOOLS("convbin", "rtklib");
    char dir[] = "/tmp/gnsssim-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    // The temporary stream is destroyed at the end of the statement, so the file is written out
    // and closed before convbin opens it.
    std::ofstream(d + "/board.gps", std::ios::binary).write((const char *)out.data(), (long)out.size());
    std::string cmd = "cd " + d + " && timeout 60 convbin -r nov -o " + d + "/out.obs -n " + d +
                      "/out.nav " + d + "/board.gps >/dev/null 2>&1";
    // The exit status is left aside; what counts is the file convbin wrote. If there is none, obs
    // stays empty and the count below is 0.
    int ignored = system(cmd.c_str());
    (void)ignored;
    std::stringstream obs;
    obs << std::ifstream(d + "/out.obs").rdbuf();
    if (getenv("GNSSSIM_KEEP") == nullptr)
        ignored = system(("rm -rf " + d).c_str());
    // Three epochs of the board's date in the observation file.
    time_t t = (time_t)(kUtc / 1000);
    struct tm tmv;
    gmtime_r(&t, &tmv);
    char epoch[48];
    snprintf(epoch, sizeof(epoch), "> %04d %02d %02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    size_t n = 0, p = 0;
    while ((p = obs.str().find(epoch, p)) != std::string::npos) {
        n++;
        p++;
    }
    EXPECT_EQ(n, 3u) << obs.str().substr(0, 2000);
}

// The RTCM 3 frames in a stream, whole and with an intact CRC-24Q.
std::vector<Bytes> rtcm3_frames(const Bytes &out)
{
    std::vector<Bytes> frames;
    for (size_t i = 0; i + 6 <= out.size(); i++) {
        if (out[i] != 0xD3 || (out[i + 1] & 0xFC) != 0)
            continue;
        size_t len = (size_t)((out[i + 1] & 3) << 8 | out[i + 2]) + 6;
        if (i + len <= out.size() && enc_crc24q(&out[i], len) == 0) {
            frames.push_back(Bytes(out.begin() + (long)i, out.begin() + (long)(i + len)));
            i += len - 1;
        }
    }
    return frames;
}

// The receiver's correction frames around a stream: "$$VD", 0x18, length,
// at most 55 bytes, the XOR from 'V' on, CR LF.
Bytes vd_frames(const Bytes &stream)
{
    Bytes out;
    // Cuts without regard to what the stream holds: 120 bytes become frames of 55, 55 and 10. Each
    // adds nine bytes, six in front and three behind, which makes 147. An empty stream gives no
    // frame.
    for (size_t at = 0; at < stream.size(); at += 55) {
        size_t n = std::min<size_t>(55, stream.size() - at);
        Bytes f = {'$', '$', 'V', 'D', 0x18, (uint8_t)n};
        f.insert(f.end(), stream.begin() + (long)at, stream.begin() + (long)(at + n));
        uint8_t x = 0;
        for (size_t k = 2; k < f.size(); k++)
            x ^= f[k];
        f.push_back(x);
        f.push_back('\r');
        f.push_back('\n');
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

Bytes joined(const std::vector<Bytes> &frames)
{
    Bytes b;
    for (const Bytes &f : frames)
        b.insert(b.end(), f.begin(), f.end());
    return b;
}

// A base board's frames through the receiver's correction frames into a
// rover board that takes only intact RTCM 3: float without a station
// message, fixed with one, every frame logged at both ends, a broken frame
// counted and not taken.
TEST(SimBoard, RoverFixFollowsTheRtcm3CorrectionsItTakes)
{
    Rig base(at(460800));
    base.send("log rtcm1074b ontime 1\r\nlog rtcm1084b ontime 1\r\n");
    std::vector<Bytes> msm = rtcm3_frames(base.run(6000));
    // Seven polls fall on a full second, from 1000 to 7000, each with one GPS and one GLONASS
    // message.
    ASSERT_EQ(msm.size(), 14u);
    // The multiple-signal messages carry their epoch: GPS time of week in ms,
    // GLONASS day and time of day in Moscow time.
    auto epoch = [](const Bytes &f) { return (uint32_t)(f[6] << 22 | f[7] << 14 | f[8] << 6 | f[9] >> 2); };
    // The epoch is 30 bits long and follows 24 bits of message number and station number, which
    // puts it at byte 6, counting the three header bytes.
    uint16_t week;
    uint32_t tow;
    sim_gps_time(kUtc + 1000, &week, &tow);
    EXPECT_EQ(epoch(msm[0]), tow);
    // Day of the week in the top three bits, milliseconds of the day in the other 27. Moscow is
    // three hours ahead, so 00:00:01 UTC is 10801000.
    EXPECT_EQ(epoch(msm[1]), (uint32_t)(4u << 27 | (3 * 3600000u + 1000u)));  // a Thursday, 03:00:01 MSK
    EXPECT_NE(epoch(msm[2]), epoch(msm[0]));
    std::vector<std::string> sent = base.board.take_frame_log();
    ASSERT_EQ(sent.size(), msm.size());

    SimBoardOptions o = at(460800);
    o.rtk_from_rtcm = true;
    Rig rover(o);
    Bytes broken = msm[2];
    // Flips a bit of the epoch and leaves the CRC as it was, so the rover must count this frame as
    // bad: 14 go in, 13 are taken.
    broken[8] ^= 0x10;
    std::vector<Bytes> feed = {msm[0], msm[1], broken};
    feed.insert(feed.end(), msm.begin() + 3, msm.end());
    for (size_t i = 0; i < feed.size(); i++) {
        // Correction frames cut across the RTCM 3 frames, one message a 400 ms.
        rover.send(vd_frames(feed[i]));
        rover.run(400);
    }
    EXPECT_EQ(rover.board.fix_quality(rover.now), 5) << "no station message: float";
    EXPECT_EQ(rover.board.rtcm_frames_taken(), 13);
    EXPECT_EQ(rover.board.rtcm_frames_bad(), 1);
    std::vector<std::string> taken = rover.board.take_frame_log();
    ASSERT_EQ(taken.size(), 13u);
    for (size_t i = 0, j = 0; i < sent.size(); i++) {
        if (i == 2)
            continue;  // the broken one
        // The first two characters are left out; the rest must agree between the end that sent and
        // the end that took. j stands still at the skipped frame, so both lists stay in step.
        EXPECT_EQ(taken[j++].substr(2), sent[i].substr(2));
    }

    Rig station(at(460800));
    station.send("fix auto\r\nlog rtcm1005b ontime 1\r\n");
    rover.send(vd_frames(joined(rtcm3_frames(station.run(100)))));
    rover.run(100);
    // The station message was the one thing missing: with it the corrections already taken give a
    // fix, 4 instead of 5.
    EXPECT_EQ(rover.board.fix_quality(rover.now), 4);
    // Bytes that are no RTCM 3 frame are no corrections: after 5 s, single.
    rover.send(vd_frames(Bytes(40, 0x55)));
    rover.run(5200);
    EXPECT_EQ(rover.board.fix_quality(rover.now), 1);
}

// Timed replay: the capture's own times a week-number rollover on, and one
// epoch a second whatever the log's period, the same second always
// bringing the same epoch.
TEST(SimBoard, TimedReplayKeepsTheCaptureTimesOneEpochASecond)
{
    SimBoardOptions o = at(460800);
    o.capture = SIM_CAPTURE;
    o.timed_replay = true;
    Rig a(o), b(o);
    b.now = 1000 + 250;  // started a quarter of a second later
    a.send("log rangecmpb ontime 0.1\r\nlog rawephemb onchanged\r\n");
    b.send("log rangecmpb ontime 1\r\n");
    std::vector<Bytes> ra, rb, eph;
    for (const auto &f : binary_frames(a.run(2990)))
        (f.first == 140 ? ra : eph).push_back(f.second);
    for (const auto &f : binary_frames(b.run(2990)))
        if (f.first == 140)
            rb.push_back(f.second);
    ASSERT_EQ(ra.size(), 3u);
    ASSERT_GE(rb.size(), 2u);
    EXPECT_EQ(eph.size(), 25u);
    for (const Bytes &f : eph)
        EXPECT_EQ(f[14] | f[15] << 8, 1562 + 1024);
    // The capture's epochs are one second apart, 46 of them.
    uint16_t week;
    uint32_t now_ms;
    sim_gps_time(kUtc + 1000, &week, &now_ms);
    // Seconds counted through from the start of GPS time. The remainder by 46 picks the epoch,
    // which is why two boards agree at the same second whatever their start: after remainder 45,
    // at 515265000 ms, comes 515220000 again.
    int64_t slot = (int64_t)week * 604800 + now_ms / 1000;
    uint32_t first = 515220000;  // the capture's first range epoch
    for (size_t i = 0; i < ra.size(); i++) {
        EXPECT_EQ(ra[i][14] | ra[i][15] << 8, 1562 + 1024);
        uint32_t ms = (uint32_t)(ra[i][16] | ra[i][17] << 8 | ra[i][18] << 16 | (uint32_t)ra[i][19] << 24);
        EXPECT_EQ(ms, first + (uint32_t)((slot + (int64_t)i) % 46) * 1000u) << i;
    }
    // The other board's epochs of the same seconds are the same bytes.
    for (const Bytes &f : rb)
        EXPECT_NE(std::find(ra.begin(), ra.end(), f), ra.end());
}

}  // namespace

namespace {

TEST(SimBoard, DeafWhileBooting)
{
    SimBoardOptions o = at(460800);
    o.boot_ms = 500;
    Rig r(o);
    r.send("log gpgga ontime 1\r\n");  // long since powered: heard
    EXPECT_EQ(r.board.log_table(2).size(), 1u);
    r.board.set_reset(true, r.now);
    r.board.set_reset(false, r.now);
    // Sent while the board boots, so it is lost and not kept for later: the table is still empty
    // after 410 ms, within the 500.
    r.send("log gprmc ontime 1\r\n");
    EXPECT_TRUE(r.run(400).empty());
    EXPECT_TRUE(r.board.log_table(2).empty());
    // Brings the time since the reset to 620 ms, past the 500, so the same command is now taken.
    r.run(200);
    r.send("log gprmc ontime 1\r\n");
    EXPECT_EQ(r.board.log_table(2).size(), 1u);
}

}  // namespace
