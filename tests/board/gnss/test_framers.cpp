// Board stream framers on encoded streams: routing, hand-offs, the controller
// pass-through, damaged input and the INS queue.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>

#include "gnss_fakes.h"
#include "plat_clock.h"

using B = Bytes;

namespace {

class Framers : public testing::Test {
protected:
    void SetUp() override
    {
        decoder_start();
        InsRTKInit_ok = 0;
        InsrtkMsgID = -1;
        Get2364MsgFlag_ETC = Get2364MsgFlag_CLC = 0;
        DO20_upflag_bt = 0;
    }
    void TearDown() override { GNSS_Consumers_Default(); }
    Recorder &rec = Recorder::get();
};

B body(size_t n, uint8_t seed = 1)
{
    B b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(seed + i * 37);
    return b;
}

// RTCM 2 words of a message 1 with two data words.
B rtcm2_msg(int prev_d29 = 0, int prev_d30 = 0)
{
    return enc_rtcm2(1, 123, {0x123456, 0xABCDEF}, prev_d29, prev_d30);
}

// An RTCM 2 message sent right after the given bytes: its parity and
// complementing continue from the last two bits sent (bits 4 and 5 of the
// last 6-of-8 byte).
B rtcm2_after(const B &before, int type, const std::vector<uint32_t> &words)
{
    int d29 = before.empty() ? 0 : (before.back() >> 4) & 1;
    int d30 = before.empty() ? 0 : (before.back() >> 5) & 1;
    return enc_rtcm2(type, 5, words, d29, d30);
}

B remove_all(B stream, const std::vector<B> &frames)
{
    for (const auto &f : frames) {
        auto it = std::search(stream.begin(), stream.end(), f.begin(), f.end());
        if (it != stream.end())
            stream.erase(it, it + (long)f.size());
    }
    return stream;
}

} // namespace

TEST_F(Framers, MixedStreamYieldsEveryFrameAndLineInOrder)
{
    const B bin42 = enc_binary(42, body(72));
    const B ins = enc_binary(INSRTK_ID, body(40));
    const B ver = enc_binary(VERSIONB_ID, body(100));
    const B bin911 = enc_binary(911, body(300, 9));
    const B r3 = enc_rtcm3(1005, body(19, 3));
    int d29, d30;
    const B r2 = enc_rtcm2(3, 77, {0x010203, 0x040506, 0x070809}, 0, 0, &d29, &d30);
    const B cmr = enc_cmr(body(30, 5));
    const B gga = to_bytes(enc_nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
    const B best = to_bytes("#BESTPOSA,COM1,0,55.0,FINESTEERING;SOL_COMPUTED*12345678\r\n");
    const B fix = to_bytes("Fixed position is not correct!\r\n");
    const B rmc = to_bytes(enc_nmea("GNRMC,000000,A,,,,,,,,,"));
    const B noise = {0x01, 0x02, 0xFE, 0x00, 0x93, 0x0D, 0x0A};

    const B stream = cat({to_bytes("hello "), bin42, r3, gga, noise, r2, cmr, best, ins, noise, ver, fix,
                          bin911, to_bytes("xyz\r\n"), rmc});
    feed(stream);

    std::string order;
    for (const auto &s : rec.items)
        order += s.kind;
    EXPECT_EQ(order, "B3L2CLBBLBL");
    auto bins = rec.of('B');
    ASSERT_EQ(bins.size(), 4u);
    EXPECT_EQ(bins[0].bytes, bin42);
    EXPECT_EQ(bins[1].bytes, ins);
    EXPECT_EQ(bins[2].bytes, ver);
    EXPECT_EQ(bins[3].bytes, bin911);
    EXPECT_EQ(bins[3].id, 911);
    EXPECT_EQ(rec.of('3').at(0).bytes, r3);
    EXPECT_EQ(rec.of('3').at(0).id, 1005);
    EXPECT_EQ(rec.of('2').at(0).bytes, r2);
    EXPECT_EQ(rec.of('2').at(0).id, 3);
    EXPECT_EQ(rec.of('C').at(0).bytes, cmr);
    auto lines = rec.of('L');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].bytes, gga);
    EXPECT_EQ(lines[1].bytes, best);
    EXPECT_EQ(lines[2].bytes, fix);
    EXPECT_EQ(lines[3].bytes, rmc);

    // The controller gets the stream as it came, less the frames it must not
    // see; binary frames come whole, with their sync bytes only once.
    EXPECT_EQ(rec.controller, remove_all(stream, {ins, ver}));
}

TEST_F(Framers, TextThenBinaryFrameReachesTheControllerInOrder)
{
    const B frame = enc_binary(42, body(72));
    feed(cat({to_bytes("abc"), frame}));
    ASSERT_EQ(rec.chunks.size(), 2u);
    EXPECT_EQ(rec.chunks[0], 3);
    EXPECT_EQ(rec.controller, cat({to_bytes("abc"), frame}));
}

TEST_F(Framers, DamagedBinaryFrameGoesNowhere)
{
    const B good = enc_binary(175, body(44));
    B bad = good;
    bad[40] ^= 0xFF;
    const B ins = enc_binary(INSRTK_ID, body(40));
    B bad_ins = ins;
    bad_ins[20] ^= 0x01;
    InsRTKInit_ok = 1; // a queue that would take it, were it sent
    int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ASSERT_GE(q, 0);
    InsrtkMsgID = q;
    const B stream = cat({bad, bad_ins, good});
    feed(stream);
    // Only the intact frame is dispatched; the damaged ones reach the controller
    // as the unframed bytes they are, in their place, and nothing is queued.
    ASSERT_EQ(rec.of('B').size(), 1u);
    EXPECT_EQ(rec.of('B')[0].bytes, good);
    EXPECT_EQ(rec.controller, stream);
    InsrtkMsg m;
    EXPECT_EQ(msgrcv(q, &m, sizeof(m.Insrtk_buf), 0, IPC_NOWAIT), -1);
    EXPECT_EQ(Get2364MsgFlag_ETC, 0);
    msgctl(q, IPC_RMID, nullptr);
}

TEST_F(Framers, DamagedBinaryHeaderDoesNotSwallowTheStream)
{
    struct Case {
        const char *name;
        B start; // the false frame's first bytes; what follows is a text line
    };
    const B line = to_bytes(enc_nmea("GPGSA,A,3,04,05,,,,,,,,,,2.5,1.3,2.1"));
    const B r3 = enc_rtcm3(1077, body(40));
    const Case cases[] = {
        // The line begins inside the ten bytes read as a header.
        {"header length not 28", {0xAA, 0x44, 0x12, 0x20}},
        {"total wraps in 16 bits", {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x00, 0x00, 0xF0, 0xFF}},
        {"total at the size limit", {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x00, 0x00, 0xE0, 0x27}},
        // A plausible length: the false frame takes in everything behind it
        // (two lines, an RTCM 3 frame, a good binary frame) and fails its CRC.
        {"plausible length", {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x00, 0x00, 0xC8, 0x00}},
    };
    const B bin = enc_binary(42, body(72));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decoder_start();
        const B stream = cat({c.start, line, r3, bin, line, body(200)});
        feed(stream);
        ASSERT_EQ(rec.of('B').size(), 1u);
        EXPECT_EQ(rec.of('B')[0].bytes, bin);
        EXPECT_EQ(rec.of('3').size(), 1u);
        ASSERT_EQ(rec.of('L').size(), 2u);
        EXPECT_EQ(rec.of('L')[0].bytes, line);
        EXPECT_EQ(rec.of('L')[1].bytes, line);
        // Nothing of it is lost or doubled on the way to the controller (the
        // filler behind the last line waits for the next frame).
        EXPECT_EQ(rec.controller, B(stream.begin(), stream.end() - 200));
    }
}

TEST_F(Framers, RoutingWhileAFrameIsOpen)
{
    // D3 inside a CMR frame and RTCM 2 values inside an RTCM 3 frame stay with
    // the open frame.
    B cdata = body(20);
    cdata[3] = 0xD3;
    cdata[4] = 0x00;
    const B cmr = enc_cmr(cdata);
    B payload = body(30);
    payload[5] = 0x66;
    payload[6] = 0x41;
    const B r3 = enc_rtcm3(1004, payload);
    // The D3 00 inside the CMR frame opens a false RTCM 3 frame too; the real
    // one behind it is found once that one has failed its CRC.
    feed(cat({cmr, r3, B(300, 0x00)}));
    ASSERT_EQ(rec.of('C').size(), 1u);
    EXPECT_EQ(rec.of('C')[0].bytes, cmr);
    ASSERT_EQ(rec.of('3').size(), 1u);
    EXPECT_EQ(rec.of('3')[0].bytes, r3);
    EXPECT_TRUE(rec.of('2').empty());

    // A '$' inside an RTCM 2 frame is not part of it but reaches the controller.
    decoder_start();
    B r2 = rtcm2_msg();
    B with_dollar = r2;
    with_dollar.insert(with_dollar.begin() + 12, 0x24);
    feed(with_dollar);
    ASSERT_EQ(rec.of('2').size(), 1u);
    EXPECT_EQ(rec.of('2')[0].bytes, r2);
    EXPECT_EQ(rec.controller, with_dollar);
}

TEST_F(Framers, StrayBytesNeverHideTheFrameBehindThem)
{
    // Each stray opening is followed by each kind of correction frame; the
    // frame must come through whole, once, and nothing else be handed on.
    const B r3 = enc_rtcm3(1005, body(19, 3));
    const B cmr = enc_cmr(body(30, 5));
    const B r2_first = rtcm2_msg();
    struct Stray {
        const char *name;
        B bytes;
    };
    const Stray strays[] = {
        {"RTCM 2 preamble", {0x66}},
        {"complemented RTCM 2 preamble", {0x59}},
        {"CMR opening", {0x02, 0x00, 0x93}},
        {"CMR opening with a length", {0x02, 0x00, 0x93, 0x05}},
        {"RTCM 2 first word", B(r2_first.begin(), r2_first.begin() + 6)},
        {"binary sync", {0xAA, 0x44, 0x12}},
    };
    for (const auto &st : strays) {
        const B r2 = rtcm2_after(st.bytes, 9, {0x222222, 0x333333});
        for (const B *frame : {&r3, &r2, &cmr}) {
            SCOPED_TRACE(std::string(st.name) + (frame == &r3 ? " + RTCM 3" : frame == &r2 ? " + RTCM 2" : " + CMR"));
            decoder_start();
            // A quiet line behind them lets every open attempt end.
            const B stream = cat({st.bytes, *frame, B(300, 0x00)});
            feed(stream);
            ASSERT_EQ(rec.items.size(), 1u);
            EXPECT_EQ(rec.items[0].bytes, *frame);
            EXPECT_EQ(rec.controller, B(stream.begin(), stream.begin() + (long)(st.bytes.size() + frame->size())));
        }
    }
}

TEST_F(Framers, DamagedCorrectionFramesAreNotHandedOn)
{
    // One flipped bit anywhere in a frame: the frame is refused and the good
    // frame behind it still found.
    const B r3 = enc_rtcm3(1077, body(40));
    const B r2 = enc_rtcm2(18, 5, {0x010203, 0x040506, 0x070809});
    const B cmr = enc_cmr(body(30, 5));
    for (const B *frame : {&r3, &r2, &cmr}) {
        for (size_t at = 0; at < frame->size(); at++) {
            B bad = *frame;
            bad[at] ^= 0x01;
            decoder_start();
            const B next = frame == &r2 ? rtcm2_after(bad, 18, {0x0A0B0C}) : *frame;
            feed(cat({bad, next, B(300, 0x00)}));
            auto items = rec.items;
            ASSERT_FALSE(items.empty()) << "byte " << at << " of a " << frame->size() << "-byte frame";
            EXPECT_EQ(items.back().bytes, next) << at;
            for (const auto &it : items)
                EXPECT_NE(it.bytes, bad) << at;
            EXPECT_LE(items.size(), 1u) << at;
        }
    }
}

TEST_F(Framers, Rtcm2RefusalsLeaveNothingBehind)
{
    B bad_word2 = enc_rtcm2(9, 5, {0x111111});
    bad_word2[7] ^= 0x01;
    struct Case {
        const char *name;
        B before;
    };
    const Case cases[] = {
        {"no data words", enc_rtcm2(7, 1, {})},
        {"message type 0", enc_rtcm2(0, 1, {0x1, 0x2})},
        {"bad first word", B{0x66, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46}},
        {"bad second word", bad_word2},
        {"letters that look like a preamble", to_bytes("fYf")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decoder_start();
        // A message right behind the failure (its first bytes may go down with
        // the failed attempt), then one that must come through exactly.
        const B next = rtcm2_after(c.before, 9, {0x111111});
        const B prefix = cat({c.before, next});
        const B good = rtcm2_after(prefix, 9, {0x222222, 0x333333});
        feed(cat({prefix, good}));
        auto frames = rec.of('2');
        ASSERT_FALSE(frames.empty());
        for (const auto &f : frames) {
            EXPECT_EQ(f.bytes.size() % 5, 0u);
            EXPECT_TRUE(f.bytes[0] == 0x66 || f.bytes[0] == 0x59);
            EXPECT_NE(f.bytes.size(), 10u) << "a message without data words was handed on";
            EXPECT_NE(f.id, 0);
        }
        EXPECT_EQ(frames.back().bytes, good);
    }
}

TEST_F(Framers, Rtcm2TypeZeroCannotGrowWithoutBound)
{
    B stream = enc_rtcm2(0, 1, {});
    for (int i = 0; i < 20000; i++)
        stream.push_back((uint8_t)(0x40 + i % 64));
    feed(stream);
    EXPECT_TRUE(rec.of('2').empty());
}

TEST_F(Framers, TextLines)
{
    const B gga = to_bytes(enc_nmea("GPGGA,1,2,3"));
    // The line opens on its fourth character.
    feed(B(gga.begin(), gga.begin() + 3));
    EXPECT_EQ(gga.size() > 3, true);
    feed(B(gga.begin() + 3, gga.end()));
    ASSERT_EQ(rec.of('L').size(), 1u);
    EXPECT_EQ(rec.of('L')[0].bytes, gga);

    // An overlong line is dropped; the next one is still taken.
    decoder_start();
    B longline = to_bytes("$GP");
    longline.resize(2049, 'x');
    feed(cat({longline, to_bytes("\r\n"), gga}));
    ASSERT_EQ(rec.of('L').size(), 1u);
    EXPECT_EQ(rec.of('L')[0].bytes, gga);

    // A cut line stays open over the RTCM 3 frame behind it; the CR LF inside
    // that frame ends the line but not the frame, and the line is dropped with
    // the frame's completion, so the next sentence is framed cleanly.
    decoder_start();
    B payload = body(40);
    payload[10] = '\r';
    payload[11] = '\n';
    const B r3 = enc_rtcm3(1005, payload);
    const B cut(gga.begin(), gga.begin() + 12);
    feed(cat({cut, r3, cut, r3, gga}));
    EXPECT_EQ(rec.of('3').size(), 2u);
    ASSERT_FALSE(rec.of('L').empty());
    EXPECT_EQ(rec.of('L').back().bytes, gga);
}

TEST_F(Framers, InsFramesGoToTheQueueOnlyWhenSent)
{
    const B small = enc_binary(INSGNSS_ID, body(100));
    const B big = enc_binary(INSGNSS_ID, body(268)); // 300 bytes in all

    // Before the INS manager is ready: not queued, not to the controller,
    // still dispatched.
    feed(small);
    EXPECT_EQ(rec.of('B').size(), 1u);
    EXPECT_TRUE(rec.controller.empty());
    EXPECT_EQ(Get2364MsgFlag_ETC, 0);

    int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ASSERT_GE(q, 0);
    InsrtkMsgID = q;
    InsRTKInit_ok = 1;

    testing::internal::CaptureStdout();
    feed(big);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("too long"), std::string::npos);
    InsrtkMsg m;
    EXPECT_EQ(msgrcv(q, &m, sizeof(m.Insrtk_buf), 0, IPC_NOWAIT), -1);
    EXPECT_EQ(Get2364MsgFlag_ETC, 0) << "flags set for a frame that was not queued";

    feed(small);
    ssize_t n = msgrcv(q, &m, sizeof(m.Insrtk_buf), 0, IPC_NOWAIT);
    ASSERT_EQ(n, (ssize_t)small.size());
    EXPECT_EQ(m.insrtktype, 1);
    EXPECT_EQ(B(m.Insrtk_buf, m.Insrtk_buf + n), small);
    EXPECT_EQ(Get2364MsgFlag_ETC, 1);
    EXPECT_EQ(Get2364MsgFlag_CLC, 1);

    // A queue that is gone: the send fails and the flags stay clear.
    Get2364MsgFlag_ETC = Get2364MsgFlag_CLC = 0;
    msgctl(q, IPC_RMID, nullptr);
    testing::internal::CaptureStdout();
    feed(small);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("insrtk msgsnd err:"), std::string::npos);
    EXPECT_EQ(Get2364MsgFlag_ETC, 0);
    EXPECT_TRUE(rec.controller.empty());
    EXPECT_EQ(rec.of('B').size(), 4u);
}

TEST_F(Framers, ReadsTheRingAcrossItsEndAndStartsAfreshBehindAGap)
{
    static UartInfo ring;
    Init_UartInfo(&ring);
    const B a = enc_binary(42, body(72));
    const B r3 = enc_rtcm3(1005, body(19));
    const B stream = cat({a, r3, a});
    uint32_t start = RBUF_MAX_LEN - 50;
    ring.r_index = start;
    for (size_t i = 0; i < stream.size(); i++)
        ring.r_buf[(start + i) & RBUF_INDEX_MASK] = stream[i];
    ring.w_index = (uint32_t)((start + stream.size()) & RBUF_INDEX_MASK);
    while (GNSS_MessageHandle_Pass(&ring) == 1) {
    }
    std::string order;
    for (const auto &s : rec.items)
        order += s.kind;
    EXPECT_EQ(order, "B3B");
    EXPECT_EQ(rec.of('B')[0].bytes, a);

    // Bytes lost in the ring: the frame cut by the gap is dropped, the next one
    // is found again.
    decoder_start();
    Init_UartInfo(&ring);
    const B first_half(a.begin(), a.begin() + 40);
    for (size_t i = 0; i < first_half.size(); i++)
        ring.r_buf[i] = first_half[i];
    ring.w_index = (uint32_t)first_half.size();
    ring.overruns = 1;
    ring.gap_index = ring.w_index;
    const B rest = cat({B(a.begin() + 70, a.end()), a});
    for (size_t i = 0; i < rest.size(); i++)
        ring.r_buf[ring.w_index + i] = rest[i];
    ring.w_index += (uint32_t)rest.size();
    testing::internal::CaptureStdout();
    while (GNSS_MessageHandle_Pass(&ring) == 1) {
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rec.of('B').size(), 1u);
    EXPECT_EQ(rec.of('B')[0].bytes, a);
}

TEST_F(Framers, CutBinaryFrameDoesNotHoldTheStreamOnceTheLineIsQuiet)
{
    // A frame cut short, then the board's reply and silence: the cut frame's
    // length would hold the reply until 300 more bytes came.
    const B frame = enc_binary(42, body(300));
    const B reply = to_bytes("#VERSIONA,COM1,0,55.0,FINESTEERING;1,GPSCARD*1234ABCD\r\n");
    const B stream = cat({B(frame.begin(), frame.begin() + 50), reply});
    static UartInfo ring;
    Init_UartInfo(&ring);
    memcpy(ring.r_buf, stream.data(), stream.size());
    ring.w_index = (uint32_t)stream.size();
    // The quiet time on the virtual clock: a loaded machine cannot make the
    // line look quiet between two passes.
    struct Restore {
        ~Restore() { plat_clock_set_virtual(0); }
    } restore;
    plat_clock_set_virtual(1);
    while (GNSS_MessageHandle_Pass(&ring) == 1) {
    }
    uint64_t last_byte = plat_monotonic_ms();
    EXPECT_TRUE(rec.of('L').empty());
    // The decoder keeps polling the empty ring (a millisecond's sleep a pass).
    for (int i = 0; i < 1000 && rec.of('L').empty(); i++)
        GNSS_MessageHandle_Pass(&ring);
    ASSERT_EQ(rec.of('L').size(), 1u);
    // Held until the line was quiet for its time, and no longer.
    EXPECT_GE(plat_monotonic_ms() - last_byte, (uint64_t)BINARY_QUIET_MS);
    EXPECT_LE(plat_monotonic_ms() - last_byte, (uint64_t)BINARY_QUIET_MS + 2);
    EXPECT_EQ(rec.of('L')[0].bytes, reply);
    EXPECT_TRUE(rec.of('B').empty());
    EXPECT_EQ(rec.controller, stream);
}

TEST_F(Framers, PassThroughBuffer)
{
    EXPECT_EQ(write_BTbuff('a'), 1);
    EXPECT_EQ(BTbuff_delete_AA44(), 0); // only "a": nothing to take back
    EXPECT_EQ(write_BTbuff(0xAA), 1);
    EXPECT_EQ(write_BTbuff(0x44), 1);
    EXPECT_EQ(BTbuff_delete_AA44(), 1);
    EXPECT_EQ(BTbuff_send(), 1);
    EXPECT_EQ(rec.controller, B{'a'});
    EXPECT_EQ(BTbuff_send(), 0);

    DO20_upflag_bt = 2; // a Bluetooth update transfer runs
    EXPECT_EQ(write_BTbuff('b'), -1);
    DO20_upflag_bt = 0;

    gnssfilter_msg.w_index = GNSS_FILTER_MAX_LEN;
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_BTbuff('c'), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("6934 BTbuff is full"), std::string::npos);
    gnssfilter_msg.w_index = 0;
}

TEST(FramerChecks, Crc24AndNmeaChecksumAndSyncTable)
{
    const char *digits = "123456789";
    EXPECT_EQ(CalculateCRC24((const uint8_t *)digits, 9), 0xCDE703u);
    B f = enc_rtcm3(1005, body(19));
    EXPECT_EQ(CalculateCRC24(f.data(), (int)f.size() - 3),
              (uint32_t)(f[f.size() - 3] << 16 | f[f.size() - 2] << 8 | f.back()));

    struct Sum {
        const char *line;
        int result;
    };
    const Sum sums[] = {
        {"$GPGGA,1,2*7A\r\n", 1},
        {"$GPRMC,A*3f\r\n", 1},
        {nullptr, 0},
        {"", 1},
        {"$GPGGA,no,star\r\n", 1},
        {"$GPGGA*", 1},
    };
    for (const auto &s : sums)
        EXPECT_EQ(CalcNMEAMsgCheckSum(s.line), s.result) << (s.line ? s.line : "(null)");
    std::string good = enc_nmea("GPGGA,123519,4807.038,N");
    EXPECT_EQ(CalcNMEAMsgCheckSum(good.c_str()), 0);
    // Hexadecimal letters may come in either case.
    std::string lower = good;
    for (auto &c : lower)
        if (c >= 'A' && c <= 'F' && &c > &lower[lower.find('*')])
            c = (char)(c - 'A' + 'a');
    EXPECT_EQ(CalcNMEAMsgCheckSum(lower.c_str()), 0);

    for (const char *p : {"$GP", "$GN", "#M9", "#TI", "#BE", "#PS", "#VE", "$$R", "Fix", "[SN", "$BD", "$GB"})
        EXPECT_EQ(FindASCIIMessageSynHeader(p), 0) << p;
    for (const char *p : {"$GL", "$G", "$GPG", "fix"})
        EXPECT_EQ(FindASCIIMessageSynHeader(p), -1) << p;
    EXPECT_EQ(FindASCIIMessageSynHeader(nullptr), -1);
}

TEST(FramerChecks, TimeStamps)
{
    // Computed another way: broken-down UTC of the clock shifted by the leap
    // seconds between GPS time and UTC, read just before and just after the
    // program's reads, which must lie between the two.
    auto week_ms_of = [](const struct timespec &ts) {
        time_t gps = ts.tv_sec + 18;
        struct tm t;
        gmtime_r(&gps, &t);
        return ((int64_t)t.tm_wday * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) * 1000 +
               ts.tv_nsec / 1000000;
    };
    auto minute_ms_of = [](const struct timespec &ts) {
        return (int64_t)(ts.tv_sec % 60) * 1000 + ts.tv_nsec / 1000000;
    };
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    uint32_t week_ms = GetTimestamp_gps_week_ms();
    uint32_t minute_ms = GetTimestamp();
    clock_gettime(CLOCK_REALTIME, &after);
    // How far a reading lies after the first reference, modulo the period.
    auto since = [](int64_t v, int64_t ref, int64_t period) { return ((v - ref) % period + period) % period; };
    int64_t span_week = since(week_ms_of(after), week_ms_of(before), 604800000);
    EXPECT_LE(since(week_ms, week_ms_of(before), 604800000), span_week) << week_ms << " vs " << week_ms_of(before);
    int64_t span_minute = since(minute_ms_of(after), minute_ms_of(before), 60000);
    EXPECT_LE(since(minute_ms, minute_ms_of(before), 60000), span_minute)
        << minute_ms << " vs " << minute_ms_of(before);
    EXPECT_LT(minute_ms, 60000u);
}
