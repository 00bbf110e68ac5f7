// WiFi switching inside the sandbox: the WLAN init scripts and the daemons are
// stand-ins of this test (they log their command lines; the scripts add and
// remove a dummy wlan0), the daemons' files are the sandbox's copies in /etc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "net/wlan.h"
#include "netif_suite.h"
#include "plat_clock.h"

static const char *wifi_log = "/tmp/wifi.log";

static void write_exec(const std::string &path, const std::string &text)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // mode changes.
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

// Each line carries its own number, so a replaced, lost or shifted line can be told apart.
static void numbered_file(const char *path, int lines)
{
    std::ofstream f(path);
    for (int i = 1; i <= lines; i++)
        f << "# line " << i << "\n";
}

// A missing file gives an empty list, which is how a test sees that nothing was started.
static std::vector<std::string> lines_of(const char *path)
{
    std::vector<std::string> v;
    std::ifstream f(path);
    std::string l;
    while (std::getline(f, l))
        v.push_back(l);
    return v;
}

class Wlan : public NetifSuite {
protected:
    void SetUp() override
    {
        NetifSuite::SetUp();
        if (HasFatalFailure())
            return;
        plat_clock_set_virtual(1);
        mkdir("/tmp/wifi-bin", 0755);
        for (const char *d : {"hostapd", "udhcpd", "wpa_supplicant", "killall"})
            write_exec(std::string("/tmp/wifi-bin/") + d,
                       std::string("#!/bin/sh\necho \"${0##*/} $*\" >>") + wifi_log + "\n");
        mkdir("/etc/init.d", 0755);
        // On start the script tries a dummy, a tap and a bridge device in turn, since a kernel may
        // lack some types. It exits with 0 even when all of them fail.
        for (const char *s : {"wlan_ap", "wlan_sta"})
            write_exec(std::string("/etc/init.d/") + s,
                       std::string("#!/bin/sh\necho \"${0##*/} $1\" >>") + wifi_log +
                           "\ncase $1 in\n"
                           "start) { ip link add wlan0 type dummy || ip tuntap add dev wlan0 mode tap ||\n"
                           "        ip link add wlan0 type bridge; } 2>/dev/null; ip link set wlan0 up ;;\n"
                           "stop) ip link del wlan0 2>/dev/null ;;\nesac\nexit 0\n");
        std::string path = std::string("/tmp/wifi-bin:") + getenv("PATH");
        if (strncmp(getenv("PATH"), "/tmp/wifi-bin:", 14) != 0)
            setenv("PATH", path.c_str(), 1);
        unlink(wifi_log);
        // Removes a wlan0 left by a test that ended with WiFi still on.
        sh("ip link del wlan0");
        // Long enough for the lines the code replaces: 86 and 997 here, 5 and 6 in the DHCP file,
        // 4 to 6 in the station file.
        numbered_file(HOSTAPD_CONF, 1000);
        numbered_file(UDHCPD_CONF, 10);
        numbered_file(WPA_SUPPLICANT_CONF, 8);
        wlan_state = 0;
        DevTypeNum = MARLO_DEV;
        char sn[SN_MAX_L] = "S41512345678";
        SetReceiverConfigParaToShareMemory(ENTRY_SN, sn);
        WlanConfig w;
        memset(&w, 0, sizeof(w));
        w.sw = WLAN_START;
        w.mode = WLAN_AP;
        strcpy(w.ap_pwd, "goodpass123");
        strcpy(w.sta_ssid, "site net 1");
        strcpy(w.sta_pwd, "pass phrase 9");
        w.ip[0] = 192;
        w.ip[1] = 168;
        w.ip[2] = 100;
        w.ip[3] = 1;
        SetReceiverConfigParaToShareMemory(ENTRY_WLAN_CONFIG, &w);
    }
    void TearDown() override { plat_clock_set_virtual(0); }

    // Takes a plain function pointer, so only lambdas without captures fit. The record is read
    // first, so fields the change does not touch keep their values.
    void set(void (*change)(WlanConfig &))
    {
        WlanConfig w;
        GetReceiverConfigParaFromShareMemory(ENTRY_WLAN_CONFIG, &w);
        change(w);
        SetReceiverConfigParaToShareMemory(ENTRY_WLAN_CONFIG, &w);
    }
    static int count(const std::vector<std::string> &log, const std::string &line)
    {
        int n = 0;
        // Only whole-line matches count; each adds 1.
        for (const std::string &l : log)
            n += l == line;
        return n;
    }
};

TEST_F(Wlan, AccessPointStartsOnceAndStopsItsDaemons)
{
    Wlan_WorkHandle();
    // The second call sees the access point already running, so each start line must still appear
    // once.
    Wlan_WorkHandle();
    std::vector<std::string> log = lines_of(wifi_log);
    EXPECT_EQ(count(log, "wlan_ap start"), 1);
    EXPECT_EQ(count(log, "hostapd /etc/hostapd.conf -B"), 1);
    EXPECT_EQ(count(log, "udhcpd /etc/udhcpd.conf"), 1);
    EXPECT_EQ(wlan_state, 1);

    std::vector<std::string> conf = lines_of(HOSTAPD_CONF);
    ASSERT_EQ(conf.size(), 1000u);
    // Checks all 1000 lines: 86 and 997 are replaced and the rest keep their place. Line i is at
    // index i - 1.
    for (int i = 1; i <= 1000; i++) {
        std::string want = i == 86    ? "ssid=MARLO-S41512345678"
                           : i == 997 ? "wpa_passphrase=goodpass123"
                                      : "# line " + std::to_string(i);
        ASSERT_EQ(conf[(size_t)i - 1], want) << "line " << i;
    }
    std::vector<std::string> dhcp = lines_of(UDHCPD_CONF);
    ASSERT_EQ(dhcp.size(), 10u);
    EXPECT_EQ(dhcp[4], "start    192.168.100.20");
    EXPECT_EQ(dhcp[5], "end    192.168.100.254");
    EXPECT_EQ(dhcp[6], "# line 7");
    EXPECT_NE(sh("ip -o -4 addr show dev wlan0").find("inet 192.168.100.1/"), std::string::npos);
    WlanConfig w;
    GetReceiverConfigParaFromShareMemory(ENTRY_WLAN_CONFIG, &w);
    // SetUp left this name empty, so the start has built it from the family and serial number and
    // stored it.
    EXPECT_STREQ(w.ap_ssid, "MARLO-S41512345678");

    set([](WlanConfig &c) { c.sw = WLAN_STOP; });
    Wlan_WorkHandle();
    log = lines_of(wifi_log);
    // Stepping back three lines from the end is undefined on a shorter log, so this has to stop
    // the test first.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              std::vector<std::string>({"wlan_ap stop", "killall hostapd", "killall udhcpd"}));
    EXPECT_EQ(wlan_state, 0);
    EXPECT_NE(sh("ip link show wlan0").find("does not exist"), std::string::npos);
}

TEST_F(Wlan, AccessPointNamePerFamily)
{
    struct Row {
        uint32_t family;
        const char *ssid; // NULL: no name, not started
    } rows[] = {{TOVIK_DEV, "ssid=TOVIK-S41512345678"},
                {OMRIK_DEV, "ssid=OMRIK-S41512345678"},
                {SEPPA_DEV, "ssid=SEPPA-S41512345678"},
                {NULL_DEV, NULL}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.family);
        DevTypeNum = r.family;
        numbered_file(HOSTAPD_CONF, 1000);
        EXPECT_EQ(wlan_ap_start(), r.ssid ? 0 : -1);
        EXPECT_EQ(lines_of(HOSTAPD_CONF)[85], r.ssid ? r.ssid : "# line 86");
        // Also runs after the refused start, so it has to cope with an access point that is not
        // up.
        wlan_ap_stop();
    }
}

TEST_F(Wlan, Station)
{
    set([](WlanConfig &c) { c.mode = WLAN_STA; });
    Wlan_WorkHandle();
    std::vector<std::string> conf = lines_of(WPA_SUPPLICANT_CONF);
    ASSERT_EQ(conf.size(), 8u);
    EXPECT_EQ(conf[2], "# line 3");
    EXPECT_EQ(conf[3], "ssid=\"site net 1\"");
    EXPECT_EQ(conf[4], "key_mgmt=WPA-PSK");
    EXPECT_EQ(conf[5], "psk=\"pass phrase 9\"");
    EXPECT_EQ(conf[6], "# line 7");
    // The daemon is started in the background: wait for its line.
    std::vector<std::string> log;
    // Reads the log again on each turn and keeps the last copy for the checks below. The limit is
    // 200 waits of 10 ms, about two seconds.
    for (int i = 0; i < 200 && count(log = lines_of(wifi_log), "wpa_supplicant -D nl80211 -i wlan0 -c /etc/wpa_supplicant.conf") == 0; i++)
        usleep(10000);
    EXPECT_EQ(count(log, "wlan_sta start"), 1);
    EXPECT_EQ(count(log, "wpa_supplicant -D nl80211 -i wlan0 -c /etc/wpa_supplicant.conf"), 1);
    // Stays 0 in station mode; a started access point sets it to 1.
    EXPECT_EQ(wlan_state, 0);
}

TEST_F(Wlan, NamesAndPassphrasesThatCannotBeWrittenAreRefused)
{
    // Both short passphrases have seven characters, one below the WPA minimum of eight. A quote or
    // newline would end the value early and let the rest act as further settings.
    struct Row {
        const char *what;
        uint8_t mode;
        const char *ssid, *pwd;
    } rows[] = {
        {"newline in AP passphrase", WLAN_AP, NULL, "goodpass\nssid=evil"},
        {"quote in AP passphrase", WLAN_AP, NULL, "goodpass\"123"},
        {"short AP passphrase", WLAN_AP, NULL, "short12"},
        {"newline in station name", WLAN_STA, "net\nnetwork={", "pass phrase 9"},
        {"quote in station name", WLAN_STA, "net\" psk=\"x", "pass phrase 9"},
        {"empty station name", WLAN_STA, "", "pass phrase 9"},
        {"quote in station passphrase", WLAN_STA, "site", "pass\"phrase"},
        {"short station passphrase", WLAN_STA, "site", "1234567"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        WlanConfig w;
        GetReceiverConfigParaFromShareMemory(ENTRY_WLAN_CONFIG, &w);
        w.mode = r.mode;
        if (r.mode == WLAN_AP) {
            // Clearing first removes the tail of a longer earlier value, because the record is
            // carried from row to row.
            memset(w.ap_pwd, 0, sizeof(w.ap_pwd));
            strncpy(w.ap_pwd, r.pwd, WLAN_PWD_LEN);
        } else {
            memset(w.sta_ssid, 0, sizeof(w.sta_ssid));
            strncpy(w.sta_ssid, r.ssid, WLAN_SSID_LEN);
            memset(w.sta_pwd, 0, sizeof(w.sta_pwd));
            strncpy(w.sta_pwd, r.pwd, WLAN_PWD_LEN);
        }
        SetReceiverConfigParaToShareMemory(ENTRY_WLAN_CONFIG, &w);
        EXPECT_EQ(r.mode == WLAN_AP ? wlan_ap_start() : wlan_sta_start(), -1);
        // Tries the same bad values through the normal work path, which must refuse them as the
        // direct call does.
        Wlan_WorkHandle();
        EXPECT_EQ(wlan_state, 0);
        // The log is removed only in SetUp, so it has to stay empty over all rows.
        EXPECT_TRUE(lines_of(wifi_log).empty()) << "something was started";
        EXPECT_EQ(lines_of(HOSTAPD_CONF)[85], "# line 86");
        EXPECT_EQ(lines_of(HOSTAPD_CONF)[996], "# line 997");
        EXPECT_EQ(lines_of(WPA_SUPPLICANT_CONF)[3], "# line 4");
    }
}

TEST(WlanLines, ReplaceLineTable)
{
    // Outside the sandbox's /etc: a scratch file of this test's own.
    char dir[] = "/tmp/wlan-lines.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string p = std::string(dir) + "/f.conf";
    // The last line has no newline at its end; the replacement writes one, as the final comparison
    // shows.
    std::ofstream(p) << "a\nb\nc";
    // Shell characters must arrive unchanged. The doubled backslash is a literal backslash
    // followed by n, not a line break, so the text is accepted.
    EXPECT_EQ(wlan_replace_line(p.c_str(), 3, "x=$(y) `z` \\n & 'q'"), 0);
    EXPECT_EQ(wlan_replace_line(p.c_str(), 4, "no such line"), -1);
    EXPECT_EQ(wlan_replace_line(p.c_str(), 1, "two\nlines"), -1);
    EXPECT_EQ(wlan_replace_line((std::string(dir) + "/missing").c_str(), 1, "x"), -1);
    std::ifstream f(p);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Comparing the whole file also shows that the refused calls changed nothing.
    EXPECT_EQ(all, "a\nb\nx=$(y) `z` \\n & 'q'\n");
    unlink(p.c_str());
    rmdir(dir);
}
