// The primitives of the update package decoder: AES (decryption used, the
// encryption offered), SHA-256, HMAC-SHA256 and a one-call MD5.
#ifndef VINTO_UPDATE_CRYPTO_H
#define VINTO_UPDATE_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

typedef struct {
    uint32_t erk[64]; // encryption round keys
    uint32_t drk[64]; // decryption round keys
    int nr;           // rounds: 10, 12 or 14
} aes_context;

// 0, or 1 for a key length other than 128, 192 and 256 bits.
int aes_set_key(aes_context *ctx, const uint8_t *key, int nbits);
void aes_encrypt(const aes_context *ctx, const uint8_t input[16], uint8_t output[16]);
void aes_decrypt(const aes_context *ctx, const uint8_t input[16], uint8_t output[16]);

typedef struct {
    uint32_t total[2]; // bytes hashed, low and high word
    uint32_t state[8];
    uint8_t buffer[64];
} sha256_context;

void sha256_starts(sha256_context *ctx);
void sha256_update(sha256_context *ctx, const uint8_t *input, size_t length);
void sha256_finish(sha256_context *ctx, uint8_t digest[32]);

typedef struct {
    sha256_context inner;
    uint8_t opad[64];
} hmac_sha256_context;

void hmac_sha256_starts(hmac_sha256_context *ctx, const uint8_t *key, size_t keylen);
void hmac_sha256_update(hmac_sha256_context *ctx, const uint8_t *input, size_t length);
void hmac_sha256_finish(hmac_sha256_context *ctx, uint8_t mac[32]);

// MD5 of a buffer into 16 raw bytes.
void md5_t(const uint8_t *input, size_t len, uint8_t output[16]);
// The same digest; the chunk size is not used.
void md5_wd(const uint8_t *input, size_t len, uint8_t output[16], size_t chunk_sz);

#endif
