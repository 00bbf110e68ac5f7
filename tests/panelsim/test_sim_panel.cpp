// The simulated front panel: its version answer, message 904 as it shows it,
// its text commands, and what it refuses.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "panel_sim.h"

namespace {

// Feeds the simulated panel binary frames and text lines, whole or cut in pieces, and checks what
// it shows, answers and counts as refused. frame() builds a valid binary message and feed() passes
// text; both end in the same SimPanel::feed, which must tell the two kinds apart in one byte
// stream. Results are read back through output(), view(), state() and the counters. The tests
// share no panel, so each starts from zero counts.
std::vector<uint8_t> frame(uint16_t id, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> f(28 + payload.size(), 0);
    f[0] = 0xAA, f[1] = 0x44, f[2] = 0x12, f[3] = 28;
    // Low byte first: 904 is 0x0388, stored as 0x88, 0x03. The payload length follows the same
    // order.
    f[4] = (uint8_t)id, f[5] = (uint8_t)(id >> 8);
    f[8] = (uint8_t)payload.size(), f[9] = (uint8_t)(payload.size() >> 8);
    for (size_t i = 0; i < payload.size(); i++)
        f[28 + i] = payload[i];
    // Taken before the four CRC bytes are appended, so it covers header and payload only. A 904
    // frame is 28 + 137 + 4 = 169 bytes.
    uint32_t c = SimPanel::crc32(f.data(), f.size());
    for (int i = 0; i < 4; i++)
        f.push_back((uint8_t)(c >> (8 * i)));
    return f;
}

void feed(SimPanel &p, const std::string &s)
{
    p.feed((const uint8_t *)s.data(), s.size(), 0);
}

}  // namespace

TEST(SimPanel, AnswersTheVersionQueryEvenWhenItArrivesInPieces)
{
    SimPanel p("V2.3.4 X");
    feed(p, "$$01log lcd ");
    EXPECT_EQ(p.output(0), "");
    // Completes the first query and brings a whole second one in the same read; both must be
    // answered.
    feed(p, "version\r\n$$01log lcd version\r\n");
    EXPECT_EQ(p.output(0), "VERSION:V2.3.4 X\r\nVERSION:V2.3.4 X\r\n");
    EXPECT_EQ(p.version_queries(), 2u);
    EXPECT_EQ(p.refused(), 0u);
}

TEST(SimPanel, ShowsWhatMessage904Carries)
{
    // 137 is the one payload length accepted for 904; a test below has 136 refused.
    std::vector<uint8_t> pl(137, 0);
    pl[0] = 12, pl[1] = 34, pl[2] = 56, pl[4] = 4, pl[5] = 17;
    float total = 16.0f, rec = 0.2f;
    memcpy(&pl[16], &total, 4);
    memcpy(&pl[112], &rec, 4);
    memcpy(&pl[48], "internet.exa", 12); // full width, no terminator
    memcpy(&pl[60], "10.0.0.1", 8);
    pl[86] = 20;
    pl[91] = 4;
    memcpy(&pl[96], "4651250", 7);
    int32_t err = -7;
    // Offset 118 is not a multiple of 4, hence a copy rather than a store through an int32_t
    // pointer.
    memcpy(&pl[118], &err, 4);
    pl[127] = 4;
    SimPanel p;
    std::vector<uint8_t> f = frame(904, pl);
    // The cut falls 22 bytes into the payload: the header and total_gb are in the first read, the
    // texts and the CRC in the second.
    p.feed(f.data(), 50, 0); // in two reads
    p.feed(f.data() + 50, f.size() - 50, 0);
    ASSERT_EQ(p.frames_904(), 1u);
    const PanelView &v = p.view();
    EXPECT_EQ(v.hour, 12);
    EXPECT_EQ(v.minute, 34);
    EXPECT_EQ(v.second, 56);
    EXPECT_EQ(v.quality, 4);
    EXPECT_EQ(v.used_sats, 17);
    EXPECT_FLOAT_EQ(v.total_gb, 16.0f);
    EXPECT_FLOAT_EQ(v.rec_interval, 0.2f);
    EXPECT_EQ(v.apn, "internet.exa");
    EXPECT_EQ(v.ip, "10.0.0.1");
    EXPECT_EQ(v.signal, 20);
    EXPECT_EQ(v.data_link, 4);
    EXPECT_EQ(v.radio_freq, "4651250");
    EXPECT_EQ(v.err_code, -7);
    EXPECT_EQ(v.dev_type, 4);
    EXPECT_NE(p.state().find("utc 12:34:56\n"), std::string::npos);
    EXPECT_NE(p.state().find("refused 0\n"), std::string::npos);
}

TEST(SimPanel, RefusesWhatItDoesNotKnowAndRecoversAfterIt)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> bad_crc = frame(904, std::vector<uint8_t>(137, 0));
    // Byte 40 is payload byte 12. It changes after the CRC was computed, so length and id still
    // look right.
    bad_crc[40] ^= 1;
    std::string line = "$$01log radioinfo\r\n";
    std::string junk = "hello";
    const Case cases[] = {
        {"bad CRC", bad_crc},
        {"frame of another id", frame(905, std::vector<uint8_t>(10, 0))},
        {"904 of a wrong length", frame(904, std::vector<uint8_t>(136, 0))},
        {"a line it does not know", std::vector<uint8_t>(line.begin(), line.end())},
        {"bytes that start nothing", std::vector<uint8_t>(junk.begin(), junk.end())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimPanel p;
        p.feed(c.bytes.data(), c.bytes.size(), 0);
        // One refusal per piece of bad input, not per byte: "hello" counts once.
        EXPECT_EQ(p.refused(), 1u);
        std::vector<uint8_t> good = frame(904, std::vector<uint8_t>(137, 0));
        p.feed(good.data(), good.size(), 0);
        EXPECT_EQ(p.frames_904(), 1u);
        // Still 1: the good frame is taken whole, and the bad bytes before it are not counted
        // again.
        EXPECT_EQ(p.refused(), 1u);
    }
    SimPanel p;
    std::vector<uint8_t> versions = frame(1501, std::vector<uint8_t>(40, 1));
    p.feed(versions.data(), versions.size(), 0); // the answer to its own request
    EXPECT_EQ(p.refused(), 0u);
}

TEST(SimPanel, SendsOnlyItsOwnCommands)
{
    SimPanel p;
    EXPECT_TRUE(p.command("freset"));
    EXPECT_TRUE(p.command("set static on 0.5 24 1"));
    EXPECT_TRUE(p.command("set datalink radio off"));
    EXPECT_FALSE(p.command("reboot"));
    // A known command with an extra word is refused, so matching the beginning is not enough.
    EXPECT_FALSE(p.command("freset now"));
    EXPECT_EQ(p.output(0), "freset\r\nset static on 0.5 24 1\r\nset datalink radio off\r\n");
    // Reading the output also empties it; the refused commands left nothing there.
    EXPECT_EQ(p.output(0), "");
}
