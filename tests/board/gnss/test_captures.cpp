// Real captures: the frames found must be exactly those a public reference
// decoder (rtklib's convbin) accepts, with the same boundaries.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gnss_fakes.h"
#include "../../support/oracle.h"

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
    // convbin may read its input twice (a scan for the time span, then the
    // conversion), and the trace then holds both passes: keep the first, up
    // to the input line of the file's last byte or the closing of the input
    // (whichever comes first; the binary decoders trace no input lines).
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const long long size = in ? (long long)in.tellg() : -1;
    std::string out;
    long long inputs = 0;
    for (std::string line; std::getline(f, line);) {
        bool input = line.find("input_rtcm3: data=") != std::string::npos ||
                     line.find("input_rtcm2: data=") != std::string::npos;
        if (input && ++inputs > size && size >= 0)
            break;
        if (line.find("close_strfile:") != std::string::npos)
            break;
        out += line;
        out += '\n';
    }
    std::string rm = std::string("rm -rf ") + dir;
    ignored = system(rm.c_str());
    return out;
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
        VINTO_NEED_TOOLS("convbin", "rtklib");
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
    auto mine = ours('2');
    for (const auto &f : ref)
        EXPECT_NE(std::find(mine.begin(), mine.end(), f), mine.end()) << f;
    // A message right behind text has no word before it to give D29* and D30*;
    // it is taken when its own words check out. The reference decoder takes
    // such a message too once given the bits of a word before it.
    char dir[] = "/tmp/vinto-rtcm2-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    size_t extra = 0;
    for (const auto &f : mine) {
        if (std::find(ref.begin(), ref.end(), f) != ref.end())
            continue;
        extra++;
        bool accepted = false;
        for (uint8_t before : {0x40, 0x50, 0x60, 0x70}) {
            const std::string file = std::string(dir) + "/one.rtcm2";
            std::ofstream o(file, std::ios::binary);
            o.put((char)before);
            o.write((const char *)data.data() + f.start, (long)f.len);
            o.close();
            auto one = reference_rtcm(convbin_trace("rtcm2", file, 5), "decode_rtcm2:", false);
            accepted = accepted || (one.size() == 1 && one[0].start == 1 && one[0].len == f.len && one[0].type == f.type);
        }
        EXPECT_TRUE(accepted) << f;
    }
    EXPECT_LE(extra, 2u);
    std::string rm = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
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

// ---------------------------------------------------------------------------
// Damage the way a noisy serial link does: corrupted bytes (1 in 1000), frames
// cut short, runs of 1-64 garbage bytes, false binary headers whose lengths
// swallow what follows (2000 and 65535), false RTCM 3 headers. A frame of the
// clean capture that no damage touched must still be found unless the reference
// decoder loses it too on the same bytes; nothing else may be handed on, and
// the controller must get the stream in order.

namespace {

struct Damaged {
    Bytes data;
    std::vector<Frame> intact; // clean frames left untouched, at their new offsets
};

Damaged damage(const Bytes &clean, const std::vector<Frame> &frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<int> owner(clean.size(), -1);
    for (size_t f = 0; f < frames.size(); f++)
        for (size_t i = frames[f].start; i < frames[f].start + frames[f].len; i++)
            owner[i] = (int)f;
    std::vector<bool> broken(frames.size(), false);
    std::vector<size_t> at(frames.size(), 0);
    Damaged d;
    for (size_t i = 0; i < clean.size();) {
        const int f = owner[i];
        const bool inside = f >= 0 && i > 0 && owner[i - 1] == f;
        const size_t before = d.data.size();
        if (chance(1.0 / 4000)) {
            for (int k = rnd(1, 64); k > 0; k--)
                d.data.push_back((uint8_t)rnd(0, 255));
        }
        if (chance(1.0 / 20000)) {
            const uint16_t len = chance(0.5) ? 2000 : 65535;
            const Bytes h = {0xAA, 0x44, 0x12, 0x1C, (uint8_t)rnd(0, 255), (uint8_t)rnd(0, 8), 0x02, 0x20,
                             (uint8_t)(len & 0xFF), (uint8_t)(len >> 8)};
            d.data.insert(d.data.end(), h.begin(), h.end());
        }
        if (chance(1.0 / 20000)) {
            const Bytes h = {0xD3, (uint8_t)rnd(0, 3), (uint8_t)rnd(0, 255)};
            d.data.insert(d.data.end(), h.begin(), h.end());
        }
        if (inside && d.data.size() != before)
            broken[f] = true;
        if (f >= 0 && !inside) {
            at[f] = d.data.size();
            if (chance(1.0 / 150)) { // cut short
                broken[f] = true;
                const size_t keep = (size_t)rnd(1, (int)frames[f].len - 1);
                d.data.insert(d.data.end(), clean.begin() + (long)i, clean.begin() + (long)(i + keep));
                i += frames[f].len;
                continue;
            }
        }
        uint8_t b = clean[i];
        if (chance(1.0 / 1000)) {
            b ^= (uint8_t)rnd(1, 255);
            if (f >= 0)
                broken[f] = true;
        }
        d.data.push_back(b);
        i++;
    }
    for (size_t f = 0; f < frames.size(); f++)
        if (!broken[f])
            d.intact.push_back({at[f], frames[f].len, frames[f].type});
    return d;
}

// Our frames of one kind with their offsets in data: each kind is handed on in
// stream order, so each is looked for behind the one before. RTCM 2 frames skip
// bytes outside 0x40..0x7F, so they are looked for among the others.
std::vector<Frame> located(char kind, const Bytes &data)
{
    Bytes seq;
    std::vector<size_t> raw; // offset in data of each byte of seq
    for (size_t i = 0; i < data.size(); i++) {
        if (kind != '2' || (data[i] >= 0x40 && data[i] <= 0x7F)) {
            seq.push_back(data[i]);
            raw.push_back(i);
        }
    }
    std::vector<Frame> v;
    size_t from = 0;
    for (const auto &s : Recorder::get().of(kind)) {
        auto it = std::search(seq.begin() + (long)from, seq.end(), s.bytes.begin(), s.bytes.end());
        EXPECT_NE(it, seq.end()) << "a frame that is not in the stream";
        if (it == seq.end())
            continue;
        size_t start = (size_t)(it - seq.begin());
        v.push_back({raw[start], s.bytes.size(), s.id});
        from = start + s.bytes.size();
    }
    return v;
}

size_t lost(const std::vector<Frame> &intact, const std::vector<Frame> &found)
{
    size_t n = 0;
    for (const auto &f : intact)
        if (std::find(found.begin(), found.end(), f) == found.end())
            n++;
    return n;
}

} // namespace

TEST_F(Captures, DamagedStreamsLoseNoMoreFramesThanTheReferenceDecoder)
{
    struct Capture {
        const char *rel;
        const char *format; // convbin's name for it
        char kind;
    };
    const Capture captures[] = {
        {"rtklib/testglo.rtcm3", "rtcm3", '3'},
        {"rtklib/GMSD7_20121014.rtcm3", "rtcm3", '3'},
        {"pyrtcm/pygpsdata-NTRIP-USCL00CHL0.log", "rtcm3", '3'},
        {"pyrtcm/pygpsdata-RTCM3.log", "rtcm3", '3'},
        {"pyrtcm/pygpsdata-MIXED-RTCM3.log", "rtcm3", '3'},
        {"rtklib/testglo.rtcm2", "rtcm2", '2'},
        {"rtklib/oemv_200911218.gps", "nov", 'B'},
    };
    char dir[] = "/tmp/vinto-damage-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const auto &c : captures) {
        const Bytes clean = read_file(path(c.rel));
        ASSERT_FALSE(clean.empty()) << c.rel;
        decoder_start();
        feed(clean);
        const std::vector<Frame> frames = located(c.kind, clean);
        for (uint32_t seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(std::string(c.rel) + " seed " + std::to_string(seed));
            Damaged d = damage(clean, frames, seed);
            // The stream goes on behind the capture: a false header near its end
            // is then resolved as it would be on the line.
            d.data.resize(d.data.size() + BINARY_MAX_LEN + 16, 0x00);
            const std::string file = std::string(dir) + "/damaged";
            {
                std::ofstream o(file, std::ios::binary);
                o.write((const char *)d.data.data(), (long)d.data.size());
            }
            decoder_start();
            feed(d.data);
            const std::vector<Frame> mine = located(c.kind, d.data);

            // The reference decoder on the same bytes.
            size_t ref_lost, ref_misframed = 0;
            if (c.kind == 'B') {
                // Its trace names type and length; matched in order against the
                // intact frames.
                const std::string trace = convbin_trace("nov", file, 3);
                std::vector<std::pair<int, size_t>> seen;
                std::istringstream in(trace);
                for (std::string line; std::getline(in, line);) {
                    const char *p = strstr(line.c_str(), "decode_oem4: type=");
                    if (p != nullptr)
                        seen.push_back({atoi(p + 18), (size_t)atoi(strstr(p, "len=") + 4) + 4});
                }
                size_t k = 0, matched = 0;
                for (const auto &f : d.intact) {
                    size_t j = k;
                    while (j < seen.size() && !(seen[j].first == f.type && seen[j].second == f.len))
                        j++;
                    if (j < seen.size()) {
                        matched++;
                        k = j + 1;
                    }
                }
                ref_lost = d.intact.size() - matched;
            } else {
                const std::string trace = convbin_trace(c.format, file, 5);
                const auto ref = reference_rtcm(trace, c.kind == '3' ? "decode_rtcm3:" : "decode_rtcm2:", c.kind == '3');
                ref_lost = lost(d.intact, ref);
                for (const auto &f : ref) {
                    Bytes b;
                    for (size_t i = f.start; b.size() < f.len && i < d.data.size(); i++)
                        if (c.kind != '2' || (d.data[i] >= 0x40 && d.data[i] <= 0x7F))
                            b.push_back(d.data[i]);
                    bool known = false;
                    for (const auto &g : frames)
                        known = known || (g.len == b.size() && std::equal(b.begin(), b.end(), clean.begin() + (long)g.start));
                    ref_misframed += !known;
                }
            }
            const size_t my_lost = lost(d.intact, mine);
            EXPECT_LE(my_lost, ref_lost);

            // Nothing misframed: every frame handed on, of any kind, is a frame
            // of the clean capture. RTCM 2 has no check over the whole frame: a
            // frame cut at a word's end and continued by the next one's words
            // can pass every word's parity. There the reference decoder, taking
            // the same words, is the measure.
            auto is_clean = [&](const uint8_t *p, size_t n) {
                for (const auto &f : frames)
                    if (f.len == n && std::equal(p, p + n, clean.begin() + (long)f.start))
                        return true;
                return false;
            };
            size_t my_misframed = 0;
            for (const auto &s : Recorder::get().items) {
                if (s.kind == 'L' || is_clean(s.bytes.data(), s.bytes.size()))
                    continue;
                my_misframed++;
                EXPECT_EQ(s.kind, '2') << s.kind << " " << s.id << " misframed, " << s.bytes.size() << " bytes";
            }
            EXPECT_LE(my_misframed, ref_misframed);
            std::cout << c.rel << " seed " << seed << ": " << d.intact.size() << " of " << frames.size()
                      << " frames intact; lost " << my_lost << " (reference decoder " << ref_lost << "), misframed "
                      << my_misframed << " (reference decoder " << ref_misframed << ")\n";
            // The controller gets the stream in its order, every byte once, less
            // the binary frames that are not for it; the bytes behind the last
            // completed frame wait in the pass-through.
            Bytes expect = d.data;
            for (auto it = mine.rbegin(); c.kind == 'B' && it != mine.rend(); ++it)
                if (it->type == INSRTK_ID || it->type == INSGNSS_ID || it->type == VERSIONB_ID)
                    expect.erase(expect.begin() + (long)it->start, expect.begin() + (long)(it->start + it->len));
            const Bytes &ctl = Recorder::get().controller;
            ASSERT_LE(ctl.size(), expect.size());
            EXPECT_TRUE(std::equal(ctl.begin(), ctl.end(), expect.begin()));
            BTbuff_send();
            EXPECT_EQ(Recorder::get().controller.size(), expect.size());
        }
    }
    std::string rm = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}
