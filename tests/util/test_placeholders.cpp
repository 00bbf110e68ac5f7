// Calls into subsystems not built yet: each placeholder says so once, and the
// number of calls each swallowed is printed when the program exits.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "placeholders.h"
#include "util/common.h"

namespace {

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

// A placeholder as the program writes one.
int ExampleCall(void)
{
    NOT_BUILT();
    return -1;
}

} // namespace

TEST(Placeholders, EachSaysSoOnceAndItsCallsAreCountedAtExit)
{
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "ended by SIGTERM" : "normal exit");
    if (by_signal)
        setenv("PLACEHOLDER_TEST_SIGNAL", "1", 1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        setvbuf(stdout, NULL, _IONBF, 0); // as the program runs
        for (int i = 0; i < 40; i++)
            ExampleCall();
        if (getenv("PLACEHOLDER_TEST_SIGNAL") != NULL)
            raise(SIGTERM); // ended as Ctrl-C or the sandbox's stop end it
        exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(count(out, "ExampleCall: not built in this version"), 1u) << out;
    EXPECT_NE(out.find("[placeholder] ExampleCall: 40 calls not carried out"), std::string::npos) << out;
    if (by_signal) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        unsetenv("PLACEHOLDER_TEST_SIGNAL");
    }
  }
}
