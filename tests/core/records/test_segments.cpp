// The segments as the system sees them (ipcs), a second program start, and the
// lock semaphores under process death, signals and failure.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "records_fixture.h"

namespace {

std::string run(const char *cmd)
{
    // A command that cannot be started yields an empty string; the row lookup then finds nothing
    // and the test fails with the empty table in its message.
    std::string out;
    FILE *p = popen(cmd, "r");
    if (p == nullptr)
        return out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    pclose(p);
    return out;
}

// The ipcs row whose first column is the key, split into columns.
std::vector<std::string> ipcs_row(const std::string &table, key_t key)
{
    char k[16];
    // ipcs prints keys as eight hexadecimal digits with leading zeros, so key 3000 is looked up as
    // 0x00000bb8.
    snprintf(k, sizeof(k), "0x%08x", (unsigned)key);
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        // Reading with >> skips runs of blanks, so the column numbers do not depend on how ipcs
        // aligns its table.
        std::istringstream cols(line);
        std::vector<std::string> v;
        std::string c;
        while (cols >> c)
            v.push_back(c);
        if (!v.empty() && v[0] == k)
            return v;
    }
    return {};
}

} // namespace

TEST_F(RecordsTest, IpcsShowsSegmentsAndSemaphores)
{
    const std::string shm = run("ipcs -m"), sem = run("ipcs -s");
    for (Seg s : {SEG_CONFIG, SEG_MONITOR, SEG_GNSS}) {
        SegInfo info = seg_info(s);
        auto m = ipcs_row(shm, info.key);
        // Checked with ASSERT because the next lines index columns 3 and 4, which an empty row
        // does not have.
        ASSERT_GE(m.size(), 5u) << "no segment with key " << info.key << "\n" << shm;
        EXPECT_EQ(m[3], "666");
        EXPECT_EQ(m[4], std::to_string(info.size));
        auto v = ipcs_row(sem, info.sem_key);
        ASSERT_GE(v.size(), 5u) << "no semaphore with key " << info.sem_key << "\n" << sem;
        EXPECT_EQ(v[3], "666");
        EXPECT_EQ(v[4], "1");
        EXPECT_EQ(sem_value(s), 1);
    }
}

TEST_F(RecordsTest, SecondStartAttachesWithContents)
{
    // The padding brings the literal to 15 bytes with its final zero, the size of the buffer it is
    // read back into.
    ASSERT_EQ(SetReceiverConfigParaToShareMemory(ENTRY_SN, "SN123456789\0\0\0"), 0);
    uint8_t flag = 1;
    ASSERT_EQ(SetMonitorParaToShareMemory(ENTRY_DSPARA_UPDATE, &flag), 0);
    ASSERT_EQ(SetGNSSInfoToShareMemory(ENTRY_NMEA, "$GNGGA,kept"), 0);
    // A lock left taken by an earlier run is reset to free by the next start.
    int id = semget(3000, 1, 0);
    // SETVAL belongs to no process, so no exit gives this lock back; only the next start can free
    // it.
    ASSERT_EQ(semctl(id, 0, SETVAL, 0), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reports through its exit status, since failed expectations in it would not
        // reach the parent. It ends with _exit so that the parent's exit handlers and buffered
        // output are not run twice.
        InitShareMemory();
        char sn[15];
        uint8_t f = 0;
        char nmea[128];
        int ok = GetReceiverConfigParaFromShareMemory(ENTRY_SN, sn) == 0 &&
                 strcmp(sn, "SN123456789") == 0 &&
                 GetMonitorParaFromShareMemory(ENTRY_DSPARA_UPDATE, &f) == 0 && f == 1 &&
                 GetGNSSInfoFromShareMemory(ENTRY_NMEA, nmea) == 0 &&
                 strcmp(nmea, "$GNGGA,kept") == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sem_value(SEG_CONFIG), 1);
}

TEST_F(RecordsTest, HolderKilledDoesNotKeepTheLock)
{
    for (Seg s : {SEG_CONFIG, SEG_MONITOR, SEG_GNSS}) {
        int sem = s == SEG_CONFIG ? OrvaneConfig.sem : s == SEG_MONITOR ? OrvaneMonitor.sem : OrvaneGNSS.sem;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // SIGKILL leaves the child no chance to release anything, so only the kernel's undo of
            // the semaphore operation can restore the count. If the lock was not taken, the child
            // exits normally and the check below tells the cases apart.
            if (semaphore_p(sem) == 0)
                raise(SIGKILL);
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not get the lock";
        EXPECT_EQ(sem_value(s), 1);
    }
    uint32_t speed = 7;
    // Beyond the count, an ordinary write and read show that the configuration lock can still be
    // taken.
    SetWorkSpeed(speed);
    EXPECT_EQ(GetWorkSpeed(), 7u);
}

namespace {
// Does nothing, but has to exist: without a handler SIGUSR1 would end the test process instead of
// interrupting the wait.
void on_usr1(int) {}
// The accessors answer 0 or -1 in these tests, so -5 means that the reader has not returned yet.
std::atomic<int> reader_rc{-5};
char reader_sn[15];
void *reader(void *)
{
    reader_rc = GetReceiverConfigParaFromShareMemory(ENTRY_SN, reader_sn);
    return nullptr;
}
} // namespace

TEST_F(RecordsTest, SignalWhileWaitingDoesNotBreakTheLock)
{
    ASSERT_EQ(SetReceiverConfigParaToShareMemory(ENTRY_SN, "ABCDEFGHI\0\0\0\0\0\0"), 0);
    // Another process holds the configuration lock until told to let go.
    int go[2];
    // One pipe tells the child to let go, the other tells the parent that the lock is held.
    ASSERT_EQ(pipe(go), 0);
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c;
        semaphore_p(OrvaneConfig.sem);
        (void)!write(held[1], "h", 1);
        (void)!read(go[0], &c, 1);
        semaphore_v(OrvaneConfig.sem);
        _exit(0);
    }
    char c;
    // Blocks until the child has the lock, so the reader started below is certain to have to wait.
    ASSERT_EQ(read(held[0], &c, 1), 1);

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_usr1; // no SA_RESTART: the wait is interrupted
    struct sigaction old;
    sigaction(SIGUSR1, &sa, &old);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, reader, nullptr), 0);
    // Several signals, because a wait that is resumed after one interruption must also survive the
    // next.
    for (int i = 0; i < 5; i++) {
        usleep(20000);
        pthread_kill(t, SIGUSR1);
    }
    usleep(20000);
    EXPECT_EQ(reader_rc.load(), -5) << "the reader went on without the lock";
    (void)!write(go[1], "g", 1);
    // The reader must have ended before the old signal action returns and before its result and
    // buffer are looked at.
    pthread_join(t, nullptr);
    waitpid(pid, nullptr, 0);
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(reader_rc.load(), 0);
    EXPECT_STREQ(reader_sn, "ABCDEFGHI");
    // A reader that took an interruption for success would release a lock it did not hold and
    // leave the count at 2.
    EXPECT_EQ(sem_value(SEG_CONFIG), 1) << "the lock count was disturbed";
    for (int fd : {go[0], go[1], held[0], held[1]})
        close(fd);
}

TEST_F(RecordsTest, FailedWaitCopiesAndReleasesNothing)
{
    // A set that is created and removed at once gives an identifier that is no longer valid, so
    // the wait fails immediately instead of blocking.
    int gone = semget(IPC_PRIVATE, 1, 0600);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(semctl(gone, 0, IPC_RMID), 0);
    const int saved = OrvaneConfig.sem;
    OrvaneConfig.sem = gone;

    // Written straight to the start of the segment, where the serial number lies, because the
    // setter cannot get the lock now. The sixth byte is the closing zero.
    memcpy(cfg, "RAWSN", 6);
    char sn[15];
    memset(sn, 0x55, sizeof(sn));
    testing::internal::CaptureStderr();
    int rc_get = GetReceiverConfigParaFromShareMemory(ENTRY_SN, sn);
    int rc_set = SetReceiverConfigParaToShareMemory(ENTRY_SN, "NEWSERIAL\0\0\0\0\0\0");
    std::string err = testing::internal::GetCapturedStderr();
    // Put back before the first check, so that nothing after this point runs with the removed
    // semaphore.
    OrvaneConfig.sem = saved;

    EXPECT_EQ(rc_get, -1);
    EXPECT_EQ(rc_set, -1);
    EXPECT_EQ((uint8_t)sn[0], 0x55);
    EXPECT_STREQ((char *)cfg, "RAWSN");
    EXPECT_NE(err.find("P operation"), std::string::npos);
    EXPECT_EQ(err.find("V operation"), std::string::npos) << "released a lock it never took";
}
