// The factory self-test: its steps per family, one test at a time, what it
// leaves of a provisioned unit, and the family-3 lights.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "../../support/records_suite.h"
#include "board/decode.h"
#include "controller/autotest.h"
#include "core/device.h"
#include "core/ledbeep.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "plat_clock.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {
// Runs the factory self-test with its light and beeper calls replaced by recorders, and judges it
// by the text it prints and the calls recorded. The fixture clears the shared segments, sets a
// device identity before each test and puts the real calls back afterwards. A test captures
// stdout, starts the self-test, waits in wait_done until autotest_is_running falls to 0, and then
// reads the text or g_calls. The recorders append under g_m, so they may be called from another
// thread.
std::mutex g_m;
std::vector<std::string> g_calls;
// Stores the call as one text line with its arguments in order: led 5, up 0, on_off 1, loop 0
// becomes "led 5 0 1 0". Tests compare these strings whole.
void rec_led(int led, int up, unsigned on_off, int loop)
{
    std::lock_guard<std::mutex> l(g_m);
    g_calls.push_back("led " + std::to_string(led) + " " + std::to_string(up) + " " + std::to_string(on_off) + " " +
                      std::to_string(loop));
}
void rec_mult(int flag, int up, unsigned on_off, int loop)
{
    std::lock_guard<std::mutex> l(g_m);
    g_calls.push_back("mult " + std::to_string(flag) + " " + std::to_string(up) + " " + std::to_string(on_off) + " " +
                      std::to_string(loop));
}
int rec_beep(int up, unsigned on_off, int loop)
{
    std::lock_guard<std::mutex> l(g_m);
    g_calls.push_back("beep " + std::to_string(up) + " " + std::to_string(on_off) + " " + std::to_string(loop));
    return 0;
}

// Reduces the output to its step titles. A title is a number, a dot, a name and a colon directly
// before CR LF, so "1.Board:\r\n" followed by "2.EMMC:\r\n" gives "1.Board 2.EMMC". A line with
// text after the colon does not count.
std::string titles(const std::string &out)
{
    std::regex re("(\\d+)\\.([A-Za-z0-9]+):\r\n");
    std::string t;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
        t += (t.empty() ? "" : " ") + (*it)[1].str() + "." + (*it)[2].str();
    return t;
}
} // namespace

class Autotest : public RecordsSuite {
protected:
    void SetUp() override
    {
        memset(OrvaneConfig.para, 0, sizeof(*OrvaneConfig.para));
        memset(OrvaneMonitor.para, 0, sizeof(*OrvaneMonitor.para));
        memset(OrvaneGNSS.para, 0, sizeof(*OrvaneGNSS.para));
        plat_clock_set_virtual(1);
        autotest_calls = AutotestCalls{rec_led, rec_mult, rec_beep};
        g_calls.clear();
        // With 2 a start goes through; NotStartedBeforeStartUpIsComplete shows that 1 is refused.
        init_over = 2;
        autotest_is_running = 0;
        memset(&Dev_Info, 0, sizeof(Dev_Info));
        DevTypeNum = MARLO_DEV;
        strcpy(board_version, "BOARD-7");
        // The array has the full SN_MAX_L length with zeros after the text, so a copy of the whole
        // field reads defined bytes.
        char sn[SN_MAX_L] = "ABC123456";
        SetReceiverConfigParaToShareMemory(ENTRY_SN, sn);
    }
    void TearDown() override
    {
        // autotest_calls is global and outlives the fixture, so the recorders must not stay in it.
        autotest_calls = AutotestCalls{LED_BEEP_CTR, Mult_LED_BEEP_CTR, beep_up};
        plat_clock_set_virtual(0);
    }
    void wait_done()
    {
        // Gives up after 20000 sleeps of at least 1 ms, some 20 seconds, so a hung self-test fails
        // instead of blocking the run. The ASSERT leaves just this helper; the calling test goes
        // on.
        for (int i = 0; i < 20000 && autotest_is_running.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(autotest_is_running, 0);
    }
};

TEST_F(Autotest, StepsPerFamily)
{
    // A status of 0 drops its step and the later ones move up: MARLO_DEV with three zeros begins
    // at "1.Board", while TOVIK_DEV with 2, 2, 1 also shows LCD, Radio and 4G. OMRIK_DEV counts
    // from 0.
    struct {
        uint32_t family;
        uint8_t lcd, radio, net;
        const char *want;
    } rows[] = {
        {MARLO_DEV, 0, 0, 0, "1.Board 2.EMMC 3.BT 4.Charge 5.INSRTK"},
        {TOVIK_DEV, 2, 2, 1, "1.LCD 2.Radio 3.Board 4.BT 5.Charge 6.4G 7.LASER 8.INSRTK"},
        {SEPPA_DEV, 0, 1, 0, "1.Radio 2.Board 3.EMMC 4.BT 5.Charge 6.INSRTK"},
        {OMRIK_DEV, 0, 0, 0, "0.Board 1.BT 2.INSRTK 3.TESTINFOR"},
    };
    for (const auto &r : rows) {
        DevTypeNum = r.family;
        Dev_Info.Lcd_status = r.lcd;
        Dev_Info.Radio_status = r.radio;
        Dev_Info.net_status = r.net;
        CaptureStdout();
        autotest_start();
        wait_done();
        EXPECT_EQ(titles(GetCapturedStdout()), r.want) << "family " << r.family;
    }
}

TEST_F(Autotest, OneTestAtATime)
{
    // Set by hand to look like a test in progress. The refused start must leave it at 1, or the
    // next start would run beside the first.
    autotest_is_running = 1;
    CaptureStdout();
    autotest_start();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "auto test in progress!try again later!\r\n");
    EXPECT_EQ(autotest_is_running, 1);

    // Many starts at the same moment: one test runs, the others are refused.
    autotest_is_running = 0;
    CaptureStdout();
    std::vector<std::thread> t;
    for (int i = 0; i < 6; i++)
        t.emplace_back([] { autotest_start(); });
    for (auto &x : t)
        x.join();
    wait_done();
    out = GetCapturedStdout();
    size_t runs = 0, pos = 0;
    // Stepping pos past the hit is needed, as find would otherwise return the same place forever.
    while ((pos = out.find(".Board:", pos)) != std::string::npos)
        runs++, pos++;
    size_t refused = 0;
    pos = 0;
    while ((pos = out.find("auto test in progress!", pos)) != std::string::npos)
        refused++, pos++;
    // More than one run is allowed: a thread that starts late may find the first test already
    // over. The sum of 6 shows that no start vanished without a run or a refusal.
    EXPECT_GE(runs, 1u);
    EXPECT_EQ(runs + refused, 6u);
}

TEST_F(Autotest, NotStartedBeforeStartUpIsComplete)
{
    init_over = 1;
    CaptureStdout();
    autotest_start();
    wait_done();
    EXPECT_EQ(GetCapturedStdout(), "init...please try again later!\r\n");
}

TEST_F(Autotest, ProvisionedUnitKeepsCardAndTiltSwitch)
{
    Dev_Info.Ins_status = 1;
    // Both values are non-zero, so a reset to the cleared state of SetUp would show in the
    // comparison below.
    InsRTKInfo t = {1, 1800};
    SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &t);
    CaptureStdout();
    autotest_start();  // the controller's or the keys' start
    wait_done();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.find("Format emmc"), std::string::npos) << out;
    GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &t);
    EXPECT_EQ(t.InsRTK_sw, 1u);
    EXPECT_EQ(t.InsRTKCenterRod, 1800u);

    // The maintenance port may erase it.
    CaptureStdout();
    autotest_start_service();
    wait_done();
    out = GetCapturedStdout();
    EXPECT_NE(out.find("Format emmc"), std::string::npos) << out;
}

// The card step: a card mounted passes; without one (unformatted, dead or
// missing) the step reports it failed and the test ends failed, although the
// bare mount point lies on a file system with room.
TEST_F(Autotest, CardStepFailsWithoutACard)
{
    ASSERT_EQ(system("mkdir -p /mnt/mmc/mmcblk0"), 0);
    for (bool card : {true, false}) {
        SCOPED_TRACE(card ? "a card" : "no card");
        if (card) {
            // The 8 MB tmpfs plays the card, hence the expected "8M/8M". The pass with it comes
            // first and unmounts it, which leaves the bare directory for the second pass.
            ASSERT_EQ(mount("card", "/mnt/mmc/mmcblk0", "tmpfs", 0, "size=8m"), 0);
        }
        // Without this a second pass that never beeps would find the beep of the first.
        g_calls.clear();
        CaptureStdout();
        autotest_start();
        wait_done();
        std::string out = GetCapturedStdout();
        EXPECT_NE(out.find(card ? "emmc Capacity:8M/8M\r\n" : "emmc Capacity:0M/0M\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Read emmc infor failed!\r\n") != std::string::npos, !card) << out;
        std::vector<std::string> c = g_calls;
        // Searches from the end, because the last beeper call carries the verdict; rfind with
        // position 0 tests for a leading "beep".
        auto last_beep =
            std::find_if(c.rbegin(), c.rend(), [](const std::string &x) { return x.rfind("beep", 0) == 0; });
        ASSERT_NE(last_beep, c.rend());
        EXPECT_EQ(*last_beep, card ? "beep 1000 1022 1" : "beep 0 1 0");
        if (card)
            umount2("/mnt/mmc/mmcblk0", MNT_DETACH);
    }
}

TEST_F(Autotest, FamilyThreeBoardWithoutVersion)
{
    DevTypeNum = OMRIK_DEV;
    board_version[0] = '\0';
    CaptureStdout();
    autotest_start();
    wait_done();
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("Read board infor failed!!!!!!!!!!! \r\n"), std::string::npos);
    std::vector<std::string> c = g_calls;
    // This family must signal the failure on its own red light; the check below makes sure LED_SAT
    // is not used in its place.
    EXPECT_NE(std::find(c.begin(), c.end(), "led " + std::to_string(LED_OMRIK_RED_SAT) + " 0 1 0"), c.end());
    EXPECT_EQ(std::find(c.begin(), c.end(), "led " + std::to_string(LED_SAT) + " 0 1 0"), c.end());
    // The beeper is left on.
    auto last_beep = std::find_if(c.rbegin(), c.rend(), [](const std::string &s) { return s.rfind("beep", 0) == 0; });
    ASSERT_NE(last_beep, c.rend());
    EXPECT_EQ(*last_beep, "beep 0 1 0");
}
