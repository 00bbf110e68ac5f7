// AES block cipher (FIPS-197) for 128, 192 and 256-bit keys. The S-boxes are
// computed from the field GF(2^8) on first use; encryption and decryption use
// the plain round functions (no combined tables).
#include <pthread.h>
#include <string.h>

#include "update/crypto.h"

// Implements the AES block transform on single 16-byte blocks, with no chaining mode or padding.
// aes_set_key must succeed first: it fills the shared lookup tables once per process and expands
// the key into the context's two schedules, erk and drk. aes_encrypt and aes_decrypt then only
// read the tables and the context, working on a local copy of the block.
static uint8_t sbox[256];
static uint8_t inv_sbox[256];
static uint8_t mul9[256], mul11[256], mul13[256], mul14[256];
static pthread_once_t tables_once = PTHREAD_ONCE_INIT;

// Multiplies by x in GF(2^8); when the top bit falls out, 0x1B folds it back in. For example 0x57
// gives 0xAE, and 0xAE gives 0x47.
static uint8_t xtime(uint8_t x)
{
    return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication with XOR as the addition: a doubles each pass and is added where b
// has a set bit, so b = 9 yields a ^ 8a.
static uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

static void build_tables(void)
{
    // Multiplicative inverse by exponent 254, then the affine transform.
    for (int i = 0; i < 256; i++) {
        uint8_t x = (uint8_t)i, inv = 1;
        for (int k = 0; k < 254; k++)
            inv = gmul(inv, x);
        if (i == 0)
            inv = 0;
        uint8_t s = inv;
        // XORs in inv rotated left by 1 to 4 bits. For i = 1, inv is 1, s becomes 0x1F, and the
        // 0x63 below makes it 0x7C.
        for (int k = 1; k <= 4; k++)
            s ^= (uint8_t)((inv << k) | (inv >> (8 - k)));
        s ^= 0x63;
        sbox[i] = s;
        inv_sbox[s] = (uint8_t)i;
        mul9[i] = gmul((uint8_t)i, 9);
        mul11[i] = gmul((uint8_t)i, 11);
        mul13[i] = gmul((uint8_t)i, 13);
        mul14[i] = gmul((uint8_t)i, 14);
    }
}

static uint32_t sub_word(uint32_t w)
{
    return ((uint32_t)sbox[w >> 24] << 24) | ((uint32_t)sbox[(w >> 16) & 0xFF] << 16) |
           ((uint32_t)sbox[(w >> 8) & 0xFF] << 8) | sbox[w & 0xFF];
}

// Returns 0, or 1 for an unsupported key size, in which case ctx is left unchanged.
int aes_set_key(aes_context *ctx, const uint8_t *key, int nbits)
{
    // Must precede the expansion, because sub_word reads sbox; concurrent first callers wait here
    // until the tables are complete.
    pthread_once(&tables_once, build_tables);
    int nk;
    switch (nbits) {
    case 128: nk = 4; ctx->nr = 10; break;
    case 192: nk = 6; ctx->nr = 12; break;
    case 256: nk = 8; ctx->nr = 14; break;
    default: return 1;
    }
    // One four-word round key per round plus the initial one: 44 words for a 128-bit key.
    int total = 4 * (ctx->nr + 1);
    uint32_t *w = ctx->erk;
    for (int i = 0; i < nk; i++)
        w[i] = ((uint32_t)key[4 * i] << 24) | ((uint32_t)key[4 * i + 1] << 16) |
               ((uint32_t)key[4 * i + 2] << 8) | key[4 * i + 3];
    uint8_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = sub_word((t << 8) | (t >> 24)) ^ ((uint32_t)rcon << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys get this extra substitution, halfway through each eight-word group
            // (i = 12, 20 and so on), without rotation or round constant.
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // Decryption walks the same schedule backwards, round by round.
    for (int r = 0; r <= ctx->nr; r++)
        memcpy(&ctx->drk[4 * r], &ctx->erk[4 * (ctx->nr - r)], 16);
    return 0;
}

static void add_round_key(uint8_t s[16], const uint32_t *k)
{
    // Key words are big-endian, matching how aes_set_key packed them: the top byte goes to row 0
    // of the column.
    for (int c = 0; c < 4; c++) {
        s[4 * c] ^= (uint8_t)(k[c] >> 24);
        s[4 * c + 1] ^= (uint8_t)(k[c] >> 16);
        s[4 * c + 2] ^= (uint8_t)(k[c] >> 8);
        s[4 * c + 3] ^= (uint8_t)k[c];
    }
}

void aes_encrypt(const aes_context *ctx, const uint8_t input[16], uint8_t output[16])
{
    uint8_t s[16], t[16];
    // Working on a copy lets input and output be the same buffer.
    memcpy(s, input, 16);
    add_round_key(s, ctx->erk);
    for (int r = 1; r <= ctx->nr; r++) {
        for (int i = 0; i < 16; i++)
            s[i] = sbox[s[i]];
        // Row n moves left by n columns (state is column-major: s[4c + row]).
        for (int c = 0; c < 4; c++)
            for (int row = 0; row < 4; row++)
                t[4 * c + row] = s[4 * ((c + row) % 4) + row];
        // The last round leaves out the column mixing.
        if (r != ctx->nr) {
            for (int c = 0; c < 4; c++) {
                uint8_t *a = &t[4 * c];
                // All four bytes are saved first, since each result needs the old values.
                // Multiplying by 3 is written as xtime(v) ^ v.
                uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
                a[0] = (uint8_t)(xtime(a0) ^ xtime(a1) ^ a1 ^ a2 ^ a3);
                a[1] = (uint8_t)(a0 ^ xtime(a1) ^ xtime(a2) ^ a2 ^ a3);
                a[2] = (uint8_t)(a0 ^ a1 ^ xtime(a2) ^ xtime(a3) ^ a3);
                a[3] = (uint8_t)(xtime(a0) ^ a0 ^ a1 ^ a2 ^ xtime(a3));
            }
        }
        memcpy(s, t, 16);
        add_round_key(s, &ctx->erk[4 * r]);
    }
    memcpy(output, s, 16);
}

void aes_decrypt(const aes_context *ctx, const uint8_t input[16], uint8_t output[16])
{
    uint8_t s[16], t[16];
    memcpy(s, input, 16);
    add_round_key(s, ctx->drk);
    for (int r = 1; r <= ctx->nr; r++) {
        // Row n moves right by n columns, then the inverse S-box.
        for (int c = 0; c < 4; c++)
            for (int row = 0; row < 4; row++)
                t[4 * ((c + row) % 4) + row] = s[4 * c + row];
        for (int i = 0; i < 16; i++)
            t[i] = inv_sbox[t[i]];
        // The key is added before the inverse column mixing, which is why drk can hold the
        // encryption words untransformed; swapping these steps would need converted round keys.
        add_round_key(t, &ctx->drk[4 * r]);
        if (r != ctx->nr) {
            for (int c = 0; c < 4; c++) {
                uint8_t *a = &t[4 * c];
                uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
                a[0] = (uint8_t)(mul14[a0] ^ mul11[a1] ^ mul13[a2] ^ mul9[a3]);
                a[1] = (uint8_t)(mul9[a0] ^ mul14[a1] ^ mul11[a2] ^ mul13[a3]);
                a[2] = (uint8_t)(mul13[a0] ^ mul9[a1] ^ mul14[a2] ^ mul11[a3]);
                a[3] = (uint8_t)(mul11[a0] ^ mul13[a1] ^ mul9[a2] ^ mul14[a3]);
            }
        }
        memcpy(s, t, 16);
    }
    memcpy(output, s, 16);
}
