// Modem lines, their change log, edge interrupts and the virtual clock.
#include "platform_test_util.h"
#include "ql_adc.h"
#include "ql_gpio.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace plat_sim;

namespace {

struct Seen {
    Enum_PinName pin;
    int level;
    bool on_thread;
};
// Callbacks arrive on the interrupt thread while the test body reads the list, so g_seen is
// touched only under this lock.
std::mutex g_seen_mu;
std::vector<Seen> g_seen;

// The thread question is asked here, inside the callback, because the answer depends on the
// calling thread; asked from the test body it is false.
void record_cb(Enum_PinName pin, int level)
{
    std::lock_guard<std::mutex> g(g_seen_mu);
    g_seen.push_back({pin, level, eint_on_callback_thread()});
}

std::atomic<int> g_running{0};
// Counts entries into slow_cb that found another call still inside; it stays 0 as long as
// callbacks run one at a time.
std::atomic<int> g_overlap{0};

void slow_cb(Enum_PinName pin, int level)
{
    // fetch_add returns the value before the addition: 0 for a lone callback, 1 or more when
    // another has entered and not yet reached the fetch_sub at the end.
    if (g_running.fetch_add(1) != 0)
        g_overlap++;
    plat_sleep_ms(5);  // real clock: long enough for a second edge to queue
    record_cb(pin, level);
    g_running.fetch_sub(1);
}

}  // namespace

class GpioTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        std::lock_guard<std::mutex> g(g_seen_mu);
        g_seen.clear();
    }
};

TEST_F(GpioTest, LevelFollowsDirectionPullAndOutside)
{
    // Output: what the program drives, whatever the outside does.
    ASSERT_EQ(0, Ql_GPIO_Init(PINNAME_PCM_CLK, PINDIRECTION_OUT, PINLEVEL_HIGH, PINPULLSEL_DISABLE));
    gpio_set_external(PINNAME_PCM_CLK, 0);
    EXPECT_EQ(1, Ql_GPIO_GetLevel(PINNAME_PCM_CLK));
    EXPECT_EQ(0, Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_LOW));
    EXPECT_EQ(0, Ql_GPIO_GetLevel(PINNAME_PCM_CLK));

    // Input: floating reads the set-up level or its pull; a key pulls it down.
    Ql_GPIO_Init(PINNAME_GPIO3, PINDIRECTION_IN, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
    EXPECT_EQ(1, Ql_GPIO_GetLevel(PINNAME_GPIO3));
    Ql_GPIO_SetPullSelection(PINNAME_GPIO3, PINPULLSEL_PULLDOWN);
    EXPECT_EQ(0, Ql_GPIO_GetLevel(PINNAME_GPIO3));
    // An outside level wins over the pull: the pull-down alone read 0, the applied 1 now reads 1.
    gpio_set_external(PINNAME_GPIO3, 1);
    EXPECT_EQ(1, Ql_GPIO_GetLevel(PINNAME_GPIO3));
    EXPECT_EQ(-1, Ql_GPIO_SetLevel(PINNAME_GPIO3, PINLEVEL_LOW)) << "an input cannot be driven";

    gpio_fail_reads(PINNAME_GPIO3, true);
    EXPECT_EQ(-1, Ql_GPIO_GetLevel(PINNAME_GPIO3));
    EXPECT_EQ(-1, Ql_GPIO_GetLevel(PINNAME_END));
}

TEST_F(GpioTest, PulseWidthFromChangeLogOnVirtualClock)
{
    plat_clock_set_virtual(1);
    Ql_GPIO_Init(PINNAME_GPIO1, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
    for (int width : {50, 120}) {
        Ql_GPIO_SetLevel(PINNAME_GPIO1, PINLEVEL_HIGH);
        plat_sleep_ms(width);
        Ql_GPIO_SetLevel(PINNAME_GPIO1, PINLEVEL_HIGH);  // no change: not logged
        Ql_GPIO_SetLevel(PINNAME_GPIO1, PINLEVEL_LOW);
        plat_sleep_ms(7);
    }
    // The arguments are the pin, the level and a pulse index from 0; the result is in
    // microseconds, so the 50 ms sleep gives 50000.
    EXPECT_EQ(50000, gpio_pulse_width_us(PINNAME_GPIO1, 1, 0));
    EXPECT_EQ(120000, gpio_pulse_width_us(PINNAME_GPIO1, 1, 1));
    // The low at set-up lasted no virtual time before the first rise and is not counted, so low
    // pulse 0 is the 7 ms gap between the two highs.
    EXPECT_EQ(7000, gpio_pulse_width_us(PINNAME_GPIO1, 0, 0));
    // Only two high pulses were made, so index 2 finds none.
    EXPECT_EQ(-1, gpio_pulse_width_us(PINNAME_GPIO1, 1, 2));
    EXPECT_EQ(5u, gpio_log(PINNAME_GPIO1).size());  // set-up and four changes
}

// A unit served for days: a busy line keeps only its newest changes, and
// neither it nor a busy bus address pushes a quiet line's or address's
// history out; the whole log stays in order.
TEST_F(GpioTest, LogsKeepTheNewestEntriesOfEachLineAndAddress)
{
    plat_clock_set_virtual(1);
    Ql_GPIO_Init(PINNAME_GPIO2, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);  // quiet
    Ql_GPIO_Init(PINNAME_GPIO1, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);  // busy
    Ql_GPIO_SetLevel(PINNAME_GPIO2, PINLEVEL_HIGH);
    ASSERT_TRUE(i2c_bus_write(0x22, 4, 0x01));
    const int changes = 3 * (int)LOG_KEPT_PER_KEY;
    for (int i = 1; i <= changes; i++) {
        plat_sleep_ms(1);
        // The level alternates, so each step is a real change that gets logged: odd i is high,
        // even i low. The check below that the last level is 0 needs an even number of changes,
        // hence an even LOG_KEPT_PER_KEY.
        Ql_GPIO_SetLevel(PINNAME_GPIO1, i % 2 ? PINLEVEL_HIGH : PINLEVEL_LOW);
        ASSERT_TRUE(i2c_bus_write(0x6b, 1, (uint8_t)i));
    }
    std::vector<GpioChange> busy = gpio_log(PINNAME_GPIO1);
    ASSERT_EQ(LOG_KEPT_PER_KEY, busy.size());
    EXPECT_EQ(0, busy.back().level) << "the last change is kept";
    // The quiet line's first entry is its set-up, at the time before the loop; the busy line's
    // last one comes after a 1 ms sleep per change, so they lie 1000 * changes microseconds apart.
    EXPECT_EQ(1000u * changes, busy.back().t_us - gpio_log(PINNAME_GPIO2).front().t_us);
    EXPECT_EQ(2u, gpio_log(PINNAME_GPIO2).size()) << "the quiet line's set-up and change";
    std::vector<GpioChange> all = gpio_log();
    EXPECT_EQ(LOG_KEPT_PER_KEY + 2u, all.size());
    EXPECT_EQ(PINNAME_GPIO2, all[0].pin);
    for (size_t i = 1; i < all.size(); i++)
        ASSERT_LE(all[i - 1].t_us, all[i].t_us) << i;

    ASSERT_EQ(1u, i2c_write_log(0x22).size());
    std::vector<I2cWrite> w = i2c_write_log(0x6b);
    ASSERT_EQ(LOG_KEPT_PER_KEY, w.size());
    // The value written was cut to a byte, so the expected one is cut alike: 300 would be compared
    // as 44.
    EXPECT_EQ((uint8_t)changes, w.back().value);
    std::vector<I2cTransfer> t = i2c_transfer_log();
    EXPECT_EQ(LOG_KEPT_PER_KEY + 1u, t.size());
    EXPECT_EQ(0x22, t.front().addr);
}

TEST_F(GpioTest, VirtualSleepReturnsAtOnce)
{
    plat_clock_set_virtual(1);
    uint64_t v0 = plat_monotonic_ms();
    auto r0 = std::chrono::steady_clock::now();
    plat_sleep_ms(3000);
    plat_sleep_us(500000);
    auto real = std::chrono::steady_clock::now() - r0;
    EXPECT_EQ(3500u, plat_monotonic_ms() - v0);
    // 3.5 s pass on the virtual clock while the real one, read through steady_clock, must advance
    // by less than half a second.
    EXPECT_LT(real, std::chrono::milliseconds(500));
}

TEST_F(GpioTest, EdgesReachCallbacksOnOneThreadInOrder)
{
    Ql_GPIO_Init(PINNAME_GPIO3, PINDIRECTION_IN, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
    Ql_GPIO_Init(PINNAME_GPIO4, PINDIRECTION_IN, PINLEVEL_HIGH, PINPULLSEL_PULLUP);
    ASSERT_EQ(0, Ql_EINT_Enable(PINNAME_GPIO3, EINT_SENSE_FALLING, slow_cb));
    ASSERT_EQ(0, Ql_EINT_Enable(PINNAME_GPIO4, EINT_SENSE_BOTH, slow_cb));
    EXPECT_EQ(EINT_SENSE_FALLING, eint_sense(PINNAME_GPIO3));

    gpio_set_external(PINNAME_GPIO3, 0);  // falling: fires
    gpio_set_external(PINNAME_GPIO4, 0);  // falling: fires
    gpio_set_external(PINNAME_GPIO3, 1);  // rising on a falling-edge line: nothing
    gpio_set_external(PINNAME_GPIO4, 1);  // rising: fires
    gpio_set_external(PINNAME_GPIO4, 1);  // no change: nothing
    gpio_set_external(PINNAME_GPIO3, 0);  // falling: fires
    // Waits before taking the lock: record_cb needs g_seen_mu, so waiting with it held would block
    // the queued callbacks for good.
    eint_wait_idle();

    std::lock_guard<std::mutex> g(g_seen_mu);
    ASSERT_EQ(4u, g_seen.size());
    const Seen want[] = {{PINNAME_GPIO3, 0, true}, {PINNAME_GPIO4, 0, true}, {PINNAME_GPIO4, 1, true},
                         {PINNAME_GPIO3, 0, true}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(want[i].pin, g_seen[i].pin) << i;
        EXPECT_EQ(want[i].level, g_seen[i].level) << i;
        EXPECT_TRUE(g_seen[i].on_thread) << i;
    }
    EXPECT_EQ(0, g_overlap.load()) << "callbacks must run one after another";
    EXPECT_FALSE(eint_on_callback_thread());
}

TEST_F(GpioTest, AdcScriptsRepeatTheirLastValue)
{
    EXPECT_EQ(1500, ql_adc_show(ADC0));
    adc_script(ADC1, {3000, 2900, 2800});
    // Four reads of a three-value script: the fourth gets 2800 again.
    for (int want : {3000, 2900, 2800, 2800})
        EXPECT_EQ(want, ql_adc_show(ADC1));
    adc_fail(ADC1, true);
    EXPECT_LT(ql_adc_show(ADC1), 0);
    EXPECT_LT(ql_adc_show(ADC_END), 0);
}
