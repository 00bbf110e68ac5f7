// Installation of a program package by operation 45, the checks of the
// archives it unpacks, the end of a Bluetooth update and the start-up backup.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/operate.h"
#include "core/sharememory.h"
#include "package_fixture.h"
#include "plat_clock.h"
#include "powerdown_fakes.h"
#include "sandbox_root.h"
#include "update/update.h"

namespace {

// Counts how often the hook below is called. SetUp returns it to 0, so a table row that calls
// SetUp again can expect exact counts.
int freset_calls;
int record_freset(void)
{
    freset_calls++;
    return 0;
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type and keeps permissions plus the setuid, setgid and sticky bits. A path that cannot be read
// gives 0xFFFF, which is above the largest masked value, 07777, and so never matches an expected
// mode.
unsigned mode_of(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0xFFFFu;
}

// Builds exactly the given number of "name:value" lines, each ended by a newline. With tag "short"
// and 10 lines the text runs from "Line1:short" to "Line10:short". The tag shows which copy a file
// came from when it is read back.
std::string config_text(const std::string &tag, int lines = CONFIG_FILE_LINES)
{
    std::string t;
    for (int i = 1; i <= lines; i++)
        t += "Line" + std::to_string(i) + ":" + tag + "\n";
    return t;
}

class Install : public testing::Test {
protected:
    void SetUp() override
    {
        // The sandbox has to be entered before anything else, because the steps below delete and
        // write absolute paths such as /app and /WEBSERVER. The skip returns from SetUp at once,
        // so nothing is wiped when the sandbox cannot be had.
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        // The memory is set up only while no pointer to it exists. Later tests reuse it with the
        // values left there, which is why the option word is cleared below.
        if (OrvaneMonitor.para == nullptr)
            InitShareMemory();
        plat_clock_set_virtual(1);
        freset_calls = 0;
        // The board reset goes through a table of function pointers. Swapping this entry lets a
        // test count the requests, and TearDown puts the defaults back.
        operate_calls.SendFresetCommandToOEMBoard = record_freset;
        flag_upgrade_finish = 0;
        set_option(0);
        set_web_update_state(UPDATE_STATE_NULL);
        // The update and page folders are removed whole and made again below, while /app and
        // /backup are only emptied and stay in place. /usr/lib is not touched here, so a library
        // installed by one test can still be there in the next.
        system("rm -rf /usrdata/update /WEBSERVER/www /app/* /backup/* /usrdata/appback");
        mkdir("/usrdata/update", 0755);
        mkdir("/WEBSERVER/www", 0755);
        write_file("/WEBSERVER/www/old.html", "old page");
        write_file("/app/vinto", "old program");
        chmod("/app/vinto", 0755);
        // The configuration and its first backup start out equal, while the _cp copy has its own
        // tag. A test can then tell which of the three an update wrote.
        write_file("/app/ConfigFile.txt", config_text("old"));
        write_file("/app/ConfigFileBackup.txt", config_text("old"));
        write_file("/app/ConfigFileBackup_cp.txt", config_text("cp"));
    }
    // Runs after a skipped SetUp too, so it relies on nothing that SetUp made.
    void TearDown() override
    {
        Operate_Calls_Default();
        plat_clock_set_virtual(0);
    }
    static void set_option(uint32_t word)
    {
        SetMonitorParaToShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
    }
    // Reads the word back from shared memory, so the tests see what the operation stored there and
    // not the value they passed in.
    static uint32_t option()
    {
        uint32_t word = 0;
        GetMonitorParaFromShareMemory(ENTRY_WEB_UPDATE_OPTION, &word);
        return word;
    }
    // Operation 45 as the web side or an update posts it.
    static std::string run_operation_45()
    {
        // The operation is posted first and then handled in this same thread, so its effects can
        // be checked on return. Only one stdout capture can be open at a time, so a caller must
        // not hold its own around this call.
        SetMonitorOperate(ENTRY_UPDATEF_OP);
        testing::internal::CaptureStdout();
        Orvane_OperateHandle();
        return testing::internal::GetCapturedStdout();
    }
    // A failed ASSERT leaves only this helper, not the test that called it. It also needs a
    // function returning void, which is why web_pages, returning a string, uses EXPECT.
    static void program_archive(const std::vector<ZipEntry> &entries)
    {
        ASSERT_TRUE(run_fixture({zip_job("/usrdata/update/Vinto.zip", entries)}));
    }
    static std::string web_pages(const std::vector<ZipEntry> &entries)
    {
        EXPECT_TRUE(run_fixture({zip_job("/tmp/www.bin", entries)}));
        return read_file("/tmp/www.bin");
    }
};

} // namespace

// A valid package lies in the update folder, but the option word is 0. The package must be passed
// over, yet the board reset and the finish flag still have to come.
TEST_F(Install, WithoutTheProgramBitOnlyTheBoardIsResetAndTheOperationFinishes)
{
    program_archive({{"MKR_DO20_V5", "new program"}});
    std::string out = run_operation_45();
    EXPECT_NE(out.find("skip update do20"), std::string::npos) << out;
    EXPECT_EQ(freset_calls, 1);
    EXPECT_EQ(flag_upgrade_finish, 1);
    EXPECT_EQ(read_file("/app/vinto"), "old program");
    EXPECT_EQ(option(), 0u);
    EXPECT_EQ(get_update_state(), UPDATE_STATE_NULL);
}

TEST_F(Install, ProgramLibrariesAndPagesAreInstalledWithSafeModes)
{
    // The modes in both archives are deliberately not the wanted ones: 777 on a script and the
    // program, 666 on the library. All must end as 0755, so modes taken over from an archive would
    // fail the checks below.
    const std::string www = web_pages({{"www/", "", "755"},
                                       {"www/index.html", "new page"},
                                       {"www/cgi-bin/status.cgi", "#!/bin/sh\n", "777"}});
    program_archive({{"MKR_DO20_V6", "new program v6", "777"},
                     {"libnavfuse.so", "fusion v6", "666"},
                     {"www.bin", www}});
    set_option(1u << UPDATEOP_DO20);
    run_operation_45();
    EXPECT_EQ(freset_calls, 1);
    EXPECT_EQ(flag_upgrade_finish, 1);
    EXPECT_EQ(read_file("/app/vinto"), "new program v6");
    EXPECT_EQ(mode_of("/app/vinto"), 0755u);
    EXPECT_EQ(read_file("/usr/lib/libnavfuse.so"), "fusion v6");
    EXPECT_EQ(mode_of("/usr/lib/libnavfuse.so"), 0755u);
    EXPECT_EQ(read_file("/WEBSERVER/www/index.html"), "new page");
    // The old page must be gone, which shows that the page folder is replaced as a whole and not
    // merged with the new one.
    EXPECT_FALSE(file_exists("/WEBSERVER/www/old.html"));
    for (const char *p : {"/WEBSERVER/www", "/WEBSERVER/www/cgi-bin", "/WEBSERVER/www/index.html",
                          "/WEBSERVER/www/cgi-bin/status.cgi"})
        EXPECT_EQ(mode_of(p), 0755u) << p;
    EXPECT_FALSE(file_exists("/WEBSERVER/.www.new"));
    EXPECT_FALSE(file_exists("/WEBSERVER/.www.old"));
    // The request bit stays set and the result is added 8 bits higher. For a request in bit n the
    // word becomes 2^n + 2^(n+8).
    EXPECT_EQ(option(), (1u << UPDATEOP_DO20) | (1u << (UPDATEOP_DO20 + 8)));
    EXPECT_EQ(get_update_state(), UPDATE_STATE_OS);
}

TEST_F(Install, PagesWithoutAProgramReplaceThePagesOnlyAndLeaveTheResultClear)
{
    program_archive({{"www.bin", web_pages({{"www/index.html", "pages only"}})}});
    set_option(1u << UPDATEOP_DO20);
    run_operation_45();
    EXPECT_EQ(read_file("/WEBSERVER/www/index.html"), "pages only");
    EXPECT_EQ(read_file("/app/vinto"), "old program");
    EXPECT_EQ(option(), 1u << UPDATEOP_DO20) << "no result bit without a program";
    EXPECT_EQ(flag_upgrade_finish, 1);
}

TEST_F(Install, DoubtfulPackagesInstallNothing)
{
    struct Case {
        const char *name;
        std::vector<ZipEntry> entries;
        // Selects the expectations: true means the program is installed and the old pages stay,
        // false means that nothing is installed.
        bool pages_refused; // the program goes in, the pages are refused
    };
    // Apart from the first two rows, each package also holds one acceptable program file. The old
    // program staying in place therefore shows that a single bad entry refuses the whole package,
    // not just itself.
    const Case cases[] = {
        {"several program files", {{"MKR_DO20_A", "a"}, {"MKR_DO20_B", "b"}}, false},
        {"an empty program", {{"MKR_DO20_E", ""}}, false},
        {"a link", {{"MKR_DO20_V7", "p"}, {"libnavfuse.so", "l"}, ZipEntry::Link("evil.so", "/etc/passwd")}, false},
        {"a name going up", {{"MKR_DO20_V7", "p"}, {"../../app/vinto", "escaped"}}, false},
        {"an absolute name", {{"MKR_DO20_V7", "p"}, {"/app/vinto", "escaped"}}, false},
        {"a folder where flat files are expected", {{"MKR_DO20_V7", "p"}, {"sub/libx.so", "x"}}, false},
        {"pages going up", {{"MKR_DO20_V8", "program v8"}, {"www.bin", ""}}, true},
    };
    // Seen from /WEBSERVER, the second name climbs out of www and then out of /WEBSERVER, and ends
    // at /app/vinto. The harmless index.html beside it must not be installed either.
    const std::string bad_www = web_pages({{"www/index.html", "x"}, {"www/../../app/vinto", "escaped"}});
    for (const auto &c0 : cases) {
        SCOPED_TRACE(c0.name);
        // Each row needs fresh folders and a cleared option word, since an earlier row may have
        // changed them. The framework has already run SetUp once for the test, and running it
        // again is harmless.
        SetUp();
        Case c = c0;
        for (auto &e : c.entries) {
            if (e.name == "www.bin")
                e.data = bad_www;
        }
        program_archive(c.entries);
        set_option(1u << UPDATEOP_DO20);
        std::string out = run_operation_45();
        EXPECT_EQ(flag_upgrade_finish, 1);
        EXPECT_EQ(read_file("/WEBSERVER/www/old.html"), "old page") << out;
        EXPECT_FALSE(file_exists("/usr/lib/evil.so"));
        if (c.pages_refused) {
            // Refused pages do not hold back the program: it is installed, and the reason for the
            // refusal is printed.
            EXPECT_EQ(read_file("/app/vinto"), "program v8");
            EXPECT_NE(out.find("may not be unpacked"), std::string::npos) << out;
        } else {
            EXPECT_EQ(read_file("/app/vinto"), "old program") << out;
            EXPECT_EQ(option(), 1u << UPDATEOP_DO20) << "no result bit";
        }
    }
}

// An unpacking that fails, in the unzip tool or in the scan after it,
// removes what it made and nothing the folder held before, even where the
// archive names it.
TEST_F(Install, AFailedUnpackingRemovesWhatItMadeAndNothingElse)
{
    // This folder is outside what SetUp wipes, so the test clears it before each case and once
    // more at the end.
    const std::string dir = "/usrdata/unpack";
    struct Case {
        const char *name;
        bool blocker; // a folder where the archive has a file: the tool fails
        bool link;    // a link in the folder: the scan after the tool refuses it
    } cases[] = {{"the unzip tool fails", true, false}, {"the scan refuses the folder", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        system(("rm -rf " + dir + " /tmp/unpack.zip").c_str());
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/old-dir").c_str(), 0755);
        write_file(dir + "/keep.txt", "old keep");
        write_file(dir + "/old-dir/x", "old x");
        write_file(dir + "/untouched", "old untouched");
        // The entries cover the kinds the clean-up must tell apart: a new file, a name that
        // already exists, a new folder with a deeper one inside, and a new file within an old
        // folder.
        std::vector<ZipEntry> entries = {{"new.bin", "n"},          {"keep.txt", "archive keep"},
                                         {"sub/", "", "755"},       {"sub/deep/new2.bin", "n2"},
                                         {"old-dir/new3.bin", "n3"}};
        if (c.blocker) {
            mkdir((dir + "/blocker").c_str(), 0755);
            // Placed third, the entry that cannot be written has others before and after it, so
            // the failure comes with files already unpacked.
            entries.insert(entries.begin() + 2, ZipEntry("blocker", "b"));
        }
        if (c.link) {
            // The link is there before the unpacking and is not in the archive, so it causes the
            // refusal and yet must survive the clean-up.
            ASSERT_EQ(symlink("/etc/passwd", (dir + "/link").c_str()), 0);
        }
        ASSERT_TRUE(run_fixture({zip_job("/tmp/unpack.zip", entries)}));
        testing::internal::CaptureStdout();
        int r = update_unpack("/tmp/unpack.zip", dir.c_str(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, -1) << out;
        EXPECT_NE(out.find("what it left is removed"), std::string::npos) << out;

        // Lists what was there beforehand. The archive also names keep.txt, and for that file only
        // its presence is checked, while the contents of the other two old files are compared
        // below.
        std::vector<std::string> left, want = {"keep.txt", "old-dir", "old-dir/x", "untouched"};
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            left.push_back(e.path().lexically_relative(dir).string());
        if (c.blocker)
            want.push_back("blocker");
        if (c.link)
            want.push_back("link");
        // Directory iteration has no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(left.begin(), left.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(left, want);
        EXPECT_EQ(read_file(dir + "/old-dir/x"), "old x");
        EXPECT_EQ(read_file(dir + "/untouched"), "old untouched");
    }
    system(("rm -rf " + dir + " /tmp/unpack.zip").c_str());
}

TEST_F(Install, ReplacementConfigurationNeedsTheReceiversLayoutAndKeepsTheLastGoodCopy)
{
    struct Case {
        const char *name;
        std::string text;
        bool taken;
    };
    // Each refused text breaks one rule. The last has one junk line plus CONFIG_FILE_LINES - 1
    // good ones, so its count is right and only the missing colon can refuse it. The extra line in
    // the third has a colon, so only its count is wrong.
    const Case cases[] = {
        {"full layout", config_text("new"), true},
        {"too few lines", config_text("short", 10), false},
        {"one line too many", config_text("new") + "Extra:1\n", false},
        {"no colon on a line", "junk\n" + config_text("new", CONFIG_FILE_LINES - 1), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        write_file("/usrdata/update/NEW_ConfigFile.txt", c.text);
        testing::internal::CaptureStdout();
        int r = update_other();
        std::string out = testing::internal::GetCapturedStdout();
        // A refused file must leave both the configuration and its backup as they were, and an
        // accepted one must reach both.
        const std::string want = c.taken ? c.text : config_text("old");
        EXPECT_EQ(r, c.taken ? 1 : -1) << out;
        EXPECT_TRUE(read_file("/app/ConfigFile.txt") == want);
        EXPECT_TRUE(read_file("/app/ConfigFileBackup.txt") == want);
        // The _cp copy keeps its text in every case, even when the new configuration is taken.
        EXPECT_EQ(read_file("/app/ConfigFileBackup_cp.txt"), config_text("cp"));
        if (c.taken) {
            EXPECT_EQ(mode_of("/app/ConfigFile.txt"), 0644u);
        }
    }
}

TEST_F(Install, EndOfABluetoothUpdateCleansUpAndRestarts)
{
    write_file("/usrdata/update/left.bin", "x");
    // The fakes go in before the call, because update_over ends in a reboot. The checks after it
    // are EXPECTs, so a failed one still lets the test reach the uninstall at its end.
    PowerdownFake::get().install();
    EXPECT_TRUE(RunUntilHalted([] { update_over(); }));
    EXPECT_FALSE(file_exists("/usrdata/update/left.bin"));
    EXPECT_EQ(get_update_state(), UPDATE_STATE_OVER);
    EXPECT_EQ(PowerdownFake::get().calls_of("shell ").back(), "reboot");
    PowerdownFake::uninstall();
}

TEST_F(Install, StartUpBackupFillsBothFoldersAndCopiesTheTiltOffsetsOnlyWhenPresent)
{
    const std::string config = read_file(VINTO_SOURCE_DIR "/tests/core/config/golden_config.txt");
    write_file("/app/ConfigFile.txt", config);
    write_file("/app/shadow.txt", "identity");
    write_file("/usr/lib/libnavfuse.so", "fusion");
    write_file("/usr/lib/libquorp.so", "ppp");
    for (bool pole : {false, true}) {
        SCOPED_TRACE(pole);
        // Both targets are emptied in each round, so every file found afterwards was copied in
        // that round.
        system("rm -rf /usrdata/appback /backup/*");
        unlink("/app/Pole_XY.ini");
        if (pole)
            write_file("/app/Pole_XY.ini", "offsets");
        testing::internal::CaptureStdout();
        FirmwareBackup();
        // The text is not needed, but the capture has to be closed before the next one can start.
        testing::internal::GetCapturedStdout();
        for (const char *dir : {"/usrdata/appback/", "/backup/"}) {
            const std::string d = dir;
            EXPECT_EQ(read_file(d + "ConfigFile.txt"), config);
            EXPECT_EQ(read_file(d + "shadow.txt"), "identity");
            EXPECT_EQ(read_file(d + "vinto"), "old program");
            EXPECT_EQ(read_file(d + "libnavfuse.so"), "fusion");
            EXPECT_EQ(read_file(d + "libquorp.so"), "ppp");
            EXPECT_EQ(file_exists(d + "Pole_XY.ini"), pole);
        }
    }

    // A configuration that does not read whole (cut short here) never
    // replaces the copies a damaged file is repaired from; the rest is backed up.
    write_file("/app/ConfigFile.txt", config.substr(0, config.size() / 2));
    // The backup folders are not emptied this time. The new identity text shows that the second
    // backup really ran, while the configuration copies must still hold the full text from the
    // round before.
    write_file("/app/shadow.txt", "identity 2");
    testing::internal::CaptureStdout();
    FirmwareBackup();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("/app/ConfigFile.txt does not read whole"),
              std::string::npos);
    for (const char *dir : {"/usrdata/appback/", "/backup/"}) {
        const std::string d = dir;
        EXPECT_EQ(read_file(d + "ConfigFile.txt"), config);
        EXPECT_EQ(read_file(d + "shadow.txt"), "identity 2");
    }
}
