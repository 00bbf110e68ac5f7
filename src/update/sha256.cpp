// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), one-pass contexts.
#include <string.h>

#include "update/crypto.h"

// Hashes a byte stream into 32 bytes and builds a keyed MAC on top of that. The order is starts,
// any number of updates, then finish; update collects input in a 64-byte buffer and runs
// sha256_process whenever it fills. Finish pads through the same update path, so it alters the
// context, which needs a new starts before it is used again. The HMAC context keeps a running
// inner hash and the outer pad until its own finish joins them.
static const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31; with 0 the left shift would be by 32 bits, which C++ leaves undefined.
static inline uint32_t ror(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

static void sha256_process(sha256_context *ctx, const uint8_t block[64])
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = ((uint32_t)block[4 * i] << 24) | ((uint32_t)block[4 * i + 1] << 16) |
               ((uint32_t)block[4 * i + 2] << 8) | block[4 * i + 3];
    // Each later word depends on words up to 16 places back, so the schedule has to be filled in
    // ascending order.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a so that each variable is read before it is overwritten;
        // e takes the old d before d changes.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The result is added to the old state, not stored over it, which chains each block to those
    // before it.
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

void sha256_starts(sha256_context *ctx)
{
    static const uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    ctx->total[0] = ctx->total[1] = 0;
    memcpy(ctx->state, H0, sizeof(H0));
}

void sha256_update(sha256_context *ctx, const uint8_t *input, size_t length)
{
    while (length > 0) {
        // The buffer's fill level is the byte count modulo 64, so no separate field can drift from
        // it: after 130 bytes, 2 are waiting.
        uint32_t used = ctx->total[0] & 63;
        size_t take = 64 - used;
        if (take > length)
            take = length;
        memcpy(ctx->buffer + used, input, take);
        uint32_t before = ctx->total[0];
        ctx->total[0] += (uint32_t)take;
        // A smaller sum means the low word wrapped; take is at most 64, so one carry is enough.
        if (ctx->total[0] < before)
            ctx->total[1]++;
        input += take;
        length -= take;
        if (used + take == 64)
            sha256_process(ctx, ctx->buffer);
    }
}

void sha256_finish(sha256_context *ctx, uint8_t digest[32])
{
    // The bit count is taken before padding, because the updates below also advance total.
    uint64_t bits = (((uint64_t)ctx->total[1] << 32) | ctx->total[0]) << 3;
    uint8_t pad[72] = {0x80};
    uint32_t used = ctx->total[0] & 63;
    // Padding must leave 8 bytes for the length at the end of a block. With 3 bytes used it is 53
    // (3 + 53 + 8 = 64); with 60 used it is 60 and spills into a second block (128).
    size_t padlen = (used < 56) ? 56 - used : 120 - used;
    uint8_t len[8];
    for (int i = 0; i < 8; i++)
        len[i] = (uint8_t)(bits >> (56 - 8 * i));
    sha256_update(ctx, pad, padlen);
    sha256_update(ctx, len, 8);
    for (int i = 0; i < 8; i++) {
        digest[4 * i] = (uint8_t)(ctx->state[i] >> 24);
        digest[4 * i + 1] = (uint8_t)(ctx->state[i] >> 16);
        digest[4 * i + 2] = (uint8_t)(ctx->state[i] >> 8);
        digest[4 * i + 3] = (uint8_t)ctx->state[i];
    }
}

void hmac_sha256_starts(hmac_sha256_context *ctx, const uint8_t *key, size_t keylen)
{
    uint8_t k[64] = {0};
    // A key over 64 bytes is replaced by its 32-byte digest; the zeroed k pads either form to one
    // full block.
    if (keylen > 64) {
        sha256_context t;
        sha256_starts(&t);
        sha256_update(&t, key, keylen);
        sha256_finish(&t, k);
    } else {
        memcpy(k, key, keylen);
    }
    uint8_t ipad[64];
    for (int i = 0; i < 64; i++) {
        ipad[i] = (uint8_t)(k[i] ^ 0x36);
        ctx->opad[i] = (uint8_t)(k[i] ^ 0x5C);
    }
    sha256_starts(&ctx->inner);
    sha256_update(&ctx->inner, ipad, 64);
}

void hmac_sha256_update(hmac_sha256_context *ctx, const uint8_t *input, size_t length)
{
    sha256_update(&ctx->inner, input, length);
}

// The outer hash covers 96 bytes, the saved pad block followed by the inner digest, and the order
// of the two is part of the result.
void hmac_sha256_finish(hmac_sha256_context *ctx, uint8_t mac[32])
{
    uint8_t inner[32];
    sha256_finish(&ctx->inner, inner);
    sha256_context outer;
    sha256_starts(&outer);
    sha256_update(&outer, ctx->opad, 64);
    sha256_update(&outer, inner, 32);
    sha256_finish(&outer, mac);
}
