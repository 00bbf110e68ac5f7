// The maintenance port in the private root: lines to the interpreter, the bridge
// to UART2, update frames, re-requests and the install of a received program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat_clock.h"
#include "powerdown_fakes.h"
#include "sandbox_root.h"
#include "controller/com1cmd.h"
#include "core/uart.h"

using namespace std::string_literals;

namespace {

// One call of the line handler: the lower-case text, the length passed with it and the text as it
// was sent.
struct Line {
    std::string order;
    int len;
    std::string original;
};
// Filled by the two recording handlers during a pass of the port and emptied in SetUp, since
// globals outlive a test.
std::vector<Line> lines;
std::vector<std::string> frames;

int record_line(char *order, int orderlen, char *Abuff)
{
    // The lower-case text is taken up to its zero and the original by the given length, so a
    // missing end or a wrong length shows up in the comparison.
    lines.push_back({std::string(order, strlen(order)), orderlen, std::string(Abuff, (size_t)orderlen)});
    return 0;
}

void record_frame(char *order, int len)
{
    frames.emplace_back(order, (size_t)len);
}

// Collects for the full time even when bytes arrive early, so an empty result means the line was
// silent for that long.
std::string read_for(int fd, int ms)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        // A timeout and an interrupted poll are treated alike: the loop goes on until the
        // deadline.
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof(buf));
        if (r > 0)
            out.append(buf, (size_t)r);
    }
    return out;
}

void put(int fd, const std::string &s)
{
    // A short write counts as a failure, because the tests rely on each string being sent
    // complete.
    ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
}

// A file that cannot be opened gives the same empty string as an empty file.
std::string file_text(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Turns off echo and line-end translation, so the bytes compared are the bytes sent.
void set_raw(int fd)
{
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Puts a pseudo terminal in place of the port's device and runs the port's code in the test's own
// thread, one pass at a time. What the port delivers lands in lines and frames.
class MaintenancePort : public testing::Test {
protected:
    // Stays -1 when SetUp skips, so TearDown has nothing to close.
    int peer = -1;

    void SetUp() override
    {
        std::string why;
        if (!sandbox_enter(&why))
            GTEST_SKIP() << why;
        // The device must exist before COM1_InitUartPort opens it.
        peer = sandbox_pty_at("/dev/ttyHSL0");
        ASSERT_GE(peer, 0);
        set_raw(peer);
        ASSERT_EQ(COM1_InitUartPort(), 0);
        lines.clear();
        frames.clear();
        com1_line_handler = record_line;
        com1_frame_handler = record_frame;
        // The update state lives in globals, so each test starts by putting it back to idle; a
        // leftover DO20_upflag would have the ring searched for frames.
        DO20_upflag = 0;
        DO20_Updata = DO20_UPDATA_ENTER;
        Timer_flag = 0;
        crc_do20_ok = 0;
        UartCom1.lemo_to_uart2 = 0;
        plat_clock_set_virtual(1);
    }
    void TearDown() override
    {
        plat_clock_set_virtual(0);
        if (peer >= 0)
            close(peer);
    }
    // Runs passes of the thread until the bytes written so far are read.
    void drain()
    {
        // Gives the terminal time to pass on the last write; a pass made too early would return 0
        // and end the loop.
        usleep(20 * 1000);
        while (Com1_Rec_Pass() > 0) {
        }
    }
};

} // namespace

TEST_F(MaintenancePort, PortIsRaw115200)
{
    struct termios t;
    ASSERT_EQ(tcgetattr(Com1Info.fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B115200);
    // The mask covers size, parity, stop bits and hardware flow control together, so equality with
    // CS8 means eight bits and the other three switched off.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), (tcflag_t)CS8);
    EXPECT_EQ(t.c_lflag & ICANON, 0u);
}

TEST_F(MaintenancePort, TwoCommandsInOneWriteArriveAsTwoLowerCaseLines)
{
    // The bytes C3 89 are an accented capital in UTF-8. They must arrive unchanged, so
    // lower-casing may touch only ASCII letters.
    put(peer, "LOG Version\r\nSet NtripUser Ab\xC3\x89-9\r\n");
    drain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].order, "log version\r\n");
    // The length includes CR LF: 11 characters and 2.
    EXPECT_EQ(lines[0].len, 13);
    EXPECT_EQ(lines[0].original, "LOG Version\r\n");
    EXPECT_EQ(lines[1].order, "set ntripuser ab\xC3\x89-9\r\n");
    EXPECT_EQ(lines[1].original, "Set NtripUser Ab\xC3\x89-9\r\n");
}

TEST_F(MaintenancePort, CommandTypedOneCharacterAtATimeArrivesWhole)
{
    for (char c : std::string("Get Info\r\n\r\n")) {
        put(peer, std::string(1, c));
        // The pause and the pass after each character keep the reads apart, so the line has to be
        // assembled over many passes.
        usleep(2000);
        Com1_Rec_Pass();
    }
    drain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].order, "get info\r\n");
    EXPECT_EQ(lines[0].original, "Get Info\r\n");
    EXPECT_EQ(lines[1].order, "\r\n"); // an empty line is a line of two bytes
}

TEST_F(MaintenancePort, OverlongLineIsDroppedAndTheNextOneTaken)
{
    testing::internal::CaptureStdout();
    std::string longline(2100, 'x');
    // Draining after each 700 bytes makes the line outgrow its limit over several reads, with no
    // line end in sight.
    for (size_t off = 0; off < longline.size(); off += 700) {
        put(peer, longline.substr(off, 700));
        drain();
    }
    // The first CR LF still belongs to the overlong line and must not arrive as an empty line, so
    // "ok" is the only one recorded.
    put(peer, "\r\nOK\r\n");
    drain();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].order, "ok\r\n");
    EXPECT_NE(out.find("dropped"), std::string::npos);
}

TEST_F(MaintenancePort, HalfCorrectionFrameCostsOnlyTheRestOfItsRead)
{
    // The frame announces 255 data bytes; its read ends with a command, which
    // goes with it. The commands of the later reads are all answered.
    com1_line_handler = HandleCom1MessagePara;
    testing::internal::CaptureStdout();
    // The explicit length is needed because the frame holds a zero byte, at which a plain string
    // would end.
    put(peer, std::string("$$VD\x00\xff\r\ndo20 debug close\r\n", 24));
    drain();
    for (int i = 0; i < 2; i++) {
        put(peer, "do20 debug close\r\n");
        drain();
    }
    std::string answers;
    const std::string ack = "\r\nDO20 command ok!\r\n";
    auto acks = [&] {
        size_t n = 0;
        for (size_t at = answers.find(ack); at != std::string::npos; at = answers.find(ack, at + 1))
            n++;
        return n;
    };
    // Reads for up to ten seconds but stops at the second answer.
    for (int i = 0; i < 100 && acks() < 2; i++)
        answers += read_for(peer, 100);
    std::string out = testing::internal::GetCapturedStdout();
    // Exactly two: the command swallowed with the frame gets no answer, and both later ones do.
    EXPECT_EQ(acks(), 2u) << "the port answered: " << answers;
    EXPECT_NE(out.find("incomplete \"$$VD\" frame dropped"), std::string::npos) << out;
}

TEST_F(MaintenancePort, PortSetUpAgainWhileOtherThreadsWriteToIt)
{
    // Replies of the controller link and the bridge's copies reach COM1 from
    // other threads at any time, also while its thread sets the port up
    // (again): the record's locks stay usable and every write either goes out
    // whole or fails. The writer ends with a write made after the last set-up.
    std::atomic<bool> set_up{false}, writer_done{false};
    std::thread writer([&] {
        bool after = false;
        // Bounded by time, not by a count of tries: while the set-ups run,
        // writes to a full line fail at once, however long the set-ups take.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!after && std::chrono::steady_clock::now() < give_up) {
            // Read before the write, so that a true value proves the write began after the last
            // set-up. Read afterwards, it could also credit a write that started during one.
            bool last_set_up = set_up;
            if (Write_Msg_To_Uart(&Com1Info, "w\r\n", 3) == 3)
                after = last_set_up;
        }
        writer_done = true;
    });
    int failed_set_ups = 0;
    // Failures are counted and checked after the join, because leaving the test with the thread
    // still running would end the program.
    for (int i = 0; i < 20; i++)
        failed_set_ups += COM1_InitUartPort() != 0;
    set_up = true;
    std::string got;
    // The peer has to be read all the while, otherwise the line fills up and the writer's last
    // write cannot succeed.
    for (int i = 0; i < 400 && !writer_done; i++)
        got += read_for(peer, 50);
    writer.join();
    got += read_for(peer, 50);
    EXPECT_EQ(failed_set_ups, 0);
    EXPECT_NE(got.find("w\r\n"), std::string::npos) << "nothing the writer wrote came out";
}

TEST_F(MaintenancePort, BridgeCopiesEveryReadToUart2Unchanged)
{
    int uart2_peer = sandbox_pty_at("/dev/ttyHSL2");
    ASSERT_GE(uart2_peer, 0);
    set_raw(uart2_peer);
    Init_UartInfo(&Uart2Info);
    Uart2Info.fd = Open_Uart_Port(1);
    ASSERT_EQ(Set_Uart_Port(Uart2Info.fd, 115200, 8, 'N', 1, 0), 0);

    // A zero byte, FF and text without a line end would each show a bridge that copies lines or
    // strings instead of raw reads.
    const std::string bytes("$$01log radioinfo\r\n\x00\xff partial", 28);
    put(peer, bytes);
    drain();
    EXPECT_EQ(read_for(uart2_peer, 100), "") << "bridge is off";

    UartCom1.lemo_to_uart2 = 1;
    put(peer, bytes);
    drain();
    EXPECT_EQ(read_for(uart2_peer, 200), bytes);
    UartCom1.lemo_to_uart2 = 0;
    // Ends the unfinished text so that none of it stays behind in the line assembly.
    put(peer, "\r\n");
    drain();
    close(Uart2Info.fd);
    // The record is global; without this a later write could go to whatever file gets the same
    // descriptor number.
    Uart2Info.fd = -1;
    close(uart2_peer);
}

TEST_F(MaintenancePort, TwelfthIdleReadOfTheDataPhaseAsksAgain)
{
    // The sixth byte of a frame gives the number of data bytes, and nine more surround them: here
    // 1 + 9 = 10 bytes.
    const std::string resend("$$SX\x00\x01\x00\x0A\r\n", 10);
    DO20_Updata = DO20_UPDATA_SAVE; // not yet the data phase
    // A length of 0 is an idle read. Outside the data phase even twenty of them, more than the
    // limit, must stay silent.
    for (int i = 0; i < 20; i++)
        COM1_ReadHandle_Func(&Com1Info, 0);
    EXPECT_EQ(read_for(peer, 100), "");

    DO20_Updata = DO20_UPDATA_DATA;
    Timer_flag = 0;
    // Eleven idle reads stay silent and the single one after them sends the request, which fixes
    // the limit at exactly twelve.
    for (int i = 0; i < 11; i++)
        COM1_ReadHandle_Func(&Com1Info, 0);
    EXPECT_EQ(read_for(peer, 100), "");
    COM1_ReadHandle_Func(&Com1Info, 0);
    EXPECT_EQ(read_for(peer, 200), resend);

    // A frame taken from the ring starts the count again.
    for (int i = 0; i < 5; i++)
        COM1_ReadHandle_Func(&Com1Info, 0);
    // Frames are taken from the ring only while an update runs.
    DO20_upflag = 1;
    const std::string frame("$$SX\x15\x02\xAA\xBB\x07\r\n", 11);
    put(peer, std::string("noise") + frame);
    usleep(20 * 1000);
    // Five bytes of noise and eleven of the frame arrive in a single read; the noise must be
    // dropped without costing the frame.
    ASSERT_EQ(Com1_Rec_Pass(), 16);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], frame);
    EXPECT_EQ(Timer_flag, 0);
    // If the five idle reads before the frame still counted, the seventh of these would ask again.
    for (int i = 0; i < 11; i++)
        COM1_ReadHandle_Func(&Com1Info, 0);
    EXPECT_EQ(read_for(peer, 100), "");
}

// One state of the receive ring and what a single call must make of it: the frame it returns and
// the bytes it leaves unread.
struct CutCase {
    const char *name;
    std::string ring;    // unread bytes
    uint32_t start;      // ring position of the first one
    std::string frame;   // expected frame, empty for none
    uint32_t left;       // unread bytes afterwards
};

TEST_F(MaintenancePort, UpdateFramesAreCutFromTheRing)
{
    const std::string at("$$AT\x00\x03xyz\x11\r\n", 12);
    // Twelve bytes: four of marker, one more, the length 3, the three data bytes, one check byte
    // and CR LF. Cut to ten it has to wait in the ring, since the rest may still come.
    const CutCase cases[] = {
        {"junk then frame", "ab$x" + at + "tail", 10, at, 4},
        {"frame across the ring end", at, RBUF_MAX_LEN - 5, at, 0},
        {"unknown kind drops one byte", "$$ZZ\x00\x01q\x00\r\n"s, 0, "", 9},
        {"a third $ is skipped on its own", "$" + at, 0, "", 12},
        {"incomplete frame waits", at.substr(0, 10), 0, "", 10},
        {"eight bytes are too few", "$$SX\x00\x00\r\n"s, 0, "", 8},
    };
    // One call drops only one byte when the start is wrong: ten bytes of an unknown kind leave
    // nine, and "$" before a frame leaves that frame's twelve for the next call. The case across
    // the ring end has five bytes before the end and seven after it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Com1Info.r_index = c.start;
        // The mask wraps positions past the ring's end back to its start, as the port itself does
        // when it stores a read.
        for (size_t i = 0; i < c.ring.size(); i++)
            Com1Info.r_buf[(c.start + i) & RBUF_INDEX_MASK] = (uint8_t)c.ring[i];
        Com1Info.w_index = (c.start + (uint32_t)c.ring.size()) & RBUF_INDEX_MASK;
        unsigned char out[UPDATE_FRAME_MAX];
        unsigned int n = Uart_get_$$_update(&Com1Info, out);
        // Built with the returned length, so zero bytes inside a frame are compared too and a
        // return of 0 gives the empty string.
        EXPECT_EQ(std::string((const char *)out, n), c.frame);
        EXPECT_EQ(get_r_buff_len(&Com1Info), c.left);
    }
    // Leaves the ring empty, as the record is global and outlives this test.
    Com1Info.r_index = Com1Info.w_index = 0;
}

/* ---------------- install of a received program ---------------- */

namespace {

// Appends the low byte first, so 0x21 becomes 21 00; bits above the sixteenth are lost.
void le16(std::string &s, unsigned v)
{
    s.push_back((char)(v & 0xFF));
    s.push_back((char)(v >> 8));
}
void le32(std::string &s, uint32_t v)
{
    // Low half first, which turns the signature 0x04034b50 into the bytes 50 4B 03 04, "PK" and
    // two numbers.
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

// A zip archive with stored (uncompressed) members.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>> &files)
{
    // Each file adds a local header with its data to out and a directory entry to central, which
    // can be appended only after the last file.
    std::string out, central;
    for (const auto &f : files) {
        // unzip checks this sum against the unpacked data and reports an error if it differs.
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)f.second.data(), (uInt)f.second.size());
        // Taken before the header is written, because the directory entry must point at the
        // header's first byte.
        uint32_t offset = (uint32_t)out.size();
        le32(out, 0x04034b50);
        // Version, flags, method 0 for stored, time and date. The date 0x21 is day 1 of month 1 in
        // the format's first year, since zero is no valid day or month.
        le16(out, 10); le16(out, 0); le16(out, 0); le16(out, 0); le16(out, 0x21);
        // Packed and unpacked size are the same number because nothing is compressed.
        le32(out, crc); le32(out, (uint32_t)f.second.size()); le32(out, (uint32_t)f.second.size());
        le16(out, (unsigned)f.first.size()); le16(out, 0);
        out += f.first + f.second;
        // The directory entry repeats the header's values in the same order, with a second version
        // number in front, and ends with the offset of the local header.
        le32(central, 0x02014b50);
        le16(central, 20); le16(central, 10); le16(central, 0); le16(central, 0);
        le16(central, 0); le16(central, 0x21);
        le32(central, crc); le32(central, (uint32_t)f.second.size()); le32(central, (uint32_t)f.second.size());
        le16(central, (unsigned)f.first.size()); le16(central, 0); le16(central, 0);
        le16(central, 0); le16(central, 0); le32(central, 0); le32(central, offset);
        central += f.first;
    }
    // Must be read before the directory is appended, as the end record names the place where it
    // begins.
    uint32_t cd_offset = (uint32_t)out.size();
    out += central;
    le32(out, 0x06054b50);
    le16(out, 0); le16(out, 0);
    // Entries on this disk and entries in total, equal because the archive has one part.
    le16(out, (unsigned)files.size()); le16(out, (unsigned)files.size());
    le32(out, (uint32_t)central.size()); le32(out, cd_offset); le16(out, 0);
    return out;
}

const char *const kLog = "/tmp/cmd.log";

// Stand-ins for the tools the install runs: each logs its arguments and runs
// the real tool.
void install_logging_tools()
{
    mkdir("/tmp/cmdbin", 0755);
    for (const char *tool : {"rm", "sync", "mkdir", "chmod", "unzip", "mv"}) {
        std::string real = std::string("/bin/") + tool;
        // Where no unzip is installed, the busybox one takes its place with the same arguments.
        if (strcmp(tool, "unzip") == 0)
            real = access("/usr/bin/unzip", X_OK) == 0 ? "/usr/bin/unzip" : "/bin/busybox unzip";
        // The script calls the real tool by its full path; by name alone it would find itself
        // again through PATH. "$@" passes the arguments on unchanged, while the log gets them as
        // one line.
        ASSERT_TRUE(sandbox_write_script((std::string("/tmp/cmdbin/") + tool).c_str(),
                                         "#!/bin/sh\necho \"" + std::string(tool) + " $*\" >> " + kLog +
                                             "\nexec " + real + " \"$@\"\n"));
    }
    // putenv keeps the pointer instead of a copy, so the string has to live as long as the
    // process. Being static, it is also built once, and later tests do not put the folder in front
    // again.
    static std::string path = std::string("PATH=/tmp/cmdbin:") + getenv("PATH");
    putenv((char *)path.c_str());
}

std::vector<std::string> log_lines()
{
    std::vector<std::string> v;
    std::ifstream f(kLog);
    for (std::string l; std::getline(f, l);) {
        // A tool called without arguments is logged with a trailing blank, so "sync " becomes
        // "sync".
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        v.push_back(l);
    }
    return v;
}

// Adds an installed old program, the logging tools and an update in its data phase, so that a test
// needs only a package and a call of install.
class ProgramInstall : public MaintenancePort {
protected:
    void SetUp() override
    {
        MaintenancePort::SetUp();
        // A skip or a failed ASSERT in the base only returns from the base's SetUp, so it has to
        // be checked before anything is written under /app.
        if (IsSkipped() || HasFatalFailure())
            return;
        install_logging_tools();
        unlink(kLog);
        mkdir("/app", 0755);
        mkdir("/usrdata", 0755);
        // The content tells the programs apart later: whatever is read from /app/vinto is either
        // this text or the new one.
        std::ofstream("/app/vinto") << "old program";
        chmod("/app/vinto", 0755);
        // The install must find these set; the tests check afterwards that it puts them back.
        crc_do20_ok = 1;
        DO20_upflag = 1;
        DO20_Updata = DO20_UPDATA_DATA;
        // The restart after a good install is recorded, not run.
        PowerdownFake::get().install();
    }
    void TearDown() override
    {
        // Removed before the base's TearDown, in the reverse order of SetUp.
        PowerdownFake::uninstall();
        MaintenancePort::TearDown();
    }
    void package(const std::vector<std::pair<std::string, std::string>> &files)
    {
        std::ofstream("/usrdata/DO20FIRMWARE", std::ios::binary) << stored_zip(files);
    }
    // Runs the install while the PC tool's side waits for the completion frame
    // and notes which program was in place when it came.
    int install(std::string *received, std::string *program_at_completion)
    {
        std::atomic<bool> done{false};
        std::thread pc([&] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Ten bytes are one complete frame. Otherwise the thread ends when the install has
            // failed or after ten seconds, so the join below cannot hang.
            while (!done && received->size() < 10 && std::chrono::steady_clock::now() < end) {
                *received += read_for(peer, 20);
                // The program is read as soon as the frame is complete, so a frame sent before the
                // copy was in place would be caught with the old text.
                if (received->size() >= 10 && program_at_completion->empty())
                    *program_at_completion = file_text("/app/vinto");
            }
        });
        // A restart ends the call without a return, so r would keep -2; RunUntilHalted reports
        // this as true and it counts as success.
        int r = -2;
        if (RunUntilHalted([&] { r = COM1_UpdateInstall(); }))
            r = 0; // ended in the restart
        if (r != 0) {
            // Give a completion frame that should not come the time to show.
            usleep(300 * 1000);
            done = true;
        }
        // The thread writes through both pointers, so the caller may look at the strings only
        // after the join.
        pc.join();
        return r;
    }
};

} // namespace

TEST_F(ProgramInstall, CommandsInOrderAndCompletionOnlyWithTheProgramInPlace)
{
    package({{"MKR_DO20_V2.1.bin", "new program v2.1"}, {"readme.txt", "notes"}});
    std::string received, program;
    testing::internal::CaptureStdout();
    ASSERT_EQ(install(&received, &program), 0);
    testing::internal::GetCapturedStdout();

    // No mv or chmod appears although both are logged: the program is put in place and made
    // executable without calling them by name.
    const std::vector<std::string> expected = {
        "rm -rf /usrdata/update/",
        "sync",
        "mkdir /usrdata/update/",
        "sync",
        "unzip -o -q -d /usrdata/update/ /usrdata/update/DO20.zip",
        "rm -rf /usrdata/update/",
        "sync",
        "sync",
        "sync",
    };
    EXPECT_EQ(log_lines(), expected);
    EXPECT_EQ(file_text("/app/vinto"), "new program v2.1");
    struct stat st;
    ASSERT_EQ(stat("/app/vinto", &st), 0);
    // The content alone is not enough, as the new program has to be executable after the restart.
    EXPECT_TRUE(st.st_mode & S_IXOTH);
    // The copy is made under this name first, so it must be gone once the new program is in place.
    EXPECT_NE(stat("/app/vinto.new", &st), 0);
    EXPECT_NE(stat("/usrdata/update", &st), 0);
    EXPECT_EQ(received, std::string("$$SC\x01\x01\x8E\x9E\r\n", 10));
    // The order that matters: when the completion frame came, the new program was already there.
    EXPECT_EQ(program, "new program v2.1");
    auto shell = PowerdownFake::get().calls_of("shell ");
    ASSERT_FALSE(shell.empty());
    EXPECT_EQ(shell.back(), "reboot") << "the install ends in a restart";
    // The globals are back to idle, so the port would accept commands again even if the restart
    // did not follow.
    EXPECT_EQ(crc_do20_ok, 0);
    EXPECT_EQ(DO20_upflag, 0);
    EXPECT_EQ(DO20_Updata, DO20_UPDATA_ENTER);
}

TEST_F(ProgramInstall, FailedOrDoubtfulCopyKeepsTheOldProgramAndTellsThePortItFailed)
{
    struct Case {
        const char *name;
        bool block_copy;
        std::vector<std::pair<std::string, std::string>> files;
    };
    // Each row breaks one condition of a good install: room for the copy, at least one matching
    // program, not more than one, and a program that is not empty.
    const Case cases[] = {
        {"copy cannot be made", true, {{"MKR_DO20_V3", "new program v3"}}},
        {"no program in the package", false, {{"other.bin", "x"}}},
        {"two programs in the package", false, {{"MKR_DO20_A", "a"}, {"MKR_DO20_B", "b"}}},
        {"empty program", false, {{"MKR_DO20_V4", ""}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(kLog);
        // The install clears these, so each case has to set them again.
        crc_do20_ok = 1;
        DO20_upflag = 1;
        // A folder where the copy would go blocks it.
        if (c.block_copy)
            mkdir("/app/vinto.new", 0755);
        package(c.files);
        std::string received, program;
        testing::internal::CaptureStdout();
        EXPECT_EQ(install(&received, &program), -1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("install failed"), std::string::npos) << out;
        // The tool had "$$SX" 1 for its CRC packet; the refusal follows, never "$$SC".
        EXPECT_EQ(received, std::string("$$SX\x00\x01\x00\x0A\r\n", 10));
        EXPECT_EQ(file_text("/app/vinto"), "old program");
        // The blocking folder is the test's own and goes first, otherwise the check for a leftover
        // copy would find it.
        if (c.block_copy)
            rmdir("/app/vinto.new");
        struct stat st;
        EXPECT_NE(stat("/app/vinto.new", &st), 0);
        EXPECT_NE(stat("/usrdata/update", &st), 0);
        EXPECT_EQ(crc_do20_ok, 0);
    }
}

TEST_F(MaintenancePort, CommandsAssembledFromTheRing)
{
    const std::string ring = "ab\r\ncd\r\ne";
    // With nine bytes starting three before the end, CR is the last byte of the ring and its LF
    // the first, so the line end itself is split.
    Com1Info.r_index = RBUF_MAX_LEN - 3;
    for (size_t i = 0; i < ring.size(); i++)
        Com1Info.r_buf[(Com1Info.r_index + i) & RBUF_INDEX_MASK] = (uint8_t)ring[i];
    Com1Info.w_index = (Com1Info.r_index + (uint32_t)ring.size()) & RBUF_INDEX_MASK;
    unsigned char cmd[R_MAX_L];
    // The length includes CR LF, and a return of 0 means that no complete command is waiting.
    ASSERT_EQ(com1_check_cmd(cmd), 4);
    EXPECT_EQ(std::string((const char *)cmd, 4), "ab\r\n");
    ASSERT_EQ(com1_check_cmd(cmd), 4);
    EXPECT_EQ(std::string((const char *)cmd, 4), "cd\r\n");
    EXPECT_EQ(com1_check_cmd(cmd), 0);
    // The partial "e" waits for the rest of its command.
    Com1Info.r_buf[Com1Info.w_index] = '\r';
    // The write position is 6 here, well inside the ring, so the next two steps need no mask.
    Com1Info.r_buf[Com1Info.w_index + 1] = '\n';
    Com1Info.w_index += 2;
    ASSERT_EQ(com1_check_cmd(cmd), 3);
    EXPECT_EQ(std::string((const char *)cmd, 3), "e\r\n");
    Com1Info.r_index = Com1Info.w_index = 0;
}

TEST_F(MaintenancePort, UpdateStartsAfterMegabytesOfEarlierInput)
{
    // Text the port carried since boot, far more than the receive ring holds:
    // an update over the port must still start afterwards.
    std::string chunk;
    // Each line has 34 bytes, so the chunk ends at 89 lines or 3026 bytes. The "$$" looks like the
    // start of a frame and must not hold up the text outside an update.
    while (chunk.size() < 3000)
        chunk += "log gpgga com1 1 $$ status check\r\n";
    const size_t total = 3u * 1024 * 1024;
    std::atomic<bool> done{false};
    // The writer needs its own thread, because the terminal buffers far less than this and a write
    // blocks until the port reads.
    std::thread writer([&] {
        for (size_t sent = 0; sent < total; sent += chunk.size())
            put(peer, chunk);
        done = true;
    });
    size_t taken = 0;
    // Goes on while the writer runs and afterwards until a pass finds nothing, so the last chunk
    // is taken too.
    while (!done || taken < total) {
        int n = Com1_Rec_Pass();
        if (n > 0)
            taken += (size_t)n;
        else if (done)
            break;
        // Keeps memory use small; the recorded text itself is not checked in this test.
        if (lines.size() > 10000)
            lines.clear();
    }
    writer.join();
    drain();
    // No byte was overwritten unread, and the ring is nearly empty again, so the megabytes before
    // leave no backlog in front of the first frame.
    EXPECT_EQ(Com1Info.overruns, 0u);
    EXPECT_LT(get_r_buff_len(&Com1Info), 16u);

    DO20_upflag = 1;
    std::string five;
    // The running number in the data makes each frame different, so the comparison below also
    // notices a wrong order.
    for (int k = 0; k < 5; k++)
        five += std::string("$$SX\x15\x02", 6) + (char)k + "\xBB\x07\r\n";
    put(peer, five);
    drain();
    DO20_upflag = 0;
    // All 55 bytes came in one write, so the port has to cut several frames from what it has read
    // and not stop at the first.
    ASSERT_EQ(frames.size(), 5u);
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(frames[k], five.substr((size_t)k * 11, 11));
}
