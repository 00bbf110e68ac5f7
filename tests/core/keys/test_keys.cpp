// Key presses on the SDK's interrupt thread and the expander interrupt.
#include "keys_fixture.h"
#include "tilt/insrtk.h"

using namespace plat_sim;

namespace {

// Each pair is {start, length} in ms, counted from the moment of the call and not from the press
// before. At time 0 the pair {300, 100} becomes level 0 at 300000 us and level 1 at 400000 us.
std::vector<std::pair<uint64_t, int>> presses(std::initializer_list<std::pair<uint32_t, uint32_t>> at_len)
{
    std::vector<std::pair<uint64_t, int>> v;
    uint64_t now = plat_monotonic_us();
    for (auto &p : at_len) {
        v.push_back({now + p.first * 1000ull, 0});
        v.push_back({now + (p.first + p.second) * 1000ull, 1});
    }
    return v;
}

// All three fields must match, so a right pattern with the wrong repeat count fails, and so does a
// beep that is no longer available.
bool beeping(unsigned pattern, int count)
{
    return LedBeepArry[BEEP].flag_beep == pattern && LedBeepArry[BEEP].loop_count == count &&
           LedBeepArry[BEEP].available == 1;
}

}  // namespace

/* ---------------- family 1: the single key ---------------- */

TEST_F(KeysTest, SingleKeyOfFamily1)
{
    Unit(TOVIK_DEV);
    EXPECT_EQ(EINT_SENSE_FALLING, eint_sense(PINNAME_GPIO3));
    EXPECT_EQ(EINT_SENSE_NONE, eint_sense(PINNAME_GPIO4));

    // The tap must leave press_once at 0, because every count further down in this test builds on
    // it.
    Press(PINNAME_GPIO3, 20);  // a tap
    EXPECT_TRUE(Rec().take().empty());
    EXPECT_EQ(0, press_once);
    EXPECT_EQ(0, LedBeepArry[BEEP].available);

    Press(PINNAME_GPIO3, 1000);
    EXPECT_EQ((std::vector<std::string>{"survey_once", "event 1/1/1"}), Rec().take());
    EXPECT_EQ(1, get_button_press_count());
    EXPECT_TRUE(beeping(14, 1));
    EXPECT_EQ(0u, shutdown_c);

    // Two presses within the release time: both counted in one run.
    gpio_script(PINNAME_GPIO3, presses({{0, 200}, {400, 200}}));
    eint_wait_idle();
    EXPECT_EQ(3, press_once);
    // The events are summed over both counts, so the test demands two events but not which count
    // each one carries: 2 and 3 pass, and so do 3 and 3.
    EXPECT_EQ(2u, Rec().count("event 1/1/3") + Rec().count("event 1/1/2"));
    Rec().take();

    // The INS initialised: no laser reading asked for.
    insrtk_init_over = 1;
    Press(PINNAME_GPIO3, 500);
    // SetUp does not reset this flag, so it is put back at once; left at 1 it would also suppress
    // survey_once in later tests.
    insrtk_init_over = 0;
    EXPECT_EQ((std::vector<std::string>{"event 1/1/4"}), Rec().take());

    expander_set_input(0x22, 17, 1);
    // The pin starts as a high output, so the 0 read after the hold can only come from the key
    // handler switching it.
    io_extend_config(17, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    Press(PINNAME_GPIO3, 3500);
    EXPECT_EQ((std::vector<std::string>{"shutdown"}), Rec().take());
    EXPECT_EQ(0, expander_pin(0x22, 17)) << "Type-C to USB before the shutdown";
    // A hold that ends in a shutdown is not counted as a press: the count stays at the 4 reached
    // by the 500 ms press.
    EXPECT_EQ(4, press_once);
}

/* ---------------- families 2 to 4: power key ---------------- */

TEST_F(KeysTest, PowerKey)
{
    Unit(MARLO_DEV);
    EXPECT_EQ(EINT_SENSE_FALLING, eint_sense(PINNAME_GPIO4));
    Press(PINNAME_GPIO3, 30);  // released before the first 50 ms poll
    EXPECT_TRUE(Rec().take().empty());
    EXPECT_EQ(0, press_once);

    Press(PINNAME_GPIO3, 500);
    EXPECT_EQ((std::vector<std::string>{"event 1/1/1"}), Rec().take());
    EXPECT_EQ(0, LedBeepArry[BEEP].available) << "no beep on family 2";

    // This press is still counted, but unlike the 500 ms one it also asks for the battery to be
    // chosen again, so the limit for that lies between 500 and 1500 ms.
    Press(PINNAME_GPIO3, 1500);
    EXPECT_EQ((std::vector<std::string>{"event 1/1/2", "reselect"}), Rec().take());

    Press(PINNAME_GPIO3, 3100);
    EXPECT_EQ((std::vector<std::string>{"shutdown"}), Rec().take());
    EXPECT_EQ(2, press_once);
    EXPECT_EQ(0u, shutdown_c);
}

// Power and FN together for 3 s: a factory restore on family 2; a plain hold
// of the power key on family 3.
TEST_F(KeysTest, PowerAndFnTogether)
{
    for (uint32_t family : {MARLO_DEV, OMRIK_DEV}) {
        SCOPED_TRACE(family);
        // The previous family's FN script and line levels must be gone before the next unit is set
        // up.
        plat_sim::reset();
        Unit(family, 0, 1);  // a panel model: the FN hold records nothing
        Rec().take();
        // The times are in microseconds: FN goes down 10 ms from now and up at 3.6 s, so it
        // outlasts the 3.5 s power press and both keys are down when the hold is judged.
        gpio_script(PINNAME_GPIO4, {{plat_monotonic_us() + 10000, 0}, {plat_monotonic_us() + 3600000, 1}});
        Press(PINNAME_GPIO3, 3500);
        auto calls = Rec().take();
        // Stops here when nothing was recorded, since calls[0] below would read past an empty
        // vector.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(family == MARLO_DEV ? "restore" : "shutdown", calls[0]);
        EXPECT_EQ(0, press_once);
    }
}

TEST_F(KeysTest, FnDoublePressTogglesTypeC)
{
    Unit(MARLO_DEV);
    io_extend_config(17, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    // The second press starts at 300 ms, 200 ms after the first release at 100 ms, and the pair
    // counts as a double press.
    gpio_script(PINNAME_GPIO4, presses({{0, 100}, {300, 100}}));
    eint_wait_idle();
    EXPECT_EQ((std::vector<std::string>{"typec 1"}), Rec().take());
    EXPECT_EQ(1, usb_com);
    EXPECT_EQ(0, expander_pin(0x22, 17)) << "Type-C to USB";
    EXPECT_TRUE(beeping(14, 2));
    EXPECT_FALSE(expander_pin(0x22, 4)) << "data-line selector low";

    // The beep table is set up afresh, so the single beep checked below belongs to the second
    // toggle and is not left over from the first.
    LedBeepArry_init();
    gpio_script(PINNAME_GPIO4, presses({{0, 100}, {300, 100}}));
    eint_wait_idle();
    EXPECT_EQ((std::vector<std::string>{"typec 0"}), Rec().take());
    EXPECT_EQ(1, expander_pin(0x22, 17)) << "Type-C to the serial port";
    EXPECT_TRUE(beeping(14, 1));

    // Presses 700 ms apart are two single presses.
    gpio_script(PINNAME_GPIO4, presses({{0, 100}, {800, 100}}));
    eint_wait_idle();
    EXPECT_TRUE(Rec().take().empty());
    // The gap ran from the release at 100 ms to the press at 800 ms. As 200 ms toggled above and
    // 700 ms does not, the limit lies between them.
    EXPECT_EQ(0, usb_com);
}

TEST_F(KeysTest, FnHoldStartsStaticRecordingWithoutPanel)
{
    Unit(MARLO_DEV, 0, 0, 1);
    Press(PINNAME_GPIO4, 3200);
    EXPECT_EQ((std::vector<std::string>{"static on"}), Rec().take());
    Unit(MARLO_DEV, 0, 1, 1);  // with a panel: nothing
    // Drops whatever the set-up recorded, so the empty list below speaks for the hold alone.
    Rec().take();
    Press(PINNAME_GPIO4, 3200);
    auto calls = Rec().take();
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
}

TEST_F(KeysTest, TriplePressOfFamily3StartsTheSelfTest)
{
    Unit(OMRIK_DEV);
    LedKeySupervisor s;
    LedKey_Marlo_Start(&s);
    for (int n : {2, 3}) {
        SCOPED_TRACE(n);
        std::initializer_list<std::pair<uint32_t, uint32_t>> two = {{0, 150}, {300, 150}};
        std::initializer_list<std::pair<uint32_t, uint32_t>> three = {{0, 150}, {300, 150}, {600, 150}};
        // Each press is its own handler run: the edges queue one after another.
        for (auto &p : (n == 2 ? two : three)) {
            (void)p;
            // Press returns only when its handler has ended, and 100 ms then pass before the next
            // one, so the presses stay separate but close together.
            Press(PINNAME_GPIO3, 150);
            Advance(100);
        }
        EXPECT_NE(0u, triple_press_timer) << "window open";
        // Thirty passes of 100 ms give the open window 3 s to run out. Advance moves the clock and
        // the tick counter together, so both agree on the time.
        for (int i = 0; i < 30; i++) {
            LedKey_Marlo_Pass(&s);
            Advance(100);
        }
        EXPECT_EQ(0u, triple_press_timer);
        EXPECT_EQ(n == 3 ? 1u : 0u, Rec().count("autotest"));
        Rec().take();
    }
    // Family 2 never opens a window.
    Unit(MARLO_DEV);
    Press(PINNAME_GPIO3, 150);
    EXPECT_EQ(0u, triple_press_timer);
}

TEST_F(KeysTest, UartSwitchKeyOfFamily4)
{
    Unit(SEPPA_DEV);
    EXPECT_EQ(EINT_SENSE_NONE, eint_sense(PINNAME_GPIO4)) << "no FN key without the variant";
    gpio_set_external(PINNAME_SPI_CS_N, 1);  // the key's pull-up on the board
    for (uint8_t radio : {0, 1, 2}) {
        // Set after Unit, which puts Radio_status back to 0. Values 0 and 2 must lead to exactly
        // one recorded call and 1 to none; which call it is stays unchecked.
        Dev_Info.Radio_status = radio;
        Press(PINNAME_SPI_CS_N, 100);
        auto calls = Rec().take();
        EXPECT_EQ(radio == 1 ? 0u : 1u, calls.size()) << "radio " << (int)radio << ::testing::PrintToString(calls);
    }
}

/* ---------------- expander interrupt ---------------- */

TEST_F(KeysTest, ExternalPowerThroughTheExpanderInterrupt)
{
    Unit(MARLO_DEV);
    // A known charger kind is put in first, so the test can see that plugging in keeps it and that
    // only the removal turns it into -1.
    QcFlag = 2;
    expander_set_input(0x22, 32, 0);  // external power in
    eint_wait_idle();
    EXPECT_EQ(0, DC_FLAG);
    EXPECT_EQ((std::vector<std::string>{"reselect"}), Rec().take());
    EXPECT_EQ(2, QcFlag);

    expander_set_input(0x22, 32, 1);  // out
    eint_wait_idle();
    EXPECT_EQ(1, DC_FLAG);
    EXPECT_EQ(-1, QcFlag);
    EXPECT_EQ((std::vector<std::string>{"reselect"}), Rec().take());
    EXPECT_FALSE(expander_int_asserted(0x22)) << "the read cleared the interrupt";

    // A failed read changes nothing.
    i2c_nack(0x22, true);
    expander_set_input(0x22, 32, 0);
    eint_wait_idle();
    EXPECT_EQ(1, DC_FLAG);
    EXPECT_TRUE(Rec().take().empty());
    i2c_nack(0x22, false);

    // Family 4 ignores it.
    Unit(SEPPA_DEV);
    // 0xFF marks the flag as untouched. The input was left at 0 by the failed read above, so going
    // to 1 and back to 0 makes two real changes, and neither may reach the flag.
    DC_FLAG = 0xFF;
    expander_set_input(0x22, 32, 1);
    expander_set_input(0x22, 32, 0);
    eint_wait_idle();
    EXPECT_EQ(0xFF, DC_FLAG);
}

/* ---------------- power-off ---------------- */

TEST_F(KeysTest, PowerOffSteps)
{
    Unit(TOVIK_DEV);
    system_shutdown_freset_ledctrl(0);
    EXPECT_EQ(3000, LedBeepArry[BEEP].loop_time_ms);
    EXPECT_EQ(1u, LedBeepArry[LED_SAT].old_state) << "all LEDs on";
    system_shutdown_freset_ledctrl(1);
    EXPECT_EQ(1022u, LedBeepArry[BEEP].flag_beep);

    i2c_logs_clear();
    uint64_t t0 = plat_monotonic_ms();
    recever_powerdown();
    EXPECT_EQ((std::vector<std::string>{"laser off", "chargers off"}), Rec().take());
    EXPECT_EQ(3000u, plat_monotonic_ms() - t0);
    EXPECT_EQ(0, expander_pin(0x22, 3)) << "Bluetooth module in reset";
    EXPECT_EQ(0, expander_pin(0x22, 0)) << "system-off line back low";
    // The loop keeps the time of the last write for each level of bit 0 in register 4. The
    // difference between the two is how long the line stayed high.
    uint64_t high_at = 0, low_at = 0;
    for (const I2cWrite &w : i2c_write_log(0x22))
        if (w.reg == 4)
            (w.value & 1 ? high_at : low_at) = w.t_us;
    EXPECT_EQ(3000000u, low_at - high_at) << "system off held high for 3 s";

    Unit(SEPPA_DEV);
    recever_powerdown();
    EXPECT_EQ((std::vector<std::string>{"single charger off"}), Rec().take());
    EXPECT_FALSE(expander_is_output(0x22, 33));
}
