// Real captures: the frames found must be exactly those a public reference
// decoder (rtklib's convbin) accepts, with the same boundaries.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gnss_fakes.h"

namespace {

struct Frame {
    size_t start, len;
    int type;
    bool operator==(const Frame &o) const { return start == o.start && len == o.len && type == o.type; }
};

std::ostream &operator<<(std::ostream &os, const Frame &f)
{
    return os << "{" << f.start << "," << f.len << "," << f.type << "}";
}

Bytes read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs convbin with tracing in a scratch directory and returns its trace. It
// may crash after writing the trace, so its exit status is not looked at.
std::string convbin_trace(const std::string &format, const std::string &file, int level)
{
    if (system("command -v convbin >/dev/null 2>&1") != 0)
        return "";
    char dir[] = "/tmp/vinto-convbin-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return "";
    std::string cmd = std::string("cd ") + dir + " && timeout 120 convbin -r " + format + " -trace " +
                      std::to_string(level) + " -o " + dir + "/out.obs " + file + " >/dev/null 2>&1";
    int ignored = system(cmd.c_str());
    (void)ignored;
    std::string trace_path = std::string(dir) + "/convbin.trace";
    std::ifstream f(trace_path);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string rm = std::string("rm -rf ") + dir;
    ignored = system(rm.c_str());
    return ss.str();
}

// Frames accepted by convbin's RTCM decoders, from the per-byte input lines and
// the decode lines of a level-5 trace. bytes_of converts the decoder's length.
std::vector<Frame> reference_rtcm(const std::string &trace, const char *tag, bool rtcm3)
{
    std::vector<Frame> out;
    std::istringstream in(trace);
    size_t offset = 0;
    const std::string input = std::string(rtcm3 ? "input_rtcm3: data=" : "input_rtcm2: data=");
    const std::string decode = std::string(tag);
    for (std::string line; std::getline(in, line);) {
        if (line.find(input) != std::string::npos) {
            offset++;
        } else if (line.find(decode) != std::string::npos) {
            int type = 0, len = 0;
            const char *p = strstr(line.c_str(), "type=");
            const char *q = strstr(line.c_str(), "len=");
            if (!p || !q)
                continue;
            type = atoi(p + 5);
            len = atoi(q + 4);
            size_t bytes = rtcm3 ? (size_t)len + 3 : (size_t)len / 3 * 5;
            out.push_back({offset - bytes, bytes, type});
        }
    }
    return out;
}

std::vector<Frame> ours(char kind)
{
    std::vector<Frame> v;
    for (const auto &s : Recorder::get().of(kind))
        v.push_back({s.end - s.bytes.size(), s.bytes.size(), s.id});
    return v;
}

class Captures : public testing::Test {
protected:
    void SetUp() override
    {
        decoder_start();
        if (system("command -v convbin >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "convbin (rtklib) not installed";
    }
    void TearDown() override { GNSS_Consumers_Default(); }
    std::string path(const char *rel) { return std::string(VINTO_TESTDATA_DIR) + "/" + rel; }
};

} // namespace

TEST_F(Captures, Rtcm3FramesMatchTheReferenceDecoder)
{
    for (const char *rel : {"rtklib/testglo.rtcm3", "rtklib/GMSD7_20121014.rtcm3",
                            "pyrtcm/pygpsdata-NTRIP-USCL00CHL0.log", "pyrtcm/pygpsdata-RTCM3.log",
                            "pyrtcm/pygpsdata-MIXED-RTCM3.log"}) {
        SCOPED_TRACE(rel);
        decoder_start();
        const Bytes data = read_file(path(rel));
        ASSERT_FALSE(data.empty());
        feed(data);
        auto ref = reference_rtcm(convbin_trace("rtcm3", path(rel), 5), "decode_rtcm3:", true);
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(ours('3'), ref);
    }
}

TEST_F(Captures, CorruptedRtcm3FrameIsRefusedAndPassedThrough)
{
    const Bytes good = read_file(path("pyrtcm/pygpsdata-MIXED-RTCM3.log"));
    const Bytes bad = read_file(path("pyrtcm/pygpsdata-MIXED-RTCM3BADCRC.log"));
    ASSERT_EQ(good.size(), bad.size());
    feed(bad);
    const std::string trace = convbin_trace("rtcm3", path("pyrtcm/pygpsdata-MIXED-RTCM3BADCRC.log"), 5);
    EXPECT_NE(trace.find("rtcm3 parity error"), std::string::npos);
    auto ref = reference_rtcm(trace, "decode_rtcm3:", true);
    auto mine = ours('3');
    EXPECT_EQ(mine, ref);

    // The frame with the flipped byte is the one frame of the good file that
    // is missing here; its bytes still reach the controller.
    decoder_start();
    feed(good);
    auto all = ours('3');
    ASSERT_EQ(all.size(), mine.size() + 1);
    size_t diff = 0;
    while (good[diff] == bad[diff])
        diff++;
    bool found = false;
    for (const auto &f : all) {
        if (f.start <= diff && diff < f.start + f.len) {
            found = true;
            EXPECT_EQ(std::find(mine.begin(), mine.end(), f), mine.end());
        }
    }
    EXPECT_TRUE(found);
    decoder_start();
    feed(bad);
    const Bytes &ctl = Recorder::get().controller;
    EXPECT_EQ(ctl, Bytes(bad.begin(), bad.begin() + (long)ctl.size()));
    EXPECT_GT(ctl.size(), diff);
}

TEST_F(Captures, Rtcm2FramesMatchTheReferenceDecoder)
{
    const char *rel = "rtklib/testglo.rtcm2";
    const Bytes data = read_file(path(rel));
    feed(data);
    auto ref = reference_rtcm(convbin_trace("rtcm2", path(rel), 5), "decode_rtcm2:", false);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(ours('2'), ref);
}

TEST_F(Captures, BinaryFramesMatchTheReferenceDecoder)
{
    const char *rel = "rtklib/oemv_200911218.gps";
    const Bytes data = read_file(path(rel));
    feed(data);
    const std::string trace = convbin_trace("nov", path(rel), 3);
    std::vector<std::pair<int, int>> ref;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const char *p = strstr(line.c_str(), "decode_oem4: type=");
        if (p == nullptr)
            continue;
        const char *q = strstr(p, "len=");
        ref.push_back({atoi(p + 18), atoi(q + 4) + 4}); // its length leaves out the CRC
    }
    ASSERT_EQ(ref.size(), 317u);
    std::vector<std::pair<int, int>> mine;
    for (const auto &s : Recorder::get().of('B'))
        mine.push_back({s.id, (int)s.bytes.size()});
    EXPECT_EQ(mine, ref);

    // Each frame starts where the one before ended or after the bytes between,
    // which reach the controller together with the frames, in order; the cut
    // frame at the end of the capture is not handed on.
    const Bytes &ctl = Recorder::get().controller;
    auto bins = Recorder::get().of('B');
    ASSERT_FALSE(bins.empty());
    EXPECT_EQ(ctl, Bytes(data.begin(), data.begin() + (long)bins.back().end));
    for (const auto &s : bins) {
        BinaryMsg m{};
        memcpy(m.msg, s.bytes.data(), s.bytes.size());
        m.header.t_len = (uint16_t)s.bytes.size();
        EXPECT_EQ(CalcBinaryMsgCRC(&m), 0u) << s.id;
    }
}
