// GNSS board flashing: the flasher talks to the simulated board (its loader
// mode entered by the reset pin after the reset text) through the flasher's
// port hooks, on the virtual clock. The loader's stored image and its own CRC
// check are the oracles.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "board.h"
#include "board/gnssframe.h"
#include "core/monitor.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "plat_clock.h"
#include "sandbox_root.h"
#include "update/gnssflash.h"
#include "update/update.h"
#include "package_fixture.h"

namespace {

SimBoard *board;
uint32_t rate;
std::deque<uint8_t> rx;
int relinks;
std::vector<SimLoaderScript> scripts; // by loader entry; the last repeats

int64_t now() { return (int64_t)plat_monotonic_ms(); }

// The line to the board as a serial line is: written bytes leave one after
// another, ten bits each at the rate they were written at, and reach the
// board once sent; setting a rate discards what has not left yet (the port's
// flush of pending output), and bytes that arrive while the board is held in
// reset are lost.
struct Sending {
    Bytes bytes;
    uint32_t rate;
    uint64_t sent_us; // when its last bit has left
};
std::deque<Sending> line;
uint64_t line_free_us;

void deliver_sent()
{
    uint64_t t = plat_monotonic_us();
    while (!line.empty() && line.front().sent_us <= t) {
        board->receive(line.front().bytes.data(), line.front().bytes.size(), line.front().rate, now());
        line.pop_front();
    }
}

void pump()
{
    deliver_sent();
    Bytes out;
    board->poll(now(), 1700000000000LL + now(), rate, &out);
    rx.insert(rx.end(), out.begin(), out.end());
}

int io_write(const uint8_t *p, unsigned n)
{
    deliver_sent();
    uint64_t start = std::max<uint64_t>(plat_monotonic_us(), line_free_us);
    line_free_us = start + (uint64_t)n * 10 * 1000000 / rate;
    line.push_back({Bytes(p, p + n), rate, line_free_us});
    return (int)n;
}
void io_drain()
{
    uint64_t t = plat_monotonic_us();
    if (!line.empty() && line_free_us > t)
        plat_sleep_us((uint32_t)(line_free_us - t));
    deliver_sent();
}
int io_read(uint8_t *out, unsigned max)
{
    pump();
    unsigned n = 0;
    while (n < max && !rx.empty()) {
        out[n++] = rx.front();
        rx.pop_front();
    }
    return (int)n;
}
void io_discard()
{
    pump();
    rx.clear();
}
void io_rate(int baud)
{
    deliver_sent();
    line.clear();
    rate = (uint32_t)baud;
}
void io_reset()
{
    deliver_sent();
    size_t e = (size_t)board->loader_entries();
    if (!scripts.empty())
        board->set_loader_script(scripts[e < scripts.size() ? e : scripts.size() - 1]);
    board->set_reset(true, now());
    for (const Sending &s : line)
        board->receive(s.bytes.data(), s.bytes.size(), s.rate, now());
    line.clear();
    board->set_reset(false, now());
}
void io_relink() { relinks++; }

// A board just switched on at 460,800 baud, nothing on the line or in the
// answers, and the module word set to word.
void new_board(uint32_t word)
{
    delete board;
    SimBoardOptions o;
    o.com2_rate = 460800;
    board = new SimBoard(o);
    rate = 460800;
    rx.clear();
    line.clear();
    line_free_us = 0;
    relinks = 0;
    gnss_update_succ = 0;
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
}

uint32_t option_word()
{
    uint32_t w = 0;
    GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &w);
    return w;
}

// CRC-32 of the transfers computed bit by bit here: reflected 0xEDB88320, no
// inversions, each 128-byte block continued from the previous block's result
// (the register with its bytes reversed).
uint32_t ref_crc(const std::vector<uint8_t> &d)
{
    uint32_t r = 0;
    for (size_t k = 0; k < d.size(); k += 128) {
        for (size_t j = k; j < k + 128 && j < d.size(); j++) {
            r ^= d[j];
            for (int i = 0; i < 8; i++)
                r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        }
        r = __builtin_bswap32(r);
    }
    return r;
}

class GnssFlash : public ::testing::Test {
protected:
    std::string image = "/usrdata/update/GNSS.bin";
    GnssFlashIo saved_io;

    void SetUp() override
    {
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        if (OrvaneMonitor.para == nullptr)
            InitShareMemory();
        plat_clock_set_virtual(1);
        new_board(1u << UPDATEOP_GNSS);
        scripts.clear();
        saved_io = gnss_flash_io;
        gnss_flash_io = {io_write, io_read, io_discard, io_rate, io_reset, io_relink, io_drain};
        UartCom1.lemo_updata_flag = 0;
        mkdir("/usrdata", 0755);
        mkdir("/usrdata/update", 0755);
    }
    void TearDown() override
    {
        gnss_flash_io = saved_io;
        delete board;
        board = nullptr;
        plat_clock_set_virtual(0);
    }

    std::vector<uint8_t> write_image(size_t n)
    {
        std::vector<uint8_t> d(n);
        for (size_t i = 0; i < n; i++)
            d[i] = (uint8_t)(i * 37 + (i >> 7) + 1);
        FILE *f = fopen(image.c_str(), "wb");
        fwrite(d.data(), 1, n, f);
        fclose(f);
        return d;
    }

    // The port's write mutex is free (and was not left locked or unlocked twice).
    void expect_mutex_free()
    {
        ASSERT_EQ(pthread_mutex_trylock(&GNSSUartInfo.uart_mutex), 0);
        EXPECT_EQ(pthread_mutex_unlock(&GNSSUartInfo.uart_mutex), 0);
    }
};

TEST_F(GnssFlash, ImagesAreSentInWholePacketsWithZeroFillAndTheChainedCrc)
{
    for (size_t n : {size_t(128 * 3), size_t(128 * 3 + 1), size_t(1)}) {
        SCOPED_TRACE(n);
        new_board(1u << UPDATEOP_GNSS);
        auto d = write_image(n);
        uint64_t t0 = plat_monotonic_ms();
        EXPECT_EQ(Update_GnssFirmwareHandle(), 0);
        EXPECT_LT(plat_monotonic_ms() - t0, 60000u);

        size_t packets = (n + 127) / 128;
        std::vector<uint8_t> padded = d;
        padded.resize(packets * 128, 0);
        EXPECT_EQ(board->loader_entries(), 1);
        EXPECT_EQ(board->loader_packets(), (int)packets);
        EXPECT_EQ(board->loader_image(), padded);
        EXPECT_TRUE(board->loader_crc_ok());
        // The final packet's CRC is the one computed here over the padded image.
        const Bytes &fin = board->loader_packets_seen().back();
        ASSERT_EQ(fin.size(), 142u);
        EXPECT_EQ(fin[4], 0x11);
        uint32_t crc = fin[11] | fin[12] << 8 | fin[13] << 16 | (uint32_t)fin[14] << 24;
        EXPECT_EQ(crc, ref_crc(padded));
        // Every packet: header, XOR over bytes 2 ... 138, CR LF.
        for (const Bytes &p : board->loader_packets_seen()) {
            EXPECT_EQ(std::string(p.begin(), p.begin() + 4), "$$SX");
            EXPECT_EQ(p[5], 0x85);
            EXPECT_EQ(p[10], 0x80);
            EXPECT_EQ(p[9], 0);
            EXPECT_EQ(p[140], '\r');
            EXPECT_EQ(p[141], '\n');
        }
        EXPECT_EQ(board->loader_bad_packets(), 0);
        EXPECT_TRUE(board->refused().empty());
        EXPECT_EQ(gnss_update_succ, 1);
        EXPECT_EQ(UartCom1.lemo_updata_flag, 1);
        EXPECT_TRUE(option_word() & (1u << (UPDATEOP_GNSS + 8)));
        // Bit 3 cleared and the link brought back up: the host-information
        // frame and the board's data come back without a restart.
        EXPECT_FALSE(option_word() & (1u << UPDATEOP_GNSS));
        EXPECT_EQ(relinks, 1);
        EXPECT_FALSE(board->in_loader());
        EXPECT_NE(access(image.c_str(), F_OK), 0);
        EXPECT_EQ(gnss_flash_active, 0);
        expect_mutex_free();
    }
}

struct Case {
    const char *name;
    std::vector<SimLoaderScript> scripts;
    int succ;       // gnss_update_succ at the end
    int entries;    // loader entries (attempts reaching the loader)
    uint64_t max_ms; // bounded time on the virtual clock
};

SimLoaderScript S(std::vector<SimLoaderAnswer> sx, int ss = 0, int at = 0, int sc = 5)
{
    SimLoaderScript s;
    s.sx = sx;
    s.ss_silent = ss;
    s.at_silent = at;
    s.sc_delay_ms = sc;
    return s;
}

TEST_F(GnssFlash, LoaderAnswersTable)
{
    const SimLoaderAnswer G = LOADER_GOOD, B = LOADER_BAD, N = LOADER_NONE, P = LOADER_PARTIAL;
    std::vector<SimLoaderAnswer> eleven_bad(11, B), ten_bad(10, B);
    const Case cases[] = {
        {"good on the 400th poll", {S({}, 399)}, 1, 1, 20000},
        {"no loader answer", {S({}, 400)}, 2, 9, 60000},
        {"AT answered on the 10th try", {S({}, 0, 9)}, 1, 1, 20000},
        {"AT answered only on the 11th", {S({}, 0, 10)}, 2, 3, 20000},
        {"bad then good: same block again", {S({G, B, G})}, 1, 1, 20000},
        {"ten bad in a row are still taken", {S(ten_bad)}, 1, 1, 20000},
        {"eleven bad fail every attempt", {S(eleven_bad)}, 2, 3, 20000},
        {"first attempt fails, the second starts its CRC at 0", {S(eleven_bad), S({})}, 1, 2, 20000},
        {"no answer, then partial answers", {S({G, N, P, N, P, N, P, G})}, 1, 1, 60000},
        {"completion within 20 ms", {S({}, 0, 0, 5)}, 1, 1, 20000},
        {"completion after 3 s", {S({}, 0, 0, 3000)}, 1, 1, 20000},
        {"no completion", {S({}, 0, 0, -1)}, 2, 1, 120000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        new_board(1u << UPDATEOP_GNSS);
        scripts = c.scripts;
        auto d = write_image(128 * 4);
        uint64_t t0 = plat_monotonic_ms();
        EXPECT_EQ(Update_GnssFirmwareHandle(), 0);
        EXPECT_LT(plat_monotonic_ms() - t0, c.max_ms);
        EXPECT_EQ(gnss_update_succ, c.succ);
        EXPECT_EQ(board->loader_entries(), c.entries);
        EXPECT_EQ(relinks, 1);
        EXPECT_FALSE(option_word() & (1u << UPDATEOP_GNSS));
        EXPECT_EQ(!!(option_word() & (1u << (UPDATEOP_GNSS + 8))), c.succ == 1);
        EXPECT_EQ(board->loader_bad_packets(), 0);
        EXPECT_TRUE(board->refused().empty());
        if (c.succ == 1) {
            // Each block stored once, in order, and the CRC check of the
            // loader passed: bad answers left the running CRC alone.
            EXPECT_EQ(board->loader_image(), d);
            EXPECT_TRUE(board->loader_crc_ok());
        }
        expect_mutex_free();
    }
}

// The image in its place when the first attempt reset the board, changed
// there once that attempt has read it.
std::string changed_image;

void io_reset_changing_image()
{
    if (!changed_image.empty()) {
        write_file(gnss_image_path, changed_image);
        changed_image.clear();
    }
    io_reset();
}

// An image changed after its flashing began is never sent, and the attempts
// after the change refuse it before they reset the board into its loader:
// the first attempt fails in the loader and the image changes meanwhile.
TEST_F(GnssFlash, AChangedImageIsRefusedBeforeTheBoardIsReset)
{
    scripts = {S(std::vector<SimLoaderAnswer>(11, LOADER_BAD)), S({})};
    auto d = write_image(128 * 4);
    changed_image.assign(d.begin(), d.end());
    changed_image[5] ^= 0x55;
    gnss_flash_io.hw_reset = io_reset_changing_image;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Update_GnssFirmwareHandle(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(board->loader_entries(), 1) << out;
    EXPECT_EQ(board->flashes(), 0);
    EXPECT_EQ(gnss_update_succ, 2);
    EXPECT_NE(out.find("changed since its flashing began, not sent"), std::string::npos) << out;
    EXPECT_NE(access(gnss_flash_record_path, F_OK), 0);
    EXPECT_EQ(relinks, 1);
    expect_mutex_free();
}

TEST_F(GnssFlash, MissingImageFailsThreeAttemptsAndLeavesTheMutexFree)
{
    unlink(image.c_str());
    EXPECT_EQ(Update_GnssFirmwareHandle(), 0);
    EXPECT_EQ(gnss_update_succ, 2);
    EXPECT_EQ(board->loader_entries(), 0);
    EXPECT_FALSE(option_word() & (1u << UPDATEOP_GNSS));
    expect_mutex_free();
    // Without module bit 3 nothing happens.
    gnss_update_succ = 0;
    relinks = 0;
    write_image(128);
    EXPECT_EQ(Update_GnssFirmwareHandle(), 0);
    EXPECT_EQ(gnss_update_succ, 0);
    EXPECT_EQ(relinks, 0);
    EXPECT_EQ(board->loader_entries(), 0);
}

// The record of the flashing under way as the board is reset into its loader.
std::string record_at_reset;

void io_reset_noting_record()
{
    record_at_reset = read_file(gnss_flash_record_path);
    io_reset();
}

// At start-up only a flashing this program began and recorded is taken up
// again, with the very image it was sending; an image that merely lies in
// the update folder (a refused package's, say) is never flashed, nor is one
// put in the recorded one's place.
TEST_F(GnssFlash, StartUpFlashesAgainOnlyTheImageItWasFlashing)
{
    uint32_t zero = 0;
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &zero);
    unlink(gnss_flash_record_path);
    unlink(image.c_str());
    EXPECT_EQ(update_resume_gnss_flash(), 0);
    write_image(128 * 2);
    EXPECT_EQ(update_resume_gnss_flash(), 0);
    EXPECT_EQ(board->loader_entries(), 0);
    EXPECT_EQ(gnss_update_succ, 0);

    // A flashing: recorded before the board is reset, the record gone once
    // it ended.
    gnss_flash_io.hw_reset = io_reset_noting_record;
    auto d = write_image(128 * 3 + 7);
    uint32_t w = 1u << UPDATEOP_GNSS;
    SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &w);
    EXPECT_EQ(Update_GnssFirmwareHandle(), 0);
    EXPECT_EQ(gnss_update_succ, 1);
    EXPECT_FALSE(record_at_reset.empty());
    EXPECT_NE(access(gnss_flash_record_path, F_OK), 0);

    // Cut short after the reset (as the record and the image stood then):
    // the same image is flashed again at the next start, and only once.
    struct Left {
        const char *name;
        bool same_image, link;
        int resumed;
    } cases[] = {{"the image it was sending", true, false, 1},
                 {"another image in its place", false, false, 0},
                 {"a link to it in its place", true, true, 0}};
    for (const Left &c : cases) {
        SCOPED_TRACE(c.name);
        new_board(0);
        write_file(gnss_flash_record_path, record_at_reset);
        unlink(image.c_str());
        if (c.link) {
            write_file("/usrdata/elsewhere.bin", std::string(d.begin(), d.end()));
            ASSERT_EQ(symlink("/usrdata/elsewhere.bin", image.c_str()), 0);
        } else {
            write_image(c.same_image ? d.size() : d.size() + 1);
        }
        EXPECT_EQ(update_resume_gnss_flash(), c.resumed);
        EXPECT_EQ(board->flashes(), c.resumed);
        EXPECT_NE(access(gnss_flash_record_path, F_OK), 0);
        if (c.resumed) {
            std::vector<uint8_t> padded = d;
            padded.resize(128 * 4, 0);
            EXPECT_EQ(board->flashed_image(), padded);
            EXPECT_NE(access(image.c_str(), F_OK), 0);
            EXPECT_FALSE(option_word() & (1u << UPDATEOP_GNSS));
            EXPECT_EQ(relinks, 1);
        }
        EXPECT_EQ(update_resume_gnss_flash(), 0) << "nothing is left to take up";
        unlink(image.c_str());
        expect_mutex_free();
    }
}

TEST_F(GnssFlash, AnswerEvaluation)
{
    // The chained CRC of the transfers on its known values.
    EXPECT_EQ(ref_crc({'a', 'b', 'c'}), 0xD09865CAu);

    auto frame = [](std::string letters, std::vector<uint8_t> body) {
        std::vector<uint8_t> f = {'$', '$', (uint8_t)letters[0], (uint8_t)letters[1]};
        f.insert(f.end(), body.begin(), body.end());
        uint8_t x = 0;
        for (size_t i = 2; i < f.size(); i++)
            x ^= f[i];
        f.push_back(x);
        f.push_back('\r');
        f.push_back('\n');
        return f;
    };
    auto good = frame("SX", {0x15, 0x01, 0x01});
    auto bad = frame("SX", {0x15, 0x01, 0x00});
    auto other = frame("SS", {0x18, 0x01, 0x07});
    auto wrong = good;
    wrong[7] ^= 0x40;
    std::vector<uint8_t> noise = {'x', 'y'};
    auto lead = noise;
    lead.insert(lead.end(), good.begin(), good.end());
    EXPECT_EQ(WaitGnssResMsg(good.data(), (int)good.size()), 1);
    EXPECT_EQ(WaitGnssResMsg(lead.data(), (int)lead.size()), 1);
    EXPECT_EQ(WaitGnssResMsg(bad.data(), (int)bad.size()), 2);
    EXPECT_EQ(WaitGnssResMsg(other.data(), (int)other.size()), 1);
    EXPECT_EQ(WaitGnssResMsg(wrong.data(), (int)wrong.size()), 2);
    EXPECT_EQ(WaitGnssResMsg(good.data(), 6), 3);
    EXPECT_EQ(WaitGnssResMsg(noise.data(), 2), 0);
    EXPECT_EQ(WaitGnssResMsg(good.data(), 0), 0);
    const uint8_t sc[] = {'a', '$', '$', 'S', 'C', 0x01, 0x01, 0x8E, 0x9E, '\r', '\n'};
    EXPECT_EQ(findSCcmd(sc, sizeof(sc)), 1);
    EXPECT_EQ(findSCcmd(sc, sizeof(sc) - 1), 0);
}

// The simulated board starts its loader only on a reset pulse right after the
// reset text; a later pulse boots the firmware.
TEST_F(GnssFlash, SimulatedBoardEntersItsLoaderOnlyRightAfterTheResetText)
{
    const uint8_t text[] = "reset\r\n";
    board->receive(text, 7, 460800, now());
    plat_sleep_ms(2000);
    io_reset();
    EXPECT_FALSE(board->in_loader());
    board->receive(text, 7, 460800, now());
    io_reset();
    EXPECT_TRUE(board->in_loader());
    EXPECT_TRUE(board->refused().empty());

    // The loader's monitor takes the text at the loader's own rate too; at
    // any other rate it is noise to both.
    for (uint32_t r : {921600u, 230400u, 115200u}) {
        SCOPED_TRACE(r);
        new_board(1u << UPDATEOP_GNSS);
        board->receive(text, 7, r, now());
        io_reset();
        EXPECT_EQ(board->in_loader(), r == 115200);
        EXPECT_EQ(board->loader_monitor_texts(), r == 115200 ? 1 : 0);
    }
}

// While the board is in its loader the board decoder takes nothing from the
// port's ring; the flasher reads the answers itself.
TEST_F(GnssFlash, BoardDecoderIsPausedDuringTheFlashing)
{
    gnss_flash_io = saved_io;
    Init_UartInfo(&GNSSUartInfo);
    const char ans[] = "$$SX\x15\x01\x01\x15\r\n";
    memcpy(GNSSUartInfo.r_buf, ans, 10);
    GNSSUartInfo.w_index = 10;
    GNSSUartInfo.r_index = 0;
    gnss_flash_active = 1;
    EXPECT_EQ(GNSS_MessageHandle_Pass(&GNSSUartInfo), 0);
    EXPECT_EQ(GNSSUartInfo.r_index, 0u);
    uint8_t got[32];
    EXPECT_EQ(gnss_flash_io.read(got, sizeof(got)), 10);
    EXPECT_EQ(memcmp(got, ans, 10), 0);
    gnss_flash_active = 0;
}

} // namespace
