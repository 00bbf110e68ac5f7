// Identity, data-card, report, modem and diagnostic commands: what they store,
// print, write to COM1 and run.
#include <regex>
#include <sys/stat.h>

#include "../../support/child_probe.h"
#include "com1cmd_fixture.h"
#include "controller/bluetooth.h"
#include "core/power.h"
#include "plat_sim.h"
#include "ql_modem.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {
// The length is bounded by n because a field filled to its last byte may carry no terminator.
std::string config_text(const char *p, size_t n)
{
    return std::string(p, strnlen(p, n));
}
// Gives 0 when stat() fails, so a missing file cannot pass a check for 0644 or 0444.
mode_t file_mode(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
}
// The printed text ends in want (a not-yet-built line handler may print first).
::testing::AssertionResult EndsWith(const std::string &out, const std::string &want)
{
    // The size is tested first because the subtraction is unsigned: with a shorter out it would
    // wrap to a huge offset and compare() would throw.
    if (out.size() >= want.size() && out.compare(out.size() - want.size(), want.size(), want) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << out << "\" does not end in \"" << want << "\"";
}
// Compares whole lines, so "reboot" with an argument or inside a longer command does not count.
bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}
} // namespace

TEST_F(Com1CmdTest, IdentityRewriteSequence)
{
    mkdir("/app", 0755);
    std::ofstream("/app/shadow.txt") << "SerialNumber:OLD000000\r\nHWVersion:M200\r\n";
    // The file starts read-only, so the 0644 seen after the unlock must come from the rewrite
    // command.
    chmod("/app/shadow.txt", 0444);

    // Locked: "set sn" and "set hwversion" are not taken.
    EXPECT_EQ(line("set sn abc123456\r\n"), "");
    EXPECT_EQ(config_text(cfg()->SerialNum, SN_MAX_L), "");

    EXPECT_EQ(line("do20 rewrite\r\n"), kAck);
    EXPECT_EQ(Dev_Set_Ctrl.rewrite_flag, 1);
    EXPECT_EQ(file_mode("/app/shadow.txt"), 0644u);

    // Refused values are still acknowledged on COM1 and the reason goes to stdout alone, so both
    // outputs are checked.
    CaptureStdout();
    EXPECT_EQ(line("set sn abc12345\r\n"), kAck);     // 8 characters
    EXPECT_EQ(line("set sn abc1234567\r\n"), kAck);   // 10 characters
    EXPECT_EQ(line("set hwversion QQ99\r\n"), kAck);  // no such model
    std::string errors = GetCapturedStdout();
    EXPECT_NE(errors.find("sn err!!!\nplease input 9 Byte\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("hard_ver err!!!\n"), std::string::npos) << errors;
    EXPECT_EQ(config_text(cfg()->SerialNum, SN_MAX_L), "");
    EXPECT_EQ(config_text(cfg()->HWVersion, HWV_MAX_L), "");
    EXPECT_EQ(Dev_Set_Ctrl.set_sn_flag, 0);

    CaptureStdout();
    // The serial number and model are typed in lower case and expected in upper case in the
    // printout, the configuration and the file: abc123456 becomes ABC123456.
    EXPECT_EQ(line("set sn abc123456\r\n"), kAck);
    EXPECT_EQ(line("set hwversion s400\r\n"), kAck);
    std::string ok = GetCapturedStdout();
    EXPECT_NE(ok.find("sn:ABC123456\r\n"), std::string::npos) << ok;
    EXPECT_NE(ok.find("hard_ver:S400\r\n"), std::string::npos) << ok;
    EXPECT_EQ(config_text(cfg()->SerialNum, SN_MAX_L), "ABC123456");
    EXPECT_EQ(config_text(cfg()->HWVersion, HWV_MAX_L), "S400");
    EXPECT_EQ(Dev_Set_Ctrl.set_sn_flag, 1);
    EXPECT_EQ(Dev_Set_Ctrl.set_hw_flag, 1);
    // The file already holds both values here, before "rewrite done"; that later step is left to
    // restore the read-only mode and restart.
    EXPECT_EQ(read_file("/app/shadow.txt"), "SerialNumber:ABC123456\r\nHWVersion:S400\r\n");
    EXPECT_FALSE(has(cmdlog(), "reboot"));

    EXPECT_EQ(line("do20 rewrite done\r\n"), kAck);
    EXPECT_EQ(Dev_Set_Ctrl.rewrite_flag, 0);
    EXPECT_EQ(file_mode("/app/shadow.txt"), 0444u);
    EXPECT_TRUE(has(cmdlog(), "reboot"));
    EXPECT_EQ(read_file("/app/shadow.txt"), "SerialNumber:ABC123456\r\nHWVersion:S400\r\n");
}

TEST_F(Com1CmdTest, RewriteDoneWithoutUnlockDoesNotRestart)
{
    mkdir("/app", 0755);
    std::ofstream("/app/shadow.txt") << "SerialNumber:OLD000000\r\nHWVersion:M200\r\n";
    // Even without the unlock the command is acknowledged and makes the file read-only; the
    // restart alone depends on the earlier "do20 rewrite".
    EXPECT_EQ(line("do20 rewrite done\r\n"), kAck);
    EXPECT_EQ(file_mode("/app/shadow.txt"), 0444u);
    EXPECT_FALSE(has(cmdlog(), "reboot"));
}

TEST_F(Com1CmdTest, SetToolRefusesShortOrUnknownIdentity)
{
    CaptureStdout();
    // The fields are counted with the command words: "set", "tool" and the serial number make
    // three, which gives the "invalid para" text and not the SN or HWV error.
    EXPECT_EQ(line("set tool abc123456\r\n"), kAck);         // three fields
    EXPECT_EQ(line("set tool abc12345 s400\r\n"), kAck);     // eight characters
    EXPECT_EQ(line("set tool abc123456 zz99\r\n"), kAck);    // unknown model
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("Input invalid para!!\r\n"), std::string::npos) << out;
    // The search goes on one character after the first hit, so the error must appear twice, once
    // for the short serial number and once for the unknown model.
    size_t first = out.find("SN or HWV ERR!!\r\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("SN or HWV ERR!!\r\n", first + 1), std::string::npos) << out;
    EXPECT_EQ(config_text(cfg()->SerialNum, SN_MAX_L), "");
    EXPECT_TRUE(cmdlog().empty());
}

TEST_F(Com1CmdTest, CardCommandsFormatAndRestart)
{
    EXPECT_EQ(line("format emmc\r\n"), "");
    auto log = cmdlog();
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.empty());
    // rfind() with position 0 can match just at the start of the line, so this is a prefix test
    // that allows any arguments after mkfs.vfat.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) { return l.rfind("mkfs.vfat", 0) == 0; }));
    EXPECT_EQ(log.back(), "reboot");
    EXPECT_EQ(line("fdisk emmc\r\n"), kAck);
    EXPECT_EQ(cmdlog().back(), "reboot");
}

TEST_F(Com1CmdTest, ReportTextsOnTheMaintenancePort)
{
    char sn[SN_MAX_L] = "ABC123456", hw[HWV_MAX_L] = "S400";
    SetReceiverConfigParaToShareMemory(ENTRY_SN, sn);
    SetReceiverConfigParaToShareMemory(ENTRY_HWV, hw);
    // The product name is looked up after detection. It must not be empty, or the version pattern
    // below would accept a reply without a model.
    dev_detect();
    ASSERT_STRNE(DevProductName(), "");

    EXPECT_EQ(line("log do20 sn\r\n"), "\r\nSN:ABC123456*HWV:S400\r\n" + kAck);
    std::string v = line("LOG DO20 VERSION\r\n");
    // The version numbers must match exactly, while the build date and time may vary. The day may
    // be padded with a blank, so "Jan  5 2025/10:20:30" fits. regex_match() covers the whole
    // reply, including the acknowledgement at its end.
    std::regex want("\r\nDO20_" + std::string(DevProductName()) +
                    "_V1\\.1\\.8\\.12\\.bin /[A-Z][a-z]{2} [ 0-9]\\d \\d{4}/\\d\\d:\\d\\d:\\d\\d\r\n"
                    "INSRTK_V:2\\.3\\.004\\.03\\.251211\r\n\r\nDO20 command ok!\r\n");
    EXPECT_TRUE(std::regex_match(v, want)) << v;
}

TEST_F(Com1CmdTest, AccessPointSetAndReadNeverShowThePassword)
{
    CaptureStdout();
    EXPECT_EQ(line("tst setgprs Net.APN User1 Secret9\r\n"), kAck);
    EXPECT_EQ(line("tst readapn\r\n"), kAck);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("Set apn success!APN:Net.APNUsrName:User1PassWord:\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("apn name: Net.APN\r\nuser name: User1\r\npassword: \r\n"), std::string::npos) << out;
    // The password must be absent from the printout, yet the checks below find it in the modem
    // profile and in the configuration: it is hidden, not dropped.
    EXPECT_EQ(out.find("Secret9"), std::string::npos) << out;
    ql_apn_info_s apn;
    ASSERT_TRUE(plat_sim::modem_apn(1, &apn));
    EXPECT_STREQ(apn.apn_name, "Net.APN");
    EXPECT_STREQ(apn.password, "Secret9");
    EXPECT_EQ(apn.pdp_type, QL_APN_PDP_TYPE_IPV4);
    EXPECT_EQ(config_text(cfg()->DataCall_C.apn, APN_L), "Net.APN");
    EXPECT_EQ(config_text(cfg()->DataCall_C.uname, APN_L), "User1");
    EXPECT_EQ(config_text(cfg()->DataCall_C.upwd, APN_L), "Secret9");

    // Missing password field: refused, nothing changed.
    CaptureStdout();
    EXPECT_EQ(line("tst setgprs other user\r\n"), kAck);
    // The refusal shows on stdout only, since COM1 still gets the acknowledgement.
    EXPECT_TRUE(EndsWith(GetCapturedStdout(), "Set apn failed!"));
    EXPECT_EQ(config_text(cfg()->DataCall_C.apn, APN_L), "Net.APN");
}

TEST_F(Com1CmdTest, ModemQueriesOnTheMaintenancePort)
{
    plat_sim::modem_set_csq(23);
    // The presence pin decides the reply: at 0 the signal strength is reported, at 1 the SIM
    // message comes instead, although the strength set above is still 23. Neither reply carries
    // the acknowledgement.
    plat_sim::gpio_set_external(PINNAME_USIM_PRESENCE, 0);
    EXPECT_EQ(line("at+csq\r\n"), "SIM1 GPRS strength:23");
    plat_sim::gpio_set_external(PINNAME_USIM_PRESENCE, 1);
    EXPECT_EQ(line("at+csq\r\n"), "Please check SIM1 status\r\n");
}

TEST_F(Com1CmdTest, DiagnosticSwitches)
{
    struct {
        const char *line;
        // A function and not a value, so the switch is read after its line has run. The rows run
        // in order, and each "off" follows an "on" that makes its change visible.
        std::function<int()> value;
        int want;
    } rows[] = {
        {"do20 debug open\r\n", [] { return (int)bt.flag_bt_debug; }, 1},
        {"do20 debug close\r\n", [] { return (int)bt.flag_bt_debug; }, 0},
        {"bat debug on\r\n", [] { return debug_bat; }, 1},
        {"bat debug off\r\n", [] { return debug_bat; }, 0},
        {"set tobtmsg debug on\r\n", [] { return tobtmsg_debug; }, 1},
        {"bt test on\r\n", [] { return (int)cmd_flag.bt_test; }, 1},
        {"bt test off\r\n", [] { return (int)cmd_flag.bt_test; }, 0},
        {"rtk led status on\r\n", [] { return (int)cmd_flag.rtk_led; }, 1},
        {"rtk time on\r\n", [] { return (int)cmd_flag.rtk_time; }, 1},
        {"rtk time off\r\n", [] { return (int)cmd_flag.rtk_time; }, 0},
    };
    for (auto &r : rows) {
        line(r.line);
        EXPECT_EQ(r.value(), r.want) << r.line;
    }
    // A word that is neither "on" nor "off" changes nothing.
    debug_bat = 1;
    EXPECT_EQ(line("bat debug maybe\r\n"), kAck);
    EXPECT_EQ(debug_bat, 1);
}

TEST_F(Com1CmdTest, BeepDebugRefusesMissingOrBadNumbers)
{
    // No numbers, two numbers, and three fields with a letter in the middle: each is refused with
    // a text on stdout and no acknowledgement on COM1.
    for (const char *l : {"beep debug\r\n", "beep debug 100 14\r\n", "beep debug 100 x 1\r\n"}) {
        CaptureStdout();
        EXPECT_EQ(line(l), "") << l;
        std::string out = GetCapturedStdout();
        EXPECT_NE(out.find("three numbers wanted"), std::string::npos) << l << out;
    }
    CaptureStdout();
    line("beep debug 100 14 1\r\n");
    EXPECT_EQ(GetCapturedStdout(), "100-14-1\r\n");
}

TEST_F(Com1CmdTest, ShellAndBluetoothPassThrough)
{
    CaptureStdout();
    EXPECT_EQ(line("sys:echo Hi There\r\n"), "");
    // The capitals show that the shell gets the line in the case received. The first line feed is
    // echo's own, and the CR LF is added after the output.
    EXPECT_TRUE(EndsWith(GetCapturedStdout(), "Hi There\n\r\n"));
    EXPECT_EQ(line("set bt baud 921600\r\n"), "");
    // The baud command leaves COM1 silent and goes out on the Bluetooth pipe, ended by a bare CR.
    EXPECT_EQ(read_all_fd(ble[0]), "AT+BAUD=921600\r");
}

// The shell of "sys:" starts clean: no descriptor, signal setting or input
// of the program's.
TEST_F(Com1CmdTest, ShellLineStartsClean)
{
    ChildProbe probe;
    ASSERT_TRUE(probe.ready());
    CaptureStdout();
    EXPECT_EQ(line("sys:" CHILD_PROBE_SH "\r\n"), "");
    // The output comes in pieces, each followed by CR LF.
    std::string out = std::regex_replace(GetCapturedStdout(), std::regex("\r\n"), "");
    probe.check(out, "sys:");
}

TEST_F(Com1CmdTest, PostsFromTwoThreadsAreNeverLost)
{
    // Being a constant expression, n can be used in the lambda without being captured.
    const int n = 40;
    std::thread other([] {
        for (int i = 0; i < n; i++)
            PostMonitorOperate(ENTRY_UART2_OP);
    });
    // Each call waits for the state to leave OP_EXE while the other thread keeps posting, so the
    // two compete for the same operation slot.
    for (int i = 0; i < n; i++)
        line("do20 freset\r\n");
    // The join comes first so that no new post can follow; the wait then lets the executor take
    // the last one before the list is copied.
    other.join();
    while (GetMonitorOperateState() == OP_EXE)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<int> got = ops();
    // Equality catches a lost post as well as one taken twice: 40 of each kind, 80 in all.
    EXPECT_EQ(std::count(got.begin(), got.end(), (int)ENTRY_RESTORE_OP), n);
    EXPECT_EQ(std::count(got.begin(), got.end(), (int)ENTRY_UART2_OP), n);
}
