// The ordered command list and the result protocol: every entry with a line it
// takes, the result, whether the line reached the board and whether the
// controller got the acknowledgement; and the ordering cases.
#include "btcmd_fixture.h"
#include "rows.h"

#include <algorithm>


TEST_F(BtCmdTest, EveryEntryItsResultBoardAndAcknowledgement)
{
    rec.laser_takes = "laser handled\r\n";
    rec.ppp_takes = "set ppp on\r\n";
    rec.sbas_takes = "set pvtobsmode SBAS\r\n";
    rec.misangle_takes = "laser angle handled\r\n";
    std::vector<bool> seen(BT_CMD_ENTRIES + 1, false);
    for (const BtCmdRow &r : kBtCmdRows) {
        std::string text(r.line, btcmd_row_len(r.line));
        rec.board.clear();
        rec.ctrl.clear();
        int ret = line(text);
        SCOPED_TRACE(text);
        EXPECT_EQ(BtCmd_LastEntry(), r.entry);
        EXPECT_EQ(ret, r.result);
        bool to_board = r.result >= 0 || (r.does & R_BOARD_OWN);
        if (r.does & R_BOARD_MORE) {
            EXPECT_EQ(std::count(rec.board.begin(), rec.board.end(), text), to_board ? 1 : 0);
        } else if (to_board) {
            ASSERT_EQ(rec.board.size(), 1u);
            EXPECT_EQ(rec.board[0], text);
        } else {
            EXPECT_TRUE(rec.board.empty());
        }
        if (r.does & R_REPLY) {
            // Its own replies, then the acknowledgement.
            ASSERT_GE(rec.ctrl.size(), 2u);
            EXPECT_EQ(rec.ctrl.back(), kOk);
        } else {
            std::vector<std::string> ack;
            if (r.result != 99)
                ack.push_back(kOk);
            EXPECT_EQ(rec.ctrl, ack);
        }
        seen[r.entry] = true;
    }
    // Entries 99 and 100 are shown by the rewriting test.
    for (int e = 1; e <= BT_CMD_ENTRIES; e++) {
        if (e == 99 || e == 100)
            continue;
        EXPECT_TRUE(seen[e]) << "entry " << e << " has no row";
    }
}

TEST_F(BtCmdTest, FirstEntryInListOrderWins)
{
    struct {
        const char *line;
        int entry;
    } cases[] = {
        {"set datarecord stop\r\n", 82},              // never the settings entry 86
        {"set datarecord start\r\n", 85},
        {"set insrtk check quality time 2\r\n", 67}, // before 68
        {"gnss onx\r\n", 13},                        // first 7 bytes only
        {"gnss offline\r\n", 14},                    // first 8 bytes only
        {"fix none smartbase on\r\n", 19},           // a line with two texts runs the earlier
        {"log com3 rtcm1074 TCP Client\r\n", 25},
        {"x set datalink com3 on\r\n", 0},           // not the whole line
        {"xfreset\r\n", 0},                          // not at the start
    };
    for (const auto &c : cases) {
        line(c.line);
        EXPECT_EQ(BtCmd_LastEntry(), c.entry) << c.line;
    }
}

TEST_F(BtCmdTest, IdentityEntriesOnlyWhileRewritingIsAllowed)
{
    std::vector<int> entries;
    line("set sn ABC123456\r\n");
    entries.push_back(BtCmd_LastEntry());
    Dev_Set_Ctrl.rewrite_flag = 1;
    for (const char *l : {"set sn ABC123456\r\n", "set hwversion H1\r\n"}) {
        rec.board.clear();
        EXPECT_EQ(line(l), 2);
        entries.push_back(BtCmd_LastEntry());
        EXPECT_EQ(rec.board.size(), 1u);
    }
    EXPECT_EQ(entries, (std::vector<int>{0, 99, 100}));
}

TEST_F(BtCmdTest, FrameResultsFollowTheFeatureAndFamily)
{
    rec.relay_feature = 1;
    EXPECT_EQ(line("$$01set repet mode\r\n"), -16);
    EXPECT_EQ(line("$$01set airbt 1\r\n"), -16);
    DevTypeNum = 1;
    EXPECT_EQ(line("tst laser cntinus shot\r\n"), -11);
    EXPECT_EQ(line("tst laser cntinus 5\r\n"), 0);
}

TEST_F(BtCmdTest, CorrectionFrameIsDataNotACommand)
{
    // A frame whose data spell a command word: still only passed to the board.
    std::string frame = std::string("$$VD\x01\x0a", 6) + "fix auto\r\n" + '\x00' + "\r\n";
    ASSERT_EQ(frame.size(), 19u);
    uint8_t mode_before = cfg()->WorkMode;
    EXPECT_EQ(line(frame), 99);
    EXPECT_EQ(BtCmd_LastEntry(), 39);
    EXPECT_EQ(cfg()->WorkMode, mode_before);
    ASSERT_EQ(rec.board.size(), 1u);
    EXPECT_EQ(rec.board[0], frame);
    EXPECT_TRUE(rec.ctrl.empty());
}

TEST_F(BtCmdTest, TrafficPrintShowsTheBoardWrite)
{
    bt.flag_bt_debug = 1;
    testing::internal::CaptureStdout();
    line("log com1 gpgga ontime 1\r\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SendToOem:log com1 gpgga ontime 1\r\n, ret=25 len 25"), std::string::npos);
}
