/*
 * Tests the property store and the log writer through their effects on real files. The property
 * tests write a file, load it with init, change entries through the returned handle and read the
 * file back, since each change is saved at once. Log cleaning deletes files, so it runs in a
 * forked child on a private tmpfs and reports through the exit status. The last test checks that a
 * failed log open is not repeated.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "util/logwrite.h"
#include "util/properties.h"

static std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Gives each test its own empty file. mkstemp is used only to claim the name, and TearDown removes
// the file even when an ASSERT ended the test early.
class PropsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vinto_propsXXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
    }
    void TearDown() override { unlink(path.c_str()); }
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // init opens it. Old content is replaced.
    void write(const std::string &text) { std::ofstream(path) << text; }
    std::string path;
};

TEST_F(PropsTest, ReadsEntriesTrimsBlanksAndKeepsLineEnds)
{
    // The third line has no '=', so it is skipped and the count is 2. Blanks around '=' go, but
    // the value keeps its line feed: "a = 1\n" gives key "a" and value "1\n".
    write("a = 1\nb=2\nno equals here\n");
    void *h = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(init(path.c_str(), &h), 0);
    int n = 0;
    EXPECT_EQ(getCount(h, &n), 0);
    EXPECT_EQ(n, 2);
    char v[VALUE_SIZE];
    EXPECT_EQ(getValue(h, "a", v), 0);
    EXPECT_STREQ(v, "1\n");
    EXPECT_EQ(getValue(h, "b", v), 0);
    EXPECT_STREQ(v, "2\n");
    EXPECT_EQ(getValue(h, "c", v), -2);

    char **keys = nullptr;
    int kc = 0;
    ASSERT_EQ(getKeys(h, &keys, &kc), 0);
    ASSERT_EQ(kc, 2);
    EXPECT_STREQ(keys[0], "a");
    EXPECT_STREQ(keys[1], "b");
    EXPECT_EQ(free_keys(&keys, &kc), 0);
    EXPECT_EQ(keys, nullptr);

    // Replacing a value rewrites the whole file, one entry per line.
    EXPECT_EQ(setValue(h, "a", "9"), 0);
    // The loaded "2\n" already has its line feed and the new "9" has none, yet both end up with
    // exactly one.
    EXPECT_EQ(slurp(path), "a=9\nb=2\n");
    // A new key goes to the end; deleting rewrites again.
    EXPECT_EQ(setValue(h, "c", "x y"), 0);
    EXPECT_EQ(slurp(path), "a=9\nb=2\nc=x y\n");
    EXPECT_EQ(del(h, "b"), 0);
    EXPECT_EQ(slurp(path), "a=9\nc=x y\n");
    EXPECT_EQ(del(h, "b"), -2);
    EXPECT_EQ(release(&h), 0);
    EXPECT_EQ(h, nullptr);
    testing::internal::GetCapturedStdout();
}

TEST_F(PropsTest, AddToEmptyFileAndLastLineWithoutLf)
{
    write("");
    void *h = nullptr;
    ASSERT_EQ(init(path.c_str(), &h), 0);
    EXPECT_EQ(add(h, "k", "v"), 0);
    EXPECT_EQ(slurp(path), "k=v\n");
    release(&h);

    write("k=v"); // last line without its line end
    ASSERT_EQ(init(path.c_str(), &h), 0);
    EXPECT_EQ(add(h, "z", "1"), 0);
    // Without an added line feed the two entries would run together as k=vz=1.
    EXPECT_EQ(slurp(path), "k=v\nz=1\n");
    release(&h);
}

TEST_F(PropsTest, ArgumentErrorsAndLongTextsCut)
{
    void *h = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(init(nullptr, &h), -1);
    EXPECT_EQ(init("/nonexistent/file", &h), -3);
    EXPECT_EQ(getCount(nullptr, nullptr), -1);
    EXPECT_EQ(release(nullptr), -1);
    EXPECT_EQ(trimeSpace(nullptr, nullptr), -1);
    EXPECT_EQ(createPropsNode(nullptr), -100);
    EXPECT_EQ(saveConfig(nullptr, nullptr), -100);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fun init open file error:-3 from /nonexistent/file"), std::string::npos);

    std::string longkey(200, 'k');
    write(longkey + "=" + std::string(200, 'v') + "\n");
    ASSERT_EQ(init(path.c_str(), &h), 0);
    char **keys = nullptr;
    int kc = 0;
    ASSERT_EQ(getKeys(h, &keys, &kc), 0);
    ASSERT_EQ(kc, 1);
    // A key of 200 characters is cut to 127, which with its NUL makes 128 bytes.
    EXPECT_EQ(strlen(keys[0]), 127u);
    free_keys(&keys, &kc);
    release(&h);

    char dst[16];
    EXPECT_EQ(trimeSpace("   ", dst), 0);
    EXPECT_STREQ(dst, "");
    // Only outer blanks go; the one between a and b stays.
    EXPECT_EQ(trimeSpace("  a b  ", dst), 0);
    EXPECT_STREQ(dst, "a b");
}

// cleanLogFile needs a card with little free space: run it in a child with a
// private mount namespace and a small tmpfs. Needs root (or a user namespace).
TEST(LogFileWriter, CleanRemovesOnlyLogFiles)
{
    // The child cannot report through gtest, so its exit status carries the result: 77 means
    // mounting is not permitted, 3 that no directory could be made, anything else is the bit mask
    // below.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            _exit(77);
        // Makes every mount private first; otherwise the tmpfs could propagate to the parent's
        // namespace.
        mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL);
        char dir[] = "/tmp/vinto_cardXXXXXX";
        if (!mkdtemp(dir))
            _exit(3);
        // The 8 MB size keeps free space low enough for cleaning to start.
        if (mount("tmpfs", dir, "tmpfs", 0, "size=8m") != 0)
            _exit(77);
        // The assignment changes only the child's copy of the variable; the parent keeps its own
        // value.
        log_clean_dir = dir;
        const char *names[] = {"200101000000.log", "keep.txt", "notes.log.bak", "221231235959.log"};
        for (const char *n : names) {
            std::string p = std::string(dir) + "/" + n;
            FILE *f = fopen(p.c_str(), "w");
            fputs("x", f);
            fclose(f);
        }
        // A directory whose name ends in .log must survive, just like notes.log.bak, where .log is
        // not at the end.
        mkdir((std::string(dir) + "/sub.log").c_str(), 0755);
        cleanLogFile();
        int bad = 0;
        struct stat st;
        // Each entry has its own bit, so several failures can be told apart: status 5 means the
        // first log was kept and keep.txt was removed.
        bad |= stat((std::string(dir) + "/200101000000.log").c_str(), &st) == 0 ? 1 : 0;
        bad |= stat((std::string(dir) + "/221231235959.log").c_str(), &st) == 0 ? 2 : 0;
        bad |= stat((std::string(dir) + "/keep.txt").c_str(), &st) != 0 ? 4 : 0;
        bad |= stat((std::string(dir) + "/notes.log.bak").c_str(), &st) != 0 ? 8 : 0;
        bad |= stat((std::string(dir) + "/sub.log").c_str(), &st) != 0 ? 16 : 0;
        // The mount point is busy until unmounted, so rmdir has to come second.
        umount(dir);
        rmdir(dir);
        _exit(bad);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace available";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1/2 log kept, 4/8/16 other entry removed";
}

TEST(LogFileWriter, FailedOpenIsFinal)
{
    struct stat st;
    if (stat(LOG_PATH, &st) == 0)
        GTEST_SKIP() << "a data card directory exists on this machine; not writing to it";
    testing::internal::CaptureStderr();
    // The first call tries to open the file and fails. The later calls return -1 as well, without
    // a second message.
    EXPECT_EQ(LogWrite_INFO("hello %d", 1), -1);
    EXPECT_EQ(LogWrite2(LOGLEVEL_INFO, "abc", 3), -1);
    EXPECT_EQ(openlogfile(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Open Log File Fail!"), err.rfind("Open Log File Fail!")) << "opened twice";
}
