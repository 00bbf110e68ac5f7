// Update over Bluetooth: frames made by the simulated controller (written from
// the link's frame layout) reach the transfer parser in chunks split where the
// test chooses; the receiver's replies are read from the module port and
// parsed by the simulated controller's stream reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bt_replies.h"
#include "btmodule_sim.h"
#include "controller/bluetooth.h"
#include "controller/btreply.h"
#include "core/operate.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "package_fixture.h"
#include "plat_clock.h"
#include "powerdown_fakes.h"
#include "sandbox_root.h"
#include "update_fixture.h"
#include "update/update.h"
#include "util/common.h"
#include "net/netmanage.h"
#include "update/gnssflash.h"
#include "update/uart2flash.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Plays the controller's side of a package transfer against the receiver code in the same process.
// Frames go through feed into update_bt_chunk, and the answers come back through peer. The
// handshake moves DO20_upflag_bt from 0 over 1 to 2, then blocks fill DO20_filebuf, and the
// closing CRC frame leads on to unpacking, manifest and module installation. SetUp replaces the
// module functions with fakes that log their calls; the installation runs on the executor's
// thread, so that log is guarded by a mutex. Block frames need an open transfer, which
// open_transfer provides.
Bytes bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Scripted module results and what the sequence called (the installation
// runs on the executor's thread).
struct Script {
    // In the sequence test 1 stands for a pass, 2 for a failure and 0 for a module that gives no
    // result.
    int radio = 1, gnss = 1, panel = 1;
    std::vector<std::string> calls;
} script;
// Atomic because the test thread sets it while fake_do20 reads it on the executor's thread.
std::atomic<bool> program_ok{true};
std::mutex script_mutex;

void note(const char *call)
{
    std::lock_guard<std::mutex> l(script_mutex);
    script.calls.push_back(call);
}
// Returns a copy made under the lock, so a test can look through it while the executor's thread
// still adds entries.
std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> l(script_mutex);
    return script.calls;
}
void fake_ntrip_stop() { note("ntrip stop"); }
int fake_radio() { note("radio"); return script.radio; }
int fake_gnss() { note("gnss"); return script.gnss; }
int fake_panel() { note("panel"); return script.panel; }
void fake_finish() { note("finish"); }
int fake_freset() { return 0; }
// Logs the call in any case, but posts a result only when program_ok is set. Without one the
// sequence must report the program as failed.
void fake_do20()
{
    note("install");
    if (program_ok)
        set_update_result(UPDATEOP_DO20, 1);
}

// Takes the first 32 characters of the md5sum tool's output, or an empty string if the tool cannot
// be started. The quotes around the path matter: one test uses a file name containing a semicolon,
// which the shell would otherwise take as the start of a second command.
std::string md5sum(const std::string &path)
{
    std::string cmd = "md5sum '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char buf[64] = {0};
    if (p) {
        if (fgets(buf, sizeof(buf), p) == nullptr)
            buf[0] = 0;
        pclose(p);
    }
    return std::string(buf).substr(0, 32);
}

class BtUpdate : public testing::Test {
protected:
    int peer = -1;
    OperateExecutor executor;

    void SetUp() override
    {
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        // A failed assertion inside open_bt_line would return only from that function; the wrapper
        // makes SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(open_bt_line(&peer));
        if (OrvaneMonitor.para == nullptr)
            InitShareMemory();
        memset(OrvaneConfig.para->HWVersion, 0, sizeof(OrvaneConfig.para->HWVersion));
        plat_clock_set_virtual(1);
        // The script is reset before the executor starts, so no other thread is reading it yet.
        script = Script();
        program_ok = true;
        // Filled by position: NTRIP stop, radio, board, panel, finish, installation. The last
        // entry is the real function, which hands the installation to the executor, where
        // fake_do20 takes over.
        update_bt_calls = {fake_ntrip_stop, fake_radio, fake_gnss, fake_panel, fake_finish, update_bt_install};
        operate_calls.SendFresetCommandToOEMBoard = fake_freset;
        operate_calls.update_do20 = fake_do20;
        update_at_rest();
        // Leftovers of an earlier test could pass for files unpacked by this one.
        system("rm -rf /usrdata/update /usrdata/DO20.zip");
        mkdir("/usrdata", 0755);
        // The executor as the main thread runs it.
        executor.start();
    }
    void TearDown() override
    {
        // The executor stops first, so that no operation is still running when the real functions
        // are put back.
        executor.stop();
        Operate_Calls_Default();
        bt_update_calls_default();
        plat_clock_set_virtual(0);
        close_bt_line(peer);
    }

    // Feeds bytes to the parser in chunks ending at the given split points.
    static int feed(const Bytes &b, const std::vector<size_t> &splits = {})
    {
        size_t from = 0;
        int r = 0;
        // The end of the data is added as the last cut, so an empty list of splits means one
        // stretch.
        std::vector<size_t> cuts = splits;
        cuts.push_back(b.size());
        for (size_t cut : cuts) {
            // A cut that does not lie beyond the last one, or lies past the end, is skipped, so a
            // repeated split never produces an empty chunk.
            if (cut <= from || cut > b.size())
                continue;
            // A stretch longer than 2048 bytes is passed on in pieces of at most that size.
            for (size_t off = from; off < cut; off += 2048) {
                size_t n = std::min<size_t>(2048, cut - off);
                // The last nonzero result is kept, so a refusal reported in the middle of the data
                // is not hidden by later chunks that return 0.
                int rr = update_bt_chunk(b.data() + off, (int)n);
                if (rr != 0)
                    r = rr;
            }
            from = cut;
        }
        return r;
    }
    // The receiver's replies so far, as the controller reads them.
    std::vector<btsim::Item> replies()
    {
        return controller_replies(peer);
    }
    // Joins the pending replies into one string. Reading takes them off the line, so each call
    // returns only what arrived since the one before; comparing with a single frame therefore also
    // proves that nothing else was sent.
    std::string reply_text()
    {
        std::string t;
        for (const auto &i : replies())
            t += i.text();
        return t;
    }
    // Sends both handshake frames and reads both answers, leaving the line empty and the state at
    // 2. It can be called again with a transfer already open, which starts a new one.
    void open_transfer()
    {
        auto f = btsim::update_transfer({});
        feed(f[0]);
        feed(f[1]);
        auto r = replies();
        ASSERT_EQ(r.size(), 2u);
        ASSERT_EQ(DO20_upflag_bt, 2);
    }
};

// The length 13 is given because the text contains zero bytes. The byte before CR LF is the XOR of
// all bytes ahead of it: 'S' ^ 'X' is 0x0b, the length 1 and the result 1 cancel out, and 0x0b
// remains. With result 0 it becomes 0x0a.
const std::string kSX1 = std::string("$$SX\0\x01\0\0\0\x01\x0b\r\n", 13);
const std::string kSX0 = std::string("$$SX\0\x01\0\0\0\x00\x0a\r\n", 13);

} // namespace

TEST_F(BtUpdate, HandshakeRepliesAreByteExact)
{
    auto f = btsim::update_transfer({});
    feed(f[0]);
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, btsim::Item::UPDATE_FRAME);
    // 9 header bytes, 31 bytes of identity text (0x1f in the length field), the XOR byte and CR LF
    // make 43.
    ASSERT_EQ(r[0].bytes.size(), 43u);
    EXPECT_EQ(r[0].text().substr(0, 9), std::string("$$SS\0\x1f\0\0\0", 9));
    EXPECT_EQ(r[0].text().substr(9, 31), update_identity_text);
    EXPECT_EQ(DO20_upflag_bt, 1);
    feed(f[1]);
    r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text().substr(0, 9), std::string("$$AT\0\x1f\0\0\0", 9));
    EXPECT_EQ(r[0].bytes.size(), 43u);
    EXPECT_EQ(DO20_upflag_bt, 2);
}

TEST_F(BtUpdate, NoBluetoothTransferWhileTheMaintenancePortHoldsTheBuffer)
{
    // The buffer has one owner at a time; this claims it for the maintenance port before the
    // controller calls.
    ASSERT_EQ(update_buffer_take(UPDATE_BUF_COM1), 1);
    auto f = btsim::update_transfer({});
    testing::internal::CaptureStdout();
    feed(f[0]);
    feed(f[1]);
    std::string out = testing::internal::GetCapturedStdout();
    // The single answer belongs to the first handshake. The second one is where the transfer is
    // refused, and the state falls back to 0.
    auto r = replies();
    ASSERT_EQ(r.size(), 1u) << "only the first handshake is answered";
    EXPECT_EQ(DO20_upflag_bt, 0);
    EXPECT_NE(out.find("maintenance-port update is open"), std::string::npos) << out;
    // Once the owner lets go, the same handshake succeeds, so the refusal left nothing behind.
    update_buffer_release(UPDATE_BUF_COM1);
    open_transfer();
}

TEST_F(BtUpdate, BlocksArriveWholeWhateverTheChunkSplits)
{
    // Data that reads like a frame start or a handshake must not restart anything.
    std::string data = "head $$SX" + std::string("\x15\x10\x00\x00\x00", 5) + " mid $$SS tail $$AT ";
    data += std::string(300, 'd');
    // The block ends in what looks like a complete frame header, so a parser that searched for
    // markers instead of counting bytes would wait for a frame that never comes.
    data += std::string("$$SX\x11\x00\x00\x00\x00", 9);
    const Bytes block = bytes(data);
    // Entries 0 and 1 are the handshake frames; the first data block is entry 2.
    const Bytes frame = btsim::update_transfer(block)[2];
    const size_t L = frame.size();
    struct Case {
        const char *name;
        std::vector<size_t> splits;
    };
    // A cut after every byte but the last, which gives chunks of a single byte.
    std::vector<size_t> each;
    for (size_t i = 1; i < L; i++)
        each.push_back(i);
    const Case cases[] = {
        {"one chunk", {}},
        {"inside the header", {3}},
        {"inside the length", {6, 8}},
        {"right after the header", {9}},
        {"inside the data's false frame start", {12, 16}},
        {"at the XOR byte", {L - 3}},
        {"between CR and LF", {L - 1}},
        {"one byte per chunk", each},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new transfer for each case, so the block is number 1 again and the CRC chain restarts
        // from 0.
        open_transfer();
        EXPECT_EQ(feed(frame, c.splits), 0);
        // Exactly one answer, however many chunks the frame came in.
        EXPECT_EQ(reply_text(), kSX1);
        EXPECT_EQ(memcmp(DO20_filebuf, block.data(), block.size()), 0);
        EXPECT_EQ(Do20_checksum, btsim::update_chained_crc(block.data(), block.size(), 0));
        EXPECT_EQ(DO20_upflag_bt, 2);
    }
}

TEST_F(BtUpdate, BlocksAreTakenInOrderAndARepeatIsAnsweredWithoutStoring)
{
    open_transfer();
    // One full block and one short one, which become f[2] and f[3].
    const Bytes a(102400, 'a'), b(1000, 'b');
    Bytes pkg = a;
    pkg.insert(pkg.end(), b.begin(), b.end());
    auto f = btsim::update_transfer(pkg);
    // The comma operator guarantees that the frame is fed before the reply is read.
    EXPECT_EQ((feed(f[3]), reply_text()), kSX0) << "block 2 before block 1";
    EXPECT_EQ((feed(f[2]), reply_text()), kSX1);
    uint32_t crc1 = Do20_checksum;
    // A controller that missed the answer sends its block again. It gets the same yes, but the CRC
    // must not take in the data twice.
    EXPECT_EQ((feed(f[2]), reply_text()), kSX1) << "block 1 again";
    EXPECT_EQ(Do20_checksum, crc1) << "the repeat is not chained";
    Bytes damaged = f[3];
    // Flips one bit in the data and leaves the XOR byte as it was. The refusal does not use up the
    // block's place, so the intact copy is accepted next.
    damaged[100] ^= 1;
    EXPECT_EQ((feed(damaged), reply_text()), kSX0) << "wrong XOR";
    EXPECT_EQ((feed(f[3]), reply_text()), kSX1);
    // A short block was the last; nothing may follow it.
    auto g = btsim::update_transfer(Bytes(102400 * 3, 'c'));
    EXPECT_EQ((feed(g[4]), reply_text()), kSX0) << "block 3 after a short block 2";
}

TEST_F(BtUpdate, FiftyOneFullBlocksAreTheLargestPackage)
{
    open_transfer();
    Bytes pkg(102400u * 52, 0);
    // The i / 977 term makes neighbouring blocks differ. i * 13 alone repeats every 256 bytes,
    // which divides 102400, so all blocks would be equal and a misplaced one would go unnoticed.
    for (size_t i = 0; i < pkg.size(); i++)
        pkg[i] = (uint8_t)(i * 13 + i / 977);
    auto f = btsim::update_transfer(pkg);
    // Two handshake frames, 52 blocks and the closing CRC frame.
    ASSERT_EQ(f.size(), 2u + 52u + 1u);
    for (size_t k = 2; k < 2 + 51; k++) {
        ASSERT_EQ(f[k].size(), 102417u); // 102,400 data bytes, L = 102,405
        feed(f[k]);
        ASSERT_EQ(reply_text(), kSX1) << "block " << k - 1;
    }
    feed(f[2 + 51]);
    EXPECT_EQ(reply_text(), kSX0) << "block 52 does not fit";
    // The refused block must not have touched the 51 * 102400 = 5222400 bytes already stored.
    EXPECT_EQ(memcmp(DO20_filebuf, pkg.data(), 102400u * 51), 0);
}

TEST_F(BtUpdate, AbcPackageCrcAndAFailedPackageReturnTheLinkToNormal)
{
    open_transfer();
    auto f = btsim::update_transfer(bytes("abc"));
    const Bytes &crc = f.back();
    // The CRC stands in the frame with its lowest byte first: CA 65 98 D0 is 0xD09865CA.
    EXPECT_EQ(Bytes(crc.begin() + 14, crc.begin() + 18), (Bytes{0xCA, 0x65, 0x98, 0xD0}));
    feed(f[2]);
    EXPECT_EQ(reply_text(), kSX1);
    EXPECT_EQ(Do20_checksum, 0xD09865CAu);

    // Wrong CRC: refused, back to state 0.
    Bytes bad = crc;
    bad[14] ^= 1;
    testing::internal::CaptureStdout();
    // A refused package is reported by the return value as well as by the reply.
    EXPECT_EQ(feed(bad), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply_text(), kSX0);
    EXPECT_EQ(DO20_upflag_bt, 0);
    EXPECT_EQ(update_buffer_owner(), UPDATE_BUF_FREE);

    // Right CRC, but "abc" is no zip archive: refused, back to state 0.
    open_transfer();
    feed(f[2]);
    // Takes the block's answer off the line, so that the next read shows only the answer to the
    // CRC frame.
    replies();
    testing::internal::CaptureStdout();
    EXPECT_EQ(feed(crc), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply_text(), kSX0) << out;
    EXPECT_EQ(DO20_upflag_bt, 0);
    EXPECT_TRUE(calls().empty()) << "no module ran, no restart";
}

TEST_F(BtUpdate, ManifestSchedulesExactlyTheImagesThatPass)
{
    struct Row {
        const char *key;   // image key (the MD5 key is the same with .md5)
        const char *file;  // file name in the package
        const char *target;
        bool good_md5;
        bool moved;
    };
    // Each refused row has one reason: Screen_Screen a wrong MD5, Radio_Pelko a path leading out
    // of the update directory, Radio_Pelko3 a shell metacharacter in the name. The last two carry
    // a correct MD5, so only the name can stop them.
    const Row rows[] = {
        {"OS_Tavu-DO20", "os.bin", "Vinto.zip", true, true},
        {"Radio_Nusk", "radio.bin", "Nusk.bin", true, true},
        {"Screen_Screen", "screen.bin", "Bresk_LCD.bin", false, false},
        {"Gnss_ZelnaM", "gnss.bin", "GNSS.bin", true, true},
        {"Radio_Pelko", "../pelko.bin", "Pelko.bin", true, false},
        {"Radio_Pelko3", "p3;touch X.bin", "Pelko3.bin", true, false},
    };
    for (int bds = 0; bds < 2; bds++) {
        SCOPED_TRACE(bds ? "BDS-only receiver" : "other receiver");
        system("rm -rf /usrdata/update /X /usrdata/pelko.bin");
        mkdir("/usrdata/update", 0755);
        snprintf(OrvaneConfig.para->HWVersion, sizeof(OrvaneConfig.para->HWVersion), "%s", bds ? "S440" : "S415");
        std::string cfg = "{";
        for (const auto &r : rows) {
            std::string path = std::string("/usrdata/update/") + r.file;
            // The content names its key, which later shows which of the two board images ended up
            // under the common target name.
            write_file(path, std::string("image ") + r.key);
            std::string md5 = md5sum(path);
            // Replaces one digit by another, so the value still looks like an MD5 and only the
            // comparison can fail.
            if (!r.good_md5)
                md5[0] = md5[0] == '0' ? '1' : '0';
            cfg += std::string(cfg.size() > 1 ? "," : "") + js(std::string(r.key) + ".bin") + ":" + js(r.file) +
                   "," + js(std::string(r.key) + ".md5") + ":" + js(md5);
        }
        // The BDS image, for the BDS-only receiver only.
        write_file("/usrdata/update/bd.bin", "bds image");
        cfg += ",\"Gnss_Zelna_BD.bin\":\"bd.bin\",\"Gnss_Zelna_BD.md5\":" + js(md5sum("/usrdata/update/bd.bin"));
        write_file("/usrdata/update/cfg.ini", cfg + "}");
        testing::internal::CaptureStdout();
        int r = update_bt_manifest();
        std::string out = testing::internal::GetCapturedStdout();
        // Even with several images moved, the result is 0 as soon as one named image did not pass.
        EXPECT_EQ(r, 0) << "not every named image passed\n" << out;
        for (const auto &row : rows) {
            SCOPED_TRACE(row.key);
            EXPECT_EQ(file_exists(std::string("/usrdata/update/") + row.target), row.moved);
        }
        // Both board images have the same target, so the file's existence proves nothing and its
        // content has to be compared.
        EXPECT_EQ(read_file("/usrdata/update/GNSS.bin"), bds ? "bds image" : "image Gnss_ZelnaM");
        EXPECT_EQ(file_exists("/usrdata/update/gnss.bin"), bds == 1) << "the other kind's image stays";
        EXPECT_EQ(file_exists("/usrdata/update/bd.bin"), bds == 0);
        uint32_t word = 0;
        GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
        // The panel's bit is missing because its image failed. The radio's bit is there thanks to
        // the Nusk image, although two other radio images were refused.
        EXPECT_EQ(word, (1u << UPDATEOP_DO20) | (1u << UPDATEOP_RADIO) | (1u << UPDATEOP_GNSS));
        // These files would exist if the name with the semicolon had reached a shell unquoted.
        EXPECT_FALSE(file_exists("/X"));
        EXPECT_FALSE(file_exists("X"));
    }
    memset(OrvaneConfig.para->HWVersion, 0, sizeof(OrvaneConfig.para->HWVersion));

    // Not JSON, and no manifest at all.
    write_file("/usrdata/update/cfg.ini", "not json");
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_bt_manifest(), -1);
    unlink("/usrdata/update/cfg.ini");
    EXPECT_EQ(update_bt_manifest(), -1);
    testing::internal::GetCapturedStdout();
}

TEST_F(BtUpdate, ModuleSequenceReportsEachStepAndCompletesOnlyWhenAllPassed)
{
    struct Case {
        const char *name;
        uint32_t bits;
        bool program_ok;
        int radio, gnss, panel;
        // Steps count in twos over the modules that are scheduled, not by a fixed number per
        // module: the board reports 6 when it comes third but 2 when it is alone. Status 0
        // announces the start, 1 a pass and 2 a failure.
        std::vector<std::vector<int>> frames; // step, status, id
        bool ok;
    };
    const uint32_t all = 0x0F;
    const Case cases[] = {
        {"all pass", all, true, 1, 1, 1,
         {{2, 0, 2004}, {2, 1, 2004}, {4, 0, 3003}, {4, 1, 3003}, {6, 0, 1040}, {6, 1, 1040}, {8, 0, 4006}, {8, 1, 4006}},
         true},
        {"radio fails, the rest still runs", all, true, 2, 1, 1,
         {{2, 0, 2004}, {2, 1, 2004}, {4, 0, 3003}, {4, 2, 3003}, {6, 0, 1040}, {6, 1, 1040}, {8, 0, 4006}, {8, 1, 4006}},
         false},
        {"board without a result", 1u << UPDATEOP_GNSS, true, 1, 0, 1, {{2, 0, 1040}}, false},
        {"program not installed", 1u << UPDATEOP_DO20, false, 1, 1, 1, {{2, 0, 2004}, {2, 2, 2004}}, false},
        {"nothing scheduled", 0, true, 1, 1, 1, {}, true},
    };
    // The radio's frames carry this value as their id.
    uhf_pid = 3003;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // An installation posted by the previous case may still be writing to the log, so the
            // reset takes the lock.
            std::lock_guard<std::mutex> l(script_mutex);
            script = Script();
        }
        program_ok = c.program_ok;
        script.radio = c.radio;
        script.gnss = c.gnss;
        script.panel = c.panel;
        SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &c.bits);
        testing::internal::CaptureStdout();
        int ok = update_bt_modules();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok ? 1 : 0);
        std::vector<std::vector<int>> got;
        for (const auto &i : replies()) {
            // 9 header bytes, 7 data bytes, the XOR byte and CR LF.
            ASSERT_EQ(i.bytes.size(), 19u);
            ASSERT_EQ(i.text().substr(0, 9), std::string("$$SE\x11\x07\0\0\0", 9));
            const uint8_t *p = i.bytes.data() + 9;
            // The id takes four bytes, low byte first: 3003 is BB 0B 00 00. Byte 1 of the data is
            // not compared.
            got.push_back({p[0], p[2], (int)(p[3] | p[4] << 8 | p[5] << 16 | (uint32_t)p[6] << 24)});
        }
        EXPECT_EQ(got, c.frames);
        // The installation operation is posted in every case; it may still run.
        for (int i = 0; i < 500 && flag_upgrade_finish == 0; i++)
            usleep(2000);
        // Read only after the wait, which lasts at most 500 * 2 ms = 1 s, so that the installation
        // has had time to enter its call.
        auto seen = calls();
        // NTRIP is stopped before any module is touched. With nothing scheduled the stop is left
        // out and the installation is the first call.
        EXPECT_EQ(seen.empty() ? "" : seen[0], c.bits ? "ntrip stop" : "install");
    }
}

TEST_F(BtUpdate, GoodPackageEndsInCompletionAndRestart)
{
    // The program archive, named in the manifest with its MD5.
    ASSERT_TRUE(run_fixture({zip_job("/tmp/os.bin", {{"MKR_DO20_V9", "program v9"}})}));
    const std::string os = read_file("/tmp/os.bin");
    write_file("/tmp/os_copy.bin", os);
    const std::string cfg = "{\"OS_Tavu-DO20.bin\":\"os.bin\",\"OS_Tavu-DO20.md5\":" + js(md5sum("/tmp/os_copy.bin")) + "}";
    ASSERT_TRUE(run_fixture({zip_job("/tmp/bt.zip", {{"cfg.ini", cfg}, {"os.bin", os}})}));
    const std::string zip = read_file("/tmp/bt.zip");
    operate_calls.update_do20 = update_do20; // the real installation
    mkdir("/app", 0755);
    // An existing program, so that the final comparison shows it was replaced and not merely
    // created.
    write_file("/app/vinto", "old program");

    PowerdownFake::get().install();
    // The real finish ends in a restart, so the power-down fakes must be installed before any
    // frame is sent.
    update_bt_calls.finish = update_over;
    auto f = btsim::update_transfer(bytes(zip), 700);
    testing::internal::CaptureStdout();
    // The last frame does not return in the normal way: the sequence ends in the restart, which
    // RunUntilHalted catches and reports as true.
    bool restarted = RunUntilHalted([&] {
        for (const auto &fr : f) {
            // Through the reader's hand-over: the chunk in the link record.
            for (size_t off = 0; off < fr.size(); off += 1000) {
                size_t n = std::min<size_t>(1000, fr.size() - off);
                memset(bt.bt_order, 0, sizeof(bt.bt_order));
                memcpy(bt.bt_order, fr.data() + off, n);
                // update_bt takes its input from this record, so the length must be set along with
                // the bytes; the data contains zeros and cannot be measured as text.
                bt.bt_order_len = (int)n;
                update_bt();
            }
        }
    });
    std::string out = testing::internal::GetCapturedStdout();
    PowerdownFake::uninstall();
    EXPECT_TRUE(restarted) << out;
    auto r = replies();
    // At least one block answer, the start and the result of the one module, and the completion
    // frame.
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[r.size() - 3].text().substr(0, 4), "$$SE");
    EXPECT_EQ(r[r.size() - 2].text().substr(0, 4), "$$SE");
    // The XOR byte checks out by hand: 'S' ^ 'C' is 0x10, the two ones cancel, and 0x10 ^ 0x8e is
    // 0x9e.
    EXPECT_EQ(r.back().text(), std::string("$$SC\x01\x01\0\0\0\x8e\x9e\r\n", 13));
    EXPECT_EQ(read_file("/app/vinto"), "program v9");
    EXPECT_EQ(DO20_upflag_bt, 0);
    EXPECT_EQ(update_buffer_owner(), UPDATE_BUF_FREE);
}

TEST_F(BtUpdate, MissingManifestAndIdleTransfersReturnTheLinkToNormal)
{
    ASSERT_TRUE(run_fixture({zip_job("/tmp/nocfg.zip", {{"os.bin", "x"}})}));
    open_transfer();
    testing::internal::CaptureStdout();
    for (const auto &fr : btsim::update_transfer(bytes(read_file("/tmp/nocfg.zip")))) {
        // The handshake frames are left out, because open_transfer has already sent its own and a
        // second handshake would begin a new transfer.
        if (fr[2] == 'S' && fr[3] == 'X')
            feed(fr);
    }
    std::string out = testing::internal::GetCapturedStdout();
    auto r = replies();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().text(), kSX0) << out;
    EXPECT_EQ(DO20_upflag_bt, 0);
    EXPECT_TRUE(calls().empty());

    // Sixty seconds without progress, in every state above 0.
    for (int state : {1, 2, 4}) {
        SCOPED_TRACE(state);
        if (state == 4) {
            DO20_upflag_bt = 4; // the LED supervisor's failure state
            // No frame arrives in this case, so the idle timer is restarted by hand.
            btUpgradeTimer = 0;
        } else {
            auto f = btsim::update_transfer({});
            feed(f[0]);
            if (state == 2)
                feed(f[1]);
            replies();
        }
        ASSERT_EQ(DO20_upflag_bt, state);
        CheckBtUpgradeTimeOut();
        // Ten ticks make a second: 590 are 59 s, and the 20 further down bring it to 61 s, so the
        // limit of 60 lies between the two checks.
        for (int i = 0; i < 590; i++)
            Timer_Tick();
        testing::internal::CaptureStdout();
        CheckBtUpgradeTimeOut();
        EXPECT_EQ(DO20_upflag_bt, state) << "59 s is not yet idle";
        for (int i = 0; i < 20; i++)
            Timer_Tick();
        CheckBtUpgradeTimeOut();
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(DO20_upflag_bt, 0) << out;
        EXPECT_NE(out.find("CheckBtUpdataTimeOut = 0"), std::string::npos);
        // The timeout also gives the buffer back; otherwise the maintenance port could not start
        // an update after a broken transfer.
        EXPECT_EQ(update_buffer_owner(), UPDATE_BUF_FREE);
    }
}
