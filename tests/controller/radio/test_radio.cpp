// The radio's frame checks, the channel frame, the identification of radio
// and panel, the update handshakes, the routing of the radio's answers and the
// line assembler.
#include "radio_fixture.h"

#include <memory>

#include "controller/uart2.h"
#include "core/keyled.h"

namespace {

// The frame copied to a buffer of exactly its size, so that a read past it is
// caught by AddressSanitizer.
int decode_exact(const std::string &f, int kind)
{
    std::unique_ptr<char[]> b(new char[f.size()]);
    memcpy(b.get(), f.data(), f.size());
    return DecodeRadioMessage(b.get(), (int)f.size(), kind);
}

std::string data(size_t n, char c = '5')
{
    return std::string(n, c);
}

} // namespace

TEST_F(RadioTest, FrameChecksByKindRefuseBadXorAndTruncatedFrames)
{
    const struct {
        const char *what;
        std::string frame;
        int kind;
    } rows[] = {
        {"RS, one data byte", radio_frame("RS", 0x1B, data(1)), MSG_$$_RS},
        {"RS 0xB1, eight data bytes", radio_frame("RS", 0xB1, "46312502"), MSG_$$_RS},
        {"RC", radio_frame("RC", 0x01, ""), MSG_$$_RC},
        {"SR", radio_frame("SR", 0x01, data(1)), MSG_$$_SR},
        {"SW", radio_frame("SW", 0x01, "4631250121"), MSG_$$_SW},
        {"RI", radio_frame("RI", 0x01, data(64)), MSG_$$_RI},
        {"RSII", radio_frame("RS", 0x02, data(9)), MSG_$$_RSII},
        {"RA", radio_frame("RA", 0x1B, ""), MSG_$$_RA},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_NE(decode_exact(r.frame, r.kind), 0);
        std::string bad = r.frame;
        bad[bad.size() - 3] ^= 0x40; // the check byte
        EXPECT_EQ(decode_exact(bad, r.kind), 0);
        // Cut before the check byte, and down to the bare type.
        for (size_t cut : {r.frame.size() - 3, (size_t)4})
            EXPECT_EQ(decode_exact(r.frame.substr(0, cut), r.kind), 0) << cut;
    }
    // The RS check follows the frame's own length: eight data bytes with a
    // check over the first byte only is refused.
    std::string rs = radio_frame("RS", 0xB1, "46312502");
    uint8_t x = 0;
    for (int i = 2; i <= 6; i++)
        x ^= (uint8_t)rs[i];
    rs[7] = (char)x;
    EXPECT_EQ(decode_exact(rs, MSG_$$_RS), 0);
    // Channel and read frames carry no check; a channel frame must hold its settings.
    EXPECT_NE(decode_exact("$$0000A4631250121*44\r\n", MSG_$$_00), 0);
    EXPECT_EQ(decode_exact("$$0000A46312", MSG_$$_00), 0);
    EXPECT_NE(decode_exact("$$0011\r\n", MSG_$$_READ), 0);
    EXPECT_EQ(decode_exact(radio_frame("RD", 0x01, ""), MSG_$$_RD), 0);
    EXPECT_EQ(decode_exact(radio_frame("SR", 0x01, data(1)), 42), 0);
}

TEST_F(RadioTest, ChannelFrameAndSendConfig2Radio)
{
    set_radio("4631250", '1', '2', '1');
    RadioMsg r = radio();
    char out[32];
    EXPECT_EQ(BuildRadioChannelFrame(&r, out), 20);
    EXPECT_STREQ(out, "$$0000A4631250121*44");

    SendConfig2Radio();
    EXPECT_EQ(rec.power, std::vector<int>{1});
    EXPECT_EQ(rec.uart2, std::vector<std::string>{"radio:$$0000A4631250121*44"});
}

TEST_F(RadioTest, FirmwareLevelSetsFeaturesAndLevel)
{
    const struct {
        const char *line;
        uint8_t relay, modulation, level;
        const char *text;
    } rows[] = {
        {"Version:2.0.6\r\n", 1, 0, RADIO_V205, "V2.0.6"},
        {"Version:2.1.3\r\n", 1, 1, RADIO_V213, "V2.1.3"},
        {"Version:2.0.9\r\n", 1, 1, RADIO_V207, "V2.0.9"},
        {"Version:1.9.9\r\n", 0, 0, 7, "V1.9.9"}, // the level is left as it was
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        radioVersionNum = 7;
        rec.saves = 0;
        RadioUpdateStatus = RADIO_UPDATING;
        line(r.line);
        EXPECT_EQ(GetRadioRelayFeature(), r.relay);
        EXPECT_EQ(GetRadioModulationSchemeFeature(), r.modulation);
        EXPECT_EQ(radioVersionNum, r.level);
        EXPECT_STREQ(radio_version_text, r.text);
        EXPECT_EQ(RadioUpdateStatus, RADIO_UPDATE_SUCCESS);
        EXPECT_GE(rec.saves, 2); // each feature is saved
    }
    // A boot loader's level identifies nothing.
    radioVersionNum = 0;
    line("Boot_Version:2.1.3\r\n");
    EXPECT_EQ(radioVersionNum, 0);
}

TEST_F(RadioTest, BoardTypeNamesTheModelAndEndsIdentification)
{
    const struct {
        const char *model;
        int type; // -1 none
        const char *suffix;
    } rows[] = {
        {"PelkoG 3", RADIO_TYPE_PelkoG, "(PelkoG)"}, {"PelkoE", RADIO_TYPE_PelkoG, "(PelkoE)"},
        {"Pelko3", RADIO_TYPE_Pelko3, "(Pelko3)"},   {"PelkoL", RADIO_TYPE_PelkoL, "(PelkoL)"},
        {"Pelko", RADIO_TYPE_Pelko, "(Pelko)"},      {"NuskG", RADIO_TYPE_NuskG, "(NuskG)"},
        {"Nusk", RADIO_TYPE_Nusk, "(Nusk)"},         {"Other", -1, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.model);
        Dev_Info.Radio_status = Radio_EXIST;
        SetRadioType(99);
        rec.switches.clear();
        line("Version:2.1.3\r\n");
        line(std::string("Board Type: ") + r.model + "\r\n");
        EXPECT_EQ(GetRadioType(), r.type < 0 ? 99 : r.type);
        char rdv[64] = {};
        GetReceiverConfigParaFromShareMemory(ENTRY_RDV, rdv);
        EXPECT_EQ(std::string(rdv), std::string("V2.1.3") + r.suffix);
        EXPECT_EQ(DevCheckRadio(), Radio_DETECTED);
        ASSERT_FALSE(rec.switches.empty());
        EXPECT_EQ(rec.switches.back(), std::make_pair((int)UART2_OLED, -1));
    }
    // Once identified, a further "Board Type:" line changes nothing.
    SetRadioType(99);
    line("Board Type: Nusk\r\n");
    EXPECT_EQ(GetRadioType(), 99);
}

TEST_F(RadioTest, ProtocolFeaturesByRadioType)
{
    const struct {
        int type;
        uint8_t level, modulation;
        uint32_t common, custom;
    } rows[] = {
        {RADIO_TYPE_Nusk, 0, 0, 0x1E, 0},       {RADIO_TYPE_NuskG, 0, 0, 0x1E, 0},
        {RADIO_TYPE_HX, 0, 0, 0x1E, 0x3F},      {RADIO_TYPE_Pelko, RADIO_V205, 0, 0x01, 0},
        {RADIO_TYPE_PelkoL, RADIO_V207, 1, 0x1F, 0}, {RADIO_TYPE_Pelko3, RADIO_V213, 1, 0x3F, 0},
        {RADIO_TYPE_PelkoG, RADIO_V213, 0, 0x21, 0}, {9, RADIO_V213, 1, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        SetRadioType((uint8_t)r.type);
        SetRadioModulationSchemeFeature(r.modulation);
        radioVersionNum = r.level;
        uint32_t common = 0, custom = 0;
        GetRadioProtocolFeature(&common, &custom);
        EXPECT_EQ(common, r.common);
        EXPECT_EQ(custom, r.custom);
    }
}

TEST_F(RadioTest, PanelVersionIdentifiesThePanelAndAsksTheRadio)
{
    Dev_Info.Lcd_status = LCD_EXIST;
    line("LCD VERSION:v1.2.3a-lcd\r\n");
    EXPECT_EQ(DevCheckLcd(), LCD_DETECTED);
    char dpv[64] = {};
    GetReceiverConfigParaFromShareMemory(ENTRY_DPV, dpv);
    EXPECT_EQ(std::string(dpv), "V1.2.3a-lcd\r\n");
    EXPECT_EQ(rec.pin, std::vector<int>{1});
    EXPECT_EQ(rec.uart2,
              (std::vector<std::string>{"radio:$$01log radioinfo\r\n", "radio:$$01SET COM3 OUTPUT\r\n"}));
    // A version line cut right after its marker is still taken, without a read past it.
    Dev_Info.Lcd_status = LCD_EXIST;
    std::string cut = "VERSION:";
    std::unique_ptr<char[]> b(new char[cut.size()]);
    memcpy(b.get(), cut.data(), cut.size());
    HandleRadioMsg(b.get(), (int)cut.size());
    EXPECT_EQ(DevCheckLcd(), LCD_DETECTED);
}

TEST_F(RadioTest, UpdateHandshakeAnswers)
{
    UartCom1.lemo_updata_flag = 2;
    const struct {
        std::string id;
        uint8_t module;
    } ids[] = {{Nusk_ID, UPDATE_Nusk},     {Pelko_ID, UPDATE_Pelko},        {Nusk_ID_GD, UPDATE_Nusk_GD},
               {Pelko_ID_GD, UPDATE_Pelko_GD}, {PelkoE_ID, UPDATE_Pelko_GD}, {Pelko3_ID, UPDATE_Pelko3},
               {"XXXX", UPDATE_Pelko_L}};
    for (const auto &r : ids) {
        start_flag = 0;
        line("$$SS\x11" + r.id + "\r\n");
        EXPECT_EQ(start_flag, r.module) << r.id;
    }
    line("$$SX\x11\x00\r\n");
    EXPECT_EQ(ack_update, 0);

    // Panel transfer: the handshake is answered without the write lock, then
    // "$$AT" and the acknowledged index.
    UartCom1.lemo_updata_flag = 1;
    start_flag = 0;
    line("$$SS\x18\r\n");
    EXPECT_EQ(rec.uart2_nolock, std::vector<std::string>{std::string("$$AT\x18\x00\x0D\x0D\x0A", 9)});
    line("$$AT\x18\x00\r\n");
    EXPECT_EQ(start_flag, UPDATE_Bresk_LCD);
    line(std::string("$$SX\x11\x85\x2A\x01\x00\x00\r\n", 12));
    EXPECT_EQ(ack_update, 0x12A);
    // Cut before its four bytes: dropped.
    ack_update = -1;
    std::string sx("$$SX\x11\x85\x2A", 7);
    std::unique_ptr<char[]> b(new char[sx.size()]);
    memcpy(b.get(), sx.data(), sx.size());
    HandleRadioMsg(b.get(), (int)sx.size());
    EXPECT_EQ(ack_update, -1);
}

TEST_F(RadioTest, UpdateEndReachesTheMaintenancePortOnce)
{
    const std::string done("$$SX\x11\x85\0\0\0\0\0\r\n", 13);
    const std::string sc = "$$SC\x11\x00\r\n";
    for (int bridged : {0, 1}) {
        SCOPED_TRACE(bridged);
        rec.com1.clear();
        rec.switches.clear();
        UartCom1.lemo_updata_flag = 2;
        UartCom1.lemo_to_uart2 = bridged;
        finish = 0;
        line(sc);
        EXPECT_EQ(finish, 1);
        EXPECT_EQ(rec.com1, bridged ? (std::vector<std::string>{sc, done}) : (std::vector<std::string>{done}));
        EXPECT_EQ(rec.switches, (std::vector<std::pair<int, int>>{{UART2_OLED, 0}}));
    }
    // Bridged, every other line is copied as received.
    rec.com1.clear();
    UartCom1.lemo_to_uart2 = 1;
    line("hello\r\n");
    EXPECT_EQ(rec.com1, std::vector<std::string>{"hello\r\n"});
}

TEST_F(RadioTest, ConfirmationGoesToTheWaitingController)
{
    const std::string sr = radio_frame("SR", 0x01, std::string(1, '\0'));
    bt_to_radio_wait_ans = 1;
    radio_$$00_timer = 1234;
    // A confirmation with a wrong check byte is ignored.
    std::string bad = sr;
    bad[7] ^= 1;
    line(bad);
    EXPECT_TRUE(rec.ctrl.empty());
    EXPECT_EQ(radio_$$00_timer, 1234u);

    line("\x01" + sr);
    EXPECT_EQ(rec.ctrl, (std::vector<std::string>{"event 50:4", sr, "event 50:1"}));
    EXPECT_EQ(radio_$$00_timer, 0u);
    EXPECT_EQ(bt_to_radio_wait_ans, 0);
    EXPECT_EQ(rec.switches, (std::vector<std::pair<int, int>>{{UART2_OLED, -1}}));

    // While the PC tool waits, UART2 stays on the radio and the controller
    // gets nothing.
    rec.ctrl.clear();
    rec.switches.clear();
    bt_to_radio_wait_ans = 4;
    line(sr);
    EXPECT_EQ(rec.ctrl, std::vector<std::string>{"event 50:4"});
    EXPECT_TRUE(rec.switches.empty());
    EXPECT_EQ(bt_to_radio_wait_ans, 4);
}

TEST_F(RadioTest, PanelRequestConfirmedMakesABaseOrARover)
{
    // The panel asks for base mode on a channel: stored (not saved) and
    // forwarded to the radio.
    const std::string req = "$$0000A4501250021*45\r\n";
    line(req);
    EXPECT_EQ(bt_to_radio_wait_ans, 2);
    EXPECT_EQ(std::string(radio().frequency_buf, 7), "4501250");
    EXPECT_EQ(radio().Workmode, '0');
    EXPECT_EQ(rec.saves, 0);
    EXPECT_EQ(rec.uart2, std::vector<std::string>{"radio:" + req});
    EXPECT_EQ(rec.power, std::vector<int>{1});

    const std::string sr = radio_frame("SR", 0x01, std::string(1, '\0'));
    line(sr);
    EXPECT_EQ(rec.uart2.back(), "panel:" + sr);
    EXPECT_EQ(rec.ctrl, (std::vector<std::string>{"event 50:4", "event 50:1"}));
    EXPECT_EQ(rec.board, (std::vector<std::string>{
                             "unlogall com3\r\n", "log com3 rtcm1074b ontime 3.00\r\n",
                             "log com3 rtcm1084b ontime 3.00 2\r\n", "log com3 rtcm1124b ontime 3.00 1\r\n",
                             "log com3 rtcm1094b ontime 3.00 1\r\n", "log com3 rtcm1005b ontime 3.00 2\r\n",
                             "log com3 rtcm1033b ontime 3.00 2\r\n", "log com3 rtcm1114b ontime 3.00\r\n",
                             "log com3 rtcm1230b ontime 10.00\r\n"}));
    EXPECT_EQ(rec.board_saves, 1);
    EXPECT_EQ(rec.saves, 1);
    uint8_t mode = 0;
    GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
    EXPECT_EQ(mode, STATION_MODE);
    EXPECT_EQ(radio().RadioDSPara.Switch.Enable, 1); // the radio's base stream

    // With the panel's relay asked for, the relay is switched on instead.
    rec.board.clear();
    relay_flag = 1;
    line(req);
    line(sr);
    EXPECT_EQ(relay_flag, 2);
    EXPECT_TRUE(rec.board.empty());

    // A rover: the radio operation is posted.
    line("$$0000A4501250121*44\r\n");
    line(sr);
    Operate op;
    ASSERT_EQ(GetMonitorOperate(&op), 0);
    EXPECT_EQ(op.OperateEntry, ENTRY_RADIO_OP);
    EXPECT_EQ(op.OperateState, (int8_t)OP_EXE);

    // A panel request too short to hold its settings is dropped.
    rec.uart2.clear();
    bt_to_radio_wait_ans = 0;
    line("$$0000A45\r\n");
    EXPECT_TRUE(rec.uart2.empty());
    EXPECT_EQ(bt_to_radio_wait_ans, 0);
}

TEST_F(RadioTest, SettingsAnswersAreStoredOrRouted)
{
    set_radio("4000000", '1', '0', '0');
    // "$$SW": stored and saved; to the controller when it waits.
    bt_to_radio_wait_ans = 1;
    const std::string sw = radio_frame("SW", 0x01, "4631250021");
    std::string bad = sw;
    bad[16] ^= 1;
    line(bad);
    EXPECT_EQ(std::string(radio().frequency_buf, 7), "4000000");
    EXPECT_EQ(rec.saves, 0);
    line(sw);
    EXPECT_EQ(std::string(radio().frequency_buf, 7), "4631250");
    EXPECT_EQ(radio().Workmode, '0');
    EXPECT_EQ(radio().Protocol, '2');
    EXPECT_EQ(radio().RadioPower, '1');
    EXPECT_EQ(rec.saves, 1);
    EXPECT_EQ(rec.ctrl, std::vector<std::string>{sw});

    // "$$RI": the same four settings.
    std::string info = "4700000130";
    info.resize(64, ' ');
    line(radio_frame("RI", 0x01, info));
    EXPECT_EQ(std::string(radio().frequency_buf, 7), "4700000");
    EXPECT_EQ(radio().RadioPower, '0');

    // "$$RS" 0xB1 for the panel: frequency and protocol from its eight bytes.
    bt_to_radio_wait_ans = 2;
    line(radio_frame("RS", 0xB1, "45500004"));
    EXPECT_EQ(std::string(radio().frequency_buf, 7), "4550000");
    EXPECT_EQ(radio().Protocol, '4');
    EXPECT_EQ(bt_to_radio_wait_ans, 2);
    // ... for the controller: passed on.
    rec.ctrl.clear();
    bt_to_radio_wait_ans = 1;
    const std::string rs = radio_frame("RS", 0xB1, "46000001");
    line(rs);
    EXPECT_EQ(rec.ctrl, std::vector<std::string>{rs});
    // The panel's own "$$RS" request goes to the radio.
    rec.uart2.clear();
    const std::string ask = radio_frame("RS", 0x1B, "1");
    line(ask);
    EXPECT_EQ(rec.uart2, std::vector<std::string>{"radio:" + ask});
    EXPECT_EQ(bt_to_radio_wait_ans, 2);
}

TEST_F(RadioTest, AssemblerCutsLinesAtCrLf)
{
    RadioLineAssembler a = {};
    auto feed = [&](const std::string &s) {
        for (unsigned char c : s)
            Radio_Assemble_Byte(&a, c);
    };
    // Zero bytes ahead of a line are skipped; a lone LF does not end it.
    bt_to_radio_wait_ans = 1;
    const std::string sw = radio_frame("SW", 0x01, "46312501\n1");
    feed(std::string("\0\0", 2) + sw.substr(0, 9));
    EXPECT_TRUE(rec.ctrl.empty());
    feed(sw.substr(9));
    EXPECT_EQ(rec.ctrl, std::vector<std::string>{sw});

    // 2048 bytes without a line end are dropped; the next line is whole.
    rec.ctrl.clear();
    bt_to_radio_wait_ans = 1;
    feed(std::string(RADIO_LINE_MAX, 'x'));
    EXPECT_EQ(a.len, 0);
    feed(sw);
    EXPECT_EQ(rec.ctrl, std::vector<std::string>{sw});
}

// A whole read cut into its lines, each handed to the line handler.
TEST_F(RadioTest, WholeReadCutIntoLines)
{
    UartInfo u;
    memset(&u, 0, sizeof(u));
    bt_to_radio_wait_ans = 1;
    const std::string sw = radio_frame("SW", 0x01, "46312501\n1");
    const std::string read = "first\r\n" + sw + "tail without end";
    memcpy(u.s_buf, read.data(), read.size());
    EXPECT_EQ(COM2_ReadHandle_Func(&u, (int)read.size()), 2);
    EXPECT_EQ(rec.panel_lines, 2);
    EXPECT_EQ(rec.ctrl, std::vector<std::string>{sw});
    EXPECT_EQ(COM2_ReadHandle_Func(&u, 0), 0);
    EXPECT_EQ(COM2_ReadHandle_Func(nullptr, 5), 0);
}

TEST_F(RadioTest, HandlePassTakesTheRingByteByByte)
{
    UartInfo *u = new UartInfo;
    Init_UartInfo(u);
    const std::string sw = radio_frame("SW", 0x01, "4631250121");
    memcpy(u->r_buf, sw.data(), sw.size());
    u->w_index = (uint32_t)sw.size();
    RadioLineAssembler a = {};
    bt_to_radio_wait_ans = 1;
    int taken = 0;
    while (Radio_Handle_Pass(u, &a))
        taken++;
    EXPECT_EQ(taken, (int)sw.size());
    EXPECT_EQ(rec.ctrl, std::vector<std::string>{sw});
    delete u;
}
