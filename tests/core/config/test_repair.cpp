// Start-up repair of the configuration files through the start-up path
// (repair, load, start-up backup), with the shell commands it runs recorded by
// stand-ins for cp, sed, sync and touch where they matter.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "core/device.h"
#include "plat_clock.h"
#include "update/update.h"

#include "../../support/full_app.h"
#include "config_fixture.h"

namespace {

const char *const log_path = "/mnt/commands.log";

// Each stand-in appends "name|arg|arg..." to the log and runs the real tool.
void install_stand_ins()
{
    mkdir("/mnt/bin", 0755);
    for (const char *tool : {"cp", "sed", "sync", "touch", "chmod"}) {
        std::string path = std::string("/mnt/bin/") + tool;
        // The script resets PATH before exec; with the changed PATH it would find itself again and
        // loop instead of reaching the real tool.
        write_file(path, "#!/bin/sh\n"
                         "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf '|%s' \"$a\"; done;"
                         " printf '\\n'; } >> /mnt/commands.log\n"
                         "PATH=/usr/bin:/bin exec \"$(basename \"$0\")\" \"$@\"\n");
        chmod(path.c_str(), 0755);
    }
    setenv("PATH", "/mnt/bin:/usr/bin:/bin", 1);
    unlink(log_path);
}

// Returns the commands logged since the last call, one string each in the order they ran, and
// deletes the log. A second call without new commands gives an empty list.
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

// A source of settings in the repair: its lines, and the places where its
// line does not read (past its end, or listed).
struct Copy {
    std::vector<std::string> lines;
    std::set<size_t> bad;
    bool reads(size_t i) const { return i < lines.size() && bad.count(i) == 0; }
};

// Works on its own copy and replaces the value of the first line that starts with key. The key is
// given with its colon, so it cannot match a longer name. If no line matches, the test is marked
// failed and the lines come back unchanged, which lets nested calls carry on.
std::vector<std::string> with(std::vector<std::string> lines, const std::string &key, const std::string &value)
{
    for (std::string &l : lines)
        if (l.compare(0, key.size(), key) == 0) {
            l = key + value;
            return lines;
        }
    ADD_FAILURE() << "no line " << key;
    return lines;
}

// n must not exceed the number of lines, since resize would pad the list with empty ones.
std::vector<std::string> first(std::vector<std::string> lines, size_t n)
{
    lines.resize(n);
    return lines;
}

std::string key_name(const std::string &line)
{
    // Without a colon find gives npos, and the whole line is returned.
    return line.substr(0, line.find(':'));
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
    // A missing shadow file is reported as empty, not as missing, because the check creates it;
    // the commands below show the touch and the two syncs.
    EXPECT_EQ(check_shadow_file(), FILE_EMPTY);
    EXPECT_EQ(commands(), (std::vector<std::string>{"touch|/app/shadow.txt", "sync", "sync"}));
    write_file(SHADOW_FILE_PATH, "SerialNumber:1\r\n");
    EXPECT_EQ(check_shadow_file(), FILE_NORMAL);
    EXPECT_TRUE(commands().empty());
}

TEST_F(ConfigFileTest, StartUpRepairKeepsWhatReadsAndTakesTheRestFromTheNewestCopy)
{
    const std::vector<std::string> factory = split_lines(golden_text());
    // What the last start backed up, and the file saved since.
    const std::vector<std::string> user =
        with(with(with(with(factory, "MaskAngle:", "15"), "InsRTKRod:", "2015"), "RtkFixMode:", "1"), "GPSEnable:", "1");
    // BDEnable 1 and StationID NEWER are in neither user copy, so they can survive only from the
    // current file.
    const std::vector<std::string> saved = with(with(user, "BDEnable:", "1"), "StationID:", "NEWER");
    // Differs from the first user copy in the rod alone: 2015 or 2016 in force tells which of the
    // two was used.
    const std::vector<std::string> older_user = with(user, "InsRTKRod:", "2016");
    // Keeps indices 0 to 198; the line at index 199 is the first one lost.
    const std::vector<std::string> cut = first(saved, 199);
    const std::string cut_mid = join_lines(cut) + saved[199].substr(0, saved[199].size() / 2);
    // 308 lines against the 324 of the full factory text, so it shows whether the repair rewrote
    // this file.
    const std::string factory_first = join_lines(first(factory, 308));

    struct Case {
        const char *name;
        const char *current; // nullptr: no file
        Copy cur;            // what of it reads
        // The two user copies; nullptr means that the copy does not exist.
        const std::vector<std::string> *appback, *backup;
        size_t appback_reads; // lines of the first copy that read
    };
    std::vector<std::string> misspelt_lines = saved;
    // The value on the misspelt line is 15, the same as in the user copy. Without a user copy
    // 22007 is expected, which proves that the 15 is not picked up from a line whose key is wrong.
    misspelt_lines[21] = "MaskAngel:15";
    const std::string misspelt = join_lines(misspelt_lines);
    const std::string cut_end = join_lines(cut);
    const Case cases[] = {
        {"misspelt key, user copy", misspelt.c_str(), {misspelt_lines, {21}}, &user, &user, 324},
        {"misspelt key, no user copy", misspelt.c_str(), {misspelt_lines, {21}}, nullptr, nullptr, 0},
        {"cut at a line end, user copy", cut_end.c_str(), {cut, {}}, &user, &user, 324},
        {"cut at a line end, no user copy", cut_end.c_str(), {cut, {}}, nullptr, nullptr, 0},
        {"cut inside a line, user copy", cut_mid.c_str(), {cut, {}}, &user, &user, 324},
        {"cut inside a line, no user copy", cut_mid.c_str(), {cut, {}}, nullptr, nullptr, 0},
        {"empty, user copy", "", {{}, {}}, &user, &user, 324},
        {"empty, no user copy", "", {{}, {}}, nullptr, nullptr, 0},
        {"missing, user copy", nullptr, {{}, {}}, &user, &user, 324},
        {"missing, no user copy", nullptr, {{}, {}}, nullptr, nullptr, 0},
        {"first user copy cut short: the second serves", cut_end.c_str(), {cut, {}}, &user, &older_user, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot_Clear();
        // Cleared so that no setting loaded by the previous case can pass for one loaded in this
        // case.
        memset(OrvaneConfig.para, 0, sizeof(ReceiverConfig));
        plat_clock_set_virtual(1);
        write_matching_identity();
        write_file(CONFIG_BACKUP_FILE1_PATH, factory_first);
        write_file(CONFIG_BACKUP_FILE2_PATH, golden_text());
        mkdir("/usrdata/appback", 0755);
        const char *appback = "/usrdata/appback/ConfigFile.txt", *backup = "/backup/ConfigFile.txt";
        if (c.appback)
            write_file(appback, join_lines(first(*c.appback, c.appback_reads)));
        if (c.backup)
            write_file(backup, join_lines(*c.backup));
        if (c.current)
            write_file(CONFIG_FILE_PATH, c.current);

        // What the repair must give, place by place: the file's own line where
        // it reads, else the first copy's that reads there.
        std::vector<Copy> sources;
        std::vector<std::string> names;
        if (c.appback) {
            sources.push_back({first(*c.appback, c.appback_reads), {}});
            names.push_back(appback);
        }
        if (c.backup) {
            sources.push_back({*c.backup, {}});
            names.push_back(backup);
        }
        // The factory text has all the lines, so a source is found for each place and the search
        // below needs no bound.
        sources.push_back({factory, {}});
        names.push_back(CONFIG_BACKUP_FILE2_PATH);
        const bool rebuilt = c.current == nullptr || c.current[0] == '\0';
        std::vector<std::string> want(factory.size());
        // For each source, the keys of the lines it has to supply, in file order; compared with
        // the console output further down.
        std::vector<std::vector<std::string>> given(sources.size());
        for (size_t i = 0; i < want.size(); i++) {
            if (c.cur.reads(i)) {
                want[i] = c.cur.lines[i];
                continue;
            }
            // In the last case the file reads up to index 198 and the first copy up to 99. From
            // index 199 on the search passes the first copy and stops at the second, so the first
            // supplies nothing.
            size_t k = 0;
            while (!sources[k].reads(i))
                k++;
            want[i] = sources[k].lines[i];
            if (i != 14 && i != 15)
                given[k].push_back(key_name(want[i]));
        }
        if (rebuilt)
            want[307] = "Update:2";

        // The three calls must keep this order: the load needs the repaired settings, and the
        // backup must copy the file after its repair, not the damaged one.
        testing::internal::CaptureStdout();
        EXPECT_EQ(check_Config_file(), 0);
        ASSERT_EQ(ReadOrvaneConfigPara(&OrvaneConfig), 0);
        FirmwareBackup();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(read_file(CONFIG_FILE_PATH), join_lines(want));
        // The console names what came from where.
        for (size_t k = 0; k < sources.size(); k++) {
            size_t at = out.find("configuration file: from " + names[k] + ": ");
            // A source that supplied nothing must not be named. With the misspelt key and a user
            // copy, the first copy gives MaskAngle and the other two sources stay silent.
            if (given[k].empty()) {
                EXPECT_EQ(at, std::string::npos) << names[k] << "\n" << out;
                continue;
            }
            ASSERT_NE(at, std::string::npos) << names[k] << "\n" << out;
            const std::string said = out.substr(at, out.find('\n', at) - at);
            // The first and last key are looked for on the line of that source; what stands
            // between them is not checked.
            EXPECT_NE(said.find(given[k].front()), std::string::npos) << said;
            EXPECT_NE(said.find(given[k].back()), std::string::npos) << said;
        }
        // The settings in force.
        const ReceiverConfig &got = *OrvaneConfig.para;
        const bool user_copy = c.appback != nullptr;
        // Index 306 is the rod's line. The misspelt file still has it, the cut ones do not.
        const bool rod_kept = c.cur.reads(306);
        // A kept line gives 2015 and no user copy gives the factory's 307007. Otherwise the first
        // copy gives 2015 if it reaches beyond index 306; with 100 lines it does not, and the
        // second gives 2016.
        EXPECT_EQ(got.InsRTK.InsRTKCenterRod,
                  rod_kept ? 2015u : !user_copy ? 307007u : c.appback_reads > 306 ? 2015u : 2016u);
        EXPECT_EQ(got.RtkFixMode, rod_kept || user_copy ? 1 : 124);
        EXPECT_EQ(got.MaskAngle, c.cur.reads(21) || user_copy ? 15u : 22007u);
        // Both user copies hold the factory value 25 here, so a lost line gives 25 with or without
        // them.
        EXPECT_EQ(got.BDEnable, c.cur.reads(24) ? 1 : 25);
        EXPECT_EQ(got.Update_Enable, rebuilt ? 2 : 108);
        // A file rebuilt whole also restores the factory copy, as the repair
        // of an empty file always did.
        EXPECT_EQ(read_file(CONFIG_BACKUP_FILE1_PATH), rebuilt ? golden_text() : factory_first);
        // The start-up backup now holds the repaired file: never less than a
        // copy held before.
        EXPECT_EQ(read_file(appback), read_file(CONFIG_FILE_PATH));
        EXPECT_EQ(read_file(backup), read_file(CONFIG_FILE_PATH));
        plat_clock_set_virtual(0);
    }
}

TEST_F(ConfigFileTest, RepairThatCannotBeWrittenIsLoadedAndNeverBackedUp)
{
    // Differs from the factory text in the rod alone, so 2015 in force can come only from a user
    // copy.
    const std::vector<std::string> user = with(split_lines(golden_text()), "InsRTKRod:", "2015");
    plat_clock_set_virtual(1);
    mkdir("/usrdata/appback", 0755);
    write_file("/usrdata/appback/ConfigFile.txt", join_lines(user));
    write_file("/backup/ConfigFile.txt", join_lines(user));
    FullApp app;
    ASSERT_TRUE(app.mounted());
    write_matching_identity();
    write_file(CONFIG_BACKUP_FILE1_PATH, golden_text());
    write_file(CONFIG_BACKUP_FILE2_PATH, golden_text());
    const std::string cut = join_lines(first(split_lines(golden_text()), 200));
    // The cut file is put in place after the other files; from here on the repair has to meet the
    // lack of space that the console text below names.
    ASSERT_TRUE(app.holding(CONFIG_FILE_PATH, cut));

    testing::internal::CaptureStdout();
    check_Config_file();
    // The load succeeds although the file on disk is still cut, so the repaired settings have to
    // reach it by another way than that file.
    ASSERT_EQ(ReadOrvaneConfigPara(&OrvaneConfig), 0);
    FirmwareBackup();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("configuration file repair not written (No space left on device)"), std::string::npos) << out;
    // The backup judges the file on disk, not the settings in force. Without this refusal the 200
    // lines would replace both whole user copies.
    EXPECT_NE(out.find("start-up backup: /app/ConfigFile.txt does not read whole"), std::string::npos) << out;
    // The settings in force are the repaired ones; the cut file stays as it
    // was and reaches neither copy.
    EXPECT_EQ(OrvaneConfig.para->InsRTK.InsRTKCenterRod, 2015u);
    EXPECT_EQ(OrvaneConfig.para->RtkFixMode, 124);
    EXPECT_EQ(read_file(CONFIG_FILE_PATH), cut);
    EXPECT_EQ(read_file("/usrdata/appback/ConfigFile.txt"), join_lines(user));
    EXPECT_EQ(read_file("/backup/ConfigFile.txt"), join_lines(user));
    plat_clock_set_virtual(0);
}

TEST_F(ConfigFileTest, WholeFilesAreLeftAlone)
{
    const std::string golden = golden_text();
    const std::string older_backup = join_lines(first(split_lines(golden), 308));
    std::vector<std::string> edited = split_lines(golden);
    edited.insert(edited.begin() + 60, edited[60]);
    const std::string twice = join_lines(edited);
    edited = split_lines(golden);
    std::swap(edited[21], edited[22]);
    const std::string swapped = join_lines(edited);
    // Expected when the second backup is missing: it is copied from the first and synced twice.
    // The other cases expect no command at all.
    const std::vector<std::string> make_cp = {
        "cp|/app/ConfigFileBackup.txt|/app/ConfigFileBackup_cp.txt|-rf", "sync", "sync"};
    struct Case {
        const char *name;
        std::string config;
        bool has_cp;
        std::vector<std::string> cmds;
    };
    const Case cases[] = {
        {"whole, second backup made from the first", golden, false, make_cp},
        {"whole", golden, true, {}},
        {"ending at line 308", older_backup, true, {}},
        {"a line written twice", twice, true, {}},
        {"two lines out of place", swapped, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot_Clear();
        // Comes after the clearing, and also deletes the log, so each case sees its own commands
        // alone.
        install_stand_ins();
        write_file(CONFIG_BACKUP_FILE1_PATH, older_backup);
        if (c.has_cp)
            write_file(CONFIG_BACKUP_FILE2_PATH, golden);
        write_file(CONFIG_FILE_PATH, c.config);
        testing::internal::CaptureStdout();
        EXPECT_EQ(check_Config_file(), 0);
        // A file that needs no repair leaves the console silent.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(commands(), c.cmds);
        EXPECT_EQ(read_file(CONFIG_FILE_PATH), c.config);
        // The first backup stays at its 308 lines, even where the second one holds the full text.
        EXPECT_EQ(read_file(CONFIG_BACKUP_FILE1_PATH), older_backup);
    }
}

// Each line must read as its kind; a damage costs only that line.
TEST_F(ConfigFileTest, EveryLineIsCheckedAsTheReaderReadsIt)
{
    const std::vector<std::string> golden = split_lines(golden_text());
    struct Case {
        size_t line; // 1-based; 0: the text as given in whole
        const char *text;
        bool reads;
    };
    const Case cases[] = {
        {6, "MAC:zz:b1:bc:c7:d2:dd", false},
        {7, "IP:7.8.9", false},
        {22, "MaskAngel:22007", false},
        {22, "MaskAngle:", false},
        {28, "StationlD:T28-abcdefghijk", false},
        {28, "StationID:", true},
        {29, "StationPos-LG:west", false},
        {30, "StationPos-LGD:", false},
        {15, "anything at all: reserved", true},
        {74, "COM1-Baudrate:74007", true}, // the second port's line with the first one's number
        {76, "COM2-DS-EN:on", false},
        {44, "COM1-DS-NMEA:,1132,11x3,", false},
        {44, "COM1-DS-NMEA:,", true},
        {44, "COM1-DS-NMEA,1132,", false},
        {310, "RTKdeadreckon:", true}, // key without a number: its default
        {310, "RTKdeadreckon:x", false},
        {324, "RtkFixMode:1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + ": " + c.text);
        std::vector<std::string> lines = golden;
        // The table counts lines from 1, the vector from 0.
        lines[c.line - 1] = c.text;
        const std::string text = join_lines(lines);
        EXPECT_EQ(config_text_reads_whole(text.data(), text.size()), c.reads ? 1 : 0);
    }
    const std::string whole = join_lines(golden);
    std::vector<std::string> no315 = golden;
    no315.erase(no315.begin() + 314);
    // 308 lines is the shortest whole file here and 307 is too short. Taking two characters off
    // the end removes the last CR LF; the value is complete, but the line still does not count.
    const struct {
        const char *name;
        std::string text;
        bool reads;
    } files[] = {
        {"whole", whole, true},
        {"ending at line 308", join_lines(first(golden, 308)), true},
        {"ending at line 307", join_lines(first(golden, 307)), false},
        {"a line of the tail missing before others", join_lines(no315), false},
        {"the last line without its line end", whole.substr(0, whole.size() - 2), false},
        {"empty", "", false},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(config_text_reads_whole(f.text.data(), f.text.size()), f.reads ? 1 : 0);
    }
    // The files a simulated unit starts with need no repair.
    for (const char *shipped : {"/sim/config/rover.txt", "/sim/config/base.txt"})
        EXPECT_EQ(config_file_reads_whole((std::string(VINTO_SOURCE_DIR) + shipped).c_str()), 1) << shipped;
}

TEST_F(ConfigFileTest, UpdateMarkerClearedThenRestart)
{
    ScratchRoot_Clear();
    install_stand_ins();
    // reboot only records itself.
    write_file("/mnt/bin/reboot", "#!/bin/sh\necho reboot >> /mnt/commands.log\n");
    // Without the execute bit the shell would skip this script and look for a reboot further along
    // PATH.
    chmod("/mnt/bin/reboot", 0755);
    std::vector<std::string> lines = split_lines(golden_text());
    lines[307] = "Update:1";
    write_file(CONFIG_FILE_PATH, join_lines(lines));

    // The function does not come back, so it runs in a child process, which inherits the changed
    // PATH and writes to the same log.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DevTypeNum = TOVIK_DEV; // no Bluetooth module set-up on this family
        plat_clock_set_virtual(1);
        update_config_file();
    }
    // It never returns: wait for the restart, then end it.
    bool rebooted = false;
    // Waits for at most 500 times 10 ms, five seconds. The log is read directly, since commands()
    // would delete it before the final comparison.
    for (int i = 0; i < 500 && !rebooted; i++) {
        usleep(10 * 1000);
        rebooted = read_file(log_path).find("reboot") != std::string::npos;
    }
    int status = 0;
    // With WNOHANG, 0 means that the child is still running; its process id would mean that it has
    // ended.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "update_config_file returned";
    kill(child, SIGKILL);
    // Waits for the killed child, so it does not remain as a zombie and can no longer touch the
    // files read below.
    waitpid(child, &status, 0);
    ASSERT_TRUE(rebooted);
    // The order matters as much as the content: the marker is cleared and synced before the
    // restart, otherwise the unit could start again with Update:1.
    EXPECT_EQ(commands(), (std::vector<std::string>{"sync", "sync", "sed|-i|308c Update:0|/app/ConfigFile.txt",
                                                    "sync", "sync", "reboot"}));
    // sed writes the line it changes with a plain line feed.
    lines[307] = "Update:0";
    std::string want = join_lines(lines);
    // The text searched for is 10 characters long, 8 and the CR LF; the other lines keep their CR
    // LF.
    want.replace(want.find("Update:0\r\n"), 10, "Update:0\n");
    EXPECT_EQ(read_file(CONFIG_FILE_PATH), want);
}
