// Routing, radio and update hand-over commands: the routing line, the bridge,
// the board flashing hand-over, the program-update hand-over and the radio
// settings frame.
#include "com1cmd_fixture.h"
#include "controller/radio.h"
#include "plat_sim.h"

TEST_F(Com1CmdTest, RoutingLineAndHandOvers)
{
    struct {
        const char *line;
        int route;      // PCM_CLK level after the line
        const char *reply;
    } rows[] = {
        {"tst connect lemo uhfcmd\r\n", 1, "\r\nDO20 command ok!\r\n"},
        {"tst connect lemo com1\r\n", 0, "\r\nDO20 command ok!\r\n"},
        {"tst connect lemo do20\r\n", 1, "\r\nDO20 command ok!\r\n"},
        {"tst connect lemo com1\r\n", 0, "\r\nDO20 command ok!\r\n"},
        {"$$sx\r\n", 1, ""},
        {"oem update\r\n", 0, ""},
        {"reset\r\n", 0, ""},     // after "oem update": nothing, silent
        {"$$sx\r\n", 0, ""},
        {"tst connect lemo os\r\n", 1, "\r\nDO20 command ok!\r\n"},
    };
    oem_update = 0;
    for (const auto &r : rows) {
        EXPECT_EQ(line(r.line), r.reply) << r.line;
        EXPECT_EQ(plat_sim::gpio_level(PINNAME_PCM_CLK), r.route) << r.line;
    }
    oem_update = 0;
    EXPECT_EQ(line("reset\r\n"), kAck);
}

TEST_F(Com1CmdTest, Eg25UpdateDropsUnreadBytes)
{
    DO20_upflag = 0;
    Com1Info.r_index = 5;
    Com1Info.w_index = 40;
    EXPECT_EQ(line("eg25 update\r\n"), "");
    EXPECT_EQ(Com1Info.r_index, Com1Info.w_index);
    EXPECT_EQ(DO20_upflag, 1);
    EXPECT_EQ(plat_sim::gpio_level(PINNAME_PCM_CLK), 1);
    DO20_upflag = 0;
    Com1Info.r_index = Com1Info.w_index = 0;
}

TEST_F(Com1CmdTest, RadioSettingsFrameStoredAndSaved)
{
    unlink("/app/ConfigFile.txt");
    EXPECT_EQ(line("$$0000A4631250102\r\n"), "");
    RadioMsg r;
    GetReceiverConfigParaFromShareMemory(ENTRY_RADIO_CONFIG, &r);
    EXPECT_EQ(std::string(r.frequency_buf, 7), "4631250");
    EXPECT_EQ(r.Workmode, '1');
    EXPECT_EQ(r.Protocol, '0');
    EXPECT_EQ(r.RadioPower, '2');
    EXPECT_EQ(bt_to_radio_wait_ans, 4);
    EXPECT_EQ(access("/app/ConfigFile.txt", F_OK), 0);
}

TEST_F(Com1CmdTest, RelayCommandsNeedTheRelayFeature)
{
    // The radio's features are not known yet: no relay feature.
    ASSERT_NE(GetRadioRelayFeature(), 1);
    for (const char *l : {"$$01set repet mode\r\n", "$$01cancel repet mode\r\n", "$$01set airbt 52000\r\n"})
        EXPECT_EQ(line(l), "") << l;
}
