// Cloud-ordered update: the order's package is fetched from a loopback FTP
// server, checked against its check code and installed through operation 45
// run by the executor; orders carrying shell text run nothing, and no printed
// line shows the password or the check text.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/operate.h"
#include "core/sharememory.h"
#include "package_fixture.h"
#include "plat_clock.h"
#include "sandbox_root.h"
#include "update_fixture.h"
#include "update/update.h"
#include "util/common.h"

// Plays cloud orders through updata_func against a local FTP server, inside the sandbox root. One
// server is started for the suite; SetUp puts back the old program, the shared state and the stubs
// before it starts the executor. A test builds a package with serve_package, fills an Ftp_data
// with order and passes it to run, which returns the result and the captured output. The outcome
// is then read from /app/vinto, the restart counter and the files left behind.
extern char **environ;

namespace {

const char *const kUser = "surveyor";
const char *const kPassword = "Secret-Pw-4711";
const int kPort = 2121;

std::atomic<int> restarts{0};
void fake_restart() { restarts++; }
int fake_freset() { return 0; }

// Gives the MD5 of the file's bytes followed by md5_check_text, worked out by Python so that the
// expected code does not come from the program's own MD5. Both arguments stand in single shell
// quotes and so must not contain one. If Python prints nothing the result is empty, which
// serve_package catches by its length check.
std::string python_md5_with_text(const std::string &path)
{
    std::string cmd = std::string("/usr/bin/python3 -c \"import hashlib,sys; "
                                  "print(hashlib.md5(open(sys.argv[1],'rb').read()+sys.argv[2].encode()).hexdigest())\" '") +
                      path + "' '" + md5_check_text + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char buf[64] = {0};
    if (p) {
        if (fgets(buf, sizeof(buf), p) == nullptr)
            buf[0] = 0;
        pclose(p);
    }
    return std::string(buf).substr(0, 32);
}

class CloudOrder : public testing::Test {
protected:
    static pid_t server;
    OperateExecutor executor;

    static void SetUpTestSuite()
    {
        std::string why;
        // Returning quietly is enough here: SetUp calls sandbox_enter again and skips the test
        // with the reason.
        if (!sandbox_enter(&why))
            return;
        system("ip link set lo up 2>/dev/null");
        mkdir("/srvftp", 0755);
        mkdir("/srvftp/pkg", 0755);
        server = spawn_ftp_server(std::string(VINTO_SOURCE_DIR) + "/tests/update/cloud/ftp_server.py", kPort, kUser,
                                  kPassword, "/tmp/ftp-ready");
    }
    static void TearDownTestSuite()
    {
        stop_server(server);
    }
    void SetUp() override
    {
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(file_exists("/tmp/ftp-ready")) << "the FTP server did not start";
        // The shared memory outlives a single test, so it is set up once and the entries below are
        // reset for each test.
        if (OrvaneMonitor.para == nullptr)
            InitShareMemory();
        plat_clock_set_virtual(1);
        cloud_retry_wait_ms = 5000;
        restarts = 0;
        // Both stubs must be in place before executor.start(), or an installed update could reach
        // the real board reset and restart.
        operate_calls.SendFresetCommandToOEMBoard = fake_freset;
        operate_calls.Operate_Restart = fake_restart;
        uint32_t zero = 0;
        SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &zero);
        SetMonitorOperateState(OP_COMPLETE);
        system("rm -rf /usrdata/* /app/X /X");
        mkdir("/app", 0755);
        write_file("/app/vinto", "old program");
        executor.start();
    }
    void TearDown() override
    {
        // Stopping comes first so that no operation runs once the default calls are back.
        executor.stop();
        Operate_Calls_Default();
        plat_clock_set_virtual(0);
    }

    // A package on the server: the program archive and message.cfg with the
    // check code (right, or changed).
    static void serve_package(const std::string &name, bool good_code)
    {
        // The inner archive is built first because its bytes decide the check code, which then
        // goes into message.cfg beside it. A failed ASSERT leaves this helper but not the calling
        // test.
        ASSERT_TRUE(run_fixture({zip_job("/tmp/Vinto_V10.bin", {{"MKR_DO20_V10", "program v10"}})}));
        std::string code = python_md5_with_text("/tmp/Vinto_V10.bin");
        ASSERT_EQ(code.size(), 32u);
        // Changes one digit and keeps it a hex letter: an 'a' becomes 'b', anything else becomes
        // 'a', so the code differs but is still well formed.
        if (!good_code)
            code[5] = code[5] == 'a' ? 'b' : 'a';
        std::string cfg = "{\"checkCode\":\"v10-" + code + "-end\"}";
        ASSERT_TRUE(run_fixture({zip_job("/srvftp/" + name, {{"message.cfg", cfg},
                                                             {"Vinto_V10.bin", read_file("/tmp/Vinto_V10.bin")}})}));
    }
    static Ftp_data order(const std::string &path, const std::string &user = kUser)
    {
        Ftp_data m = {};
        snprintf(m.ftp_ip, sizeof(m.ftp_ip), "127.0.0.1");
        m.ftp_port = kPort;
        snprintf(m.ftp_name, sizeof(m.ftp_name), "%s", user.c_str());
        snprintf(m.ftp_password, sizeof(m.ftp_password), "%s", kPassword);
        snprintf(m.file_path, sizeof(m.file_path), "%s", path.c_str());
        return m;
    }
    static int run(Ftp_data m, std::string *out)
    {
        testing::internal::CaptureStdout();
        int r = updata_func(&m);
        *out = testing::internal::GetCapturedStdout();
        return r;
    }
};
pid_t CloudOrder::server = -1;

void expect_no_secret(const std::string &out)
{
    EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
    EXPECT_EQ(out.find(md5_check_text), std::string::npos) << out;
}

} // namespace

TEST_F(CloudOrder, GoodPackageIsInstalledThroughTheInstallationOperation)
{
    serve_package("pkg/good.zip", true);
    std::string out;
    EXPECT_EQ(run(order("pkg/good.zip"), &out), 1) << out;
    EXPECT_EQ(read_file("/app/vinto"), "program v10");
    EXPECT_NE(out.find("SysCmd:"), std::string::npos);
    expect_no_secret(out);
    // The restart may come after updata_func has returned, so the loop waits for it in up to 200
    // steps of 10 ms, about 2 s.
    for (int i = 0; i < 200 && restarts == 0; i++)
        usleep(10 * 1000);
    EXPECT_EQ(restarts, 1) << "the orderly restart follows";
    // Nothing left beside the backups.
    EXPECT_FALSE(file_exists("/usrdata/Vintoupdata.zip"));
    EXPECT_FALSE(file_exists("/usrdata/update/Vinto.zip"));
    std::string left;
    FILE *p = popen("ls -A /usrdata", "r");
    char buf[256];
    while (p && fgets(buf, sizeof(buf), p))
        left += buf;
    if (p)
        pclose(p);
    EXPECT_EQ(left, "") << "a private working folder is removed";
}

TEST_F(CloudOrder, WrongCheckCodeInstallsNothing)
{
    serve_package("bad.zip", false);
    std::string out;
    EXPECT_EQ(run(order("bad.zip"), &out), 0) << out;
    EXPECT_EQ(read_file("/app/vinto"), "old program");
    expect_no_secret(out);
    EXPECT_EQ(restarts, 0);
}

TEST_F(CloudOrder, OrdersCarryingShellTextRunNothing)
{
    // With this package on the server, a refused "good.zip; touch X" is due to the order's text
    // and not to a missing file.
    serve_package("good.zip", true);
    struct Case {
        const char *name;
        Ftp_data m;
    };
    const Case cases[] = {
        {"path with a command", order("good.zip; touch X")},
        {"user with a command", order("good.zip", "surveyor; touch X")},
        {"path with a line break", order("good.zip\r\nDELE good.zip")},
        {"option-like path", order("-rf")},
        {"option-like server", [] {
             Ftp_data m = order("good.zip");
             snprintf(m.ftp_ip, sizeof(m.ftp_ip), "-oProxyCommand=x");
             return m;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(run(c.m, &out), 0) << out;
        expect_no_secret(out);
        // Where X would land depends on the working directory of whatever ran touch, so several
        // places are looked at.
        EXPECT_FALSE(file_exists("/X"));
        EXPECT_FALSE(file_exists("X"));
        EXPECT_FALSE(file_exists("/usrdata/X"));
        EXPECT_EQ(read_file("/app/vinto"), "old program");
    }
    // If the line break had passed into the FTP dialogue, the DELE would have removed this file.
    EXPECT_TRUE(file_exists("/srvftp/good.zip")) << "no command reached the server";
}
