// Record users: folder takeover and rename on the card, the record directory
// name from the station file, the watchdog of the record logs and the one-time
// interval fix-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/boardcmd.h"
#include "record_fixture.h"
#include "scratch_root.h"

namespace fs = std::filesystem;

namespace {

class UsersTest : public RecordSuite {
protected:
    // The base set-up fills the shared records first; then the scratch root is emptied, so no
    // folder, station file or marker of an earlier test is left when the two directories are made.
    void SetUp() override
    {
        RecordSuite::SetUp();
        ScratchRoot_Clear();
        fs::create_directories(MMC_MOUNT_PATH);
        fs::create_directories("/app");
    }
    // Missing parents are created too, so "1-OLD/2026100" gives both levels, and a folder that
    // exists already is no error.
    static void Dir(const std::string &name) { fs::create_directories(std::string(MMC_MOUNT_PATH "/") + name); }
    static bool Has(const std::string &name) { return fs::is_directory(std::string(MMC_MOUNT_PATH "/") + name); }
};

// With an empty previous name the folder is looked up on the card by the user's number: "1-OLD"
// matches user 1, while "2-OTHER" and the hidden ".1-hidden" do not. The name found is handed back
// in pre before the rename to set.
TEST_F(UsersTest, FolderOfTheUserIsTakenOverUnderTheConfiguredName)
{
    Dir("1-OLD");
    Dir("2-OTHER");
    Dir(".1-hidden");
    char pre[FOLDER_NAME_LEN + 1] = {0};
    char set[FOLDER_NAME_LEN + 1] = "1-NEW";
    EXPECT_EQ(Record_CreatRecUsrFolderName(pre, set, 1), 0);
    EXPECT_STREQ(pre, "1-OLD");
    EXPECT_TRUE(Has("1-NEW"));
    EXPECT_FALSE(Has("1-OLD"));
    EXPECT_TRUE(Has("2-OTHER"));
}

// Return value 1 marks the conflict. The day folder inside "1-OLD" shows that its contents were
// neither merged nor moved.
TEST_F(UsersTest, BothFoldersPresentIsASeriousErrorAndNothingMoves)
{
    Dir("1-OLD/2026100");
    Dir("1-NEW");
    char pre[FOLDER_NAME_LEN + 1] = "1-OLD";
    char set[FOLDER_NAME_LEN + 1] = "1-NEW";
    EXPECT_EQ(Record_CreatRecUsrFolderName(pre, set, 1), 1);
    EXPECT_TRUE(Has("1-OLD/2026100"));
    EXPECT_TRUE(Has("1-NEW"));
}

// Where the file system tells case apart, a rename to "REC" would make "rec" vanish, so finding it
// again shows that the folder was not renamed.
TEST_F(UsersTest, NamesDifferingInCaseAreOneFolder)
{
    Dir("rec");
    char pre[FOLDER_NAME_LEN + 1] = "rec";
    char set[FOLDER_NAME_LEN + 1] = "REC";
    EXPECT_EQ(Record_CreatRecUsrFolderName(pre, set, 1), 0);
    EXPECT_TRUE(Has("rec"));
    // No folder of the previous name: nothing to do.
    char gone[FOLDER_NAME_LEN + 1] = "1-GONE";
    EXPECT_EQ(Record_CreatRecUsrFolderName(gone, set, 1), 0);
}

// The 28 characters found do not fit the name buffer. The name is skipped whole instead of being
// cut, so pre stays empty and nothing is renamed.
TEST_F(UsersTest, OverlongFolderFoundOnTheCardIsLeftAlone)
{
    Dir("1-ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    char pre[FOLDER_NAME_LEN + 1] = {0};
    char set[FOLDER_NAME_LEN + 1] = "1-NEW";
    EXPECT_EQ(Record_CreatRecUsrFolderName(pre, set, 1), 0);
    EXPECT_STREQ(pre, "");
    EXPECT_TRUE(Has("1-ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
}

// A name of 49 characters is the longest accepted; one of 50 gives an empty name, not a shortened
// one. A trailing newline is dropped, and a slash or semicolon rejects the whole text.
TEST_F(UsersTest, StationNameFileIsReadBoundedAndChecked)
{
    const struct {
        std::string text;
        std::string name;
    } table[] = {
        {"STATION7\n", "STATION7"},
        {"Base_01", "Base_01"},
        {std::string(49, 'a'), std::string(49, 'a')},
        {std::string(50, 'a'), ""},
        {std::string(80, 'b'), ""},
        {"../../etc", ""},
        {"a/b", ""},
        {"x;reboot", ""},
        {"", ""},
    };
    Conf(1)->RecMode = AUTO_REC;
    for (auto &t : table) {
        // The fill leaves no terminator in the buffer, so the length check below passes only if
        // the load wrote one, for rejected names too.
        memset(dir_file, 'Z', sizeof(dir_file));
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the load reads it.
        std::ofstream("/app/station_name.ini") << t.text;
        Record_LoadStationName(&RecUsr[0]);
        EXPECT_EQ(strnlen(dir_file, sizeof(dir_file)) < sizeof(dir_file), true);
        EXPECT_EQ(std::string(dir_file), t.name) << t.text;
    }
    // Manual recording leaves the name alone.
    Conf(1)->RecMode = MANUAL_REC;
    strcpy(dir_file, "KEEP");
    Record_LoadStationName(&RecUsr[0]);
    EXPECT_STREQ(dir_file, "KEEP");
}

// A program started again finds the record state of the run before in the
// shared records: a manual recording ended with that run, an automatic one
// goes on.
TEST_F(UsersTest, RecordStateOfAnEarlierRunIsOffUnlessAutomatic)
{
    const struct {
        uint8_t mode, state, after;
    } table[] = {{MANUAL_REC, 1, 0}, {AUTO_REC, 1, 1}, {MANUAL_REC, 0, 0}};
    for (auto &t : table) {
        Conf(1)->RecMode = t.mode;
        // The set-up left user 1 on, so each row writes its own starting state.
        SetMonitorParaToShareMemory(ENTRY_REC1_STATE, &t.state);
        Record_ForgetStaleState(&RecUsr[0]);
        EXPECT_EQ(GetReceiverRecUsrState(1), t.after) << (int)t.mode << " " << (int)t.state;
    }
}

static int requests;
// Stands in for the log request of the recorder and counts only requests of LOG_CMD_TYPE.
static int count_request(uint8_t t)
{
    if (t == LOG_CMD_TYPE)
        requests++;
    return 0;
}

// The count starts again after each request, so passes 63 and 126 ask once each. A pass that finds
// the range flag set restarts the count and uses the flag up; otherwise the later passes could
// never reach 63 again.
TEST_F(UsersTest, WatchdogReRequestsOnThe63rdPassWithoutRangeFrames)
{
    // record_calls is global, so the saved copy is put back at the end for the tests that follow.
    RecordCalls saved = record_calls;
    record_calls.log_request = count_request;
    requests = 0;
    setRecvRangecmpbFlag(0);
    // Four satellites are the fewest with which the watchdog counts; the same passes with three
    // ask for nothing.
    SetFix(1, 4);
    for (int i = 0; i < 62; i++)
        KeepRecordRunning();
    EXPECT_EQ(requests, 0);
    KeepRecordRunning();
    EXPECT_EQ(requests, 1);
    for (int i = 0; i < 63; i++)
        KeepRecordRunning();
    EXPECT_EQ(requests, 2);

    // A range frame, three satellites or fewer, or user 1 off reset the count.
    for (int i = 0; i < 40; i++)
        KeepRecordRunning();
    // Had the 40 passes before still counted, the next request would come after 23 more instead of
    // 63.
    setRecvRangecmpbFlag(1);
    KeepRecordRunning();
    for (int i = 0; i < 62; i++)
        KeepRecordRunning();
    EXPECT_EQ(requests, 2);
    KeepRecordRunning();
    EXPECT_EQ(requests, 3);

    SetFix(1, 3);
    // 200 passes cover three full rounds of 63, so a count still running would show.
    for (int i = 0; i < 200; i++)
        KeepRecordRunning();
    EXPECT_EQ(requests, 3);
    // The satellites are restored so that the switched-off user is the sole reason for silence
    // below.
    SetFix(1, 12);
    uint8_t off = 0;
    SetMonitorParaToShareMemory(ENTRY_REC1_STATE, &off);
    for (int i = 0; i < 200; i++)
        KeepRecordRunning();
    EXPECT_EQ(requests, 3);
    record_calls = saved;
}

static std::string line_212(const char *path)
{
    std::ifstream in(path);
    std::string l;
    for (int i = 0; i < 212 && std::getline(in, l); i++) {
    }
    return l;
}

// The first run changes both files and the value in the shared records from 1 to 0, then leaves
// Record.ini as its marker. The second run finds the marker and must keep the 2.
TEST_F(UsersTest, IntervalFixUpRunsOnce)
{
    for (const char *p : {"/app/ConfigFile.txt", "/app/ConfigFileBackup.txt"}) {
        std::ofstream out(p);
        for (int i = 1; i <= 220; i++)
            out << (i == 212 ? std::string("REC1-RecInterval:1.000000") : "line" + std::to_string(i)) << "\n";
    }
    Conf(1)->RecInterval = 1.0f;
    HandleRecIntervalInConfigFile();
    EXPECT_TRUE(fs::exists("/app/Record.ini"));
    EXPECT_EQ(line_212("/app/ConfigFile.txt"), "REC1-RecInterval:0.000000");
    EXPECT_EQ(line_212("/app/ConfigFileBackup.txt"), "REC1-RecInterval:0.000000");
    EXPECT_FLOAT_EQ(GetReceiverRecConfRecInterval(1), 0.0f);

    // With the marker present nothing changes, whatever line 212 holds.
    {
        // The enclosing block closes the stream, so the new lines are written out before the
        // second run.
        std::ofstream out("/app/ConfigFile.txt");
        for (int i = 1; i <= 220; i++)
            out << (i == 212 ? std::string("REC1-RecInterval:2.000000") : "x") << "\n";
    }
    Conf(1)->RecInterval = 2.0f;
    HandleRecIntervalInConfigFile();
    EXPECT_EQ(line_212("/app/ConfigFile.txt"), "REC1-RecInterval:2.000000");
    EXPECT_FLOAT_EQ(GetReceiverRecConfRecInterval(1), 2.0f);
}

// The size counts the terminator: with 17, a name of 16 characters passes and one of 17 fails.
// Empty and dot names fail at any length, as they name no folder of their own.
TEST_F(UsersTest, SafeNames)
{
    EXPECT_EQ(Record_SafeName("1-REC", 17), 1);
    EXPECT_EQ(Record_SafeName("2026100", 50), 1);
    EXPECT_EQ(Record_SafeName("..", 17), 0);
    EXPECT_EQ(Record_SafeName(".", 17), 0);
    EXPECT_EQ(Record_SafeName("a b", 17), 0);
    EXPECT_EQ(Record_SafeName("a$(x)", 17), 0);
    EXPECT_EQ(Record_SafeName("0123456789abcdef", 17), 1);
    EXPECT_EQ(Record_SafeName("0123456789abcdefg", 17), 0);
    EXPECT_EQ(Record_SafeName("", 17), 0);
}

} // namespace
