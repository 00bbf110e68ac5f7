/*
 * Compares the CRC, MD5 and Base64 routines with fixed digests, a bitwise reference and the output
 * of the md5sum and base64 commands. Test data comes from seeded generators, so a failure repeats
 * with the same bytes. For a comparison with a command, the bytes go into a temporary file, the
 * command reads that file, and its output becomes the expected value. The tests remove these files
 * themselves once both results are in.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "util/common.h"

// Collects the command's standard output up to end of file. If the pipe cannot be opened the
// result is empty, and substr(0, 32) on an empty string is still valid, so the caller's comparison
// fails instead of the helper.
static std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// mkstemp replaces the six X characters in the local array, so the returned path is unique. The
// file outlives the call and the caller must unlink it.
static std::string temp_file(const std::vector<uint8_t> &data)
{
    char path[] = "/tmp/vinto_testXXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        size_t off = 0;
        // write may accept fewer bytes than asked, so the loop resumes at off until the whole
        // vector is on disk.
        while (off < data.size()) {
            ssize_t n = write(fd, data.data() + off, data.size() - off);
            if (n <= 0)
                break;
            off += (size_t)n;
        }
        close(fd);
    }
    return path;
}

// Each byte is the low 8 bits of one generator draw, so equal n and seed give equal data on every
// run.
static std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = (uint8_t)rng();
    return v;
}

// Bit-by-bit reference of the same CRC, independent of the table.
static uint32_t crc_bitwise(const uint8_t *p, size_t n)
{
    // The register starts at 0 and is not inverted at the end, so empty input gives 0 and leading
    // zero bytes do not change the result.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

TEST(Crc32, KnownValuesAndSelfCheck)
{
    EXPECT_EQ(CalCRC("abc", 3), 0xCA6598D0u);
    EXPECT_EQ(CalCRC("", 0), 0u);
    std::mt19937 rng(1);
    for (int t = 0; t < 200; t++) {
        size_t n = rng() % 600;
        // The four extra bytes leave room for the CRC that is stored behind the n data bytes.
        auto buf = random_bytes(n + 4, (unsigned)t);
        uint32_t crc = CalCRC(buf.data(), (int)n);
        EXPECT_EQ(crc, crc_bitwise(buf.data(), n));
        // The CRC goes in low byte first, the order in which the register shifts out: 0xCA6598D0
        // is stored as D0 98 65 CA. Running over data and CRC together then cancels to 0.
        for (int k = 0; k < 4; k++)
            buf[n + k] = (uint8_t)(crc >> (8 * k));
        EXPECT_EQ(CalCRC(buf.data(), (int)n + 4), 0u);
    }
}

TEST(Md5, Rfc1321Suite)
{
    const std::pair<const char *, const char *> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : suite) {
        // 32 hexadecimal digits and the terminating NUL.
        char out[33];
        EXPECT_EQ(Compute_string_md5(c.first, (unsigned)strlen(c.first), out), 0);
        EXPECT_STREQ(out, c.second) << c.first;
    }
}

TEST(Md5, FileDigestsEqualMd5sum)
{
    // 55 bytes is the longest message whose padding and 8-byte length still fit in one 64-byte MD5
    // block; 56 needs a second block, and 64 fills a block before any padding.
    const size_t sizes[] = {0, 55, 56, 64, 1020, 1025, 5 * 1024 * 1024 + 3000};
    for (size_t n : sizes) {
        auto data = random_bytes(n, (unsigned)n);
        std::string path = temp_file(data);
        std::string expect = run("md5sum " + path).substr(0, 32);

        char out[33];
        testing::internal::CaptureStdout();
        EXPECT_EQ(Compute_file_md5_1(path.c_str(), out), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(out), expect) << n;

        // With the check text appended.
        auto with_text = data;
        // Compute_file_md5 digests the file followed by nine bytes of md5_check_text, so md5sum
        // gets a second file with those bytes really appended.
        with_text.insert(with_text.end(), md5_check_text, md5_check_text + 9);
        std::string path2 = temp_file(with_text);
        std::string expect2 = run("md5sum " + path2).substr(0, 32);
        unlink(path2.c_str());
        EXPECT_EQ(Compute_file_md5(path.c_str(), out), 0);
        EXPECT_EQ(std::string(out), expect2) << n;
        unlink(path.c_str());
    }
}

TEST(Md5, UnopenableFileAndRecoveryAfterFailure)
{
    char out[33] = "untouched";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Compute_file_md5_1("/nonexistent/x", out), -1);
    EXPECT_EQ(Compute_file_md5("/nonexistent/x", out), -1);
    // A directory opens but cannot be read.
    EXPECT_EQ(Compute_file_md5_1("/tmp", out), -1);
    testing::internal::GetCapturedStderr();
    std::string so = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(out, "untouched");
    EXPECT_NE(so.find("open /nonexistent/x failed"), std::string::npos);

    // An empty file after three failures must give the digest of the empty message, which shows
    // that no state of the failed calls leaks into the next one.
    std::string path = temp_file({});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Compute_file_md5_1(path.c_str(), out), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
    unlink(path.c_str());
}

TEST(Base64, EqualsCoreutilsOnRandomBinary)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; i++)
        all[i] = (uint8_t)i;
    std::vector<std::vector<uint8_t>> inputs = {all, {0x00}, {0xFF, 0xFE}, {1, 2, 3}};
    // Lengths run 1, 38, 75 and so on; 37 leaves remainder 1 when divided by 3, so all three
    // padding cases take turns.
    for (int k = 0; k < 20; k++)
        inputs.push_back(random_bytes(1 + k * 37, (unsigned)(100 + k)));
    for (const auto &in : inputs) {
        std::string path = temp_file(in);
        std::string expect = run("base64 -w0 " + path);
        unlink(path.c_str());
        // The 0x7f filler is not a Base64 character, so a terminator or stray byte written at
        // out[outlen] shows up.
        std::vector<char> out(in.size() * 2 + 8, '\x7f');
        int outlen = -1;
        ASSERT_EQ(base64_encode((const char *)in.data(), (int)in.size(), out.data(), &outlen), 0);
        EXPECT_EQ(std::string(out.data(), (size_t)outlen), expect);
        EXPECT_EQ(out[(size_t)outlen], '\x7f') << "wrote past the encoded text";

        std::vector<char> back(in.size() + 4);
        int backlen = 0;
        ASSERT_EQ(base64_decode(out.data(), outlen, back.data(), &backlen), 0);
        ASSERT_EQ((size_t)backlen, in.size());
        EXPECT_EQ(memcmp(back.data(), in.data(), in.size()), 0);
    }
}

TEST(Base64, Errors)
{
    char out[16];
    int len;
    EXPECT_EQ(base64_encode(nullptr, 3, out, &len), -1);
    EXPECT_EQ(base64_encode("abc", 0, out, &len), -1);
    // Three characters are not a whole group of four, which has its own code, -2; a character
    // outside the alphabet or a null buffer gives -1.
    EXPECT_EQ(base64_decode("abc", 3, out, &len), -2);
    EXPECT_EQ(base64_decode("ab#c", 4, out, &len), -1);
    EXPECT_EQ(base64_decode("YWJj", 4, nullptr, &len), -1);
    EXPECT_EQ(cmove_bits(0xFF, 8, 0), 0);
    EXPECT_EQ(cmove_bits(0xFF, 0, 8), 0);
}
