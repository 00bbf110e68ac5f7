// Batteries and chargers: curves, reading filters, battery switch, register
// lists, charge rules, temperature, watchdog and the single-charger timing.
#include "power_fixture.h"

#include <string>
#include <vector>

using namespace plat_sim;

/* ---------------- curves ---------------- */

TEST(BatteryCurves, EdgeValuesAndMonotonic)
{
    // Readings grow as the battery empties: everything up to 1019 is 99 %, 1200 is 90 %, and from
    // 2200 to 2395 the curve stays flat at 7 %.
    const std::pair<int, int> two[] = {{0, 99},    {1000, 99}, {1001, 99}, {1019, 99}, {1040, 98},
                                       {1200, 90}, {2200, 7},  {2201, 7},  {2395, 7},  {2460, 6},
                                       {2800, 1},  {3450, 1},  {3451, 0}};
    for (auto &c : two)
        EXPECT_EQ(c.second, bat_curve_percent(c.first)) << c.first;
    // Unlike the curve above, this one answers -1 for a reading of 0. The loop below therefore
    // starts at 2 and compares with 1; a start at 1 would set 99 against -1 and fail.
    const std::pair<int, int> single[] = {{0, -1},    {1, 99},    {1000, 99}, {1001, 99}, {1200, 90},
                                          {2700, 15}, {2701, 15}, {2740, 15}, {3300, 1},  {3301, 1}};
    for (auto &c : single)
        EXPECT_EQ(c.second, seppa_curve_percent(c.first)) << c.first;
    // An emptier battery (larger reading) never shows more.
    for (int v = 2; v < 5000; v++) {
        ASSERT_LE(bat_curve_percent(v), bat_curve_percent(v - 1)) << v;
        ASSERT_LE(seppa_curve_percent(v), seppa_curve_percent(v - 1)) << v;
    }
}

/* ---------------- reading filters ---------------- */

class BatteryA : public PowerTest {
protected:
    // One reading of battery A; the stored value and percent after it.
    void Read(int mv, int value, int percent)
    {
        adc_set(ADC0, mv);
        // Both chargers answer at the same address and a select pin tells them apart, so A is
        // picked before its reading is taken.
        marlo_tovik_poweric_switch_A();
        Get_Bat1_Value();
        EXPECT_EQ(value, bat_msg.bat1_value) << "reading " << mv;
        EXPECT_EQ(percent, bat_msg.bat1_percent) << "reading " << mv;
    }
};

TEST_F(BatteryA, OnBatteryTheReadingOnlyRisesUntilAnotherBatteryIsSeen)
{
    ExtPower(false);
    Read(1500, 1500, 65);
    Read(1400, 1500, 65);  // seems fuller: not taken
    Read(1600, 1600, 57);
    EXPECT_EQ(0, bat_msg.charge_status);
    // A full battery put in: five readings are doubted, the sixth taken.
    for (int i = 0; i < 5; i++)
        Read(1000, 1600, 57);
    // The sixth equal reading in a row is believed, so the stored value drops from 1600 to 1000
    // although readings on battery otherwise only rise.
    Read(1000, 1000, 99);
    // A reading that wavers back breaks the run.
    Read(1600, 1600, 57);
    for (int i = 0; i < 3; i++)
        Read(1000, 1600, 57);
    // 1590 is close to the stored 1600 and ends the run after three doubted readings. The five
    // that follow start from one again, so eight low readings in total still change nothing.
    Read(1590, 1600, 57);
    for (int i = 0; i < 5; i++)
        Read(1000, 1600, 57);
    // Readings that jump but disagree with each other are noise.
    Read(1300, 1600, 57);
    // The 1300 above followed five doubted readings of 1000 and would have been the sixth, but it
    // disagrees with them and was refused. Alternating between the two values never builds a run
    // that is long enough.
    for (int i = 0; i < 5; i++)
        Read(i % 2 ? 1000 : 1300, 1600, 57);
}

TEST_F(BatteryA, WhileCharging)
{
    ExtPower(false);
    Read(1600, 1600, 57);
    ExtPower(true);
    gpio_set_external(PINNAME_PCM_OUT, 1);  // the charger's status output high
    // No satellites: the reading only falls; 8 less while charging.
    Read(1700, 1600, 49);
    // A fall is accepted here, and 1500 stands for 65 % on the curve; less the 8 for charging this
    // shows 57.
    Read(1500, 1500, 57);
    // The step from 1500 to 1200 is 300, above the limit of 240, so five readings are refused and
    // the sixth, just below, is taken: 90 less 8 gives 82.
    for (int i = 0; i < 5; i++)
        Read(1200, 1500, 57);  // a jump of more than 240 is ignored five times
    Read(1200, 1200, 82);
    Satellites(9);
    Read(1300, 1300, 74);  // with satellites: only rises
    Read(1250, 1300, 74);
    // The charger reports done: 100 %, held while external power stays.
    gpio_set_external(PINNAME_PCM_OUT, 0);
    i2c_set_reg(0x6b, 0x08, 0x18, 0);
    // Only the percent jumps to 100; the stored value stays at 1300. Even the reading of 2000 that
    // follows, a rise, moves neither while external power is present.
    Read(1250, 1300, 100);
    Read(2000, 1300, 100);
    ExtPower(false);
    // Without external power the hold ends and the percent comes from the curve again: 1300 gives
    // 82, now without the 8 taken off for charging.
    Read(1300, 1300, 82);
    // A failed detect read keeps the stored value.
    i2c_nack(0x22, true);
    // The reading differs clearly from the stored 1300, so a value that slipped through in spite
    // of the failed detect read would show.
    adc_set(ADC0, 3000);
    Get_Bat1_Value();
    i2c_nack(0x22, false);
    EXPECT_EQ(1300, bat_msg.bat1_value);
}

/* ---------------- battery choice and switch ---------------- */

struct SwitchCase {
    const char *name;
    // Larger readings mean emptier batteries, so 1680 is well filled, while 2700 and 2765 are
    // nearly empty.
    int a_mv, b_mv;
    bool ext;
    bool a_done;
    // 1 stands for battery A and 2 for battery B, as in curr_bat_AB.
    int bat;
};

class BatterySwitch : public PowerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(BatterySwitch, Choice)
{
    const SwitchCase &c = GetParam();
    adc_set(ADC0, c.a_mv);
    adc_set(ADC1, c.b_mv);
    ExtPower(c.ext);
    if (c.a_done)
        i2c_set_reg(0x6b, 0x08, 0x18, 0);
    Power_Ctl_Start();
    // The logs are emptied after the start, so the register writes and line changes checked below
    // belong to this one step.
    i2c_logs_clear();
    gpio_log_clear();
    Power_Ctl_Step();
    EXPECT_EQ(c.bat, curr_bat_AB);
    // With external power the flag is 3 whichever battery was chosen; curr_bat_AB alone tells
    // which one that is.
    EXPECT_EQ(c.ext ? 3 : c.bat, bat_msg.bat_flag);
    // The battery in use has its switch on (bit 5 of register 7 clear), the
    // other off, each written on its own charger (picked by the select pin).
    const int on = c.bat == 2 ? 1 : 0, off = 1 - on;
    // The charger index is one less than the battery number, 0 for A and 1 for B. A set bit 5
    // turns the battery off.
    EXPECT_EQ(0, i2c_reg(0x6b, 0x07, on) & 0x20);
    EXPECT_EQ(0x20, i2c_reg(0x6b, 0x07, off) & 0x20);
    EXPECT_EQ(0xE6, i2c_reg(0x6b, 0x06, on));
    EXPECT_EQ(0xEF, i2c_reg(0x6b, 0x06, off));
    // The radio reset line is high around the writes.
    auto g = gpio_log(PINNAME_GPIO1);
    // Exactly one rise and one fall are allowed, and the check stops the test before g[1] is read
    // from a shorter log.
    ASSERT_EQ(2u, g.size());
    EXPECT_EQ(1, g[0].level);
    EXPECT_EQ(0, g[1].level);
    EXPECT_EQ(100000u, g[1].t_us - g[0].t_us);
    // Every charger write has to fall strictly inside the 100 ms in which the line is high, so a
    // write moved before the rise or after the fall fails here.
    for (const I2cWrite &w : i2c_write_log(0x6b)) {
        EXPECT_GT(w.t_us, g[0].t_us);
        EXPECT_LT(w.t_us, g[1].t_us);
    }
    EXPECT_EQ(1, bat_config_once) << "charge rules due after a switch";
    // The next pass does not switch again.
    i2c_logs_clear();
    Power_Ctl_Step();
    // On battery a repeated switch would show as writes. With external power writes are let
    // through, so those cases prove nothing about the second pass.
    EXPECT_TRUE(i2c_write_log(0x6b).empty() || c.ext);
}

// At 2635 A stays in use although B is much fuller. At 2700 B takes over, but only if it reads
// fuller: 4000 counts as missing and 2765 as emptier. On external power A is charged first, and B
// follows once A reports done.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatterySwitch,
    ::testing::Values(SwitchCase{"a_at_4", 2635, 1680, false, false, 1},
                      SwitchCase{"a_at_3_b_fuller", 2700, 1680, false, false, 2},
                      SwitchCase{"a_at_3_b_missing", 2700, 4000, false, false, 1},
                      SwitchCase{"a_at_3_b_emptier", 2700, 2765, false, false, 1},
                      SwitchCase{"ext_a_charging", 1680, 1680, true, false, 1},
                      SwitchCase{"ext_a_full", 1680, 1680, true, true, 2}),
    [](const ::testing::TestParamInfo<SwitchCase> &i) { return std::string(i.param.name); });

/* ---------------- set-up lists ---------------- */

static std::vector<std::string> writes(uint8_t addr, int which = -2)
{
    std::vector<std::string> v;
    char b[32];
    for (const I2cWrite &w : i2c_write_log(addr)) {
        // The default of -2 lets the writes to either charger through; 0 keeps only A's and 1 only
        // B's.
        if (which != -2 && w.which != which)
            continue;
        snprintf(b, sizeof b, "%02x=%02x", w.reg, w.value);
        v.push_back(b);
    }
    return v;
}

TEST_F(PowerTest, ChargerSetUpLists)
{
    Power_Ctl_Start();
    const std::vector<std::string> l6b = {"00=1f", "01=de", "02=81", "03=21", "04=61", "05=9e", "06=e6", "07=54"};
    EXPECT_EQ(l6b, writes(0x6b, 0));
    EXPECT_EQ(l6b, writes(0x6b, 1));
    auto all = i2c_write_log(0x6b);
    // Eight writes for each charger. Entry 7 is the last of A's and entry 8 the first of B's, so
    // the two checks below show that the lists do not interleave.
    ASSERT_EQ(16u, all.size());
    EXPECT_EQ(0, all[7].which) << "A's list first";
    EXPECT_EQ(1, all[8].which);
    EXPECT_TRUE(expander_is_output(0x22, 34));
    EXPECT_EQ(0, expander_pin(0x22, 34)) << "charge enable low once configured";

    reset();
    i2c_detach(0x6b);
    i2c_attach(0x6a, DEV_CHARGER_PAIR);
    // The code addresses the pair through this variable, so it has to follow the device from 0x6b
    // to 0x6a before the set-up runs.
    powerchip_addr = 0x6a;
    Unit(MARLO_DEV);
    Power_Ctl_Start();
    EXPECT_EQ((std::vector<std::string>{"00=7f", "04=00", "03=5e", "02=10", "05=23", "06=63", "07=98", "09=56"}),
              writes(0x6a, 0));
    // Index 2 is the third write of the list. Register 3 gets 58 on charger B where A gets 5e.
    EXPECT_EQ("03=58", writes(0x6a, 1)[2]);

    reset();
    i2c_attach(0x5c, DEV_CHARGER);
    // Register 8 starts with bit 3 set, so the 08=00 at the head of the list really clears
    // something; the same register gets its working value 16 only as the last write.
    i2c_set_reg(0x5c, 0x08, 0x08);
    Unit(SEPPA_DEV);
    Power_Ctl_Start();
    EXPECT_EQ((std::vector<std::string>{"08=00", "01=2d", "10=01", "11=ff", "12=77", "2d=0f", "36=f5",
                                        "01=2c", "02=01", "00=50", "0f=50", "01=2d", "03=32", "04=4e",
                                        "05=03", "30=00", "09=4c", "0a=04", "08=16"}),
              writes(0x5c));
}

TEST_F(PowerTest, ChargerPowerDown)
{
    marlo_tovik_poweric_shutdown();
    // 74 is the 54 from the set-up list plus bit 5 (0x20), which turns the battery off; it is
    // written once on each charger.
    EXPECT_EQ((std::vector<std::string>{"07=74"}), writes(0x6b, 0));
    EXPECT_EQ((std::vector<std::string>{"07=74"}), writes(0x6b, 1));
    i2c_attach(0x5c, DEV_CHARGER);
    i2c_set_reg(0x5c, 0x08, 0x1F);
    uint64_t t0 = plat_monotonic_ms();
    Seppa_shutdown_config_reg8_bit3_0();
    // From 0x1F only bit 3 (0x08) is cleared, which leaves 0x17: the other bits must survive the
    // change.
    EXPECT_EQ(0x17, i2c_reg(0x5c, 0x08));
    EXPECT_EQ(100u, plat_monotonic_ms() - t0);
}

/* ---------------- charge rules ---------------- */

struct RuleCase {
    const char *name;
    bool charge_only;
    uint16_t sats;
    int dc_flag;  // charger-type flag input level
    int qc;
    int fault;
    // The values expected in register 2 of 0x6b, register 9 of 0x6a and register 2 of 0x5c, in
    // decimal. The log holds hex, so 200 is looked for as "02=c8".
    int v6b, v6a, v5c;  // -1: nothing written
};

class ChargeRules : public PowerTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ChargeRules, Values)
{
    const RuleCase &c = GetParam();
    ChargeOnly(c.charge_only);
    Satellites(c.sats);
    expander_set_input(0x22, 39, c.dc_flag);
    QcFlag = c.qc;
    bat_temperature_too_hl = c.fault;
    set_ext_power_state(1);

    i2c_logs_clear();
    marlo_tovik_omrik_set_chargechip();
    auto w = writes(0x6b);
    if (c.v6b < 0) {
        EXPECT_TRUE(w.empty());
    } else {
        char b[16];
        snprintf(b, sizeof b, "02=%02x", c.v6b);
        EXPECT_EQ((std::vector<std::string>{b, b}), w) << "both chargers";
    }

    // The 0x6a chip: the value goes into register 9 around the battery switch.
    i2c_detach(0x6b);
    i2c_attach(0x6a, DEV_CHARGER_PAIR);
    powerchip_addr = 0x6a;
    i2c_set_reg(0x6a, 0x09, 0x00, 0);  // A's battery on
    // The two chargers start with different battery bits, so the check below can tell whether the
    // rule keeps each one's own switch state.
    i2c_set_reg(0x6a, 0x09, 0x20, 1);  // B's off
    marlo_tovik_omrik_set_chargechip();
    if (c.v6a < 0) {
        EXPECT_TRUE(writes(0x6a, 1).empty() || writes(0x6a, 1).size() == 2u);
    } else {
        EXPECT_EQ(c.v6a, i2c_reg(0x6a, 0x09, 0));
        // A value of 12 has to read back as 44 on B, which is 12 plus the battery-off bit 32.
        // Without that bit the rule would have switched B's battery on.
        EXPECT_EQ(c.v6a | 0x20, i2c_reg(0x6a, 0x09, 1)) << "B's battery stays off";
        EXPECT_EQ(0x50, i2c_reg(0x6a, 0x03, 1) & 0x50);
    }

    i2c_attach(0x5c, DEV_CHARGER);
    handle_charging_status_0x5c();
    EXPECT_EQ(c.v5c, i2c_reg(0x5c, 0x02));
    EXPECT_EQ(0x10, i2c_reg(0x5c, 0x08) & 0x10);
}

// A fault forces 129 and 0 on the pair but leaves the single charger as it was: 10 with the unit
// on, 27 while only charging. A USB host gives 129, 2 and 1 in both modes, and satellites lower
// the values of a unit that is on, 200 to 129 for example.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChargeRules,
    ::testing::Values(RuleCase{"on_no_sats", false, 0, 1, -1, 0, 200, 12, 10},
                      RuleCase{"on_sats", false, 8, 1, -1, 0, 129, 0, 4},
                      RuleCase{"on_usb_host", false, 8, 1, 1, 0, 129, 2, 1},
                      RuleCase{"on_fault", false, 0, 1, -1, 1, 129, 0, 10},
                      RuleCase{"charge_only_flag_clear", true, 0, 0, 2, 0, 217, 22, 27},
                      RuleCase{"charge_only_flag_set", true, 0, 1, -1, 0, 205, 12, 27},
                      RuleCase{"charge_only_usb_host", true, 0, 1, 1, 0, 129, 2, 1},
                      RuleCase{"charge_only_fault", true, 0, 0, -1, -1, 129, 0, 27}),
    [](const ::testing::TestParamInfo<RuleCase> &i) { return std::string(i.param.name); });

TEST_F(PowerTest, ChargeRulesWaitForTheChargerKind)
{
    ExtPower(true);
    adc_set(ADC0, 1680);
    adc_set(ADC1, 1680);
    Power_Ctl_Start();
    i2c_logs_clear();
    int first = -1;
    // The loop ends at the first write to register 2 and gives up after 60 passes; first then
    // stays at -1 and the check fails instead of hanging.
    for (int pass = 0; pass < 60 && first < 0; pass++) {
        Power_Ctl_Step();
        for (const I2cWrite &w : i2c_write_log(0x6b))
            if (w.reg == 0x02)
                first = (int)power1_count;
    }
    EXPECT_EQ(52, first) << "unknown charger kind: after 50 passes";
    // A known kind: at once once due.
    QcFlag = 2;
    // This call makes the rules due again. With a known kind the very next pass writes them, and
    // bat_config_once at 0 shows that they have been carried out.
    marlo_tovik_omrik_charge_config();
    i2c_logs_clear();
    Power_Ctl_Step();
    EXPECT_FALSE(i2c_write_log(0x6b).empty());
    EXPECT_EQ(0, bat_config_once);
}

/* ---------------- temperature and watchdog ---------------- */

TEST_F(PowerTest, TemperatureFaults)
{
    // fa and fb go into register 9 of A and B, sa into register 8 of A. A 5 counts as a fault of
    // -1 only together with 0x04 in sa; with a 6 on B at the same time the result is 1. Family 3
    // ignores the same 6.
    struct C {
        uint8_t fa, fb, sa;
        uint32_t family;
        int t;
    } cases[] = {{6, 0, 0, MARLO_DEV, 1}, {0, 3, 0, MARLO_DEV, 1},    {5, 0, 0x04, MARLO_DEV, -1},
                 {5, 0, 0, MARLO_DEV, 0}, {5, 6, 0x04, MARLO_DEV, 1}, {0, 0, 0, MARLO_DEV, 0},
                 {6, 0, 0, OMRIK_DEV, 0}};
    for (const C &c : cases) {
        SCOPED_TRACE(std::to_string(c.fa) + "/" + std::to_string(c.fb) + " family " + std::to_string(c.family));
        DevTypeNum = c.family;
        bat_temperature_too_hl = 0;
        i2c_set_reg(0x6b, 0x09, c.fa, 0);
        i2c_set_reg(0x6b, 0x09, c.fb, 1);
        i2c_set_reg(0x6b, 0x08, c.sa, 0);
        // Register 2 starts at 0x81 on both chargers, so the 0x80 expected on a fault shows bit 0
        // being cleared. A fault on one battery has to stop both.
        i2c_set_reg(0x6b, 0x02, 0x81, 0);
        i2c_set_reg(0x6b, 0x02, 0x81, 1);
        get_bat_temperature();
        EXPECT_EQ(c.t, bat_temperature_too_hl);
        const uint8_t reg2 = c.t != 0 ? 0x80 : 0x81;
        EXPECT_EQ(reg2, i2c_reg(0x6b, 0x02, 0)) << "charging stopped on a fault";
        EXPECT_EQ(reg2, i2c_reg(0x6b, 0x02, 1));
    }
    // Recovery makes the charge rules due.
    DevTypeNum = MARLO_DEV;
    i2c_set_reg(0x6b, 0x09, 6, 0);
    get_bat_temperature();
    bat_config_once = 0;
    power1_count = 5;
    i2c_set_reg(0x6b, 0x09, 0, 0);
    get_bat_temperature();
    EXPECT_EQ(1, bat_config_once);
    // The counter jumps from 5 to 31 instead of starting at 0, so part of the wait for an unknown
    // charger kind, which ends after 50 passes, is already behind it.
    EXPECT_EQ(31u, power1_count);
    // An unreadable charger changes nothing.
    i2c_set_reg(0x6b, 0x09, 6, 0);
    i2c_nack(0x6b, true);
    get_bat_temperature();
    i2c_nack(0x6b, false);
    // Register 9 holds a 6 that would be a fault, but it cannot be read, so the 0 from the
    // recovery above stays.
    EXPECT_EQ(0, bat_temperature_too_hl);
}

TEST_F(PowerTest, ChargerWatchdogEvery18Seconds)
{
    adc_set(ADC0, 1680);
    adc_set(ADC1, 1680);
    Power_Ctl_Start();
    for (int which : {0, 1})
        i2c_set_reg(0x6b, 0x01, 0x00, which);  // the set-up's value holds the bits
    std::vector<uint64_t> kicks;
    for (int pass = 0; pass < 130; pass++) {
        Power_Ctl_Step();
        for (int which : {0, 1})
            if ((i2c_reg(0x6b, 0x01, which) & 0x50) == 0x50) {
                // Both chargers are acknowledged, but only A's times are kept; otherwise each kick
                // would be listed twice.
                if (which == 0)
                    kicks.push_back(plat_monotonic_ms());
                // The simulated register keeps what was written. Left set, the bits would count as
                // a new kick in every later pass.
                i2c_set_reg(0x6b, 0x01, 0x00, which);  // the chip clears its kick bits
            }
    }
    ASSERT_EQ(2u, kicks.size());
    EXPECT_EQ(18000u, kicks[1] - kicks[0]);
}

/* ---------------- single-charger path ---------------- */

class SingleCharger : public PowerTest {
protected:
    void SetUp() override
    {
        // The base set-up resets the simulated bus and makes a family 2 unit, so it runs first;
        // the charger and the family 4 unit are put on top of it.
        PowerTest::SetUp();
        i2c_attach(0x5c, DEV_CHARGER);
        Unit(SEPPA_DEV);
        // ADC0 follows external power, absent at 100 and present at 5000 in the timing test, and
        // ADC1 gives the battery reading.
        adc_set(ADC0, 100);
        adc_set(ADC1, 2000);
    }
};

TEST_F(SingleCharger, ReadingsAndDone)
{
    EXPECT_EQ(0, Get_Bat_value_mp2762());
    EXPECT_EQ(50, bat_msg.bat1_percent);
    // There is one measured battery here, and its percent is copied into both fields, so the
    // displays can read either.
    EXPECT_EQ(50, bat_msg.bat2_percent);
    EXPECT_EQ(0, bat_msg.charge_status);
    adc_set(ADC0, 200);
    i2c_set_reg(0x5c, 0x13, 0x0C);  // done
    EXPECT_EQ(1, Get_Bat_value_mp2762());
    EXPECT_EQ(100, bat_msg.bat1_percent);
    EXPECT_EQ(100, bat_msg.bat2_percent);
    EXPECT_EQ(3, bat_msg.charge_status);
    i2c_set_reg(0x5c, 0x13, 0x04);  // charging: only falls
    adc_set(ADC1, 2100);
    Get_Bat_value_mp2762();
    // 2100 would mean an emptier battery, which cannot be right while charging, so the earlier
    // 2000 stays.
    EXPECT_EQ(2000, bat_msg.bat1_value);
    EXPECT_EQ(1, bat_msg.charge_status);
}

TEST_F(SingleCharger, ChargerRemovedWhileOnlyCharging)
{
    ChargeOnly(true);
    // Bit 3 is set beforehand so that its clearing can be seen. ADC0 still stands at 100, so the
    // unit finds itself only charging but without a charger and turns itself off.
    i2c_set_reg(0x5c, 0x08, 0x0F);
    Get_Bat_value_mp2762();
    EXPECT_TRUE(expander_is_output(0x22, 2));
    EXPECT_EQ(1, expander_pin(0x22, 2)) << "system off";
    EXPECT_EQ(0, i2c_reg(0x5c, 0x08) & 0x08);
}

TEST_F(SingleCharger, Timing900msAnd9s)
{
    Power_Ctl_Start();
    for (int i = 0; i < 3; i++)
        Power_Ctl_Step();
    // External power comes: seen within 900 ms.
    adc_set(ADC0, 5000);
    uint64_t t0 = plat_monotonic_ms();
    // The 5 s limit keeps the loop from running for ever when the change is never noticed; the two
    // checks after it then fail.
    while (bat_msg.bat_flag != 3 && plat_monotonic_ms() - t0 < 5000)
        Power_Ctl_Step();
    EXPECT_EQ(3, bat_msg.bat_flag);
    // At 300 ms per pass, 900 ms are three passes.
    EXPECT_LE(plat_monotonic_ms() - t0, 900u);
    EXPECT_EQ(1, is_ext_power());
    // The low-current check every 9 s (register 8 bit 4 set, then cleared after 1 s).
    i2c_logs_clear();
    std::vector<uint64_t> sets;
    for (int i = 0; i < 100; i++) {
        Power_Ctl_Step();
    }
    // Bit 4 set and cleared 1 s later: the check (the charge rule sets it too).
    std::vector<I2cWrite> r8;
    for (const I2cWrite &w : i2c_write_log(0x5c))
        if (w.reg == 0x08)
            r8.push_back(w);
    // Neighbouring writes are compared in pairs, and only a set followed by a clear exactly 1 s
    // later is taken as a check. Writing i + 1 < size() keeps an empty log from wrapping round
    // below zero.
    for (size_t i = 0; i + 1 < r8.size(); i++)
        if ((r8[i].value & 0x10) && !(r8[i + 1].value & 0x10) && r8[i + 1].t_us - r8[i].t_us == 1000000)
            sets.push_back(r8[i].t_us / 1000);
    ASSERT_GE(sets.size(), 3u);
    // Thirty passes of 300 ms are 9000 ms, and the 1 s hold brings the distance to 10000. The
    // second and third checks are compared, as the first depends on how far the count had run
    // before the log was cleared.
    EXPECT_EQ(10000u, sets[2] - sets[1]) << "30 passes of 300 ms and the 1 s hold";
}
