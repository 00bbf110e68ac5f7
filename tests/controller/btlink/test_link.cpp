// The Bluetooth link against the simulated module on the module port: set-up
// of both module kinds, link states from the module's texts, the sender's
// pieces and their order, the port that cannot be opened, and the source-table
// fetch.
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bt_fixture.h"
#include "btmodule_sim.h"
#include "plat_sim.h"
#include "ql_gpio.h"

namespace {

const Enum_PinName kResetPin = PINNAME_GPIO5;
std::atomic<int> g_pulses{0};

int g_master = -1;

// Lets the module take what was written before the line moves, as the
// set-up's own waits (seconds) do on a unit: waits until the module side has
// read everything, then a little for it to act.
void let_module_catch_up(void)
{
    for (int i = 0; i < 200; i++) {
        int pending = 0;
        if (g_master < 0 || ioctl(g_master, FIONREAD, &pending) != 0 || pending == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// The reset line as the board-pin layer drives it, on a modem line the
// simulated module watches.
void hold_low(void)
{
    let_module_catch_up();
    Ql_GPIO_SetLevel(kResetPin, PINLEVEL_LOW);
}

void pulse(void)
{
    let_module_catch_up();
    g_pulses++;
    Ql_GPIO_SetLevel(kResetPin, PINLEVEL_LOW);
    plat_sleep_ms(100);
    Ql_GPIO_SetLevel(kResetPin, PINLEVEL_HIGH);
    // and lets the module restart before anything more is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

std::vector<Bytes> g_lines;
int record_line(char *order, int len)
{
    g_lines.emplace_back((uint8_t *)order, (uint8_t *)order + len);
    return 0;
}

std::string hex(const Bytes &b)
{
    std::string s;
    char h[4];
    for (uint8_t v : b) {
        snprintf(h, sizeof(h), "%02X ", v);
        s += h;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

class Link : public BtTest {
protected:
    int master = -1;
    void SetUp() override
    {
        BtTest::SetUp();
        if (IsSkipped())
            return;
        if (UartBleInfo.fd >= 0)
            close(UartBleInfo.fd);
        Init_UartInfo(&UartBleInfo);
        umount2("/dev/ttyHS0", MNT_DETACH);
        master = sandbox_pty_at("/dev/ttyHS0");
        ASSERT_GE(master, 0);
        g_master = master;
        plat_sim::reset();
        Ql_GPIO_Init(kResetPin, PINDIRECTION_OUT, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
        g_pulses = 0;
        bt_reset_line = {hold_low, pulse};
        g_lines.clear();
        bt_line_handler = record_line;
        bt.is_connect_kw5820 = 0;
    }
    void TearDown() override
    {
        BT_ResetLine_Default();
        bt_line_handler = HandleBtMessagePara;
        if (UartBleInfo.fd >= 0)
            close(UartBleInfo.fd);
        Init_UartInfo(&UartBleInfo);
        if (master >= 0)
            close(master);
        g_master = -1;
        BtTest::TearDown();
    }
};

}  // namespace

TEST_F(Link, BinaryModuleSetUp)
{
    plat_clock_set_virtual(0); // the module must hear the rate command before the port moves
    DevTypeNum = TOVIK_DEV;
    btsim::BtModule m(master, btsim::BtModule::BINARY_MODULE, 115200);
    m.start();
    BT_Module_Setup();
    ASSERT_TRUE(m.wait_commands(3, 3000));
    Bytes n1 = {0xA5, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x09, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Bytes n2 = {0xA5, 0x01, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x09, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (Bytes *b : {&n1, &n2}) {
        uint8_t x = 0;
        for (uint8_t v : *b)
            x ^= v;
        b->push_back(x);
    }
    std::vector<std::string> want = {"A5 01 00 00 06 00 00 00 03 0E 10 00 BF", hex(n1), hex(n2)};
    EXPECT_EQ(m.commands(), want);
    EXPECT_EQ(m.baud(), 921600);
    EXPECT_EQ(m.port_baud(), 921600);
    EXPECT_FALSE(m.port_flow());
    EXPECT_EQ(m.name(), "123456789");
    EXPECT_EQ(m.lost_bytes(), 0u);
    EXPECT_EQ(bt.is_connect_kw5820, 1);
    EXPECT_EQ(plat_sim::gpio_log(kResetPin).size(), 1u); // the line as set up, never pulsed
}

TEST_F(Link, AtModuleAnsweringIsOnlyNamed)
{
    btsim::BtModule m(master, btsim::BtModule::AT_MODULE, 921600, btsim::gpio_reset_edges(kResetPin));
    m.start();
    BT_Module_Setup();
    ASSERT_TRUE(m.wait_commands(4, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> want = {"AT+BAUD?", "AT+NAME=1234567890123", "AT+MULTICONN=0", "AT+CLASS=0X001F00"};
    EXPECT_EQ(m.commands(), want);
    EXPECT_TRUE(m.port_flow());
    EXPECT_EQ(m.port_baud(), 921600);
    EXPECT_EQ(g_pulses, 0);
    EXPECT_EQ(bt.is_connect_kw5820, 0);
}

TEST_F(Link, AtModuleAtTheOtherRateIsReprogrammed)
{
    btsim::BtModule m(master, btsim::BtModule::AT_MODULE, 115200, btsim::gpio_reset_edges(kResetPin));
    m.start();
    BT_Module_Setup();
    ASSERT_TRUE(m.wait_commands(8, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After the re-rate the module is asked its rate until an answer names it
    // (the module's own "IM_READY" may come first): one to three probes.
    std::vector<std::string> got = m.commands();
    size_t probes = 0;
    while (got.size() > 4 && got[4] == "AT+BAUD?") {
        got.erase(got.begin() + 4);
        probes++;
    }
    EXPECT_GE(probes, 1u);
    EXPECT_LE(probes, 3u);
    std::vector<std::string> want = {"AT+NAME=1234567890123", "AT+MULTICONN=0", "AT+BAUD=921600", "AT+RESET",
                                     "AT+NAME=1234567890123", "AT+MULTICONN=0", "AT+CLASS=0X001F00"};
    EXPECT_EQ(got, want);
    EXPECT_GE(m.lost_bytes(), 4u * 9u); // the four unanswered probes at 921600
    EXPECT_EQ(m.baud(), 921600);
    EXPECT_EQ(m.port_baud(), 921600);
    EXPECT_TRUE(m.port_flow());
    // Two reset pulses of 100 ms on the module's line.
    EXPECT_EQ(g_pulses, 2);
    EXPECT_EQ(plat_sim::gpio_pulse_width_us(kResetPin, PINLEVEL_LOW, 0), 100000);
    EXPECT_EQ(plat_sim::gpio_pulse_width_us(kResetPin, PINLEVEL_LOW, 1), 100000);
    EXPECT_EQ(plat_sim::gpio_pulse_width_us(kResetPin, PINLEVEL_LOW, 2), -1);
}

TEST_F(Link, ProbeAnsweredByAControllerConnects)
{
    btsim::BtModule m(master, btsim::BtModule::AT_MODULE, 921600);
    m.connect(); // a controller is already there: the probe goes to it
    m.start();
    std::thread answer([&] {
        if (m.wait_items([](const std::vector<btsim::Item> &v) { return !v.empty(); }, 3000))
            m.controller_send("$$SI\r\n");
    });
    Ble_InitUartPort(921600);
    ReviseBarrotBtBaudRate();
    answer.join();
    EXPECT_EQ(bt.is_connect_kw5820, 1);
    EXPECT_EQ(g_pulses, 0);
}

TEST_F(Link, ModuleTexts)
{
    struct {
        const char *text;
        int before, after, pulses;
    } cases[] = {
        {"IM_READY\r\n", 1, 0, 0},
        {"IM_CONN\r\n", 0, 1, 0},
        {"ERROR\r\n", 1, 0, 1},
        // Several texts in one chunk: the last one holds.
        {"IM_READY\r\nIM_CONN\r\n", 0, 1, 0},
        {"IM_CONN\r\nIM_READY\r\n", 1, 0, 0},
        {"ERROR\r", 1, 1, 0},
    };
    btsim::BtModule m(master, btsim::BtModule::AT_MODULE, 921600);
    m.start();
    ASSERT_GE(Ble_InitUartPort(921600), 0);
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        g_pulses = 0;
        bt.is_connect_kw5820 = c.before;
        m.module_text(c.text);
        int n = 0;
        for (int i = 0; i < 10 && n <= 0; i++)
            n = BT_Read_Pass();
        EXPECT_EQ(n, (int)strlen(c.text));
        EXPECT_EQ(bt.is_connect_kw5820, c.after);
        EXPECT_EQ(g_pulses, c.pulses);
    }
    // The chunk holding the texts still reached the line reader.
    ASSERT_FALSE(g_lines.empty());
    EXPECT_EQ(g_lines[0], Bytes({'I', 'M', '_', 'R', 'E', 'A', 'D', 'Y', '\r', '\n'}));
}

// The controller's reading of the receiver's stream, which also carries the
// board's output as it comes (line noise included): a frame start that does
// not hold must not swallow the replies behind it.
TEST(ControllerStream, BrokenFrameStartsLoseNothingBehindThem)
{
    Bytes frame(28 + 6 + 4, 0);
    const uint8_t head[] = {0xAA, 0x44, 0x12, 28, 0x25, 0x00};
    memcpy(frame.data(), head, sizeof(head));
    frame[8] = 6;
    memcpy(frame.data() + 28, "SIMFW1", 6);
    uint32_t crc = btsim::frame_crc32(frame.data(), 34);
    for (int i = 0; i < 4; i++)
        frame[34 + i] = (uint8_t)(crc >> (8 * i));
    const std::string reply = "$PVERS,SIM*00\r\n";
    Bytes broken = frame;
    broken[30] ^= 1;
    struct {
        const char *what;
        Bytes noise;
    } cases[] = {
        {"a start declaring 60000 bytes", {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x02, 0x40, 0x60, 0xEA, 0x01}},
        {"a start declaring 40 bytes", {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x02, 0x40, 0x28, 0x00, 0x01}},
        {"a start with another header length", {0xAA, 0x44, 0x12, 0x40, 0x2A, 0x00, 0x02, 0x40, 0x06, 0x00}},
        {"a frame with a wrong check", broken},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = c.noise;
        in.insert(in.end(), frame.begin(), frame.end());
        in.insert(in.end(), reply.begin(), reply.end());
        // The stream goes on (a short declared length is only known broken
        // once its bytes are there).
        for (int i = 0; i < 8; i++)
            in.insert(in.end(), {'$', 'P', 'M', 'O', 'R', 'E', '*', '0', '0', '\r', '\n'});
        btsim::ControllerStream s;
        s.feed(in.data(), in.size());
        int frames = 0, replies = 0, bad = 0;
        for (const btsim::Item &it : s.take()) {
            frames += it.kind == btsim::Item::RECEIVER_FRAME && it.bytes == frame;
            replies += it.kind == btsim::Item::SENTENCE && it.text() == reply;
            bad += it.kind == btsim::Item::BAD_FRAME;
        }
        EXPECT_EQ(frames, 1);
        EXPECT_EQ(replies, 1);
        EXPECT_GE(bad, 1); // the broken start is still reported
    }
}

// Line noise that holds a '$' (the board's output passed through as it comes)
// must not take the receiver's OK text behind it into a sentence or a "$$"
// frame.
TEST(ControllerStream, DollarsInNoiseLoseNoOkTextBehindThem)
{
    const std::string ok = "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n";
    const struct {
        const char *what;
        std::string noise;
    } cases[] = {
        {"a '$' and a capital, printable up to the reply", "$GARBAGE 12"},
        {"a '$' and a capital, then a byte no sentence holds", std::string("$K\x01\x9czz")},
        {"a sentence without its check", "$GPXXX,1,2"},
        {"a \"$$\" start whose length takes the reply in", std::string("$$AB\x01\x10")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string in = c.noise + ok + "$PMORE*00\r\n";
        btsim::ControllerStream s;
        s.feed((const uint8_t *)in.data(), in.size());
        s.flush();
        int oks = 0, sentences = 0;
        for (const btsim::Item &it : s.take()) {
            oks += it.kind == btsim::Item::OK_TEXT;
            sentences += it.kind == btsim::Item::SENTENCE;
        }
        EXPECT_EQ(oks, 1);
        EXPECT_EQ(sentences, 1);
    }
}

TEST_F(Link, ControllerLinesThroughTheModule)
{
    btsim::BtModule m(master, btsim::BtModule::AT_MODULE, 921600);
    m.start();
    ASSERT_GE(Ble_InitUartPort(921600), 0);
    m.connect();
    std::atomic<bool> run{true};
    std::thread sender([&] {
        while (run)
            bt_send_fifo_pass();
    });
    for (int i = 0; i < 10 && bt.is_connect_kw5820 == 0; i++)
        BT_Read_Pass();
    EXPECT_EQ(bt.is_connect_kw5820, 1);
    m.controller_send("log bluetooth gpgga\r\nunlogall gprs\r\n$$SI\r\n", {7, 20});
    bool done = false;
    for (int i = 0; i < 40 && !done; i++) {
        BT_Read_Pass();
        done = m.wait_items([](const std::vector<btsim::Item> &v) { return v.size() >= 4; }, 10);
    }
    run = false;
    sender.join();
    ASSERT_TRUE(done);
    std::vector<btsim::Item> it = m.items();
    EXPECT_EQ(g_lines[1], Bytes({'l', 'o', 'g', ' ', 'c', 'o', 'm', '2', ' ', 'g', 'p', 'g', 'g', 'a', '\r', '\n'}));
    ASSERT_EQ(it.size(), 4u);
    EXPECT_EQ(it[0].kind, btsim::Item::OK_TEXT);
    EXPECT_EQ(it[1].kind, btsim::Item::DOLLAR_FRAME);
    EXPECT_EQ(it[2].kind, btsim::Item::DOLLAR_FRAME);
    EXPECT_EQ(it[3].kind, btsim::Item::DOLLAR_FRAME);
    EXPECT_EQ(it[3].bytes.size(), 27u);
}

TEST_F(Link, PortThatCannotBeOpenedIsRetriedOncePerSecond)
{
    close(master);
    master = -1;
    umount2("/dev/ttyHS0", MNT_DETACH);
    unlink("/dev/ttyHS0");
    uint64_t t0 = plat_monotonic_ms();
    EXPECT_EQ(BT_Read_Pass(), -1);
    EXPECT_EQ(BT_Read_Pass(), -1);
    EXPECT_EQ(BT_Read_Pass(), -1);
    EXPECT_GE(plat_monotonic_ms() - t0, 2000u);
    master = sandbox_pty_at("/dev/ttyHS0");
    ASSERT_GE(master, 0);
    EXPECT_EQ(BT_Read_Pass(), 0);
    EXPECT_GE(UartBleInfo.fd, 0);
    // A port whose reads fail (the far side gone) is not polled at full speed.
    close(master);
    master = -1;
    t0 = plat_monotonic_ms();
    EXPECT_EQ(BT_Read_Pass(), -1);
    EXPECT_GE(plat_monotonic_ms() - t0, 1000u);
}

TEST_F(Link, SendPieces)
{
    Bytes msg(5000);
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = (uint8_t)(i * 7);
    bt.is_connect_kw5820 = 1;
    EXPECT_EQ(SendMsg2BT(msg.data(), 5000), 5000);
    std::vector<Bytes> p = drain_pieces();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].size(), 2048u);
    EXPECT_EQ(p[1].size(), 2048u);
    EXPECT_EQ(p[2].size(), 904u);
    Bytes joined;
    for (auto &x : p)
        joined.insert(joined.end(), x.begin(), x.end());
    EXPECT_EQ(joined, msg);
    EXPECT_EQ(SendMsg2BT(msg.data(), 0), 0);
    DO20_upflag_bt = 1;
    EXPECT_EQ(SendMsg2BT(msg.data(), 10), 10);
    DO20_upflag_bt = 2;
    EXPECT_EQ(SendMsg2BT(msg.data(), 10), -1);
    DO20_upflag_bt = 0;
    bt.is_connect_kw5820 = 0;
    EXPECT_EQ(SendMsg2BT(msg.data(), 10), -1);
    EXPECT_EQ(drain_pieces().size(), 1u);
}

TEST_F(Link, TwoSendersStayWhole)
{
    plat_clock_set_virtual(0);
    ASSERT_GE(Ble_InitUartPort(921600), 0);
    bt.is_connect_kw5820 = 1;
    const int kMsgs = 16, kLen = 10 * 1024;
    auto message = [&](int who, int idx) {
        Bytes b(kLen);
        for (int i = 0; i < kLen; i++)
            b[i] = (uint8_t)(who * 100 + idx + i * (who + 1));
        b[0] = (uint8_t)who;
        b[1] = (uint8_t)idx;
        return b;
    };
    std::atomic<bool> run{true};
    std::thread sender([&] {
        while (run)
            bt_send_fifo_pass();
    });
    Bytes got;
    std::thread reader([&] {
        uint8_t buf[8192];
        while (got.size() < (size_t)(2 * kMsgs * kLen)) {
            ssize_t n = read(master, buf, sizeof(buf));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    std::thread a([&] {
        for (int i = 0; i < kMsgs; i++) {
            Bytes m = message(0, i);
            SendMsg2BT(m.data(), kLen);
        }
    });
    std::thread b([&] {
        for (int i = 0; i < kMsgs; i++) {
            Bytes m = message(1, i);
            SendMsg2BT(m.data(), kLen);
        }
    });
    a.join();
    b.join();
    reader.join();
    run = false;
    sender.join();
    ASSERT_EQ(got.size(), (size_t)(2 * kMsgs * kLen));
    int next[2] = {0, 0};
    for (size_t at = 0; at < got.size(); at += kLen) {
        int who = got[at], idx = got[at + 1];
        ASSERT_TRUE(who == 0 || who == 1) << at;
        ASSERT_EQ(idx, next[who]) << at;
        EXPECT_TRUE(std::equal(got.begin() + (long)at, got.begin() + (long)at + kLen, message(who, idx).begin()))
            << "message " << who << "/" << idx << " interleaved";
        next[who]++;
    }
}

TEST_F(Link, SourceTableFetchGivesUpAfterFourTries)
{
    std::atomic<bool> run{true};
    std::atomic<int> fetches{0};
    std::thread executor([&] {
        while (run) {
            Operate op;
            if (GetMonitorOperate(&op) == 0 && op.OperateState == OP_EXE) {
                if (op.OperateEntry == ENTRY_GNST_OP)
                    fetches++;
                ClearMonitorOperate();
                SetMonitorOperateState(OP_COMPLETE);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bt_message_handle(0);
    bt_message_handle(-16);
    EXPECT_EQ(fetches, 0);
    uint64_t t0 = plat_monotonic_ms();
    bt_source_table_fetch();
    EXPECT_EQ(fetches, 4);
    EXPECT_GE(plat_monotonic_ms() - t0, 12000u);
    NtripClientConfig nc;
    GetReceiverConfigParaFromShareMemory(ENTRY_NC_CONFIG, &nc);
    EXPECT_EQ(nc.ClientEnable, 1);
    // From the reader the same fetch runs on a thread of its own; a second
    // request meanwhile starts no other.
    fetches = 0;
    bt_message_handle(-15);
    bt_message_handle(-15);
    for (int i = 0; i < 5000 && bt_source_table_running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(bt_source_table_running());
    EXPECT_EQ(fetches, 4);
    EXPECT_TRUE(drain_pieces().empty());
    run = false;
    executor.join();
}
