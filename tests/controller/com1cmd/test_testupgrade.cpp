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
#include "update/testupgrade.h"

namespace {
class FtpServer {
public:
    std::map<std::string, std::string> files;
    std::string user = "svc", password = "Pw-1";
    int port = 0;

    bool start()
    {
        ls = listen_on(&port);
        if (ls < 0)
            return false;
        th = std::thread([this] { serve(); });
        return true;
    }
    ~FtpServer()
    {
        done = true;
        shutdown(ls, SHUT_RDWR);
        close(ls);
        if (th.joinable())
            th.join();
    }

private:
    int ls = -1;
    std::atomic<bool> done{false};
    std::thread th;

    static int listen_on(int *port)
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (s < 0 || bind(s, (sockaddr *)&a, sizeof(a)) != 0 || listen(s, 4) != 0 ||
            getsockname(s, (sockaddr *)&a, &n) != 0)
            return -1;
        *port = ntohs(a.sin_port);
        return s;
    }
    static void say(int c, const std::string &t)
    {
        std::string l = t + "\r\n";
        send(c, l.data(), l.size(), MSG_NOSIGNAL);
    }
    static bool get_line(int c, std::string *l)
    {
        l->clear();
        char ch;
        while (recv(c, &ch, 1, 0) == 1) {
            if (ch == '\n')
                return true;
            if (ch != '\r')
                l->push_back(ch);
        }
        return false;
    }
    void serve()
    {
        while (!done) {
            int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            session(c);
            close(c);
        }
    }
    void session(int c)
    {
        say(c, "220 ready");
        std::string l, who;
        bool in = false;
        int data_ls = -1;
        while (get_line(c, &l)) {
            std::string verb = l.substr(0, l.find(' ')), arg = l.find(' ') == std::string::npos ? "" : l.substr(l.find(' ') + 1);
            if (verb == "USER") {
                who = arg;
                say(c, "331 password");
            } else if (verb == "PASS") {
                in = who == user && arg == password;
                say(c, in ? "230 in" : "530 refused");
            } else if (!in) {
                say(c, "530 log in first");
            } else if (verb == "TYPE") {
                say(c, "200 type");
            } else if (verb == "PASV") {
                int p = 0;
                data_ls = listen_on(&p);
                say(c, "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256) + "," + std::to_string(p % 256) + ")");
            } else if (verb == "RETR") {
                auto it = files.find(arg);
                if (it == files.end() || data_ls < 0) {
                    say(c, "550 not found");
                    continue;
                }
                say(c, "150 sending");
                int d = accept4(data_ls, nullptr, nullptr, SOCK_CLOEXEC);
                send(d, it->second.data(), it->second.size(), MSG_NOSIGNAL);
                close(d);
                close(data_ls);
                data_ls = -1;
                say(c, "226 done");
            } else if (verb == "QUIT") {
                say(c, "221 bye");
                break;
            } else {
                say(c, "502 not here");
            }
        }
        if (data_ls >= 0)
            close(data_ls);
    }
};

std::string sha256_hex_of(const std::string &text)
{
    std::ofstream("/tmp/digest-in") << text;
    FILE *p = popen("sha256sum /tmp/digest-in", "r");
    char buf[80] = {0};
    if (p) {
        if (fgets(buf, sizeof(buf), p) == nullptr)
            buf[0] = 0;
        pclose(p);
    }
    return std::string(buf).substr(0, 64);
}
} // namespace

class TestUpgrade : public Com1CmdTest {
protected:
    void SetUp() override
    {
        Com1CmdTest::SetUp();
        ASSERT_EQ(system("ip link set lo up 2>/dev/null"), 0);
        ASSERT_TRUE(ftp.start());
        mkdir("/app", 0755);
        std::ofstream("/app/vinto") << "old program";
        std::ofstream(TESTUPGRADE_SETTINGS) << "server=127.0.0.1\nport=" << ftp.port << "\nuser=svc\npassword=Pw-1\n";
    }
    void TearDown() override
    {
        unlink(TESTUPGRADE_SETTINGS);
        Com1CmdTest::TearDown();
    }
    bool restarted()
    {
        auto l = cmdlog();
        return std::find(l.begin(), l.end(), "reboot") != l.end();
    }
    FtpServer ftp;
};

TEST_F(TestUpgrade, GoodImageReplacesTheProgramAndRestarts)
{
    ftp.files["os.bin"] = "new program";
    ftp.files["os.bin.sha256"] = sha256_hex_of("new program") + "  os.bin\n";
    EXPECT_EQ(line("testupgrade os\r\n"), kAck);
    EXPECT_EQ(read_file("/app/vinto"), "new program");
    struct stat st;
    ASSERT_EQ(stat("/app/vinto", &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_NE(access(testupgrade_temp, F_OK), 0);
    EXPECT_TRUE(restarted());
    for (const std::string &l : cmdlog())
        EXPECT_EQ(l.find("Pw-1"), std::string::npos) << l;
}

TEST_F(TestUpgrade, FailedFetchOrCheckReplacesNothing)
{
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
        EXPECT_EQ(line("testupgrade os\r\n"), kAck);
        EXPECT_EQ(read_file("/app/vinto"), "old program");
        EXPECT_NE(access(testupgrade_temp, F_OK), 0);
        EXPECT_FALSE(restarted());
    }
}

TEST(TestUpgradeSettings, DefaultsAndFileValues)
{
    unlink(TESTUPGRADE_SETTINGS);
    TestUpgradeSettings s;
    TestUpgrade_LoadSettings(&s);
    EXPECT_EQ(s.port, 21u);
    EXPECT_STRNE(s.user, "");
}
