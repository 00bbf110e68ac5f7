// One-call MD5 of a buffer (the image checks of update packages), over the
// program's RFC 1321 MD5.
#include "update/crypto.h"
#include "util/common.h"

void md5_t(const uint8_t *input, size_t len, uint8_t output[16])
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    // The MD5 helper takes unsigned int lengths; feed larger buffers in pieces.
    while (len > 0) {
        unsigned int take = len > 0x40000000u ? 0x40000000u : (unsigned int)len;
        MD5Update(&ctx, input, take);
        input += take;
        len -= take;
    }
    MD5Final(&ctx, output);
}

void md5_wd(const uint8_t *input, size_t len, uint8_t output[16], size_t chunk_sz)
{
    (void)chunk_sz;
    md5_t(input, len, output);
}
