// AES against FIPS-197 appendix C, SHA-256 against FIPS 180-2, HMAC-SHA256
// against RFC 4231, the one-call MD5 against RFC 1321, and the chained CRC.
#include <gtest/gtest.h>

#include <string>

#include "update/crypto.h"
#include "update/update.h"

namespace {

// Checks the cipher, hash and CRC routines against published or fixed values. unhex turns written
// keys into bytes, u8 hands string contents to the C-style calls, and hex turns results back into
// text so that a mismatch prints readably. Hash and HMAC contexts go through starts, update and
// finish in that order, while one AES key setup serves both directions.
std::string unhex(const std::string &h)
{
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s.push_back((char)std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

std::string hex(const uint8_t *p, size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    for (size_t i = 0; i < n; i++) {
        h.push_back(d[p[i] >> 4]);
        h.push_back(d[p[i] & 15]);
    }
    return h;
}

// The pointer stays valid just as long as the string lives unchanged, so the string must outlast
// the call that uses it.
const uint8_t *u8(const std::string &s)
{
    return (const uint8_t *)s.data();
}

} // namespace

TEST(Aes, Fips197AppendixCBothDirections)
{
    struct Case {
        int bits;
        const char *cipher;
    };
    const Case cases[] = {
        {128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, "8ea2b7ca516745bfeafc49904b496089"},
    };
    // One 32-byte key serves the three sizes: 128 bits use its first 16 bytes, 192 bits its first
    // 24 and 256 bits all of it.
    const std::string key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string plain = unhex("00112233445566778899aabbccddeeff");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        aes_context ctx;
        ASSERT_EQ(aes_set_key(&ctx, u8(key), c.bits), 0);
        // The round count follows from the key size: 128 / 32 + 6 = 10, and likewise 12 for 192
        // bits and 14 for 256.
        EXPECT_EQ(ctx.nr, c.bits / 32 + 6);
        uint8_t out[16], back[16];
        aes_encrypt(&ctx, u8(plain), out);
        EXPECT_EQ(hex(out, 16), c.cipher);
        aes_decrypt(&ctx, out, back);
        EXPECT_EQ(hex(back, 16), hex(u8(plain), 16));
    }
    aes_context ctx;
    // An unsupported key size is reported as 1, where success is 0.
    EXPECT_EQ(aes_set_key(&ctx, u8(key), 64), 1);
}

TEST(Sha256, Fips180Vectors)
{
    struct Case {
        std::string msg;
        const char *digest;
    };
    // The lengths matter for the padding: 3 bytes fit in one 64-byte block with it, 56 bytes push
    // the 8-byte length field into a second block, and 1000000 bytes fill 15625 blocks exactly.
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        // Fed in uneven pieces so the block buffer is crossed at odd places.
        sha256_context ctx;
        sha256_starts(&ctx);
        size_t off = 0, step = 1;
        while (off < c.msg.size()) {
            size_t n = std::min(step, c.msg.size() - off);
            sha256_update(&ctx, u8(c.msg) + off, n);
            off += n;
            // Steps run 1, 4, 13, 40, 121, 107 and so on; the + 1 keeps a step from becoming 0,
            // which would loop forever.
            step = step * 3 % 257 + 1;
        }
        uint8_t d[32];
        sha256_finish(&ctx, d);
        EXPECT_EQ(hex(d, 32), c.digest) << c.msg.substr(0, 20);
    }
}

TEST(HmacSha256, Rfc4231Vectors)
{
    struct Case {
        std::string key, data;
        const char *mac;
    };
    // Keys of 20 and 4 bytes are shorter than the 64-byte block and are padded with zeros; the
    // 131-byte keys exceed it and are hashed to 32 bytes first.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto &c : cases) {
        hmac_sha256_context ctx;
        hmac_sha256_starts(&ctx, u8(c.key), c.key.size());
        hmac_sha256_update(&ctx, u8(c.data), c.data.size());
        uint8_t mac[32];
        hmac_sha256_finish(&ctx, mac);
        EXPECT_EQ(hex(mac, 32), c.mac) << c.data.substr(0, 20);
    }
}

TEST(Md5, Rfc1321Suite)
{
    struct Case {
        std::string msg;
        const char *digest;
    };
    const Case cases[] = {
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
    for (const auto &c : cases) {
        uint8_t d[16], w[16];
        md5_t(u8(c.msg), c.msg.size(), d);
        EXPECT_EQ(hex(d, 16), c.digest) << c.msg;
        // The same message with a further argument of 7: the digest must not depend on it.
        md5_wd(u8(c.msg), c.msg.size(), w, 7);
        EXPECT_EQ(hex(w, 16), c.digest);
    }
}

TEST(ChainedCrc, KnownValuesAndChainingIsNotTheWholeCrc)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    uint32_t first = crc32_calc(abc, 3, 0);
    EXPECT_EQ(first, 0xD09865CAu);
    EXPECT_EQ(crc32_calc(abc, 3, first), 0x020F03B0u);

    uint8_t two[256];
    for (int i = 0; i < 256; i++)
        two[i] = (uint8_t)(i * 7 + 3);
    // The result is byte-swapped before it is returned, so feeding it in as the next start value
    // does not resume the running CRC. Two chained halves therefore differ from one pass over 256
    // bytes, and two sides that compare chained values must split the data alike.
    uint32_t chained = crc32_calc(two + 128, 128, crc32_calc(two, 128, 0));
    EXPECT_NE(chained, crc32_calc(two, 256, 0));
    EXPECT_EQ(crc32_calc(two, 0, 0x12345678u), 0x78563412u) << "no bytes: only the byte swap";
}
