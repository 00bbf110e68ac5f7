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
#include "ql_modem.h"
#include "util/common.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string sandbox_run()
{
    const char *r = getenv("VINTO_SANDBOX_RUN");
    return r != nullptr ? r : "";
}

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

std::string md5_hex(const std::string &data)
{
    MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, (const uint8_t *)data.data(), (unsigned)data.size());
    uint8_t d[16];
    MD5Final(&c, d);
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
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
    EXPECT_EQ(Dev_Set_Ctrl.rewrite_flag, 1);
    line("os rewrite done\r\n");
    EXPECT_EQ(rec.shell, (std::vector<std::string>{"chmod 644 /app/shadow.txt", "chmod 444 /app/shadow.txt",
                                                   "sync", "sync", "reboot"}));
    EXPECT_EQ(Dev_Set_Ctrl.rewrite_flag, 0);
}

TEST_F(BtCmdTest, AutomaticStartFrameAndShutdownFrame)
{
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
        uint8_t x = 0;
        for (size_t i = from; i < to; i++)
            x ^= (uint8_t)s[i];
        return x;
    };
    SetGNSS_Enable(1);
    line(frame('2'));
    ASSERT_EQ(rec.ctrl.size(), 2u);
    const std::string q1 = rec.ctrl[0];
    EXPECT_EQ(q1, std::string("$$RA\xB1\x01" "1\x92\r\n", 10));
    EXPECT_EQ((uint8_t)q1[7], xor_of(q1, 2, 7));
    EXPECT_EQ(GetGNSS_Enable(), 1);

    rec.ctrl.clear();
    line(frame('0'));
    EXPECT_EQ(GetGNSS_Enable(), 0);
    ASSERT_EQ(rec.ctrl.size(), 2u);
    EXPECT_EQ(rec.ctrl[0], std::string("$$RA\xB1\x00\xA2\r\n", 9));
    EXPECT_EQ((uint8_t)rec.ctrl[0][6], xor_of(rec.ctrl[0], 2, 6));
    EXPECT_EQ(rec.events.back(), std::make_pair((int)EVENT_ID_GNSS_ENABLE, 0));

    rec.ctrl.clear();
    line(frame('2'));
    EXPECT_EQ(rec.ctrl[0], std::string("$$RA\xB1\x01" "0\x93\r\n", 10));
    EXPECT_EQ((uint8_t)rec.ctrl[0][7], xor_of(rec.ctrl[0], 2, 7));

    rec.ctrl.clear();
    line(frame('7'));
    EXPECT_EQ(rec.ctrl, (std::vector<std::string>{kOk}));
    EXPECT_EQ(GetGNSS_Enable(), 0);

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
        GnetcMsgOpenFlag = GnclcMsgOpenFlag = LasrMsgOpenFlag = 1;
        CmptMsg = M177Msg = MsgM178 = M5003Msg = 1;
        EXPECT_EQ(line(l), -2);
        EXPECT_EQ(rec.board, (std::vector<std::string>{l}));
        EXPECT_EQ(bt.is_bt_set_tcp, 0);
        EXPECT_EQ(GnetcMsgOpenFlag + GnclcMsgOpenFlag + LasrMsgOpenFlag, 0);
        EXPECT_EQ(CmptMsg + M177Msg + MsgM178 + M5003Msg, 0);
    }
}

TEST_F(BtCmdTest, DeadReckoningTable)
{
    struct {
        const char *line;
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
        EXPECT_EQ(line(r.line), -2);
        EXPECT_EQ(cfg()->RTKdeadreckon, r.after);
    }
}

TEST_F(BtCmdTest, SerialNumberNeedsNineCharactersAndTheUnlock)
{
    memcpy(cfg()->SerialNum, "OLD000000", 10);
    struct {
        const char *line;
        uint8_t unlocked;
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
        EXPECT_EQ(rec.board.size(), 1u);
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
    std::string name(sizeof(apn.apn_name) - 1, 'n'), user(sizeof(apn.username) - 1, 'u');
    memcpy(apn.apn_name, name.data(), name.size());
    memcpy(apn.username, user.data(), user.size());
    memcpy(apn.password, "topsecret", 9);
    ASSERT_EQ(QL_APN_Set(&apn), 0);
    rec.ctrl.clear();
    line("tst readapn\r\n");
    ASSERT_EQ(rec.ctrl.size(), 2u);
    EXPECT_EQ(rec.ctrl[0], "apn name: " + name + "\r\nuser name: " + user + "\r\npassword: \r\n");

    // Missing password field: nothing changes.
    line("tst setcom2 other.example op\r\n");
    EXPECT_EQ(std::string(cfg()->DataCall_C.apn), "internet.example");
}

TEST_F(BtCmdTest, ProgramUpdateReplacesOnlyAfterTheCheck)
{
    const std::string run = sandbox_run();
    ASSERT_FALSE(run.empty()) << "runs in the sandbox";
    mkdir("/app", 0755);
    write_file(OS_UPGRADE_SETTINGS_FILE, "ftp_server=updates.test\nftp_user=tech\nftp_password=p4ss\n");
    const std::string srv = run + "/ftp/updates.test";
    ASSERT_EQ(system(("mkdir -p " + srv).c_str()), 0);
    write_file("/app/vinto", "old program");
    const std::string image = "new program image";

    // The fetch fails: nothing replaced, no restart.
    unlink((srv + "/os.bin").c_str());
    line("testupgrade os\r\n");
    EXPECT_EQ(read_file("/app/vinto"), "old program");
    EXPECT_TRUE(rec.shell.empty());

    // The digest does not match: nothing replaced, no restart, nothing left over.
    write_file(srv + "/os.bin", image);
    write_file(srv + "/os.bin.md5", md5_hex("something else") + "  os.bin\n");
    line("testupgrade os\r\n");
    EXPECT_EQ(read_file("/app/vinto"), "old program");
    EXPECT_TRUE(rec.shell.empty());
    EXPECT_NE(access("/app/.os.bin.part", F_OK), 0);

    write_file(srv + "/os.bin.md5", md5_hex(image) + "  os.bin\n");
    line("testupgrade os\r\n");
    EXPECT_EQ(read_file("/app/vinto"), image);
    EXPECT_EQ(rec.shell, (std::vector<std::string>{"chmod a+x /app/vinto", "sync", "sync", "reboot"}));

    // The fetch ran without a shell and the password never showed.
    std::vector<std::string> fetches = cmdlog_lines("ftpget");
    ASSERT_GE(fetches.size(), 4u);
    EXPECT_EQ(fetches.back(), "ftpget -u tech -p *** -P 21 updates.test /app/.os.bin.md5.part os.bin.md5");
    for (const std::string &f : fetches)
        EXPECT_EQ(f.find("p4ss"), std::string::npos);
    unlink(OS_UPGRADE_SETTINGS_FILE);
}
