// Line cutting and letter case of the command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/command.h"

using namespace std::string_literals;

// Runs tables of input through the line cutter and the two letter-case converters and compares
// exact bytes. Each split case gives the text, the most lines allowed and the lines expected back.
// Lengths are compared as well as text, because a binary frame may hold CR LF or zero bytes.
struct SplitCase {
    const char *name;
    std::string in;
    unsigned count;
    std::vector<std::string> lines;
};

TEST(MysplitLine, Cases)
{
    // The data bytes hold a CR LF, so a cut at the first CR LF would split the frame: 6 header
    // bytes, 5 data bytes, 1 byte and CR LF make 14. The literals are joined with + because
    // "\x05a" would be read as one hex escape.
    const std::string vd = "$$VD\x01\x05"s + "a\r\nbc" + "\x11\r\n"; // 5 data bytes, frame of 14
    // The length limit is the 2048-byte slot: 2045 characters, CR LF and the terminating zero just
    // fill it, while 2046 characters need 2049.
    const SplitCase cases[] = {
        {"two one-letter lines", "a\r\nb\r\n", 64, {"a\r\n", "b\r\n"}},
        {"tail without CR LF is not returned", "a\r\nb", 64, {"a\r\n"}},
        {"lone CR LF is a line", "\r\n", 64, {"\r\n"}},
        {"count limits the lines", "a\r\nb\r\nc\r\n", 2, {"a\r\n", "b\r\n"}},
        {"correction frame cut by its length", vd + "x\r\n", 64, {vd, "x\r\n"}},
        {"incomplete correction frame stops", "$$VD\x01\x20\r\n"s, 64, {}},
        {"overlong line stops the cutting", std::string(2046, 'x') + "\r\nb\r\n", 64, {}},
        {"longest line taken", std::string(2045, 'x') + "\r\nb\r\n", 64,
         {std::string(2045, 'x') + "\r\n", "b\r\n"}},
    };
    static char out[64][2048];
    int lens[64];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int n = mysplit_line(out, c.count, lens, c.in.data(), (int)c.in.size());
        ASSERT_EQ(n, (int)c.lines.size());
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(std::string(out[k], (size_t)lens[k]), c.lines[k]);
            EXPECT_EQ(out[k][lens[k]], '\0');
        }
    }
}

TEST(LetterCase, OnlyAsciiLettersChange)
{
    std::string s = "Set SN 12ab-\xC3\x89z\r\n";
    EXPECT_EQ(A2a_func(&s[0], (int)s.size()), 1);
    EXPECT_EQ(s, "set sn 12ab-\xC3\x89z\r\n");
    // Only the first 6 characters are converted, so the letters after "SN" stay lower case.
    EXPECT_EQ(a2A_func(&s[0], 6), 1);
    EXPECT_EQ(s, "SET SN 12ab-\xC3\x89z\r\n");
    EXPECT_EQ(A2a_func(nullptr, 3), -1);
    EXPECT_EQ(a2A_func(nullptr, 3), -1);
}
