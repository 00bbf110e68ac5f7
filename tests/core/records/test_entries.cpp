// Every entry code of the three segments against the published layout: a
// pattern written through the accessor lands at the member's offset and width
// in the raw segment and nowhere else, and reads back; codes without a member
// (or without that direction) copy nothing and return 0.
#include <stddef.h>

#include <map>
#include <vector>

#include "records_fixture.h"

namespace {

enum Kind { RECORD, TEXT_GNSS, TEXT_CFG };

struct Code {
    int code;
    size_t off;
    size_t width;
    bool get, set;
    Kind kind;
};

#define C(code, member, width) {code, offsetof(ReceiverConfig, member), width, true, true, RECORD}
#define CT(code, member, width) {code, offsetof(ReceiverConfig, member), width, true, true, TEXT_CFG}

const std::vector<Code> config_codes = {
    CT(0, SerialNum, 15), CT(1, HWVersion, 9), CT(2, SWVersion, 64), CT(3, RTKVersion, 64),
    CT(4, BBVersion, 64), CT(5, BOOTVersion, 64), CT(6, RDVersion, 64), CT(7, DPVersion, 64),
    CT(8, SWDate, 11), C(9, MAC, 24), C(10, IP, 16), C(11, NetMask, 16), C(12, Gateway, 16),
    C(13, DNS1, 16), C(14, DNS2, 16), C(15, HttpPort, 4), C(16, FtpPort, 4), CT(17, DeviceName, 32),
    C(18, AutoGetIP, 1), CT(22, StationID, 16), C(23, WorkMode, 1), C(24, DataLink, 1),
    C(25, PPS, 1), C(26, Event, 1), C(27, PDOPLimit, 4), C(28, MaskAngle, 4), C(30, MoothFun, 1),
    C(31, GPSEnable, 1), C(32, BDEnable, 1), C(33, GLOEnable, 1), C(34, GALEnable, 1),
    C(35, DataCall_C, 52), C(36, StationPos, 48), C(37, RinexHeader, 60), C(38, Antenna, 40),
    C(39, RecConf[0], 364), C(40, RecConf[1], 364),
    {41, offsetof(ReceiverConfig, RecConf[0].RecFolderName), 17, true, false, TEXT_CFG},
    {42, offsetof(ReceiverConfig, RecConf[1].RecFolderName), 17, true, false, TEXT_CFG},
    C(43, COM[0], 1692), C(44, COM[1], 1692), C(45, TCP[0], 1748), C(46, TCP[1], 1748),
    C(47, NtripClientUsr, 124), C(48, NtripServerUsr, 1088), C(49, FtpPush[0], 288),
    C(50, FtpPush[1], 288), C(51, MailAlarm, 372), C(52, Wlan, 152), C(53, Uart2, 3),
    C(54, RadioInfo, 976), C(55, BT_INFO, 38), C(56, InsRTK, 8), C(57, Update_Enable, 1),
    C(58, Relay_Enable, 1), C(59, PPP_para, 3), C(60, BoardPPP, 8), C(61, BoardSBAS, 2),
    C(62, RadioType, 1), C(63, RadioRelayFeature, 1), C(64, RadioRelayStatus, 1),
    C(65, CorsRetransmission, 1), C(66, GnssModuleType, 1), C(67, RadioModulationScheme, 1),
    C(68, RtkFixMode, 1),
};

// Offsets as published for the monitor segment.
const std::vector<Code> monitor_codes = {
    {1, 0, 1, true, true, RECORD},         {2, 4, 4, true, true, RECORD},
    {3, 8, 4, true, true, RECORD},         {4, 12, 1, true, true, RECORD},
    {5, 13, 1, true, true, RECORD},        {6, 14, 1, true, true, RECORD},
    {7, 15, 1, true, true, RECORD},        {8, 16, 48, true, true, RECORD},
    {9, 64, 1, true, true, RECORD},        {11, 65, 1, true, true, RECORD},
    {12, 12867, 1, true, true, RECORD},    {13, 67, 12800, true, true, RECORD},
    {14, 66, 1, true, true, RECORD},       {15, 12868, 392, true, true, RECORD},
    {16, 12868 + 389, 1, false, true, RECORD}, {18, 13261, 1, true, true, RECORD},
    {20, 13265, 1, true, true, RECORD},    {21, 13266, 1, true, true, RECORD},
    {22, 13268, 4, true, true, RECORD},    {23, 13272, 1, true, true, RECORD},
    {24, 13273, 840, true, true, RECORD},  {25, 14113, 24, true, true, RECORD},
    {26, 14184, 4, true, true, RECORD},    {27, 14137, 46, true, true, RECORD},
    {28, 14188, 512, true, true, RECORD},  {29, 14704, 4, true, true, RECORD},
    {49, 13262, 1, true, false, RECORD},   {50, 13263, 1, true, false, RECORD},
};

// Offsets as published for the GNSS-information segment.
const std::vector<Code> gnss_codes = {
    {0, 0, 128, true, true, TEXT_GNSS},     {1, 128, 4096, true, true, TEXT_GNSS},
    {2, 4224, 256, true, true, TEXT_GNSS},  {3, 4480, 256, true, true, TEXT_GNSS},
    {4, 4736, 256, true, true, TEXT_GNSS},  {5, 4992, 72, true, true, RECORD},
    {6, 5064, 12, true, true, RECORD},      {8, 8348, 24, true, true, RECORD},
    {9, 8376, 32, true, true, RECORD},      {10, 8408, 3216, true, true, RECORD},
    {11, 11624, 105, true, true, RECORD},   {12, 11732, 48, true, true, RECORD},
    {13, 11784, 80, true, true, RECORD},
};

int get(Seg s, uint8_t code, void *buf)
{
    switch (s) {
    case SEG_CONFIG: return GetReceiverConfigParaFromShareMemory(code, buf);
    case SEG_MONITOR: return GetMonitorParaFromShareMemory(code, buf);
    default: return GetGNSSInfoFromShareMemory(code, buf);
    }
}

int set(Seg s, uint8_t code, const void *buf)
{
    switch (s) {
    case SEG_CONFIG: return SetReceiverConfigParaToShareMemory(code, buf);
    case SEG_MONITOR: return SetMonitorParaToShareMemory(code, buf);
    default: return SetGNSSInfoToShareMemory(code, buf);
    }
}

// Position-dependent background, so a copy to the wrong place shows.
std::vector<uint8_t> background(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 31 + 7);
    return v;
}

// Never zero, never equal to the background at the same place for long.
std::vector<uint8_t> pattern(int code, size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(((i * 7 + code * 13) % 90) + 33);
    return v;
}

void check_segment(Seg seg, uint8_t *raw, const std::vector<Code> &table)
{
    const size_t size = seg_info(seg).size;
    const std::vector<uint8_t> bg = background(size);
    std::map<int, Code> by_code;
    for (const Code &c : table)
        by_code[c.code] = c;

    for (int code = 0; code < 256; code++) {
        SCOPED_TRACE("segment " + std::to_string(seg) + " code " + std::to_string(code));
        auto it = by_code.find(code);
        const bool known = it != by_code.end();
        const Code c = known ? it->second : Code{code, 0, 0, false, false, RECORD};
        // An over-long source shows that only the member's width is taken.
        const std::vector<uint8_t> pat = pattern(code, c.width + 64);
        std::vector<uint8_t> src = pat;
        src.push_back(0);

        // Write through the accessor, compare the whole raw segment.
        memcpy(raw, bg.data(), size);
        ASSERT_EQ(set(seg, (uint8_t)code, src.data()), 0);
        std::vector<uint8_t> want = bg;
        if (c.set)
            memcpy(want.data() + c.off, pat.data(), c.width);
        ASSERT_EQ(memcmp(raw, want.data(), size), 0) << "write landed wrongly";

        // Read through the accessor from a raw pattern.
        memcpy(raw, bg.data(), size);
        if (known)
            memcpy(raw + c.off, pat.data(), c.width);
        std::vector<uint8_t> buf(c.width + 16, 0x3C);
        ASSERT_EQ(get(seg, (uint8_t)code, buf.data()), 0);
        std::vector<uint8_t> expect(c.width + 16, 0x3C);
        if (c.get) {
            memcpy(expect.data(), pat.data(), c.width);
            // A full configuration text is handed out terminated; a GNSS
            // text is handed out whole.
            if (c.kind == TEXT_CFG)
                expect[c.width - 1] = 0;
        }
        ASSERT_EQ(buf, expect) << "read copied wrongly";

        // A null buffer is refused whatever the code.
        EXPECT_EQ(get(seg, (uint8_t)code, nullptr), -1);
        EXPECT_EQ(set(seg, (uint8_t)code, nullptr), -1);
    }
}

} // namespace

TEST_F(RecordsTest, EveryConfigCodeAtItsMember)
{
    check_segment(SEG_CONFIG, cfg, config_codes);
}

TEST_F(RecordsTest, EveryMonitorCodeAtItsMember)
{
    check_segment(SEG_MONITOR, mon, monitor_codes);
}

TEST_F(RecordsTest, EveryGnssCodeAtItsMember)
{
    check_segment(SEG_GNSS, gns, gnss_codes);
}

TEST_F(RecordsTest, GnssTextsAreStoredAsTexts)
{
    // A shorter text replaces the whole field: no tail of the old one remains.
    memset(gns, 'X', 128);
    ASSERT_EQ(SetGNSSInfoToShareMemory(ENTRY_NMEA, "$GPGGA,1*00"), 0);
    EXPECT_EQ(memcmp(gns, "$GPGGA,1*00", 11), 0);
    for (int i = 11; i < 128; i++)
        ASSERT_EQ(gns[i], 0) << i;

    // 128 characters fill the field without a terminator and read back whole:
    // the reader gets the whole field and nothing beyond it.
    std::string full(128, 'g'), longer(200, 'h');
    ASSERT_EQ(SetGNSSInfoToShareMemory(ENTRY_NMEA, full.c_str()), 0);
    EXPECT_EQ(memcmp(gns, full.data(), 128), 0);
    EXPECT_EQ(gns[128], 0); // the next member is untouched
    char out[129];
    memset(out, 0, sizeof(out));
    ASSERT_EQ(GetGNSSInfoFromShareMemory(ENTRY_NMEA, out), 0);
    EXPECT_EQ(std::string(out), full);

    ASSERT_EQ(SetGNSSInfoToShareMemory(ENTRY_TIMEA, longer.c_str()), 0);
    EXPECT_EQ(memcmp(gns + 4224, longer.data(), 256 - 56), 0);
    EXPECT_EQ(gns[4224 + 200], 0);
}

// A configuration text that fills its field (a 15-character serial number)
// reads back whole through the text reader, cut only to the caller's buffer;
// members that are not texts give an empty text.
TEST_F(RecordsTest, FullWidthConfigTextsReadWhole)
{
    ASSERT_EQ(SetReceiverConfigParaToShareMemory(ENTRY_SN, "ABCDEFGHIJKLMNO"), 0);
    char sn[32];
    memset(sn, 'x', sizeof(sn));
    ASSERT_EQ(GetReceiverConfigText(ENTRY_SN, sn, sizeof(sn)), 0);
    EXPECT_STREQ(sn, "ABCDEFGHIJKLMNO");
    char small[8];
    ASSERT_EQ(GetReceiverConfigText(ENTRY_SN, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "ABCDEFG");
    std::string ver(64, 'v');
    ASSERT_EQ(SetReceiverConfigParaToShareMemory(ENTRY_SWV, ver.c_str()), 0);
    char text[80];
    ASSERT_EQ(GetReceiverConfigText(ENTRY_SWV, text, sizeof(text)), 0);
    EXPECT_EQ(std::string(text), ver);
    ASSERT_EQ(GetReceiverConfigText(ENTRY_WORK_MODE, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(GetReceiverConfigText(ENTRY_SN, nullptr, 16), -1);
}

TEST_F(RecordsTest, FieldsOnlyTheWebSideWrites)
{
    // A 47-byte file name without a terminator reads back as 46 bytes plus the
    // caller's own terminator.
    memset(mon + 14137, 'f', 47);
    char name[47];
    memset(name, 0, sizeof(name));
    ASSERT_EQ(GetMonitorParaFromShareMemory(ENTRY_DELFILE, name), 0);
    EXPECT_EQ(strlen(name), 46u);

    // The connection state is written alone; reading code 16 leaves the buffer.
    DataCallInfo info;
    memset(&info, 0x11, sizeof(info));
    ASSERT_EQ(SetMonitorParaToShareMemory(ENTRY_CALL_INFO, &info), 0);
    uint8_t st = 1;
    ASSERT_EQ(SetMonitorParaToShareMemory(ENTRY_CALL_STATE, &st), 0);
    DataCallInfo back;
    ASSERT_EQ(GetMonitorParaFromShareMemory(ENTRY_CALL_INFO, &back), 0);
    EXPECT_EQ(back.connect_state, 1);
    EXPECT_EQ(back.sim_state, 0x11);
    uint8_t probe = 0x77;
    ASSERT_EQ(GetMonitorParaFromShareMemory(ENTRY_CALL_STATE, &probe), 0);
    EXPECT_EQ(probe, 0x77);

    // The M925 record has no code: the caller gets back what it put in.
    uint8_t m925[3272];
    memset(m925, 0xEE, sizeof(m925));
    memset(gns + 5076, 0x42, 3272);
    ASSERT_EQ(GetGNSSInfoFromShareMemory(ENTRY_M925, m925), 0);
    EXPECT_EQ(m925[0], 0xEE);
    EXPECT_EQ(m925[3271], 0xEE);
}
