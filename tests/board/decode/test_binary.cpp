// Binary frames: the dispatch, the decoders of messages 42, 175, 911, 1874,
// 241 and 925, their texts and the one-time clock setting.
#include "decode_fixture.h"

#include <stdlib.h>

#include "board/gnssframe.h"

namespace {

// Feeds encoded board logs to the decoders and checks the shared records, the globals and the
// recorded outputs. The builders lay out message bodies field by field, enc_binary wraps them in a
// frame, and decode_frame sends that through the dispatcher. Tests call a decoder directly through
// as_msg where its own return value matters, since the dispatcher returns 0 even for a frame whose
// decoder refuses it. The clock tests need an order: lines with the satellite count and date come
// first, then the best position frame that triggers the command.
Bytes bestpos_body(uint32_t type, double lat, double lon, double hgt, float und, uint8_t soln_svs)
{
    Body b;
    // The fields add up to 72 bytes: 40 up to the datum number 61, 24 for deviations, station and
    // ages, and 8 single bytes. The tests that cut or extend the body count on this size.
    b.u32(0).u32(type).f64(lat).f64(lon).f64(hgt).f32(und).u32(61);
    b.f32(0.0125f).f32(0.025f).f32(0.05f).text("AB12", 4).f32(1.5f).f32(0.25f);
    b.u8(21).u8(soln_svs).u8(19).u8(18).u8(0).u8(0x06).u8(0).u8(0x33);
    return b.b;
}

// The three coordinates fill body bytes 4 to 27, so 28 bytes are the shortest body that carries
// them all; the full body has 44.
Bytes refstation_body(double x, double y, double z)
{
    Body b;
    b.u32(0).f64(x).f64(y).f64(z).u32(0).u32(1).text("0007", 8);
    return b.b;
}

struct Sat {
    uint8_t prn;
    int16_t azi;
    uint8_t ele;
    // Each group holds status, signal level, rms and lost count, in the order sent.
    uint8_t g[5][4]; // L1..L5 groups
};

// sat_num is written as given and not taken from sats, which lets a test announce more or fewer
// satellites than it carries. L1 is always sent, and bit n of f_flag adds band n counted from 0.
// With 0x02 a satellite takes 4 + 2 x 4 = 12 bytes, with 0x1E it takes 24.
Bytes m911_body(uint8_t sat_num, uint8_t f_flag, const std::vector<Sat> &sats)
{
    Body b;
    b.u8(sat_num).u8(3).u8(21).u8(22).u8(88).u8(f_flag);
    for (const Sat &s : sats) {
        b.u8(s.prn).u16((uint16_t)s.azi).u8(s.ele);
        for (int band = 0; band < 5; band++)
            if (band == 0 || (f_flag & (1 << band)))
                for (int k = 0; k < 4; k++)
                    b.u8(s.g[band][k]);
    }
    return b.b;
}

// The checksum skips the leading '#', hence the + 1 and - 1, so text must not be empty. The
// trailer is 11 characters long: '*', eight hex digits, CR and LF.
std::string with_crc_trailer(const std::string &text)
{
    char t[16];
    snprintf(t, sizeof(t), "*%08x\r\n", enc_crc32((const uint8_t *)text.data() + 1, text.size() - 1));
    return text + t;
}

class Binary : public DecodeTest {};

/* ---------------- best position ---------------- */

TEST_F(Binary, BestPositionFeedsTiltAndRinexOnlyAboveThreeSatellites)
{
    // The two counts sit on either side of the limit: both update the tilt position, but only 4
    // reaches the bestpos output.
    for (uint8_t svs : {3, 4}) {
        SCOPED_TRACE(svs);
        out.bestpos.clear();
        ASSERT_EQ(decode_frame(enc_binary(42, bestpos_body(34, -33.5, -70.25, 512.3, 31.5f, svs))), 0);
        EXPECT_EQ(Pos2Tilt[0], -33.5);
        EXPECT_EQ(Pos2Tilt[1], -70.25);
        // The tilt height is the height plus the undulation, 543.8 here, whereas the bestpos
        // output below gets the plain 512.3.
        EXPECT_DOUBLE_EQ(Pos2Tilt[2], 512.3 + 31.5);
        EXPECT_EQ(pos_type, 34u);
        EXPECT_EQ(diff_age, 1.5f);
        if (svs == 3) {
            EXPECT_TRUE(out.bestpos.empty());
        } else {
            ASSERT_EQ(out.bestpos.size(), 1u);
            EXPECT_EQ(out.bestpos[0], (std::vector<double>{-33.5, -70.25, 512.3}));
        }
    }
}

// Collects frames that each break one rule and compares the state before and after. A good frame
// goes first, so the globals hold known values, 1.0 for the latitude, that differ from the 10.0 in
// the bad frames.
TEST_F(Binary, RejectedFramesChangeNothing)
{
    const Bytes good42 = enc_binary(42, bestpos_body(50, 10.0, 20.0, 30.0, 1.0f, 9));
    Bytes long_body = bestpos_body(50, 1.0, 2.0, 3.0, 0.0f, 9);
    long_body.resize(80, 0xEE);
    ASSERT_EQ(decode_frame(enc_binary(42, long_body)), 0); // extra bytes are ignored
    EXPECT_EQ(Pos2Tilt[0], 1.0);

    Bytes short_body = bestpos_body(50, 10.0, 20.0, 30.0, 1.0f, 9);
    // One byte short of the 72 that the message needs.
    short_body.resize(71);
    auto lying = as_msg(good42);
    // Only the parsed header is altered. The frame bytes and their CRC stay good, so the length
    // check has to catch this one, and likewise the oversized t_len below.
    lying->header.msg_len = 200; // more than the frame carries
    auto too_long = as_msg(good42);
    too_long->header.t_len = BINARY_MAX_LEN + 1;

    std::vector<std::unique_ptr<BinaryMsg>> bad;
    // The frame header takes 28 bytes, so offset 40 damages byte 12 of the body.
    bad.push_back(as_msg(corrupt(good42, 40)));
    bad.push_back(as_msg(enc_binary(42, short_body)));
    bad.push_back(std::move(lying));
    bad.push_back(std::move(too_long));
    bad.push_back(as_msg(corrupt(enc_binary(175, refstation_body(1e6, 2e6, 3e6)), 30)));
    bad.push_back(as_msg(enc_binary(175, Bytes(27, 1)))); // ends inside the station's z
    bad.push_back(as_msg(corrupt(enc_binary(911, m911_body(0, 0, {})), 28)));
    bad.push_back(as_msg(enc_binary(911, Bytes(5, 0))));
    bad.push_back(as_msg(corrupt(enc_binary(1874, Bytes(105, 7)), 60)));
    bad.push_back(as_msg(enc_binary(1874, Bytes(8, 7)))); // ends inside the PPP-to-RTK time

    memset(&gnss().M911, 0x5A, sizeof(gnss().M911));
    memset(&gnss().M1874, 0x5A, sizeof(gnss().M1874));
    memset(gnss().M925A, 'x', 100);
    // The records were filled with a non-zero pattern first, so that a decoder which merely clears
    // its record before refusing the frame would show up as well.
    const GNSSInfo before = gnss();
    const double tilt0 = Pos2Tilt[0];
    // The good frame with its 9 satellites has already made one call, so the count is compared
    // with this value and not with zero.
    const size_t rinex_calls = out.bestpos.size();
    for (auto &m : bad) {
        SCOPED_TRACE(m->header.msg_id);
        DecodeOrvaneBinaryMsg(m.get());
    }
    EXPECT_EQ(memcmp(&before, &gnss(), sizeof(GNSSInfo)), 0);
    EXPECT_EQ(Pos2Tilt[0], tilt0);
    EXPECT_EQ(out.bestpos.size(), rinex_calls);
    EXPECT_EQ(out.fusion_events, 0);
    double x, y, z;
    // No base station may have been stored, as both 175 frames in the list are bad.
    EXPECT_EQ(get_fastfixBaseStation(&x, &y, &z), -1);
    // Every one of them still went to recording and the network outputs.
    EXPECT_EQ(out.recorded.size(), bad.size() + 1);
}

/* ---------------- reference station ---------------- */

TEST_F(Binary, ReferenceStationGivesTheFastFixBaseWhateverItsSigns)
{
    // Two of the three coordinates are negative, as happens with real Earth-centred positions, so
    // a sign must not be taken as a mark of missing data.
    ASSERT_EQ(decode_frame(enc_binary(175, refstation_body(1799236.475, -5011288.659, -3500617.045))), 0);
    double lon, lat, hgt;
    // The getter hands out longitude first, so the board's x is found in the second argument.
    ASSERT_EQ(get_fastfixBaseStation(&lon, &lat, &hgt), 1);
    // The board's x, y, z are kept as the slot's latitude, longitude, height.
    EXPECT_EQ(lat, 1799236.475);
    EXPECT_EQ(lon, -5011288.659);
    EXPECT_EQ(hgt, -3500617.045);
}

TEST_F(Binary, ShortReferenceStationAndFusionBodiesFillAZeroedRecord)
{
    // A reference station body that ends after the coordinates is taken.
    Bytes st = refstation_body(1.5, -2.5, 3.5);
    // 4 + 3 x 8 = 28: the body ends exactly behind z, one byte longer than the one refused above.
    st.resize(28);
    ASSERT_EQ(decode_frame(enc_binary(175, st)), 0);
    double lon, lat, hgt;
    ASSERT_EQ(get_fastfixBaseStation(&lon, &lat, &hgt), 1);
    EXPECT_EQ(lat, 1.5);
    EXPECT_EQ(lon, -2.5);
    EXPECT_EQ(hgt, 3.5);

    // A fusion body of the states and the time only: the rest of the record is 0.
    memset(&gnss().M1874, 0x5A, sizeof(gnss().M1874));
    // 5 state bytes, 4 of time and one double make 17 bytes. The record was filled with 0x5A, so
    // the zeros expected further on must come from the decoder.
    Body b;
    b.u8(4).u8(2).u8(1).u8(3).u8(9).u32(600).f64(7.25);
    ASSERT_EQ(decode_frame(enc_binary(1874, b.b)), 0);
    const M1874Info &r = gnss().M1874;
    EXPECT_EQ(r.delta_state, 1);
    EXPECT_EQ((uint32_t)r.ppp2RTKTime, 600u);
    EXPECT_EQ((double)r.rtk_pos[0], 7.25);
    EXPECT_EQ((double)r.rtk_pos[1], 0.0);
    EXPECT_EQ((double)r.pdp_pos[2], 0.0);
    EXPECT_EQ(out.fusion_events, 1);
}

/* ---------------- satellites ---------------- */

TEST_F(Binary, SatelliteMessageFillsItsRecordAndText)
{
    // The second satellite has a negative azimuth, which must survive being sent as an unsigned
    // 16-bit value.
    std::vector<Sat> sats = {
        {12, 271, 45, {{1, 44, 2, 0}, {3, 40, 4, 1}}},
        {205, -3, 7, {{5, 30, 6, 2}, {7, 28, 8, 3}}},
    };
    // Flag 0x02 means L1 and L2 are sent, so the body is 6 + 2 x 12 = 30 bytes.
    ASSERT_EQ(decode_frame(enc_binary(911, m911_body(2, 0x02, sats), 2312, 307750000)), 0);

    const M911Info &r = gnss().M911;
    EXPECT_EQ(r.time.gps_w, 2312);
    EXPECT_EQ(r.time.gps_s, 307750000u);
    EXPECT_EQ(r.msg_header.sat_num, 2);
    EXPECT_EQ(r.msg_header.ver_num, 3);
    EXPECT_EQ(r.msg_header.bat_sts, 88);
    EXPECT_EQ(r.msg_header.f_flag, 0x02);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const M911Sattilite &s = r.sat_para[i];
        EXPECT_EQ(s.prn, sats[i].prn);
        EXPECT_EQ(s.azi, sats[i].azi);
        EXPECT_EQ(s.ele, sats[i].ele);
        EXPECT_EQ((std::vector<uint8_t>{s.l1_sta, s.l1_snr, s.l1_rms, s.l1_lost_no}),
                  (std::vector<uint8_t>(sats[i].g[0], sats[i].g[0] + 4)));
        EXPECT_EQ((std::vector<uint8_t>{s.l2_sta, s.l2_snr, s.l2_rms, s.l2_lost_no}),
                  (std::vector<uint8_t>(sats[i].g[1], sats[i].g[1] + 4)));
        // The flag leaves L3 to L5 out, so their fields must stay 0 and not pick up bytes of the
        // next satellite.
        EXPECT_EQ(s.l3_snr + s.l4_snr + s.l5_snr, 0);
        // Body byte 15 is the first satellite's L2 signal level (40): bit 6 clear.
        EXPECT_EQ(s.code_type, 2u);
    }
    EXPECT_EQ(r.sat_para[2].prn, 0);

    // Message 911 is written out in the form of a 925 text: what it does not carry, such as the
    // position, appears as zeros or empty fields. The 307750000 ms print as 307750.000 seconds.
    const std::string text = with_crc_trailer(
        "#M925A,COM2,0,60.0,UNKNOWN,2312,307750.000,00000000,0000,1114;"
        "2,21,22,88,0,2,0,4,1,0,0,0,"
        "0.0,0.0,,0.0000000,0.0000000,0.0000,0.0000,0.00,0.00,0.00,0,0,0,0,0,,,;"
        "12,271,45,1,44,2,0,3,40,4,1,205,-3,7,5,30,6,2,7,28,8,3");
    EXPECT_EQ(std::string((const char *)gnss().M925A), text);
}

TEST_F(Binary, SatelliteCountMustFitTheBody)
{
    // With no extra bands a satellite takes 8 bytes. Five need 6 + 5 x 8 = 46 bytes, but two make
    // a body of only 22.
    Sat s = {1, 2, 3, {{4, 5, 6, 7}}};
    // Five satellites announced, two carried: dropped.
    memset(&gnss().M911, 0x5A, sizeof(gnss().M911));
    const M911Info before = gnss().M911;
    EXPECT_EQ(decode_frame(enc_binary(911, m911_body(5, 0, {s, s}))), 0);
    EXPECT_EQ(memcmp(&before, &gnss().M911, sizeof(M911Info)), 0);
    // The refusal is visible only here, because the dispatcher returned 0 for the same frame.
    EXPECT_EQ(DecodeM911BMessageInfo(as_msg(enc_binary(911, m911_body(5, 0, {s, s}))).get()), -1);

    // Extra bytes behind the announced satellites are ignored.
    Bytes body = m911_body(1, 0, {s, s});
    // One satellite is announced, so 14 of the 22 bytes are used.
    ASSERT_EQ(DecodeM911BMessageInfo(as_msg(enc_binary(911, body)).get()), 0);
    EXPECT_EQ(gnss().M911.msg_header.sat_num, 1);
    // The record still held the 0x5A pattern, so a 0 shows that the decoder cleared the slots
    // behind the last announced satellite and did not store the second one.
    EXPECT_EQ(gnss().M911.sat_para[1].prn, 0);
}

TEST_F(Binary, SatelliteTextStaysWithinItsFieldWithWholeSatellites)
{
    std::vector<Sat> sats;
    for (int i = 0; i < 100; i++) {
        Sat s = {(uint8_t)(100 + i), (int16_t)-32000, 255, {}};
        // Wide values in every field make the text as long as possible and push it against the end
        // of M925A.
        for (auto &g : s.g)
            for (auto &v : g)
                v = 255;
        sats.push_back(s);
    }
    // 150 announced, 100 carried: the record keeps 100.
    ASSERT_EQ(DecodeM911BMessageInfo(as_msg(enc_binary(911, m911_body(150, 0x1E, sats))).get()), 0);
    // The count is limited to 100 before it is compared with the body. Otherwise 150 satellites of
    // 24 bytes would need 3600 bytes where 2400 are carried, and the frame would be dropped.
    EXPECT_EQ(gnss().M911.msg_header.sat_num, 100);
    EXPECT_EQ(gnss().M911.sat_para[99].prn, 199);

    const uint8_t *field = gnss().M925A;
    // The search is bounded by the field size; a length equal to that size would mean that the
    // terminator is missing.
    const size_t len = strnlen((const char *)field, M925A_MSG_LEN);
    ASSERT_LT(len, (size_t)M925A_MSG_LEN);
    const std::string text((const char *)field, len);
    ASSERT_GE(text.size(), 11u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const size_t star = text.rfind('*');
    // The text is shortened by leaving out satellites, never by cutting the trailer, so the '*'
    // must stand exactly 11 characters before the end.
    ASSERT_EQ(star, text.size() - 11);
    EXPECT_EQ(text, with_crc_trailer(text.substr(0, star)));
    // Whole satellites only: 3 + 5 x 4 values each after the last ';'.
    const size_t semi = text.rfind(';');
    const std::string sat_part = text.substr(semi + 1, star - semi - 1);
    // There is one value more than there are commas. A satellite cut in the middle would leave a
    // remainder when divided by 23.
    const size_t values = std::count(sat_part.begin(), sat_part.end(), ',') + 1;
    EXPECT_EQ(values % 23, 0u);
    // Bounds instead of an exact number: a good part of the satellites must be there, yet not all
    // 100 can fit.
    EXPECT_GT(values / 23, 30u);
    EXPECT_LT(values / 23, 100u);
}

/* ---------------- fusion status ---------------- */

TEST_F(Binary, FusionStatusStoresItsRecordAndRaisesTheEvent)
{
    Body b;
    b.u8(4).u8(2).u8(1).u8(3).u8(9).u32(600);
    // Twelve rising values from -1000.5 to -989.5, so that checking the first and the last also
    // proves the positions between them are laid out without a gap.
    for (int i = 0; i < 12; i++)
        b.f64(-1000.5 + i);
    b.fill(15, 0xAB); // a longer body than the record: cut to 105 bytes
    ASSERT_EQ(b.b.size(), 120u);
    ASSERT_EQ(decode_frame(enc_binary(1874, b.b)), 0);
    // The record is packed: its members are read by value.
    const M1874Info &r = gnss().M1874;
    EXPECT_EQ(r.rtk_state, 4);
    EXPECT_EQ(r.ppp_source, 9);
    EXPECT_EQ((uint32_t)r.ppp2RTKTime, 600u);
    EXPECT_EQ((double)r.rtk_pos[0], -1000.5);
    EXPECT_EQ((double)r.pdp_pos[2], -1000.5 + 11);
    EXPECT_EQ(out.fusion_events, 1);
    // SetUp zeroed this area, so any 0xAB byte from the overlong body would be seen here.
    const uint8_t zero_etc[sizeof(GNETCInfo)] = {0};
    EXPECT_EQ(memcmp(&gnss().ETC, zero_etc, sizeof(zero_etc)), 0); // nothing written behind the record
}

/* ---------------- dispatch ---------------- */

TEST_F(Binary, EveryFrameGoesToRecordingAndNetworkCorrectionsToNetworkOnly)
{
    // The frames are damaged on purpose: recording and network output do not depend on the CRC or
    // on the id being one that is decoded.
    for (uint16_t id : {37, 2364, 2365, 42, 999})
        EXPECT_EQ(decode_frame(corrupt(enc_binary(id, Bytes(80, 1)), 30)), 0);
    std::vector<uint16_t> ids = {37, 2364, 2365, 42, 999};
    EXPECT_EQ(out.recorded, ids);
    ASSERT_EQ(out.network.size(), 5u);
    EXPECT_EQ(out.network[4], std::make_pair('B', (uint16_t)999));

    // Assigns through the reference and so empties the shared recorder between the two halves of
    // the test.
    out = Outputs();
    auto r3 = as_msg(enc_rtcm3(1005, Bytes(10, 2)));
    // as_msg reads the id at the offsets of a binary frame, which mean something else in an RTCM3
    // frame, so the right id is set by hand.
    r3->header.msg_id = 1005;
    EXPECT_EQ(DecodeOrvaneRTCM3XMsg(r3.get()), 0);
    EXPECT_EQ(DecodeOrvaneRTCM2XMsg(r3.get()), 0);
    EXPECT_EQ(DecodeOrvaneCMRMsg(r3.get()), 0);
    // One network entry from each of the three decoders, and nothing in the recording.
    EXPECT_EQ(out.network.size(), 3u);
    EXPECT_TRUE(out.recorded.empty());

    EXPECT_EQ(DecodeOrvaneBinaryMsg(nullptr), -1);
    EXPECT_EQ(DecodeOrvaneRTCM3XMsg(nullptr), -1);
    EXPECT_EQ(DecodeOrvaneRTCM2XMsg(nullptr), -1);
    EXPECT_EQ(DecodeOrvaneCMRMsg(nullptr), -1);
}

TEST_F(Binary, BoardStreamThroughTheFramerFillsTheSegment)
{
    // Connects the framer to the real decoders; only the controller output is a stub, which
    // reports all bytes as taken.
    gnss_consumers = {[](uint8_t *, int len) { return len; }, DecodeOrvaneBinaryMsg, DecodeOrvaneRTCM3XMsg,
                      DecodeOrvaneRTCM2XMsg, DecodeOrvaneCMRMsg, DecodeNMEAMessageInfo};
    // Drops any partly collected frame, so that the first byte of the stream starts a new one.
    GNSS_Decoder_Reset();
    Sat s = {7, 90, 30, {{1, 2, 3, 4}}};
    // Text and binary frames alternate to make the framer switch between them. The GGA and RMC
    // lines must come before message 42, because the clock command needs the satellite count and
    // the date from them.
    Bytes stream = cat({to_bytes(enc_nmea("GPGGA,101010.00,4807.0380,N,01131.0000,E,4,12,0.9,545.4,M,46.9,M,1.0,0007")),
                        enc_binary(911, m911_body(1, 0, {s})),
                        to_bytes(enc_nmea("GPRMC,101010.00,A,4807.038,N,01131.000,E,0.0,0.0,010524,,,A")),
                        enc_binary(42, bestpos_body(50, 48.1173, 11.5167, 545.4, 46.9f, 12), 2312, 307750000)});
    for (uint8_t c : stream)
        GNSS_Decode_Byte(c);
    // TearDown restores the decode outputs but not this table, so the test has to do it.
    GNSS_Consumers_Default();
    EXPECT_EQ(gnss().GGA.fix_satellite, 12);
    EXPECT_EQ(gnss().M911.sat_para[0].prn, 7);
    // The stream has no ZDA line; the year comes from the RMC date 010524.
    EXPECT_EQ(gnss().ZDA.year, 2024);
    EXPECT_EQ(Pos2Tilt[0], 48.1173);
    EXPECT_EQ(out.shell_cmds.size(), 1u);
}

/* ---------------- "#BESTPOSA" text ---------------- */

TEST_F(Binary, BestPositionText)
{
    auto m = as_msg(enc_binary(42, bestpos_body(50, -33.5, -70.25, 512.3, 31.5f, 4), 2312, 307750000));
    BestInfo best;
    best.time = {2312, 307750000};
    // The body begins behind the 28-byte frame header and is copied whole, 72 bytes, over the
    // message header structure.
    memcpy(&best.msg_header, m->msg + 28, 72);
    char buf[512];
    int n = BestposBtoA(&best, buf, sizeof(buf));
    const std::string want = with_crc_trailer(
        "#BESTPOSA,COM1,0,60.0,FINESTEERING,2312,307750.000,00000000,0000,1114;"
        "SOL_COMPUTED,NARROW_INT,-33.50000000000,-70.25000000000,512.3000,31.5000,WGS84,"
        "0.0125,0.0250,0.0500,\"AB12\",1.500,0.250,21,4,19,18,0,06,0,33");
    EXPECT_EQ(std::string(buf, (size_t)n), want);
    // Datum 2 has a name of its own, while position type 99 has none and must print as UNKNOWN.
    best.msg_header.datum_id = 2;
    best.msg_header.pos_type = 99;
    n = BestposBtoA(&best, buf, sizeof(buf));
    EXPECT_NE(std::string(buf).find("SOL_COMPUTED,UNKNOWN,"), std::string::npos);
    EXPECT_NE(std::string(buf).find(",CGCS2000,"), std::string::npos);
    // A buffer that is too small gives -1 and not a shortened text.
    EXPECT_EQ(BestposBtoA(&best, buf, 40), -1);
}

/* ---------------- system clock ---------------- */

class Clock : public DecodeTest {
protected:
    // A fix with satellites and a date reported, as the board gives them.
    void board_has_time(int sats, const char *ddmmyy)
    {
        // The position and time in these lines play no part in the expected commands; only the
        // satellite count and the date vary between calls.
        char gga[128], rmc[128];
        snprintf(gga, sizeof(gga), "GNGGA,235959.00,4807.0380,N,01131.0000,E,1,%02d,0.9,545.4,M,46.9,M,,", sats);
        snprintf(rmc, sizeof(rmc), "GNRMC,000001.00,A,4807.038,N,01131.000,E,0.0,0.0,%s,,,A", ddmmyy);
        decode_line(enc_nmea(gga));
        decode_line(enc_nmea(rmc));
    }
    // Type 16 with 8 satellites is good enough for the clock, so week and ms alone decide what the
    // frame adds.
    void best(uint16_t week, uint32_t ms)
    {
        decode_frame(enc_binary(42, bestpos_body(16, 48.1, 11.5, 500.0, 0.0f, 8), week, ms));
    }
};

TEST_F(Clock, SetOnceFromTheBoardTimeAsUtc)
{
    // Worked through for the first case: 307750 s are 3 days from Sunday plus 48550 s, that is
    // Wednesday 13:29:10, and 18 leap seconds less give 13:28:52.
    struct Case {
        uint16_t week;
        uint32_t ms;
        const char *rmc_date;
        const char *want;
    } cases[] = {
        // Wednesday 13:29:10 GPS time is 13:28:52 UTC.
        {2312, 307750000, "010524", "TZ=utc date -s \"2024-05-01 13:28:52\""},
        // Just past midnight in GPS time, still the day before in UTC, while the
        // board's last RMC already shows the new day.
        {2312, 3 * 86400000u + 5000, "010524", "TZ=utc date -s \"2024-04-30 23:59:47\""},
        {2347, 3 * 86400000u + 10000, "010125", "TZ=utc date -s \"2024-12-31 23:59:52\""},
        // Across the GPS week.
        {2313, 5000, "050524", "TZ=utc date -s \"2024-05-04 23:59:47\""},
    };
    const char *tz_before = getenv("TZ");
    // Copied into a string, because the pointer from getenv may no longer hold once the
    // environment changes.
    const std::string tz0 = tz_before ? tz_before : "(unset)";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // Rearms the one-time setting, without which only the first case would give a command.
        once_date = 0;
        out.shell_cmds.clear();
        board_has_time(8, c.rmc_date);
        best(c.week, c.ms);
        // A second frame one second later must not give a second command, as the size check below
        // requires.
        best(c.week, c.ms + 1000);
        ASSERT_EQ(out.shell_cmds.size(), 1u);
        EXPECT_EQ(out.shell_cmds[0], c.want);
        EXPECT_EQ(once_date, 1);
        EXPECT_EQ(sys_time_init_over(), 1);
    }
    // The zone belongs to the command text only; working out the time must leave the process's own
    // TZ as it was.
    const char *tz_after = getenv("TZ");
    EXPECT_EQ(tz_after ? tz_after : "(unset)", tz0);
}

TEST_F(Clock, FailedCommandIsTriedAgainAndNoClockWithoutFixOrDate)
{
    // A result of 0 stands for a failed command, so once_date stays 0 and the next frame tries
    // again with its own, newer time.
    out.shell_result = 0;
    board_has_time(8, "010524");
    best(2312, 307750000);
    EXPECT_EQ(once_date, 0);
    out.shell_result = 2;
    best(2312, 307751000);
    EXPECT_EQ(once_date, 1);
    EXPECT_EQ(out.shell_cmds.size(), 2u);
    EXPECT_EQ(out.shell_cmds[1], "TZ=utc date -s \"2024-05-01 13:28:53\"");

    // Two satellites, a date of 2020, or an implausible board time: no command.
    once_date = 0;
    // Each attempt below spoils one condition and keeps the others good, so the single empty check
    // at the end covers them all.
    out.shell_cmds.clear();
    board_has_time(2, "010524");
    best(2312, 307750000);
    // The date is in ddmmyy order: 31 December 2020. It blocks the command although the frame's
    // own time is plausible.
    board_has_time(8, "311220");
    best(2312, 307750000);
    board_has_time(8, "010524");
    best(0, 307750000);
    // 604800000 ms is a full week and so one more than the highest valid value, 604799999.
    best(2312, 604800000);
    best(2000, 0); // 2018
    EXPECT_TRUE(out.shell_cmds.empty());
    EXPECT_EQ(once_date, 0);

    // The command is 36 characters long plus its terminator, far more than 16 bytes.
    char cmd[16];
    EXPECT_EQ(BuildSysTimeCommand(2312, 0, cmd, sizeof(cmd)), -1); // does not fit
}

} // namespace

/* ---------------- position (241) and satellites (925) ---------------- */

TEST_F(Binary, EarthCentredPositionFillsTheXyzRecord)
{
    // X, Y and Z fill body bytes 8 to 31, and the 20 zero bytes stand in for the remaining fields,
    // which this record does not take.
    Body b;
    b.u32(0).u32(50).f64(-2148744.125).f64(4426641.25).f64(4044655.5).fill(20, 0);
    memset(&gnss().XYZ, 0, sizeof(gnss().XYZ));
    ASSERT_EQ(DecodeBESTXYZBMessageInfo(as_msg(enc_binary(241, b.b)).get()), 0);
    EXPECT_EQ(gnss().XYZ.X, -2148744.125);
    EXPECT_EQ(gnss().XYZ.Y, 4426641.25);
    EXPECT_EQ(gnss().XYZ.Z, 4044655.5);
    EXPECT_EQ(gnss().XYZ.available, 1);

    // A damaged frame and a body without Z change nothing.
    memset(&gnss().XYZ, 0, sizeof(gnss().XYZ));
    EXPECT_EQ(DecodeBESTXYZBMessageInfo(as_msg(corrupt(enc_binary(241, b.b), 30)).get()), -1);
    // 8 + 16 + 4 = 28 bytes, so the body stops halfway through Z, which would need 32.
    Body shortb;
    shortb.u32(0).u32(50).f64(1).f64(2).u32(0);
    EXPECT_EQ(DecodeBESTXYZBMessageInfo(as_msg(enc_binary(241, shortb.b)).get()), -1);
    EXPECT_EQ(gnss().XYZ.available, 0);
    // The dispatch does not route it.
    EXPECT_EQ(decode_frame(enc_binary(241, b.b)), 0);
    EXPECT_EQ(gnss().XYZ.available, 0);
}

TEST_F(Binary, Message925TextTakesItsHeaderAndPosition)
{
    // The 64-byte header, then satellites as in message 911 with the band bits
    // of f_flag1 (0x04: L3).
    Body b;
    // Flag 0x04 adds L3 to the L1 group that is always sent, so each satellite behind the header
    // takes 12 bytes.
    b.u8(0).u8(2).u8(21).u8(22).u8(88).u8(35).u8(0x04).u8(9);   // h_len .. f_flag2
    b.u8(4).u8(1).u8(1).u8(4).u8(3).u8(12).u8(7).u8(0x40);      // dlink_sts .. bBdsCodeType
    b.f64(31.1234567).f64(121.7654321).f64(12.3456);             // lat, lon, high
    b.f32(-8.5f).f32(0.25f).f32(0.5f).f32(1.25f);                // undu, covr_e, covr_n, covr_v
    b.u8(2).u8(3).u8(18).u8(30).u8(1).u8(0).u8(0).u8(0);         // f_h1 .. bSigQualityAnt2
    ASSERT_EQ(b.b.size(), 64u);
    b.u8(12).u16(271).u8(45).u8(1).u8(44).u8(2).u8(0).u8(3).u8(40).u8(4).u8(1);
    b.u8(205).u16((uint16_t)-3).u8(7).u8(5).u8(30).u8(6).u8(2).u8(7).u8(28).u8(8).u8(3);
    ASSERT_EQ(DecodeM925BMessageInfo(as_msg(enc_binary(925, b.b, 2312, 307750000)).get()), 0);

    // The bytes 12 and 7 of the header appear as tenths, 1.2 and 0.7. Unlike in the text made from
    // message 911, the position and its deviations are filled in.
    const std::string text = with_crc_trailer(
        "#M925A,COM2,0,60.0,UNKNOWN,2312,307750.000,00000000,0000,1114;"
        "2,21,22,88,35,4,9,4,1,1,4,3,"
        "1.2,0.7,,31.1234567,121.7654321,12.3456,-8.5000,0.25,0.50,1.25,2,3,18,30,1,,,;"
        "12,271,45,1,44,2,0,3,40,4,1,205,-3,7,5,30,6,2,7,28,8,3");
    EXPECT_EQ(std::string((const char *)gnss().M925A), text);

    // Two satellites announced, one carried: dropped, the text kept.
    Bytes cut(b.b.begin(), b.b.end() - 12);
    // Header and two satellites need 64 + 2 x 12 = 88 bytes, and this body has 76.
    EXPECT_EQ(DecodeM925BMessageInfo(as_msg(enc_binary(925, cut)).get()), -1);
    EXPECT_EQ(DecodeM925BMessageInfo(as_msg(corrupt(enc_binary(925, b.b), 40)).get()), -1);
    // The text is still that of the first, good frame, so neither refused frame wrote to it.
    EXPECT_EQ(std::string((const char *)gnss().M925A), text);
}
