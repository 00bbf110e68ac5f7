// The USB probe: device events and the charger-type detection pulse.
#include "power_fixture.h"

#include <string>
#include <unistd.h>

using namespace plat_sim;

class UsbProbe : public PowerTest {
protected:
    int sock = -1;
    char buf[USB_EVENT_BUF_LEN];
    void SetUp() override
    {
        PowerTest::SetUp();
        sock = init_hotplug_sock();
        memset(buf, 0, sizeof buf);
        ASSERT_GE(sock, 0);
    }
    void TearDown() override
    {
        close(sock);
        PowerTest::TearDown();
    }
    int Feed(const std::string &msg, uint32_t sender = 0)
    {
        EXPECT_EQ(1, uevent_feed_from(sender, msg.data(), msg.size()));
        return UsbDet_Pass(sock, buf);
    }
};

TEST_F(UsbProbe, GadgetChangeMeansUsbHost)
{
    const std::string change = std::string(USB_GADGET_CHANGE) + std::string("\0ACTION=change\0", 15);
    io_extend_config(17, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    io_extend_config(4, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    // Other devices, other actions, other senders: nothing.
    Feed(std::string("add@/devices/virtual/android_usb/android0\0", 42));
    Feed(std::string("change@/devices/platform/usb0\0", 30));
    Feed(change, 4321);
    EXPECT_EQ(-1, QcFlag);
    // The text only after the header's zero does not count either.
    Feed(std::string("change@/devices/x\0", 18) + USB_GADGET_CHANGE);
    EXPECT_EQ(-1, QcFlag);
    // Switched on: the flag only.
    EXPECT_EQ((int)change.size(), Feed(change));
    EXPECT_EQ(1, QcFlag);
    EXPECT_EQ(1, expander_pin(0x22, 17));
    // Only charging: Type-C to USB.
    QcFlag = 2;
    ChargeOnly(true);
    Feed(change);
    EXPECT_EQ(1, QcFlag) << "also after the detection";
    EXPECT_EQ(0, expander_pin(0x22, 17));
    EXPECT_EQ(0, expander_pin(0x22, 4));
    for (char c : buf)
        ASSERT_EQ(0, c) << "buffer cleared";
}

TEST_F(UsbProbe, FullMessageWithoutZero)
{
    std::string msg(USB_EVENT_BUF_LEN, 'x');
    memcpy(&msg[USB_EVENT_BUF_LEN - 10], "change@/de", 10);
    EXPECT_EQ(USB_EVENT_BUF_LEN, Feed(msg));
    EXPECT_EQ(-1, QcFlag);
    // Longer than the buffer: cut to it.
    std::string big(3000, 'y');
    EXPECT_EQ(USB_EVENT_BUF_LEN, Feed(big));
    // The gadget text filling the message to its very end, without a zero.
    std::string tail(USB_EVENT_BUF_LEN - (sizeof(USB_GADGET_CHANGE) - 1), 'z');
    tail += USB_GADGET_CHANGE;
    Feed(tail);
    EXPECT_EQ(1, QcFlag);
}

TEST_F(UsbProbe, NoSocket)
{
    uevent_fail_socket(true);
    EXPECT_EQ(-1, init_hotplug_sock());
    uevent_fail_socket(false);
    uevent_fail_bind(true);
    EXPECT_EQ(-1, init_hotplug_sock());
    uevent_fail_bind(false);
    EXPECT_EQ(nullptr, [] {
        uevent_fail_socket(true);
        void *r = UsbDetThread(nullptr);  // ends instead of spinning
        uevent_fail_socket(false);
        return r;
    }());
}

/* ---------------- charger-type detection ---------------- */

// Times (ms from the first) of the changes of the detection line, expander pin 36.
static std::vector<std::pair<uint64_t, int>> qcdet_changes()
{
    std::vector<std::pair<uint64_t, int>> v;
    int last = -1;
    for (const I2cWrite &w : i2c_write_log(0x22))
        if (w.reg == 6) {
            int level = (w.value >> 4) & 1;
            if (level != last)
                v.push_back({w.t_us / 1000, level});
            last = level;
        }
    return v;
}

TEST_F(UsbProbe, DetectionPulseAndDecision)
{
    struct C {
        const char *name;
        bool charge_only;
        int ext;
        int flag_level;  // -1: the read fails
        int qc;
        bool pulse;
    } cases[] = {{"quick_charger", true, 1, 0, 2, true}, {"usb_or_plain", true, 1, 1, -1, true},
                 {"switched_on", false, 1, 0, -1, false}, {"no_ext_power", true, 0, 0, -1, false}};
    for (const C &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Unit(MARLO_DEV);
        QcFlag = -1;
        ChargeOnly(c.charge_only);
        set_ext_power_state((unsigned char)c.ext);
        expander_set_input(0x22, 39, c.flag_level);
        i2c_logs_clear();
        QcThread(nullptr);
        EXPECT_EQ(c.qc, QcFlag);
        auto ch = qcdet_changes();
        if (!c.pulse) {
            EXPECT_TRUE(ch.empty());
            continue;
        }
        ASSERT_GE(ch.size(), 3u);
        EXPECT_EQ(1, ch[0].second);
        EXPECT_EQ(0, ch[1].second);
        EXPECT_EQ(1, ch[2].second);
        EXPECT_EQ(50u, ch[1].first - ch[0].first);
        EXPECT_EQ(2000u, ch[2].first - ch[1].first);
        if (c.qc == 2) {
            EXPECT_EQ(3u, ch.size()) << "the line stays high";
            EXPECT_EQ(1, expander_pin(0x22, 4));
        } else {
            ASSERT_EQ(4u, ch.size());
            EXPECT_EQ(500u, ch[3].first - ch[2].first);
            EXPECT_EQ(0, expander_pin(0x22, 17)) << "Type-C to USB";
        }
    }
}

// A flag that cannot be read says nothing of the charger: QcFlag stays
// unknown. On a 16-bit expander board the detection line is a modem GPIO, so
// the pulse still happens while the expander does not answer.
TEST_F(UsbProbe, UnreadFlagIsNoQuickCharger)
{
    i2c_detach(0x22);
    i2c_attach(0x20, DEV_EXPANDER16);
    io_extend_chip_addr = 0x20;
    DC_Detect_reg = 1, DC_Detect_pin = 0x04, DC_Flag_reg = 0, DC_Flag_pin = 0x80;
    Unit(MARLO_DEV);
    expander_set_input(0x20, 7, 0);  // the flag says quick charger, if it could be read
    ChargeOnly(true);
    set_ext_power_state(1);
    i2c_nack(0x20, true);
    gpio_log_clear();
    QcThread(nullptr);
    i2c_nack(0x20, false);
    EXPECT_EQ(-1, QcFlag);
    // The line is driven inverted: the GPIO low is the detection line high.
    auto g = gpio_log(PINNAME_SDC1_DATA2);
    ASSERT_EQ(4u, g.size());
    EXPECT_EQ(0, g[0].level);
    EXPECT_EQ(50000u, g[1].t_us - g[0].t_us);
    EXPECT_EQ(2000000u, g[2].t_us - g[1].t_us);
    EXPECT_EQ(500000u, g[3].t_us - g[2].t_us);
    EXPECT_EQ(1, g[3].level) << "no quick charger: the line back low";
}

TEST_F(UsbProbe, SingleChargerDecidesByVbus)
{
    i2c_attach(0x5c, DEV_CHARGER);
    Unit(SEPPA_DEV);
    ChargeOnly(true);
    struct C {
        int before, after, qc;
        bool pulse;
    } cases[] = {{200, 900, -1, false}, {201, 600, -1, true}, {201, 601, 2, true}};
    for (const C &c : cases) {
        QcFlag = -1;
        adc_script(ADC0, {c.before, c.after});
        i2c_logs_clear();
        QcThread(nullptr);
        EXPECT_EQ(c.qc, QcFlag) << c.before << "/" << c.after;
        EXPECT_EQ(c.pulse, !i2c_write_log(0x22).empty());
    }
}
