// Text helpers (field splitting, line cutting, dotted addresses, host names into
// the caller's buffer) and the correction-stream flags.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "controller/autotest.h"
#include "controller/command.h"

namespace {
// Each call overwrites the one static buffer, so the fields are copied into strings before
// returning. The count starts at -7, a value split would not report: if split leaves it alone, the
// caller sees -7 and the copying loop does not run.
std::vector<std::string> fields(const char *text, const char *sep, int *num_out = nullptr)
{
    static char buf[2048];
    snprintf(buf, sizeof(buf), "%s", text);
    char *f[SPLIT_MAX_FIELDS];
    int n = -7;
    split(buf, sep, f, &n);
    if (num_out)
        *num_out = n;
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back(f[i]);
    return out;
}
} // namespace

TEST(SplitTest, FieldsAtEverySeparator)
{
    using V = std::vector<std::string>;
    // The line end is no separator here, so it stays on the last field.
    EXPECT_EQ(fields("a b c\r\n", " "), (V{"a", "b", "c\r\n"}));
    // Two separators in a row enclose an empty field; they are not merged into one.
    EXPECT_EQ(fields("a  b", " "), (V{"a", "", "b"}));
    EXPECT_EQ(fields(" a ", " "), (V{"", "a", ""}));
    // The separator text is a set of characters: the space, the dot and the dash each cut on their
    // own.
    EXPECT_EQ(fields("log recordfile 2024.01-02", " .-"), (V{"log", "recordfile", "2024", "01", "02"}));
    int n = -7;
    fields("", " ", &n);
    EXPECT_EQ(n, -7); // nothing done
    fields("a b", "", &n);
    EXPECT_EQ(n, -7);
    // At most 32 fields: the last one keeps the rest.
    std::string many;
    // Builds "0 1 2 ... 39 ", 40 numbers with a space after each, eight more than the limit of 32
    // fields.
    for (int i = 0; i < 40; i++)
        many += std::to_string(i) + " ";
    V f = fields(many.c_str(), " ");
    ASSERT_EQ(f.size(), 32u);
    EXPECT_EQ(f[30], "30");
    // Field 31 starts at the number 31 and still holds its spaces, because cutting stopped there.
    EXPECT_EQ(f[31].substr(0, 6), "31 32 ");
}

TEST(DomainToIpTest, DottedTextResolvedNamesAndFailures)
{
    char out[DOMAIN_IP_LEN];
    EXPECT_STREQ(domain_to_ip("192.168.7.20", out, sizeof(out)), "192.168.7.20");
    EXPECT_STREQ(domain_to_ip("localhost", out, sizeof(out)), "127.0.0.1");
    // Five bytes take in the terminating zero. The failed lookup that follows must leave this text
    // as it is, so a caller can keep its former address.
    memcpy(out, "keep", 5);
    // The top-level name "invalid" is reserved and does not resolve, so this lookup fails with or
    // without a network.
    EXPECT_EQ(domain_to_ip("no-such-host.invalid", out, sizeof(out)), nullptr);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(domain_to_ip(nullptr, out, sizeof(out)), nullptr);
    EXPECT_EQ(domain_to_ip("", out, sizeof(out)), nullptr);
    // Eight bytes hold seven characters and the zero, so the text is cut after "10.200.". The
    // parts 300 and 400 also show that dotted text is copied without a range check.
    char small[8];
    EXPECT_STREQ(domain_to_ip("10.200.300.400", small, sizeof(small)), "10.200.");
}

TEST(DomainToIpTest, CallersOnTwoThreadsKeepTheirOwnResults)
{
    // Each flag is written by one thread and read only after both joins, so plain bools are
    // enough. With one result buffer shared between callers, one thread could find the other's
    // address in its hands.
    bool a_ok = true, b_ok = true;
    std::thread a([&] {
        char out[DOMAIN_IP_LEN];
        for (int i = 0; i < 200; i++)
            a_ok = a_ok && domain_to_ip("localhost", out, sizeof(out)) && strcmp(out, "127.0.0.1") == 0;
    });
    std::thread b([&] {
        char out[DOMAIN_IP_LEN];
        for (int i = 0; i < 2000; i++)
            b_ok = b_ok && domain_to_ip("10.9.8.7", out, sizeof(out)) && strcmp(out, "10.9.8.7") == 0;
    });
    a.join();
    b.join();
    EXPECT_TRUE(a_ok);
    EXPECT_TRUE(b_ok);
}

namespace {
struct FlagRow {
    const char *msg;
    uint8_t type; // 0: unchanged (starts 9)
    std::vector<int> rtcm32, rtcm30, rtcm23, cmr; // rows set to 1
};

// Gives the indexes of the available rows in ascending order, so the lists in the tables must be
// written in that order too.
std::vector<int> rows_set(const MsgCfgPara *rows, int n)
{
    std::vector<int> out;
    for (int i = 0; i < n; i++)
        if (rows[i].Available)
            out.push_back(i);
    return out;
}
} // namespace

TEST(RtcmFlagTest, RowsAndTypeByMessageName)
{
    const FlagRow table[] = {
        {"rtcm1074 ontime 1", 5, {0}, {}, {}, {}},
        {"rtcm1075 ontime 1", 5, {1}, {}, {}, {}},
        {"rtcm1084", 5, {2}, {}, {}, {}},
        {"rtcm1125", 5, {7}, {}, {}, {}},
        {"rtcm1005 ontime 10", 0, {8}, {2}, {}, {}},
        {"rtcm1033 ontime 10", 0, {9}, {10}, {}, {}},
        {"rtcm1230", 0, {10}, {12}, {}, {}},
        {"rtcm4011", 5, {11}, {}, {}, {}},
        {"rtcm1019 onchanged", 0, {15}, {8}, {}, {}},
        {"rtcm1020", 0, {16}, {9}, {}, {}},
        {"rtcm1046", 5, {18}, {}, {}, {}},
        {"rtcm1004 ontime 1", 4, {}, {1}, {}, {}},
        {"rtcm1104", 4, {}, {11}, {}, {}},
        {"rtcm31b ontime 1", 3, {}, {}, {3}, {}},
        {"rtcm1b ontime 1", 3, {}, {}, {0}, {}},
        {"rtcm1819 ontime 1", 3, {}, {}, {6, 7}, {}},
        {"rtcm41", 3, {}, {}, {8}, {}},
        {"cmrrefb ontime 1", 6, {}, {}, {}, {0}},
        {"cmrobsb ontime 1", 6, {}, {}, {}, {1}},
        {"gpgga ontime 1", 0, {}, {}, {}, {}},
    };
    for (const FlagRow &r : table) {
        DiffDSPara p;
        memset(&p, 0, sizeof(p));
        // Type 9 appears in no row of the table and so shows that the type was left alone. Enable
        // is set to 7 because the call must not touch it.
        p.Switch.Type = 9;
        p.Switch.Enable = 7;
        config_rtcm_flag(r.msg, &p);
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(p.Switch.Type, r.type ? r.type : 9);
        EXPECT_EQ(p.Switch.Enable, 7);
        EXPECT_EQ(rows_set(p.RTCM32, RTCM32_MAX_NUM), r.rtcm32);
        EXPECT_EQ(rows_set(p.RTCM30, RTCM30_MAX_NUM), r.rtcm30);
        EXPECT_EQ(rows_set(p.RTCM23, RTCM23_MAX_NUM), r.rtcm23);
        EXPECT_EQ(rows_set(p.CMR, CMR_MAX_NUM), r.cmr);
    }
}

TEST(RtcmFlagTest, MsmFourAndFiveReplaceEachOther)
{
    DiffDSPara p;
    memset(&p, 0, sizeof(p));
    // Turns on rows 0 to 18, so that what a message switches off can be seen as well as what it
    // switches on.
    for (int i = 0; i < 19; i++)
        p.RTCM32[i].Available = 1;
    // Row 0 stays on while 1, 3, 5, 7 and 14 go off; the other rows are not touched.
    config_rtcm_flag("rtcm1074", &p);
    EXPECT_EQ(rows_set(p.RTCM32, RTCM32_MAX_NUM),
              (std::vector<int>{0, 2, 4, 6, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18}));
    // Works on the result of the call before: row 1 comes on and 0, 2, 4, 6 and 12 go off. Rows 3,
    // 5, 7 and 14 stay off, since only the named message is switched on.
    config_rtcm_flag("rtcm1075", &p);
    EXPECT_EQ(rows_set(p.RTCM32, RTCM32_MAX_NUM),
              (std::vector<int>{1, 8, 9, 10, 11, 13, 15, 16, 17, 18}));
    // Null arguments have no result to compare; the calls only have to return.
    config_rtcm_flag(nullptr, &p);
    config_rtcm_flag("rtcm1074", nullptr);
}

TEST(SplitCmd, CutsAtEveryLineEndWithinItsLengthAndLimit)
{
    const struct {
        const char *name;
        std::string in;
        int len, max;
        std::vector<std::string> pieces;
    } rows[] = {
        {"two lines", "ab\r\ncd\r\n", -1, 8, {"ab", "cd"}},
        {"empty line and a tail without its end", "\r\nx\r\ntail", -1, 8, {"", "x"}},
        {"limit", "a\r\nb\r\nc\r\n", -1, 2, {"a", "b"}},
        // The length ends the text: a CR LF behind it is not looked at.
        {"line end behind the length", "a\r\nb\r\n", 4, 8, {"a"}},
        {"nothing", "", -1, 8, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The pieces are cut inside the buffer, so each row gets its own writable copy with a
        // terminating zero.
        std::vector<char> buf(r.in.begin(), r.in.end());
        buf.push_back('\0');
        char *cmd[8] = {};
        int num = -1;
        // A length of -1 stands for the whole text. With length 4, "a\r\nb\r\n" is read as
        // "a\r\nb", and "b" is no piece because its line end lies outside.
        const int len = r.len < 0 ? (int)r.in.size() : r.len;
        EXPECT_EQ(split_cmd(cmd, r.max, &num, buf.data(), len), (int)r.pieces.size());
        EXPECT_EQ(num, (int)r.pieces.size());
        for (int i = 0; i < num; i++)
            EXPECT_EQ(cmd[i], r.pieces[(size_t)i]);
    }
}

TEST(GetIpFromStr, DottedTextIntoFourNumbers)
{
    const struct {
        const char *text;
        int count;
        int ip[4];
    } rows[] = {
        {"192.168.1.254", 4, {192, 168, 1, 254}},
        {"10.0.0.7\r\n", 4, {10, 0, 0, 7}},
        {"8.8", 2, {8, 8, 0, 0}},
        {"1234.5.6.7", 1, {123, 0, 0, 0}},
        {"", 0, {0, 0, 0, 0}},
        {"host.example", 0, {0, 0, 0, 0}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // The nines show that numbers not found in the text are set to 0: "8.8" gives 8, 8, 0, 0
        // and the count 2. A number takes at most three digits, so "1234.5.6.7" gives 123 and
        // stops at the 4, where a dot was due.
        int ip[4] = {9, 9, 9, 9};
        EXPECT_EQ(Get_IP_From_Str(r.text, ip), r.count);
        EXPECT_EQ(std::vector<int>(ip, ip + 4), std::vector<int>(r.ip, r.ip + 4));
    }
}
