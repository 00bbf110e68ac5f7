// Card maintenance helpers: deleting a tree without following links, the
// oldest file of a record directory (with the stem of a current RINEX output),
// a stray top-level directory of an older date, the joined paths and the card
// figures in one record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "files_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kCard = MMC_MOUNT_PATH;

// Creates missing parent folders and writes one byte, then sets the access and modification times
// to t. The time comes last because the stream is closed at the end of its own statement, and that
// write would otherwise stamp the current time.
void Touch(const std::string &path, time_t t = 1000)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// Returns a set, so a comparison does not depend on the order in which the directory is read.
// Hidden names are included.
std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> r;
    for (const auto &e : fs::directory_iterator(dir))
        r.insert(e.path().filename().string());
    return r;
}

using CardFilesTest = FilesSuite;

TEST_F(CardFilesTest, DeleteFileEmptiesATreeButLeavesLinksAndTheirTargets)
{
    const std::string tree = kCard + "/tree", outside = kCard + "/outside";
    Touch(tree + "/a.txt");
    Touch(tree + "/sub/deeper/b.txt");
    Touch(outside + "/keep.txt");
    fs::create_directory_symlink(outside, tree + "/link");
    // The folder passed in stays, while sub goes with the two levels below it. Following the link
    // would have deleted keep.txt.
    delete_file(tree.c_str());
    EXPECT_TRUE(fs::is_directory(tree));
    EXPECT_EQ(Names(tree), std::set<std::string>{"link"});
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));

    // Given a plain file instead of a folder, the same call removes the file itself.
    delete_file((outside + "/keep.txt").c_str());
    EXPECT_FALSE(fs::exists(outside + "/keep.txt"));
}

TEST(CardPaths, JoinedWithOneSlashAndRefusedWhenTooLong)
{
    char out[FILE_PATH_MAX];
    ASSERT_EQ(get_file_path("/a/b", "c", out), 0);
    EXPECT_STREQ(out, "/a/b/c");
    ASSERT_EQ(get_file_path("/a/b/", "c", out), 0);
    EXPECT_STREQ(out, "/a/b/c");
    // A name of FILE_PATH_MAX characters leaves no room for the folder, the slash and the
    // terminator.
    std::string longname(FILE_PATH_MAX, 'n');
    EXPECT_EQ(get_file_path("/a", longname.c_str(), out), -1);
    EXPECT_TRUE(is_special_dir(".") && is_special_dir(".."));
    EXPECT_FALSE(is_special_dir("...") || is_special_dir(".x"));
}

// Each call removes one directory and returns 1, the lowest date first. With no candidate left it
// returns -1.
TEST_F(CardFilesTest, OlderDatedDirectoriesGoFirstOneByOne)
{
    for (const char *d : {"1-REC", "2-REC", "log", "20190101", "20200315", "21000101"})
        Touch(kCard + "/" + d + "/f.vmb");
    // A nested file shows that a dated directory goes with its whole subtree.
    Touch(kCard + "/20190101/sub/g.vmb");
    EXPECT_EQ(DeletePreOriDir(), 1);
    EXPECT_FALSE(fs::exists(kCard + "/20190101"));
    EXPECT_EQ(DeletePreOriDir(), 1);
    EXPECT_FALSE(fs::exists(kCard + "/20200315"));
    // Only user folders, logs and a name from 2100 on remain.
    EXPECT_EQ(DeletePreOriDir(), -1);
    for (const char *d : {"1-REC", "2-REC", "log", "21000101"})
        EXPECT_TRUE(fs::exists(kCard + "/" + d + "/f.vmb")) << d;
}

// A0010.vmb (time 100) is the oldest visible file. The hidden file is older at 10 but is passed
// over, and A0010.vmbx goes despite being the newest at 3000.
TEST_F(CardFilesTest, OldestFileOfARecordDirectoryGoesWithItsNamesakes)
{
    const std::string dir = kCard + "/1-REC/2026100";
    Touch(dir + "/A0010.vmb", 100);
    Touch(dir + "/A0010.vmbx", 3000); // begins with the oldest file's name
    Touch(dir + "/B0010.vmb", 2000);
    Touch(dir + "/.hidden", 10);
    EXPECT_EQ(DeleteOldFile(&RecUsr[0], "1-REC", "2026100"), 1);
    EXPECT_EQ(Names(dir), (std::set<std::string>{".hidden", "B0010.vmb"}));
}

// The oldest file is also the user's current observation output, so the match widens from the full
// name to the stem S0010. The newer .26N and .26G go too, and CreatFile_OK falls to 0.
TEST_F(CardFilesTest, ACurrentRinexOutputTakesItsWholeStemAndClosesTheFiles)
{
    const std::string dir = kCard + "/1-REC/2026100";
    Touch(dir + "/S0010.26O", 100);
    Touch(dir + "/S0010.26N", 2000);
    Touch(dir + "/S0010.26G", 2500);
    Touch(dir + "/T0010.26O", 3000);
    snprintf(RecUsr[0].obs.f_name, FILENAME_LEN, "%s/S0010.26O", dir.c_str());
    RecUsr[0].StaticRecStatus.CreatFile_OK = 1;
    EXPECT_EQ(DeleteOldFile(&RecUsr[0], "1-REC", "2026100"), 1);
    EXPECT_EQ(Names(dir), std::set<std::string>{"T0010.26O"});
    EXPECT_EQ(RecUsr[0].StaticRecStatus.CreatFile_OK, 0);
    // RecUsr is global, so the made-up name is cleared before the next call and the tests that
    // follow.
    RecUsr[0].obs.f_name[0] = 0;

    // A name that climbs out of the card is refused.
    EXPECT_EQ(DeleteOldFile(&RecUsr[0], "..", "1-REC"), 0);
    EXPECT_TRUE(fs::exists(dir + "/T0010.26O"));
}

TEST_F(CardFilesTest, CardFiguresInOneRecord)
{
    pSDInfo info = Get_SD_Info(MMC_MOUNT_PATH);
    ASSERT_NE(info, nullptr);
    EXPECT_FLOAT_EQ(info->total_capacity, 16.0f);
    EXPECT_GT(info->free_capacity, 0.0f);
    EXPECT_EQ(Get_SD_Info(MMC_MOUNT_PATH "/none"), nullptr);
    EXPECT_EQ(Get_SD_Info(nullptr), nullptr);
}

TEST_F(CardFilesTest, RecorderLogAppendsToTheCard)
{
    // The return value is the number of characters: "pass 1" and the line end make 7.
    EXPECT_EQ(write_record_log_file("pass %d\n", 1), 7);
    EXPECT_GT(write_record_log_file("%s", std::string(2000, 'y').c_str()), 1000);
    Record_CloseAllFile();
    // The log is flushed every thousand calls; the count so far is below.
    for (int i = 2; i < 1000; i++)
        write_record_log_file("pass %d\n", i);
    // Two calls before the loop and 998 in it make the thousand that triggers the flush, so the
    // last line can be read back here.
    std::string text = ReadFile(kCard + "/record_log.txt");
    EXPECT_EQ(text.rfind("pass 1\n", 0), 0u);
    EXPECT_NE(text.find("pass 999\n"), std::string::npos);
}

} // namespace
