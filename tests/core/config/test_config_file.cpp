// The configuration file against a golden file made from the file format (see
// make_golden.py): byte-exact writing, member-exact reading, the edge cases of
// damaged and older files, the identity file, and saves that fail or die.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "config_fixture.h"
#include "core/uart.h"

namespace {

// Loads the file at CONFIG_FILE_PATH into the shared record. The tests below expect 0 for a file
// that was read and -1 when it is missing.
int load()
{
    return ReadOrvaneConfigPara(&OrvaneConfig);
}

} // namespace

TEST_F(ConfigFileTest, GoldenFileLoadsMemberByMember)
{
    write_file(CONFIG_FILE_PATH, golden_text());
    write_matching_identity();
    ASSERT_EQ(load(), 0);
    ReceiverConfig want;
    golden_record(want);
    // The comparison covers every byte, padding included. It works because SetUp zeroes the shared
    // record and golden_record zeroes its own before filling it.
    EXPECT_SAME_RECORD(want, *OrvaneConfig.para);
    EXPECT_STREQ(OrvaneConfig.para->SWVersion, "V1.1.8");
    // This value lies above 2147483647, so a reader limited to signed 32-bit numbers would fail
    // here.
    EXPECT_EQ(OrvaneConfig.para->HttpPort, 4000000000u);
    EXPECT_EQ(OrvaneConfig.para->COM[0].COMDSPara.EPH[14].MsgID, 1155); // a full group
}

TEST_F(ConfigFileTest, RecordWritesGoldenFile)
{
    // A load first, so that the reserved lines are those of the golden file.
    const std::string golden = golden_text();
    write_file(CONFIG_FILE_PATH, golden);
    write_matching_identity();
    ASSERT_EQ(load(), 0);

    // The loaded values are replaced by the independently built record, so the writer is checked
    // by itself and a reading error cannot cancel out a writing error.
    golden_record(*OrvaneConfig.para);
    ASSERT_EQ(WriteOrvaneConfigPara(&OrvaneConfig), 0);
    const std::string written = read_file(CONFIG_FILE_PATH);
    EXPECT_EQ(written, golden);
    // Names the first differing line, which is easier to use than two whole files in the failure
    // text. If one text is merely longer, no line is named and only the comparison above reports
    // it.
    if (written != golden) {
        auto a = split_lines(written), b = split_lines(golden);
        for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
            if (a[i] != b[i]) {
                ADD_FAILURE() << "line " << i + 1 << ":\n  wrote " << a[i] << "\n  want  " << b[i];
                break;
            }
    }

    // Shorter texts: the file holds exactly its 324 lines, nothing of the old tail.
    set_text(OrvaneConfig.para->RecConf[1].RecFolderName, 17, "");
    // The sizes passed here and above include the terminating zero. set_text clears the whole
    // field first, so nothing of the longer golden text remains.
    set_text(OrvaneConfig.para->MailAlarm.Mail2Usr3, 65, "x");
    ASSERT_EQ(WriteOrvaneConfigPara(&OrvaneConfig), 0);
    auto lines = split_lines(read_file(CONFIG_FILE_PATH));
    ASSERT_EQ(lines.size(), 324u);
    EXPECT_EQ(lines[223], "REC2-RecFolderName:");
    EXPECT_EQ(lines[263], "MailService-Mail2Usr3:x");
    EXPECT_EQ(lines[323], "RtkFixMode:124");
    // The .new file must not be left behind after a successful save.
    EXPECT_FALSE(file_exists(CONFIG_FILE_PATH ".new"));
}

// Each case changes some golden lines, loads the result and states only how the record should
// differ from the golden one. A new case therefore needs just its edit and its effect.
TEST_F(ConfigFileTest, DamagedAndOlderFiles)
{
    struct Case {
        const char *name;
        std::function<void(std::vector<std::string> &)> edit; // applied to the golden lines
        const char *hw;                                        // hardware code of the identity file
        std::function<void(ReceiverConfig &)> expect;          // applied to the golden record
    };
    // What a load gives when the lines after 308 do not exist: everything from Relay_Enable
    // through RtkFixMode is cleared, then the defaults are put in. The + 1 takes in RtkFixMode
    // itself, a single byte. RTKdeadreckon is left to the cases, because its default depends on
    // the hardware code, and Update_Enable is 2 because those cases write "Update:2" as their last
    // line.
    auto older = [](ReceiverConfig &c) {
        memset(&c.Relay_Enable, 0, offsetof(ReceiverConfig, RtkFixMode) + 1 - offsetof(ReceiverConfig, Relay_Enable));
        c.PPP_para = {0, 0, 0};
        c.BoardPPP.Board_PPP_coord_sys = 1;
        c.BoardPPP.Board_PPP_source = 1;
        c.BoardPPP.Board_PPP_to_rtk_time = 20;
        c.RtkFixMode = 2;
        c.Update_Enable = 2;
    };
    // Longer than the 33-byte user name field, which keeps 32 characters and the terminating zero.
    const std::string long_user(40, 'u');
    const Case cases[] = {
        {"a 308-line file, board without dead reckoning",
         [](auto &l) { l.resize(308); l[307] = "Update:2"; }, "AB-Q64",
         [&](ReceiverConfig &c) { older(c); set_text(c.HWVersion, 9, "AB-Q64"); c.RTKdeadreckon = 0; }},
        {"a 308-line file, any other board",
         [](auto &l) { l.resize(308); l[307] = "Update:2"; }, "AB-Q71",
         [&](ReceiverConfig &c) { older(c); set_text(c.HWVersion, 9, "AB-Q71"); c.RTKdeadreckon = 1; }},
        {"numeric lines with a wrong key keep 0, also where a default exists",
         [](auto &l) { l[17] = "WorkMod:18"; l[312] = "Board_PPP_coordsys:5"; l[6] = "IP 7.8.9.10"; }, nullptr,
         [](ReceiverConfig &c) {
             c.WorkMode = 0;
             c.BoardPPP.Board_PPP_coord_sys = 0;
             memset(c.IP, 0, sizeof(c.IP));
         }},
        {"a first-port prefix inside the second port's block",
         [](auto &l) { l[73] = "COM1-Baudrate:115200"; l[75] = "COM1-DS-EN:1"; }, nullptr,
         [](ReceiverConfig &c) { c.COM[1].Baudrate = 115200; c.COM[1].COMDSPara.Switch.Enable = 1; }},
        {"a 40-character NTRIP user loads as its first 32",
         [&](auto &l) { l[182] = "NRPC-UN:" + long_user; }, nullptr,
         [&](ReceiverConfig &c) { set_text(c.NtripClientUsr.UserName, 33, long_user.c_str()); }},
        {"a text is taken after the key's place whatever the key says",
         [](auto &l) { l[27] = "XXXXXXXXXXST-01"; l[2] = "SWVersion:V9.9.9.99"; }, nullptr,
         [](ReceiverConfig &c) { set_text(c.StationID, 16, "ST-01"); }},
        {"line 310 with its key and no number takes the default, with a letter 0",
         [](auto &l) { l[309] = "RTKdeadreckon:"; l[310] = "Typec_usb_com:x"; }, nullptr,
         [](ReceiverConfig &c) { c.RTKdeadreckon = 1; c.Typec_usb_com = 0; }},
        {"a long reserved line does not empty the data-stream groups",
         [](auto &l) { l[14] = std::string(600, 'r'); }, nullptr, [](ReceiverConfig &) {}},
        {"a line over 1023 characters does not shift the lines after it",
         [](auto &l) { l[15] = std::string(1500, 's'); l[16] = "WorkSpeed:" + std::string(1200, '7'); },
         nullptr, [](ReceiverConfig &c) { c.WorkSpeed = 0xFFFFFFFFu; }},
        {"a character line without its character keeps 0",
         [](auto &l) { l[29] = "StationPos-LGD:"; }, nullptr,
         [](ReceiverConfig &c) { c.StationPos.LonDirection = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = split_lines(golden_text());
        c.edit(lines);
        write_file(CONFIG_FILE_PATH, join_lines(lines));
        // The hardware code has to go into the identity file, because a non-empty one overrides
        // the first two lines of the configuration file.
        if (c.hw)
            write_file(SHADOW_FILE_PATH, std::string("SerialNumber:T1-abcdefghijk\r\nHWVersion:") + c.hw + "\r\n");
        else
            write_matching_identity();
        // The shared record is not cleared between cases, so a member that the load failed to set
        // would still hold the previous case's value and show up in the comparison.
        ASSERT_EQ(load(), 0);
        ReceiverConfig want;
        golden_record(want);
        c.expect(want);
        EXPECT_SAME_RECORD(want, *OrvaneConfig.para);
    }
}

// Here the lines keep their text but move away from their usual numbers. A moved line must still
// reach its own member, and a lost line must cost that member alone.
TEST_F(ConfigFileTest, LinesOutOfPlaceAreFoundByTheirKeys)
{
    struct Case {
        const char *name;
        std::function<void(std::vector<std::string> &)> edit; // applied to the golden lines
        std::function<void(ReceiverConfig &)> expect;          // applied to the golden record
    };
    const Case cases[] = {
        {"a line written twice", [](auto &l) { l.insert(l.begin() + 49, l[49]); }, [](ReceiverConfig &) {}},
        {"a line missing costs only its own setting", [](auto &l) { l.erase(l.begin() + 9); },
         [](ReceiverConfig &c) { c.HttpPort = 0; }},
        {"one line twice and another missing",
         [](auto &l) {
             l.erase(l.begin() + 240); // FtpPush1-ServerPort
             l.insert(l.begin() + 120, l[120]);
         },
         [](ReceiverConfig &c) { c.FtpPush[0].ServerPort = 0; }},
        {"two lines swapped", [](auto &l) { std::swap(l[17], l[300]); }, [](ReceiverConfig &) {}},
        {"a text line missing empties only its text", [](auto &l) { l.erase(l.begin() + 27); },
         [](ReceiverConfig &c) { memset(c.StationID, 0, sizeof(c.StationID)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = split_lines(golden_text());
        c.edit(lines);
        write_file(CONFIG_FILE_PATH, join_lines(lines));
        write_matching_identity();
        // Keeps what the reader prints about the moved lines out of the test output. The text is
        // dropped, as only the record matters here.
        testing::internal::CaptureStdout();
        ASSERT_EQ(load(), 0);
        testing::internal::GetCapturedStdout();
        ReceiverConfig want;
        golden_record(want);
        c.expect(want);
        EXPECT_SAME_RECORD(want, *OrvaneConfig.para);
    }
}

// A save after loading a short file brings it up to the full 324 lines, with the defaults chosen
// at load written out as ordinary settings.
TEST_F(ConfigFileTest, OlderFileSavesAllLines)
{
    std::vector<std::string> lines = split_lines(golden_text());
    lines.resize(308);
    write_file(CONFIG_FILE_PATH, join_lines(lines));
    write_matching_identity();
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(WriteOrvaneConfigPara(&OrvaneConfig), 0);
    auto saved = split_lines(read_file(CONFIG_FILE_PATH));
    ASSERT_EQ(saved.size(), 324u);
    // The matching identity carries T2-abcde, a code that gets dead reckoning by default, hence 1
    // and not 0.
    EXPECT_EQ(saved[309], "RTKdeadreckon:1");
    EXPECT_EQ(saved[312], "Board_PPP_coord_sys:1");
    EXPECT_EQ(saved[314], "Board_PPP_to_rtk_time:20");
    EXPECT_EQ(saved[323], "RtkFixMode:2");
}

TEST_F(ConfigFileTest, IdentityFile)
{
    write_file(CONFIG_FILE_PATH, golden_text());

    // A non-empty identity file overrides lines 1 and 2.
    write_file(SHADOW_FILE_PATH, "SerialNumber:SN0000042\r\nHWVersion:HW-7\r\n");
    ASSERT_EQ(load(), 0);
    EXPECT_STREQ(OrvaneConfig.para->SerialNum, "SN0000042");
    EXPECT_STREQ(OrvaneConfig.para->HWVersion, "HW-7");

    // An over-long first line is cut and does not move the second.
    write_file(SHADOW_FILE_PATH, "SerialNumber:" + std::string(300, '9') + "\r\nHWVersion:HW-8\r\n");
    ASSERT_EQ(load(), 0);
    // The serial number field has 15 bytes, so 14 of the 300 digits fit before the terminating
    // zero.
    EXPECT_EQ(std::string(OrvaneConfig.para->SerialNum), std::string(14, '9'));
    EXPECT_STREQ(OrvaneConfig.para->HWVersion, "HW-8");

    // An empty (or missing) one is written from lines 1 and 2 and made read-only.
    for (bool missing : {false, true}) {
        // The load in the empty case leaves the file read-only. unlink needs write access to the
        // directory and not to the file, so the missing case can still remove it.
        SCOPED_TRACE(missing ? "missing" : "empty");
        if (missing)
            unlink(SHADOW_FILE_PATH);
        else
            write_file(SHADOW_FILE_PATH, "");
        ASSERT_EQ(load(), 0);
        EXPECT_EQ(read_file(SHADOW_FILE_PATH), "SerialNumber:T1-abcdefghijk\r\nHWVersion:T2-abcde\r\n");
        struct stat st;
        ASSERT_EQ(stat(SHADOW_FILE_PATH, &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0444u);
    }

    // The identity writer.
    set_text(OrvaneConfig.para->SerialNum, 15, "NEWSN");
    set_text(OrvaneConfig.para->HWVersion, 9, "NEWHW");
    // The file is already read-only from the load above, so this also shows that the writer can
    // replace its own earlier output. It reports success with 1, not 0.
    EXPECT_EQ(write_shadow_file(), 1);
    EXPECT_EQ(read_file(SHADOW_FILE_PATH), "SerialNumber:NEWSN\r\nHWVersion:NEWHW\r\n");
    struct stat st;
    ASSERT_EQ(stat(SHADOW_FILE_PATH, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A missing configuration file makes the load return -1, but the serial number and hardware code
// are still filled in and the rest of the record stays zero. Callers cannot take -1 to mean that
// the record was left alone.
TEST_F(ConfigFileTest, MissingFileStillTakesTheIdentity)
{
    write_file(SHADOW_FILE_PATH, "SerialNumber:SN1\r\nHWVersion:HW1\r\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(load(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\r\nopen configfile failed!---------------\r"), std::string::npos);
    ReceiverConfig want;
    memset(&want, 0, sizeof(want));
    set_text(want.SerialNum, 15, "SN1");
    set_text(want.HWVersion, 9, "HW1");
    EXPECT_SAME_RECORD(want, *OrvaneConfig.para);

    // With an empty identity file nothing is made up from the empty record.
    write_file(SHADOW_FILE_PATH, "");
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(read_file(SHADOW_FILE_PATH), "");
    // Unlike the load above, this call returns 0 although the configuration file is still missing.
    // Of the two calls here only the null argument gives -1.
    EXPECT_EQ(ReadOrvaneConfigFile(&OrvaneConfig), 0);
    EXPECT_EQ(ReadOrvaneConfigFile(nullptr), -1);
}

namespace {
// The board port as a pseudo-terminal: the program writes to one side, the
// test reads what the board would get from the other.
struct BoardPort {
    int master = -1;
    // The order matters: the slave side can be opened only after grantpt and unlockpt. Its
    // descriptor goes into GNSSUartInfo, where the program looks for the board port.
    BoardPort()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        GNSSUartInfo.fd = open(ptsname(master), O_RDWR | O_NOCTTY);
        struct termios t;
        tcgetattr(GNSSUartInfo.fd, &t);
        // Without raw mode the terminal layer would rewrite line ends on output, and "\r\n" would
        // arrive as "\r\r\n".
        cfmakeraw(&t);
        tcsetattr(GNSSUartInfo.fd, TCSANOW, &t);
    }
    ~BoardPort()
    {
        close(GNSSUartInfo.fd);
        // Marks the port as closed, so that later tests in this process do not write to a
        // descriptor number that may by then belong to something else.
        GNSSUartInfo.fd = -1;
        close(master);
    }
    // Returns what has arrived since the last call and ends after 100 ms of silence. The bytes are
    // consumed, so a second call shows only what was sent in between.
    std::string received()
    {
        std::string s;
        char buf[256];
        struct pollfd p = {master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, buf, sizeof(buf));
            if (n <= 0)
                break;
            s.append(buf, (size_t)n);
        }
        return s;
    }
};
} // namespace

TEST_F(ConfigFileTest, SaveWritesFileThenTellsTheBoard)
{
    const std::string golden = golden_text();
    write_file(CONFIG_FILE_PATH, golden);
    write_matching_identity();
    ASSERT_EQ(load(), 0);
    BoardPort board;

    OrvaneConfig.para->WorkMode = 3;
    // 12 is the length of "saveconfig\r\n", ten letters and the line end, so a good save returns
    // what was written to the board.
    EXPECT_EQ(os_save_config_file(), 12);
    EXPECT_EQ(board.received(), "saveconfig\r\n");
    EXPECT_EQ(split_lines(read_file(CONFIG_FILE_PATH))[17], "WorkMode:3");

    // A read-only /app: even root cannot write there. The save reports the
    // failure, the old file stays, and the board is told all the same.
    OrvaneConfig.para->WorkMode = 1;
    // Binding /app onto itself makes it a mount point of its own, so the next call can turn just
    // this directory read-only. Both calls need the right to mount.
    ASSERT_EQ(mount("/app", "/app", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/app", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::string before = read_file(CONFIG_FILE_PATH);
    testing::internal::CaptureStdout();
    int rc_write = WriteOrvaneConfigPara(&OrvaneConfig);
    int rc_save = os_save_config_file();
    std::string out = testing::internal::GetCapturedStdout();
    // Undone before the results are checked, so that a failed check cannot leave /app read-only
    // for the tests that follow.
    ASSERT_EQ(umount("/app"), 0);
    EXPECT_NE(out.find("configuration file not written"), std::string::npos) << out;
    EXPECT_EQ(rc_write, -1);
    EXPECT_EQ(rc_save, -1);
    // Two calls were made but one command arrived: os_save_config_file tells the board,
    // WriteOrvaneConfigPara alone does not.
    EXPECT_EQ(board.received(), "saveconfig\r\n");
    EXPECT_EQ(read_file(CONFIG_FILE_PATH), before);
    EXPECT_EQ(WriteOrvaneConfigPara(nullptr), -1);
}

namespace {
// Settings spread over the whole file, changed every round, so that a file
// mixing an old and a new save shows.
void round_values(ReceiverConfig &c, int round)
{
    // Any two rounds in a row differ in every one of these members. Round 8, for example, gives
    // port 1008, baud rate 9600 * 2 = 19200 and RtkFixMode 3.
    c.HttpPort = 1000u + (uint32_t)round;                    // line 10
    set_text(c.StationID, sizeof(c.StationID), ("ST" + std::to_string(round)).c_str()); // line 28
    c.COM[1].Baudrate = 9600u * (uint32_t)(round % 7 + 1);   // line 74
    c.NtripClientUsr.ServerPort = 2100u + (uint32_t)round;   // line 182
    c.FtpPush[1].ServerPort = 2100u + (uint32_t)round;       // line 250
    c.RtkFixMode = (uint8_t)(round % 5);                     // line 324
}
} // namespace

// A child process saves over and over until it is killed after a random delay, and the parent then
// reads the file. The file must match the record before the round or the one after it, byte for
// byte.
TEST_F(ConfigFileTest, SaveKilledAtAnyPointLosesNothing)
{
    const std::string golden = golden_text();
    write_file(CONFIG_FILE_PATH, golden);
    write_matching_identity();
    ASSERT_EQ(load(), 0);
    ReceiverConfig before; // what the file holds
    golden_record(before);
    // A fixed seed repeats the same delays on every run, though the point in the save where the
    // kill lands still depends on the machine.
    srand(7);
    int whole_saves = 0;
    for (int round = 0; round < 40; round++) {
        // New values in the record; the file still holds the previous ones.
        ReceiverConfig after = before;
        round_values(after, round);
        // The same values go into the shared record that the child saves from. Since round_values
        // sets the same members every time, after equals that record even when earlier rounds
        // never reached the file.
        round_values(*OrvaneConfig.para, round);
        // The child tells when it is saving ('s') and when each save is done
        // ('d'): the kill falls within the saves however slowly the child
        // starts (a sanitizer's start-up, a busy machine), and every fourth
        // round lets one save end first.
        int tell[2];
        ASSERT_EQ(pipe(tell), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(tell[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            if (write(tell[1], "s", 1) != 1)
                _exit(1);
            for (;;) {
                os_save_config_file();
                if (write(tell[1], "d", 1) != 1)
                    _exit(1);
            }
        }
        // With the parent's write end closed, a child that dies early makes the read below return
        // 0 and fail the test, where it would otherwise wait forever.
        close(tell[1]);
        char c = 0;
        ASSERT_EQ(read(tell[0], &c, 1), 1) << "round " << round << ": the child did not start saving";
        // Rounds 0, 4, 8 and so on wait for a finished save, which is what lets the check after
        // the loop demand at least one.
        if (round % 4 == 0) {
            ASSERT_EQ(read(tell[0], &c, 1), 1) << "round " << round << ": no save ended";
            ASSERT_EQ(c, 'd');
        }
        // Waits between 200 and 8199 microseconds, to spread the kills over different stages of a
        // save.
        usleep(200 + rand() % 8000);
        kill(pid, SIGKILL);
        // Returns only once the child is gone, so nothing can still be writing when the file is
        // opened.
        waitpid(pid, nullptr, 0);
        close(tell[0]);

        FILE *fp = fopen(CONFIG_FILE_PATH, "r");
        ASSERT_NE(fp, nullptr) << "round " << round;
        static ReceiverConfig got;
        memset(&got, 0, sizeof(got));
        testing::internal::CaptureStdout();
        // The file is parsed into a separate record and not loaded, which keeps the identity file
        // out of it and leaves the shared record as it is.
        ParseOrvaneConfigStream(fp, &got, 0);
        testing::internal::GetCapturedStdout();
        fclose(fp);
        // Either the old file whole or the new one whole, never a mixture.
        long old_at = first_difference(before, got), new_at = first_difference(after, got);
        ASSERT_TRUE(old_at == -1 || new_at == -1)
            << "round " << round << ": the file mixes two saves (differs from the old one at offset " << old_at
            << ", from the new one at " << new_at << ")";
        // The new values are on disk, so they are what the next round must find if its own save is
        // cut short. Otherwise before stays as it was.
        if (new_at == -1) {
            whole_saves++;
            before = after;
        }
    }
    EXPECT_GT(whole_saves, 0) << "no save finished in any round";
}

// The antenna name is the model name with "(NGS)" added, cut to 20 characters. The 24-character
// name loses its last four letters and the whole suffix, while the 13-character one fits with it
// at 18.
TEST_F(ConfigFileTest, AntennaTypeFromModelName)
{
    EXPECT_EQ(write_config_AntType("SURVEY-PRO-X1"), 0);
    EXPECT_STREQ(OrvaneConfig.para->Antenna.CurAntType, "SURVEY-PRO-X1(NGS)");
    EXPECT_EQ(write_config_AntType("A-VERY-LONG-PRODUCT-NAME"), 0);
    EXPECT_STREQ(OrvaneConfig.para->Antenna.CurAntType, "A-VERY-LONG-PRODUCT-");
    EXPECT_EQ(write_config_AntType(nullptr), -1);
}
