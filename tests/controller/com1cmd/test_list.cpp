// The ordered command list: each entry with a line it takes and whether COM1
// gets the acknowledgement; the ordering and whole-line rules.
#include "com1cmd_fixture.h"

namespace {
// reply: 1 acknowledged, 0 silent. Relay commands: the radio has no relay
// feature here.
struct Row {
    // Rows are run exactly as written, CR LF included. The numbers for entry match
    // Com1Cmd_LastEntry() and start at 1; MatchingRules reuses this type and puts 0 there for a
    // line that nobody takes.
    const char *line;
    int entry;
    // A negative value would skip both reply checks in EveryEntryAndItsAcknowledgement.
    // MatchingRules doesn't read this field at all.
    int reply;
};

// Rows stand in ascending entry order for the reader; the test doesn't need it, since each line is
// run and judged on its own. An entry may have several rows: 10 has two because both "do20
// rewrite" and "os rewrite" must reach it. Mixed-case rows such as "DO20 Debug Open" and "GNSS On"
// hold the matching to ignoring case.
const Row kRows[] = {
    {"set datalink radio on\r\n", 1, 1},
    {"set datalink radio off\r\n", 2, 1},
    {"DO20 Debug Open\r\n", 3, 1},
    {"do20 debug close\r\n", 4, 1},
    {"set statevent debug on\r\n", 5, 1},
    {"set statevent debug off\r\n", 6, 1},
    {"set tool x 123456789 NOPE\r\n", 7, 1},
    {"do20 rewrite\r\n", 10, 1},
    {"os rewrite\r\n", 10, 1},
    {"os rewrite done\r\n", 11, 1},
    {"fdisk emmc\r\n", 12, 1},
    {"deldisk emmc\r\n", 13, 1},
    {"set omrik emmc name\r\n", 14, 0},
    {"partition emmc\r\n", 15, 0},
    {"format emmc\r\n", 16, 0},
    {"set lemo on\r\n", 17, 0},
    {"do20 freset\r\n", 18, 1},
    {"FRESET now\r\n", 19, 1},
    {"debug\r\n", 20, 1},
    {"log os version\r\n", 21, 1},
    {"log os sn\r\n", 22, 1},
    {"log os status\r\n", 23, 1},
    {"tst connect lemo uhfcmd\r\n", 24, 1},
    {"tst connect lemo lcd\r\n", 25, 1},
    {"log autotest\r\n", 26, 0},
    {"tst connect lemo com1\r\n", 27, 1},
    {"tst connect lemo os\r\n", 28, 1},
    {"GNSS On\r\n", 29, 1},
    {"gnss off\r\n", 30, 1},
    {"saveconfig\r\n", 31, 1},
    {"fix none\r\n", 32, 1},
    {"fix auto\r\n", 33, 1},
    {"fix position 1 2 3\r\n", 34, 1},
    {"tcp client 1.2.3.4 2101\r\n", 35, 1},
    {"tcp server 1.2.3.4 2101\r\n", 36, 1},
    {"cors srctable\r\n", 37, 1},
    {"$$01lcdreset\r\n", 38, 1},
    {"$$01radioreset\r\n", 39, 1},
    {"$$00118readpara*28\r\n", 40, 1},
    {"$$0000\r\n", 41, 0},
    {"$$01set repet mode\r\n", 42, 0},
    {"$$01cancel repet mode\r\n", 43, 0},
    {"$$01set airbt 52000\r\n", 44, 0},
    {"$$01set airbt 11000\r\n", 45, 0},
    {"beep debug 100 14 1\r\n", 46, 0},
    {"brevacloud\r\n", 47, 1},
    {"smartbase on\r\n", 48, 1},
    {"smartbase off\r\n", 49, 1},
    {"at+csq\r\n", 50, 0},
    {"unlogall\r\n", 51, 0},
    {"set rtkdeadreckon 1\r\n", 52, 0},
    {"AT+CGSN\r\n", 53, 0},
    {"eg25 update\r\n", 54, 0},
    {"tst laser cntinus 1\r\n", 56, 0},
    {"set antheight 1.8\r\n", 57, 1},
    {"insrtk reset\r\n", 58, 1},
    {"insrtk init\r\n", 59, 1},
    {"set insmode 1\r\n", 60, 1},
    {"set rtkfreq 5\r\n", 61, 1},
    {"rtkdynamics 1\r\n", 62, 1},
    {"set insrtk check quality time 2\r\n", 63, 0},
    {"set insrtk on\r\n", 64, 1},
    {"get insrtk infor\r\n", 65, 0},
    {"tst ins debug 3\r\n", 66, 1},
    {"insrtk debug off\r\n", 67, 1},
    {"tst ins fake 1\r\n", 68, 1},
    {"tst ins sam 1\r\n", 69, 1},
    {"tst ins stat 1\r\n", 70, 1},
    {"tst setgprs apn\r\n", 71, 1},
    {"tst readapn\r\n", 72, 1},
    {"set rtd on\r\n", 73, 1},
    {"set configfile update\r\n", 74, 1},
    {"set record debug on\r\n", 75, 1},
    {"bat debug off\r\n", 76, 1},
    {"set tobtmsg debug on\r\n", 77, 1},
    {"update time\r\n", 78, 1},
    {"reset\r\n", 79, 1},
    {"$$sx\r\n", 80, 0},
    {"oem update\r\n", 81, 0},
    {"compversion\r\n", 82, 0},
    {"set cp2102n on\r\n", 83, 1},
    {"set cp2102n off\r\n", 84, 1},
    {"bt test on\r\n", 85, 0},
    {"bt test off\r\n", 86, 0},
    {"set fastfixfunc on\r\n", 87, 1},
    {"rtk led status on\r\n", 88, 0},
    {"rtk led status off\r\n", 89, 0},
    {"rtk time off\r\n", 90, 0},
    {"rtk time on\r\n", 91, 0},
    {"update on\r\n", 92, 0},
    {"testupgrade os\r\n", 93, 1},
    {"unlog gpgga\r\n", 94, 1},
    {"log modelfeaturesb\r\n", 95, 0},
    {"log cpumem infor\r\n", 96, 0},
    {"sys:true\r\n", 97, 0},
    {"bt:AT\r\n", 98, 0},
    {"set bt baud 115200\r\n", 99, 0},
    {"log eventb onchanged\r\n", 100, 1},
    {"unlog eventb\r\n", 101, 1},
    {"radio test\r\n", 102, 0},
    {"set ionodelay high\r\n", 103, 1},
    {"set ionodelay auto\r\n", 104, 1},
    {"authentication debug off\r\n", 105, 0},
    {"set freealignment on\r\n", 106, 1},
    {"set freealignment off\r\n", 107, 1},
    {"set measurement points 1 2 3 4\r\n", 108, 1},
    {"log m1874info\r\n", 109, 1},
    {"m1874 debug on\r\n", 110, 1},
    {"freeins dbug on\r\n", 111, 1},
    {"bt debug on\r\n", 112, 1},
    {"log laser version\r\n", 113, 1},
    {"rtkqualitylevel 2\r\n", 114, 0},
    {"UNLOG GNETC\r\n", 115, 1},
    {"log gnetc ontime 1\r\n", 116, 1},
    {"unlog gnclc\r\n", 117, 1},
    {"log gnclc ontime 1\r\n", 118, 1},
    {"unlog gnclr\r\n", 119, 1},
    {"log gnclr ontime 1\r\n", 120, 1},
};
} // namespace

// Runs each row through the interpreter, checks which entry took it and how it replied, then
// checks that the table itself covers the whole list.
TEST_F(Com1CmdTest, EveryEntryAndItsAcknowledgement)
{
    // One slot more than there are entries, so an entry number is its own index and slot 0 stays
    // unused. The index is not range-checked, so a row's entry must lie between 1 and
    // COM1_CMD_ENTRIES.
    std::vector<bool> seen(COM1_CMD_ENTRIES + 1, false);
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.line);
        // A start value other than 0, so a silent row fails if the result is never written.
        int result = -2;
        std::string out = line(r.line, &result);
        EXPECT_EQ(Com1Cmd_LastEntry(), r.entry);
        // Only the end of the output is compared, because a command may print something of its own
        // before the acknowledgement. The size test must come first: with a shorter output the
        // unsigned subtraction would wrap to a huge position and compare() would throw.
        bool acked = out.size() >= kAck.size() && out.compare(out.size() - kAck.size(), kAck.size(), kAck) == 0;
        if (r.reply >= 0) {
            EXPECT_EQ(acked, r.reply == 1) << out;
            // The return value has to agree with the port: non-zero exactly when the
            // acknowledgement was sent.
            EXPECT_EQ(result != 0, r.reply == 1);
        }
        // Marks the number the row expects, not the one the interpreter reported, so the loop
        // below measures the table's coverage even when a row has failed.
        seen[r.entry] = true;
    }
    // 8 and 9 are shown by the identity tests; 55 is the laser handler's.
    for (int e = 1; e <= COM1_CMD_ENTRIES; e++) {
        if (e == 8 || e == 9 || e == 55)
            continue;
        // Raising COM1_CMD_ENTRIES for a new command makes this fail until kRows has a row for it.
        EXPECT_TRUE(seen[e]) << "entry " << e << " has no row";
    }
}

// Covers how one line is matched when it holds more than one command, or a command with extra text
// around it.
TEST_F(Com1CmdTest, MatchingRules)
{
    // The pairs to compare are in kRows. "fix none smartbase on" holds the texts of entries 32 and
    // 48, and 32 must win. "do20 rewrite" is entry 10, yet with " now" behind it nobody takes it.
    // "FRESET now" is taken by 19, so text may follow that word, but the "x" in "xfreset" stops
    // it. The reply column only fills the struct here.
    const Row cases[] = {
        {"please gnss on\r\n", 29, 1},                   // found anywhere
        {"fix none smartbase on\r\n", 32, 1},            // the earlier entry wins
        {"set insrtk check quality time 2\r\n", 63, 0},  // not 64
        {"do20 rewrite now\r\n", 0, 0},                   // whole line only
        {"reset all\r\n", 0, 0},                          // whole line only
        {"xfreset\r\n", 0, 0},                            // beginning only
        {"set sn abc123456\r\n", 0, 0},                   // rewriting not allowed: nobody takes it
        {"hello\r\n", 0, 0},
    };
    for (const Row &c : cases) {
        int result = -2;
        std::string out = line(c.line, &result);
        EXPECT_EQ(Com1Cmd_LastEntry(), c.entry) << c.line;
        if (c.entry == 0) {
            // The start value was -2, so 0 shows that the interpreter itself reported the line as
            // not taken.
            EXPECT_EQ(result, 0) << c.line;
            EXPECT_EQ(out, "") << c.line;
        }
    }
}

// The handler gets a lower-case line for matching and the same line in its original case for the
// text it passes on, but only one length, that of the first.
TEST_F(Com1CmdTest, OriginalCaseCopyEndsWithTheLine)
{
    // The caller's copy still holds the tail of a longer line read before.
    std::string lower = "bt:at\r\n";
    // Only the first 7 bytes belong to the current line, the same count as in lower; what follows
    // must not be forwarded.
    std::string orig = "bt:AT\r\nXYZ-left-over-from-an-older-line\r\n";
    HandleCom1MessagePara(&lower[0], (int)lower.size(), &orig[0]);
    // Of the 7 bytes, "bt:" is dropped and the final LF is not sent, which leaves "AT" and CR. The
    // capitals show that the text came from orig, not from lower.
    EXPECT_EQ(read_all_fd(ble[0]), "AT\r");
}
