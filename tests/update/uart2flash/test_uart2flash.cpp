// Radio and panel flashing: the flasher writes to a simulated loader; the
// loader's answer lines reach the receiver's own UART2 line handler, which
// sets start_flag, ack_update, finish and RadioUpdateStatus. The loaders' stored images and CRC checks are the oracles.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/radio.h"
#include "core/device.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "plat_clock.h"
#include "sandbox_root.h"
#include "uart2loader.h"
#include "update/uart2flash.h"
#include "update/update.h"

namespace {

std::unique_ptr<LoaderBase> peer;
int device;      // UART2 routed to: 1 panel, 2 radio
int peer_device; // where the loader sits on the line
std::vector<std::string> selects;

int64_t now() { return (int64_t)plat_monotonic_ms(); }

// What the receiver writes reaches the loader only while the line is
// switched to it, as on the wire.
int io_write(const uint8_t *p, unsigned n)
{
    if (peer && device == peer_device)
        peer->receive(p, n, now());
    return (int)n;
}

// Lines from the device go to the receiver's own UART2 line handler.
void handle_line(const LBytes &l)
{
    std::vector<char> line(l.begin(), l.end());
    line.push_back(0);
    HandleRadioMsg(line.data(), (int)l.size());
}

void io_tick()
{
    if (peer)
        for (const LBytes &l : peer->take_due(now()))
            handle_line(l);
}
void io_select(int d)
{
    device = d;
    selects.push_back(d == 1 ? "panel" : "radio");
}
void io_nothing(int) {}
// The line handler switches the line too (back to the panel on "$$SC").
void line_select(UART2_SELECT d, int) { device = d; }

uint32_t option_word()
{
    uint32_t w = 0;
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &w);
    return w;
}

std::vector<uint8_t> make_image(const std::string &path, size_t n)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = (uint8_t)(i * 13 + (i >> 7) * 7 + 3);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(d.data(), 1, n, f);
    fclose(f);
    return d;
}

class Uart2Flash : public ::testing::Test {
protected:
    Uart2FlashIo saved;
    void SetUp() override
    {
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        if (OrvaneMonitor.para == nullptr)
            InitShareMemory();
        plat_clock_set_virtual(1);
        saved = uart2_flash_io;
        uart2_flash_io = {io_write, io_select, io_nothing, io_nothing, io_nothing, io_tick};
        selects.clear();
        radio_update_succ = lcd_update_succ = 0;
        uint32_t zero = 0;
        SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &zero);
        system("rm -rf /usrdata/update");
        mkdir("/usrdata", 0755);
        mkdir("/usrdata/update", 0755);
        // A unit with an internal radio: its "Version:" answers count. The
        // line handler's own writes to UART2 reach the loader too.
        SetDevRadio(Radio_DETECTED);
        Radio_Calls_Default();
        radio_calls.write_uart2 = io_write;
        radio_calls.write_uart2_nolock = io_write;
        radio_calls.uart2_ctrl = line_select;
        device = 0;
    }
    void TearDown() override
    {
        uart2_flash_io = saved;
        Radio_Calls_Default();
        peer.reset();
        plat_clock_set_virtual(0);
    }
};

/* ---------------- radio ---------------- */

TEST_F(Uart2Flash, RadioPacketsCarryTheChainedCrcAndTheClosingPacket)
{
    for (size_t n : {size_t(128 * 3), size_t(128 * 3 + 5)}) {
        SCOPED_TRACE(n);
        auto d = make_image("/usrdata/update/Nusk.bin", n);
        RadioLoaderScript s;
        auto *radio = new RadioLoader(s);
        peer.reset(radio);
        peer_device = 2;
        EXPECT_EQ(update_radio_flash(), 1);
        EXPECT_EQ(radio_update_succ, 1);
        EXPECT_TRUE(option_word() & (1u << (UPDATEOP_RADIO + 8)));
        EXPECT_EQ(selects.back(), "panel");
        EXPECT_EQ(UartCom1.lemo_updata_flag, 0);
        EXPECT_TRUE(radio->refused().empty());
        EXPECT_TRUE(radio->crc_ok());
        EXPECT_EQ(radio->closing_packets(), 1);
        EXPECT_EQ(radio->resets(), 1); // one attempt: the good flashing is not repeated
        auto padded = d;
        padded.resize((n + 127) / 128 * 128, 0xFF);
        EXPECT_EQ(radio->image(), padded);
        // Alternating byte 10 over data packets and the closing packet; the
        // closing packet repeats the last block.
        const auto &p = radio->packets();
        ASSERT_EQ(p.size(), (n + 127) / 128 + 1);
        for (size_t k = 0; k < p.size(); k++)
            EXPECT_EQ(p[k][10], (k & 1) ? 0x80 : 0x00) << k;
        EXPECT_EQ(p.back()[4], 0x11);
        EXPECT_TRUE(std::equal(p.back().begin() + 11, p.back().begin() + 139, padded.end() - 128));
    }
}

TEST_F(Uart2Flash, RadioAnswersTable)
{
    struct Case {
        const char *name;
        RadioLoaderScript s;
        int succ;
        bool image; // the loader holds the whole image
        uint64_t max_ms;
    };
    RadioLoaderScript slow, unknown, silent, mute, noversion, late_start;
    slow.ack_delay_ms = 900; // past the 0.8 s after which the packet goes again
    unknown.hw_id = "RXXX";
    silent.ss_silent = 100000;
    mute.silent_packets_from = 1;
    noversion.version = false;
    late_start.ss_silent = 150;
    const Case cases[] = {
        {"slow acknowledgement", slow, 1, true, 120000},
        {"unknown hardware id", unknown, 2, false, 30000},
        {"handshake never answered", silent, 2, false, 600000},
        {"handshake answered in a later round", late_start, 1, true, 120000},
        {"no acknowledgement", mute, 2, false, 6000000},
        {"no version line", noversion, 2, true, 300000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make_image("/usrdata/update/Nusk.bin", 128 * 2 + 1);
        auto *radio = new RadioLoader(c.s);
        peer.reset(radio);
        peer_device = 2;
        radio_update_succ = 0;
        uint64_t t0 = plat_monotonic_ms();
        EXPECT_EQ(update_radio_flash(), c.succ);
        EXPECT_LT(plat_monotonic_ms() - t0, c.max_ms);
        EXPECT_EQ(radio_update_succ, c.succ);
        EXPECT_EQ(!!(option_word() & (1u << (UPDATEOP_RADIO + 8))), c.succ == 1);
        EXPECT_EQ(selects.back(), "panel");
        EXPECT_TRUE(radio->refused().empty());
        if (c.image) {
            EXPECT_GE(radio->image().size(), 3u * 128);
        }
        if (std::string(c.name) == "unknown hardware id") {
            EXPECT_TRUE(radio->packets().empty()); // no further attempt after -2
        }
        if (std::string(c.name) == "slow acknowledgement") {
            // The handshake and the same packet again while waiting.
            EXPECT_GT(radio->handshakes(), 2);
            EXPECT_GT(radio->packets().size(), 4u);
        }
        uint32_t zero = 0;
        SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &zero);
    }
}

/* ---------------- front panel ---------------- */

TEST_F(Uart2Flash, PanelPacketsIndexesCrcsAndResends)
{
    struct Case {
        const char *name;
        std::map<int, int32_t> answers;
        int sc_delay;
        int succ;
        std::vector<uint32_t> indexes; // empty: 1 ... count once each
    };
    const size_t n = 128 * 9 + 17; // 10 packets
    const Case cases[] = {
        {"all good", {}, 100, 1, {}},
        {"resend from 3 after packet 7", {{7, 3}}, 100, 1, {1, 2, 3, 4, 5, 6, 7, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"index beyond the count", {{4, 11}}, 100, 2, {}},
        {"negative answer", {{2, -1}}, 100, 2, {}},
        {"no completion", {}, -1, 2, {}},
        {"completion after 4 s", {}, 4000, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make_image("/usrdata/update/Bresk_LCD.bin", n);
        PanelLoaderScript s;
        s.answer_after = c.answers;
        s.sc_delay_ms = c.sc_delay;
        auto *panel = new PanelLoader(s);
        peer.reset(panel);
        peer_device = 1;
        lcd_update_succ = 0;
        uint64_t t0 = plat_monotonic_ms();
        EXPECT_EQ(update_panel_flash(), c.succ);
        EXPECT_LT(plat_monotonic_ms() - t0, 60000u);
        EXPECT_EQ(lcd_update_succ, c.succ);
        EXPECT_TRUE(panel->refused().empty());
        EXPECT_EQ(!!(option_word() & (1u << (UPDATEOP_LCD + 8))), c.succ == 1);
        if (c.succ == 1) {
            EXPECT_EQ(panel->image(), d);
            EXPECT_TRUE(panel->crc_ok());
            EXPECT_NE(access("/usrdata/update/Bresk_LCD.bin", F_OK), 0);
            std::vector<uint32_t> want = c.indexes;
            if (want.empty())
                for (uint32_t i = 1; i <= 10; i++)
                    want.push_back(i);
            EXPECT_EQ(panel->indexes(), want);
            // Each packet: type, length, and the CRC chained through its own block.
            uint32_t crc = 0;
            std::vector<uint32_t> crcs;
            for (size_t k = 0; k < 10; k++) {
                size_t len = k == 9 ? 17 : 128;
                crc = loader_crc32(d.data() + k * 128, len, crc);
                crcs.push_back(crc);
            }
            for (const LBytes &p : panel->packets()) {
                uint32_t idx = p[9] | p[10] << 8 | p[11] << 16 | (uint32_t)p[12] << 24;
                uint32_t L = p[5] | p[6] << 8;
                uint32_t f = p[13] | p[14] << 8 | p[15] << 16 | (uint32_t)p[16] << 24;
                EXPECT_EQ(p[4], idx == 10 ? 0x11 : 0x15);
                EXPECT_EQ(L, idx == 10 ? 8u + 17 : 136u);
                EXPECT_EQ(f, crcs[idx - 1]);
            }
        } else {
            // Three attempts.
            int opens = 0;
            for (auto &x : selects)
                opens += x == "panel";
            EXPECT_GE(opens, 3);
        }
        selects.clear();
        uint32_t zero = 0;
        SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &zero);
    }
}

} // namespace
