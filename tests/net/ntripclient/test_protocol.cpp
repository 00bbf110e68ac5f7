// The NTRIP client's protocol pieces on their own: "$$VD" frames, the account's
// Base64 text, the request bytes, the reply header, chunked transfer and the
// source table.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/ntripclient.h"

namespace {

// Two digits and a space come out per byte, so the text ends in a space and an expected string
// must too: the bytes 0D 0A give "0D 0A ".
std::string hexs(const uint8_t *p, int n)
{
    std::string s;
    char b[4];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02X ", p[i]);
        s += b;
    }
    return s;
}

// The struct is zeroed first, so fields a test does not name are 0. Text longer than its field is
// cut and still NUL-terminated.
NtripClientConfig config(const char *mnt, const char *user, const char *pwd)
{
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    snprintf(nc.MountPoint, sizeof(nc.MountPoint), "%s", mnt);
    snprintf(nc.UserName, sizeof(nc.UserName), "%s", user);
    snprintf(nc.UserPwd, sizeof(nc.UserPwd), "%s", pwd);
    return nc;
}

} // namespace

TEST(CorsFrame, Bytes)
{
    uint8_t out[CORS_FRAME_LEN(CORSLEN)];
    // A frame adds 9 bytes to its data: two '$', "VD", 18, the length, then the check byte, CR and
    // LF. With no data the check is 56^44^18^00 = 0A, which only happens to equal the closing LF.
    ASSERT_EQ(NtripClient_CorsFrame(nullptr, 0, out), 9);
    EXPECT_EQ(hexs(out, 9), "24 24 56 44 18 00 0A 0D 0A ");
    ASSERT_EQ(NtripClient_CorsFrame((const uint8_t *)"ABCDE", 5, out), 14);
    EXPECT_EQ(out[5], 5);
    // The check byte follows the data, at 6 + 5 = 11. The header gives 56^44^18^05 = 0F, the
    // letters A to E give 41, and 0F^41 = 4E.
    EXPECT_EQ(out[11], 0x4E);
    EXPECT_EQ(memcmp(out + 6, "ABCDE", 5), 0);
    // A full frame: 64 bytes; its check byte is the XOR from 'V' to the data's end.
    uint8_t data[CORSLEN];
    // The cast wraps at 256 (7 * 37 = 259 becomes 3). As 37 is odd, no two of these bytes are
    // equal, so a shifted or dropped byte shows.
    for (int i = 0; i < CORSLEN; i++)
        data[i] = (uint8_t)(i * 37);
    ASSERT_EQ(NtripClient_CorsFrame(data, CORSLEN, out), 64);
    uint8_t x = 0;
    for (int i = 2; i < 6 + CORSLEN; i++)
        x ^= out[i];
    EXPECT_EQ(out[6 + CORSLEN], x);
}

// The encoded text is user, colon, password. "user:" is 5 bytes and needs one '=', while "ab:" is
// 3 bytes and fills 4 characters exactly. With both empty the result is empty, not the code for a
// lone colon.
TEST(Base64Account, Encode)
{
    struct {
        const char *user, *pwd, *text;
        int ret;
    } cases[] = {
        {"", "", "", 0},
        {"user", "pass", "dXNlcjpwYXNz", 12},
        {"user", "", "dXNlcjo=", 8},
        {"a", "b", "YTpi", 4},
        {"ab", "", "YWI6", 4},
    };
    for (auto &c : cases) {
        char buf[64];
        EXPECT_EQ(encode(buf, sizeof(buf), c.user, c.pwd), c.ret) << c.user;
        EXPECT_STREQ(buf, c.text);
    }
    // Cut to the buffer, NUL-terminated.
    char small[5];
    // The return value is the uncut length, 12, though only 4 characters and the NUL fit. A result
    // not below the buffer size therefore tells the caller that the text was cut.
    EXPECT_EQ(encode(small, sizeof(small), "user", "pass"), 12);
    EXPECT_STREQ(small, "dXNl");
}

TEST(Request, ExactBytes)
{
    char req[NTRIP_REQUEST_MAX + 8];
    const std::string agent = NtripClient_Agent();
    // Only the prefix is fixed here; the expected requests below join in whatever the agent
    // function returns.
    EXPECT_EQ(agent.compare(0, 6, "NTRIP "), 0);

    NtripClientConfig nc = config("MNT01", "user", "pass");
    int n = NtripClient_BuildRequest(req, sizeof(req), &nc, "127.0.0.1", 0);
    EXPECT_EQ(std::string(req, (size_t)n), "GET /MNT01 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + agent +
                                               "\r\nConnection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n");
    // Without an account the Authorization line is left out altogether rather than sent empty.
    nc = config("MNT01", "", "");
    n = NtripClient_BuildRequest(req, sizeof(req), &nc, "127.0.0.1", 0);
    EXPECT_EQ(std::string(req, (size_t)n),
              "GET /MNT01 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + agent + "\r\nConnection: close\r\n\r\n");
    // The last argument 1 asks for the source table: the path becomes "/" although the
    // configuration still holds MNT01.
    n = NtripClient_BuildRequest(req, sizeof(req), &nc, "10.0.0.2", 1);
    EXPECT_EQ(std::string(req, (size_t)n),
              "GET / HTTP/1.1\r\nHost: 10.0.0.2\r\nUser-Agent: " + agent + "\r\nConnection: close\r\n\r\n");

    // A mount point that would add lines to the request is not sent.
    for (const char *bad : {"MNT\r\nX-Evil: 1", "MNT 1", "MNT\x7f"}) {
        nc = config(bad, "u", "p");
        // A line break, a space and the control byte 7F are each refused with -2, which keeps a
        // bad mount point apart from the -1 of a short buffer.
        EXPECT_EQ(NtripClient_BuildRequest(req, sizeof(req), &nc, "127.0.0.1", 0), -2) << bad;
    }
    // Too small a buffer is refused, not overrun.
    nc = config("MNT01", "user", "pass");
    EXPECT_EQ(NtripClient_BuildRequest(req, 40, &nc, "127.0.0.1", 0), -1);
}

TEST(ReplyHeader, AcceptRefuseAndSplit)
{
    // Each string in reads stands for one read from the socket. An ICY reply is complete after its
    // first line, while an HTTP 200 needs the blank line and a gnss/data type. A refusal is
    // decided by the status line alone.
    struct {
        std::vector<std::string> reads;
        int result;
        int chunked;
        std::string rest; // bytes after the header in the last read
    } cases[] = {
        {{"ICY 200 OK\r\n"}, NTRIP_HEAD_OK, 0, ""},
        {{"ICY 200 OK\r\n\xd3\x00\x13"}, NTRIP_HEAD_OK, 0, "\xd3\x00\x13"},
        {{"IC", "Y 200", " OK\r", "\nAB"}, NTRIP_HEAD_OK, 0, "AB"},
        {{"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\nXYZ"}, NTRIP_HEAD_OK, 0, "XYZ"},
        {{"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n", "content-type: gnss/data\r\nTransfer-Encoding: chunked\r\n",
          "\r", "\n5\r\nABCDE\r\n"},
         NTRIP_HEAD_OK, 1, "5\r\nABCDE\r\n"},
        {{"HTTP/1.0 200 OK\r\nContent-Type: gnss/data\r\n\r\n"}, NTRIP_HEAD_OK, 0, ""},
        {{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"}, NTRIP_HEAD_NO_TYPE, 0, ""},
        {{"HTTP/1.1 401 Unauthorized\r\n"}, NTRIP_HEAD_REFUSED, 0, ""},
        {{"HTTP/1.0 401 Unau", "thorized\r\n"}, NTRIP_HEAD_REFUSED, 0, ""},
        {{"SOURCETABLE 200 OK\r\nServer: x\r\n"}, NTRIP_HEAD_REFUSED, 0, ""},
        {{"ERROR - Bad Password\r\n"}, NTRIP_HEAD_REFUSED, 0, ""},
        {{"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n"}, NTRIP_HEAD_MORE, 0, ""},
        {{std::string(NTRIP_HEADER_MAX + 10, 'x')}, NTRIP_HEAD_TOO_LONG, 0, ""},
    };
    for (auto &c : cases) {
        static NtripReplyHeader h;
        // The header struct carries partial text from read to read and is static, so without this
        // a case would start with the remains of the one before.
        memset(&h, 0, sizeof(h));
        int r = NTRIP_HEAD_MORE, used = 0;
        for (const std::string &s : c.reads) {
            r = NtripClient_HeaderFeed(&h, (const uint8_t *)s.data(), (int)s.size(), &used);
            if (r != NTRIP_HEAD_MORE)
                break;
        }
        SCOPED_TRACE(c.reads[0]);
        EXPECT_EQ(r, c.result);
        if (r == NTRIP_HEAD_OK) {
            EXPECT_EQ(h.chunked, c.chunked);
            const std::string &last = c.reads.back();
            // used counts the header bytes within the last read only. For "\nAB" it is 1, and "AB"
            // is already stream data. This holds because the accepted rows reach their verdict on
            // their final read.
            EXPECT_EQ(last.substr((size_t)used), c.rest);
        }
    }
    char first[32];
    // The copy stops at the line end, and the control bytes 01 and 7F each become a dot.
    NtripClient_FirstLine("HTTP/1.1 401 \x01\x7fX\r\nmore", first, sizeof(first));
    EXPECT_STREQ(first, "HTTP/1.1 401 ..X");
}

namespace {
// ctx must point to a std::string. Appending joins the pieces of a chunk that was split over
// several reads.
int collect(const uint8_t *p, int n, void *ctx)
{
    ((std::string *)ctx)->append((const char *)p, (size_t)n);
    return 0;
}
} // namespace

TEST(Chunked, DecodeAcrossReads)
{
    // Sizes are hexadecimal in either case, and a ";name=v" extension is skipped. In the third row
    // the size "10" is split between two reads and means 16 bytes. A CR without LF, a space after
    // the size and a ten-digit size are errors.
    struct {
        std::vector<std::string> reads;
        int rc;
        std::string out;
    } cases[] = {
        {{"5\r\nABCDE\r\n"}, 0, "ABCDE"},
        {{"5;name=v\r\nABCDE\r\n"}, 0, "ABCDE"},
        {{"5\r", "\nAB", "CDE\r", "\n1", "0\r\n0123456789abcdef\r\n"}, 0, "ABCDE0123456789abcdef"},
        {{"a\r\n0123456789\r\nB\r\nhello world\r\n0\r\n\r\n"}, 0, "0123456789hello world"},
        {{"5\rX"}, -1, ""},
        {{"5 \r\n"}, -1, ""},
        {{"FFFFFFFFFF\r\n"}, -1, ""},
    };
    for (auto &c : cases) {
        // One state serves all reads of a case, since a size line or a chunk may stop halfway
        // through a read.
        NtripChunkState s = {1, 0};
        std::string out;
        int rc = 0;
        for (const std::string &r : c.reads) {
            rc = NtripClient_ChunkDecode(&s, (const uint8_t *)r.data(), (int)r.size(), collect, &out);
            if (rc != 0)
                break;
        }
        EXPECT_EQ(rc, c.rc) << c.reads[0];
        // Output is compared only for accepted input; what was delivered before an error is not
        // checked.
        if (rc == 0) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(SourceTable, ParseBoundsAndShortRecords)
{
    // mkstemp writes the final name over the X's, so this must be an array and not a pointer to a
    // literal.
    char path[] = "/tmp/srctab_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string t = "SOURCETABLE 200 OK\r\nServer: x\r\n\r\n"
                    "CAS;caster;2101;X;X;0;DEU;0;0;0.0.0.0;0;http://x\r\n"
                    "STR;FIRST;Ident;RTCM 3.2;1004(1);2;GPS+GLO;NET1;DEU;50;8;1;0;sim;none;B;N;0;\r\n"
                    "STR;SHORT;\r\n"
                    "STR;" + std::string(300, 'M') + ";x;" + std::string(300, 'F') + ";a;b;" +
                    std::string(300, 'S') + ";" + std::string(300, 'N') + ";\r\n";
    // With the three STR records above this makes 253, more than the 200 rows the parser keeps.
    // The CAS line is not counted, so row 199 is M196.
    for (int i = 0; i < 250; i++)
        t += "STR;M" + std::to_string(i) + std::string(50, 'x') + ";i;RTCM 3;x;2;GPS;N;DEU;0;0;0;0;sim;none;B;N;0;\r\n";
    t += "ENDSOURCETABLE\r\n";
    ASSERT_EQ(write(fd, t.data(), t.size()), (ssize_t)t.size());
    close(fd);
    ASSERT_EQ(NtripClient_ParseSourceTable(path), 200);
    // A row joins fields 1, 3, 6 and 7 of the record, each followed by '/'. Missing fields stay
    // empty, which gives "SHORT////".
    EXPECT_STREQ(SourceTable[0], "FIRST/RTCM 3.2/GPS+GLO/NET1/");
    EXPECT_STREQ(SourceTable[1], "SHORT////");
    EXPECT_EQ(strlen(SourceTable[2]), (size_t)NTRIP_SOURCE_ROW_L - 1);
    // The expected row ends after 52 + 7 + 4 = 63 characters; the "/N/" that would follow is cut
    // off.
    EXPECT_STREQ(SourceTable[3], ("M0" + std::string(50, 'x') + "/RTCM 3/GPS").c_str());
    EXPECT_EQ(std::string(SourceTable[199]).compare(0, 5, "M196x"), 0);
    // The controller's list holds whole lines only, within its 4096 bytes.
    size_t len = strnlen(msg318.sourcelist, sizeof(msg318.sourcelist));
    ASSERT_LT(len, sizeof(msg318.sourcelist));
    // The numbered lines take 58 to 60 bytes each, so a list that stops at the first line not
    // fitting still ends above 4000.
    EXPECT_GT(len, 4000u);
    std::string list(msg318.sourcelist, len);
    EXPECT_EQ(list.compare(0, 22, "STR;FIRST\r\nSTR;SHORT\r\n"), 0) << list.substr(0, 40);
    EXPECT_EQ(list.substr(len - 2), "\r\n");
    unlink(path);
    // A file that cannot be opened gives -1 and also empties the rows of the previous parse.
    EXPECT_EQ(NtripClient_ParseSourceTable(path), -1);
    EXPECT_EQ(SourceTable[0][0], 0);
}
