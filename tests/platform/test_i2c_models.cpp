// The simulated I2C bus: expanders, their interrupt line, chargers, failures.
#include "platform_test_util.h"
#include "ql_gpio.h"
#include "ql_i2c.h"

#include <errno.h>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace plat_sim;

struct ExpanderCase {
    uint8_t addr;
    DeviceKind kind;
    uint8_t in, out, cfg;  // first register of each bank
    unsigned pin;          // a pin of port 1, as the program numbers it
};

class ExpanderTest : public PlatformTest, public ::testing::WithParamInterface<ExpanderCase> {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        i2c_detach(0x22);
        i2c_attach(GetParam().addr, GetParam().kind);
    }
};

TEST_P(ExpanderTest, ConfiguredOutputShowsInInputRegister)
{
    const ExpanderCase c = GetParam();
    uint8_t v = 0;
    ASSERT_TRUE(reg_read(bus, c.addr, c.in + 1, &v));
    EXPECT_EQ(0xFF, v) << "inputs idle high";

    // Bit 2 of port 1 an output driven low; the level is written first.
    ASSERT_TRUE(reg_write(bus, c.addr, c.out + 1, 0xFB));
    ASSERT_TRUE(reg_read(bus, c.addr, c.in + 1, &v));
    EXPECT_EQ(0xFF, v) << "still an input: the output latch does not show";
    ASSERT_TRUE(reg_write(bus, c.addr, c.cfg + 1, 0xFB));
    ASSERT_TRUE(reg_read(bus, c.addr, c.in + 1, &v));
    EXPECT_EQ(0xFB, v);
    EXPECT_TRUE(expander_is_output(c.addr, c.pin));
    EXPECT_EQ(0, expander_pin(c.addr, c.pin));

    // The outside cannot override an output, but does show on inputs.
    expander_set_input(c.addr, c.pin, 1);
    expander_set_input(c.addr, 16 + 7, 0);
    ASSERT_TRUE(reg_read(bus, c.addr, c.in + 1, &v));
    EXPECT_EQ(0x7B, v);

    ASSERT_TRUE(reg_read(bus, c.addr, c.cfg + 1, &v));
    EXPECT_EQ(0xFB, v);
    ASSERT_TRUE(reg_write(bus, c.addr, c.in + 1, 0x00));
    ASSERT_TRUE(reg_read(bus, c.addr, c.in + 1, &v));
    EXPECT_EQ(0x7B, v) << "input ports are read-only";
}

// A peer follows an output pin through its change log: a pulse shorter than
// any poll of the level shows with both its edges and their times, and so do
// a direction change and a level applied from outside.
TEST_P(ExpanderTest, PinChangeLogKeepsEveryEdge)
{
    const ExpanderCase c = GetParam();
    plat_clock_set_virtual(1);
    ASSERT_TRUE(reg_write(bus, c.addr, c.out + 1, 0xFF));
    ASSERT_TRUE(reg_write(bus, c.addr, c.cfg + 1, 0xFB));  // pin an output, high: no change seen
    EXPECT_TRUE(expander_log(c.addr, c.pin).empty());
    uint64_t t0 = plat_monotonic_us();
    ASSERT_TRUE(reg_write(bus, c.addr, c.out + 1, 0xFB));
    plat_sleep_ms(10);
    ASSERT_TRUE(reg_write(bus, c.addr, c.out + 1, 0xFF));
    ASSERT_TRUE(reg_write(bus, c.addr, c.out + 1, 0x7F));  // another pin of the port: not this one's
    EXPECT_EQ(1, expander_pin(c.addr, c.pin));
    std::vector<ExpChange> log = expander_log(c.addr, c.pin);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(0, log[0].level);
    EXPECT_EQ(1, log[1].level);
    EXPECT_EQ(t0, log[0].t_us);
    EXPECT_EQ(10000u, log[1].t_us - log[0].t_us);
    // Back to an input reading the outside low, then the outside let go.
    expander_set_input(c.addr, c.pin, 0);
    EXPECT_EQ(2u, expander_log(c.addr, c.pin).size()) << "an output does not show the outside";
    ASSERT_TRUE(reg_write(bus, c.addr, c.cfg + 1, 0xFF));
    expander_set_input(c.addr, c.pin, 1);
    log = expander_log(c.addr, c.pin);
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ(0, log[2].level);
    EXPECT_EQ(1, log[3].level);
    std::string reply = exec("exp log " + std::to_string(c.addr) + " " + std::to_string(c.pin));
    EXPECT_EQ("OK " + std::to_string(log[0].t_us) + ":0 " + std::to_string(log[1].t_us) + ":1 " +
                  std::to_string(log[2].t_us) + ":0 " + std::to_string(log[3].t_us) + ":1",
              reply);
    plat_clock_set_virtual(0);
}

namespace {
std::mutex g_mu;
std::vector<std::pair<int, bool>> g_int;  // level, on the callback thread
int g_bus = -1;
uint8_t g_addr, g_in_regs;
std::vector<uint8_t> g_read_in_cb;

void expander_cb(Enum_PinName, int level)
{
    // As the program does: read the input ports from the interrupt thread.
    std::vector<uint8_t> ports;
    for (uint8_t r = 0; r < g_in_regs; r++) {
        uint8_t v = 0;
        reg_read(g_bus, g_addr, r, &v);
        ports.push_back(v);
    }
    std::lock_guard<std::mutex> g(g_mu);
    g_int.push_back({level, eint_on_callback_thread()});
    g_read_in_cb.insert(g_read_in_cb.end(), ports.begin(), ports.end());
}
}  // namespace

TEST_P(ExpanderTest, InputChangeAssertsInterruptUntilPortsAreRead)
{
    const ExpanderCase c = GetParam();
    g_bus = bus;
    g_addr = c.addr;
    g_in_regs = c.kind == DEV_EXPANDER24 ? 3 : 2;
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_int.clear();
        g_read_in_cb.clear();
    }
    Ql_GPIO_SetPullSelection(PINNAME_PCM_IN, PINPULLSEL_DISABLE);
    ASSERT_EQ(0, Ql_EINT_Enable(PINNAME_PCM_IN, EINT_SENSE_FALLING, expander_cb));
    EXPECT_EQ(1, Ql_GPIO_GetLevel(PINNAME_PCM_IN));

    // An output pin changing does not interrupt.
    reg_write(bus, c.addr, c.cfg, 0xFE);
    reg_write(bus, c.addr, c.out, 0xFE);
    EXPECT_FALSE(expander_int_asserted(c.addr));

    gpio_log_clear();
    expander_set_input(c.addr, c.pin, 0);
    eint_wait_idle();
    EXPECT_FALSE(expander_int_asserted(c.addr)) << "the callback read the ports";
    EXPECT_EQ(1, Ql_GPIO_GetLevel(PINNAME_PCM_IN));
    std::vector<GpioChange> line = gpio_log(PINNAME_PCM_IN);
    ASSERT_EQ(2u, line.size()) << "asserted, then released by the read";
    EXPECT_EQ(0, line[0].level);
    EXPECT_EQ(1, line[1].level);

    expander_set_input(c.addr, c.pin, 1);  // back again: a second interrupt
    eint_wait_idle();
    std::lock_guard<std::mutex> g(g_mu);
    ASSERT_EQ(2u, g_int.size());
    for (auto &e : g_int) {
        EXPECT_EQ(0, e.first);
        EXPECT_TRUE(e.second);
    }
    ASSERT_EQ(2u * g_in_regs, g_read_in_cb.size());
    EXPECT_EQ(0xFB, g_read_in_cb[1]) << "first callback sees the pin low";
    EXPECT_EQ(0xFF, g_read_in_cb[g_in_regs + 1]);
}

INSTANTIATE_TEST_SUITE_P(Both, ExpanderTest,
                         ::testing::Values(ExpanderCase{0x22, DEV_EXPANDER24, 0, 4, 12, 16 + 2},
                                           ExpanderCase{0x20, DEV_EXPANDER16, 0, 2, 6, 16 + 2}));

TEST_F(PlatformTest, AutoIncrementWritesConsecutiveRegisters)
{
    uint8_t b[4] = {0x80 | 12, 0x11, 0x22, 0x33};
    struct i2c_msg m = {0x22, 0, 4, b};
    ASSERT_EQ(1, plat_i2c_rdwr(bus, &m, 1));
    EXPECT_EQ(0x11, i2c_reg(0x22, 12));
    EXPECT_EQ(0x22, i2c_reg(0x22, 13));
    EXPECT_EQ(0x33, i2c_reg(0x22, 14));
    std::vector<I2cWrite> w = i2c_write_log(0x22);
    ASSERT_EQ(3u, w.size());
    EXPECT_EQ(14, w[2].reg);
}

TEST_F(PlatformTest, AbsentNackedAndLateDevicesFailTheTransfer)
{
    uint8_t v = 0x5A;
    errno = 0;
    EXPECT_FALSE(reg_read(bus, 0x5c, 0, &v));
    EXPECT_EQ(ENXIO, errno);
    EXPECT_EQ(0x5A, v) << "a failed read leaves the byte";

    i2c_nack(0x22, true);
    EXPECT_FALSE(reg_write(bus, 0x22, 4, 0));
    EXPECT_TRUE(i2c_write_log(0x22).empty());
    i2c_nack(0x22, false);
    EXPECT_TRUE(reg_read(bus, 0x22, 0, &v));

    i2c_late(0x6b, 2);
    EXPECT_FALSE(reg_read(bus, 0x6b, 0, &v));
    EXPECT_FALSE(reg_read(bus, 0x6b, 0, &v));
    EXPECT_TRUE(reg_read(bus, 0x6b, 0, &v));

    std::vector<I2cTransfer> t = i2c_transfer_log();
    ASSERT_EQ(6u, t.size());
    EXPECT_FALSE(t[0].ok);
    EXPECT_TRUE(t[0].write && t[0].read);
    EXPECT_TRUE(t[5].ok);

    struct i2c_msg m = {0x22, 0, 1, &v};
    EXPECT_EQ(-1, plat_i2c_rdwr(0, &m, 1)) << "bus not open";
    EXPECT_EQ(-1, plat_i2c_rdwr(bus, &m, 0));
}

TEST_F(PlatformTest, ChargerPairAnswersBySelectPin)
{
    const unsigned sel = 22;  // port 1 bit 6 of the 24-pin expander
    // Select pin as an output, low: battery A's charger.
    reg_write(bus, 0x22, 5, 0xBF);
    reg_write(bus, 0x22, 13, 0xBF);
    EXPECT_EQ(0, charger_selected());
    ASSERT_TRUE(reg_write(bus, 0x6b, 0x07, 0x54));
    reg_write(bus, 0x22, 5, 0xFF);  // high: battery B's
    EXPECT_EQ(1, charger_selected());
    ASSERT_TRUE(reg_write(bus, 0x6b, 0x07, 0x74));

    EXPECT_EQ(0x54, i2c_reg(0x6b, 0x07, 0));
    EXPECT_EQ(0x74, i2c_reg(0x6b, 0x07, 1));
    uint8_t v = 0;
    ASSERT_TRUE(reg_read(bus, 0x6b, 0x07, &v));
    EXPECT_EQ(0x74, v);
    std::vector<I2cWrite> w = i2c_write_log(0x6b);
    ASSERT_EQ(2u, w.size());
    EXPECT_EQ(0, w[0].which);
    EXPECT_EQ(1, w[1].which);
    EXPECT_EQ(1, expander_pin(0x22, sel));

    // A status register the test scripts, read back through the bus.
    i2c_set_reg(0x6b, 0x08, 0x18, 0);
    reg_write(bus, 0x22, 5, 0xBF);
    ASSERT_TRUE(reg_read(bus, 0x6b, 0x08, &v));
    EXPECT_EQ(0x18, v);
}

TEST_F(PlatformTest, BusHandleFromSdk)
{
    int h = Ql_I2C_Init(2);
    ASSERT_GT(h, 0);
    close(h);
    i2c_init_fail(true);
    EXPECT_LT(Ql_I2C_Init(2), 0);
}
