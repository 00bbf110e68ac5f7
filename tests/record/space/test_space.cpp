// Card space: figures, each user's budget, the space policy on trees with chosen
// modification times, the file-delete semaphore, erase, format and the deletion
// of one record file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "controller/btreply.h"
#include "core/device.h"
#include "files_fixture.h"
#include "util/mmc_space.h"
#include "../../support/oracle.h"

namespace fs = std::filesystem;

namespace {

const std::string kFolder = MMC_MOUNT_PATH "/1-REC";

// A record directory holding one sparse file of mb megabytes, modified at t.
void RecordDir(const std::string &name, long mb, time_t t)
{
    std::string d = kFolder + "/" + name;
    fs::create_directories(d);
    std::string f = d + "/data.vmb";
    int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file sets its size without writing data, so hundreds of megabytes fit on a 16
    // MB card. The budget adds up file sizes, so it sees them as full. The cast comes before the
    // shift to keep large values in range.
    ASSERT_EQ(ftruncate(fd, (off_t)mb << 20), 0);
    close(fd);
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, f.c_str(), ts, 0);
    // The directory's time is set last, since creating the file inside has just changed it. The
    // space policy picks its victims by these times.
    utimensat(AT_FDCWD, d.c_str(), ts, 0);
}

// Gives user 1 a budget of 1000 MB, so each test can read the free space as 1000 less the sizes it
// creates.
class SpaceTest : public FilesSuite {
protected:
    void SetUp() override
    {
        FilesSuite::SetUp();
        Conf(1)->RecMaxSpace = 1000;
        fs::create_directories(kFolder);
        // The semaphore id is global and outlives a single test, so the semaphore is created and
        // set only while there is no id yet.
        if (sem_delete_id < 0) {
            ASSERT_EQ(FileDeleteSemaphoreCreat(), 0);
            ASSERT_EQ(FileDeleteSemaphoreInit(), 0);
        }
    }
    // Recomputes the user's free space from the folder and then reads it back from the
    // configuration. Reading alone would return the figure of the last computation.
    static float Free()
    {
        Record_SetRecUsrFreeSpaceSize(1);
        return GetReceiverRecConfFreeSpace(1);
    }
    // Runs one round of the space policy on a freshly computed figure. The tests below expect 1
    // when recording is stopped for lack of space without circular deletion, and 0 when space was
    // freed or was sufficient.
    static int Policy()
    {
        float f = Free();
        return RecUsrFreeSpaceOversizeHandle(&RecUsr[0], &f, 0, 1);
    }
    static bool Remounted()
    {
        // Looks for "mount" anywhere in a command, so an "umount" counts as well.
        for (const std::string &c : shell_log)
            if (c.find("mount") != std::string::npos)
                return true;
        return false;
    }
};

TEST(CardFigures, SixtyFourBitsAndSmallBlocks)
{
    // 4096 blocks of 512 bytes are 2097152 bytes, which is 2 MB.
    EXPECT_FLOAT_EQ(MMCBlocksToMB(4096, 512), 2.0f);
    // Blocks that do not fill a whole megabyte keep their fraction: 1000 KB gives about 0.977.
    EXPECT_FLOAT_EQ(MMCBlocksToMB(1000, 1024), 1000.0f / 1024.0f);
    // 2^22 blocks of 2^12 bytes are 2^34 bytes, more than 32 bits can hold.
    EXPECT_FLOAT_EQ(MMCBlocksToMB(1ull << 22, 4096), 16384.0f);
    EXPECT_FLOAT_EQ(MMCBlocksToMB(0, 4096), 0.0f);
}

// The card is measured only when a file system is mounted on its mount point:
// the bare folder would give the figures of the file system beneath (on a
// unit its own flash), and a dead or unformatted card would pass for one with
// room. The monitor then publishes 0, as the controller's report does.
TEST_F(SpaceTest, CardMeasuredOnlyWhenMounted)
{
    const struct {
        const char *what;
        int setup; // 0 the card, 1 read-only card, 2 bare folder, 3 no folder, 4 a folder bound there
        int mounted, writable;
        float capacity; // MB; -1: more than 0
    } rows[] = {
        {"a card mounted", 0, 1, 1, 16.0f},
        {"a read-only card", 1, 1, 0, 16.0f},
        {"no card: the bare mount point", 2, 0, 0, 0.0f},
        {"no mount point", 3, 0, 0, 0.0f},
        {"a folder of the same file system bound there", 4, 1, 1, -1.0f},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts without a card and without the bound folder, so a mount or folder from
        // the row before cannot affect the result.
        UnmountCard();
        fs::remove_all("/mnt/elsewhere");
        switch (r.setup) {
        case 0: ASSERT_TRUE(MountCard()); break;
        case 1: ASSERT_TRUE(MountCard(true)); break;
        case 2: fs::create_directories(MMC_MOUNT_PATH); break;
        case 3: fs::remove_all(MMC_MOUNT_PATH); break;
        case 4:
            fs::create_directories(MMC_MOUNT_PATH);
            fs::create_directories("/mnt/elsewhere");
            // A folder bound from the same file system has the same device number as the parent of
            // the mount point, so comparing device numbers would miss this mount. Its capacity is
            // that of the underlying file system and unknown here, hence the -1 in the table.
            ASSERT_EQ(mount("/mnt/elsewhere", MMC_MOUNT_PATH, NULL, MS_BIND, NULL), 0);
            break;
        }
        // Starts at -1 so the check also proves that the flag is written when nothing is mounted.
        int writable = -1;
        EXPECT_EQ(MMCMounted(MMC_MOUNT_PATH, &writable), r.mounted);
        // A trailing slash must not change the answer, and the flag pointer may be null.
        EXPECT_EQ(MMCMounted(MMC_MOUNT_PATH "/", NULL), r.mounted);
        EXPECT_EQ(writable, r.writable);
        EXPECT_EQ(Record_CardMounted(NULL), r.mounted);
        float cap = GetMMCCapacity(MMC_MOUNT_PATH), free_mb = GetMMCFreeSpace(MMC_MOUNT_PATH);
        if (r.capacity >= 0) {
            EXPECT_FLOAT_EQ(cap, r.capacity);
        } else {
            EXPECT_GT(cap, 0.0f);
        }
        EXPECT_EQ(free_mb > 0, r.mounted == 1);
        EXPECT_EQ(MMCFreeBytes(MMC_MOUNT_PATH) > 0, r.mounted == 1);
        // 99 matches no expected figure, so an entry that was not updated shows up, including in
        // the rows that expect 0.
        float stale = 99;
        SetMonitorParaToShareMemory(ENTRY_ALL_SPACE, &stale);
        SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &stale);
        MMCSpaceToMonitor();
        float all = -1, published = -1;
        GetMonitorParaFromShareMemory(ENTRY_ALL_SPACE, &all);
        GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &published);
        EXPECT_FLOAT_EQ(all, cap);
        EXPECT_FLOAT_EQ(published, free_mb);
        // The free figure is made stale again because the call above has just corrected it, and
        // the refresh function has to be seen doing the same by itself.
        SetMonitorParaToShareMemory(ENTRY_FREE_SPACE, &stale);
        RefreshReceiverMonitorFreeSpace();
        GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &published);
        EXPECT_FLOAT_EQ(published, free_mb);
        uint8_t report[128] = {0};
        ASSERT_EQ(EncodeStaticInfo(report), 53);
        float reported_all, reported_free;
        // Offsets 11 and 15 in the payload are bytes 39 and 43 of the frame, the capacity and free
        // space of report 1311.
        memcpy(&reported_all, report + 28 + 11, 4);
        memcpy(&reported_free, report + 28 + 15, 4);
        EXPECT_FLOAT_EQ(reported_all, cap);
        EXPECT_FLOAT_EQ(reported_free, free_mb);
    }
    UnmountCard();
    fs::remove_all("/mnt/elsewhere");
    // Any other file system is measured where it is.
    EXPECT_GT(FsFreeBytes("/mnt"), 0u);
    // A path that does not exist gives 0 rather than an error value.
    EXPECT_EQ(FsFreeBytes("/mnt/no/such/folder"), 0u);
}

TEST_F(SpaceTest, BudgetAndCardFigures)
{
    RecordDir("2026098", 300, 1000);
    RecordDir("2026099", 680, 2000);
    std::ofstream(kFolder + "/.hidden") << std::string(4 << 20, 'x'); // not counted
    // 300 + 680 = 980 MB. The hidden file's 4 MB are left out, so 20 of the 1000 MB remain.
    EXPECT_EQ(Record_GetRecUsrFolderSize(1), 980u);
    EXPECT_FLOAT_EQ(Free(), 20.0f);
    Conf(1)->RecMaxSpace = 900;
    // 900 - 980 would be negative, and the free space stops at 0.
    EXPECT_FLOAT_EQ(Free(), 0.0f);
    MMCSpaceToMonitor();
    float all = 0, free_mb = 0;
    GetMonitorParaFromShareMemory(ENTRY_ALL_SPACE, &all);
    GetMonitorParaFromShareMemory(ENTRY_FREE_SPACE, &free_mb);
    EXPECT_FLOAT_EQ(all, 16.0f);
    // The hidden file is outside the budget but has real data, so the card itself is no longer
    // empty. The sparse files take up next to nothing.
    EXPECT_GT(free_mb, 0.0f);
    EXPECT_LT(free_mb, 16.0f);
}

// A fresh card has no user folder yet: it is made quietly. Without a card the
// folder is not made in the bare mount point, and that is reported.
TEST_F(SpaceTest, MissingFolderMadeQuietlyOnTheCardOnly)
{
    fs::remove_all(kFolder);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Record_GetRecUsrFolderSize(1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Opendir error!"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(kFolder));
    // The mode must be exactly 0700, with nothing for group or others.
    EXPECT_EQ(fs::status(kFolder).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::remove_all(kFolder);
    // The folder is removed while the card is still mounted. After the unmount the same path lies
    // in the bare mount point, where nothing may be created.
    UnmountCard();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Record_GetRecUsrFolderSize(1), 0u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Opendir error!"), std::string::npos);
    EXPECT_FALSE(fs::exists(kFolder));
}

TEST_F(SpaceTest, CircularDeletesTheOldestButNeverTheDirectoryInUse)
{
    Conf(1)->RecCircular = 1;
    // dir_file names the directory being recorded to. It is a global that the policy compares
    // against, so the test must set it before calling Policy.
    strcpy(dir_file, "2026100");
    RecordDir("2026100", 180, 500); // in use, and the oldest
    RecordDir("2026099", 400, 2000);
    RecordDir("2026098", 400, 1000);
    std::ofstream(kFolder + "/.keep") << "x";
    // 180 + 400 + 400 leaves 20 MB, which is too little. 2026100 is the oldest at 500 but in use,
    // so 2026098 at 1000 goes.
    EXPECT_EQ(Policy(), 0);
    EXPECT_FALSE(fs::exists(kFolder + "/2026098"));
    EXPECT_TRUE(fs::exists(kFolder + "/2026099"));
    EXPECT_TRUE(fs::exists(kFolder + "/2026100"));
    EXPECT_TRUE(fs::exists(kFolder + "/.keep"));
    // One deletion is enough here: 1000 - 580 = 420. The stored figure is read directly, which
    // shows that the policy updated it.
    EXPECT_FLOAT_EQ(GetReceiverRecConfFreeSpace(1), 420.0f);
    EXPECT_FALSE(Remounted());
}

TEST_F(SpaceTest, CircularDeletesUntilEnoughIsFree)
{
    Conf(1)->RecCircular = 1;
    strcpy(dir_file, "2026100");
    RecordDir("2026098", 25, 1000);
    RecordDir("2026099", 25, 2000);
    RecordDir("2026100", 930, 3000);
    // 980 MB used leaves 20. Removing 2026098 gives 45, which is still short, and removing 2026099
    // gives 70, where the deletion ends with recording still on.
    EXPECT_EQ(Policy(), 0);
    EXPECT_EQ(fs::exists(kFolder + "/2026098") + fs::exists(kFolder + "/2026099"), 0);
    EXPECT_TRUE(fs::exists(kFolder + "/2026100"));
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
}

// Nothing can be freed: recording stops as without circular deletion, with a
// status event, and the card is not remounted again and again.
TEST_F(SpaceTest, NothingDeletableStopsWithoutARemountLoop)
{
    Conf(1)->RecCircular = 1;
    Conf(1)->RecMode = AUTO_REC;
    Conf(1)->RecDSPara.Switch.Enable = 1;
    strcpy(dir_file, "2026100");
    // The only directory is the one in use, so 20 MB stay free and there is nothing to delete.
    RecordDir("2026100", 980, 3000);
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 9, 0, 0);
    Conf(1)->FileType = FILE_VMB;
    Pass();
    // A file must really be open beforehand, or the null file pointer checked below would prove
    // nothing.
    ASSERT_TRUE(Open());
    // Several rounds in a row, because a policy that keeps failing must not start remounting on a
    // later one.
    for (int i = 0; i < 5; i++)
        Policy();
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    // The mode changes from automatic to manual and the switch goes off, so the next pass does not
    // open a new file.
    EXPECT_EQ(GetReceiverRecConfRecMode(1), MANUAL_REC);
    EXPECT_EQ(Conf(1)->RecDSPara.Switch.Enable, 0);
    EXPECT_EQ(status_event_stored(EVENT_ID_STATIC), 0xFF);
    EXPECT_EQ(RecUsr[0].vmb.fp, nullptr);
    EXPECT_TRUE(fs::exists(kFolder + "/2026100"));
    EXPECT_FALSE(Remounted());
    Pass();
    EXPECT_FALSE(Open());
}

TEST_F(SpaceTest, WithoutCircularRecordingStopsAndNothingIsDeleted)
{
    Conf(1)->RecCircular = 0;
    strcpy(dir_file, "2026100");
    RecordDir("2026098", 500, 1000);
    RecordDir("2026100", 480, 3000);
    SetReceiverRecUsrState(1, 1);
    // Again only 20 MB are free, but with circular recording off the policy stops the user and
    // leaves even the old directory in place.
    EXPECT_EQ(Policy(), 1);
    EXPECT_TRUE(fs::exists(kFolder + "/2026098"));
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    // Above the alarm level the policy leaves everything alone.
    Conf(1)->RecMaxSpace = 2000;
    SetReceiverRecUsrState(1, 1);
    // A budget of 2000 leaves 1020 MB free. The state was set back to 1 first so that a wrong stop
    // would be noticed.
    EXPECT_EQ(Policy(), 0);
    EXPECT_EQ(GetReceiverRecUsrState(1), 1);
}

// A power cut during a RINEX recording leaves the navigation files that got
// nothing at 0 bytes; the recorder's next start removes those of its own naming
// in the record directories of its folder, and nothing else.
TEST_F(SpaceTest, EmptyFilesOfAPowerCutRemovedAtTheNextStart)
{
    const std::string dir = kFolder + "/2026100";
    fs::create_directories(dir);
    fs::create_directories(MMC_MOUNT_PATH "/2-REC/2026100");
    // Each row gives a path, whether the file gets content, and whether it should be gone
    // afterwards. A matching name is a station, three digits for the day, then hour and minute:
    // SIM0000001, 100, 12, 00. An extra letter may follow, as in the .09M row.
    const struct {
        std::string path;
        bool content, removed;
    } files[] = {
        {dir + "/SIM00000011001200.26C", false, true},
        {dir + "/SIM00000011001200.26G", false, true},
        {dir + "/SIM00000011001200.26L", false, true},
        {dir + "/SIM00000011001200.26N", true, false},
        {dir + "/SIM00000011001200.26O", true, false},
        {dir + "/SIM00000011001200a.09M", false, true},
        {dir + "/BASE-7_a3652359.vmb", false, true},
        {dir + "/SIM00000011001200.vmb", true, false},
        {dir + "/notes.txt", false, false},
        {dir + "/site1200.26C", false, false},           // no day
        {dir + "/SIM00000011001200.26X", false, false},  // no RINEX letter
        {dir + "/SIM00000013671200.26C", false, false},  // day 367
        {dir + "/SIM00000011002400.26C", false, false},  // hour 24
        {dir + "/1001200.26C", false, false},            // no station
        {dir + "/SIM00000011001200.26c", false, false},
        {kFolder + "/SIM00000011001200.26C", false, false}, // not in a record directory
        {MMC_MOUNT_PATH "/SIM00000011001200.26C", false, false},
        {MMC_MOUNT_PATH "/2-REC/2026100/SIM00000011001200.26C", false, false}, // another user's folder
    };
    for (const auto &f : files)
        std::ofstream(f.path) << (f.content ? "data" : "");
    std::ofstream("/app/empty.26C") << "";
    // A link with a matching name that leads to an empty file, and below it a directory with such
    // a name: neither is an empty regular file, so both have to stay.
    fs::create_symlink("/app/empty.26C", dir + "/SIM00000011001300.26C");
    fs::create_directories(dir + "/SIM00000011001400.26C");
    Record_RemoveEmptyFiles(1);
    // Existence is compared with the opposite of removed, so one loop checks both the deletions
    // and the files that must survive.
    for (const auto &f : files)
        EXPECT_EQ(fs::exists(f.path), !f.removed) << f.path;
    EXPECT_TRUE(fs::is_symlink(dir + "/SIM00000011001300.26C"));
    EXPECT_TRUE(fs::exists("/app/empty.26C"));
    EXPECT_TRUE(fs::is_directory(dir + "/SIM00000011001400.26C"));
    EXPECT_EQ(ReadFile(dir + "/SIM00000011001200.26O"), "data");
    // Without a card nothing is looked at.
    std::ofstream(dir + "/SIM00000011001200.26C") << "";
    fs::create_directories("/mnt/bare");
    // A second mount of the card's file system keeps its contents reachable after UnmountCard, so
    // the test can see that the empty file is still there.
    ASSERT_EQ(mount(MMC_MOUNT_PATH, "/mnt/bare", NULL, MS_BIND, NULL), 0);
    UnmountCard();
    Record_RemoveEmptyFiles(1);
    EXPECT_TRUE(fs::exists("/mnt/bare/1-REC/2026100/SIM00000011001200.26C"));
    // Releases the extra mount, which would otherwise keep the card's file system alive after the
    // test.
    umount2("/mnt/bare", MNT_DETACH);
}

TEST_F(SpaceTest, EqualTimesDeleteTheFirstRead)
{
    RecordDir("A", 1, 1000);
    RecordDir("B", 1, 1000);
    std::string first;
    // The order in which a directory is read depends on the file system, so the test looks up the
    // first entry itself instead of assuming A.
    for (const auto &e : fs::directory_iterator(kFolder)) {
        first = e.path().filename();
        break;
    }
    EXPECT_EQ(DeleteOriDir(&RecUsr[0]), 1);
    EXPECT_FALSE(fs::exists(kFolder + "/" + first));
    EXPECT_EQ(std::distance(fs::directory_iterator(kFolder), fs::directory_iterator()), 1);
}

TEST_F(SpaceTest, DeleteSemaphoreIsPrivate)
{
    // Without a create flag semget finds only an existing semaphore, so this relies on the one
    // made in SetUp.
    int id = semget(5000, 1, 0);
    ASSERT_GE(id, 0);
    struct semid_ds ds;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600);
    // P takes the value from 1 to 0 and V returns it to 1. The pair must stay complete, since a
    // semaphore left at 0 would hold up the next P.
    EXPECT_EQ(FileDeleteSemaphore_P(), 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
    EXPECT_EQ(FileDeleteSemaphore_V(), 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
}

// Erasing under a running recording: both users stop, the files are closed,
// then exactly the erase commands run and the figures are published.
TEST_F(SpaceTest, EraseStopsRecordingThenEmptiesTheCard)
{
    Conf(1)->FileType = FILE_VMB;
    Conf(1)->RecMode = AUTO_REC;
    Conf(2)->RecMode = AUTO_REC;
    // Both users are set to recording, although only user 1's file is checked, because an erase
    // affects the whole card.
    SetReceiverRecUsrState(1, 1);
    SetReceiverRecUsrState(2, 1);
    Clock(2026, 4, 10, 9, 0, 0);
    Pass();
    ASSERT_TRUE(Open());
    shell_log.clear();
    float stale = -1;
    // An impossible figure, so that the 16 MB read afterwards must have been published by the
    // erase.
    SetMonitorParaToShareMemory(ENTRY_ALL_SPACE, &stale);
    EXPECT_EQ(Storage_DeviceFormat(), 0);
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_EQ(GetReceiverRecUsrState(2), 0);
    EXPECT_EQ(GetReceiverRecConfRecMode(1), MANUAL_REC);
    EXPECT_EQ(GetReceiverRecConfRecMode(2), MANUAL_REC);
    EXPECT_EQ(RecUsr[0].vmb.fp, nullptr);
    // Only the last three commands are compared, as stopping the recording may run others first.
    // The deletion must come before both syncs.
    std::vector<std::string> erase(shell_log.end() - 3, shell_log.end());
    EXPECT_EQ(erase, (std::vector<std::string>{"rm /mnt/mmc/mmcblk0/* -rf", "sync", "sync"}));
    float all = 0;
    GetMonitorParaFromShareMemory(ENTRY_ALL_SPACE, &all);
    EXPECT_FLOAT_EQ(all, 16.0f);
    // No card: nothing is erased.
    UnmountCard();
    // Clears the log so that the "rm" of the successful erase is not found by the loop below.
    shell_log.clear();
    EXPECT_EQ(Storage_DeviceFormat(), -1);
    for (const std::string &c : shell_log)
        EXPECT_EQ(c.find("rm "), std::string::npos);
}

// Looks up the hardware code of the first product row of type 3, so the test does not depend on a
// fixed code. An empty result means there is no such row, and the caller checks for that.
static std::string family3_code()
{
    for (const Dev_Character &row : Product_Chara)
        if (row.hw_type == 3)
            return row.hw_num;
    return "";
}

TEST_F(SpaceTest, FormatStopsRecordingUnmountsFormatsAndMounts)
{
    Conf(1)->FileType = FILE_VMB;
    SetReceiverRecUsrState(1, 1);
    Clock(2026, 4, 10, 9, 0, 0);
    Pass();
    ASSERT_TRUE(Open());
    shell_log.clear();
    EXPECT_EQ(mkfs_emmc(), 0);
    EXPECT_EQ(GetReceiverRecUsrState(1), 0);
    EXPECT_EQ(RecUsr[0].vmb.fp, nullptr);
    // The device must be unmounted before it is formatted and can be mounted only afterwards, so
    // the order of the three commands matters.
    std::vector<std::string> tail(shell_log.end() - 3, shell_log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"umount /dev/mmcblk0", "mkfs.vfat -n 'VELMAR_DISK' /dev/mmcblk0",
                                              "mount /dev/mmcblk0 /mnt/mmc/mmcblk0"}));
    std::string f3 = family3_code();
    ASSERT_FALSE(f3.empty());
    // The field is cleared first because the copy brings no terminator, and the rest of a longer
    // code would otherwise remain behind it.
    memset(OrvaneConfig.para->HWVersion, 0, sizeof(OrvaneConfig.para->HWVersion));
    memcpy(OrvaneConfig.para->HWVersion, f3.data(), f3.size());
    UnmountCard(); // already unmounted: formatted as it is
    shell_log.clear();
    EXPECT_EQ(mkfs_emmc(), 0);
    // The whole log is compared: with the card already unmounted there is neither an unmount
    // before the format nor a mount after it. The type 3 hardware also gets the label U_DISK.
    EXPECT_EQ(shell_log, (std::vector<std::string>{"mkfs.vfat -n 'U_DISK' /dev/mmcblk0"}));
}

// The label written: the format command run on an image file, read back with
// an independent tool.
static uint8_t image_shell(const char *cmd)
{
    // Stands in for the shell: each command is logged, but only a format command is carried out,
    // on an image file instead of the device. The others report 2, the value also used here for
    // success, and a failed format reports 0.
    std::string c = cmd;
    FilesSuite::shell_log.push_back(c);
    if (c.rfind("mkfs.vfat ", 0) != 0)
        return 2;
    size_t dev = c.find("/dev/mmcblk0");
    // "mkfs.vfat " is 10 characters long, so the part from there up to the device name is the
    // options, such as -n 'VELMAR_DISK'. They are kept as they are, quotes included, and the image
    // path takes the place of the device.
    std::string run = "mkfs.fat " + c.substr(10, dev - 10) + "/app/card.img >/dev/null 2>&1";
    return system(run.c_str()) == 0 ? 2 : 0;
}

TEST_F(SpaceTest, FormatLabelOnAnImageFile)
{
    VINTO_NEED_TOOLS("mkfs.fat fatlabel", "dosfstools");
    UnmountCard();
    // The image must exist with its full size before formatting, because the tool takes the size
    // of the file system from it.
    ASSERT_EQ(system("truncate -s 4M /app/card.img"), 0);
    record_calls.shell = image_shell;
    ASSERT_EQ(mkfs_emmc(), 0);
    FILE *p = popen("fatlabel /app/card.img", "r");
    char label[64] = {0};
    ASSERT_NE(fgets(label, sizeof(label), p), nullptr);
    pclose(p);
    // The tool ends its output with a line break, and fgets keeps it.
    EXPECT_STREQ(label, "VELMAR_DISK\n");
}

TEST_F(SpaceTest, DeletePathTable)
{
    fs::create_directories(kFolder + "/2026100");
    const struct {
        const char *text;
        int ok;
    } table[] = {
        {"/1-REC/2026100/A1000900.vmb", 0}, {"1-REC/2026100/A1000901.vmb", -1},
        {"/1-REC/../1-REC/2026100/A1000902.vmb", -1}, {"/../app/x.y", -1},
        {"/1-REC/2026100/..", -1}, {"/1-REC/2026100", -1},
        {"/1-REC/2026100/missing.vmb", -1}, {"/1-REC/2026100/A1000903.26O", 0},
        {"x.y", -1},
    };
    std::ofstream("/app/x.y") << "keep";
    for (auto &t : table) {
        std::string p = std::string(MMC_MOUNT_PATH) + t.text;
        // Refused paths with an A100090 name get a real file in the proper directory as well, so
        // the refusal is due to the form of the path and not to a missing file.
        if (t.ok == 0 || strstr(t.text, "A100090") != nullptr)
            std::ofstream(MMC_MOUNT_PATH + std::string("/1-REC/2026100/") + fs::path(t.text).filename().string())
                << "x";
        // The request is passed as a fixed 47-byte text through the shared monitor entry. The
        // longest path in the table has 36 characters, so none is cut.
        char buf[47] = {0};
        snprintf(buf, sizeof(buf), "%s", t.text);
        SetMonitorParaToShareMemory(ENTRY_DELFILE, buf);
        EXPECT_EQ(Record_DeleteFileHandle(), t.ok) << t.text;
        if (t.ok == 0) {
            EXPECT_FALSE(fs::exists(p)) << t.text;
        }
    }
    // After all the rows, the file outside the card, a file whose path lacked the leading slash
    // and the directory named as a target must still be there.
    EXPECT_TRUE(fs::exists("/app/x.y"));
    EXPECT_TRUE(fs::exists(kFolder + "/2026100/A1000901.vmb"));
    EXPECT_TRUE(fs::is_directory(kFolder + "/2026100"));
}

} // namespace
