// Update over the maintenance port, end to end on its pseudo-terminal: a
// service tool written from the transfer's frame layout opens the update,
// handshakes, sends the package in 142-byte packets and the CRC packet, and
// checks every reply byte for byte; a good package ends installed with the
// completion frame and a restart, a bad one is refused and changes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/sharememory.h"
#include "core/uart.h"
#include "package_fixture.h"
#include "plat_clock.h"
#include "powerdown_fakes.h"
#include "sandbox_root.h"
#include "update_fixture.h"
#include "update/update.h"

using namespace std::string_literals;

namespace {

// The maintenance interpreter's part in the opening: "eg25 update" empties the
// port's ring and opens the update.
int open_on_command(char *order, int orderlen, char *Abuff)
{
    (void)orderlen;
    (void)Abuff;
    // The command must match in full, CR and LF included. Moving the read index up to the write
    // index drops unread bytes, so nothing typed before the command is parsed as a frame; the lock
    // covers the ring's indexes.
    if (strcmp(order, "eg25 update\r\n") == 0) {
        pthread_mutex_lock(&Com1Info.buf_mutex);
        Com1Info.r_index = Com1Info.w_index;
        pthread_mutex_unlock(&Com1Info.buf_mutex);
        DO20_upflag = 1;
    }
    return 0;
}

// Layout: "$$", two letters of kind, type, one length byte, payload, XOR, CR LF. The length is a
// single byte, so a payload must stay under 256 bytes.
std::string frame(const std::string &kind, uint8_t type, const std::string &payload)
{
    std::string f = "$$" + kind;
    f.push_back((char)type);
    f.push_back((char)payload.size());
    f += payload;
    // The XOR runs over the whole frame so far, "$$" included, though those two equal bytes cancel
    // out. For "$$SX" 00 01 01 it is 0x53 ^ 0x58 ^ 0 ^ 1 ^ 1 = 0x0b.
    uint8_t x = 0;
    for (unsigned char c : f)
        x ^= c;
    f.push_back((char)x);
    return f + "\r\n";
}

// A "$$SX" packet: type, four bytes the receiver ignores, the data length
// byte, 128 data bytes.
std::string packet(uint8_t type, const std::string &data128)
{
    std::string payload = "\x01\x02\x03\x04"s + "\x80" + data128;
    // 4 + 1 + 128 = 133 bytes, which frame() brings to 142. A short last block is filled with
    // zeros while its length byte still says 128, so chained_crc() has to pad the same way.
    payload.resize(133, '\0');
    return frame("SX", type, payload);
}

// Each block's CRC seeds the next one. A package of 300 bytes gives three blocks, the last holding
// 44 bytes and 84 zeros, and the padding counts in the result.
uint32_t chained_crc(const std::string &pkg)
{
    uint32_t crc = 0;
    for (size_t off = 0; off < pkg.size(); off += 128) {
        std::string block = pkg.substr(off, 128);
        block.resize(128, '\0');
        crc = crc32_calc((const uint8_t *)block.data(), 128, crc);
    }
    return crc;
}

// The CRC goes low byte first into the first four data bytes: 0x1234 is sent as 34 12 00 00. Type
// 0x11 sets this packet apart from the data packets, which use 0x15.
std::string crc_packet(uint32_t crc)
{
    std::string d(128, '\0');
    for (int i = 0; i < 4; i++)
        d[i] = (char)(crc >> (8 * i));
    return packet(0x11, d);
}

// The tag makes every line differ between versions, so a test can tell from the content which
// config file ended up where.
std::string config_text(const std::string &tag)
{
    std::string t;
    for (int i = 1; i <= CONFIG_FILE_LINES; i++)
        t += "Line" + std::to_string(i) + ":" + tag + "\n";
    return t;
}

struct FileState {
    std::string data;
    unsigned mode;
    unsigned uid;
};

// A missing file yields a marker text instead of an error, so comparing states also catches a file
// that vanished or appeared.
FileState file_state(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return {"<missing>", 0, 0};
    return {read_file(path), (unsigned)(st.st_mode & 07777), (unsigned)st.st_uid};
}

// Tool and receiver share the test's thread: a test writes to the peer end, runs the receiver's
// passes itself, then reads the replies. No reader thread runs beside it, so the globals can be
// checked between packets.
class ServiceTool : public testing::Test {
protected:
    int peer = -1;

    void SetUp() override
    {
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        peer = sandbox_pty_at("/dev/ttyHSL0");
        ASSERT_GE(peer, 0);
        // Without raw mode the terminal layer could echo bytes, translate CR and LF or hold input
        // until a line ends, which would spoil binary frames.
        make_raw(peer);
        ASSERT_EQ(COM1_InitUartPort(), 0);
        if (OrvaneMonitor.para == nullptr)
            InitShareMemory();
        com1_line_handler = open_on_command;
        com1_frame_handler = os_update;
        DO20_upflag = 0;
        DO20_Updata = DO20_UPDATA_ENTER;
        crc_do20_ok = 0;
        Timer_flag = 0;
        Do20_boxdate = 0;
        Do20_checksum = 0;
        update_buffer_release(UPDATE_BUF_COM1);
        // The receiver gets the password that test_password_hex() hands to the package builder;
        // the two must agree for a package to be accepted.
        memcpy(md5passwd, kTestPassword, 16);
        plat_clock_set_virtual(1);
        PowerdownFake::get().install();

        mkdir("/app", 0755);
        mkdir("/usrdata", 0755);
        write_file("/app/vinto", "old program");
        chmod("/app/vinto", 0755);
        write_file("/app/ConfigFile.txt", config_text("old"));
        write_file("/app/ConfigFileBackup.txt", config_text("old"));
        write_file("/app/ConfigFileBackup_cp.txt", config_text("cp"));
    }
    void TearDown() override
    {
        PowerdownFake::uninstall();
        plat_clock_set_virtual(0);
        // TearDown also runs after a skipped SetUp, when peer is still -1.
        if (peer >= 0)
            close(peer);
        close(Com1Info.fd);
        Com1Info.fd = -1;
    }

    // Sends bytes and runs reader passes until they are all taken; returns the
    // receiver's replies.
    std::string send(const std::string &bytes)
    {
        EXPECT_EQ(write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        pass_while_input();
        return replies();
    }
    // Reader passes while the port has input (no pass waits on an empty port).
    static void pass_while_input()
    {
        // The first poll allows 50 ms for the bytes to arrive, later ones 1 ms, so the loop ends
        // soon after the input runs dry.
        for (int passes = 0;; passes++) {
            struct pollfd p = {Com1Info.fd, POLLIN, 0};
            if (poll(&p, 1, passes ? 1 : 50) <= 0)
                return;
            Com1_Rec_Pass();
        }
    }
    std::string replies()
    {
        std::string out;
        for (;;) {
            struct pollfd p = {peer, POLLIN, 0};
            // Waits 20 ms for a first byte and 2 ms for more. Silence therefore comes back as an
            // empty string, which tests use to check that no reply was sent.
            if (poll(&p, 1, out.empty() ? 20 : 2) <= 0)
                return out;
            char buf[4096];
            ssize_t r = read(peer, buf, sizeof(buf));
            if (r <= 0)
                return out;
            out.append(buf, (size_t)r);
        }
    }

    // Builds a package of a zip holding the entries, with the given password.
    std::string make_package(const std::vector<ZipEntry> &entries, const std::string &password_hex)
    {
        // The zip job stands before the package job because the package takes the finished zip as
        // its image.
        EXPECT_TRUE(run_fixture({zip_job("/tmp/pkg.zip", entries),
                                 "{\"kind\":\"package\",\"out\":\"/tmp/pkg.bin\",\"password\":" +
                                     js(password_hex) + ",\"images\":[{\"file\":\"/tmp/pkg.zip\"}]}"}));
        return read_file("/tmp/pkg.bin");
    }

    // The transfer up to the CRC packet: handshake and every packet accepted.
    void load(const std::string &pkg)
    {
        // The opening command's reply is not checked, only its flag. The ASSERT macros need a
        // function returning void, so load() reports through them and not by a result.
        send("eg25 update\r\n");
        ASSERT_EQ(DO20_upflag, 1);
        ASSERT_EQ(send(frame("SS", 0, "")), frame("SS", 0, update_identity_text));
        ASSERT_EQ(send(frame("AT", 0, "")), frame("AT", 0, "\x09"));
        for (size_t off = 0; off < pkg.size(); off += 128)
            ASSERT_EQ(send(packet(0x15, pkg.substr(off, 128))), frame("SX", 0, "\x01"s)) << off;
    }
};

// The s suffix keeps the zero bytes inside these literals; as plain C strings they would end after
// "$$SX". Accepted and refused differ in the payload byte and so in the XOR, 0x0b against 0x0a.
const std::string kAccepted = "$$SX\x00\x01\x01\x0b\r\n"s;
const std::string kRefused = "$$SX\x00\x01\x00\x0a\r\n"s;
const std::string kComplete = "$$SC\x01\x01\x8e\x9e\r\n"s;

} // namespace

TEST_F(ServiceTool, RepliesAreByteExact)
{
    send("eg25 update\r\n");
    std::string ss = send(frame("SS", 0, ""));
    // 6 header bytes, 31 of identity text (0x1f), the XOR and CR LF make 40.
    ASSERT_EQ(ss.size(), 40u);
    EXPECT_EQ(ss.substr(0, 6), "$$SS\x00\x1f"s);
    EXPECT_EQ(ss.substr(6, 31), update_identity_text);
    EXPECT_EQ(send(frame("AT", 0, "x")), "$$AT\x00\x01\x09\x1d\r\n"s);
    EXPECT_EQ(send(packet(0x15, std::string(128, 'p'))), kAccepted);
    EXPECT_EQ(Do20_boxdate, 1u);
}

TEST_F(ServiceTool, DamagedPacketsAreRefusedResentAndTheTransferCanStartOver)
{
    send("eg25 update\r\n");
    send(frame("SS", 0, ""));
    send(frame("AT", 0, ""));
    const std::string a(128, 'a'), b(128, 'b');
    EXPECT_EQ(send(packet(0x15, a)), kAccepted);
    std::string damaged = packet(0x15, b);
    // Data starts at offset 11, so this flips one bit inside the block and leaves the header and
    // the sent XOR as they were.
    damaged[50] ^= 0x10;
    EXPECT_EQ(send(damaged), kRefused);
    EXPECT_EQ(send(frame("SX", 0x15, std::string(132, 'b'))), kRefused) << "a packet one byte short";
    EXPECT_EQ(Do20_boxdate, 1u);
    EXPECT_EQ(send(packet(0x15, b)), kAccepted) << "the resent packet";
    // The sum covers a and then b once each, so the refused packets left no trace in it.
    EXPECT_EQ(Do20_checksum, crc32_calc((const uint8_t *)b.data(), 128,
                                        crc32_calc((const uint8_t *)a.data(), 128, 0)));

    // Twelve empty reads in the data phase ask for the packet again.
    for (int i = 0; i < 11; i++)
        COM1_ReadHandle_Func(&Com1Info, 0);
    EXPECT_EQ(replies(), "");
    COM1_ReadHandle_Func(&Com1Info, 0);
    EXPECT_EQ(replies(), kRefused);

    // "$$AT" in the middle discards what came so far.
    EXPECT_EQ(send(frame("AT", 0, "")), frame("AT", 0, "\x09"));
    EXPECT_EQ(Do20_boxdate, 0u);
    EXPECT_EQ(Do20_checksum, 0u);
    EXPECT_EQ(send(packet(0x15, b)), kAccepted);
    EXPECT_EQ(DO20_filebuf[0], 'b');
    // Before the restart two blocks had been accepted, so a zero at offset 128 shows that the
    // second one is gone.
    EXPECT_EQ(DO20_filebuf[128], 0) << "the buffer was cleared";
    // A CRC that differs is refused and keeps the transfer open.
    EXPECT_EQ(send(crc_packet(0x1234)), kRefused);
    EXPECT_EQ(crc_do20_ok, 0);
}

TEST_F(ServiceTool, NoMaintenanceTransferWhileABluetoothTransferHoldsTheBuffer)
{
    ASSERT_EQ(update_buffer_take(UPDATE_BUF_BT), 1);
    send("eg25 update\r\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(send(frame("SS", 0, "")), "");
    EXPECT_EQ(send(frame("AT", 0, "")), "");
    EXPECT_EQ(send(packet(0x15, std::string(128, 'z'))), kRefused);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Bluetooth update is open"), std::string::npos) << out;
    EXPECT_EQ(Do20_boxdate, 0u);
    update_buffer_release(UPDATE_BUF_BT);
    // Once the buffer is free, "$$AT" alone starts the transfer; the opening command is not sent
    // again.
    EXPECT_EQ(send(frame("AT", 0, "")), frame("AT", 0, "\x09"));
}

TEST_F(ServiceTool, GoodPackageIsInstalledWithItsModesThenCompletionAndRestart)
{
    const std::string unzip_tool = read_file("/usr/bin/unzip");
    ASSERT_FALSE(unzip_tool.empty());
    // The entries keep the default mode 644, so the 0755 expected below has to come from the
    // install and not from the archive.
    const std::string pkg = make_package({{"MKR_DO20_V2.bin", "new program v2"},
                                          {"libnavfuse.so", "fusion library v2"},
                                          {"libextra.so", "another library"},
                                          {"unzip", unzip_tool},
                                          {"force_powerdown", "power-down tool"},
                                          {"NEW_ConfigFile.txt", config_text("new")}},
                                         test_password_hex());
    load(pkg);

    std::string received;
    // The restart cuts the lambda short, so send() could not return its replies; they are read
    // afterwards from the peer end.
    ASSERT_TRUE(RunUntilHalted([&] {
        EXPECT_EQ(write(peer, crc_packet(chained_crc(pkg)).data(), 142), 142);
        pass_while_input();
    })) << "the install ends in a restart";
    received = replies();
    EXPECT_EQ(received, kAccepted + kComplete);
    EXPECT_EQ(PowerdownFake::get().calls_of("shell ").back(), "reboot");

    struct Expect {
        const char *path;
        std::string data;
        unsigned mode;
    };
    const Expect files[] = {
        {"/app/vinto", "new program v2", 0755},
        {"/usr/lib/libnavfuse.so", "fusion library v2", 0755},
        {"/usr/lib/libextra.so", "another library", 0755},
        {"/usr/bin/unzip", unzip_tool, 0755},
        {"/app/debug/force_powerdown", "power-down tool", 0755},
        {"/app/ConfigFile.txt", config_text("new"), 0644},
        {"/app/ConfigFileBackup.txt", config_text("new"), 0644},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.path);
        FileState s = file_state(f.path);
        // A plain comparison keeps a failure from printing the whole unzip binary.
        EXPECT_TRUE(s.data == f.data);
        EXPECT_EQ(s.mode, f.mode);
        EXPECT_EQ(s.uid, 0u);
    }
    EXPECT_EQ(read_file("/app/ConfigFileBackup_cp.txt"), config_text("cp")) << "the last good copy stays";
    EXPECT_FALSE(file_exists("/usrdata/update/DO20.zip"));
    EXPECT_FALSE(file_exists("/usrdata/DO20FIRMWARE"));
    EXPECT_EQ(DO20_upflag, 0);
    EXPECT_EQ(update_buffer_owner(), UPDATE_BUF_FREE);
}

TEST_F(ServiceTool, BadPackageIsRefusedAndChangesNothing)
{
    std::string wrong = test_password_hex();
    // The first digit is the 7 of 't' (0x74) and becomes 0, so just the first password byte
    // differs.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const std::string pkg = make_package({{"MKR_DO20_V3.bin", "bad program"}}, wrong);
    // Every packet is still accepted, because the wrong password does not show until the package
    // is opened after the CRC packet.
    load(pkg);
    const FileState before = file_state("/app/vinto");
    testing::internal::CaptureStdout();
    // The CRC sent is the right one, so the refusal concerns the package itself and not the
    // transfer.
    bool halted = RunUntilHalted([&] { EXPECT_EQ(send(crc_packet(chained_crc(pkg))), kRefused); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(halted) << "no restart";
    EXPECT_NE(out.find("received package refused"), std::string::npos) << out;
    EXPECT_EQ(replies(), "") << "no completion frame";
    EXPECT_EQ(crc_do20_ok, 0);
    const FileState after = file_state("/app/vinto");
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(read_file("/app/ConfigFile.txt"), config_text("old"));
    EXPECT_FALSE(file_exists("/usrdata/DO20FIRMWARE"));
    EXPECT_FALSE(file_exists("/usrdata/update"));
    EXPECT_TRUE(PowerdownFake::get().calls_of("shell ").empty());
    // The refused package gives up the buffer, leaving it free for another transfer.
    EXPECT_EQ(update_buffer_owner(), UPDATE_BUF_FREE);
}
