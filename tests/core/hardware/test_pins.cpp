// Register layer, detection, pin map, set-ups and pulses of the board-pin layer.
#include "hw_fixture.h"

#include <map>
#include <string>

using namespace plat_sim;

namespace {

// Counts plain writes only. A register read is logged as one transfer with both write and read
// set, since the register number is sent first, and is left out here.
size_t writes_to(uint8_t addr)
{
    size_t n = 0;
    for (const I2cTransfer &t : i2c_transfer_log())
        if (t.addr == addr && t.write && !t.read)
            n++;
    return n;
}

// The table is indexed by the numeric value of the modem pin, so its order must follow that
// numbering and the argument must lie in 0 to 18. The names end up in the expected strings of the
// pin map, such as "gGPIO5".
std::string gpio_name(int pin)
{
    static const char *const names[] = {
        "GPIO1", "GPIO2", "GPIO3", "GPIO4", "GPIO5", "GPIO6", "SPI_CS_N", "SPI_CLK", "PCM_CLK", "PCM_SYNC",
        "PCM_IN", "PCM_OUT", "SDC1_DATA0", "SDC1_DATA1", "SDC1_DATA2", "SDC1_DATA3", "SDC1_CMD", "SDC1_CLK",
        "USIM_PRESENCE"};
    return names[pin];
}

}  // namespace

/* ---------------- register layer ---------------- */

TEST_F(HwTest, BitChangeWritesOnlyWhenTheBitDiffers)
{
    i2c_logs_clear();
    ASSERT_EQ(0, set_i2c_register_bit(i2c_file, 0x22, 4, 3, 0));
    // The output port starts at 0xFF, and clearing bit 3 (0x08) leaves 0xF7. The change is a read
    // followed by one write.
    EXPECT_EQ(0xF7, i2c_reg(0x22, 4)) << "bit 3 of output port 0 cleared, the rest kept";
    EXPECT_EQ(1u, writes_to(0x22));
    ASSERT_EQ(0, set_i2c_register_bit(i2c_file, 0x22, 4, 3, 0));
    // The bit number is taken modulo 8, so 11 addresses bit 3 again, finds it already 0 and adds
    // no write to the count.
    ASSERT_EQ(0, set_i2c_register_bit(i2c_file, 0x22, 4, 11, 0)) << "bit 11 is bit 3";
    EXPECT_EQ(1u, writes_to(0x22)) << "no write when the bit already holds the value";
    ASSERT_EQ(0, set_i2c_register_bit(i2c_file, 0x22, 4, 3, 7)) << "any non-zero value sets";
    EXPECT_EQ(0xFF, i2c_reg(0x22, 4));
    // A register access is either a single write message or a write and a read joined in one
    // transfer, so no other transfer can come between the register number and its data.
    for (const I2cTransfer &t : i2c_transfer_log())
        EXPECT_TRUE(t.nmsgs == 1 || (t.nmsgs == 2 && t.write && t.read)) << "one transfer per access";
}

TEST_F(HwTest, FailedReadLeavesTheByteAndWritesNothing)
{
    i2c_nack(0x22, true);
    // A recognisable value that must survive the failed read: callers can tell failure only by the
    // return value 1, not by the byte.
    uint8_t v = 0x5A;
    EXPECT_EQ(1, get_i2c_register(i2c_file, 0x22, 0, &v));
    EXPECT_EQ(0x5A, v);
    i2c_logs_clear();
    EXPECT_EQ(1, set_i2c_register_bit(i2c_file, 0x22, 4, 2, 0));
    EXPECT_EQ(1, set_i2c_register(i2c_file, 0x22, 4, 0));
    i2c_nack(0x22, false);
    // The direct register write failed as well, so the log of bytes the chip took stays empty and
    // the port keeps its initial 0xFF.
    EXPECT_EQ(0u, i2c_write_log(0x22).size()) << "nothing written from a byte never read";
    EXPECT_EQ(0xFF, i2c_reg(0x22, 4));
}

/* ---------------- detection ---------------- */

TEST_F(HwTest, ExpanderDetection)
{
    // Only 0x22. The other address's silence is no fault: nothing printed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A single pass, without the retries and waits of detect_addr_io_extend.
    EXPECT_EQ(0x22, io_extend_detect_pass(i2c_file));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // The fixture starts with these same two values, so detection of 0x22 must end with them. The
    // switch to other values is checked below with 0x20.
    EXPECT_EQ(2, DC_Detect_reg);
    EXPECT_EQ(0x01, DC_Detect_pin);
    // Both: 0x20 wins, with its own detect and flag bits.
    i2c_attach(0x20, DEV_EXPANDER16);
    EXPECT_EQ(0x20, detect_addr_io_extend(i2c_file));
    EXPECT_EQ(1, DC_Detect_reg);
    EXPECT_EQ(0x04, DC_Detect_pin);
    // The flag keeps its mask 0x80 and moves from register 2 to register 0, while the detect bit
    // changes both register and mask.
    EXPECT_EQ(0, DC_Flag_reg);
    EXPECT_EQ(0x80, DC_Flag_pin);
}

// GPIO5 is the expander's enable only on family 1; on other boards it is the
// system-off line or the Bluetooth reset and must stay untouched while a late
// expander is waited for. A unit of unknown family gets it after 4 passes.
TEST_F(HwTest, LateExpanderAndTheEnableLine)
{
    struct Case {
        uint32_t family;
        uint8_t q71;
        bool driven;
    } cases[] = {{TOVIK_DEV, 0, true}, {MARLO_DEV, 0, false}, {MARLO_DEV, 1, false},
                 {OMRIK_DEV, 0, false}, {SEPPA_DEV, 0, false}, {0, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("family " + std::to_string(c.family) + " q71 " + std::to_string(c.q71));
        reset();
        Unit(c.family, c.q71);
        // Six missed passes, more than the four after which a unit of unknown family gets the
        // enable line, so that branch is reached before the chip answers.
        i2c_late(0x22, 6);  // answers in the 7th pass
        uint64_t t0 = plat_monotonic_ms();
        EXPECT_EQ(0x22, detect_addr_io_extend(i2c_file));
        EXPECT_EQ(3000u, plat_monotonic_ms() - t0) << "six 500 ms waits";
        GpioState g = gpio(PINNAME_GPIO5);
        // For the other boards it is not enough that the line is low: it must not have been
        // configured at all.
        EXPECT_EQ(c.driven, g.configured);
        if (c.driven) {
            EXPECT_EQ(PINDIRECTION_OUT, g.dir);
            EXPECT_EQ(1, g.driven);
        }
    }
}

TEST_F(HwTest, ChargerDetection)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 0x6b is also the value returned when nothing answers, so the absence of printed output is
    // checked along with it.
    EXPECT_EQ(0x6b, detect_addr_poweric(i2c_file));
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "0x6a and 0x5c are not fitted: no fault";
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    i2c_attach(0x5c, DEV_CHARGER);
    // The pass does not stop at the first answer. With 0x6b and 0x5c both present, the later probe
    // of 0x5c replaces the earlier result.
    EXPECT_EQ(0x5c, poweric_detect_pass(i2c_file)) << "the last that answered";
    i2c_detach(0x5c);
    i2c_detach(0x6b);
    i2c_attach(0x6a, DEV_CHARGER);
    EXPECT_EQ(0x6a, detect_addr_poweric(i2c_file));
    // Nothing answers: 0x6b after 21 passes of 500 ms.
    i2c_detach(0x6a);
    i2c_logs_clear();
    uint64_t t0 = plat_monotonic_ms();
    // The result equals that of a fitted 0x6b, so only the elapsed time and the number of reads
    // show that the search gave up. 21 waits of 500 ms make 10500 ms: the last pass is followed by
    // a wait too.
    EXPECT_EQ(0x6b, detect_addr_poweric(i2c_file));
    EXPECT_EQ(10500u, plat_monotonic_ms() - t0);
    EXPECT_EQ(63u, i2c_transfer_log().size()) << "21 passes of three reads";
}

/* ---------------- physical pins ---------------- */

TEST_F(HwTest, PhysicalPinRequests)
{
    // Input: direction only, the level request is ignored.
    io_extend_config(17, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    // Pin 17 is port 1, bit 1 (1 * 16 + 1), hence configuration register 13 and output register 5.
    // A high level is asked for on purpose, to show that it does not reach the output register.
    io_extend_config(17, TCA_PIN_INPUT, TCA_PIN_HIGH);
    EXPECT_EQ(0xFF, i2c_reg(0x22, 13)) << "bit 1 of configuration port 1 set";
    EXPECT_EQ(0xFD, i2c_reg(0x22, 5)) << "output left low";
    // Level before direction.
    io_extend_config(35, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    // The log holds two writes for the output request on pin 17, one for the input request and two
    // for pin 35. Entries 3 and 4 are thus pin 35: output register 6, then configuration register
    // 14. In this order the pin does not briefly drive a stale level when it becomes an output.
    auto w = i2c_write_log(0x22);
    ASSERT_EQ(5u, w.size());
    EXPECT_EQ(6, w[3].reg);
    EXPECT_EQ(14, w[4].reg);
    // Keep direction: the level only.
    io_extend_config(3, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    EXPECT_EQ(0xF7, i2c_reg(0x22, 4));
    EXPECT_FALSE(expander_is_output(0x22, 3));
    // No open bus: nothing.
    i2c_logs_clear();
    // The fixture uses descriptor 3; 0 counts as a bus that is not open.
    i2c_file = 0;
    io_extend_config(3, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    EXPECT_TRUE(i2c_transfer_log().empty());
}

// Pins 8-15 and 24-31 would alias bits of another pin (the system-off line for
// 8), pins from 48 (from 32 on 0x20) registers the expander does not have.
TEST_F(HwTest, PinsOutsideTheExpanderAreRefused)
{
    // 40 has bit 3 set, like 8, 15, 24 and 31, but lies in the last port; 48 and 200 are beyond
    // the third port.
    for (unsigned pin : {8u, 15u, 24u, 31u, 40u, 48u, 200u}) {
        i2c_logs_clear();
        io_extend_config(pin, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
        EXPECT_TRUE(i2c_transfer_log().empty()) << "0x22 pin " << pin;
    }
    Use0x20();
    // Here 32 and 39 are refused although 0x22 accepts that range: this chip has two ports, so its
    // numbers end at 23.
    for (unsigned pin : {8u, 26u, 32u, 39u}) {
        i2c_logs_clear();
        io_extend_config(pin, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
        EXPECT_TRUE(i2c_transfer_log().empty()) << "0x20 pin " << pin;
    }
    i2c_logs_clear();
    // The highest valid number, port 1 bit 7, must still get through, so the limit is not one too
    // low.
    io_extend_config(23, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    EXPECT_TRUE(expander_is_output(0x20, 23));
}

/* ---------------- logical pins ---------------- */

// Where each logical pin lands on a 0x20 board: "xN" expander pin N, "gNAME"
// the modem GPIO driven inverted, "pNAME" the GPIO driven as requested, "-" nothing.
TEST_F(HwTest, LogicalPinMapOf16BitBoards)
{
    // One board type. A logical pin missing from the map is expected to change nothing, neither on
    // the expander nor on a modem line.
    struct Column {
        const char *name;
        uint32_t family;
        uint8_t q71;
        std::map<int, std::string> where;
    };
    const std::map<int, std::string> fam23 = {
        {0, "x2"}, {2, "x4"}, {3, "gGPIO5"}, {4, "x6"}, {5, "gSDC1_CMD"}, {6, "x1"}, {7, "x20"},
        {17, "x5"}, {18, "x0"}, {19, "x23"}, {20, "x22"}, {21, "x21"}, {22, "x19"}, {32, "x18"},
        {33, "x17"}, {34, "x16"}, {35, "gSDC1_DATA3"}, {36, "gSDC1_DATA2"}, {38, "x3"}, {39, "x7"}};
    const Column cols[] = {
        {"family 1", TOVIK_DEV, 0,
         {{0, "x2"}, {2, "x4"}, {3, "x1"}, {4, "x6"}, {5, "gSDC1_CMD"}, {7, "x22"}, {17, "x5"},
          {18, "x0"}, {19, "x20"}, {20, "x21"}, {21, "x21"}, {22, "x19"}, {32, "x18"}, {33, "x17"},
          {34, "x16"}, {35, "gSDC1_DATA3"}, {36, "gSDC1_DATA2"}, {38, "x3"}, {39, "x7"}}},
        {"family 2", MARLO_DEV, 0, fam23},
        {"family 3", OMRIK_DEV, 0, fam23},
        {"q71", MARLO_DEV, 1,
         {{0, "pGPIO5"}, {2, "gSPI_CLK"}, {3, "x1"}, {4, "x6"}, {6, "x3"}, {7, "x20"}, {17, "x5"},
          {18, "x0"}, {19, "x23"}, {20, "x22"}, {21, "x21"}, {33, "x16"}, {35, "x18"}, {36, "x7"}}},
        {"family 4", SEPPA_DEV, 0,
         {{0, "x2"}, {2, "x4"}, {3, "x1"}, {4, "x6"}, {5, "gSDC1_CMD"}, {6, "x3"}, {7, "x20"},
          {17, "x5"}, {18, "x0"}, {19, "x23"}, {20, "x22"}, {21, "x21"}, {22, "x19"}, {32, "x18"},
          {33, "x16"}, {34, "x16"}, {35, "gSDC1_DATA3"}, {36, "x7"}, {38, "x3"}, {39, "x7"}}},
    };
    for (const Column &c : cols) {
        for (int pin = 0; pin < 40; pin++) {
            SCOPED_TRACE(std::string(c.name) + " logical pin " + std::to_string(pin));
            // A fresh board for each pin, so that outputs left by the previous pin cannot show up
            // in this one's result.
            reset();
            Use0x20();
            Unit(c.family, c.q71);
            // A configuration bit of 1 means input. Comparing these bytes with the later ones
            // finds the bits that went from 1 to 0, which are the pins that became outputs.
            uint8_t cfg0 = i2c_reg(0x20, 6), cfg1 = i2c_reg(0x20, 7);
            tca6424_pin_config((TCA_PIN)pin, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
            std::string seen;
            uint16_t became_out = (uint16_t)(((cfg0 & ~i2c_reg(0x20, 6)) & 0xFF) |
                                             (((cfg1 & ~i2c_reg(0x20, 7)) & 0xFF) << 8));
            for (int b = 0; b < 16; b++)
                if (became_out & (1 << b)) {
                    // Turns the bit position in the 16-bit word back into a pin number: bit 9 is
                    // port 1, bit 1, so pin 17.
                    unsigned phys = (unsigned)((b / 8) * 16 + b % 8);
                    seen += "x" + std::to_string(phys);
                    EXPECT_EQ(1, expander_pin(0x20, phys)) << "driven high";
                }
            for (const GpioChange &g : gpio_log()) {
                GpioState s = gpio(g.pin);
                std::string kind = s.driven == 0 ? "g" : "p";  // high request: inverted drives low
                std::string item = kind + gpio_name(g.pin);
                // One request may log several changes of the same modem line, such as set-up and
                // level; the line is named once.
                if (seen.find(item) == std::string::npos)
                    seen += item;
                EXPECT_EQ(PINDIRECTION_OUT, s.dir);
            }
            auto it = c.where.find(pin);
            EXPECT_EQ(it == c.where.end() ? "" : it->second, seen);
        }
    }
}

// Checks the requests that the map test leaves out: keep, input, and the switch between inverted
// and plain lines as the board changes.
TEST_F(HwTest, InvertedModemLines)
{
    // Family 2 on 0x20: the Bluetooth reset is GPIO5, inverted.
    Use0x20();
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    EXPECT_EQ(PINPULLSEL_PULLUP, gpio(PINNAME_GPIO5).pull);
    EXPECT_EQ(0, gpio(PINNAME_GPIO5).driven);
    gpio_log_clear();
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    EXPECT_EQ(1, gpio(PINNAME_GPIO5).driven);
    EXPECT_EQ(1u, gpio_log().size()) << "keep: a level change, no new set-up";
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_INPUT, TCA_PIN_DEFAULT);
    EXPECT_EQ(PINDIRECTION_IN, gpio(PINNAME_GPIO5).dir);
    EXPECT_EQ(PINPULLSEL_DISABLE, gpio(PINNAME_GPIO5).pull);
    // Q71: the system-off line is GPIO5 as requested; a keep request drives it low.
    Unit(MARLO_DEV, 1);
    tca6424_pin_config(PIN_OFF_SYS, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    EXPECT_EQ(1, gpio(PINNAME_GPIO5).driven);
    // The default level counts as low here, and the line is not inverted on this board, so it ends
    // at 0.
    tca6424_pin_config(PIN_OFF_SYS, TCA_PIN_PUTDEF, TCA_PIN_DEFAULT);
    EXPECT_EQ(0, gpio(PINNAME_GPIO5).driven);
    // Family 1: the radio power has no line.
    Unit(TOVIK_DEV);
    i2c_logs_clear();
    gpio_log_clear();
    tca6424_pin_config(PIN_nRST, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    EXPECT_TRUE(i2c_transfer_log().empty());
    EXPECT_TRUE(gpio_log().empty());
    // On 0x22 the logical pin is the physical pin.
    reset();
    io_extend_chip_addr = 0x22;
    Unit(MARLO_DEV);
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    // Logical pin 3 is bit 3 of output port 0 here, so 0xFF becomes 0xF7. The same request on 0x20
    // went to GPIO5.
    EXPECT_EQ(0xF7, i2c_reg(0x22, 4));
}

/* ---------------- set-ups ---------------- */

// Outputs after each family's set-up, as "pin:level", in pin order.
TEST_F(HwTest, FamilyPinSetUps)
{
    // bat1 and bat2 are the values that PIN_BAT1 and PIN_BAT2 must hold after the set-up. Family 3
    // runs the same function as family 2 and gains pins 16, 23 and 37 as outputs.
    struct Case {
        const char *name;
        uint32_t family;
        uint8_t addr;
        int (*setup)(void);
        std::string outputs;
        int bat1, bat2;
    } cases[] = {
        {"family 1 on 0x22", TOVIK_DEV, 0x22, init_i2c_tca6424L_tovik,
         "0:0 2:0 3:0 4:0 5:0 7:0 17:0 18:0 19:1 20:0 21:1 22:1 34:1 35:1 36:0", 19, 20},
        {"family 1 on 0x20", TOVIK_DEV, 0x20, init_i2c_tca6424L_tovik,
         "0:0 1:0 2:0 4:0 5:0 6:0 16:1 19:1 20:1 21:0 22:0", 19, 20},
        {"family 2 on 0x22", MARLO_DEV, 0x22, init_i2c_tca6424L_marlo,
         "0:0 3:0 4:0 5:1 6:0 7:0 17:0 18:0 19:0 20:0 21:0 22:1 34:1 35:1 36:0", 21, 20},
        {"family 3 on 0x22", OMRIK_DEV, 0x22, init_i2c_tca6424L_marlo,
         "0:0 3:0 4:0 5:1 6:0 7:0 16:0 17:0 18:0 19:0 20:0 21:0 22:1 23:0 34:1 35:1 36:0 37:0", 21, 20},
        {"family 4 on 0x20", SEPPA_DEV, 0x20, init_i2c_tca6424L_seppa,
         "0:0 1:0 2:0 3:0 5:0 6:0 7:0 18:1 19:0 20:0 21:0 22:0 23:0", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.addr == 0x20)
            Use0x20();
        else
            io_extend_chip_addr = 0x22;
        Unit(c.family);
        // An impossible value marks the two variables as unassigned, so the table can also show
        // that the family 4 set-up leaves them alone. TearDown puts 19 and 20 back for later
        // tests.
        PIN_BAT1 = PIN_BAT2 = (TCA_PIN)-1;
        EXPECT_EQ(0, c.setup());
        std::string outs;
        for (unsigned pin = 0; pin < (c.addr == 0x20 ? 24u : 40u); pin++) {
            // Pins that stayed inputs are left out of the string, so an output too many fails the
            // comparison just like a missing one or a wrong level.
            if ((pin & 8) || !expander_is_output(c.addr, pin))
                continue;
            outs += (outs.empty() ? "" : " ") + std::to_string(pin) + ":" +
                    std::to_string(expander_pin(c.addr, pin));
        }
        EXPECT_EQ(c.outputs, outs);
        EXPECT_EQ(c.bat1, (int)PIN_BAT1);
        EXPECT_EQ(c.bat2, (int)PIN_BAT2);
    }
}

TEST_F(HwTest, SeppaBusPulse)
{
    Use0x20();
    Unit(SEPPA_DEV);
    init_i2c_tca6424L_seppa();
    // Pin 18 (VBUS control): output low, 10 ms, high; it is bit 2 of output port 1.
    std::vector<uint64_t> t;
    // Register 3 is output port 1 on this chip. Its first two writes are the low and the high edge
    // of the pulse, with times in microseconds.
    for (const I2cWrite &w : i2c_write_log(0x20))
        if (w.reg == 3)
            t.push_back(w.t_us);
    // Stops the test here when the pulse is missing, since the next line indexes both entries.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(10000u, t[1] - t[0]);
}

TEST_F(HwTest, ModemGpioSetUp)
{
    // On family 1 with 0x20, logical pins 35 and 36 land on SDC1_DATA3 and SDC1_DATA2, so those
    // lines must be outputs. With 0x22 the expander has these pins itself and the modem lines are
    // inputs. A Q71 board moves both to the expander, so DATA3 is not set up there.
    struct Case {
        const char *name;
        uint32_t family;
        uint8_t q71;
        uint8_t addr;
        // line: direction (0 in, 1 out), level; "-" not set up
        std::map<Enum_PinName, std::string> lines;
    } cases[] = {
        {"family 1 on 0x20", TOVIK_DEV, 0, 0x20,
         {{PINNAME_SDC1_DATA3, "1:1"}, {PINNAME_SDC1_DATA2, "1:1"}, {PINNAME_SDC1_DATA0, "1:0"},
          {PINNAME_SDC1_CLK, "1:0"}, {PINNAME_SDC1_CMD, "-"}, {PINNAME_GPIO1, "-"}, {PINNAME_SPI_CLK, "-"}}},
        {"family 1 on 0x22", TOVIK_DEV, 0, 0x22, {{PINNAME_SDC1_DATA3, "0:1"}, {PINNAME_SDC1_DATA2, "0:1"}}},
        {"family 3", OMRIK_DEV, 0, 0x22,
         {{PINNAME_SDC1_CMD, "1:0"}, {PINNAME_GPIO1, "1:0"}, {PINNAME_SPI_CLK, "1:0"},
          {PINNAME_SDC1_DATA3, "0:1"}}},
        {"family 4", SEPPA_DEV, 0, 0x22,
         {{PINNAME_SDC1_DATA1, "1:0"}, {PINNAME_SDC1_DATA0, "-"}, {PINNAME_SDC1_CLK, "-"},
          {PINNAME_SDC1_CMD, "-"}}},
        {"q71", MARLO_DEV, 1, 0x20,
         {{PINNAME_SDC1_DATA2, "1:0"}, {PINNAME_SDC1_DATA3, "-"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.addr == 0x20)
            Use0x20();
        else
            io_extend_chip_addr = 0x22;
        Unit(c.family, c.q71);
        LedBeepArry_init();
        Crale_gpio_init();
        EXPECT_TRUE(gpio(PINNAME_GPIO3).configured);
        EXPECT_EQ(PINPULLSEL_PULLUP, gpio(PINNAME_GPIO4).pull);
        EXPECT_EQ(PINDIRECTION_OUT, gpio(PINNAME_PCM_CLK).dir);
        EXPECT_EQ(1, gpio(PINNAME_PCM_CLK).driven);
        for (const auto &kv : c.lines) {
            GpioState g = gpio(kv.first);
            // A line that was never configured gives "-", which keeps it apart from an input at
            // level 0, written "0:0".
            std::string got = g.configured ? std::to_string(g.dir) + ":" + std::to_string(g.driven) : "-";
            EXPECT_EQ(kv.second, got) << gpio_name(kv.first);
        }
    }
}

/* ---------------- pulses and switches ---------------- */

TEST_F(HwTest, PulseWidths)
{
    // Board reset on a Q71 board: SPI_CLK, inverted, so the reset is a high pulse.
    // The lines are set up first, as at start.
    Use0x20();
    Unit(MARLO_DEV, 1);
    Crale_gpio_init();
    OEM_HWRESET();
    EXPECT_EQ(10000, gpio_pulse_width_us(PINNAME_SPI_CLK, 1));
    EXPECT_EQ(0, gpio(PINNAME_SPI_CLK).driven) << "released";
    // Bluetooth reset on family 2 with 0x20: GPIO5, inverted.
    Unit(MARLO_DEV);
    init_i2c_tca6424L_marlo();  // the module held in reset
    // Releases the module first: inverted, the high request puts GPIO5 low. The 100 ms high pulse
    // measured below then starts with an edge made by BT_PL_init and not with the earlier set-up.
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
    BT_PL_init();
    EXPECT_EQ(100000, gpio_pulse_width_us(PINNAME_GPIO5, 1));
    EXPECT_EQ(0, gpio(PINNAME_GPIO5).driven);
    // Watchdog kick on expander pin 0 (made an output first): high for 10 ms.
    io_extend_config(0, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    // Making pin 0 an output wrote registers too; clearing the log leaves just the two writes of
    // the kick.
    i2c_logs_clear();
    Crale_WatchDog();
    auto w = i2c_write_log(0x20);
    ASSERT_EQ(2u, w.size());
    // The logged value is the whole port byte, so only bit 0, the kicked pin, is compared.
    EXPECT_EQ(1, w[0].value & 1);
    EXPECT_EQ(0, w[1].value & 1);
    EXPECT_EQ(10000u, w[1].t_us - w[0].t_us);
    // Board reset on 0x22: expander pin 2 low for 10 ms, left an output high.
    reset();
    io_extend_chip_addr = 0x22;
    Unit(MARLO_DEV);
    OEM_HWRESET();
    // Keeps the time of the last write with bit 2 clear and of the last with it set. Were the
    // order reversed, the unsigned difference would wrap to a huge number and the check would
    // fail.
    uint64_t low_at = 0, high_at = 0;
    for (const I2cWrite &x : i2c_write_log(0x22))
        if (x.reg == 4)
            (x.value & 4 ? high_at : low_at) = x.t_us;
    EXPECT_EQ(10000u, high_at - low_at);
    EXPECT_TRUE(expander_is_output(0x22, 2));
    EXPECT_EQ(1, expander_pin(0x22, 2));
}

TEST_F(HwTest, RadioAndPanelPower)
{
    // Makes pin 6 an output at 0, so the levels read below come from the radio switch.
    AllOutputsLow();
    uint64_t t0 = plat_monotonic_ms();
    Crale_RadioCtrl_temp(1);
    EXPECT_EQ(1, expander_pin(0x22, 6));
    // The virtual clock moves on only through waits, so an exact comparison shows that this
    // variant returns without one.
    EXPECT_EQ(t0, plat_monotonic_ms());
    Crale_RadioCtrl(0);
    EXPECT_EQ(0, expander_pin(0x22, 6));
    EXPECT_EQ(t0, plat_monotonic_ms()) << "no wait when switching off";
    // Panel power only on models with a panel.
    Ql_GPIO_Init(PINNAME_SPI_CLK, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
    lcd_power_ctrl(1);
    EXPECT_EQ(0, gpio(PINNAME_SPI_CLK).driven);
    // The same unit, now with its panel flag set: the identical call that left the line low above
    // must drive it high.
    Unit(MARLO_DEV, 0, 0, 1);
    lcd_power_ctrl(1);
    EXPECT_EQ(1, gpio(PINNAME_SPI_CLK).driven);
    lcd_power_ctrl(0);
    EXPECT_EQ(0, gpio(PINNAME_SPI_CLK).driven);
}
