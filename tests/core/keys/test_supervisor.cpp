// The supervisors pass by pass on the virtual clock: battery bands per family,
// the flat-battery shutdown, the watchdog, the start-up display and the
// radio-setting time-out.
#include "keys_fixture.h"

#include <atomic>
#include <thread>

using namespace plat_sim;

namespace {

// A channel as the user sees it: '#' on, '*' blinking, '.' off.
char look(int ch)
{
    // A running pattern comes before the resting level: a channel with available at 1 counts as
    // blinking whatever old_state holds.
    const LedBeepS &c = LedBeepArry[ch];
    if (c.available == 1)
        return '*';
    return c.old_state ? '#' : '.';
}

// The characters follow the order of the list, so "#*.." for BAT1 to BAT4 means BAT1 on, BAT2
// blinking and the other two off.
std::string looks(std::initializer_list<int> chans)
{
    std::string s;
    for (int ch : chans)
        s += look(ch);
    return s;
}

}  // namespace

// Runs the supervisor by direct calls instead of a thread. The member s carries its state from
// pass to pass, so Start begins a new run and each Run continues where the last one stopped.
class SupervisorTest : public KeysTest {
protected:
    LedKeySupervisor s{};
    // Runs the family's supervisor for ms of clock time.
    void Run(uint32_t ms)
    {
        // One pass stands for 100 ms, so Run(2000) makes 20. The engine ticks after the pass, so a
        // pattern the pass has just set is taken up in the same step, before the clock moves.
        for (uint32_t t = 0; t < ms; t += 100) {
            if (DevTypeNum == TOVIK_DEV)
                LedKey_Tovik_Pass(&s);
            else
                LedKey_Marlo_Pass(&s);
            LedBeep_Tick();
            Advance(100);
        }
    }
    void Start()
    {
        start_SEC = 0;
        if (DevTypeNum == TOVIK_DEV)
            LedKey_Tovik_Start(&s);
        else
            LedKey_Marlo_Start(&s);
        Run(100);  // the first pass: start-up display when switched on
        // The display uses up 3 s of clock time inside a single pass, during which Run ticks the
        // engine only once. These 35 ticks, 3.5 s at Run's rate, let it play to its end.
        for (int i = 0; i < 35; i++)  // the engine plays it meanwhile
            LedBeep_Tick();
    }
    static void Battery(int a, int b = -1)
    {
        bat_msg.bat1_percent = a;
        // A negative b means both batteries get the same percent, so a test that names one value
        // cannot be decided by a leftover in the other.
        bat_msg.bat2_percent = b < 0 ? a : b;
    }
};

struct BandCase {
    int battery;
    // Handed out as the result of is_ext_power. At 99 % a 1 makes the last LED blink, while 0xFF
    // lights all four steadily.
    uint8_t ext;
    const char *gauge;  // BAT1..BAT4
};

class MarloBands : public SupervisorTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(MarloBands, Gauge)
{
    const BandCase &c = GetParam();
    Unit(MARLO_DEV);
    Rec().ext = c.ext;
    Battery(c.battery);
    Start();
    Run(2000);
    EXPECT_EQ(c.gauge, looks({LED_MARLOLED_BAT1, LED_MARLOLED_BAT2, LED_MARLOLED_BAT3, LED_MARLOLED_BAT4}));
}

// The steps lie at 25/26, 50/51 and 75/76 %. On battery the lit LEDs are steady; on external power
// the topmost one blinks until 100 %. At 5 % BAT1 blinks whatever the power state, and 0 % leaves
// the gauge dark.
INSTANTIATE_TEST_SUITE_P(
    Family2, MarloBands,
    ::testing::Values(BandCase{5, 0, "*..."}, BandCase{5, 1, "*..."}, BandCase{5, 0xFF, "*..."},
                      BandCase{8, 0, "#..."}, BandCase{25, 1, "*..."}, BandCase{26, 0, "##.."},
                      BandCase{50, 1, "#*.."}, BandCase{51, 0, "###."}, BandCase{75, 1, "##*."},
                      BandCase{76, 0, "####"}, BandCase{99, 1, "###*"}, BandCase{99, 0xFF, "####"},
                      BandCase{100, 1, "####"}, BandCase{0, 0, "...."}));

TEST_F(SupervisorTest, FlatBatteryOfFamily2)
{
    Unit(MARLO_DEV);
    Start();
    Battery(5);
    Rec().ext = 0;
    Run(2000);  // the first 2-s pass
    EXPECT_EQ(1500, LedBeepArry[LED_MARLOLED_BAT1].loop_time_ms) << "three slow blinks";
    // Counting starts at 1 because the run above was the first pass, so 604 more make 605. The
    // 606th pass, about 20 minutes in, shuts the unit down.
    for (int pass = 1; pass < 605; pass++)
        Run(2000);
    EXPECT_EQ(0u, Rec().count("shutdown")) << "605 passes without external power";
    Run(2000);
    EXPECT_EQ(1u, Rec().count("shutdown"));
    // External power resets the count.
    Rec().take();
    Rec().ext = 1;
    Run(2000);
    Rec().ext = 0;
    // These 100 passes stay quiet only because the single pass on external power restarted the
    // count; it had already reached the limit before.
    Run(2000 * 100);
    EXPECT_EQ(0u, Rec().count("shutdown"));
    // At the floor: at once.
    Battery(2);
    Run(2000);
    EXPECT_EQ(1u, Rec().count("shutdown"));
}

TEST_F(SupervisorTest, LowBatteryBeepsEvery20Seconds)
{
    Unit(MARLO_DEV);
    Start();
    Battery(5);
    int beeps = 0;
    for (int pass = 0; pass < 30; pass++) {
        // Cleared before each pass, so a beep is counted only in the pass that sets it. Thirty
        // passes of 2 s are 60 s, which gives 3 beeps.
        LedBeepArry[BEEP].flag_beep = 0;
        Run(2000);
        beeps += LedBeepArry[BEEP].flag_beep == 14 && LedBeepArry[BEEP].loop_count == 2;
    }
    EXPECT_EQ(3, beeps);
}

TEST_F(SupervisorTest, Family1Bands)
{
    struct C {
        int v;
        uint8_t ext;
        const char *leds;  // BAT1, BAT2
        bool shutdown;
    } cases[] = {{50, 0, "#.", false}, {50, 1, "*.", false}, {100, 1, "#.", false}, {20, 0, ".#", false},
                 {20, 1, ".*", false}, {0, 0, ".#", false},  {4, 1, ".*", false},  {4, 0, ".#", false},
                 {1, 0, ".#", true}};
    // Records are not cleared between the cases, so a shutdown would still be counted in every
    // later one. The only case that expects a shutdown therefore has to stay last.
    for (const C &c : cases) {
        SCOPED_TRACE(c.v);
        Unit(TOVIK_DEV);
        Rec().ext = c.ext;
        Battery(c.v);
        Start();
        Run(2000);
        EXPECT_EQ(c.leds, looks({LED_TOVIKLED_BAT1, LED_TOVIKLED_BAT2}));
        EXPECT_EQ(c.shutdown, Rec().count("shutdown") > 0);
    }
    // Family 1's floor: 605 passes at 3 %.
    Rec().take();
    Rec().ext = 0;
    Battery(3);
    Start();  // the first of the passes
    // Start made the first pass and this run makes 603 more, 604 in all, still without a shutdown.
    // The next 2 s bring the 605th.
    Run(2000 * 603);
    EXPECT_EQ(0u, Rec().count("shutdown"));
    Run(2000);
    EXPECT_EQ(1u, Rec().count("shutdown"));
}

TEST_F(SupervisorTest, Family3And4Bands)
{
    // The same level looks different per family: at 50 % on external power family 3 blinks its
    // second LED and family 4 its first. At 0 % both LEDs are dark and no shutdown follows, while
    // 2 % shuts the unit down.
    struct C {
        uint32_t family;
        int v;
        uint8_t ext;
        int qc;
        const char *leds;  // family 3: BAT1 BAT2; family 4: BATA1 BATA2
        bool shutdown;
    } cases[] = {
        {OMRIK_DEV, 50, 0, -1, "#.", false}, {OMRIK_DEV, 20, 0, -1, "*.", false},
        {OMRIK_DEV, 5, 0, -1, ".#", false},  {OMRIK_DEV, 2, 0, -1, ".#", true},
        {OMRIK_DEV, 50, 1, -1, ".*", false}, {OMRIK_DEV, 100, 1, -1, "#.", false},
        {OMRIK_DEV, 0, 0, -1, "..", false},  {SEPPA_DEV, 50, 0, -1, "#.", false},
        {SEPPA_DEV, 15, 0, -1, ".#", false}, {SEPPA_DEV, 5, 0, -1, ".#", false},
        {SEPPA_DEV, 2, 0, -1, ".#", true},   {SEPPA_DEV, 0, 0, -1, "..", false},
        {SEPPA_DEV, 50, 1, -1, "*.", false}, {SEPPA_DEV, 99, 1, -1, "#.", false},
        {SEPPA_DEV, 5, 0xFF, -1, "#.", false},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + " at " + std::to_string(c.v));
        Unit(c.family);
        // Shutdown cases sit in the middle of this table, so a record left by one would fail the
        // next case that expects none.
        Rec().take();
        Rec().ext = c.ext;
        Battery(c.v);
        Start();
        Run(2000);
        if (c.family == OMRIK_DEV)
            EXPECT_EQ(c.leds, looks({LED_OMRIK_LED_BAT1, LED_OMRIK_LED_BAT2}));
        else
            EXPECT_EQ(c.leds, looks({LED_SEPPA_LED_BATA1, LED_SEPPA_LED_BATA2}));
        EXPECT_EQ(c.shutdown, Rec().count("shutdown") > 0);
    }
}

// The power thread writes the battery record while the supervisor reads it
// for the gauge (a race under ThreadSanitizer unless each side takes the
// fields whole).
TEST_F(SupervisorTest, GaugeWhileThePowerThreadWritesTheRecord)
{
    Unit(MARLO_DEV);
    Battery(80);
    Start();
    std::atomic<bool> done{false};
    std::thread power([&done] {
        for (int i = 0; !done; i++) {
            // Both values move only between 80 and 81, inside the top band above 75 %. Whatever
            // mix of whole values the supervisor reads must give four steady LEDs.
            bat_set(&bat_msg.bat1_percent, 80 + i % 2);
            bat_set(&bat_msg.bat2_percent, 81 - i % 2);
            std::this_thread::yield();
        }
    });
    Run(10000);
    // The writer loops until it sees this flag, so the flag is set before the join. The thread
    // also holds a reference to it and must end before it goes out of scope.
    done = true;
    power.join();
    EXPECT_EQ("####", looks({LED_MARLOLED_BAT1, LED_MARLOLED_BAT2, LED_MARLOLED_BAT3, LED_MARLOLED_BAT4}));
}

// While only charging, family 3 blinks fast on a quick charger (QcFlag 2) and
// slowly otherwise, a USB host (1) included.
TEST_F(SupervisorTest, ChargeOnlyDisplays)
{
    struct C {
        uint32_t family;
        // A fault moves the blinking: at 60 % family 2 blinks BAT3, but with fault at 1 it blinks
        // BAT4.
        int v, qc, fault;
        int ch;
        int ms;
    } cases[] = {{OMRIK_DEV, 50, 2, 0, LED_OMRIK_LED_BAT2, 600},   {OMRIK_DEV, 50, 1, 0, LED_OMRIK_LED_BAT2, 1000},
                 {OMRIK_DEV, 50, -1, 0, LED_OMRIK_LED_BAT2, 1000}, {MARLO_DEV, 60, -1, 0, LED_MARLOLED_BAT3, 1000},
                 {MARLO_DEV, 60, -1, 1, LED_MARLOLED_BAT4, 1000},  {SEPPA_DEV, 60, -1, 0, LED_SEPPA_LED_BATA2, 1000}};
    for (const C &c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + " qc " + std::to_string(c.qc));
        Unit(c.family);
        start_SEC = 0;
        Rec().charge_only = 1;
        QcFlag = c.qc;
        bat_temperature_too_hl = c.fault;
        Battery(c.v);
        LedKey_Marlo_Start(&s);
        Run(1000);
        EXPECT_EQ('*', look(c.ch));
        EXPECT_EQ(c.ms, LedBeepArry[c.ch].loop_time_ms);
        // The display would have set this to 1, as the start-up test below shows, so a 0 proves it
        // was held back.
        EXPECT_EQ(0, start_SEC) << "no start-up display while only charging";
    }
}

TEST_F(SupervisorTest, StartUpWatchdogAndAllOnWhileBusy)
{
    Unit(MARLO_DEV);
    start_SEC = 0;
    Battery(80);
    i2c_logs_clear();
    uint64_t t0 = plat_monotonic_ms();
    Start();
    EXPECT_EQ(1, start_SEC);
    EXPECT_GE(plat_monotonic_ms() - t0, 3000u) << "the start-up display's 3 s";
    EXPECT_EQ(1022u, LedBeepArry[BEEP].flag_beep) << "start-up beep";
    Run(60000);
    size_t kicks = 0;
    for (const I2cWrite &w : i2c_write_log(0x22))
        kicks += w.reg == 5 && (w.value & 0x04);  // pin 18 high
    EXPECT_EQ(3u, kicks) << "watchdog every 20 s";

    DevCtrlFlageSet(SHUTDOWNCTRL);
    // At 10 % the gauge alone would light far fewer LEDs, so four steady ones can only come from
    // the control operation in progress.
    Battery(10);
    Run(2000);
    EXPECT_EQ("####", looks({LED_MARLOLED_BAT1, LED_MARLOLED_BAT2, LED_MARLOLED_BAT3, LED_MARLOLED_BAT4}));
}

TEST_F(SupervisorTest, RadioSettingTimeOut)
{
    Unit(MARLO_DEV);
    Start();
    Rec().take();
    radio_$$00_timer = do20_timer.load();
    Run(1800);
    EXPECT_TRUE(Rec().take().empty());
    Run(400);
    // The 255 is a status of -1: the recorder prints the signed byte as unsigned. The time-out
    // thus falls between 1.8 and 2.2 s and sends two events, the -1 first.
    EXPECT_EQ((std::vector<std::string>{"event 50/255", "event 50/1"}), Rec().take());
    // Back at 0, the timer is no longer armed, so the time-out is reported once per setting.
    EXPECT_EQ(0u, radio_$$00_timer);
    // Also while only charging.
    Rec().charge_only = 1;
    radio_$$00_timer = do20_timer.load();
    Run(2200);
    EXPECT_EQ(2u, Rec().take().size());
}
