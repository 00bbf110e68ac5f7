// Start-up repair of the configuration files, with the shell commands it runs
// recorded by stand-ins for cp, sed, sync and touch.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/device.h"
#include "plat_clock.h"

#include "config_fixture.h"

namespace {

const char *const log_path = "/mnt/commands.log";

// Each stand-in appends "name|arg|arg..." to the log and runs the real tool.
void install_stand_ins()
{
    mkdir("/mnt/bin", 0755);
    for (const char *tool : {"cp", "sed", "sync", "touch", "chmod"}) {
        std::string path = std::string("/mnt/bin/") + tool;
        write_file(path, "#!/bin/sh\n"
                         "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf '|%s' \"$a\"; done;"
                         " printf '\\n'; } >> /mnt/commands.log\n"
                         "PATH=/usr/bin:/bin exec \"$(basename \"$0\")\" \"$@\"\n");
        chmod(path.c_str(), 0755);
    }
    setenv("PATH", "/mnt/bin:/usr/bin:/bin", 1);
    unlink(log_path);
}

std::vector<std::string> commands()
{
    std::vector<std::string> v;
    std::istringstream in(read_file(log_path));
    std::string line;
    while (std::getline(in, line))
        v.push_back(line);
    unlink(log_path);
    return v;
}

const std::vector<std::string> replace_by_backup = {
    "cp|/app/ConfigFileBackup_cp.txt|/app/ConfigFile.txt|-rf",
    "cp|/app/ConfigFileBackup_cp.txt|/app/ConfigFileBackup.txt|-rf",
    "sync",
    "sync",
    "sed|-i|308c Update:2|/app/ConfigFile.txt",
    "sync",
    "sync",
};

std::string first_lines(const std::string &text, size_t n)
{
    auto lines = split_lines(text);
    lines.resize(std::min(n, lines.size()));
    return join_lines(lines);
}

} // namespace

TEST_F(ConfigFileTest, FileStates)
{
    EXPECT_EQ(check_file_exist("/app/none"), FILE_NOT_EXIST);
    EXPECT_EQ(check_file_exist(nullptr), FILE_NOT_EXIST);
    write_file("/app/empty", "");
    EXPECT_EQ(check_file_exist("/app/empty"), FILE_EMPTY);
    write_file("/app/some", "x");
    EXPECT_EQ(check_file_exist("/app/some"), FILE_NORMAL);

    install_stand_ins();
    EXPECT_EQ(check_shadow_file(), FILE_EMPTY);
    EXPECT_EQ(commands(), (std::vector<std::string>{"touch|/app/shadow.txt", "sync", "sync"}));
    write_file(SHADOW_FILE_PATH, "SerialNumber:1\r\n");
    EXPECT_EQ(check_shadow_file(), FILE_NORMAL);
    EXPECT_TRUE(commands().empty());
}

TEST_F(ConfigFileTest, RepairAtStart)
{
    const std::string golden = golden_text();
    const std::string older_backup = first_lines(golden, 308);
    std::vector<std::string> marked = split_lines(golden);
    marked[307] = "Update:2";
    // sed writes the line it changes with a plain line feed.
    std::string repaired = join_lines(marked);
    repaired.replace(repaired.find("Update:2\r\n"), 10, "Update:2\n");

    struct Case {
        const char *name;
        const char *config; // nullptr: no file
        bool has_cp;
        std::vector<std::string> cmds;
        std::string config_after; // "-" for no file
        std::string backup_after;
    };
    const std::string cut200 = first_lines(golden, 200);
    const std::string cut308 = older_backup;
    std::vector<std::string> edited = split_lines(golden);
    edited.insert(edited.begin() + 60, edited[60]);
    const std::string twice = join_lines(edited);
    edited = split_lines(golden);
    edited.erase(edited.begin() + 314);
    const std::string no_tail_key = join_lines(edited);
    edited = split_lines(golden);
    edited[9] = edited[10]; // HttpPort gone, 324 lines all the same
    const std::string no_port = join_lines(edited);
    const std::vector<std::string> make_cp = {
        "cp|/app/ConfigFileBackup.txt|/app/ConfigFileBackup_cp.txt|-rf", "sync", "sync"};
    const Case cases[] = {
        {"second backup missing", golden.c_str(), false, make_cp, golden, older_backup},
        {"file empty", "", true, replace_by_backup, repaired, golden},
        {"file cut to 200 lines", cut200.c_str(), true, replace_by_backup, repaired, golden},
        {"file of 308 lines is whole", cut308.c_str(), true, {}, cut308, older_backup},
        {"file whole", golden.c_str(), true, {}, golden, older_backup},
        {"file missing is left to the reader", nullptr, true, {}, "-", older_backup},
        {"a line written twice is no damage", twice.c_str(), true, {}, twice, older_backup},
        {"lines of newer settings missing are no damage", no_tail_key.c_str(), true, {}, no_tail_key,
         older_backup},
        {"a setting every file holds missing", no_port.c_str(), true, replace_by_backup, repaired, golden},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot_Clear();
        install_stand_ins();
        write_file(CONFIG_BACKUP_FILE1_PATH, older_backup);
        if (c.has_cp)
            write_file(CONFIG_BACKUP_FILE2_PATH, golden);
        if (c.config)
            write_file(CONFIG_FILE_PATH, c.config);
        EXPECT_EQ(check_Config_file(), 0);
        EXPECT_EQ(commands(), c.cmds);
        if (c.config_after == "-")
            EXPECT_FALSE(file_exists(CONFIG_FILE_PATH));
        else
            EXPECT_EQ(read_file(CONFIG_FILE_PATH), c.config_after);
        EXPECT_EQ(read_file(CONFIG_BACKUP_FILE1_PATH), c.backup_after);
    }

    // The repaired file loads with the marker and every setting of the backup.
    ScratchRoot_Clear();
    write_file(CONFIG_FILE_PATH, repaired);
    write_matching_identity();
    ASSERT_EQ(ReadOrvaneConfigPara(&OrvaneConfig), 0);
    ReceiverConfig want;
    golden_record(want);
    want.Update_Enable = 2;
    EXPECT_SAME_RECORD(want, *OrvaneConfig.para);
}

TEST_F(ConfigFileTest, UpdateMarkerClearedThenRestart)
{
    ScratchRoot_Clear();
    install_stand_ins();
    // reboot only records itself.
    write_file("/mnt/bin/reboot", "#!/bin/sh\necho reboot >> /mnt/commands.log\n");
    chmod("/mnt/bin/reboot", 0755);
    std::vector<std::string> lines = split_lines(golden_text());
    lines[307] = "Update:1";
    write_file(CONFIG_FILE_PATH, join_lines(lines));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DevTypeNum = TOVIK_DEV; // no Bluetooth module set-up on this family
        plat_clock_set_virtual(1);
        update_config_file();
    }
    // It never returns: wait for the restart, then end it.
    bool rebooted = false;
    for (int i = 0; i < 500 && !rebooted; i++) {
        usleep(10 * 1000);
        rebooted = read_file(log_path).find("reboot") != std::string::npos;
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "update_config_file returned";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ASSERT_TRUE(rebooted);
    EXPECT_EQ(commands(), (std::vector<std::string>{"sync", "sync", "sed|-i|308c Update:0|/app/ConfigFile.txt",
                                                    "sync", "sync", "reboot"}));
    // sed writes the line it changes with a plain line feed.
    lines[307] = "Update:0";
    std::string want = join_lines(lines);
    want.replace(want.find("Update:0\r\n"), 10, "Update:0\n");
    EXPECT_EQ(read_file(CONFIG_FILE_PATH), want);
}
