// Controller line reader: chunks joined into lines, "$$" frames kept whole,
// port names rewritten in text lines, the three self-answered lines, overlong
// lines dropped; and the byte-string helpers.
#include "bt_fixture.h"

namespace {

std::vector<Bytes> g_lines;
int g_result = 0;

int record_line(char *order, int len)
{
    // Takes a copy, so the later comparison does not depend on what the reader does with its
    // buffer.
    g_lines.emplace_back((uint8_t *)order, (uint8_t *)order + len);
    return g_result;
}

Bytes B(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// "$$" frames built here for the table (the same layout as the controller's).
Bytes dollar_frame_bytes(const char *type, uint8_t cmd, const std::string &data)
{
    // Nine bytes surround the data: "$$", two type letters, command, length, check, CR and LF. The
    // length is a single byte, so data must stay within 255 bytes.
    Bytes f;
    f.reserve(data.size() + 9);
    for (uint8_t b : {(uint8_t)'$', (uint8_t)'$', (uint8_t)type[0], (uint8_t)type[1], cmd, (uint8_t)data.size()})
        f.push_back(b);
    for (char c : data)
        f.push_back((uint8_t)c);
    uint8_t x = 0;
    // Starts at 2 because the "$$" is not part of the check.
    for (size_t i = 2; i < f.size(); i++)
        x ^= f[i];
    f.push_back(x);
    f.push_back('\r');
    f.push_back('\n');
    return f;
}

Bytes vd_frame(const std::string &data)
{
    return dollar_frame_bytes("VD", 0x01, data);
}

// Puts a recording handler in place of the command interpreter, so the tests see exactly which
// lines would be run while replies still go to the send queue.
class LineReader : public BtTest {
protected:
    void SetUp() override
    {
        BtTest::SetUp();
        if (IsSkipped())
            return;
        g_lines.clear();
        g_result = 0;
        bt_line_handler = record_line;
    }
    void TearDown() override
    {
        // The handler is a global pointer, so it must be put back or later tests would lose their
        // commands to the recorder.
        bt_line_handler = HandleBtMessagePara;
        BtTest::TearDown();
    }
    // Returns the result of the last chunk only.
    int feed(const std::vector<Bytes> &chunks)
    {
        int r = 0;
        for (const Bytes &c : chunks)
            r = DecodeBtMessagePara(c.data(), (int)c.size());
        return r;
    }
};

// A row of the table: the chunks as they arrive, the lines the interpreter should get, and the
// bytes that should be queued as a reply.
struct LineCase {
    const char *name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> to_interpreter;
    Bytes to_controller;
};

const std::string ok_text = BT_OK_TEXT;

std::vector<LineCase> line_cases()
{
    // The data holds a CR LF and the word "gprs", neither of which may be acted on. The table cuts
    // this 19-byte frame after 9 bytes, right between that CR and LF.
    Bytes vd = vd_frame("gp\r\ngprs12");
    Bytes rs = dollar_frame_bytes("RS", 0x05, "radio");
    // The tail "reset" must vanish with its line. If the reader merely emptied its buffer when
    // full, the rest would arrive as a command of its own.
    std::string longline(2098, 'x');
    // In the line with both "gprs" and "radio" only the first is rewritten, so a line gets one
    // port name replaced at most.
    return {
        {"cr_lf_split_across_chunks", {B("log gpgga\r"), B("\nlog gpzda\r\n")}, {B("log gpgga\r\n"), B("log gpzda\r\n")}, {}},
        {"two_lines_in_one_chunk", {B("a\r\nb\r\n")}, {B("a\r\n"), B("b\r\n")}, {}},
        {"vd_frame_with_inner_cr_lf_kept_whole_and_unrewritten", {Bytes(vd.begin(), vd.begin() + 9), Bytes(vd.begin() + 9, vd.end())}, {vd}, {}},
        {"radio_frame_never_rewritten", {rs}, {rs}, {}},
        {"bluetooth_becomes_com2", {B("log bluetooth gpgga ontime 1\r\n")}, {B("log com2 gpgga ontime 1\r\n")}, {}},
        {"gprs_before_radio", {B("log gprs radio\r\n")}, {B("log com2 radio\r\n")}, {}},
        {"radio_becomes_com3", {B("log radio gpgga\r\n")}, {B("log com3 gpgga\r\n")}, {}},
        {"unlogall_gprs_answered_here", {B("unlogall gprs\r\n")}, {}, B(ok_text)},
        {"overlong_line_dropped_to_its_end", {B(longline + "reset\r\n"), B("log gpgga\r\n")}, {B("log gpgga\r\n")}, {}},
        {"overlong_line_over_chunks", {B(std::string(1500, 'y')), B(std::string(1500, 'y') + "reset\r"), B("\nok\r\n")}, {B("ok\r\n")}, {}},
    };
}

}  // namespace

TEST_F(LineReader, Table)
{
    for (const LineCase &c : line_cases()) {
        SCOPED_TRACE(c.name);
        g_lines.clear();
        // Drops a partial line or a skip left by the previous case, so each row starts clean.
        BtLineReader_Reset();
        feed(c.chunks);
        EXPECT_EQ(g_lines, c.to_interpreter);
        EXPECT_EQ(drain_bytes(), c.to_controller);
    }
}

TEST_F(LineReader, LineIsDeliveredOnlyWhenItsLfArrives)
{
    Bytes a = B("log gpgga\r");
    DecodeBtMessagePara(a.data(), (int)a.size());
    EXPECT_TRUE(g_lines.empty());
    Bytes b = B("\n");
    DecodeBtMessagePara(b.data(), 1);
    ASSERT_EQ(g_lines.size(), 1u);
}

TEST_F(LineReader, VdFrameWaitsForItsLength)
{
    Bytes vd = vd_frame("ab\r\ncdefgh");
    // Six bytes before the data plus "ab", CR and LF make 10. A reader going by line ends would
    // deliver here; the length byte asks for 19 in all.
    DecodeBtMessagePara(vd.data(), 10); // ends with the inner CR LF
    EXPECT_TRUE(g_lines.empty());
    DecodeBtMessagePara(vd.data() + 10, (int)vd.size() - 10);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].size(), 19u);
}

TEST_F(LineReader, ResultIsTheLastInterpreterResult)
{
    g_result = -15;
    Bytes l = B("TCP Client\r\n");
    EXPECT_EQ(DecodeBtMessagePara(l.data(), (int)l.size()), -15);
    Bytes p = B("partial");
    // No line is completed by this chunk, so the result is 0 and the earlier -15 is not carried
    // over.
    EXPECT_EQ(DecodeBtMessagePara(p.data(), (int)p.size()), 0);
}

TEST_F(LineReader, IdentityRequestIsAnsweredWithoutOk)
{
    // Starts like a "$$" frame but ends in CR LF straight after the type, and is answered as a
    // plain line.
    Bytes l = B("$$SI\r\n");
    DecodeBtMessagePara(l.data(), (int)l.size());
    EXPECT_TRUE(g_lines.empty());
    Bytes out = drain_bytes();
    ASSERT_EQ(out.size(), 155u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "$$SI");
}

TEST_F(LineReader, VersionRequestSendsTheVersionFrameAndTextThenOk)
{
    const char *v = "#VERSIONA,COM1,0;\"1234567890123\"\r\n";
    snprintf(board_versiona, sizeof(board_versiona), "%s", v);
    Bytes l = B("log version\r\n");
    DecodeBtMessagePara(l.data(), (int)l.size());
    EXPECT_TRUE(g_lines.empty());
    Bytes out = drain_bytes();
    // The receiver-built version frame (message 37, 144 bytes, closed by its
    // CRC-32), then the board's version text, then the OK text.
    ASSERT_EQ(out.size(), 144u + strlen(v) + ok_text.size());
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0x44);
    EXPECT_EQ(out[2], 0x12);
    EXPECT_EQ(out[4] | (out[5] << 8), 37);
    // Running this CRC over a frame together with its own stored CRC leaves 0.
    EXPECT_EQ(CalCRC(out.data(), 144), 0u);
    EXPECT_EQ(Bytes(out.begin() + 144, out.end()), B(std::string(v) + ok_text));
    memset(board_versiona, 0, sizeof(board_versiona));
}

TEST_F(LineReader, LinkDownDropsRepliesButCommandsRun)
{
    bt.is_connect_kw5820 = 0;
    Bytes l = B("unlogall gprs\r\nlog gpgga\r\n$$SI\r\n");
    DecodeBtMessagePara(l.data(), (int)l.size());
    // Of the three lines only "log gpgga" goes to the interpreter. The other two are answered by
    // the reader itself, and those answers are dropped.
    EXPECT_EQ(g_lines.size(), 1u);
    EXPECT_TRUE(drain_bytes().empty());
}

TEST(BtStrings, MemnmemFindsBytesAcrossZeros)
{
    const char buf[] = {'a', 0, 'b', 'c', 0, 'd'};
    // Lengths are passed in, so zero bytes are ordinary data on both sides. An empty pattern
    // matches at the start.
    EXPECT_EQ(memnmem(buf, "c\0d", 6, 3), buf + 3);
    EXPECT_EQ(memnmem(buf, "cd", 6, 2), nullptr);
    EXPECT_EQ(memnmem(buf, "d", 5, 1), nullptr); // does not look past bufflen
    EXPECT_EQ(memnmem(buf, "x", 6, 0), buf);
    EXPECT_EQ(memnmem(nullptr, "x", 6, 1), nullptr);
    EXPECT_EQ(memnmem(buf, "a", 0, 1), nullptr);
}

TEST(BtStrings, StrReplaceFirstOccurrence)
{
    char s[64] = "log bluetooth gpgga bluetooth";
    // Works in place and returns whether it replaced anything; the text behind moves up by five
    // characters here.
    EXPECT_EQ(StrReplace(s, "bluetooth", "com2"), 1);
    EXPECT_STREQ(s, "log com2 gpgga bluetooth");
    EXPECT_EQ(StrReplace(s, "radio", "com3"), 0);
    EXPECT_STREQ(s, "log com2 gpgga bluetooth");
}

TEST(BtStrings, EnterLineLength)
{
    EXPECT_EQ(get_enterline_len("ab\r\ncd"), 4);
    EXPECT_EQ(get_enterline_len("\r\n"), 2);
    EXPECT_EQ(get_enterline_len("abc"), -1);
    // The count includes the CR LF. A CR at index 512 is still found, giving 514, and one at 513
    // is out of reach.
    std::string far(513, 'x');
    EXPECT_EQ(get_enterline_len((far + "\r\n").c_str()), -1);
    std::string edge(512, 'x');
    EXPECT_EQ(get_enterline_len((edge + "\r\n").c_str()), 514);
}

TEST(BtStrings, TraceMasksAccountPasswords)
{
    const std::string in = "cors srctable a b c MOUNT user secret\r\nlog gpgga\r\n";
    char out[128];
    bt_trace_copy(out, (const uint8_t *)in.data(), (int)in.size());
    // One star per password character, so the trace keeps its length, and the following line is
    // left alone.
    EXPECT_EQ(std::string(out), "cors srctable a b c MOUNT user ******\r\nlog gpgga\r\n");
}
