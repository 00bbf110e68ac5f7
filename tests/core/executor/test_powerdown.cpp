// Restart, shutdown, factory restore, the card unmount and the web-server
// restart, with recording fakes of the LEDs, pins, board and shell, and with
// real processes for the web server.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/reboot.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/common.h"
#include "executor_fixture.h"
#include "sandbox_root.h"
#include "core/ledbeep.h"

using Calls = std::vector<std::string>;

namespace {

// Formats a number the way the fake's "leds" and "reboot" entries show it, so 255 becomes "0xff".
// A 32-bit value needs at most 11 bytes with its terminator, which fits the buffer.
std::string hex(unsigned v)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%x", v);
    return b;
}

// A file that can't be opened gives an empty string. Embedded NUL bytes are kept, which the /proc
// cmdline check relies on.
std::string file_text(const char *path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A shell in which the unmount commands succeed (and really unmount) or fail.
std::function<uint8_t(const std::string &)> shell_with(int normal_fails, bool lazy_works,
                                                        bool power_cmds_work = true)
{
    // The countdown sits behind a shared pointer because the lambda captures by value, is not
    // mutable, and std::function may copy it; every copy must count down the same number.
    auto left = std::make_shared<int>(normal_fails);
    return [=](const std::string &cmd) -> uint8_t {
        if (cmd == "umount " EMMC_DEVICE) {
            // With normal_fails = 2 the first two attempts return 0 and the third does the real
            // unmount. A result of 2 means success in this shell and 0 means failure.
            if ((*left)-- > 0)
                return 0;
            return umount2(EMMC_MOUNT_POINT, 0) == 0 ? 2 : 0;
        }
        // If lazy_works is false the short circuit skips umount2, so the card really stays mounted
        // and the caller faces a genuine failure.
        if (cmd == "umount -lf " EMMC_DEVICE)
            return lazy_works && umount2(EMMC_MOUNT_POINT, MNT_DETACH) == 0 ? 2 : 0;
        // Returning 0 here pushes the code under test onto its fallback, the kernel reboot call,
        // which the fake records as "reboot 0x...".
        if (cmd == "reboot" || cmd == "shutdown -h now")
            return power_cmds_work ? 2 : 0;
        // Copies run for real, so that the restore test can compare the contents of the
        // configuration file afterwards.
        if (cmd.compare(0, 3, "cp ") == 0)
            return SystemCallExe(cmd.c_str());
        return 2;
    };
}

Calls concat(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The calls up to and including the first one equal to last.
Calls until(const Calls &calls, const std::string &last)
{
    // The recorded list goes on with the repeated sleeps of the end state, whose number depends on
    // when the fake halts the run. Cutting at the first such sleep makes the comparison exact. If
    // the entry is missing the whole list comes back, so the mismatch shows everything that ran.
    Calls out;
    for (const std::string &c : calls) {
        out.push_back(c);
        if (c == last)
            break;
    }
    return out;
}

Calls polls(int n)
{
    return Calls((size_t)n, "sleep 200");
}

int sem6000_value()
{
    // Without IPC_CREAT the lookup can't create the semaphore it is looking for, so -1 reliably
    // means that nobody raised it.
    int id = semget(POWERDOWN_SEM_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

void remove_sem6000()
{
    int id = semget(POWERDOWN_SEM_KEY, 1, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}

// The entries of an unmount that works at the first attempt: flush, unmount, then a 10 ms pause.
const Calls kUnmountOk = {"shell sync", "shell umount /dev/mmcblk0", "sleep 10"};

} // namespace

// Arms a recording before each run, lets the operation run until the fake halts it, and leaves its
// printed text in out. The tests then compare the recorded calls, in order, with a literal list.
class PowerdownTest : public ExecutorTest {
protected:
    // The table-driven tests call this again for each case, because the previous case has switched
    // the recording off and may have left a semaphore behind.
    void SetUp() override
    {
        ExecutorTest::SetUp();
        // A skip in the base SetUp returns from that function only, so without this check the
        // lines below would still run and touch the configuration.
        if (IsSkipped())
            return;
        Cfg()->RecConf[0].RecMode = AUTO_REC;
        Cfg()->RecConf[0].RecDSPara.Switch.Enable = 1;
        Mon()->RecState[0] = 1;
        // System V semaphores outlive the process that made them. One left by an earlier run would
        // break the check that no semaphore exists.
        remove_sem6000();
    }
    // Each value is the opposite of what SetUp armed, so a pass proves that the operation changed
    // it. The power-down state must also have been set.
    void expect_recording_stopped()
    {
        EXPECT_EQ(get_powerdown_state(), 1);
        EXPECT_EQ(Cfg()->RecConf[0].RecMode, MANUAL_REC);
        EXPECT_EQ(Cfg()->RecConf[0].RecDSPara.Switch.Enable, 0);
        EXPECT_EQ(Mon()->RecState[0], 0);
    }
    // For operations that end in an endless wait instead of returning: RunUntilHalted reports
    // false if f came back by itself, and that fails the test. The parameter is a plain function
    // pointer, so a lambda passed here can't capture anything.
    Calls run_halted(void (*f)(void))
    {
        testing::internal::CaptureStdout();
        bool halted = RunUntilHalted(f);
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(halted) << "returned";
        return PowerdownFake::get().calls();
    }
    std::string out;
};

/* ---------------- restart ---------------- */

TEST_F(PowerdownTest, RestartStopsRecordingReleasesTheCardThenReboots)
{
    struct Case {
        const char *name;
        uint32_t family;
        bool card;
        bool reboot_works;
        Calls calls; // up to the first sleep of the end state
    };
    // The part common to the cases without a laser. Its closing "shell sync" comes before the code
    // decides whether there is a card to unmount, so it appears without a card too.
    const Calls head = {"ledctrl 1", "ctrl 1", "pin 3 -1 0", "sleep 200", "sleep 200", "shell sync"};
    const Case cases[] = {
        {"no card", MARLO_DEV, false, true, concat({head, {"shell reboot", "sleep 1000"}})},
        {"card", MARLO_DEV, true, true, concat({head, kUnmountOk, {"shell reboot", "sleep 1000"}})},
        {"family 1 switches the laser off", TOVIK_DEV, false, true,
         {"ledctrl 1", "ctrl 1", "laser off", "pin 3 -1 0", "sleep 200", "sleep 200", "shell sync", "shell reboot",
          "sleep 1000"}},
        {"reboot command fails", MARLO_DEV, false, false,
         concat({head, {"shell reboot", "reboot " + hex(RB_AUTOBOOT), "sleep 1000"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the family, the card and the shell are set up, so that each case builds
        // on a freshly armed recording.
        SetUp();
        DevTypeNum = c.family;
        if (c.card) {
            ASSERT_TRUE(mount_card());
        }
        PowerdownFake::get().shell_result = shell_with(0, true, c.reboot_works);
        PowerdownFake::get().install();
        Calls calls = run_halted(Operate_Restart);
        EXPECT_EQ(until(calls, "sleep 1000"), c.calls);
        EXPECT_FALSE(emmc_is_mounted());
        expect_recording_stopped();
    }
}

/* ---------------- shutdown ---------------- */

TEST_F(PowerdownTest, ShutdownWaitsForThePowerKey)
{
    // The fake key is released at a point in time, while the code looks at it in steps of 200 ms
    // after a first sleep of 150 ms. Even a key that is already up costs five polls, or 150 + 5 *
    // 200 = 1150 ms.
    struct Case {
        const char *name;
        int64_t key_up_at_ms;
        int polls;
    };
    // Held 2 s means 2150 ms counted from the start, and 150 + 10 * 200 = 2150, hence 10 polls.
    // The last case is released at 150 + 34 * 200 = 6950 ms, the latest release that still takes
    // the normal path; the 35th poll powers down at once.
    const Case cases[] = {
        {"released at once: 5 polls", 0, 5},
        {"held 2 s", 2000 + 150, 10},
        {"released at the 34th poll", 150 + 34 * 200, 34},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PowerdownFake::get().key_up_at_ms = c.key_up_at_ms;
        PowerdownFake::get().install();
        Calls calls = run_halted(Operate_Shutdown);
        Calls expected = concat({{"ledctrl 1", "ctrl 2", "sleep 150"}, polls(c.polls), {"sleep 40", "pin 3 -1 0"}});
        EXPECT_EQ(until(calls, "pin 3 -1 0"), expected);
        // The last count printed must equal the number of polls, and the next one must be absent.
        // The space after the number keeps "count 6" from matching a longer number such as 60.
        EXPECT_NE(out.find("count " + std::to_string(c.polls) + " \r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("count " + std::to_string(c.polls + 1) + " "), std::string::npos);
        EXPECT_EQ(PowerdownFake::get().calls_of("shell ").back(), "shutdown -h now");
        expect_recording_stopped();
    }
}

TEST_F(PowerdownTest, ShutdownKeyHeldSevenSecondsPowersDownAtOnce)
{
    ASSERT_TRUE(mount_card());
    // Minus one stands for a key that is not released during the run.
    PowerdownFake::get().key_up_at_ms = -1;
    PowerdownFake::get().shell_result = shell_with(0, true);
    PowerdownFake::get().install();
    Calls calls = run_halted(Operate_Shutdown);
    // 35 polls end at 150 + 35 * 200 = 7150 ms. The card is still unmounted before the power goes,
    // but the "sleep 40", the LEDs and the shell shutdown of the normal path are left out.
    Calls expected = concat({{"ledctrl 1", "ctrl 2", "sleep 150"}, polls(35), kUnmountOk, {"powerdown", "sleep 1000"}});
    EXPECT_EQ(until(calls, "sleep 1000"), expected);
    // The 35th poll leaves the loop without printing its count.
    EXPECT_EQ(out.find("count 35"), std::string::npos);
    EXPECT_FALSE(emmc_is_mounted());
    // Searches the full list, not the part cut by until, so a late shutdown command in the end
    // state would be caught as well.
    for (const std::string &c : calls)
        EXPECT_NE(c, "shell shutdown -h now");
}

TEST_F(PowerdownTest, ShutdownWithTheCardInEveryState)
{
    struct Case {
        const char *name;
        bool card;
        int normal_fails;
        bool lazy_works;
        Calls card_calls; // after "shell sync" of the probe, up to the power-down
        bool semaphore;
    };
    // A normal unmount is tried five times, with 200 ms after each failure, and then the lazy one
    // once. 99 failures outlast those five attempts. Two failures let the third attempt through,
    // so no lazy unmount appears. When the lazy one fails too, the semaphore is raised and 3 s
    // pass before the power-down, which happens regardless.
    const Case cases[] = {
        {"not mounted: no unmount, no semaphore", false, 0, true, {"powerdown"}, false},
        {"mounted, unmounts", true, 0, true, concat({kUnmountOk, {"powerdown"}}), false},
        {"busy twice, then unmounts", true, 2, true,
         {"shell sync", "shell umount /dev/mmcblk0", "sleep 200", "shell umount /dev/mmcblk0", "sleep 200",
          "shell umount /dev/mmcblk0", "sleep 10", "powerdown"},
         false},
        {"busy throughout: lazy unmount last", true, 99, true,
         concat({{"shell sync", "shell umount /dev/mmcblk0"},
                 {"sleep 200", "shell umount /dev/mmcblk0", "sleep 200", "shell umount /dev/mmcblk0", "sleep 200",
                  "shell umount /dev/mmcblk0", "sleep 200", "shell umount /dev/mmcblk0"},
                 {"shell umount -lf /dev/mmcblk0", "sleep 10", "powerdown"}}),
         false},
        {"unmount fails: semaphore 6000, 3 s", true, 99, false,
         concat({{"shell sync", "shell umount /dev/mmcblk0"},
                 {"sleep 200", "shell umount /dev/mmcblk0", "sleep 200", "shell umount /dev/mmcblk0", "sleep 200",
                  "shell umount /dev/mmcblk0", "sleep 200", "shell umount /dev/mmcblk0"},
                 {"shell umount -lf /dev/mmcblk0", "sleep 10", "sleep 3000", "powerdown"}}),
         true},
    };
    // Follows the power-down in every case, whatever became of the card. The mask is that of the
    // Marlo family, where 0xF shifted by the first battery LED sets four neighbouring bits.
    const Calls tail = {"leds " + hex((1 << LED_STATIC) | (1 << LED_SAT) | (0xF << LED_MARLOLED_BAT1)) + " 1000 1 0",
                        "i2c 0x22 12 0xff", "i2c 0x22 13 0xff", "i2c 0x22 14 0xff",
                        "i2c 0x20 6 0xff",  "i2c 0x20 7 0xff",  "pin 3 0 0",
                        "shell shutdown -h now", "sleep 1000"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.card) {
            ASSERT_TRUE(mount_card());
        }
        PowerdownFake::get().shell_result = shell_with(c.normal_fails, c.lazy_works);
        // Leaves enough time after the 3 s wait for the end state to raise the semaphore again; a
        // short run would not reach the value of 2 checked below.
        PowerdownFake::get().halt_after_ms = 20000;
        PowerdownFake::get().install();
        Calls calls = run_halted(Operate_Shutdown);
        Calls expected = concat({{"sleep 40", "pin 3 -1 0", "shell sync"}, c.card_calls, tail});
        // Drops the key polling, which has its own test. If "sleep 40" was not recorded, the
        // result is empty and the comparison fails.
        Calls got(std::find(calls.begin(), calls.end(), "sleep 40"), calls.end());
        EXPECT_EQ(until(got, "sleep 1000"), expected);
        EXPECT_NE(out.find("emmc_exist " + std::to_string(c.card ? 1 : 0)), std::string::npos);
        if (c.semaphore) {
            // Raised once, then once a second while the unit waits for its end.
            EXPECT_GE(sem6000_value(), 2);
            // ipcs prints keys in hexadecimal, and 0x1770 is 6000. This checks the number other
            // programs see, independently of the constant used in the code.
            FILE *p = popen("ipcs -s", "r");
            ASSERT_NE(p, nullptr);
            char buf[4096];
            size_t n = fread(buf, 1, sizeof(buf) - 1, p);
            pclose(p);
            buf[n] = '\0';
            EXPECT_NE(std::string(buf).find("0x00001770"), std::string::npos) << buf;
        } else {
            EXPECT_EQ(sem6000_value(), -1) << "no semaphore";
        }
        // The case in which both unmounts fail leaves the card mounted, and that mount would carry
        // over into the next test.
        unmount_card();
    }
}

TEST_F(PowerdownTest, ShutdownLightsTheFamilysLedsAndFallsBackToTheKernel)
{
    struct Case {
        uint32_t family;
        uint8_t q83;
        unsigned mask;
    };
    // The same family appears twice at the end because its mask also depends on IS_Q83, which adds
    // the RTK LED and the second battery LED.
    const Case cases[] = {
        {TOVIK_DEV, 0, (1 << LED_SAT) | (1 << LED_TOVIKLED2) | (1 << LED_TOVIKLED_BAT1)},
        {MARLO_DEV, 0, (1 << LED_STATIC) | (1 << LED_SAT) | (0xF << LED_MARLOLED_BAT1)},
        {OMRIK_DEV, 0, (1 << LED_RTK) | (1 << LED_SAT) | (1 << LED_OMRIK_RED_SAT)},
        {SEPPA_DEV, 0, (1 << LED_STATIC) | (1 << LED_SAT) | (1 << LED_SEPPA_LED_BATA1)},
        {SEPPA_DEV, 1,
         (1 << LED_STATIC) | (1 << LED_SAT) | (1 << LED_SEPPA_LED_BATA1) | (1 << LED_RTK) |
             (1 << LED_SEPPA_LED_BATA2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("family " + std::to_string(c.family) + " q83 " + std::to_string(c.q83));
        SetUp();
        DevTypeNum = c.family;
        IS_Q83 = c.q83;
        // The third argument makes "shutdown -h now" fail, so that the kernel power-off has to
        // follow.
        PowerdownFake::get().shell_result = shell_with(0, true, false);
        PowerdownFake::get().install();
        Calls calls = run_halted(Operate_Shutdown);
        auto leds = PowerdownFake::get().calls_of("leds ");
        // Comparing whole lists also proves that the LEDs are set once and that the kernel is
        // called once.
        EXPECT_EQ(leds, Calls{hex(c.mask) + " 1000 1 0"});
        EXPECT_EQ(PowerdownFake::get().calls_of("reboot "), Calls{hex(RB_POWER_OFF)});
        int laser = (int)std::count(calls.begin(), calls.end(), "laser off");
        EXPECT_EQ(laser, c.family == TOVIK_DEV ? 1 : 0);
    }
}

/* ---------------- factory restore ---------------- */

TEST_F(PowerdownTest, RestoreWithoutBackupChangesNothing)
{
    unlink(CONFIG_BACKUP_PATH);
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before the restore looks at it.
    std::ofstream(CONFIG_FILE_PATH) << "current";
    testing::internal::CaptureStdout();
    // Called directly, without run_halted, because this path returns to its caller.
    EXPECT_EQ(Restore_ConfigFileHandle(), -1);
    std::string o = testing::internal::GetCapturedStdout();
    EXPECT_NE(o.find("can't find initial configuration file!"), std::string::npos);
    EXPECT_TRUE(PowerdownFake::get().calls().empty());
    EXPECT_EQ(get_powerdown_state(), 0);
    EXPECT_EQ(Mon()->RecState[0], 1);
    EXPECT_EQ(file_text(CONFIG_FILE_PATH), "current");
    // Reading the configuration needs its semaphore, so this call would hang if the failed restore
    // had kept it.
    uint8_t b;
    EXPECT_EQ(GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &b), 0) << "the configuration stays free";
}

TEST_F(PowerdownTest, RestoreHoldsTheConfigurationAndReplacesTheFile)
{
    std::ofstream(CONFIG_BACKUP_PATH) << "initial";
    std::ofstream(CONFIG_FILE_PATH) << "current";
    PowerdownFake::get().shell_result = shell_with(0, true);
    PowerdownFake::get().install();
    Calls calls = run_halted([] { Restore_ConfigFileHandle(); });
    // The copy is flushed by a sync before the beep and again before the reboot, so the restored
    // file is on disk when the unit goes down.
    Calls expected = {"ctrl 1",       "ledctrl 0",  "board freset\r\nfreset\r\n",
                      "shell cp /app/ConfigFileBackup.txt /app/ConfigFile.txt -rf",
                      "sleep 200",    "shell sync", "pin 3 -1 0",
                      "beep 3000",    "sleep 2000", "shell sync",
                      "shell reboot", "sleep 1000"};
    EXPECT_EQ(until(calls, "sleep 1000"), expected);
    EXPECT_EQ(file_text(CONFIG_FILE_PATH), "initial");
    EXPECT_NE(out.find("system freset"), std::string::npos);
    expect_recording_stopped();

    // Until the reboot, a second thread's access to the configuration waits.
    std::atomic<bool> done{false};
    std::thread other([&] {
        uint8_t mode;
        GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode);
        done = true;
    });
    // Gives the thread time to reach the semaphore. A thread that got through would have set done
    // well within 200 ms.
    usleep(200 * 1000);
    // An EXPECT and not an ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the whole process.
    EXPECT_FALSE(done.load());
    semaphore_v(OrvaneConfig.sem); // what the reboot would do
    // Works only after the release above, since the thread is blocked until then.
    other.join();
    EXPECT_TRUE(done.load());
}

TEST_F(PowerdownTest, RestoreWhoseRebootFailsLetsTheConfigurationGo)
{
    std::ofstream(CONFIG_BACKUP_PATH) << "initial";
    PowerdownFake::get().shell_result = shell_with(0, true, false);
    PowerdownFake::get().install();
    Calls calls = run_halted([] { Restore_ConfigFileHandle(); });
    EXPECT_EQ(PowerdownFake::get().calls_of("reboot "), Calls{hex(RB_AUTOBOOT)});
    uint8_t mode;
    EXPECT_EQ(GetReceiverConfigParaFromShareMemory(ENTRY_WORK_MODE, &mode), 0);
    // One means free. Zero would mean that it is still held, and two that it was released twice.
    EXPECT_EQ(semctl(OrvaneConfig.sem, 0, GETVAL), 1);
}

/* ---------------- card unmount ---------------- */

TEST_F(PowerdownTest, UnmountOfACardThatIsNotMountedSucceeds)
{
    testing::internal::CaptureStdout();
    // With nothing mounted the result is the success value 2, reached without any umount command.
    EXPECT_EQ(umount_emmc(), 2);
    std::string o = testing::internal::GetCapturedStdout();
    EXPECT_EQ(PowerdownFake::get().calls(), (Calls{"shell sync", "sleep 10"}));
    EXPECT_NE(o.find("vinto umount success!"), std::string::npos);
}

/* ---------------- web server ---------------- */

namespace {

const char *const kWebLog = "/tmp/lighttpd.log";

// A stand-in web server: logs its start, what it inherited, and leaves a
// daemon whose first argument is the server's path. stop_delay is how long
// the daemon takes to exit on the stop signal ("ignore" ignores it).
void install_web_server(const std::string &stop)
{
    // The result is ignored because the directory normally exists already.
    mkdir("/usr/sbin", 0755);
    // The escaped dollar signs survive the outer script's double quotes, so the inner bash expands
    // them to its own process id. Bash runs a trap only after its current foreground command ends,
    // which is why the daemon loops on very short sleeps.
    std::string trap = stop == "ignore" ? "trap '' TERM" : "trap 'sleep " + stop + "; echo stop \\$\\$ >> " + kWebLog + "; exit 0' TERM";
    // exec -a makes the path the first entry of the daemon's command line, which is what
    // GetPidByName compares. "up" is logged after the trap is set, so a stop signal sent after
    // "up" meets the intended handler.
    std::string daemon = "exec -a " LIGHTTPD_PATH " bash -c \"" + trap + "; echo up \\$\\$ >> " + kWebLog +
                         "; while :; do sleep 0.05; done\"";
    // The script records its own descriptors and ignored signals, which are those it inherited.
    // The daemon goes to the background with its streams redirected, so that the start command can
    // return. A failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE(sandbox_write_script(LIGHTTPD_PATH, "#!/bin/bash\n"
                                                    "echo \"start $*\" >> " + std::string(kWebLog) + "\n"
                                                    "ls /proc/$$/fd > /tmp/lighttpd.fds\n"
                                                    "grep '^SigIgn' /proc/$$/status > /tmp/lighttpd.sig\n"
                                                    "(" + daemon + ") </dev/null >/dev/null 2>&1 &\n"));
}

std::vector<std::string> web_log()
{
    std::vector<std::string> v;
    // Keeps the first word of each line and drops the process ids and arguments, which differ from
    // run to run. A missing log gives an empty list.
    std::ifstream f(kWebLog);
    for (std::string l; std::getline(f, l);)
        v.push_back(l.substr(0, l.find(' ')));
    return v;
}

// Ends every process running as the web server.
void kill_servers()
{
    for (int i = 0; i < 100; i++) {
        char *pid = GetPidByName(LIGHTTPD_PATH);
        if (pid == nullptr)
            return;
        kill(atoi(pid), SIGKILL);
        usleep(10 * 1000);
        // Collects ended children so that they don't stay behind as zombies. It takes any child of
        // this process, not just servers.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

// Waits until the stand-in's daemon has logged its start.
bool wait_up(size_t ups)
{
    // The log accumulates over restarts, so ups is a total: after one restart the new server is up
    // at 2. Gives up after about 2 s.
    for (int i = 0; i < 200; i++) {
        auto log = web_log();
        if ((size_t)std::count(log.begin(), log.end(), "up") >= ups)
            return true;
        usleep(10 * 1000);
    }
    return false;
}

} // namespace

class WebServerTest : public ExecutorTest {
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        PowerdownFake::uninstall(); // real shell and time: real processes
        kill_servers();
        // Done after the old servers are gone, so that none of them can write into the new log and
        // upset the counts.
        unlink(kWebLog);
    }
    void TearDown() override
    {
        kill_servers();
        ExecutorTest::TearDown();
    }
};

TEST_F(WebServerTest, GetPidByNameMatchesTheFirstArgumentExactly)
{
    install_web_server("0");
    EXPECT_EQ(GetPidByName(LIGHTTPD_PATH), nullptr);
    // Second argument or a longer name is no match.
    ASSERT_EQ(SystemCallExe("(bash -c 'sleep 3' " LIGHTTPD_PATH " &); (bash -c 'exec -a " LIGHTTPD_PATH
                            "x sleep 3' &)"),
              2);
    // Gives both decoys time to start. They sleep for 3 s and so are still running at the lookup.
    usleep(100 * 1000);
    EXPECT_EQ(GetPidByName(LIGHTTPD_PATH), nullptr);
    ASSERT_EQ(SystemCallExe(LIGHTTPD_START_CMD), 2);
    ASSERT_TRUE(wait_up(1));
    char *pid = GetPidByName(LIGHTTPD_PATH);
    ASSERT_NE(pid, nullptr);
    // /proc separates the arguments with NUL bytes, so the text up to the first one is the first
    // argument.
    std::string cmdline = file_text(("/proc/" + std::string(pid) + "/cmdline").c_str());
    EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), LIGHTTPD_PATH);
}

TEST_F(WebServerTest, RestartEndsTheOldServerBeforeStartingTheNew)
{
    // The old server takes half a second to stop.
    install_web_server("0.5");
    ASSERT_EQ(SystemCallExe(LIGHTTPD_START_CMD), 2);
    ASSERT_TRUE(wait_up(1));
    // Kept as a string of its own, so the later comparison doesn't depend on what the returned
    // pointer refers to by then.
    std::string old_pid = GetPidByName(LIGHTTPD_PATH);

    // The program ignores SIGPIPE and holds descriptors the server must not get.
    signal(SIGPIPE, SIG_IGN);
    int held = open("/tmp", O_RDONLY | O_DIRECTORY);
    // dup2 leaves the copy without the close-on-exec flag, so descriptor 77 would reach the server
    // unless the restart closes it.
    ASSERT_GE(dup2(held, 77), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Restore_Lighttpd_Handle(), 0);
    testing::internal::GetCapturedStdout();
    // Puts the default back for the tests that run later in the same process.
    signal(SIGPIPE, SIG_DFL);
    close(77);
    close(held);

    ASSERT_TRUE(wait_up(2));
    // The order is the point: the old server logs "stop" half a second after the signal, so a new
    // one started without waiting would put its "start" first.
    EXPECT_EQ(web_log(), (std::vector<std::string>{"start", "up", "stop", "start", "up"}));
    char *pid = GetPidByName(LIGHTTPD_PATH);
    ASSERT_NE(pid, nullptr);
    EXPECT_NE(old_pid, pid);
    std::string fds = file_text("/tmp/lighttpd.fds");
    EXPECT_EQ(fds.find("77\n"), std::string::npos) << fds;
    // Skips the seven characters of "SigIgn:"; strtoull passes over the tab and reads the mask.
    // Signal n is bit n - 1, so SIGPIPE, 13 on Linux, is 0x1000. Ignored signals survive exec, so
    // the bit is clear only if the restart reset it.
    unsigned long long ign = strtoull(file_text("/tmp/lighttpd.sig").c_str() + 7, nullptr, 16);
    EXPECT_EQ(ign & (1ull << (SIGPIPE - 1)), 0u);
}

TEST_F(WebServerTest, WithNoServerRunningOnlyTheStartRuns)
{
    install_web_server("0");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Restore_Lighttpd_Handle(), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(wait_up(1));
    // No "stop" and a single "start" show that nothing was signalled and that the server was not
    // started twice.
    EXPECT_EQ(web_log(), (std::vector<std::string>{"start", "up"}));
}

TEST_F(WebServerTest, AServerThatIgnoresTheStopIsKilled)
{
    install_web_server("ignore");
    ASSERT_EQ(SystemCallExe(LIGHTTPD_START_CMD), 2);
    ASSERT_TRUE(wait_up(1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Restore_Lighttpd_Handle(), 0);
    std::string o = testing::internal::GetCapturedStdout();
    EXPECT_NE(o.find("did not stop, killing it"), std::string::npos) << o;
    // The second "up" shows that a new server was started after the kill.
    ASSERT_TRUE(wait_up(2));
}

TEST_F(WebServerTest, AServerThatDoesNotStartIsReported)
{
    // Without the script the start command has nothing to run, so no process with the server's
    // path can appear.
    unlink(LIGHTTPD_PATH);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Restore_Lighttpd_Handle(), -1);
    std::string o = testing::internal::GetCapturedStdout();
    EXPECT_NE(o.find("lighttpd did not start!"), std::string::npos) << o;
}
