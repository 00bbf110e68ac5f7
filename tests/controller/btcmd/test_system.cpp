// System, board and maintenance commands: the shell lines they run, the "$$RA"
// and "$$SG" frames, "unlogall", the dead-reckoning table, the identity rewrite,
// the access point and the program update over FTP (in the sandbox, with its
// stand-in ftpget and command log).
#include "btcmd_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "controller/btreply.h"
#include "controller/btsystem.h"
#include "controller/sentences.h"
#include "../../support/ftp_server.h"
#include "update/testupgrade.h"
#include "ql_modem.h"
#include "util/common.h"
#include "tilt/tiltout.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike to the caller.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Truncates what was there. The stream closes on return, so the text is on disk before the next
// command line runs.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string sandbox_run()
{
    const char *r = getenv("VINTO_SANDBOX_RUN");
    // Building a std::string from a null pointer is undefined, so an unset variable becomes an
    // empty string, which the update test checks for before it touches /app.
    return r != nullptr ? r : "";
}

// Matches by prefix: rfind with position 0 succeeds just when the line starts with the word. An
// empty word therefore returns the whole log, and a log that does not exist gives an empty list.
std::vector<std::string> cmdlog_lines(const std::string &word)
{
    std::vector<std::string> out;
    std::ifstream f(sandbox_run() + "/cmdlog");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind(word, 0) == 0)
            out.push_back(l);
    return out;
}

} // namespace

TEST_F(BtCmdTest, ShellLinesOfDebugAndIdentityRewriteInOrder)
{
    line("debug\r\n");
    EXPECT_EQ(rec.shell, (std::vector<std::string>{"cp /app/debug/inittab_debug /etc/inittab -r",
                                                   "cp /app/debug/app_debug.sh /app/app.sh -r", "sync",
                                                   "reboot"}));
    // Without a rewrite first: locked again, no restart.
    rec.shell.clear();
    line("do20 rewrite done\r\n");
    EXPECT_EQ(rec.shell, (std::vector<std::string>{"chmod 444 /app/shadow.txt", "sync", "sync"}));

    rec.shell.clear();
    line("do20 rewrite\r\n");
    // The flag links the two commands: "rewrite" raises it, and "rewrite done" adds the restart
    // when it finds it raised. The pair here mixes the "do20" and "os" prefixes, so both must
    // share the one flag.
    EXPECT_EQ(Dev_Set_Ctrl.rewrite_flag, 1);
    line("os rewrite done\r\n");
    // The record is not cleared between the two lines, so this list spans both: the first chmod
    // belongs to "rewrite", the rest to "rewrite done".
    EXPECT_EQ(rec.shell, (std::vector<std::string>{"chmod 644 /app/shadow.txt", "chmod 444 /app/shadow.txt",
                                                   "sync", "sync", "reboot"}));
    EXPECT_EQ(Dev_Set_Ctrl.rewrite_flag, 0);
}

TEST_F(BtCmdTest, AutomaticStartFrameAndShutdownFrame)
{
    // Builds a ten-byte frame: "$$RA", command, length, one data byte, a closing byte and the line
    // end. The closing byte stays 0x0b whatever the data; it is the replies whose check byte is
    // compared below.
    auto frame = [](uint8_t data, uint8_t cmd = 0x1b, uint8_t n = 1) {
        std::string f = "$$RA";
        f += (char)cmd;
        f += (char)n;
        f += (char)data;
        f += "\x0b\r\n";
        return f;
    };
    // Check byte: XOR from the command letters on.
    auto xor_of = [](const std::string &s, size_t from, size_t to) {
        // The range is half open: "to" is the index of the check byte itself, which must stay out
        // of the sum.
        uint8_t x = 0;
        for (size_t i = from; i < to; i++)
            x ^= (uint8_t)s[i];
        return x;
    };
    SetGNSS_Enable(1);
    line(frame('2'));
    ASSERT_EQ(rec.ctrl.size(), 2u);
    const std::string q1 = rec.ctrl[0];
    // Worked check byte: 'R' 0x52 ^ 'A' 0x41 = 0x13, ^ 0xB1 = 0xA2, ^ 0x01 = 0xA3, ^ '1' 0x31 =
    // 0x92. The literal is split before "1" because the digit would otherwise be read as part of
    // the \x01 escape.
    EXPECT_EQ(q1, std::string("$$RA\xB1\x01" "1\x92\r\n", 10));
    EXPECT_EQ((uint8_t)q1[7], xor_of(q1, 2, 7));
    EXPECT_EQ(GetGNSS_Enable(), 1);

    rec.ctrl.clear();
    line(frame('0'));
    EXPECT_EQ(GetGNSS_Enable(), 0);
    ASSERT_EQ(rec.ctrl.size(), 2u);
    // The reply to a switch carries length 0 and no data, so the check byte moves up to index 6.
    // The explicit size 9 is needed because the zero length byte would end a plain C string.
    EXPECT_EQ(rec.ctrl[0], std::string("$$RA\xB1\x00\xA2\r\n", 9));
    EXPECT_EQ((uint8_t)rec.ctrl[0][6], xor_of(rec.ctrl[0], 2, 6));
    EXPECT_EQ(rec.events.back(), std::make_pair((int)EVENT_ID_GNSS_ENABLE, 0));

    rec.ctrl.clear();
    line(frame('2'));
    // Asking again after the switch shows '0' as data, and the check byte follows it: 0xA3 ^ 0x30
    // = 0x93.
    EXPECT_EQ(rec.ctrl[0], std::string("$$RA\xB1\x01" "0\x93\r\n", 10));
    EXPECT_EQ((uint8_t)rec.ctrl[0][7], xor_of(rec.ctrl[0], 2, 7));

    rec.ctrl.clear();
    // A data byte that is neither the query nor a known switch is still acknowledged, but no state
    // frame is sent and the setting stays as it was.
    line(frame('7'));
    EXPECT_EQ(rec.ctrl, (std::vector<std::string>{kOk}));
    EXPECT_EQ(GetGNSS_Enable(), 0);

    // For the shutdown frame 'S' 0x53 ^ 'G' 0x47 ^ 0xB8 ^ 0x00 = 0xAC. The first two frames keep
    // 0xAC with another data or command byte, so neither the command nor the check byte fits a
    // shutdown, and no operation may be recorded until the third.
    line(std::string("$$SG\xb8\x01\xac\r\n", 9));
    line(std::string("$$SG\xb7\x00\xac\r\n", 9));
    EXPECT_TRUE(ops().empty());
    line(std::string("$$SG\xb8\x00\xac\r\n", 9));
    EXPECT_EQ(ops(), (std::vector<int>{ENTRY_SHUTDOWN_OP}));
}

TEST_F(BtCmdTest, UnlogallReachesTheBoardOnceAndClearsTheOutputs)
{
    for (const char *l : {"unlogall\r\n", "unlogall thisport\r\n"}) {
        SCOPED_TRACE(l);
        rec.board.clear();
        bt.is_bt_set_tcp = 1;
        // Each flag is raised again for both spellings; otherwise the second pass would find them
        // already cleared by the first and prove nothing.
        GnetcMsgOpenFlag = GnclcMsgOpenFlag = LasrMsgOpenFlag = 1;
        CmptMsg = M177Msg = MsgM178 = M5003Msg = 1;
        EXPECT_EQ(line(l), -2);
        EXPECT_EQ(rec.board, (std::vector<std::string>{l}));
        EXPECT_EQ(bt.is_bt_set_tcp, 0);
        // The flags are unsigned, so a sum of 0 means that each one is 0.
        EXPECT_EQ(GnetcMsgOpenFlag + GnclcMsgOpenFlag + LasrMsgOpenFlag, 0);
        EXPECT_EQ(CmptMsg + M177Msg + MsgM178 + M5003Msg, 0);
    }
}

TEST_F(BtCmdTest, DeadReckoningTable)
{
    struct {
        const char *line;
        // Every row sets its own starting value, so the rows do not depend on each other. 45 and
        // the missing number appear with both 0 and 1 before, which tells "left alone" from "set
        // to a fixed value"; 44 switches on and 59 off.
        uint8_t before, after;
    } rows[] = {
        {"set rtkdeadreckon 32\r\n", 0, 1}, {"set rtkdeadreckon 59\r\n", 1, 0},
        {"set rtkdeadreckon 45\r\n", 1, 1}, {"set rtkdeadreckon 45\r\n", 0, 0},
        {"set rtkdeadreckon -1\r\n", 1, 0}, {"set rtkdeadreckon \r\n", 1, 1},
        {"set rtkdeadreckon \r\n", 0, 0},  {"set rtkdeadreckon 44\r\n", 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        cfg()->RTKdeadreckon = r.before;
        // The reply code is the same whether or not the line changed the setting.
        EXPECT_EQ(line(r.line), -2);
        EXPECT_EQ(cfg()->RTKdeadreckon, r.after);
    }
}

TEST_F(BtCmdTest, SerialNumberNeedsNineCharactersAndTheUnlock)
{
    // Ten bytes: nine characters and the terminator, which the string comparison below relies on.
    memcpy(cfg()->SerialNum, "OLD000000", 10);
    struct {
        const char *line;
        uint8_t unlocked;
        // Expected entry: 99 once unlocked, even when the length is wrong, and 0 while locked. The
        // stored text thus has to be checked separately from the entry.
        int entry;
        const char *stored;
    } rows[] = {
        {"set sn abc12345\r\n", 1, 99, "OLD000000"},
        {"set sn abc1234567\r\n", 1, 99, "OLD000000"},
        {"set sn abc123456\r\n", 0, 0, "OLD000000"},
        {"set sn abc123456\r\n", 1, 99, "ABC123456"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        Dev_Set_Ctrl.rewrite_flag = r.unlocked;
        rec.board.clear();
        EXPECT_EQ(line(r.line), r.entry == 0 ? 0 : 2);
        EXPECT_EQ(BtCmd_LastEntry(), r.entry);
        // The line reaches the board once in each case, refused or not.
        EXPECT_EQ(rec.board.size(), 1u);
        // The accepted number is stored in capitals: "abc123456" becomes "ABC123456".
        EXPECT_EQ(std::string(cfg()->SerialNum), r.stored);
    }
}

TEST_F(BtCmdTest, AccessPointReadShowsNameAndUserNeverThePassword)
{
    line("tst setcom2 internet.example op secret1\r\n");
    EXPECT_EQ(std::string(cfg()->DataCall_C.apn), "internet.example");
    EXPECT_EQ(std::string(cfg()->DataCall_C.uname), "op");
    rec.ctrl.clear();
    line("tst readapn\r\n");
    ASSERT_EQ(rec.ctrl.size(), 2u);
    EXPECT_EQ(rec.ctrl[0], "apn name: internet.example\r\nuser name: op\r\npassword: \r\n");

    // The longest texts the modem holds come back whole, still without the password.
    ql_apn_info_s apn;
    memset(&apn, 0, sizeof(apn));
    apn.profile_idx = 1;
    // One less than the field size leaves the last byte zero from the memset, so the longest text
    // is still terminated.
    std::string name(sizeof(apn.apn_name) - 1, 'n'), user(sizeof(apn.username) - 1, 'u');
    memcpy(apn.apn_name, name.data(), name.size());
    memcpy(apn.username, user.data(), user.size());
    memcpy(apn.password, "topsecret", 9);
    // Set in the modem directly, past the command, so the stored configuration still holds the
    // earlier name. The reply must therefore come from the modem.
    ASSERT_EQ(QL_APN_Set(&apn), 0);
    rec.ctrl.clear();
    line("tst readapn\r\n");
    ASSERT_EQ(rec.ctrl.size(), 2u);
    EXPECT_EQ(rec.ctrl[0], "apn name: " + name + "\r\nuser name: " + user + "\r\npassword: \r\n");

    // Missing password field: nothing changes.
    line("tst setcom2 other.example op\r\n");
    EXPECT_EQ(std::string(cfg()->DataCall_C.apn), "internet.example");
}

// The controller's "testupgrade os" runs the maintenance port's program
// update: the image replaces the program only when its digest matches, and the
// account's password never shows on a command line.
TEST_F(BtCmdTest, ProgramUpdateReplacesOnlyAfterTheCheck)
{
    // Stops before anything under /app is written when the test runs outside the sandbox.
    ASSERT_FALSE(sandbox_run().empty()) << "runs in the sandbox";
    ASSERT_EQ(system("ip link set lo up 2>/dev/null"), 0);
    test_ftp::FtpServer ftp;
    ftp.user = "tech";
    ftp.password = "p4ss";
    // The server has to run before the settings are written, because they carry its port.
    ASSERT_TRUE(ftp.start());
    mkdir("/app", 0755);
    write_file(TESTUPGRADE_SETTINGS,
               "server=127.0.0.1\nport=" + std::to_string(ftp.port) + "\nuser=tech\npassword=p4ss\n");
    write_file("/app/vinto", "old program");
    const std::string image = "new program image";

    // The fetch fails: nothing replaced, no restart.
    line("testupgrade os\r\n");
    EXPECT_EQ(read_file("/app/vinto"), "old program");
    EXPECT_TRUE(cmdlog_lines("reboot").empty());

    // The digest does not match: nothing replaced, no restart, nothing left over.
    ftp.files["os.bin"] = image;
    ftp.files["os.bin.sha256"] = test_ftp::sha256_hex_of("something else") + "  os.bin\n";
    line("testupgrade os\r\n");
    EXPECT_EQ(read_file("/app/vinto"), "old program");
    EXPECT_TRUE(cmdlog_lines("reboot").empty());
    EXPECT_NE(access(testupgrade_temp, F_OK), 0);

    // The image is the same as in the refused attempt; the digest alone decides the outcome.
    ftp.files["os.bin.sha256"] = test_ftp::sha256_hex_of(image) + "  os.bin\n";
    line("testupgrade os\r\n");
    EXPECT_EQ(read_file("/app/vinto"), image);
    // The log is never cleared during the test, so one line also confirms that the two failed
    // attempts added none.
    EXPECT_EQ(cmdlog_lines("reboot").size(), 1u);
    for (const std::string &l : cmdlog_lines(""))
        EXPECT_EQ(l.find("p4ss"), std::string::npos) << l;
    unlink(TESTUPGRADE_SETTINGS);
}
