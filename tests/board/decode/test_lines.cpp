// Text lines: GGA, RMC and the other sentences, the board's text logs and
// notices, the version reply and the receiver-built version frame.
#include "decode_fixture.h"

#include <float.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace {

class Lines : public DecodeTest {};

/* ---------------- GGA ---------------- */

TEST_F(Lines, GgaFillsItsRecordAndTheLastLine)
{
    // The want column follows GGAInfo's member order, ending with checksum and available at zero.
    // The rows also fix the edge rules: an empty field reads as zero, of the station "0123" just
    // the first character '0' is kept, the age 2.0 becomes 2, and a value beyond float range such
    // as 1e300 or -1e300 is held at FLT_MAX or -FLT_MAX instead of becoming infinite.
    struct Case {
        const char *body;
        GGAInfo want;
    } cases[] = {
        {"GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
         {123519.0f, 4807.038, 'N', 1131.0, 'E', 1, 8, 0.9f, 545.4, 'M', 46.9f, 'M', 0, 0, 0, 0}},
        {"GNGGA,000000.50,3330.0000,S,07015.0000,W,4,03,1.2,-12.5,M,-20.1,M,2.0,0123",
         {0.5f, 3330.0, 'S', 7015.0, 'W', 4, 3, 1.2f, -12.5, 'M', -20.1f, 'M', 2, '0', 0, 0}}, // 3 stays 3
        {"GBGGA,010203.00,0000.0001,N,00000.0001,E,5,04,99.9,0.0,M,0.0,M,12,A",
         {10203.0f, 0.0001, 'N', 0.0001, 'E', 5, 4, 99.9f, 0.0, 'M', 0.0f, 'M', 12, 'A', 0, 0}},
        {"GNGGA,123519.00,4807.0380,N,01131.0000,E,1,08,1e300,545.4,M,-1e300,M,,",
         {123519.0f, 4807.038, 'N', 1131.0, 'E', 1, 8, FLT_MAX, 545.4, 'M', -FLT_MAX, 'M', 0, 0, 0, 0}},
        {"GPGGA,,,,,,0,,,,,,,,", {0.0f, 0.0, 0, 0.0, 0, 0, 0, 0.0f, 0.0, 0, 0.0f, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Clearing the recorded outputs for each case lets the checks below expect exactly one
        // network line, at index 0, whichever case is running.
        out = Outputs();
        const std::string line = enc_nmea(c.body);
        decode_line(line);
        const GGAInfo &g = gnss().GGA;
        EXPECT_EQ(g.utc, c.want.utc);
        // Coordinates stay as the sentence writes them, degrees and minutes run together:
        // 4807.0380 is kept as 4807.038, not turned into 48.1173 degrees. The sign is not applied
        // either, so 3330.0000,S gives a positive 3330.0 and the hemisphere is found in latdir.
        EXPECT_EQ(g.latitude, c.want.latitude);
        EXPECT_EQ(g.latdir, c.want.latdir);
        EXPECT_EQ(g.longitude, c.want.longitude);
        EXPECT_EQ(g.londir, c.want.londir);
        EXPECT_EQ(g.fix_status, c.want.fix_status);
        EXPECT_EQ(g.fix_satellite, c.want.fix_satellite);
        EXPECT_EQ(g.hdop, c.want.hdop);
        EXPECT_EQ(g.altitude, c.want.altitude);
        EXPECT_EQ(g.alt_unit, c.want.alt_unit);
        EXPECT_EQ(g.undulation, c.want.undulation);
        EXPECT_EQ(g.und_unit, c.want.und_unit);
        EXPECT_EQ(g.age, c.want.age);
        EXPECT_EQ(g.station_id, c.want.station_id);
        EXPECT_EQ(g.checksum + g.available, 0);
        // The stored copy is the whole line with its checksum and line end, and the same bytes
        // must reach the network tagged GPGGA_ID.
        EXPECT_EQ(std::string((const char *)gnss().NMEA), line);
        ASSERT_EQ(out.network_lines.size(), 1u);
        EXPECT_EQ(out.network_lines[0], line);
        EXPECT_EQ(out.network[0].second, GPGGA_ID);
    }

    // A wrong checksum changes nothing and goes nowhere.
    const GNSSInfo before = gnss();
    out = Outputs();
    std::string bad = enc_nmea("GPGGA,111111.00,1111.0000,N,01111.0000,E,1,09,0.9,1.0,M,1.0,M,,");
    // The last checksum digit sits just before the two line-end characters, hence size minus 3.
    // Writing '1' over a '0' and '0' over anything else guarantees that the digit really changes.
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
    decode_line(bad);
    // The same sentence with no checksum at all must be refused just like the one with a wrong
    // checksum.
    decode_line("$GPGGA,111111.00,1111.0000,N,01111.0000,E,1,09,0.9,1.0,M,1.0,M,,\r\n");
    // Comparing the whole record, not just GGA, also catches a refused line that was copied into
    // NMEA or touched another sentence's fields.
    EXPECT_EQ(memcmp(&before, &gnss(), sizeof(GNSSInfo)), 0);
    EXPECT_TRUE(out.network.empty());
}

/* ---------------- RMC and the other sentences ---------------- */

TEST_F(Lines, RmcWithValidStatusGivesTheTimeRecordAndUtc)
{
    decode_line(enc_nmea("GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,010124,003.1,W"));
    // z refers to the live record, so it follows later decodes. The date field 010124 is day,
    // month, two-digit year, and the year is stored as 2024.
    const ZDAInfo &z = gnss().ZDA;
    EXPECT_EQ(z.utc, 123519.0f);
    EXPECT_EQ(z.day, 1);
    EXPECT_EQ(z.month, 1);
    EXPECT_EQ(z.year, 2024);
    EXPECT_EQ(z.available, 1);
    // The global utc counts milliseconds, while ZdaToUtc further down returns seconds.
    EXPECT_EQ(utc, 1704112519000LL); // 2024-01-01 12:35:19 UTC

    // This has to be a copy: a reference would change along with the record and the comparison in
    // the loop could never fail.
    const ZDAInfo before = z;
    // Each rejected sentence carries a date or time different from the accepted one, so taking
    // over even a single field would show in the record or in utc.
    for (const char *body : {
             "GPRMC,130000.00,V,4807.038,N,01131.000,E,0.0,0.0,020124,,",   // no valid fix
             "GPRMC,130000.00,A,4807.038,N,01131.000,E,0.0,0.0,0124,,",     // date too short
             "GPRMC,130000.00,A,4807.038,N,01131.000,E,0.0,0.0,320124,,",   // no 32nd day
             "GPRMC,250000.00,A,4807.038,N,01131.000,E,0.0,0.0,020124,,",   // no hour 25
             "GPRMC,,A,4807.038,N,01131.000,E,0.0,0.0,020124,,",            // no time
         }) {
        SCOPED_TRACE(body);
        decode_line(enc_nmea(body));
        EXPECT_EQ(memcmp(&before, &gnss().ZDA, sizeof(ZDAInfo)), 0);
        EXPECT_EQ(utc, 1704112519000LL);
    }

    // The fields are passed already split, with the address at index 0, so index 3 is the month.
    // Setting it to 13 must give -1 rather than a date rolled over into the next year.
    const char *zda[] = {"$GPZDA", "120000.00", "01", "05", "2024", "00", "00"};
    EXPECT_EQ(ZdaToUtc(zda, 7), 1714564800); // 2024-05-01 12:00:00 UTC
    zda[3] = "13";
    EXPECT_EQ(ZdaToUtc(zda, 7), -1);
}

TEST_F(Lines, SentenceKindComesFromTheAddressField)
{
    // The body names four other sentences on purpose. A search through the whole line would
    // classify it wrongly; the address field gives it kind 0, and it is still forwarded.
    decode_line(enc_nmea("GPTXT,01,01,02,GGA RMC ZDA YBM"));
    decode_line(enc_nmea("GNZDA,120000.00,01,05,2024,00,00"));
    decode_line(enc_nmea("GPYBM,SN1,120000.00,31.5000000,121.2500000,10.0,270.50,1.0,0,0,0,3600.0"));
    ASSERT_EQ(out.network.size(), 3u);
    EXPECT_EQ(out.network[0].second, 0);
    EXPECT_EQ(out.network[1].second, GPZDA_ID);
    EXPECT_EQ(out.network[2].second, GPYBM_ID);
    EXPECT_EQ(gnss().GGA.fix_satellite, 0);
    // The ZDA sentence is passed on under its own kind but does not fill the ZDA record, which the
    // RMC test shows being set from RMC.
    EXPECT_EQ(gnss().ZDA.available, 0);
    EXPECT_EQ(gpybm.latitude, 31.5);
    EXPECT_EQ(gpybm.longitude, 121.25);
    EXPECT_EQ(gpybm.Heading, 270.5);
    // The last field is scaled by 60/1000 on the way in, so 3600.0 is stored as 216.0.
    EXPECT_EQ(gpybm.Vel_G, 3600.0 * 60 / 1000);
}

/* ---------------- board texts and notices ---------------- */

TEST_F(Lines, BoardTextsAreStoredAsTheyComeAndNoticesAct)
{
    // The trailers are placeholders, and "zz" is not even hexadecimal. All four logs must be
    // stored regardless, line end included, so storing them does not depend on a matching CRC.
    const std::string m925 = "#M925A,COM2,0,60.0,UNKNOWN,2312,1.000,0,0,1114;1,2,3*00000000\r\n";
    const std::string timea = "#TIMEA,COM1,0,55.0,FINESTEERING,2312,1.000;VALID,1.0*12345678\r\n";
    const std::string best = "#BESTPOSA,COM1,0,55.0,FINESTEERING;SOL_COMPUTED,SINGLE*zz\r\n";
    const std::string dop = "#PSRDOPA,COM1,0;1.2,1.0,0.9*ffffffff\r\n";
    for (const std::string &l : {m925, timea, best, dop})
        decode_line(l);
    EXPECT_EQ(std::string((const char *)gnss().M925A), m925);
    EXPECT_EQ(std::string((const char *)gnss().TIMEA), timea);
    EXPECT_EQ(std::string((const char *)gnss().BESTPOSA), best);
    EXPECT_EQ(std::string((const char *)gnss().PSRDOPA), dop);

    decode_line("Fixed position is not correct!\r\n");
    decode_line("[SN] 12345678 0421 X\r\n");
    EXPECT_EQ(out.auto_station, 1);
    ASSERT_EQ(out.module_lines.size(), 1u);
    EXPECT_EQ(out.module_lines[0], "[SN] 12345678 0421 X\r\n");
    EXPECT_TRUE(out.network.empty());
}

/* ---------------- version reply ---------------- */

std::string version_line(const std::string &sn, const std::string &fw, const std::string &model = "MODEL-1")
{
    // Quoted fields keep their quotes in the line, which matters for the expected codes in the
    // tests below.
    std::string text = "#VERSIONA,COM1,0,55.5,FINESTEERING,2312,307750.000,02000000,3681,16248;1,GPSCARD,\"" +
                       model + "\",\"" + sn + "\",\"HW-1.01\",\"" + fw +
                       "\",\"BOOT-1\",\"2023/Jan/01\",\"10:00:00\"";
    char crc[16];
    // The CRC covers the text between '#' and '*', both excluded, so the sum starts one character
    // in and the length is one less.
    snprintf(crc, sizeof(crc), "*%08x\r\n", enc_crc32((const uint8_t *)text.data() + 1, text.size() - 1));
    return text + crc;
}

void set_serial(const char *sn)
{
    char buf[SN_MAX_L] = {0};
    // Copying at most one byte less than the zeroed buffer keeps the terminator even for a serial
    // number that is too long.
    strncpy(buf, sn, sizeof(buf) - 1);
    ASSERT_EQ(SetReceiverConfigParaToShareMemory(ENTRY_SN, buf), 0);
}

TEST_F(Lines, VersionReplySetsTheFirmwareCodeAndGeneration)
{
    EXPECT_EQ(Get_OEM_Version_Flag(), 0);
    // The code is the field after its opening quote, at most 13 characters: FW2000000RN0000 loses
    // its last two, while a short FW1049999 still has its closing quote and an empty field leaves
    // just that quote. The generation comes from the first three digits: 105 gives 6, 104 gives 5,
    // 100 gives 1, and 200 stops at 10.
    struct Case {
        const char *fw;
        const char *code;
        int generation;
    } cases[] = {
        {"FW2000000RN0000", "FW2000000RN00", 10}, {"FW1090017RN0000", "FW1090017RN00", 10},
        {"FW1050012RN0000", "FW1050012RN00", 6},  {"FW1049999", "FW1049999\"", 5},
        {"FW1015000RN0000", "FW1015000RN00", 2},  {"FW1009999RN0000", "FW1009999RN00", 1},
        {"", "\"", 1},
    };
    set_serial("SN0012345");
    testing::internal::CaptureStdout();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fw);
        decode_line(version_line("OTHER", c.fw));
        EXPECT_STREQ(board_version, c.code);
        EXPECT_EQ(Get_OEM_Version_Flag(), c.generation);
        EXPECT_STREQ(OrvaneConfig.para->RTKVersion, c.code);
    }
    std::string said = testing::internal::GetCapturedStdout();
    // Not our serial number (a replaced board): still the board's answer, kept
    // and unlogged, with a diagnostic naming both serial numbers.
    EXPECT_EQ(std::string(board_versiona), version_line("OTHER", ""));
    // Every reply is answered with one unlog command, even when its serial number is not ours.
    EXPECT_EQ(out.board_cmds.size(), std::size(cases));
    EXPECT_EQ(out.board_cmds[0], "unlog version\r\n");
    EXPECT_NE(said.find("\"OTHER\", this unit is \"SN0012345\""), std::string::npos) << said;
    EXPECT_TRUE(out.network.empty());
    EXPECT_EQ(GradeBoardVersion("FW109"), 10);
    EXPECT_EQ(GradeBoardVersion("FW101"), 2);
    EXPECT_EQ(GradeBoardVersion("FW10"), 1);
    EXPECT_EQ(GradeBoardVersion(nullptr), 1);
}

TEST_F(Lines, VersionReplyWithOurSerialNumberIsKeptAndUnlogged)
{
    set_serial("SN0012345");
    // The long model name makes this reply longer than the next one, so leftovers from it would
    // show at the end of the copy.
    const std::string first = version_line("SN0012345-A", "FW1050012RN0000", "A-LONGER-MODEL-NAME-THAN-LATER");
    decode_line(first);
    EXPECT_EQ(std::string(board_versiona), first);
    EXPECT_EQ(out.board_cmds, std::vector<std::string>{"unlog version\r\n"});
    EXPECT_EQ(Get_OEM_Version_Flag(), 6);

    // A shorter later reply replaces the copy whole.
    const std::string second = version_line("SN0012345", "FW1090017RN0000");
    ASSERT_LT(second.size(), first.size());
    decode_line(second);
    EXPECT_EQ(std::string(board_versiona), second);
    EXPECT_EQ(Get_OEM_Version_Flag(), 10);

    // Longer than the copy can hold: the code is taken, the copy stays.
    const std::string longer = version_line("SN0012345", "FW1020000RN0000", std::string(200, 'M'));
    ASSERT_GT(longer.size(), 255u);
    decode_line(longer);
    EXPECT_EQ(std::string(board_versiona), second);
    EXPECT_EQ(Get_OEM_Version_Flag(), 3);
    EXPECT_EQ(out.board_cmds.size(), 3u);
    EXPECT_TRUE(out.network.empty());
}

TEST_F(Lines, VersionReplyIsRecognisedWhateverItsTrailerAndContents)
{
    // A reply whose CRC happens to pass as an NMEA checksum, with "GGA" in the
    // model name, is still the version reply and never a GGA sentence.
    std::string text = "#VERSIONA,COM1,0,55.5,FINESTEERING,2312,1.000,0,0,0;1,GPSCARD,\"GGA-RMC\",\"SN7\","
                       "\"HW\",\"FW1070000RN0000\"";
    uint8_t x = 0;
    for (size_t i = 1; i < text.size(); i++)
        x ^= (uint8_t)text[i];
    char tail[32];
    // The first two hex digits are the XOR that an NMEA check reads, and six more make up the
    // eight digits of a CRC trailer. The line therefore passes as both kinds, which the assertion
    // below confirms before the decoder sees it.
    snprintf(tail, sizeof(tail), "*%02X0a1b2c\r\n", x);
    const std::string line = text + tail;
    ASSERT_EQ(CalcNMEAMsgCheckSum(line.c_str()), 0);
    set_serial("SN7");
    decode_line(line);
    EXPECT_EQ(Get_OEM_Version_Flag(), 8);
    EXPECT_EQ(std::string(board_versiona), line);
    EXPECT_EQ(gnss().GGA.fix_satellite, 0);
    EXPECT_STREQ((const char *)gnss().NMEA, "");
    EXPECT_TRUE(out.network.empty());

    // Too few fields for a firmware code: nothing changes.
    decode_line("#VERSIONA,COM1,0;1,GPSCARD*00000000\r\n");
    EXPECT_EQ(Get_OEM_Version_Flag(), 8);
}

/* ---------------- version frame ---------------- */

Bytes expected_version_frame(const char *model, const char *sn9, const char *board)
{
    Body b;
    // The header is 28 bytes, the value of 0x1C, and 112 is the length of the body: two 4-byte
    // words, five 16-byte texts and two of 12. With the 4-byte CRC the frame comes to 144.
    b.u8(0xAA).u8(0x44).u8(0x12).u8(0x1C).u16(37).u8(0x02).u8(0x20).u16(112).u16(0).u8(0xC6).u8(0x14);
    b.u16(1930).u32(307750).u32(0x10000000).u16(0).u16(1003).u32(1).u32(1);
    // The serial number gets nine characters and seven spaces, so SN0012345678 appears in the
    // frame as SN0012345.
    b.text(model, 16).text(sn9, 9).fill(7, ' ').text("V1.1.8_000000000", 16).text(board, 16);
    b.text("7.3.4", 16).text("2023/Feb/ 6", 12).text("13:50:27", 12);
    return b.b;
}

std::string slurp(const std::string &path)
{
    // A file that cannot be opened gives an empty string, so a missing trace reaches the caller as
    // text without matches.
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What the reference decoder says about one board frame.
std::string reference_trace(const Bytes &frame)
{
    char dir[] = "/tmp/vinto_v37_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return "";
    const std::string d = dir;
    FILE *f = fopen((d + "/v.gps").c_str(), "wb");
    fwrite(frame.data(), 1, frame.size(), f);
    fclose(f);
    // The converter runs inside the scratch directory because its trace is read from there. Its
    // exit status is ignored and the trace alone is judged.
    const std::string cmd = "cd " + d + " && convbin -r nov -trace 3 v.gps >/dev/null 2>&1";
    (void)system(cmd.c_str());
    std::string trace = slurp(d + "/convbin.trace");
    (void)system(("rm -rf " + d).c_str());
    return trace;
}

TEST_F(Lines, VersionFrameIsBuiltOnceByteExact)
{
    set_serial("SN0012345678");
    DevTypeNum = 2;
    // The board version has to be decoded before the frame is built, since the frame carries the
    // code taken from this reply.
    decode_line(version_line("X", "FW1050012RN0000"));
    EXPECT_EQ(VERSIONBMessageToBT(), 144);
    Bytes want = expected_version_frame("QUIL_Marlo", "SN0012345", "FW1050012RN00");
    uint32_t crc = enc_crc32(want.data(), want.size());
    Body tail;
    tail.u32(crc);
    want.insert(want.end(), tail.b.begin(), tail.b.end());
    ASSERT_EQ(want.size(), 144u);
    EXPECT_EQ(Bytes(buf_logversionb, buf_logversionb + 144), want);

    // A later version reply does not change the frame already built.
    decode_line(version_line("X", "FW1090000RN0000"));
    EXPECT_EQ(VERSIONBMessageToBT(), 144);
    EXPECT_EQ(Bytes(buf_logversionb, buf_logversionb + 144), want);

    const std::string good = reference_trace(want);
    // The length reported is 140 because the decoder leaves out the 4 CRC bytes. This check also
    // gives the next one its meaning: an empty trace would contain no "crc error" either.
    EXPECT_NE(good.find("decode_oem4: type= 37 len=140"), std::string::npos) << good;
    EXPECT_EQ(good.find("crc error"), std::string::npos) << good;
    // Damaging one byte of the body must raise the error, which proves that the reference decoder
    // does check the CRC and that its silence above counts.
    EXPECT_NE(reference_trace(corrupt(want, 70)).find("crc error"), std::string::npos);

    // Another unit: short serial number, no family, no board version yet.
    len_logversionb = 0;
    memset(board_version, 0, sizeof(board_version));
    DevTypeNum = 9;
    set_serial("AB12");
    BuildVersionBMessage();
    Bytes want2 = expected_version_frame("", "AB12", "");
    EXPECT_EQ(Bytes(buf_logversionb, buf_logversionb + 140), want2);
    // Running the CRC over the frame together with its own stored CRC leaves zero when the two
    // agree, so the last four bytes need no separate expected value.
    EXPECT_EQ(enc_crc32(buf_logversionb, 144), 0u);
}

} // namespace
