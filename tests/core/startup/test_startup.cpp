// Start-up steps and the supervision loop, run one group at a time on the
// virtual clock, with thread creations and the calls into other modules
// recorded (startup_hooks.h). Runs in the sandbox: shared memory, /dev, the
// card script and the shell.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "board/boardcmd.h"
#include "util/common.h"
#include "controller/bluetooth.h"
#include "controller/sentences.h"
#include "core/device.h"
#include "board/gnssframe.h"
#include "plat_clock.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "startup_hooks.h"
#include "core/uart.h"
#include "net/netmanage.h"
#include "record/record.h"
#include "tilt/insrtk.h"
#include "core/keyled.h"
#include "core/ledbeep.h"
#include "core/power.h"
#include "core/usbdet.h"
#include "controller/uart2.h"

namespace {

// Sets up the state that start-up works on. The shared segments are created once for the suite and
// outlive a test, so a test that changes a setting SetUp does not touch either puts it back or
// sets it before use. The recorded calls, the clock and the start-up flags begin afresh before
// each test.
class StartupTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitShareMemory(); }
    void SetUp() override
    {
        hooks.clear();
        hooks.fake_threads = true;
        // On the virtual clock the waits of start-up cost no real time and last exactly as long as
        // asked, which is why the tests can compare elapsed times with equality, such as 6000 ms
        // for three loop steps.
        plat_clock_set_virtual(1);
        init_over = 0;
        DateCallErr = -1;
        flag_open_static = 0;
        __atomic_store_n(&QcFlag, -1, __ATOMIC_RELEASE);
    }
    void TearDown() override { plat_clock_set_virtual(0); }

    // Looks the hardware code up as start-up does.
    void model(const char *code)
    {
        char hw[HWV_MAX_L] = {};
        strncpy(hw, code, sizeof(hw) - 1);
        ASSERT_EQ(SetReceiverConfigParaToShareMemory(ENTRY_HWV, hw), 0);
        // Cleared because a test may look up several models in turn: what T100 left here must not
        // pass for the result of looking up S400.
        DevTypeNum = 0;
        IS_Q71 = IS_Q83 = 0;
        dev_detect();
        ASSERT_NE(DevProductPid(), 0) << code;
    }
};

std::string cmdlog()
{
    const char *run = getenv("VINTO_SANDBOX_RUN");
    std::ifstream f(std::string(run != nullptr ? run : "/.sim/run") + "/cmdlog");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search moves on by one character after a match, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

} // namespace

TEST_F(StartupTest, CreatorsGiveEachThreadItsStack)
{
    model("T100");
    Creat_LED_BEEP_WorkThread();
    Creat_Timer_WorkThread();
    Creat_LED_KEY_WorkThread();
    USB_QC_PthreadCreat();
    Creat_Power_Ctl_WorkThread();
    Creat_UART2_WorkThread();
    Creat_Com1_WorkThread();
    Creat_GNETC_WorkThread();
    Creat_GNCLC_WorkThread();
    Creat_LASR_WorkThread();

    const struct {
        void *(*body)(void *);
        size_t stack;
        bool detached;
    } want[] = {
        {BEEP_LED_Handle_pthread, 32 * 1024, false},
        {Timer_Count_Thread, 16 * 1024, false},
        {LED_KEY_Control_Tovik_Thread, 64 * 1024, false},
        {Creat_QC_WorkThread, 40960, true},
        {Power_Ctl_Thread, 64 * 1024, false},
        {UART2_Thread, 64 * 1024, false},
        {Com1_Rec_Thread, 256 * 1024, true},
        {GNETC_Control_Thread, 256 * 1024, false},
        {GNCLC_Control_Thread, 256 * 1024, false},
        {LASR_Control_Thread, 256 * 1024, false},
    };
    // Threads are compared by position, so the table follows the order of the Creat_ calls above.
    // A missing or extra thread must end the test here, since the loop uses the recorded count as
    // its index into want.
    ASSERT_EQ(hooks.threads.size(), sizeof(want) / sizeof(want[0]));
    for (size_t i = 0; i < hooks.threads.size(); i++) {
        EXPECT_EQ(hooks.threads[i].body, want[i].body) << "thread " << i;
        EXPECT_EQ(hooks.threads[i].stack, want[i].stack) << "thread " << i;
        EXPECT_EQ(hooks.threads[i].detached, want[i].detached) << "thread " << i;
    }

    // Families 2 to 4 get the other LED and key supervisor.
    hooks.clear();
    model("S400");
    Creat_LED_KEY_WorkThread();
    ASSERT_EQ(hooks.threads.size(), 1u);
    EXPECT_EQ(hooks.threads[0].body, LED_KEY_Control_Marlo_Thread);
}

TEST_F(StartupTest, WorkerThreadsFollowTheModelsFeatures)
{
    const struct {
        const char *code;
        bool network, ins, record;
    } cases[] = {
        {"K300", true, true, true},    // family 3: the network model
        {"S400", false, true, true},   // INS, radio, static
        {"S415", false, true, false},  // INS only
        {"S440", false, false, false}, // battery only
        {"T100", false, true, false},  // laser model
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Without this, find() could return a thread of the model before: K300's network thread
        // would be taken for one of S400.
        hooks.clear();
        model(c.code);
        Creat_WorkThread2();
        const CreatedThread *t = hooks.find(GNSS_ReadHandle_Thread);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->stack, 256u * 1024);
        ASSERT_NE(t = hooks.find(GNSS_MessageHandle_Thread), nullptr);
        EXPECT_EQ(t->stack, 512u * 1024);
        ASSERT_NE(t = hooks.find(BT_MessageHandle_Thread), nullptr);
        EXPECT_EQ(t->stack, 512u * 1024);
        t = hooks.find(NetworkTrans_Manage_Thread);
        // Compared as two truth values, so a thread that should not exist fails the test just as a
        // missing one does; the stack is looked at only if there is a thread.
        EXPECT_EQ(t != nullptr, c.network);
        if (t != nullptr) {
            EXPECT_EQ(t->stack, 256u * 1024);
        }
        t = hooks.find(INRTK_Manage_Thread);
        EXPECT_EQ(t != nullptr, c.ins);
        if (t != nullptr) {
            EXPECT_EQ(t->stack, 256u * 1024);
        }
        t = hooks.find(Record_Manage_Thread);
        EXPECT_EQ(t != nullptr, c.record);
        if (t != nullptr) {
            EXPECT_EQ(t->stack, 64u * 1024);
        }
    }
}

TEST_F(StartupTest, ChargeOnlyInputHoldsTheBoardInReset)
{
    model("S400");
    // Charging is answered 26 times: the first answer makes start-up hold the board, the other 25
    // keep the wait going. At 100 ms a pass the release comes 2500 ms after t0.
    hooks.charging_calls = 1 + 25; // step 15, then 25 passes of the wait
    const uint64_t t0 = plat_monotonic_ms();
    testing::internal::CaptureStdout();
    Startup_ReleaseBoard();
    const std::string out = testing::internal::GetCapturedStdout();

    // Held in reset before the wait, released after it with init_over 1.
    ASSERT_GE(hooks.pins.size(), 2u);
    const PinRequest &hold = hooks.pins.front();
    EXPECT_EQ(hold.pin, PIN_GNSS_RST);
    EXPECT_EQ(hold.inout, TCA_PIN_OUTPUT);
    EXPECT_EQ(hold.hl, TCA_PIN_LOW);
    const PinRequest &release = hooks.pins.back();
    EXPECT_EQ(release.pin, PIN_GNSS_RST);
    EXPECT_EQ(release.inout, TCA_PIN_INPUT);
    EXPECT_EQ(release.hl, TCA_PIN_DEFAULT);
    // The hook notes init_over at the moment of the request, which shows that the flag is already
    // 1 when the line is let go, not only at the end.
    EXPECT_EQ(release.init_over, 1);
    EXPECT_EQ(release.t_ms - t0, 25u * 100) << "one 100 ms step per pass of the wait";
    for (int v : hooks.init_over_while_charging)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(init_over.load(), 1);
    EXPECT_NE(out.find("\r\nSTART....\r"), std::string::npos);
    EXPECT_NE(out.find("normal open dev!\r"), std::string::npos);

    // Not charging: the reset line is only released.
    hooks.clear();
    init_over = 0;
    Startup_ReleaseBoard();
    ASSERT_EQ(hooks.pins.size(), 1u);
    EXPECT_EQ(hooks.pins[0].inout, TCA_PIN_INPUT);
}

TEST_F(StartupTest, BoardAutoStartPulsesPowerOn)
{
    model("S400");
    SetGNSS_Enable(1);
    Startup_ReleaseBoard();
    // Switched off straight after the call, before the first check that can end the test, because
    // SetUp does not reset this setting and it would carry over into later tests.
    SetGNSS_Enable(0);
    ASSERT_GE(hooks.pins.size(), 3u);
    EXPECT_EQ(hooks.pins[0].pin, PIN_GNSS_ON);
    EXPECT_EQ(hooks.pins[0].hl, TCA_PIN_HIGH);
    EXPECT_EQ(hooks.pins[1].pin, PIN_GNSS_ON);
    EXPECT_EQ(hooks.pins[1].hl, TCA_PIN_LOW);
    EXPECT_EQ(hooks.pins[1].t_ms - hooks.pins[0].t_ms, 100u);
}

TEST_F(StartupTest, LastStepsPerFamily)
{
    const struct {
        const char *code;
        int executor_passes;
        bool network;
    } cases[] = {
        {"T100", 0, false}, // family 1: no executor pass at start
        {"M207", 1, false},
        {"K300", 1, true},
        {"S440", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        hooks.clear();
        // Startup_ReleaseBoard leaves 1 here. The test skips that step, sets the value itself and
        // then sees Startup_Services raise it to 2.
        init_over = 1;
        model(c.code);
        Startup_Services();
        EXPECT_EQ(hooks.executor_passes, c.executor_passes);
        // The two are opposites: a network model makes one data call and leaves airplane at 0, the
        // others the reverse. K300 expects 1 and 0, T100 expects 0 and 1.
        EXPECT_EQ(hooks.data_calls, c.network ? 1 : 0);
        EXPECT_EQ(hooks.airplane, c.network ? 0 : 1);
        EXPECT_EQ(init_over.load(), 2);
        EXPECT_NE(hooks.find(Com1_Rec_Thread), nullptr);
        EXPECT_NE(hooks.find(GNETC_Control_Thread), nullptr);
        EXPECT_NE(hooks.find(GNCLC_Control_Thread), nullptr);
        EXPECT_NE(hooks.find(LASR_Control_Thread), nullptr);
    }
}

TEST_F(StartupTest, TypeCPinsAndTheBridgeResetPulse)
{
    model("S400");
    for (uint8_t usb_com : {0, 1}) {
        SCOPED_TRACE(int(usb_com));
        hooks.clear();
        init_over = 1;
        OrvaneConfig.para->Typec_usb_com = usb_com;
        Startup_Services();
        // Exactly four requests in a fixed order: two for the Type-C pins, then both edges of the
        // pulse. Only the level of the first depends on the setting, 0 giving high and 1 giving
        // low.
        ASSERT_EQ(hooks.pins.size(), 4u);
        EXPECT_EQ(hooks.pins[0].pin, PIN_USB_UART);
        EXPECT_EQ(hooks.pins[0].inout, TCA_PIN_PUTDEF);
        EXPECT_EQ(hooks.pins[0].hl, usb_com == 0 ? TCA_PIN_HIGH : TCA_PIN_LOW);
        EXPECT_EQ(hooks.pins[1].pin, PIN_SEL_USB);
        EXPECT_EQ(hooks.pins[1].inout, TCA_PIN_PUTDEF);
        EXPECT_EQ(hooks.pins[1].hl, TCA_PIN_LOW);
        // The bridge chip's reset: low for 10 ms, before the maintenance port starts.
        EXPECT_EQ(hooks.pins[2].pin, PIN_OCB);
        EXPECT_EQ(hooks.pins[2].hl, TCA_PIN_LOW);
        EXPECT_EQ(hooks.pins[3].pin, PIN_OCB);
        EXPECT_EQ(hooks.pins[3].hl, TCA_PIN_HIGH);
        EXPECT_EQ(hooks.pins[3].t_ms - hooks.pins[2].t_ms, 10u);
        // Startup_Services raises init_over to 2, so a value below that at the rising edge shows
        // that the pulse was over before.
        EXPECT_LT(hooks.pins[3].init_over, 2);
    }
    OrvaneConfig.para->Typec_usb_com = 0;
}

TEST_F(StartupTest, SupervisionLoopRunsAPassEveryTwoSeconds)
{
    model("S400");
    const uint64_t t0 = plat_monotonic_ms();
    for (int i = 0; i < 3; i++)
        Main_Loop_Step();
    EXPECT_EQ(plat_monotonic_ms() - t0, 6000u);
    EXPECT_EQ(hooks.executor_passes, 3);
    EXPECT_EQ(hooks.data_calls, 0) << "no data call on a model without network";
}

TEST_F(StartupTest, SupervisionLoopRetriesAFailedDataCall)
{
    model("K300");
    hooks.data_call_result = -1;
    Main_Loop_Pass();
    Main_Loop_Pass();
    EXPECT_EQ(hooks.data_calls, 2);
    hooks.data_call_result = 0;
    Main_Loop_Pass();
    Main_Loop_Pass();
    // Calls one and two fail and the third, on the third pass, succeeds. The fourth pass must add
    // none, hence 3 and not 4.
    EXPECT_EQ(hooks.data_calls, 3) << "retried after it succeeded";
    EXPECT_EQ(DateCallErr, 0);
}

TEST_F(StartupTest, RecordLogsOnTheFifthPassAfterAFileOpened)
{
    model("S400");
    flag_open_static = 1; // the recorder opened a file
    for (int pass = 1; pass <= 4; pass++) {
        Main_Loop_Pass();
        EXPECT_TRUE(hooks.record_logs.empty()) << "pass " << pass;
    }
    Main_Loop_Pass();
    ASSERT_EQ(hooks.record_logs.size(), 1u);
    EXPECT_EQ(hooks.record_logs[0], LOG_CMD_TYPE);
    EXPECT_EQ(flag_open_static, 0);
    for (int pass = 0; pass < 6; pass++)
        Main_Loop_Pass();
    EXPECT_EQ(hooks.record_logs.size(), 1u);
}

// The recorder thread opens files while the main loop counts its passes (a
// race under ThreadSanitizer if either side reads and writes the count apart).
// Afterwards the last file opened still gets its one request, and only one.
TEST_F(StartupTest, FilesOpenedWhileTheMainLoopCounts)
{
    model("S400");
    std::atomic<bool> done{false};
    std::thread recorder([&done] {
        for (int i = 0; i < 300; i++) {
            // Each store restarts the count, so the five passes run from the last file opened. A
            // pass that is counting at that moment must not overwrite the new 1 with a value based
            // on the old count.
            flag_open_static = 1;
            std::this_thread::yield();
        }
        done = true;
    });
    while (!done)
        Main_Loop_Pass();
    recorder.join();
    const size_t before = hooks.record_logs.size();
    // With the recorder joined, only this thread touches the flag. Depending on how the threads
    // ran, the last file has had its request already, leaving 0, or is still being counted,
    // leaving another value; one more request is due only in the second case. The eight passes
    // below are enough for it, as a full count takes five.
    const bool pending = flag_open_static != 0;
    for (int pass = 0; pass < 8; pass++)
        Main_Loop_Pass();
    EXPECT_EQ(hooks.record_logs.size(), before + (pending ? 1 : 0));
    EXPECT_EQ(flag_open_static, 0);
}

TEST_F(StartupTest, UsbProbeRestartsTheGadgetOnlyWithoutAUsbEvent)
{
    model("S400");
    uint64_t t0 = plat_monotonic_ms();
    // The thread body is called directly, so it runs to its end in this thread and the virtual
    // clock shows the sum of its waits, here 7200 ms.
    Creat_QC_WorkThread(nullptr);
    // 5 s, then two rounds of 50 + 200 + 850 ms, then the detection.
    EXPECT_EQ(plat_monotonic_ms() - t0, 5000u + 2 * 1100u);
    EXPECT_EQ(hooks.qc_detections, 1);
    const CreatedThread *t = hooks.find(UsbDetThread);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->stack, 64u * 1024);
    EXPECT_NE(hooks.find(Power_Ctl_Thread), nullptr);
    std::ifstream f("/sys/class/android_usb/android0/enable");
    std::string enable;
    f >> enable;
    EXPECT_EQ(enable, "1") << "the gadget is left enabled";

    // A USB event came: no gadget restart, no detection.
    hooks.clear();
    // SetUp leaves -1, meaning no event. With 1 the first wait of 5 s stays, the 2200 ms of the
    // two rounds fall away, and the power thread is still created.
    __atomic_store_n(&QcFlag, 1, __ATOMIC_RELEASE);
    t0 = plat_monotonic_ms();
    Creat_QC_WorkThread(nullptr);
    EXPECT_EQ(plat_monotonic_ms() - t0, 5000u);
    EXPECT_EQ(hooks.qc_detections, 0);
    EXPECT_NE(hooks.find(Power_Ctl_Thread), nullptr);
}

TEST_F(StartupTest, CardScriptRunsOnlyWhenTrusted)
{
    const char *script = "/home/root/fdisk/deldisk.sh";
    const char *part = "/dev/mmcblk0p1";
    struct stat st;
    ASSERT_EQ(stat(script, &st), 0) << "the sandbox's card script";
    const mode_t mode = st.st_mode & 07777;

    // No first partition: not run.
    unlink(part);
    size_t before = count(cmdlog(), "deldisk.sh");
    Startup_DataCard();
    EXPECT_EQ(count(cmdlog(), "deldisk.sh"), before);

    // A first partition and root's script: run (the stand-in removes the partition).
    ASSERT_TRUE(std::ofstream(part).good());
    Startup_DataCard();
    EXPECT_EQ(count(cmdlog(), "deldisk.sh"), before + 1);

    // A script others can change is not run.
    ASSERT_TRUE(std::ofstream(part).good());
    // The partition file is there again, so the write bit for others is the one thing that can
    // stop the script.
    ASSERT_EQ(chmod(script, mode | S_IWOTH), 0);
    Startup_DataCard();
    EXPECT_EQ(count(cmdlog(), "deldisk.sh"), before + 1);
    // Nor one that is not root's.
    ASSERT_EQ(chmod(script, mode), 0);
    // The mode was put back first, so only the owner is wrong now. The partition is still there,
    // because the script that removes it did not run.
    ASSERT_EQ(chown(script, 1000, 1000), 0);
    Startup_DataCard();
    EXPECT_EQ(count(cmdlog(), "deldisk.sh"), before + 1);
    ASSERT_EQ(chown(script, 0, 0), 0);
    // Set after the owner, because on Linux a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    ASSERT_EQ(chmod(script, mode), 0);
    unlink(part);
}

TEST_F(StartupTest, AutomaticRecordingFollowsTheRecordMode)
{
    model("S400");
    OrvaneConfig.para->RecConf[0].RecMode = AUTO_REC;
    auto_rec_handle();
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
    ASSERT_EQ(hooks.record_logs.size(), 1u);
    EXPECT_EQ(hooks.record_logs[0], LOG_CMD_TYPE);

    // The change from automatic to manual has to stop the recording: the state falls to 0 and an
    // unlog request is added behind the first, as the hooks are not cleared in between.
    OrvaneConfig.para->RecConf[0].RecMode = MANUAL_REC;
    auto_rec_handle();
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    ASSERT_EQ(hooks.record_logs.size(), 2u);
    EXPECT_EQ(hooks.record_logs[1], UNLOG_CMD_TYPE);
}
