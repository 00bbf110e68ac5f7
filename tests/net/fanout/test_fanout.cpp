// The fan-out of board messages to the network outputs: which messages go out,
// how often, and what lands in each ring.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sharememory.h"
#include "frame_encoders.h"
#include "net/net_trans.h"
#include "plat_clock.h"
#include "records_suite.h"

namespace {

std::unique_ptr<BinaryMsg> frame_of(const Bytes &f)
{
    std::unique_ptr<BinaryMsg> m(new BinaryMsg());
    memset(m.get(), 0, sizeof(BinaryMsg));
    memcpy(m->msg, f.data(), f.size());
    m->header.msg_id = (uint16_t)(f[4] | f[5] << 8);
    m->header.t_len = (uint16_t)f.size();
    m->w_index = (uint16_t)f.size();
    return m;
}

std::unique_ptr<BinaryMsg> board_frame(uint16_t id, size_t body_len, uint32_t gps_ms = 0, uint8_t fill = 0x5a)
{
    return frame_of(enc_binary(id, Bytes(body_len, fill), 2000, gps_ms));
}

// An RTCM 3 frame as the framer hands it on: id is the message number.
std::unique_ptr<BinaryMsg> rtcm_frame(uint16_t number, size_t payload)
{
    Bytes p(payload);
    for (size_t i = 0; i < payload; i++)
        p[i] = (uint8_t)(i * 7 + number);
    auto m = frame_of(enc_rtcm3(number, p));
    m->header.msg_id = number;
    return m;
}

std::unique_ptr<NMEAMsg> line_of(const std::string &s, uint16_t id)
{
    std::unique_ptr<NMEAMsg> l(new NMEAMsg());
    memset(l.get(), 0, sizeof(NMEAMsg));
    memcpy(l->msg, s.data(), s.size());
    l->w_index = (uint16_t)s.size();
    l->msg_id = id;
    return l;
}

std::string ring_bytes(const NetTransInfo &t, uint32_t from, uint32_t to)
{
    return std::string((const char *)t.SendBuffer + from, to - from);
}

} // namespace

/* ---------------- rate rule, pure ---------------- */

TEST(RateRule, PeriodOfInterval)
{
    struct {
        int8_t interval;
        int32_t period;
    } cases[] = {{-5, 5000}, {5, 200}, {3, 333}, {0, -1}, {-90, 90000}, {-128, 0}, {1, 1000}, {20, 50}};
    for (auto &c : cases)
        EXPECT_EQ(NetworkTrans_Period(c.interval), c.period) << (int)c.interval;
}

TEST(RateRule, StampsWithinTheMinuteWrap)
{
    // The 20 ms slack across the minute's end.
    EXPECT_TRUE(NetworkTrans_RateDue(1000, 59990, 980, 60000));
    EXPECT_FALSE(NetworkTrans_RateDue(1000, 59990, 950, 60000));
    EXPECT_TRUE(NetworkTrans_RateDue(1000, 500, 500, 60000)); // same millisecond
    EXPECT_FALSE(NetworkTrans_RateDue(200, 1000, 1179, 60000));
    EXPECT_TRUE(NetworkTrans_RateDue(200, 1000, 1180, 60000));
    // Monotonic stamps: periods far beyond a minute, and the 32-bit wrap.
    EXPECT_FALSE(NetworkTrans_RateDue(90000, 1000, 1000 + 89900, 0));
    EXPECT_TRUE(NetworkTrans_RateDue(90000, 1000, 1000 + 89990, 0));
    EXPECT_TRUE(NetworkTrans_RateDue(5000, 0xFFFFF000u, 0xFFFFF000u + 5000u, 0));
    EXPECT_TRUE(NetworkTrans_RateDue(0, 7, 8, 0)); // every message
}

TEST(RateRule, CompressedRangesAtWholeEpochs)
{
    struct {
        int8_t interval;
        std::vector<uint32_t> out; // milliseconds within the second that go out
    } cases[] = {
        {1, {0}},
        {2, {0, 500}},
        {5, {0, 200, 400, 600, 800}},
        {3, {0, 400, 700}}, // first epoch of each third of the second
        {-128, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900}},
    };
    for (auto &c : cases) {
        uint32_t stamp = 0;
        std::vector<uint32_t> got;
        // 10 Hz epochs over three seconds, from a whole second on.
        for (uint32_t ms = 345000; ms < 348000; ms += 100)
            if (NetworkTrans_RangeDue(c.interval, &stamp, ms) && ms < 346000)
                got.push_back(ms % 1000);
        EXPECT_EQ(got, c.out) << (int)c.interval;
    }
    // Every 2 s: only at even whole seconds; never for interval 0.
    uint32_t stamp = 0;
    int n = 0;
    for (uint32_t ms = 345000; ms < 351000; ms += 100)
        if (NetworkTrans_RangeDue(-2, &stamp, ms)) {
            EXPECT_EQ(ms % 2000, 0u);
            n++;
        }
    EXPECT_EQ(n, 3);
    stamp = 0;
    EXPECT_FALSE(NetworkTrans_RangeDue(0, &stamp, 345000));
}

/* ---------------- ring write, pure ---------------- */

TEST(Ring, WrapAndRefusal)
{
    static uint8_t ring[NET_SENDBUFFER_SIZE];
    uint8_t msg[NET_SENDBUFFER_SIZE + 10];
    for (size_t i = 0; i < sizeof(msg); i++)
        msg[i] = (uint8_t)i;
    memset(ring, 0xEE, sizeof(ring));

    uint32_t w = 10200;
    ASSERT_EQ(NetTrans_RingWrite(ring, NET_SENDBUFFER_SIZE, &w, msg, 100), 0);
    EXPECT_EQ(w, 60u);
    EXPECT_EQ(memcmp(ring + 10200, msg, 40), 0);
    EXPECT_EQ(memcmp(ring, msg + 40, 60), 0);
    EXPECT_EQ(ring[60], 0xEE);

    w = 10140; // ends exactly at the ring's end
    ASSERT_EQ(NetTrans_RingWrite(ring, NET_SENDBUFFER_SIZE, &w, msg, 100), 0);
    EXPECT_EQ(w, 0u);

    w = 5;
    EXPECT_EQ(NetTrans_RingWrite(ring, NET_SENDBUFFER_SIZE, &w, msg, NET_SENDBUFFER_SIZE), -1);
    EXPECT_EQ(NetTrans_RingWrite(ring, NET_SENDBUFFER_SIZE, &w, msg, NET_SENDBUFFER_SIZE + 10), -1);
    EXPECT_EQ(w, 5u);
    ASSERT_EQ(NetTrans_RingWrite(ring, NET_SENDBUFFER_SIZE, &w, msg, NET_SENDBUFFER_SIZE - 1), 0);
    EXPECT_EQ(w, 4u);
}

/* ---------------- through the configured tables ---------------- */

class FanOut : public RecordsSuite {
protected:
    EthTCPConfig tcp;
    NtripServerConfig ns;

    void SetUp() override
    {
        plat_clock_set_virtual(1);
        NetworkTrans_InitTCPServerTransInfo();
        NetworkTrans_InitTCPClientTransInfo();
        NetworkTrans_InitNtripServerTransInfo();
        for (uint8_t e : {ENTRY_TCP1_CONFIG, ENTRY_TCP2_CONFIG}) {
            memset(&tcp, 0, sizeof(tcp));
            SetReceiverConfigParaToShareMemory(e, &tcp);
        }
        memset(&ns, 0, sizeof(ns));
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
        memset(&tcp, 0, sizeof(tcp));
    }
    void TearDown() override { plat_clock_set_virtual(0); }

    // TCP link 1 on the given table with one row.
    void link1(uint32_t mode, uint8_t type, uint16_t id, int8_t interval)
    {
        memset(&tcp, 0, sizeof(tcp));
        tcp.WorkMode = mode;
        tcp.TCPDSPara.Switch.Enable = 1;
        tcp.TCPDSPara.Switch.Type = type;
        uint16_t count = 0;
        pMsgCfgPara rows = TransDSGroup(&tcp.TCPDSPara, type, &count);
        if (rows != nullptr) {
            rows[2].MsgID = id; // a later row: the lookup walks the table
            rows[2].Interval = interval;
            rows[2].Available = 1;
        }
        SetReceiverConfigParaToShareMemory(ENTRY_TCP1_CONFIG, &tcp);
    }
    void server(uint8_t type, uint16_t id, int8_t interval, uint8_t enable = 1)
    {
        memset(&ns, 0, sizeof(ns));
        ns.ServerDSPara.Switch.Enable = enable;
        ns.ServerDSPara.Switch.Type = type;
        uint16_t count = 0;
        pMsgCfgPara rows = DiffDSGroup(&ns.ServerDSPara, type, &count);
        if (rows != nullptr) {
            rows[0].MsgID = id;
            rows[0].Interval = interval;
            rows[0].Available = 1;
        }
        SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
    }
    NetTransInfo &client1() { return TCPClientInfo[0].TCPClientTrans; }
};

TEST_F(FanOut, SlowAndEveryMessageRates)
{
    // One GGA line a second for 200 s on the clock seam.
    struct {
        int8_t interval;
        int queued;
    } cases[] = {{-90, 3}, {-128, 200}, {-5, 40}, {0, 0}, {-60, 4}};
    for (auto &c : cases) {
        link1(TCP_CLIENT_MODE, NMEA_DS_TYPE, 218, c.interval);
        NetworkTrans_InitTCPClientTransInfo();
        std::string gga = enc_nmea("GPGGA,000000.00,,,,,0,00,,,M,,M,,");
        auto l = line_of(gga, 218);
        int queued = 0;
        for (int s = 0; s < 200; s++) {
            if (NetworkTrans_TCPHandle(nullptr, l.get(), 1) == 0)
                queued++;
            plat_clock_advance_ms(1000);
        }
        EXPECT_EQ(queued, c.queued) << "interval " << (int)c.interval;
        EXPECT_EQ(client1().Written, (uint64_t)c.queued * gga.size());
    }
}

TEST_F(FanOut, RateAtFiveHertzOnTenHertzInput)
{
    link1(TCP_CLIENT_MODE, RTCM32_DS_TYPE, 1074, 5);
    auto f = rtcm_frame(1074, 40);
    int queued = 0;
    for (int i = 0; i < 50; i++) { // 5 s at 10 Hz
        if (NetworkTrans_TCPHandle(f.get(), nullptr, 1) == 0)
            queued++;
        plat_clock_advance_ms(100);
    }
    EXPECT_EQ(queued, 25);
}

TEST_F(FanOut, CompressedRangesGoOutAtWholeSeconds)
{
    link1(TCP_SERVER_MODE, CUSTOM_DS_TYPE, RANGECMP_ID, 1);
    std::vector<uint32_t> out;
    for (uint32_t ms = 100300; ms < 104000; ms += 100) {
        auto f = board_frame(RANGECMP_ID, 60, ms);
        if (NetworkTrans_TCPHandle(f.get(), nullptr, 1) == 0)
            out.push_back(ms);
    }
    EXPECT_EQ(out, (std::vector<uint32_t>{101000, 102000, 103000}));
    EXPECT_EQ(TCPServerInfo[0].TCPServerTrans.Written, 3u * (28 + 60 + 4));
}

TEST_F(FanOut, WhatGoesIntoTheRing)
{
    // A line on the NMEA table: its text.
    link1(TCP_CLIENT_MODE, NMEA_DS_TYPE, 218, -128);
    std::string gga = enc_nmea("GPGGA,1");
    auto l = line_of(gga, 218);
    ASSERT_EQ(NetworkTrans_TCPHandle(nullptr, l.get(), 1), 0);
    EXPECT_EQ(ring_bytes(client1(), 0, client1().WriteIndex), gga);

    // A frame whose id is on the NMEA table, a line whose id is on a frame
    // table: no row, nothing queued.
    auto f218 = board_frame(218, 20);
    EXPECT_EQ(NetworkTrans_TCPHandle(f218.get(), nullptr, 1), -1);
    link1(TCP_CLIENT_MODE, EPH_DS_TYPE, 218, -128);
    EXPECT_EQ(NetworkTrans_TCPHandle(nullptr, l.get(), 1), -1);
    EXPECT_EQ(client1().Written, gga.size());

    // A whole frame on the other tables.
    NetworkTrans_InitTCPClientTransInfo();
    ASSERT_EQ(NetworkTrans_TCPHandle(f218.get(), nullptr, 1), 0);
    EXPECT_EQ(memcmp(client1().SendBuffer, f218->msg, f218->header.t_len), 0);
    EXPECT_EQ(client1().WriteIndex, f218->header.t_len);

    // No ring for a link in neither mode; a table type outside 1-10.
    link1(0, EPH_DS_TYPE, 218, -128);
    EXPECT_EQ(NetworkTrans_TCPHandle(f218.get(), nullptr, 1), 1);
    link1(TCP_CLIENT_MODE, 11, 218, -128);
    EXPECT_EQ(NetworkTrans_TCPHandle(f218.get(), nullptr, 1), 1);
    // Argument checks.
    EXPECT_EQ(NetworkTrans_TCPHandle(f218.get(), l.get(), 1), -1);
    EXPECT_EQ(NetworkTrans_TCPHandle(nullptr, nullptr, 1), -1);
    EXPECT_EQ(NetworkTrans_TCPHandle(f218.get(), nullptr, 3), -1);
    EXPECT_EQ(NetworkTrans_DataHandle(nullptr, nullptr), -1);
}

TEST_F(FanOut, BinexBodiesAndDrops)
{
    link1(TCP_CLIENT_MODE, BINEX_DS_TYPE, 500, -128);
    struct {
        size_t body;
        uint8_t pad;
        int rc;
    } cases[] = {{40, 2, 0}, {40, 0, 0}, {40, 4, 1}, {1, 3, 1}, {0, 0, 1}, {4, 3, 0}};
    for (auto &c : cases) {
        NetworkTrans_InitTCPClientTransInfo();
        auto f = board_frame(500, c.body);
        f->msg[25] = c.pad;
        EXPECT_EQ(NetworkTrans_TCPHandle(f.get(), nullptr, 1), c.rc) << c.body << "/" << (int)c.pad;
        if (c.rc == 0) {
            size_t n = c.body - c.pad;
            ASSERT_EQ(client1().WriteIndex, n);
            EXPECT_EQ(memcmp(client1().SendBuffer, f->msg + 28, n), 0);
        } else {
            EXPECT_EQ(client1().Written, 0u);
        }
    }
}

TEST_F(FanOut, OverlongMessagesAreRefused)
{
    // A frame as long as the framer allows fills the TCP ring exactly: refused.
    link1(TCP_CLIENT_MODE, CUSTOM_DS_TYPE, 43, -128);
    auto big = board_frame(43, BINARY_MAX_LEN - 32, 0, 0x11);
    ASSERT_EQ(big->header.t_len, BINARY_MAX_LEN);
    EXPECT_EQ(NetworkTrans_TCPHandle(big.get(), nullptr, 1), 1);
    EXPECT_EQ(client1().Dropped, 1u);
    EXPECT_EQ(client1().WriteIndex, 0u);
    // Longer than the NTRIP server's ring.
    server(CUSTOM_DS_TYPE, 43, -128);
    auto mid = board_frame(43, 6000, 0, 0x22);
    EXPECT_EQ(NetworkTrans_NtripServerHandle(mid.get(), &NtripServerInfo, 1), 1);
    EXPECT_EQ(NtripServerInfo.Dropped, 1u);
    EXPECT_EQ(NtripServerInfo.WriteIndex, 0u);
    // A claimed length beyond the frame buffer is refused too.
    auto bad = board_frame(43, 10);
    bad->header.t_len = 60000;
    EXPECT_EQ(NetworkTrans_TCPHandle(bad.get(), nullptr, 1), 1);
    EXPECT_EQ(NetworkTrans_NtripServerHandle(bad.get(), &NtripServerInfo, 1), 1);
}

TEST_F(FanOut, NtripServerTakesEveryListedFrame)
{
    server(RTCM32_DS_TYPE, 1074, 1); // the interval is not enforced here
    auto f = rtcm_frame(1074, 30);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(NetworkTrans_NtripServerHandle(f.get(), &NtripServerInfo, 1), 0);
    EXPECT_EQ(NtripServerInfo.Written, 5u * f->header.t_len);
    auto other = rtcm_frame(1005, 10);
    EXPECT_EQ(NetworkTrans_NtripServerHandle(other.get(), &NtripServerInfo, 1), -1);
    server(RTCM32_DS_TYPE, 1074, 0);
    EXPECT_EQ(NetworkTrans_NtripServerHandle(f.get(), &NtripServerInfo, 1), -1);
    server(NMEA_DS_TYPE, 1074, 1);
    EXPECT_EQ(NetworkTrans_NtripServerHandle(f.get(), &NtripServerInfo, 1), 1);
    EXPECT_EQ(NetworkTrans_NtripServerHandle(nullptr, &NtripServerInfo, 1), -1);

    // Through the entry: only the enabled outputs get the frame.
    NetworkTrans_InitNtripServerTransInfo();
    server(RTCM32_DS_TYPE, 1074, 1, 0);
    EXPECT_EQ(NetworkTrans_DataHandle(f.get(), nullptr), 0);
    EXPECT_EQ(NtripServerInfo.Written, 0u);
    server(RTCM32_DS_TYPE, 1074, 1, 1);
    EXPECT_EQ(NetworkTrans_DataHandle(f.get(), nullptr), 0);
    EXPECT_EQ(NtripServerInfo.Written, (uint64_t)f->header.t_len);
    EXPECT_EQ(client1().Written, 0u);
}

TEST_F(FanOut, NtripServerReaderNeverGetsStaleBytes)
{
    static uint8_t out[NTRIPSERVER_SENDBUFFER_SIZE];
    // 100 bytes from index 5100 on: 20, then 80.
    NtripServerInfo.WriteIndex = NtripServerInfo.ReadIndex = 5100;
    uint8_t msg[100];
    for (int i = 0; i < 100; i++)
        msg[i] = (uint8_t)i;
    ASSERT_EQ(NetTrans_RingWrite(NtripServerInfo.SendBuffer, NTRIPSERVER_SENDBUFFER_SIZE,
                                 &NtripServerInfo.WriteIndex, msg, 100), 0);
    NtripServerInfo.Written += 100;
    ASSERT_EQ(GetNtripServerTransData(&NtripServerInfo, out), 20);
    EXPECT_EQ(memcmp(out, msg, 20), 0);
    ASSERT_EQ(GetNtripServerTransData(&NtripServerInfo, out), 80);
    EXPECT_EQ(memcmp(out, msg + 20, 80), 0);
    EXPECT_EQ(GetNtripServerTransData(&NtripServerInfo, out), 0);

    // The writer laps a reader that took nothing: the reader skips to the
    // newest message instead of handing out overwritten bytes.
    server(RTCM32_DS_TYPE, 1074, -128);
    NetworkTrans_InitNtripServerTransInfo();
    auto f = rtcm_frame(1074, 994); // about 1000 bytes
    const int len = f->header.t_len;
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(NetworkTrans_NtripServerHandle(f.get(), &NtripServerInfo, 1), 0);
    EXPECT_EQ(GetNtripServerTransData(&NtripServerInfo, out), 0);
    EXPECT_EQ(NtripServerInfo.Laps, 1u);
    ASSERT_EQ(NetworkTrans_NtripServerHandle(f.get(), &NtripServerInfo, 1), 0);
    int n = GetNtripServerTransData(&NtripServerInfo, out);
    n += GetNtripServerTransData(&NtripServerInfo, out + n);
    ASSERT_EQ(n, len);
    EXPECT_EQ(memcmp(out, f->msg, (size_t)len), 0);

    // A reconnecting reader starts at the write index.
    ASSERT_EQ(NetworkTrans_NtripServerHandle(f.get(), &NtripServerInfo, 1), 0);
    NtripServerTrans_ReaderSync(&NtripServerInfo);
    EXPECT_EQ(GetNtripServerTransData(&NtripServerInfo, out), 0);
}
