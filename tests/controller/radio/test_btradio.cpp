// The controller's radio, UART2 and port-routing commands, through the
// interpreter: what reaches UART2 and the maintenance port, the routing line,
// the expander pins, the stored settings, and whether the line also goes to
// the board.
#include "radio_fixture.h"

#include "controller/btcmd.h"
#include "core/startup.h"
#include "ql_gpio.h"
#include "core/tca6424.h"

#include <unistd.h>

namespace {

// Kept outside the fixture because the call table takes a plain function, which has no access to a
// test object. SetUp() puts it back to 0.
uint8_t relay_fea;
uint8_t fake_relay_feature(void) { return relay_fea; }

} // namespace

// Sends controller lines through HandleBtMessagePara and reads the effects from the recorder of
// RadioTest, the simulated pins and the stored settings.
class BtRadioTest : public RadioTest {
protected:
    void SetUp() override
    {
        RadioTest::SetUp();
        // The reset comes before the pin is set up, so every test starts with the routing line as
        // a low output.
        plat_sim::reset();
        Ql_GPIO_Init(PINNAME_PCM_CLK, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
        i2c_file = 3;
        // The tests read the simulated expander at this same address, 0x22.
        io_extend_chip_addr = 0x22;
        DevTypeNum = 2;
        relay_fea = 0;
        // The defaults go in first and the fakes over them; the other way round the fakes would be
        // lost. Calls not replaced below keep their default.
        BtCmd_Calls_Default();
        btcmd_calls.write_board = rf_board;
        btcmd_calls.send_bt = rf_bt;
        btcmd_calls.send_event = rf_event;
        btcmd_calls.radio_ctrl = rf_power;
        btcmd_calls.radio_relay_feature = fake_relay_feature;
    }
    void TearDown() override
    {
        // The fakes record through a pointer into this fixture, so they must be out of the table
        // before the object goes away.
        BtCmd_Calls_Default();
        RadioTest::TearDown();
    }
    // Runs one controller line; true when it was acknowledged.
    bool cmd(const std::string &text)
    {
        // Only these two lists start afresh for each line. UART2 writes, switches, port output and
        // saves pile up over a test, so a test clears them itself where it counts them.
        rec.ctrl.clear();
        rec.board.clear();
        std::string buf = text;
        HandleBtMessagePara(&buf[0], (int)buf.size());
        // Only the last message to the controller is looked at, so status events sent earlier
        // don't hide the acknowledgement.
        return !rec.ctrl.empty() && rec.ctrl.back().find("OK!") != std::string::npos;
    }
    // Compares the whole line including CR LF, so a shortened or altered copy doesn't count as
    // passed on.
    bool to_board(const std::string &text)
    {
        for (const std::string &b : rec.board)
            if (b == text)
                return true;
        return false;
    }
    // Matches part of a write but returns it whole, with the "radio:" or "panel:" prefix that
    // tells which device UART2 was switched to.
    std::vector<std::string> uart2_of(const std::string &text)
    {
        std::vector<std::string> o;
        for (const std::string &w : rec.uart2)
            if (w.find(text) != std::string::npos)
                o.push_back(w);
        return o;
    }
};

// The rows depend on their order, because the routing line keeps its level from one to the next.
// For "com1" the level seen at the switch is 1, left by the first row, and it ends at 0, so the
// line changes after the switch. For "do20" it starts at 0 and is already 1 at the switch, so it
// changes before.
TEST_F(BtRadioTest, ConnectorRoutingEntries)
{
    const struct {
        const char *line;
        int route;
        std::pair<int, int> sw; // UART2 selection, bridge
        int route_at_switch;    // set before (the new level) or after (the old one)
        bool board;
        int update_flag;        // lemo_updata_flag afterwards
    } rows[] = {
        {"tst connect lemo uhfcmd\r\n", 1, {UART2_RADIO, 1}, 1, true, 0},
        {"tst connect lemo com1\r\n", 0, {UART2_OLED, 0}, 1, false, 7},
        {"tst connect lemo do20\r\n", 1, {UART2_OLED, 0}, 1, false, 7},
        {"tst connect lemo lcd\r\n", 1, {UART2_OLED, 1}, 1, true, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        rec.switches.clear();
        rec.route_at_switch.clear();
        // 7 is a marker: 0 afterwards shows that the command cleared the flag, 7 that it left it
        // alone.
        UartCom1.lemo_updata_flag = 7;
        EXPECT_TRUE(cmd(r.line));
        EXPECT_EQ(plat_sim::gpio_level(PINNAME_PCM_CLK), r.route);
        EXPECT_EQ(rec.switches, (std::vector<std::pair<int, int>>{r.sw}));
        EXPECT_EQ(rec.route_at_switch, std::vector<int>{r.route_at_switch});
        EXPECT_EQ(to_board(r.line), r.board);
        EXPECT_EQ(UartCom1.lemo_updata_flag, r.update_flag);
    }
}

TEST_F(BtRadioTest, RepeatModeNeedsTheRelayFeature)
{
    // The feature value doubles as the expected result. With 0 the status stays 0, nothing is
    // saved and the line goes on to the board; with 1 the status becomes 1, there is one save and
    // the board gets nothing. The maintenance port gets the line both times.
    for (uint8_t fea : {0, 1}) {
        SCOPED_TRACE((int)fea);
        relay_fea = fea;
        SetRadioRelayStatus(0);
        rec.com1.clear();
        // Zeroed after the status is set, so only saves made by the command are counted.
        rec.saves = 0;
        EXPECT_TRUE(cmd("$$01set repet mode\r\n"));
        EXPECT_EQ(rec.com1, std::vector<std::string>{"$$01set repet mode\r\n"});
        EXPECT_EQ(GetRadioRelayStatus(), fea);
        EXPECT_EQ(rec.saves, fea); // the status is saved
        EXPECT_EQ(to_board("$$01set repet mode\r\n"), fea == 0);
        EXPECT_EQ(plat_sim::gpio_level(PINNAME_PCM_CLK), 0);
    }
    rec.com1.clear();
    // The loop ended with the feature present and the status at 1, so the 0 below is a real
    // change.
    EXPECT_TRUE(cmd("$$01cancel repet mode\r\n"));
    EXPECT_EQ(rec.com1, std::vector<std::string>{"$$01cancel repet mode\r\n"});
    EXPECT_EQ(GetRadioRelayStatus(), 0);
}

TEST_F(BtRadioTest, AirRateAndModulationWrites)
{
    const std::string airbt = "$$01set airbt 19200\r\n";
    EXPECT_TRUE(cmd(airbt));
    // The rate line goes out three times, each while UART2 is on the radio; the switches below
    // show it handed back to the panel afterwards.
    EXPECT_EQ(uart2_of("airbt"), std::vector<std::string>(3, "radio:" + airbt));
    EXPECT_EQ(rec.switches, (std::vector<std::pair<int, int>>{{UART2_RADIO, 1}, {UART2_OLED, -1}}));
    EXPECT_TRUE(to_board(airbt)); // no relay feature

    rec.uart2.clear();
    rec.switches.clear();
    EXPECT_TRUE(cmd("$$01set lora 2\r\n"));
    // The number in "set lora 2" is not passed on: the radio gets one fixed upper-case text, six
    // times, with the radio selected twice.
    EXPECT_EQ(rec.uart2, std::vector<std::string>(6, "radio:$$01SET LORA\r\n"));
    EXPECT_EQ(rec.switches,
              (std::vector<std::pair<int, int>>{{UART2_RADIO, 1}, {UART2_RADIO, 1}, {UART2_OLED, -1}}));
    EXPECT_TRUE(rec.board.empty());

    rec.uart2.clear();
    EXPECT_TRUE(cmd("$$01SET FSK\r\n"));
    EXPECT_EQ(rec.uart2, std::vector<std::string>(6, "radio:$$01SET FSK\r\n"));

    rec.uart2.clear();
    EXPECT_TRUE(cmd("com3 auto auto on\r\n"));
    // Written to whatever device UART2 is switched to (the panel, after the
    // commands above).
    EXPECT_EQ(rec.uart2, std::vector<std::string>{"panel:$$01set com3 output\r\n"});
    EXPECT_TRUE(to_board("com3 auto auto on\r\n"));
    rec.uart2.clear();
    // Acknowledged like the com3 line, but nothing goes to UART2 or to the board.
    EXPECT_TRUE(cmd("com2 auto auto on\r\n"));
    EXPECT_TRUE(rec.uart2.empty());
    EXPECT_TRUE(rec.board.empty());
}

TEST_F(BtRadioTest, RadioFramesForwardedOnlyWhenWhole)
{
    // A setting frame with a wrong check byte is not sent, but acknowledged.
    std::string rs = radio_frame("RS", 0x02, "463125021");
    std::string bad = rs;
    // In this frame "$$" takes bytes 0 and 1, "RS" 2 and 3, the command 4, the length 5 and the
    // nine data bytes 6 to 14, so byte 15 is the XOR check.
    bad[15] ^= 1;
    EXPECT_TRUE(cmd(bad));
    EXPECT_TRUE(rec.uart2.empty());
    EXPECT_EQ(bt_to_radio_wait_ans, 0);

    EXPECT_TRUE(cmd(rs));
    EXPECT_EQ(rec.uart2, std::vector<std::string>{"radio:" + rs});
    EXPECT_EQ(bt_to_radio_wait_ans, 1);
    // The power list is not cleared in this test, so a single 1 also shows that the refused frame
    // did not power the radio.
    EXPECT_EQ(rec.power, std::vector<int>{1});

    rec.uart2.clear();
    bt_to_radio_wait_ans = 0;
    // The frame is sent from its "$$" on; the stray byte in front is dropped.
    EXPECT_TRUE(cmd("x$$0011\r\n"));
    EXPECT_EQ(rec.uart2, std::vector<std::string>{"radio:$$0011\r\n"});
    EXPECT_EQ(bt_to_radio_wait_ans, 1);

    // A channel frame cut short: nothing stored, nothing sent.
    rec.uart2.clear();
    bt_to_radio_wait_ans = 0;
    set_radio("4000000", '1', '0', '0');
    // The frequency is whole, but the three digits for mode, protocol and power that follow it in
    // a full frame are absent.
    EXPECT_TRUE(cmd("$$0000A4631250\r\n"));
    EXPECT_TRUE(rec.uart2.empty());
    EXPECT_EQ(std::string(radio().frequency_buf, 7), "4000000");
    EXPECT_EQ(bt_to_radio_wait_ans, 0);
}

TEST_F(BtRadioTest, ConnectorModeAndBridgeChip)
{
    // Pins 17 and 4 and the stored mode all start opposite to what "set lemo com" must leave, so
    // each has to change for the checks to pass.
    io_extend_config(17, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    io_extend_config(4, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    OrvaneConfig.para->Typec_usb_com = 1;
    // Removed so that its presence below proves the command saved the settings.
    unlink("/app/ConfigFile.txt");
    EXPECT_TRUE(cmd("set lemo com\r\n"));
    EXPECT_EQ(OrvaneConfig.para->Typec_usb_com, 0);
    EXPECT_EQ(plat_sim::expander_pin(0x22, 17), 1);
    EXPECT_EQ(plat_sim::expander_pin(0x22, 4), 0);
    EXPECT_EQ(access("/app/ConfigFile.txt", F_OK), 0);

    // The word is matched as written: upper case changes nothing.
    EXPECT_TRUE(cmd("set lemo USB\r\n"));
    EXPECT_EQ(OrvaneConfig.para->Typec_usb_com, 0);
    EXPECT_EQ(plat_sim::expander_pin(0x22, 17), 1);
    EXPECT_TRUE(cmd("set lemo usb\r\n"));
    EXPECT_EQ(OrvaneConfig.para->Typec_usb_com, 1);
    EXPECT_EQ(plat_sim::expander_pin(0x22, 17), 0);

    EXPECT_TRUE(cmd("set cp2102n on\r\n"));
    EXPECT_TRUE(plat_sim::expander_is_output(0x22, 35));
    EXPECT_EQ(plat_sim::expander_pin(0x22, 35), 1);
    // With device type 1 "off" is acknowledged but pin 35 stays high; with type 2 the same line
    // pulls it low.
    DevTypeNum = 1;
    EXPECT_TRUE(cmd("set cp2102n off\r\n"));
    EXPECT_EQ(plat_sim::expander_pin(0x22, 35), 1);
    DevTypeNum = 2;
    EXPECT_TRUE(cmd("set cp2102n off\r\n"));
    EXPECT_EQ(plat_sim::expander_pin(0x22, 35), 0);
}
