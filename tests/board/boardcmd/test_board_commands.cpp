// Board commands built by meaning: every (id, interval, log or unlog) gives the
// board's command texts byte for byte, each command in a write of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_capture.h"
#include "board/boardcmd.h"
#include "board/gnss.h"

namespace {

using Writes = std::vector<std::string>;

// Starts each test with an initialised port structure and no open descriptor. A test that wants to
// see the output creates a BoardCapture in its own body, after SetUp has run, so the capture saves
// -1 and restores it when it goes out of scope.
class BoardCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        Init_UartInfo(&GNSSUartInfo);
        // With -1 in place, a command sent outside a capture has no descriptor to reach, and the
        // send reports failure as the last test expects.
        GNSSUartInfo.fd = -1;
    }
};

// One row is one call of SendLogMsgCommandToOEMBoard: the first four fields are its arguments in
// order, and the last is what must arrive at the board's end. The row {0, 2, 218, 10} expects the
// single write "log com2 gpgga ontime 0.10" with its line end.
struct LogCase {
    // 0 logs and 1 unlogs. A row with type 2 checks that any such unknown type writes nothing.
    uint8_t type;
    // The N of comN in the command text; the rows use 1 to 3.
    uint8_t port;
    // Ids and board logs do not match one to one: 42 stands for two logs and 59 for three, while
    // 18 and 19 share rtcm1819b.
    uint16_t id;
    // A positive value is a rate per second, so 5 gives "0.20"; a negative one is a period in
    // seconds, so -5 gives "5.00". The lowest value, -128, selects "onchanged" or a fixed "ontime
    // 3 2" or "ontime 3 1" for some ids and is a plain 128 second period for others, such as 218.
    int8_t interval;
    // One string for each write, in order, with the line ends included. An empty list means that
    // the call must write nothing. The pvtfreq and rtkfreq commands share one string because both
    // lines go out in a single write.
    Writes writes;
};

// Every id of the board's log table, logged once per second on port 2 and then
// unlogged, as the board must receive them.
const LogCase kPlainIds[] = {
    {0, 2, 1, 1, {"log com2 rtcm1b ontime 1.00\r\n"}},
    {0, 2, 3, 1, {"log com2 rtcm3b ontime 1.00\r\n"}},
    {0, 2, 9, 1, {"log com2 rtcm9b ontime 1.00\r\n"}},
    {0, 2, 18, 1, {"log com2 rtcm1819b ontime 1.00\r\n"}},
    {0, 2, 19, 1, {"log com2 rtcm1819b ontime 1.00\r\n"}},
    {0, 2, 31, 1, {"log com2 rtcm31b ontime 1.00\r\n"}},
    {0, 2, 41, 1, {"log com2 rawephemb ontime 1.00\r\n"}},
    {0, 2, 42, 1, {"log com2 rtcm42bdsb ontime 1.00\r\n", "log com2 rtcm42gpsb ontime 1.00\r\n"}},
    {0, 2, 59, 1,
     {"log com2 rtcm59b ontime 1.00\r\n", "log com2 rtcm59b3b ontime 1.00\r\n", "log com2 rtcm59sm9b ontime 1.00\r\n"}},
    {0, 2, 63, 1, {"log com2 rtcm0063b ontime 1.00\r\n"}},
    {0, 2, 71, 1, {"log com2 bd2ephemb ontime 1.00\r\n"}},
    {0, 2, 140, 1, {"log com2 rangecmpb ontime 1.00\r\n"}},
    {0, 2, 147, 1, {"log com2 cmrobsb ontime 1.00\r\n"}},
    {0, 2, 207, 1, {"log com2 gptra ontime 1.00\r\n"}},
    {0, 2, 217, 1, {"log com2 gpybm ontime 1.00\r\n"}},
    {0, 2, 218, 1, {"log com2 gpgga ontime 1.00\r\n"}},
    {0, 2, 219, 1, {"log com2 gpgll ontime 1.00\r\n"}},
    {0, 2, 221, 1, {"log com2 gpgsa ontime 1.00\r\n"}},
    {0, 2, 223, 1, {"log com2 gpgsv ontime 1.00\r\n"}},
    {0, 2, 224, 1, {"log com2 ptnlavr ontime 1.00\r\n"}},
    {0, 2, 225, 1, {"log com2 gprmc ontime 1.00\r\n"}},
    {0, 2, 226, 1, {"log com2 gpvtg ontime 1.00\r\n"}},
    {0, 2, 227, 1, {"log com2 gpzda ontime 1.00\r\n"}},
    {0, 2, 228, 1, {"log com2 gphdt ontime 1.00\r\n"}},
    {0, 2, 229, 1, {"log com2 ptnlpjk ontime 1.00\r\n"}},
    {0, 2, 233, 1, {"log com2 ksxt ontime 1.00\r\n"}},
    {0, 2, 241, 1, {"log com2 bestxyzb ontime 1.00\r\n"}},
    {0, 2, 391, 1, {"log com2 cmrrefb ontime 1.00\r\n"}},
    {0, 2, 412, 1, {"log com2 bd2rawephemb ontime 1.00\r\n"}},
    {0, 2, 712, 1, {"log com2 gpsephemb ontime 1.00\r\n"}},
    {0, 2, 723, 1, {"log com2 gloephemerisb ontime 1.00\r\n"}},
    {0, 2, 792, 1, {"log com2 glorawephemb ontime 1.00\r\n"}},
    {0, 2, 925, 1, {"log com2 m925a ontime 5\r\n"}},
    {0, 2, 971, 1, {"log com2 heading ontime 1.00\r\n"}},
    {0, 2, 1002, 1, {"log com2 rtcm1002b ontime 1.00\r\n"}},
    {0, 2, 1004, 1, {"log com2 rtcm1004b ontime 1.00\r\n"}},
    {0, 2, 1005, 1, {"log com2 rtcm1005b ontime 1.00\r\n"}},
    {0, 2, 1006, 1, {"log com2 rtcm1006b ontime 1.00\r\n"}},
    {0, 2, 1007, 1, {"log com2 rtcm1007b ontime 1.00\r\n"}},
    {0, 2, 1008, 1, {"log com2 rtcm1008b ontime 1.00\r\n"}},
    {0, 2, 1010, 1, {"log com2 rtcm1010b ontime 1.00\r\n"}},
    {0, 2, 1012, 1, {"log com2 rtcm1012b ontime 1.00\r\n"}},
    {0, 2, 1019, 1, {"log com2 rtcm1019b ontime 1.00\r\n"}},
    {0, 2, 1020, 1, {"log com2 rtcm1020b ontime 1.00\r\n"}},
    {0, 2, 1033, 1, {"log com2 rtcm1033b ontime 1.00\r\n"}},
    {0, 2, 1045, 1, {"log com2 rtcm1045b ontime 1.00\r\n"}},
    {0, 2, 1046, 1, {"log com2 rtcm1046b ontime 1.00\r\n"}},
    {0, 2, 1074, 1, {"log com2 rtcm1074b ontime 1.00\r\n"}},
    {0, 2, 1075, 1, {"log com2 rtcm1075b ontime 1.00\r\n"}},
    {0, 2, 1084, 1, {"log com2 rtcm1084b ontime 1.00\r\n"}},
    {0, 2, 1085, 1, {"log com2 rtcm1085b ontime 1.00\r\n"}},
    {0, 2, 1094, 1, {"log com2 rtcm1094b ontime 1.00\r\n"}},
    {0, 2, 1095, 1, {"log com2 rtcm1095b ontime 1.00\r\n"}},
    {0, 2, 1104, 1, {"log com2 rtcm1104b ontime 1.00\r\n"}},
    {0, 2, 1114, 1, {"log com2 rtcm1114b ontime 1.00\r\n"}},
    {0, 2, 1115, 1, {"log com2 rtcm1115b ontime 1.00\r\n"}},
    {0, 2, 1122, 1, {"log com2 galephemerisb onchanged\r\n"}},
    {0, 2, 1124, 1, {"log com2 rtcm1124b ontime 1.00\r\n"}},
    {0, 2, 1125, 1, {"log com2 rtcm1125b ontime 1.00\r\n"}},
    {0, 2, 1177, 1, {"log com2 galephemerisb ontime 1.00\r\n"}},
    {0, 2, 1230, 1, {"log com2 rtcm1230b ontime 1.00\r\n"}},
    {0, 2, 4011, 1, {"log com2 rtcm4011b ontime 1.00\r\n"}},
    {0, 2, 9001, 1, {"log com2 timea ontime 1.00\r\n"}},
    {0, 2, 9002, 1, {"log com2 bestposa ontime 1.00\r\n"}},
    {0, 2, 9003, 1, {"log com2 psrdopa ontime 1.00\r\n"}},
    {0, 2, 9999, 1, {"log com2 versiona\r\n"}},
    // Unlog: every id that has one, in the log's own names.
    {1, 2, 1, 1, {"unlog com2 rtcm1b\r\n"}},
    {1, 2, 3, 1, {"unlog com2 rtcm3b\r\n"}},
    {1, 2, 9, 1, {"unlog com2 rtcm9b\r\n"}},
    {1, 2, 18, 1, {"unlog com2 rtcm1819b\r\n"}},
    {1, 2, 19, 1, {"unlog com2 rtcm1819b\r\n"}},
    {1, 2, 31, 1, {"unlog com2 rtcm31b\r\n"}},
    {1, 2, 41, 1, {"unlog com2 rawephemb\r\n"}},
    {1, 2, 42, 1, {"unlog com2 rtcm42bdsb\r\n", "unlog com2 rtcm42gpsb\r\n"}},
    {1, 2, 59, 1, {"unlog com2 rtcm59b\r\n", "unlog com2 rtcm59b3b\r\n", "unlog com2 rtcm59sm9b\r\n"}},
    {1, 2, 63, 1, {"unlog com2 rtcm0063b\r\n"}},
    {1, 2, 71, 1, {"unlog com2 bd2ephemb\r\n"}},
    {1, 2, 140, 10, {"unlog com2 rangecmpb\r\n", "set pvtfreq 5\r\nset rtkfreq 5\r\n"}},
    {1, 2, 147, 1, {"unlog com2 cmrobsb\r\n"}},
    {1, 2, 207, 1, {"unlog com2 gptra\r\n"}},
    {1, 2, 217, 1, {"unlog com2 gpybm\r\n"}},
    {1, 2, 218, 1, {"unlog com2 gpgga\r\n"}},
    {1, 2, 219, 1, {"unlog com2 gpgll\r\n"}},
    {1, 2, 221, 1, {"unlog com2 gpgsa\r\n"}},
    {1, 2, 223, 1, {"unlog com2 gpgsv\r\n"}},
    {1, 2, 224, 1, {"unlog com2 ptnlavr\r\n"}},
    {1, 2, 225, 1, {"unlog com2 gprmc\r\n"}},
    {1, 2, 226, 1, {"unlog com2 gpvtg\r\n"}},
    {1, 2, 227, 1, {"unlog com2 gpzda\r\n"}},
    {1, 2, 228, 1, {"unlog com2 gphdt\r\n"}},
    {1, 2, 229, 1, {"unlog com2 ptnlpjk\r\n"}},
    {1, 2, 233, 1, {"unlog com2 ksxt\r\n"}},
    {1, 2, 391, 1, {"unlog com2 cmrrefb\r\n"}},
    {1, 2, 412, 1, {"unlog com2 bd2rawephemb\r\n"}},
    {1, 2, 712, 1, {"unlog com2 gpsephemb\r\n"}},
    {1, 2, 723, 1, {"unlog com2 gloephemerisb\r\n"}},
    {1, 2, 792, 1, {"unlog com2 glorawephemb\r\n"}},
    {1, 2, 971, 1, {"unlog com2 heading\r\n"}},
    {1, 2, 1002, 1, {"unlog com2 rtcm1002b\r\n"}},
    {1, 2, 1004, 1, {"unlog com2 rtcm1004b\r\n"}},
    {1, 2, 1005, 1, {"unlog com2 rtcm1005b\r\n"}},
    {1, 2, 1006, 1, {"unlog com2 rtcm1006b\r\n"}},
    {1, 2, 1007, 1, {"unlog com2 rtcm1007b\r\n"}},
    {1, 2, 1008, 1, {"unlog com2 rtcm1008b\r\n"}},
    {1, 2, 1010, 1, {"unlog com2 rtcm1010b\r\n"}},
    {1, 2, 1012, 1, {"unlog com2 rtcm1012b\r\n"}},
    {1, 2, 1019, 1, {"unlog com2 rtcm1019b\r\n"}},
    {1, 2, 1020, 1, {"unlog com2 rtcm1020b\r\n"}},
    {1, 2, 1033, 1, {"unlog com2 rtcm1033b\r\n"}},
    {1, 2, 1045, 1, {"unlog com2 rtcm1045b\r\n"}},
    {1, 2, 1046, 1, {"unlog com2 rtcm1046b\r\n"}},
    {1, 2, 1074, 1, {"unlog com2 rtcm1074b\r\n"}},
    {1, 2, 1075, 1, {"unlog com2 rtcm1075b\r\n"}},
    {1, 2, 1084, 1, {"unlog com2 rtcm1084b\r\n"}},
    {1, 2, 1085, 1, {"unlog com2 rtcm1085b\r\n"}},
    {1, 2, 1094, 1, {"unlog com2 rtcm1094b\r\n"}},
    {1, 2, 1095, 1, {"unlog com2 rtcm1095b\r\n"}},
    {1, 2, 1104, 1, {"unlog com2 rtcm1104b\r\n"}},
    {1, 2, 1114, 1, {"unlog com2 rtcm1114b\r\n"}},
    {1, 2, 1115, 1, {"unlog com2 rtcm1115b\r\n"}},
    {1, 2, 1122, 1, {"unlog com2 galephemerisb\r\n"}},
    {1, 2, 1124, 1, {"unlog com2 rtcm1124b\r\n"}},
    {1, 2, 1125, 1, {"unlog com2 rtcm1125b\r\n"}},
    {1, 2, 1177, 1, {"unlog com2 galephemerisb\r\n"}},
    {1, 2, 1230, 1, {"unlog com2 rtcm1230b\r\n"}},
    {1, 2, 4011, 1, {"unlog com2 rtcm4011b\r\n"}},
    // Logs the board cannot be asked to stop.
    {1, 2, 241, 1, {}},
    {1, 2, 925, 1, {}},
    {1, 2, 9001, 1, {}},
    {1, 2, 9002, 1, {}},
    {1, 2, 9003, 1, {}},
    {1, 2, 9999, 1, {}},
};

// The interval forms, ports and the side commands of the compressed ranges.
const LogCase kForms[] = {
    {0, 2, 218, 10, {"log com2 gpgga ontime 0.10\r\n"}},
    {0, 2, 218, 5, {"log com2 gpgga ontime 0.20\r\n"}},
    {0, 2, 218, 3, {"log com2 gpgga ontime 0.33\r\n"}},
    {0, 2, 218, 0, {"log com2 gpgga ontime 0.00\r\n"}},
    {0, 2, 218, -5, {"log com2 gpgga ontime 5.00\r\n"}},
    {0, 2, 218, -127, {"log com2 gpgga ontime 127.00\r\n"}},
    {0, 2, 218, -128, {"log com2 gpgga ontime 128.00\r\n"}},
    {0, 3, 218, 1, {"log com3 gpgga ontime 1.00\r\n"}},
    {1, 1, 218, 1, {"unlog com1 gpgga\r\n"}},
    // Ephemerides: on change at -128, a period otherwise.
    {0, 2, 41, -128, {"log com2 rawephemb onchanged\r\n"}},
    {0, 2, 71, -128, {"log com2 bd2ephemb onchanged\r\n"}},
    {0, 2, 412, -128, {"log com2 bd2rawephemb onchanged\r\n"}},
    {0, 2, 712, -128, {"log com2 gpsephemb onchanged\r\n"}},
    {0, 2, 723, -128, {"log com2 gloephemerisb onchanged\r\n"}},
    {0, 2, 792, -128, {"log com2 glorawephemb onchanged\r\n"}},
    {0, 2, 1177, -128, {"log com2 galephemerisb onchanged\r\n"}},
    {0, 2, 1177, -10, {"log com2 galephemerisb ontime 10.00\r\n"}},
    {0, 2, 140, -128, {"log com2 rangecmpb onchanged\r\n"}},
    // Station messages: "ontime 3 2" or "ontime 3 1" at -128.
    {0, 2, 1005, -128, {"log com2 rtcm1005b ontime 3 2\r\n"}},
    {0, 2, 1033, -128, {"log com2 rtcm1033b ontime 3 2\r\n"}},
    {0, 2, 1084, -128, {"log com2 rtcm1084b ontime 3 2\r\n"}},
    {0, 2, 1094, -128, {"log com2 rtcm1094b ontime 3 1\r\n"}},
    {0, 2, 1124, -128, {"log com2 rtcm1124b ontime 3 1\r\n"}},
    {0, 2, 1005, -10, {"log com2 rtcm1005b ontime 10.00\r\n"}},
    // Several logs for one id, at the given period.
    {0, 2, 42, -128, {"log com2 rtcm42bdsb ontime 128.00\r\n", "log com2 rtcm42gpsb ontime 128.00\r\n"}},
    // Fixed texts.
    {0, 1, 925, 10, {"log com1 m925a ontime 5\r\n"}},
    {0, 2, 1122, 5, {"log com2 galephemerisb onchanged\r\n"}},
    // A serial port's stream gets the Galileo ephemerides on its own port, where
    // its unlog stops them again.
    {0, 1, 1122, 5, {"log com1 galephemerisb onchanged\r\n"}},
    {0, 3, 1122, -128, {"log com3 galephemerisb onchanged\r\n"}},
    {0, 1, 9999, -128, {"log com1 versiona\r\n"}},
    {1, 3, 1122, 1, {"unlog com3 galephemerisb\r\n"}},
    // Compressed ranges at 10 Hz and 20 Hz raise the board's solution rate.
    {0, 2, 140, 10, {"log com2 rangecmpb ontime 0.10\r\n", "set pvtfreq 10\r\nset rtkfreq 10\r\n"}},
    {0, 2, 140, 20, {"log com2 rangecmpb ontime 0.05\r\n", "set pvtfreq 20\r\nset rtkfreq 20\r\n"}},
    {0, 2, 140, 5, {"log com2 rangecmpb ontime 0.20\r\n"}},
    {0, 2, 140, -1, {"log com2 rangecmpb ontime 1.00\r\n"}},
    // Nothing for an unknown id or an unknown command type.
    {0, 2, 5, 1, {}},
    {1, 2, 5, 1, {}},
    {2, 2, 218, 1, {}},
};

// Runs the rows one by one. The count is passed along because an array handed over as a pointer no
// longer knows its length. The checks are EXPECT and not ASSERT, so a failing row does not keep
// the later ones from running.
void CheckCases(const LogCase *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const LogCase &c = cases[i];
        // A new capture for each row keeps the writes of one row out of the next. It must exist
        // before the send, since its constructor is what redirects the port.
        BoardCapture board;
        int ret = SendLogMsgCommandToOEMBoard(c.type, c.port, c.id, c.interval);
        // The trace is added to failures reported up to the end of this loop pass, so it has to
        // stand before the checks. to_string promotes the 8-bit fields to int, which prints them
        // as numbers and not as characters.
        SCOPED_TRACE("type " + std::to_string(c.type) + " port " + std::to_string(c.port) + " id " +
                     std::to_string(c.id) + " interval " + std::to_string(c.interval));
        // Compares the split into writes as well as the text: the two logs of id 42 sent in one
        // write, or in the other order, would fail.
        EXPECT_EQ(board.Writes(), c.writes);
        // Only the last write counts, not the sum. Logging id 59 makes three writes and must
        // return 33, the length of the rtcm59sm9b command with its line end. Id 140 at interval 10
        // must return 32, the length of the two rate commands together. A row without writes must
        // return 0.
        int last = c.writes.empty() ? 0 : (int)c.writes.back().size();
        EXPECT_EQ(ret, last) << "the result is the length of the last command";
    }
}

// The rows use port 2 and, but for one, interval 1, so what varies is the name. The exception is
// the unlog of 140 at interval 10, which must also set both solution rates to 5, the counterpart
// of the 10 Hz log row in kForms. Ids 925, 1122 and 9999 show that some texts ignore the interval.
TEST_F(BoardCommands, EveryIdLogsAndUnlogsByItsBoardName)
{
    // The division gives the number of rows, so a row added to the table is run without a change
    // here. It works only where the array itself is visible, not on a pointer to it.
    CheckCases(kPlainIds, sizeof(kPlainIds) / sizeof(kPlainIds[0]));
}

// Keeps to a few ids and varies the interval, the port and the type. Interval 3 shows the rounding
// to two decimals, 1/3 becoming "0.33", and 0 must give "0.00". For id 140, intervals 10 and 20
// bring a second write with the rates, while 5 and -1 do not.
TEST_F(BoardCommands, IntervalFormsPortsAndSideCommands)
{
    CheckCases(kForms, sizeof(kForms) / sizeof(kForms[0]));
}

// Checks the conversion by itself, apart from the command text: n above zero gives 1/n seconds, n
// below zero gives -n seconds.
TEST_F(BoardCommands, PeriodOfAnInterval)
{
    EXPECT_FLOAT_EQ(MsgIntervalToPeriod(1), 1.0f);
    // 0.1 has no exact binary form, so the comparison allows a few units in the last place.
    EXPECT_FLOAT_EQ(MsgIntervalToPeriod(10), 0.1f);
    EXPECT_FLOAT_EQ(MsgIntervalToPeriod(-5), 5.0f);
    // Zero must come back as 0 and not as the infinity that 1/0 would give.
    EXPECT_FLOAT_EQ(MsgIntervalToPeriod(0), 0.0f);
    // 128 does not fit in an int8_t, so this holds only if the sign is changed in a wider type.
    EXPECT_FLOAT_EQ(MsgIntervalToPeriod(-128), 128.0f);
}

// One capture serves the whole test. Writes() empties the queue, so each comparison sees only what
// was sent since the one before; leaving out a Writes() call would make the next comparison fail.
TEST_F(BoardCommands, FactoryResetRestartAndPortRate)
{
    BoardCapture board;
    // "freset" and its line end are 8 bytes, and three copies in one write make 24.
    EXPECT_EQ(SendFresetCommandToOEMBoard(), 24);
    EXPECT_EQ(board.Writes(), Writes({"freset\r\nfreset\r\nfreset\r\n"}));

    // Unlike the factory reset, the command goes out once: 5 letters and the line end make 7.
    EXPECT_EQ(SendRestartCommandToOEMBoard(), 7);
    EXPECT_EQ(board.Writes(), Writes({"reset\r\n"}));

    const std::string rate = "com com2 460800\r\n";
    // The command is 17 bytes long and is sent twice in one write, so the result must be 34.
    EXPECT_EQ(SendSetCOMCommandToOEMBoard(2, 460800), (int)(2 * rate.size()));
    EXPECT_EQ(board.Writes(), Writes({rate + rate}));

    EXPECT_GT(SendSetCOMCommandToOEMBoard(1, 921600), 0);
    EXPECT_EQ(board.Writes(), Writes({"com com1 921600\r\ncom com1 921600\r\n"}));

    // 921600 was accepted above, so 921601 is the first value past the limit and tests it exactly.
    EXPECT_EQ(SendSetCOMCommandToOEMBoard(2, 921601), -1);
    EXPECT_EQ(SendSetCOMCommandToOEMBoard(2, 1000000), -1);
    // Shows that the refused rates were turned down before anything was written, not after a
    // partial command.
    EXPECT_TRUE(board.Writes().empty());
}

// No BoardCapture is created here, because its constructor would put a working socket in the
// descriptor and the write would succeed. The expected -1 differs from the 0 that a call with
// nothing to send returns in the tables above.
TEST_F(BoardCommands, WriteFailsWhenTheBoardPortIsClosed)
{
    GNSSUartInfo.fd = -1;
    EXPECT_EQ(SendFresetCommandToOEMBoard(), -1);
}

} // namespace
