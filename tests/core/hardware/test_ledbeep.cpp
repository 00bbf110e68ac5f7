// The LED and beeper engine: tick traces of the patterns, the lines of each
// channel per family, the all-on display and the fix-state display.
#include "hw_fixture.h"

#include "board/gnssframe.h"
#include "core/keyled.h"

#include <string>

using namespace plat_sim;

namespace {

// n ticks of the engine; each character the beeper line after the tick.
std::string beep_trace(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        // The tick comes before the sample, so the first character shows the line after the first
        // tick of a new request, not the level at the moment of the request.
        LedBeep_Tick();
        s += gpio(PINNAME_PCM_SYNC).driven == 1 ? '#' : '.';
    }
    return s;
}

std::string repeat(char c, int n) { return std::string((size_t)n, c); }

}  // namespace

class LedBeepTest : public HwTest {
protected:
    // The base set-up goes first because it resets the simulated board. The beeper line is then
    // made an output driven low, so a trace starts from silence and a high level comes from the
    // engine.
    void SetUp() override
    {
        HwTest::SetUp();
        Ql_GPIO_Init(PINNAME_PCM_SYNC, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
    }
};

// One request with its expected trace. The length of ticks also sets how many ticks are run, so
// the trailing dots check that the line stays off once the count is out. cycling_after is compared
// with the channel's available flag.
struct PatternCase {
    const char *name;
    int ms;
    unsigned pattern;
    int count;
    std::string ticks;  // the line after each tick from the request
    bool cycling_after;
};

class PatternTable : public LedBeepTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PatternTable, TickTrace)
{
    const PatternCase &c = GetParam();
    beep_up(c.ms, c.pattern, c.count);
    EXPECT_EQ(c.ticks, beep_trace((int)c.ticks.size()));
    EXPECT_EQ(c.cycling_after ? 1 : 0, LedBeepArry[BEEP].available);
}

// One tick plays one bit per 100 ms of the cycle, lowest bit first. Between cycles an extra tick
// reloads the pattern and holds the last level; once the count is out that tick switches the line
// off. So 400 ms with 14 (binary 1110) played twice gives ".###", a held "#", ".###", then off,
// and 1000 ms with 31 repeats after 11 ticks. 50 ms holds no whole bit: the line stays off while
// the channel stays active.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternTable,
    ::testing::Values(
        PatternCase{"one_beep", 400, 14, 1, ".###" ".." , false},
        PatternCase{"two_beeps", 400, 14, 2, ".####.###" "..", false},
        PatternCase{"three_beeps", 400, 14, 3, ".####.####.###" "..", false},
        PatternCase{"beep_300", 400, 7, 1, "###" "...", false},
        PatternCase{"startup_beep", 1000, 1022, 1, ".#########" "..", false},
        PatternCase{"beep_1000", 1100, 1023, 1, repeat('#', 10) + "..", false},
        PatternCase{"restore_beep", 3000, 0x3FFFFFFEu, 1, "." + repeat('#', 29) + "..", false},
        PatternCase{"beep_3000", 3100, 0x3FFFFFFFu, 1, repeat('#', 30) + "..", false},
        PatternCase{"slow_blink", 1000, 31, -1, "#####......#####......", true},
        PatternCase{"fast_blink", 400, 3, -1, "##...##...##...", true},
        PatternCase{"quick_charge_blink", 600, 7, -1, "###....###....", true},
        PatternCase{"fifteen_bits", 1500, 0x4001, -1, "#.............#" "#" "#", true},  // 15 bits, reload, bit 0
        PatternCase{"below_one_tick", 50, 1, -1, repeat('.', 5), true}),
    [](const ::testing::TestParamInfo<PatternCase> &i) { return std::string(i.param.name); });

// With a count of 0 the pattern acts as a plain level: the line changes inside the request, before
// a tick has run, and the ticks that follow leave it alone.
TEST_F(LedBeepTest, SteadyRequestsSetTheLineAtOnce)
{
    beep_up(700, 1, 0);
    EXPECT_EQ(1, gpio(PINNAME_PCM_SYNC).driven);
    EXPECT_EQ("###", beep_trace(3));
    beep_up(700, 0, 0);
    EXPECT_EQ(0, gpio(PINNAME_PCM_SYNC).driven);
    // Recorded off: no call even when other code drove the line on.
    Ql_GPIO_SetLevel(PINNAME_PCM_SYNC, PINLEVEL_HIGH);
    // Drops the direct level change made just above, so that an entry in the log could only come
    // from the repeated off request.
    gpio_log_clear();
    LED_BEEP_CTR(BEEP, 0, 0, 0);
    EXPECT_TRUE(gpio_log().empty());
    // Channels outside the table, and requests before the table exists.
    LED_BEEP_CTR(17, 0, 1, 0);
    LED_BEEP_CTR(-1, 0, 1, 0);
    // The same range check is tried through the row interface: LED_BEEP_SET fills one row,
    // Mult_LED_BEEP_STRUCT_SET submits them together.
    SetLedBeepS rows[2];
    LED_BEEP_SET(rows[0], -1, 400, 1, 0);
    LED_BEEP_SET(rows[1], 40, 400, 1, 0);
    Mult_LED_BEEP_STRUCT_SET(rows, 2);
    // An accepted request would leave old_state at 1 in some row. The beeper's own row is back at
    // 0 because of the off request above.
    for (int ch = 0; ch < DEV_MUN_MAX; ch++)
        EXPECT_EQ(0u, LedBeepArry[ch].old_state);
}

TEST_F(LedBeepTest, RequestOnACyclingChannelWaitsForTheNextCycle)
{
    // An endless cycle of four lit bits. The two ticks below play half of it, so the next request
    // arrives with two old bits still to come.
    beep_up(400, 0xF, -1);
    EXPECT_EQ("##", beep_trace(2));
    beep_up(300, 0x2, 2);  // new pattern and count
    EXPECT_EQ("##", beep_trace(2)) << "the current cycle ends with the old bits";
    // The reload tick keeps the line and counts one cycle; the new pattern
    // plays once, then the count is out.
    EXPECT_EQ("#" ".#." ".", beep_trace(5));
    EXPECT_EQ(0, LedBeepArry[BEEP].available);
}

// The candidate lines start as outputs driven low, then a single steady request is made, so a line
// found high afterwards was switched by that channel. An empty expectation means the family has no
// line for the channel.
TEST_F(LedBeepTest, ChannelLinesPerFamily)
{
    struct Case {
        const char *name;
        uint32_t family;
        uint8_t q71, q83, lcd;
        int channel;
        const char *line;  // "gN": modem GPIO N; "xN": expander pin N; "": none
    } cases[] = {
        {"f2 static", MARLO_DEV, 0, 0, 0, LED_STATIC, "g12"},
        {"f3 static", OMRIK_DEV, 0, 0, 0, LED_STATIC, "g17"},
        {"f1 static", TOVIK_DEV, 0, 0, 0, LED_STATIC, ""},
        {"f4 static", SEPPA_DEV, 0, 0, 0, LED_STATIC, "x22"},
        {"f4q83 static", SEPPA_DEV, 0, 1, 0, LED_STATIC, "x23"},
        {"f1 rtk", TOVIK_DEV, 0, 0, 0, LED_RTK, "g17"},
        {"f3 rtk", OMRIK_DEV, 0, 0, 0, LED_RTK, "g12"},
        {"f4 rtk", SEPPA_DEV, 0, 0, 0, LED_RTK, "x23"},
        {"f4q83 rtk", SEPPA_DEV, 0, 1, 0, LED_RTK, "x22"},
        {"f2 sat", MARLO_DEV, 0, 0, 0, LED_SAT, "g13"},
        {"f4 sat", SEPPA_DEV, 0, 0, 0, LED_SAT, "x21"},
        {"f1 led2", TOVIK_DEV, 0, 0, 0, LED_TOVIKLED2, "g12"},
        {"f3 red sat", OMRIK_DEV, 0, 0, 0, LED_OMRIK_RED_SAT, "g16"},
        {"f2 red sat", MARLO_DEV, 0, 0, 0, LED_OMRIK_RED_SAT, ""},
        {"f2 bat1", MARLO_DEV, 0, 0, 0, LED_MARLOLED_BAT1, "x21"},
        {"f2 bat4", MARLO_DEV, 0, 0, 0, LED_MARLOLED_BAT4, "x7"},
        {"f3 ble", OMRIK_DEV, 0, 0, 0, LED_OMRIK_LED_BLE, "x16"},
        {"f3 bat2", OMRIK_DEV, 0, 0, 0, LED_OMRIK_LED_BAT2, "x37"},
        {"f4 bata1", SEPPA_DEV, 0, 0, 0, LED_SEPPA_LED_BATA1, "x20"},
        {"f4 bata2", SEPPA_DEV, 0, 0, 0, LED_SEPPA_LED_BATA2, "x19"},
        {"f4 panel bata1", SEPPA_DEV, 0, 0, 1, LED_SEPPA_LED_BATA1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        io_extend_chip_addr = 0x22;
        Unit(c.family, c.q71, c.q83, c.lcd);
        // The pin set-ups that assign this variable are not run here, so it is given by hand: 19
        // on family 1, 21 on the others.
        PIN_BAT1 = (TCA_PIN)(c.family == TOVIK_DEV ? 19 : 21);
        AllOutputsLow();
        for (Enum_PinName g : {PINNAME_SDC1_DATA0, PINNAME_SDC1_DATA1, PINNAME_SDC1_CLK, PINNAME_SDC1_CMD})
            Ql_GPIO_Init(g, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
        // Rebuilt for each case, so that a state recorded for the same channel in the previous
        // case cannot hide this request.
        LedBeepArry_init();
        i2c_logs_clear();
        gpio_log_clear();
        LED_BEEP_CTR(c.channel, 0, 1, 0);
        std::string seen;
        for (const GpioChange &g : gpio_log())
            if (g.level == 1)
                seen += "g" + std::to_string((int)g.pin);
        // Expander pins are numbered port times 16 plus bit. Numbers with bit 3 set (8 to 15, 24
        // to 31) name no pin and are skipped, which leaves 0-7, 16-23 and 32-39.
        for (unsigned p = 0; p < 40; p++)
            if (!(p & 8) && expander_pin(0x22, p) == 1)
                seen += "x" + std::to_string(p);
        EXPECT_EQ(c.line, seen);
        EXPECT_EQ(1u, LedBeepArry[c.channel].old_state) << "recorded on, line or not";
    }
}

TEST_F(LedBeepTest, AllLedsOnPerFamily)
{
    struct Case {
        uint32_t family;
        uint8_t q71, q83;
        // Bit n stands for channel n: 0x38 means channels 3, 4 and 5. On family 2 the Q71 flag
        // adds channel 2, which turns 0x78a into 0x78e. The mask is an int, so a lit channel must
        // have a number below 31.
        int mask;
    } cases[] = {{TOVIK_DEV, 0, 0, 0x38},    {MARLO_DEV, 1, 0, 0x78e}, {MARLO_DEV, 0, 0, 0x78a},
                 {OMRIK_DEV, 0, 0, 0x300a},  {SEPPA_DEV, 0, 1, 0x1800e}, {SEPPA_DEV, 0, 0, 0x800a}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        Unit(c.family, c.q71, c.q83);
        LedBeepArry_init();
        FresetAllLed();
        int on = 0;
        for (int ch = 0; ch < DEV_MUN_MAX; ch++)
            if (LedBeepArry[ch].old_state == 1)
                on |= 1 << ch;
        EXPECT_EQ(c.mask, on);
        EXPECT_EQ(0, LedBeepArry[LED_SAT].available) << "set at once";
    }
}

/* ---------------- fix-state display ---------------- */

struct FixCase {
    const char *name;
    uint8_t fix, age, link;
    int ns, recorded;
    SetLedBeepS sat, rtk, rec;
};

class FixDisplay : public ::testing::TestWithParam<FixCase> {};

// A negative channel means that the row requests nothing, so its other three fields are not
// compared.
static bool same(const SetLedBeepS &a, const SetLedBeepS &b)
{
    return a.beep_lcd == b.beep_lcd &&
           (a.beep_lcd < 0 || (a.loop_time_ms == b.loop_time_ms && a.flag_beep == b.flag_beep &&
                               a.loop_count == b.loop_count));
}

// The pattern is printed in decimal: 0x1F appears as 31 and 0x1F00 as 7936.
static std::string show(const SetLedBeepS &r)
{
    return "(" + std::to_string(r.beep_lcd) + "," + std::to_string(r.loop_time_ms) + "," +
           std::to_string(r.flag_beep) + "," + std::to_string(r.loop_count) + ")";
}

TEST_P(FixDisplay, Rows)
{
    const FixCase &c = GetParam();
    // A fresh counter for each case, so the no-fix case sees the first call of its series, on
    // which the satellite LED does not flash yet.
    int zero_count = 0;
    SetLedBeepS rows[3];
    gpgga_led_rows(c.fix, c.age, c.link, c.ns, c.recorded, &zero_count, rows);
    EXPECT_TRUE(same(c.sat, rows[0])) << show(rows[0]);
    EXPECT_TRUE(same(c.rtk, rows[1])) << show(rows[1]);
    EXPECT_TRUE(same(c.rec, rows[2])) << show(rows[2]);
}

#define ROW(ch, ms, p, n) SetLedBeepS{ch, ms, p, n}
#define NONE SetLedBeepS{-1, 0, 0, 0}
// Two ticks lit out of four, repeated without end; with the reload tick the LED shows "##...".
#define BLINK ROW(LED_SAT, 400, 3, -1)
#define RTK_OFF ROW(LED_RTK, 1600, 0, -1)
#define REC_IDLE ROW(LED_STATIC, 1000, 0, -1)
// The fixed cases pin the age limit: 5 still counts as fresh, 6 as old. For fix 7 the link decides
// the RTK row: link 3 blinks only with ns at 1, link 1 blinks with ns at 0, and link 4 leaves the
// RTK channel alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixDisplay,
    ::testing::Values(
        FixCase{"single", 1, 0, 0, 0, 0, BLINK, RTK_OFF, REC_IDLE},
        FixCase{"single_recording", 1, 0, 0, 0, 1, BLINK, RTK_OFF, ROW(LED_STATIC, 1000, 0x1F00, -1)},
        FixCase{"fixed_fresh", 4, 5, 0, 0, 0, ROW(LED_SAT, 400, 1, 0), ROW(LED_RTK, 1600, 0x1F, -1), REC_IDLE},
        FixCase{"fixed_old", 4, 6, 0, 0, 0, BLINK, RTK_OFF, REC_IDLE},
        FixCase{"float_fresh", 5, 2, 0, 0, 0, BLINK, ROW(LED_RTK, 1600, 0x1F, -1), REC_IDLE},
        FixCase{"float_old", 5, 30, 0, 0, 0, BLINK, RTK_OFF, REC_IDLE},
        FixCase{"base_server_streaming", 7, 0, 3, 1, 0, BLINK, ROW(LED_RTK, 1600, 0xF, -1), REC_IDLE},
        FixCase{"base_server_idle", 7, 0, 3, 0, 0, BLINK, RTK_OFF, REC_IDLE},
        FixCase{"base_radio", 7, 0, 1, 0, 0, BLINK, ROW(LED_RTK, 1600, 0x1F, -1), REC_IDLE},
        FixCase{"base_other_link", 7, 0, 4, 1, 0, BLINK, NONE, REC_IDLE},
        FixCase{"dgps", 2, 0, 0, 0, 0, BLINK, RTK_OFF, REC_IDLE},
        FixCase{"no_fix_first_call", 0, 0, 0, 0, 0, NONE, RTK_OFF, REC_IDLE}),
    [](const ::testing::TestParamInfo<FixCase> &i) { return std::string(i.param.name); });

TEST(FixDisplayNoFix, SatelliteFlashesOnEveryFifthCall)
{
    int count = 0;
    std::string flashes;
    for (int call = 0; call < 12; call++) {
        SetLedBeepS rows[3];
        // The counter is carried from call to call by the caller. Calls 5 and 10 flash, which are
        // indexes 4 and 9 of the string.
        gpgga_led_rows(0, 0, 0, 0, 0, &count, rows);
        flashes += rows[0].beep_lcd == LED_SAT ? '#' : '.';
        if (rows[0].beep_lcd == LED_SAT) {
            EXPECT_EQ(200, rows[0].loop_time_ms);
            EXPECT_EQ(1u, rows[0].flag_beep);
            EXPECT_EQ(1, rows[0].loop_count);
        }
    }
    EXPECT_EQ("....#....#..", flashes);
}

TEST_F(LedBeepTest, FixDisplayPausesWhileTheUnitIsBusy)
{
    Unit(MARLO_DEV);
    LedBeepArry_init();
    // The table was just built and its channels are idle, so available staying 0 shows that no row
    // was submitted.
    DO20_upflag_bt = 2;
    gpgga_ctrl_led();
    EXPECT_EQ(0, LedBeepArry[LED_STATIC].available) << "update running";
    DO20_upflag_bt = 0;
    shutdown_c = 251;
    gpgga_ctrl_led();
    EXPECT_EQ(0, LedBeepArry[LED_STATIC].available) << "key held";
    // Cleared for the call below and for later tests as well, since the fixture's TearDown does
    // not restore this global.
    shutdown_c = 0;
    gpgga_ctrl_led();  // no GNSS record here: fix quality 0
    EXPECT_EQ(1, LedBeepArry[LED_STATIC].available);
    EXPECT_EQ(1, LedBeepArry[LED_RTK].available);
    EXPECT_EQ(1600, LedBeepArry[LED_RTK].loop_time_ms);
}

/* ---------------- display pattern sets ---------------- */

// Each LED of the family-2 start-up display, tick by tick.
TEST_F(LedBeepTest, StartupDisplayOfFamily2)
{
    Unit(MARLO_DEV);
    LedBeepArry_init();
    led_startup_show();
    // The order here fixes the trace indexes used below: trace[0] is BAT1, trace[1] the static
    // LED, trace[5] the satellite LED.
    const int chans[] = {LED_MARLOLED_BAT1, LED_STATIC, LED_MARLOLED_BAT2, LED_MARLOLED_BAT3,
                         LED_MARLOLED_BAT4, LED_SAT};
    std::string trace[6];
    for (int t = 0; t < 34; t++) {
        LedBeep_Tick();
        for (int i = 0; i < 6; i++)
            trace[i] += LedBeepArry[chans[i]].old_state ? '#' : '.';
    }
    // The battery LEDs start eight ticks apart, at ticks 1, 9, 17 and 25. The static LED
    // accompanies the first two and the satellite LED the last two.
    EXPECT_EQ("##..##" + repeat('.', 28), trace[0]);
    EXPECT_EQ("##..##..##..##" + repeat('.', 20), trace[1]);
    EXPECT_EQ("........##..##" + repeat('.', 20), trace[2]);
    EXPECT_EQ("................##..##" + repeat('.', 12), trace[3]);
    EXPECT_EQ("........................##..##" + repeat('.', 4), trace[4]);
    EXPECT_EQ("................##..##..##..##" + repeat('.', 4), trace[5]);
    for (int ch : chans)
        EXPECT_EQ(0, LedBeepArry[ch].available);
}

TEST_F(LedBeepTest, StartupAndUpdateDisplayRows)
{
    Unit(SEPPA_DEV);
    LedBeepArry_init();
    // Lit beforehand, so that the 0 expected after the display starts is a real change and not the
    // initial state.
    LED_BEEP_CTR(LED_RTK, 0, 1, 0);
    led_startup_show();
    EXPECT_EQ(0u, LedBeepArry[LED_RTK].old_state) << "family 4: RTK off at once";
    EXPECT_EQ(2400, LedBeepArry[LED_SAT].loop_time_ms);
    // Bits 16, 17, 20 and 21: two double flashes that begin at the 17th tick.
    EXPECT_EQ(0x330000u, LedBeepArry[LED_STATIC].flag_beep);

    Unit(OMRIK_DEV);
    LedBeepArry_init();
    led_update_show();
    std::string chase;
    for (int t = 0; t < 26; t++) {
        LedBeep_Tick();
        // Holds the index of the last lit LED in chans, or -1 with all dark. Twenty-six ticks
        // cover two rounds of twelve bits plus the reload tick.
        int lit = -1;
        const int chans[] = {LED_SAT, LED_RTK, LED_OMRIK_LED_BLE, LED_OMRIK_LED_BAT1};
        for (int i = 0; i < 4; i++)
            if (LedBeepArry[chans[i]].old_state)
                lit = i;
        chase += lit < 0 ? '.' : (char)('0' + lit);
    }
    // Three ticks per LED; the reload tick keeps the last one lit.
    EXPECT_EQ("0001112223333" "0001112223333", chase);
}

/* ---------------- the lights seen from outside ---------------- */

TEST_F(LedBeepTest, LightsReportOfTheSimulatedUnit)
{
    Unit(OMRIK_DEV);
    io_extend_chip_addr = 0x22;
    // The expander pins and the modem lines are both set up before the first report, which expects
    // each light to read 0.
    init_i2c_tca6424L_marlo();
    LedBeepArry_init();
    Crale_gpio_init();
    EXPECT_EQ("OK beep=0 static=0 rtk=0 sat=0 red_sat=0 ble=0 bat1=0 bat2=0", exec("leds 3"));
    FresetAllLed();
    EXPECT_EQ("OK beep=0 static=1 rtk=0 sat=1 red_sat=0 ble=1 bat1=1 bat2=0", exec("leds 3"));
    beep_up(400, 14, 1);
    // Bit 0 of pattern 14 is off, so the beeper sounds only from the second tick.
    LedBeep_Tick();
    LedBeep_Tick();
    // A find result of 0 means that the report begins with this text; the lights after it are left
    // unchecked.
    EXPECT_EQ(0u, exec("leds 3").find("OK beep=1 "));
    EXPECT_EQ(0u, exec("leds 4 q83 panel").find("OK beep=1 static="));
    EXPECT_EQ("ERR usage: leds FAMILY [q71] [q83] [panel]", exec("leds 9"));
}
