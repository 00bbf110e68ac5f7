// The text-line splitter and the data-stream lines of the configuration file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/config.h"

namespace {

struct Split {
    // Number of separators, so a split line has count + 1 fields. A line that is refused also
    // gives 0, and then fields holds the one entry 0.
    uint16_t count;
    std::vector<std::string> fields; // fields 0..count
    // The whole index array with its COMMA_MAX entries, so a test can also look at the entries
    // beyond count.
    std::vector<uint16_t> pos;
};

// Splits a copy of the line in a cleared 400-byte buffer, as the callers keep it.
Split split(const std::string &line)
{
    // Static, so each call overwrites the text of the one before; the fields are copied into
    // strings for that reason.
    static char buf[400];
    memset(buf, 0, sizeof(buf));
    // At most 399 bytes are copied, so the last zero byte of the buffer stays as the terminator.
    memcpy(buf, line.data(), std::min(line.size(), sizeof(buf) - 1));
    // Handed over unset: the all-zero positions expected for a refused line must therefore come
    // from the splitter itself.
    uint16_t index[COMMA_MAX];
    Split s;
    s.count = Create_ASCII_Msg_Comma_Index(buf, index);
    // Both bounds count: i runs up to count because the last field follows the last separator, and
    // stays below COMMA_MAX, the size of index.
    for (int i = 0; i <= s.count && i < COMMA_MAX; i++)
        s.fields.push_back(ASCII_Msg_Parameter_Extract(buf, index, (uint8_t)i));
    s.pos.assign(index, index + COMMA_MAX);
    return s;
}

// Reads the stream from its start and leaves it at the end, so a caller that wants to parse the
// same file afterwards has to rewind it first.
std::string file_text(FILE *fp)
{
    fflush(fp);
    rewind(fp);
    std::string s;
    // An int, because EOF must stay distinct from a byte of value 255.
    int c;
    while ((c = getc(fp)) != EOF)
        s += (char)c;
    return s;
}

} // namespace

TEST(LineSplitter, Fields)
{
    // The star separates like a comma. The separators at 6, 9, 10 and 13 make five fields, and the
    // two adjacent commas give an empty one instead of being merged.
    Split s = split("$GPXYZ,12,,34*5A");
    ASSERT_EQ(s.count, 4);
    EXPECT_EQ(s.fields, (std::vector<std::string>{"$GPXYZ", "12", "", "34", "5A"}));

    // Separators beyond the 256th character keep their true positions.
    std::string line = std::string(250, 'a') + "," + std::string(9, 'b') + "," + std::string(37, 'c') + "*d";
    // 250 + 1 + 9 + 1 + 37 + 2 = 300, the longest line split here; one more character and it is
    // refused below.
    ASSERT_EQ(line.size(), 300u);
    s = split(line);
    ASSERT_EQ(s.count, 3);
    EXPECT_EQ(s.pos[0], 250);
    EXPECT_EQ(s.pos[1], 260);
    EXPECT_EQ(s.pos[2], 298);
    EXPECT_EQ(s.fields[2], std::string(37, 'c'));
    EXPECT_EQ(s.fields[3], "d");

    // 200 + 1 + 54 = 255 characters, the largest length that fits in eight bits.
    std::string l255 = std::string(200, 'x') + "," + std::string(54, 'y');
    s = split(l255);
    ASSERT_EQ(s.count, 1);
    EXPECT_EQ(s.fields[1], std::string(54, 'y'));

    // A line of 301 characters is not split at all.
    s = split(line + "e");
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.pos, std::vector<uint16_t>(COMMA_MAX, 0));
}

TEST(LineSplitter, FortySeparators)
{
    static char buf[400];
    memset(buf, 0, sizeof(buf));
    // Commas fill places 0 to 39, so separator i stands at place i.
    memset(buf, ',', 40);
    uint16_t index[COMMA_MAX];
    // Reaching 40 separators prints a message, which is part of what is expected.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Create_ASCII_Msg_Comma_Index(buf, index), 40);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "len 40===Create_ASCII_Msg_Comma_Index=======\r\n");
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(index[i], i);
    EXPECT_EQ(buf[38], '\0');
    EXPECT_EQ(buf[39], ','); // the 40th stays in the text
    EXPECT_EQ(ASCII_Msg_Parameter_Extract(buf, index, 0), buf);
    // Field 40 would begin behind the last separator, but the start of the line comes back, as for
    // field 0.
    EXPECT_EQ(ASCII_Msg_Parameter_Extract(buf, index, 40), buf);
    // A field begins one place after the separator before it: separator 38 is at 38, so field 39
    // is at 39.
    EXPECT_EQ(ASCII_Msg_Parameter_Extract(buf, index, 39), buf + 39);
}

TEST(DataStreamLines, GroupsWriteAndReadBack)
{
    struct Case {
        const char *name;
        std::vector<MsgCfgPara> rows; // the group, capacity = size
        std::string text;             // the three lines written
        int read_rows;                // rows a reader gets back
    };
    // The third member is not part of the written text and is set to 0 throughout.
    auto row = [](uint16_t id, int8_t iv, uint8_t av) { return MsgCfgPara{id, iv, 0, av}; };
    std::vector<MsgCfgPara> full;
    std::string ids, ivs, avs;
    for (int i = 0; i < 15; i++) {
        // Ids 200 to 214, intervals -7 to 7 and alternating flags, so a value read into the wrong
        // row or column shows up.
        full.push_back(row((uint16_t)(200 + i), (int8_t)(i - 7), (uint8_t)(i % 2)));
        ids += "," + std::to_string(200 + i);
        ivs += "," + std::to_string(i - 7);
        avs += "," + std::to_string(i % 2);
    }
    // A row with id 0 ends the group: in the third case 218 and 227 are written, while 225 behind
    // the gap is not. The last case takes the interval to both ends of int8_t.
    const Case cases[] = {
        {"full", full,
         "K:" + ids + ",\r\nK-T:" + ivs + ",\r\nK-E:" + avs + ",\r\n", 15},
        {"empty", std::vector<MsgCfgPara>(8, row(0, 0, 0)), "K:,\r\nK-T:,\r\nK-E:,\r\n", 0},
        {"ends at the first empty row",
         {row(218, 1, 1), row(227, -1, 1), row(0, 5, 1), row(225, 2, 1), row(0, 0, 0), row(0, 0, 0)},
         "K:,218,227,\r\nK-T:,1,-1,\r\nK-E:,1,1,\r\n", 2},
        {"signed intervals", {row(1004, -128, 1), row(1005, 127, 0), row(1006, -1, 1)},
         "K:,1004,1005,1006,\r\nK-T:,-128,127,-1,\r\nK-E:,1,0,1,\r\n", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        std::vector<MsgCfgPara> rows = c.rows;
        ASSERT_EQ(CreateDSMessageParaAndWriteFile(fileno(fp), rows.data(), "K", (uint8_t)rows.size()), 0);
        EXPECT_EQ(file_text(fp), c.text);

        rewind(fp);
        // Zeroed, so that rows the reader does not fill compare equal to 0 below.
        std::vector<MsgCfgPara> back(rows.size(), row(0, 0, 0));
        static char msg[MAX_FGET_NUM];
        ParsingDSMessagePara(fp, msg, back.data(), (uint16_t)back.size());
        for (size_t i = 0; i < back.size(); i++) {
            const bool listed = (int)i < c.read_rows;
            EXPECT_EQ(back[i].MsgID, listed ? rows[i].MsgID : 0) << i;
            EXPECT_EQ(back[i].Interval, listed ? rows[i].Interval : 0) << i;
            EXPECT_EQ(back[i].Available, listed ? rows[i].Available : 0) << i;
        }
        fclose(fp);
    }
}

TEST(DataStreamLines, SwitchLines)
{
    MsgSwitchPara sw = {3, 10};
    FILE *fp = tmpfile();
    ASSERT_EQ(WriteDSConfigPara(fileno(fp), &sw, DS_DEV_TCP, 2), 0);
    ASSERT_EQ(WriteDSConfigPara(fileno(fp), &sw, DS_DEV_RADIO, 0), 0);
    // 9 is no known device: the name becomes XXXX and the number 1 is left out, as the number is
    // for the radio.
    ASSERT_EQ(WriteDSConfigPara(fileno(fp), &sw, 9, 1), 0);
    EXPECT_EQ(file_text(fp), "TCP2-DS-EN:3\r\nTCP2-DS-TYPE:10\r\nRadio-DS-EN:3\r\nRadio-DS-TYPE:10\r\n"
                             "XXXX-DS-EN:3\r\nXXXX-DS-TYPE:10\r\n");
    EXPECT_EQ(WriteDSConfigPara(0, &sw, DS_DEV_COM, 1), -1);
    fclose(fp);

    struct Case {
        const char *text;
        bool radio;
        MsgSwitchPara want;
    };
    // Type -1 is read back as 255, its low eight bits. A line whose key or number does not fit
    // leaves its member alone.
    const Case cases[] = {
        {"COM1-DS-EN:1\r\nCOM1-DS-TYPE:5\r\n", false, {1, 5}},
        {"REC2-DS-EN:0\r\nREC2-DS-TYPE:-1\r\n", false, {0, 255}},
        {"Radio-DS-EN:1\r\nRadio-DS-TYPE:4\r\n", true, {1, 4}},
        {"COM1-DS-ON:1\r\nCOM1-DS-TYPE:x\r\n", false, {7, 7}}, // neither matches
        {"COM1-DS-EN:1\r\n", false, {1, 7}},                   // second line missing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FILE *in = fmemopen((void *)c.text, strlen(c.text), "r");
        // No case has a 7 in its text, so a 7 left afterwards means that the member was not
        // written.
        MsgSwitchPara got = {7, 7};
        static char msg[MAX_FGET_NUM];
        // The result is 0 even when neither line matched, so it does not tell whether anything was
        // read.
        EXPECT_EQ(c.radio ? ParsingDSConfigPara_Radio(in, msg, &got) : ParsingDSConfigPara(in, msg, &got), 0);
        EXPECT_EQ(got.Enable, c.want.Enable);
        EXPECT_EQ(got.Type, c.want.Type);
        fclose(in);
    }
}

TEST(DataStreamLines, OverLongLineDoesNotShiftTheNext)
{
    // 300 ids: the line is cut at 255 characters, the rest is dropped, and the
    // interval line is still read as the interval line.
    std::string ids = "K:";
    for (int i = 0; i < 300; i++)
        ids += ",1";
    std::string text = ids + ",\r\nK-T:,5,6,\r\nK-E:,1,1,\r\n";
    FILE *in = fmemopen((void *)text.data(), text.size(), "r");
    // 20 rows against far more ids: even the cut line holds 126 whole ones, so the table fills to
    // its last row and the surplus is ignored.
    MsgCfgPara rows[20];
    memset(rows, 0, sizeof(rows));
    static char msg[MAX_FGET_NUM];
    ParsingDSMessagePara(in, msg, rows, 20);
    fclose(in);
    EXPECT_EQ(rows[19].MsgID, 1);
    EXPECT_EQ(rows[0].Interval, 5);
    EXPECT_EQ(rows[1].Interval, 6);
    EXPECT_EQ(rows[1].Available, 1);
    // The interval line has two numbers, so the third row keeps the 0 from the memset.
    EXPECT_EQ(rows[2].Interval, 0);
}
