// The stream decryptor on AES Crypt version 2 streams made by the Python
// fixture (Python's cryptography, hashlib and hmac): the plain text comes back
// for every length class; a wrong password, a cut stream and changed bytes fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package_fixture.h"
#include "update/update.h"

namespace {

// Runs decrypt_stream on streams that Python encrypted, so that the result is judged against a
// separate implementation. The suite writes a plain file and a stream for each length in one
// fixture run, and a failed run fails the tests in SetUp. decrypt registers two memory areas under
// the names ENFILE and DEFILE, opens them as files and returns the result with the bytes written.
struct Streams : testing::Test {
    static std::vector<size_t> sizes;
    static bool made;

    static void SetUpTestSuite()
    {
        std::vector<std::string> jobs;
        for (size_t n : sizes) {
            std::string plain;
            for (size_t i = 0; i < n; i++)
                plain.push_back((char)(i * 31 + n));
            write_file("/tmp/plain" + std::to_string(n), plain);
            jobs.push_back("{\"kind\":\"stream\",\"out\":\"/tmp/stream" + std::to_string(n) +
                           "\",\"password\":" + js(test_password_hex()) + ",\"plain_file\":\"/tmp/plain" +
                           std::to_string(n) + "\"}");
        }
        made = run_fixture(jobs);
    }
    void SetUp() override
    {
        ASSERT_TRUE(made) << "the Python fixture failed";
    }

    // Decrypts stream into a buffer of cap bytes; the decryptor's result and
    // what it wrote.
    static int decrypt(std::string stream, const uint8_t *pw, size_t cap, std::string *out)
    {
        // One byte more than cap keeps the buffer non-empty when cap is 0, as for the empty
        // stream.
        std::vector<uint8_t> buf(cap + 1);
        FILE_add f = {};
        f.baseAddr = (uint8_t *)stream.data();
        f.fileSize = (uint32_t)stream.size();
        chgfinfo(&f, "ENFILE");
        f.baseAddr = buf.data();
        f.fileSize = 0;
        f.fileLimit = (uint32_t)cap;
        chgfinfo(&f, "DEFILE");
        FILE_add *in = fopen_add("ENFILE");
        FILE_add *o = fopen_add("DEFILE");
        int r = decrypt_stream(in, o, pw, 16);
        // The length written is taken from the open file, before fclose_add.
        out->assign((const char *)buf.data(), o->fileSize);
        fclose_add(in);
        fclose_add(o);
        return r;
    }
};
std::vector<size_t> Streams::sizes = {0, 15, 16, 17, 100003};
bool Streams::made = false;

} // namespace

TEST_F(Streams, EveryLengthClassDecryptsToThePlainText)
{
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        std::string stream = read_file("/tmp/stream" + std::to_string(n));
        // The parts are the IV, the encrypted IV and key, their MAC, the data in whole blocks, a
        // length byte and the final MAC. For n = 17 that is 16 + 48 + 32 + 32 + 1 + 32 = 161.
        ASSERT_EQ(stream.size(), 16 + 48 + 32 + (n + 15) / 16 * 16 + 1 + 32);
        std::string out;
        // The limit is exactly n, so padding must not be written: for n = 17 the second block
        // yields a single byte.
        EXPECT_EQ(decrypt(stream, kTestPassword, n, &out), 0);
        EXPECT_TRUE(out == read_file("/tmp/plain" + std::to_string(n)));
    }
}

TEST_F(Streams, WrongPasswordCutStreamAndChangedBytesFail)
{
    std::string good = read_file("/tmp/stream17");
    uint8_t wrong[16];
    memcpy(wrong, kTestPassword, 16);
    wrong[15] ^= 1;
    std::string out;
    EXPECT_EQ(decrypt(good, wrong, 64, &out), -1);
    EXPECT_EQ(out, "") << "nothing is written with a wrong password";

    struct Case {
        const char *name;
        std::string stream;
    };
    auto flip = [&](size_t at) {
        std::string s = good;
        s[at] ^= 0x40;
        return s;
    };
    // In this 161-byte stream the header MAC is at offsets 64 to 95, the data at 96 to 127, the
    // length byte at 128 and the final MAC at 129 to 160; the cuts and flips aim at these ranges.
    const Case cases[] = {
        {"IV missing", good.substr(0, 15)},
        {"header block cut", good.substr(0, 70)},
        {"cut inside the data", good.substr(0, 100)},
        {"final MAC cut", good.substr(0, good.size() - 1)},
        {"header MAC changed", flip(70)},
        {"data changed", flip(100)},
        {"final MAC changed", flip(good.size() - 3)},
        {"one byte too many", good + "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decrypt(c.stream, kTestPassword, 64, &out), -1);
    }
    // An empty stream whose length byte claims data.
    std::string empty = read_file("/tmp/stream0");
    empty[16 + 48 + 32] = 5;
    EXPECT_EQ(decrypt(empty, kTestPassword, 64, &out), -1);
}

TEST_F(Streams, WriterStopsAtItsLimit)
{
    std::string out;
    EXPECT_EQ(decrypt(read_file("/tmp/stream100003"), kTestPassword, 1000, &out), -1);
    // 1000 / 16 gives 62 whole blocks, 992 bytes; a 63rd would end at 1008, past the limit.
    EXPECT_EQ(out.size(), 992u) << "whole blocks up to the limit, nothing beyond";
}
