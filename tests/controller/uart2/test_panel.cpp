// The front panel side of UART2: message 904 against bytes built here, the
// line switch with and without a panel, the panel's text commands and who may
// give them, the relay automatics and the transfer steps against scripted
// transfer results.
#include <thread>

#include "uart2_fixture.h"
#include "net/errcode.h"

using namespace u2test;

namespace {

uint16_t rd16(const std::vector<uint8_t> &f, size_t at) { return (uint16_t)(f[at] | f[at + 1] << 8); }
// Each byte is widened before its shift; a plain uint8_t would be promoted to int, and a high byte
// of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t rd32(const std::vector<uint8_t> &f, size_t at)
{
    return (uint32_t)f[at] | (uint32_t)f[at + 1] << 8 | (uint32_t)f[at + 2] << 16 | (uint32_t)f[at + 3] << 24;
}
// Rebuilds the bits in order first and then copies them into the float, which avoids an unaligned
// or wrongly typed read out of the byte buffer.
float rdf(const std::vector<uint8_t> &f, size_t at)
{
    uint32_t v = rd32(f, at);
    float x;
    memcpy(&x, &v, 4);
    return x;
}
void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        f[at + i] = (uint8_t)(v >> (8 * i));
}
void putf(std::vector<uint8_t> &f, size_t at, float x)
{
    uint32_t v;
    memcpy(&v, &x, 4);
    put32(f, at, v);
}

void set_gga(uint8_t quality, uint16_t sats, float hdop)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.fix_status = quality;
    gga.fix_satellite = sats;
    gga.hdop = hdop;
    SetGNSSInfoToShareMemory(ENTRY_GGA, &gga);
}
// The time is a decimal hhmmss number, so 123456 means 12:34:56 and 5 means 00:00:05.
void set_utc(float utc)
{
    ZDAInfo z;
    memset(&z, 0, sizeof(z));
    z.utc = utc;
    SetGNSSInfoToShareMemory(ENTRY_ZDA, &z);
}
// Both sizes are in megabytes; message 904 shows them in gigabytes, 16000 as 16.0. A total of 0
// stands for no card.
void set_space(float all, float free_mb)
{
    SetMonitorParaToShareMemory(ENTRY_ALL_SPACE, &all);
    SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &free_mb);
}
// Reads the stored record first and changes three fields, so the rest of the recording
// configuration survives. A positive interval is samples per second and a negative one is seconds
// per sample: 5 means 0.2 s, -10 means 10 s.
void set_rec1(int8_t interval, float hours, uint8_t circular)
{
    RecFileConfig r;
    memset(&r, 0, sizeof(r));
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &r);
    r.RecDSPara.EPH[0].Interval = interval;
    r.RecInterval = hours;
    r.RecCircular = circular;
    SetReceiverConfigParaToShareMemory(ENTRY_REC1_CONFIG, &r);
}
RecFileConfig rec1()
{
    RecFileConfig r;
    memset(&r, 0, sizeof(r));
    GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &r);
    return r;
}
void set_link(uint8_t link)
{
    SetReceiverConfigParaToShareMemory(ENTRY_DATA_LINK, &link);
}
void set_work_mode(uint8_t m)
{
    SetReceiverConfigParaToShareMemory(ENTRY_WORK_MODE, &m);
}
uint8_t relay_enable_cfg()
{
    // Starts at 0 so that the result is defined whatever the read does.
    uint8_t v = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_OEM_RELAY, &v);
    return v;
}
void set_relay_enable_cfg(uint8_t v)
{
    SetReceiverConfigParaToShareMemory(ENTRY_OEM_RELAY, &v);
}
uint8_t channel_select()
{
    Uart2ConfigInfo u;
    GetReceiverConfigParaFromShareMemory(ENTRY_UART2_CONFIG, &u);
    return u.Channel_Select;
}

// One pass of the panel message; the frame written to UART2 (empty when none).
std::vector<uint8_t> panel_pass()
{
    rec->uart2.clear();
    M925ToDisplayInfo();
    return rec->uart2.empty() ? std::vector<uint8_t>() : rec->uart2.back();
}

// Starts with the line on the panel and the panel identified, the two conditions its text commands
// need. Tests that want a refusal change one of them.
class Panel : public Uart2Suite {
protected:
    void SetUp() override
    {
        Uart2Suite::SetUp();
        lemo_to_uhf_lcd = UART2_OLED;
        Dev_Info.Lcd_status = LCD_DETECTED;
    }
    void TearDown() override
    {
        // The recording state and Err_Code live outside the fixture object, so they are put back
        // before the base TearDown.
        SetReceiverRecUsrState(1, 0);
        Err_Code = 0;
        Uart2Suite::TearDown();
    }
};

}  // namespace

/* ---------------- message 904 ---------------- */

TEST_F(Panel, Message904MatchesTheFixtureByteForByte)
{
    set_utc(123456.0f);
    set_gga(7, 14, 1.5f);
    SetReceiverRecUsrState(1, 1);
    set_space(0, 0); // no card
    DataCallConfig call;
    memset(&call, 0, sizeof(call));
    strcpy(call.apn, "internet.example");
    SetReceiverConfigParaToShareMemory(ENTRY_CALL_CONFIG, &call);
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    nc.ServerIP[0] = 1, nc.ServerIP[1] = 2, nc.ServerIP[2] = 3, nc.ServerIP[3] = 4;
    nc.ServerPort = 2101;
    SetReceiverConfigParaToShareMemory(ENTRY_NC_CONFIG, &nc);
    NtripServerConfig ns;
    memset(&ns, 0, sizeof(ns));
    ns.CasterIP[0] = 10, ns.CasterIP[1] = 0, ns.CasterIP[2] = 0, ns.CasterIP[3] = 1;
    ns.CasterPort = 2102;
    SetReceiverConfigParaToShareMemory(ENTRY_NS_CONFIG, &ns);
    set_link(3);
    bat_msg.bat1_percent = 99;
    bat_msg.bat2_percent = 50;
    bat_msg.bat_flag = 3;
    bat_msg.charge_status = 1;
    bat_temperature_too_hl = 2;
    WlanConfig w;
    memset(&w, 0, sizeof(w));
    w.sw = 1;
    SetReceiverConfigParaToShareMemory(ENTRY_WLAN_CONFIG, &w);
    set_work_mode(SMART_STATION_MODE);
    RadioMsg radio;
    memset(&radio, 0, sizeof(radio));
    memcpy(radio.frequency_buf, "46512509", 8); // eight characters: the panel shows seven
    radio.Workmode = '0';
    radio.Protocol = '2';
    radio.RadioPower = '1';
    SetReceiverConfigParaToShareMemory(ENTRY_RADIO_CONFIG, &radio);
    SetGNSS_Enable(1);
    SetRadio_Enable(1);
    // Five samples per second, files of 24 hours, circular recording on; the frame shows the
    // interval as 0.2 seconds.
    set_rec1(5, 24.0f, 1);
    Err_Code = -7;
    uint32_t option = 0x0102;
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &option);
    set_web_update_state(UPDATE_STATE_LCD);

    std::vector<uint8_t> g(PANEL_FRAME_LEN, 0);
    // 0x1C is the header length, 28. The bytes 0x88 0x03 read low byte first as 904, and 137 is
    // the payload length, which puts the CRC at 28 + 137 = 165.
    const uint8_t head[] = {0xAA, 0x44, 0x12, 0x1C, 0x88, 0x03, 0, 0, 137, 0};
    memcpy(&g[0], head, sizeof(head));
    const size_t p = 28;
    g[p + 0] = 12, g[p + 1] = 34, g[p + 2] = 56;
    g[p + 3] = 1;  // fix quality 7: work mode 1
    g[p + 4] = 7;
    g[p + 5] = 14, g[p + 6] = 14;
    g[p + 7] = 1;
    putf(g, p + 8, 1.5f);
    putf(g, p + 12, 1.0f);
    // With no card both total and free space are expected as 7.4, not as 0.
    putf(g, p + 16, 7.4f), putf(g, p + 20, 7.4f);
    memcpy(&g[p + 48], "internet.exa", 12);
    memcpy(&g[p + 60], "10.0.0.1", 8); // data link 3: the NTRIP server's caster
    put32(g, p + 80, 38400);
    g[p + 84] = 2102 & 0xFF, g[p + 85] = 2102 >> 8;
    // A battery at 99 is shown as 100, the same value event 47 carries; 50 passes unchanged.
    g[p + 89] = 100, g[p + 90] = 50;
    g[p + 91] = 3;
    g[p + 92] = 3;
    g[p + 93] = 1;
    g[p + 94] = 1;
    g[p + 95] = 1;
    memcpy(&g[p + 96], "4651250", 7);
    g[p + 104] = '0', g[p + 105] = '2', g[p + 106] = '1';
    g[p + 107] = 1;
    g[p + 108] = 1;
    g[p + 109] = 1;
    g[p + 110] = 1;
    putf(g, p + 112, 0.2f);
    g[p + 116] = 24;
    g[p + 117] = 1;
    // The signed error code travels as its 32-bit two's complement pattern, so -7 becomes F9 FF FF
    // FF.
    put32(g, p + 118, (uint32_t)-7);
    g[p + 123] = 1;
    // The update option 0x0102, low byte first.
    g[p + 124] = 0x02, g[p + 125] = 0x01;
    g[p + 126] = 3;
    g[p + 127] = 4;
    put32(g, 165, crc32(g.data(), 165));

    EXPECT_EQ(panel_pass(), g);
    // A panel pass raises its own shorter set of events. Event 46 is the data link, 3 here.
    const std::vector<std::pair<int, int>> events = {{44, 0}, {46, 3}, {47, 100}, {48, 50}, {58, 1}};
    EXPECT_EQ(rec->events, events);
}

// A card of 6900 MB is replaced by 7.4 for total and free alike, so its 100 MB free do not show,
// while 7000 MB is taken as it is. An interval of -128 must give 128.0, which does not fit the
// int8_t it comes from, so the sign has to be changed in a wider type. Work mode is 1 for fix
// quality 7 and 0 for the other qualities tried.
TEST_F(Panel, Message904Numbers)
{
    struct Case {
        const char *name;
        float utc, all, free_mb;
        int8_t interval;
        uint8_t quality;
        int hms[3];
        float total, avail, rec_s;
        uint8_t work_mode;
    };
    const Case cases[] = {
        {"no card, 5 per second", 123456.0f, 0, 0, 5, 7, {12, 34, 56}, 7.4f, 7.4f, 0.2f, 1},
        {"16 GB card, every 10 s", 5.0f, 16000, 12000, -10, 4, {0, 0, 5}, 16.0f, 12.0f, 10.0f, 0},
        {"6.9 GB reads as 7.4", 235959.0f, 6900, 100, 1, 1, {23, 59, 59}, 7.4f, 7.4f, 1.0f, 0},
        {"on change", 100.0f, 7000, 7000, -128, 0, {0, 1, 0}, 7.0f, 7.0f, 128.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_utc(c.utc);
        set_space(c.all, c.free_mb);
        set_rec1(c.interval, 0, 0);
        set_gga(c.quality, 9, 0.9f);
        std::vector<uint8_t> f = panel_pass();
        ASSERT_EQ(f.size(), (size_t)PANEL_FRAME_LEN);
        // Running the CRC over the frame with its own CRC included leaves zero, so the contents
        // need no second computation here.
        EXPECT_EQ(crc32(f.data(), PANEL_FRAME_LEN), 0u);
        EXPECT_EQ(f[28], c.hms[0]);
        EXPECT_EQ(f[29], c.hms[1]);
        EXPECT_EQ(f[30], c.hms[2]);
        EXPECT_EQ(f[31], c.work_mode);
        EXPECT_FLOAT_EQ(rdf(f, 28 + 16), c.total);
        EXPECT_FLOAT_EQ(rdf(f, 28 + 20), c.avail);
        EXPECT_FLOAT_EQ(rdf(f, 28 + 112), c.rec_s);
    }
}

// Without a SIM the modem's new value, 3, is ignored and the last signal of 20 stays, while the
// network byte drops to 0. With the SIM back, 99 means unknown and clears the signal instead of
// keeping it.
TEST_F(Panel, SignalIsKeptWithoutASimCard)
{
    Dev_Info.net_status = 1;
    plat_sim::modem_set_csq(20);
    std::vector<uint8_t> f = panel_pass();
    EXPECT_EQ(rd16(f, 28 + 86), 20);
    EXPECT_EQ(f[28 + 110], 1);
    set_sim(false);
    plat_sim::modem_set_csq(3);
    f = panel_pass();
    EXPECT_EQ(rd16(f, 28 + 86), 20);
    EXPECT_EQ(f[28 + 110], 0);
    set_sim(true);
    plat_sim::modem_set_csq(99); // unknown: no signal
    EXPECT_EQ(rd16(panel_pass(), 28 + 86), 0);
}

// The first row is the case that sends; each later row changes one condition from it, so a failing
// row names the condition that was missed.
TEST_F(Panel, Message904GoesOnlyToASelectedPanelOutsideTransfers)
{
    struct Case {
        const char *name;
        const char *model;
        UART2_SELECT sel;
        int flag;
        bool sent;
    };
    const Case cases[] = {
        {"panel selected", "S439", UART2_OLED, 0, true},
        {"line on the radio", "S439", UART2_RADIO, 0, false},
        {"panel transfer running", "S439", UART2_OLED, 1, false},
        {"PC tool on the bridge", "S439", UART2_OLED, 3, false},
        {"model without a panel", "S415", UART2_OLED, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_model(c.model);
        lemo_to_uhf_lcd = c.sel;
        UartCom1.lemo_updata_flag = c.flag;
        EXPECT_EQ(!panel_pass().empty(), c.sent);
    }
    // The last row leaves the flag at 0 already; this keeps later tests free of a pending transfer
    // if rows are added or reordered.
    UartCom1.lemo_updata_flag = 0;
}

/* ---------------- the line switch ---------------- */

TEST_F(Panel, LineSwitchWithAndWithoutAPanel)
{
    struct Case {
        const char *name;
        const char *model;
        UART2_SELECT choose;
        int transfor;
        int bridge_before;
        UART2_SELECT sel;
        uint8_t channel;
        int bridge;
        const char *pins;
    };
    const Case cases[] = {
        {"panel model, to the panel", "S439", UART2_OLED, -1, 1, UART2_OLED, 0, 1, "pin 20 0|pin 19 1"},
        {"panel model, to the radio with the bridge", "S439", UART2_RADIO, 1, 0, UART2_RADIO, 1, 1,
         "pin 19 0|pin 20 1"},
        {"panel model, to the panel, bridge off", "S439", UART2_OLED, 0, 1, UART2_OLED, 0, 0, "pin 20 0|pin 19 1"},
        {"no panel, to the panel: nothing", "S415", UART2_OLED, -1, 0, UART2_RADIO, 1, 0, ""},
        {"no panel, to the radio with the bridge", "S415", UART2_RADIO, 1, 0, UART2_RADIO, 1, 1, ""},
        {"no panel, to the panel, bridge on", "S415", UART2_OLED, 1, 0, UART2_RADIO, 1, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_model(c.model);
        // Line and stored channel both start on the radio, so a switch to the panel is visible and
        // a refused one leaves the radio values in place.
        lemo_to_uhf_lcd = UART2_RADIO;
        Uart2ConfigInfo u = {1, 0, 0};
        SetReceiverConfigParaToShareMemory(ENTRY_UART2_CONFIG, &u);
        UartCom1.lemo_to_uart2 = c.bridge_before;
        rec->calls.clear();
        Crale_Uart2Ctrl(c.choose, c.transfor);
        EXPECT_EQ(get_Uart2_state(), c.sel);
        EXPECT_EQ(channel_select(), c.channel);
        EXPECT_EQ(UartCom1.lemo_to_uart2, c.bridge);
        EXPECT_EQ(join(rec->calls), c.pins);
    }
    UartCom1.lemo_to_uart2 = 0;
}

/* ---------------- the panel's text commands ---------------- */

TEST_F(Panel, CommandsActOnlyFromAnIdentifiedPanel)
{
    struct Case {
        const char *name;
        UART2_SELECT sel;
        uint8_t lcd;
        const char *line;
        const char *calls;
    };
    const Case cases[] = {
        {"factory restore from the panel", UART2_OLED, LCD_DETECTED, "freset\r\n", "op 38"},
        {"factory restore in a radio line", UART2_RADIO, LCD_DETECTED, "$$xx freset\r\n", ""},
        {"card erase in a radio line", UART2_RADIO, LCD_DETECTED, "FORMATNANDFLASH\r\n", ""},
        {"panel not identified yet", UART2_OLED, LCD_EXIST, "freset\r\n", ""},
        {"card erase from the panel", UART2_OLED, LCD_DETECTED, "FORMATNANDFLASH\r\n", "format"},
        {"the first of the eight wins", UART2_OLED, LCD_DETECTED, "set static off freset\r\n",
         "unlog 1|op 26"},
        {"component versions", UART2_OLED, LCD_DETECTED, "log compversion\r\n", "cmpversion 2"},
        {"auto start off", UART2_OLED, LCD_DETECTED, "exit auto start\r\n", "op 61"},
        {"no command", UART2_OLED, LCD_DETECTED, "hello\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lemo_to_uhf_lcd = c.sel;
        Dev_Info.Lcd_status = c.lcd;
        Dev_Info.Radio_status = 0;
        rec->calls.clear();
        // The handler takes a writable buffer, so each case gets its own copy. The length passed
        // leaves out the string's terminator.
        std::string l = c.line;
        int r = HandlePanelCommand(&l[0], (int)l.size());
        EXPECT_EQ(join(rec->calls), c.calls);
        // The return value must agree with the effect: nonzero where calls are expected, zero
        // where the list is empty.
        EXPECT_EQ(r != 0, c.calls[0] != '\0');
    }
}

// The first word is seconds per sample. Below 1 it is stored as a rate, 0.5 becoming 2 per second;
// from 1 up it is stored negated, 5 becoming -5. The int8_t field sets the limits: 0.001 would
// need 1000 and 200 would need -200. With no words the default is 1 per second, no file length and
// no circular recording.
TEST_F(Panel, StaticOnSettingsAndRefusedWords)
{
    struct Case {
        const char *words;
        bool done;
        int8_t interval;
        float hours;
        uint8_t circular;
    };
    const Case cases[] = {
        {"", true, 1, 0, 0},
        {" 0.5 24 1", true, 2, 24, 1},
        {" 5 24 1", true, -5, 24, 1},
        {" 1 0 0", true, -1, 0, 0},
        {" 0 24 1", false, 0, 0, 0},      // a = 0 would divide by zero
        {" -2 24 1", false, 0, 0, 0},
        {" nan 24 1", false, 0, 0, 0},
        {" x 24 1", false, 0, 0, 0},
        {" 0.001 24 1", false, 0, 0, 0},  // 1000 a second does not fit
        {" 200 24 1", false, 0, 0, 0},
        {" 1 inf 1", false, 0, 0, 0},
        {" 1 24 7", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        // Interval 3 and 9 hours match none of the accepted results, so a refused command that
        // stored even one field would be noticed.
        set_rec1(3, 9.0f, 0);
        SetReceiverRecUsrState(1, 0);
        rec->calls.clear();
        std::string l = std::string("set static on") + c.words + "\r\n";
        EXPECT_EQ(HandlePanelCommand(&l[0], (int)l.size()) != 0, c.done);
        RecFileConfig r = rec1();
        if (c.done) {
            EXPECT_EQ(r.RecDSPara.EPH[0].Interval, c.interval);
            EXPECT_FLOAT_EQ(r.RecInterval, c.hours);
            EXPECT_EQ(r.RecCircular, c.circular);
            EXPECT_EQ(r.FileType, 1);
            EXPECT_EQ(r.RecDSPara.Switch.Enable, 1);
            EXPECT_EQ(GetReceiverRecUsrState(1), 1);
            EXPECT_EQ(join(rec->calls), "op 26|beep 300");
        } else {
            // A refusal is all or nothing: one bad word keeps the valid ones from being stored,
            // and recording does not start.
            EXPECT_EQ(r.RecDSPara.EPH[0].Interval, 3); // nothing stored
            EXPECT_FLOAT_EQ(r.RecInterval, 9.0f);
            EXPECT_EQ(GetReceiverRecUsrState(1), 0);
            EXPECT_TRUE(rec->calls.empty());
        }
    }
}

// Turning the relay on sets relay_flag to 1 and stores the setting, but sends the board nothing:
// rec->board is not cleared before the off command, and the off text is still all it holds.
// Turning it off while the radio is the data link also drops that link to 0, in the configuration
// and in bt.data_link together.
TEST_F(Panel, RelayAndRadioCommands)
{
    set_link(4);
    std::string on = "set turn on relay\r\n";
    EXPECT_NE(HandlePanelCommand(&on[0], (int)on.size()), 0);
    EXPECT_EQ(relay_flag, 1);
    EXPECT_EQ(relay_enable_cfg(), 1);
    EXPECT_EQ(join(rec->calls), "op 61|radio 1|save");

    rec->calls.clear();
    set_link(1);
    std::string off = "set turn off relay\r\n";
    EXPECT_NE(HandlePanelCommand(&off[0], (int)off.size()), 0);
    EXPECT_EQ(relay_enable_cfg(), 0);
    EXPECT_EQ(relay_flag, 0);
    EXPECT_EQ(GetDataLink(), 0);
    EXPECT_EQ(bt.data_link, 0);
    EXPECT_EQ(join(rec->board), "set relayrtcmv3 off com3\r\n");
    EXPECT_EQ(join(rec->calls), "op 61|save|radio 0|save");

    // Relay already off: nothing to do.
    rec->calls.clear();
    // Zero here means no action was needed, although the text is a known command.
    EXPECT_EQ(HandlePanelCommand(&off[0], (int)off.size()), 0);
    EXPECT_TRUE(rec->calls.empty());

    std::string radio_on = "set datalink radio on\r\n";
    EXPECT_NE(HandlePanelCommand(&radio_on[0], (int)radio_on.size()), 0);
    EXPECT_EQ(GetDataLink(), 1);
    EXPECT_EQ(bt.data_link, 1);
    rec->calls.clear();
    std::string radio_off = "set datalink radio off\r\n";
    // Switching the radio link off sets the link to 0 and powers the radio down before op 56 is
    // issued, and the order is checked.
    EXPECT_NE(HandlePanelCommand(&radio_off[0], (int)radio_off.size()), 0);
    EXPECT_EQ(GetDataLink(), 0);
    EXPECT_EQ(join(rec->calls), "radio 0|op 56");
}

/* ---------------- relay automatics ---------------- */

TEST_F(Panel, RelayStartsOnAFixAndStopsWhenTheLinkLeavesTheNetwork)
{
    set_link(4);
    set_gga(4, 12, 0.8f);
    set_relay_enable_cfg(1);
    set_work_mode(ROVER_MODE);
    panel_pass();
    EXPECT_EQ(relay_flag, 2);
    EXPECT_EQ(join(rec->board), "set relayrtcmv3 on com3\r\n");
    EXPECT_EQ(join(rec->calls), "cancel station");
    EXPECT_EQ(panel_pass()[28 + 111], 2);
    // The second pass sees the relay already running and must not send the board command again.
    EXPECT_EQ(rec->board.size(), 1u); // once
    rec->calls.clear();
    rec->board.clear();
    // Moving the link from 4 to 1 ends the relay and also clears the stored setting, so the next
    // pass does not start it again.
    set_link(1);
    panel_pass();
    EXPECT_EQ(relay_flag, 0);
    EXPECT_EQ(relay_enable_cfg(), 0);
    EXPECT_EQ(join(rec->board), "set relayrtcmv3 off com3\r\n");
    EXPECT_EQ(join(rec->calls), "radio 0|save");
}

/* ---------------- the once-a-second step and the transfers ---------------- */

TEST_F(Panel, HostFrameGoesToTheBoardUnlessItIsBeingUpdated)
{
    DISPLAY_M904_Func();
    ASSERT_EQ(rec->host.size(), 1u);
    EXPECT_EQ(rec->host[0].size(), (size_t)HOST_FRAME_LEN);
    EXPECT_EQ(rec->host[0][0], 0xB7);
    set_update_module(UPDATEOP_GNSS);
    DISPLAY_M904_Func();
    EXPECT_EQ(rec->host.size(), 1u);
}

// One step makes at most one transfer attempt. A failure leaves the flag set for another pass
// until the limit, three for the panel and six for the radio; -2, no image, ends the radio's
// attempts at once. The result is 1 for success and also for an update that was not scheduled, and
// 2 for failure.
TEST_F(Panel, TransferStepsAgainstScriptedResults)
{
    struct Case {
        const char *name;
        int flag;
        bool scheduled;
        std::vector<int> results;
        int passes;             // passes until the flag returns to 0
        unsigned char succ;     // lcd_update_succ or radio_update_succ then
        int transfers;
    };
    const Case cases[] = {
        {"panel not scheduled: skipped", 1, false, {}, 1, 1, 0},
        {"panel success", 1, true, {0}, 1, 1, 1},
        {"panel fails three times", 1, true, {-1, -1, -1}, 3, 2, 3},
        {"panel fails twice, then succeeds", 1, true, {-1, -1, 0}, 3, 1, 3},
        {"radio not scheduled: skipped", 2, false, {}, 1, 1, 0},
        {"radio success", 2, true, {0}, 1, 1, 1},
        {"radio fails six times", 2, true, {-1, -1, -1, -1, -1, -1}, 6, 2, 6},
        {"radio without an image", 2, true, {-1, -2}, 2, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dev_Info.Radio_status = Radio_DETECTED;
        uint32_t zero = 0;
        // Update options are bits in shared memory, so those left by the previous case are cleared
        // before this one schedules its own.
        SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &zero);
        const UPDATE_OPTION opt = c.flag == 1 ? UPDATEOP_LCD : UPDATEOP_RADIO;
        if (c.scheduled)
            set_update_module(opt);
        (c.flag == 1 ? rec->panel_results : rec->radio_results) = c.results;
        rec->calls.clear();
        rec->answer_after = 3; // the panel answers its third handshake
        rec->handshakes = 0;
        lcd_update_succ = radio_update_succ = 0;
        // Failures are counted across passes; starting at 0 gives each case its full number of
        // attempts.
        uart2_transfer_failures = 0;
        UartCom1.lemo_updata_flag = c.flag;
        lemo_to_uhf_lcd = UART2_RADIO;
        int passes = 0;
        // Ten passes exceed the longest case, six, so a flag that never clears fails the count
        // below instead of hanging the test.
        while (UartCom1.lemo_updata_flag != 0 && passes < 10) {
            DISPLAY_M904_Func();
            passes++;
            if (UartCom1.lemo_updata_flag != 0) {
                // The result stays 0 while attempts remain; a waiting caller would otherwise take
                // an early failure for the final one.
                EXPECT_EQ(c.flag == 1 ? lcd_update_succ : radio_update_succ, 0);
            }
        }
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(c.flag == 1 ? lcd_update_succ : radio_update_succ, c.succ);
        int transfers = 0;
        for (auto &s : rec->calls)
            transfers += s == "panel transfer" || s == "radio transfer";
        EXPECT_EQ(transfers, c.transfers);
        if (c.transfers > 0) {
            // Success is recorded under the option eight above the scheduled one, and it must be
            // absent after a failure.
            EXPECT_EQ(!!is_update((UPDATE_OPTION)(opt + 8)), c.succ == 1);
            EXPECT_EQ(get_Uart2_state(), UART2_OLED); // left on the panel
        }
    }
}

// Without an answer the handshake gives up after 301 tries, and the transfer is still attempted
// and takes its scripted -1. One failure is below the limit of three, so the flag stays at 1.
TEST_F(Panel, UnansweredPanelHandshakeStillEndsEachAttempt)
{
    set_update_module(UPDATEOP_LCD);
    rec->panel_results = {-1};
    rec->answer_after = -1; // never answers
    UartCom1.lemo_updata_flag = 1;
    DISPLAY_M904_Func();
    EXPECT_EQ(rec->handshakes, 301);
    EXPECT_EQ(rec->lcd_pulses, 4); // before the first handshake and at 100, 200, 300
    EXPECT_EQ(UartCom1.lemo_updata_flag, 1); // tried again next pass
    // Two attempts would still be due; clearing the flag keeps them out of the next test.
    UartCom1.lemo_updata_flag = 0;
}

// The step raises the flag and waits while the second thread performs the transfers. The first
// attempt fails and the second succeeds, so the wait must span both passes. The old result of 2
// must be cleared before waiting, or the step would return it at once.
TEST_F(Panel, UpdateSequenceHandsTheRadioToTheUart2Thread)
{
    set_update_module(UPDATEOP_RADIO);
    Dev_Info.Radio_status = Radio_DETECTED;
    rec->radio_results = {-1, 0};
    radio_update_succ = 2; // an earlier update's result is not this one's
    // Atomic because this thread writes it while the worker reads it.
    std::atomic<bool> stop{false};
    std::thread uart2([&] {
        while (!stop) {
            if (UartCom1.lemo_updata_flag != 0)
                DISPLAY_M904_Func();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(uart2_radio_update_step(), 1);
    // The worker is stopped after the step returns, since the step depends on it to finish, and
    // joined before the test ends because it uses this function's locals.
    stop = true;
    uart2.join();
    EXPECT_EQ(UartCom1.lemo_updata_flag, 0);
}
