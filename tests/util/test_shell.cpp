// The shell runner and the child-process starter.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "../support/child_probe.h"
#include "net/network.h"
#include "update/update.h"
#include "util/common.h"

struct ShellCase {
    const char *cmd;
    uint8_t result;
    const char *text; // expected stdout fragment, or "" for silence
};

TEST(SystemCallExe, ResultsAndTexts)
{
    const ShellCase cases[] = {
        {"exit 0", 2, ""},
        {"true", 2, ""},
        {"exit 1", 0, "System call:exit 1 error at last!\r\n"},
        {"kill -9 $$", 0, "System call:kill -9 $$ command exe error;error code:9\r\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        uint8_t r = SystemCallExe(c.cmd);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.cmd;
        if (c.text[0] == '\0')
            EXPECT_EQ(out, "") << c.cmd;
        else
            EXPECT_NE(out.find(c.text), std::string::npos) << c.cmd << " printed: " << out;
    }
}

TEST(SystemCallExe, ChildDoesNotInheritIgnoredSigpipe)
{
    // The program ignores SIGPIPE; a command it starts must see the default.
    struct sigaction old;
    signal(SIGPIPE, SIG_IGN);
    sigaction(SIGPIPE, nullptr, &old);
    char path[] = "/tmp/vinto_sigXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string cmd = std::string("grep '^SigIgn' /proc/self/status > ") + path;
    EXPECT_EQ(SystemCallExe(cmd.c_str()), 2);
    FILE *f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char line[128] = {0};
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    fclose(f);
    unlink(path);
    unsigned long long mask = strtoull(line + 7, nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
    signal(SIGPIPE, SIG_DFL);
}

TEST(SystemCallExe, ChildHoldsOnlyItsStandardStreams)
{
    // A descriptor the program holds open (no close-on-exec) stays with it.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_GE(dup2(fd, 57), 0);
    EXPECT_EQ(SystemCallExe("test ! -e /proc/self/fd/57"), 2);
    EXPECT_EQ(SystemCallExe("test -e /proc/self/fd/2"), 2);
    close(57);
    close(fd);
}

// Every way the program starts a child gives it the same clean start, however
// hard the parent makes it: standard input /dev/null, none of the parent's
// descriptors, default signal dispositions and an empty mask.
TEST(ChildStart, EveryStarterGivesACleanStart)
{
    ChildProbe probe;
    ASSERT_TRUE(probe.ready());
    const char *const sh[] = {"/bin/sh", "-c", CHILD_PROBE_SH, NULL};
    struct Row {
        const char *who;
        std::function<bool()> run; // output on standard output
    } rows[] = {
        {"SystemCallExe", [] { return SystemCallExe(CHILD_PROBE_SH) == 2; }},
        {"SpawnWait",
         [&] {
             int st = -1;
             return SpawnWait(sh, &st) == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
         }},
        {"SpawnStart, not waited for at once",
         [&] {
             pid_t pid;
             int st = -1;
             return SpawnStart(sh, NULL, &pid) == 0 && SpawnReap(pid, &st) == 0 && WEXITSTATUS(st) == 0;
         }},
        {"SpawnOutput",
         [&] {
             pid_t pid;
             FILE *fp = SpawnOutput(sh, &pid);
             if (fp == NULL)
                 return false;
             char buf[512];
             size_t n;
             while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
                 fwrite(buf, 1, n, stdout);
             fflush(stdout);
             return SpawnOutputEnd(fp, pid) == 0;
         }},
        {"update_run_argv (the update's unzip)", [&] { return update_run_argv(sh) == 2; }},
        {"Network_RunArgv", [&] { return Network_RunArgv(sh) == 0; }},
    };
    for (const Row &r : rows) {
        testing::internal::CaptureStdout();
        bool ok = r.run();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << r.who;
        probe.check(out, r.who);
    }
}

// A program that cannot be started is an error, not a child.
TEST(ChildStart, MissingProgram)
{
    const char *const argv[] = {"/nonexistent/tool", NULL};
    pid_t pid = -1;
    int out = -1;
    EXPECT_EQ(SpawnStart(argv, &out, &pid), ENOENT);
    EXPECT_EQ(out, -1);
    int st = 0;
    EXPECT_EQ(SpawnWait(argv, &st), ENOENT);
    EXPECT_EQ(SystemCallExe("/nonexistent/tool"), 0);
}
