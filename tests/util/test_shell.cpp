#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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
