// Tilt compensation commands: the files kept for the next start, refused
// values, the RTK rate and the board commands, the rod length, the trace wait.
#include <sys/stat.h>

#include "DR_IF.h"
#include "com1cmd_fixture.h"
#include "tilt/insrtk.h"
#include "tilt/tiltout.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A pipe takes the place of the board's serial port: commands write to board[1] through
// GNSSUartInfo.fd, and board_text() reads what arrived from board[0].
class TiltCmd : public Com1CmdTest {
protected:
    void SetUp() override
    {
        Com1CmdTest::SetUp();
        // Non-blocking, so that board_text() returns at once when a command sent nothing, instead
        // of hanging.
        ASSERT_EQ(pipe2(board, O_NONBLOCK | O_CLOEXEC), 0);
        GNSSUartInfo.fd = board[1];
        mkdir("/app", 0755);
        // Both files are removed first, so that finding one later proves the command under test
        // wrote it.
        unlink("/app/spath.ini");
        unlink("/app/Pole_XY.ini");
        rtk_freq = RTK_5_HZ;
        rtk_dyn = DYNAMICS_FOOT;
        insrtk_init_over = 0;
    }
    void TearDown() override
    {
        // Taken back before the pipe is closed, so that nothing can write to a descriptor number
        // that is closed or already reused.
        GNSSUartInfo.fd = -1;
        close(board[0]);
        close(board[1]);
        Com1CmdTest::TearDown();
    }
    std::string board_text() { return read_all_fd(board[0]); }
    int board[2] = {-1, -1};
};

TEST_F(TiltCmd, ThresholdFileByteExactAndRangeChecked)
{
    EXPECT_EQ(line("set insrtk spath 2.5 1.25\r\n"), kAck);
    // The file is the two doubles as they lie in memory, 16 bytes with no text or header.
    double want[2] = {2.5, 1.25};
    EXPECT_EQ(read_file("/app/spath.ini"), std::string((const char *)want, sizeof(want)));
    // Without this the file from the accepted line would still be there and the refused lines
    // could not be judged.
    unlink("/app/spath.ini");
    for (const char *l : {"set insrtk spath 5.2 1.0\r\n", "set insrtk spath 0 1.0\r\n", "set insrtk spath x\r\n"}) {
        EXPECT_EQ(line(l), kAck) << l;
        EXPECT_NE(access("/app/spath.ini", F_OK), 0) << l;
    }
}

TEST_F(TiltCmd, PoleOffsetsKeptOnlyWhenTheLibraryTakesThem)
{
    EXPECT_EQ(line("set insrtk polexy 0.05 -0.02\r\n"), kAck);
    // The file is 128 zero bytes with x laid over offset 0 and y over offset 64.
    std::string want(128, '\0');
    double x = 0.05, y = -0.02;
    memcpy(&want[0], &x, 8);
    memcpy(&want[64], &y, 8);
    EXPECT_EQ(read_file("/app/Pole_XY.ini"), want);
    unlink("/app/Pole_XY.ini");
    // 0.2 m is beyond what the library accepts.
    EXPECT_EQ(line("set insrtk polexy 0.2 0.0\r\n"), kAck);
    EXPECT_NE(access("/app/Pole_XY.ini", F_OK), 0);
}

// The rows depend on their order: rtk_freq is not reset between them, so a refused value must
// leave the rate of the row before. "2" sets 2 Hz, then "1.9999" and "abc" both keep 2 Hz and send
// nothing. "20.5" is accepted and reaches the board as the whole number 20. While initialisation
// is not over, 5 is sent but 10 is not, though rtk_freq still becomes 10 Hz.
TEST_F(TiltCmd, RtkRateTable)
{
    struct {
        const char *line;
        uint8_t init_over;
        RTKFREQUENCY want;
        const char *board;
    } rows[] = {
        {"set rtkfreq 5\r\n", 0, RTK_5_HZ, "set rtkfreq 5\r\n"},
        {"set rtkfreq 10\r\n", 0, RTK_10_HZ, ""},  // still initialising: only prints
        {"set rtkfreq 2\r\n", 1, RTK_2_HZ, "set rtkfreq 2\r\n"},
        {"set rtkfreq 1.9999\r\n", 1, RTK_2_HZ, ""},
        {"set rtkfreq abc\r\n", 1, RTK_2_HZ, ""},  // not a number: refused
        {"set rtkfreq 20.5\r\n", 1, RTK_20_HZ, "set rtkfreq 20\r\n"},
    };
    for (const auto &r : rows) {
        insrtk_init_over = r.init_over;
        EXPECT_EQ(line(r.line), kAck) << r.line;
        EXPECT_EQ(rtk_freq, r.want) << r.line;
        EXPECT_EQ(board_text(), r.board) << r.line;
    }
}

// Lengths are typed in metres and stored in millimetres, so 1.8 becomes 1800. Zero, 200, text and
// a missing value are acknowledged but leave the stored length alone.
TEST_F(TiltCmd, RodLength)
{
    struct {
        const char *line;
        uint32_t start, want;
    } rows[] = {
        {"set antheight 1.8\r\n", 2000, 1800},
        {"set antheight 0\r\n", 2000, 2000},
        {"set antheight 200\r\n", 2000, 2000},
        {"set antheight abc\r\n", 2000, 2000},
        {"set antheight\r\n", 2000, 2000},
    };
    for (const auto &r : rows) {
        // The start value is stored again for each row, so unlike the rate table these rows don't
        // depend on one another.
        InsRTKInfo t = {0, r.start};
        SetReceiverConfigParaToShareMemory(ENTRY_INSRTK, &t);
        EXPECT_EQ(line(r.line), kAck) << r.line;
        GetReceiverConfigParaFromShareMemory(ENTRY_INSRTK, &t);
        EXPECT_EQ(t.InsRTKCenterRod, r.want) << r.line;
    }
}

TEST_F(TiltCmd, TraceWaitsForTheTimeAtMostTenSeconds)
{
    // No trace is open at the start, and the same -1 afterwards shows that none was opened once
    // the wait ran out.
    fd_insrtk = -1;
    uint64_t t0 = plat_monotonic_ms();
    CaptureStdout();
    EXPECT_EQ(line("insrtk debug on\r\n"), kAck);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("no time from the board"), std::string::npos) << out;
    EXPECT_EQ(fd_insrtk, -1);
    uint64_t waited = plat_monotonic_ms() - t0;
    // The lower bound catches giving up early; the upper one leaves a second for everything
    // besides the wait.
    EXPECT_GE(waited, 10000u);
    EXPECT_LT(waited, 11000u);
}

TEST_F(TiltCmd, TestCountsAndQualityTime)
{
    CaptureStdout();
    // The refused counts are reported only on standard output; the port still gets the plain
    // acknowledgement.
    EXPECT_EQ(line("set insrtk test 4 0 5\r\n"), kAck);
    EXPECT_NE(GetCapturedStdout().find("err!!para out of range!\r\n"), std::string::npos);
    EXPECT_EQ(line("set insrtk check quality time 3\r\n"), "");
    EXPECT_EQ(Com1Cmd_LastEntry(), 63);
    EXPECT_FLOAT_EQ(check_quality_time, 3.0f);
}
