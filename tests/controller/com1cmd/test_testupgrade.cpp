// "testupgrade os" against a loopback FTP server written from the protocol
// (login, binary type, passive data connection, retrieve): the program is
// replaced only by an image whose SHA-256 digest matches the digest file, and
// no credential reaches a command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <map>

#include "com1cmd_fixture.h"
#include "../../support/ftp_server.h"
#include "update/testupgrade.h"

using test_ftp::FtpServer;
using test_ftp::sha256_hex_of;

// Each test gets its own FTP server on the loopback address, an old program to replace and a
// settings file that points at that server.
class TestUpgrade : public Com1CmdTest {
protected:
    void SetUp() override
    {
        Com1CmdTest::SetUp();
        ASSERT_EQ(system("ip link set lo up 2>/dev/null"), 0);
        // Must come before the settings file is written, because ftp.port goes into it.
        ASSERT_TRUE(ftp.start());
        mkdir("/app", 0755);
        std::ofstream("/app/vinto") << "old program";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it.
        std::ofstream(TESTUPGRADE_SETTINGS) << "server=127.0.0.1\nport=" << ftp.port << "\nuser=svc\npassword=Pw-1\n";
    }
    void TearDown() override
    {
        unlink(TESTUPGRADE_SETTINGS);
        Com1CmdTest::TearDown();
    }
    bool restarted()
    {
        // Looks for an entry that is exactly "reboot"; a longer command containing the word
        // doesn't count.
        auto l = cmdlog();
        return std::find(l.begin(), l.end(), "reboot") != l.end();
    }
    FtpServer ftp;
};

TEST_F(TestUpgrade, GoodImageReplacesTheProgramAndRestarts)
{
    ftp.files["os.bin"] = "new program";
    // The digest is followed by two spaces and the file name, as sha256sum prints it, so the
    // reader must stop after the hex digits.
    ftp.files["os.bin.sha256"] = sha256_hex_of("new program") + "  os.bin\n";
    EXPECT_EQ(line("testupgrade os\r\n"), kAck);
    EXPECT_EQ(read_file("/app/vinto"), "new program");
    struct stat st;
    ASSERT_EQ(stat("/app/vinto", &st), 0);
    // A file newly created through ofstream has no execute bit, so the upgrade has to set it or
    // the program could not start.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_NE(access(testupgrade_temp, F_OK), 0);
    EXPECT_TRUE(restarted());
    for (const std::string &l : cmdlog())
        EXPECT_EQ(l.find("Pw-1"), std::string::npos) << l;
}

TEST_F(TestUpgrade, FailedFetchOrCheckReplacesNothing)
{
    // Each case breaks one thing. The "digest not hex" text has the right length of 64, so only
    // its characters are wrong. In "login refused" both files are good, but the server expects
    // another password than the Pw-1 in the settings.
    struct Case {
        const char *what;
        std::map<std::string, std::string> files;
        std::string password;
    } cases[] = {
        {"no image", {}, "Pw-1"},
        {"no digest", {{"os.bin", "new program"}}, "Pw-1"},
        {"digest differs", {{"os.bin", "new program"}, {"os.bin.sha256", sha256_hex_of("other program")}}, "Pw-1"},
        {"digest not hex", {{"os.bin", "new program"}, {"os.bin.sha256", std::string(64, 'z')}}, "Pw-1"},
        {"login refused", {{"os.bin", "new program"}, {"os.bin.sha256", sha256_hex_of("new program")}}, "wrong"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ftp.files = c.files;
        ftp.password = c.password;
        // The command is acknowledged even when the upgrade fails, so the acknowledgement says
        // nothing about success.
        EXPECT_EQ(line("testupgrade os\r\n"), kAck);
        EXPECT_EQ(read_file("/app/vinto"), "old program");
        EXPECT_NE(access(testupgrade_temp, F_OK), 0);
        EXPECT_FALSE(restarted());
    }
}

TEST(TestUpgradeSettings, DefaultsAndFileValues)
{
    // With no settings file left, the loader has to fill in its defaults; 21 is the standard FTP
    // control port.
    unlink(TESTUPGRADE_SETTINGS);
    TestUpgradeSettings s;
    TestUpgrade_LoadSettings(&s);
    EXPECT_EQ(s.port, 21u);
    EXPECT_STRNE(s.user, "");
}
