// Base64 (RFC 4648 standard alphabet, '=' padding).
#include <string.h>

#include "util/common.h"

// Converts bytes to Base64 text and back. Encoding cuts each three bytes into four 6-bit indexes
// with cmove_bits and looks them up in the alphabet; decoding reverses this through a 256-entry
// table. That table is filled by a static object's constructor, and the decoder relies on it
// having run.
static const char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each input character: 0..63, 254 for '=', 253 for skipped CR, LF and
// blank, 255 for anything else.
static uint8_t base64_suffix_map[256];

static void build_suffix_map(void)
{
    static bool built = false;
    if (built)
        return;
    // Everything starts as invalid, so characters not assigned below make decoding fail.
    memset(base64_suffix_map, 255, sizeof(base64_suffix_map));
    for (int i = 0; i < 64; i++)
        base64_suffix_map[(uint8_t)base64_alphabet[i]] = (uint8_t)i;
    base64_suffix_map[(uint8_t)'='] = 254;
    base64_suffix_map[(uint8_t)'\r'] = 253;
    base64_suffix_map[(uint8_t)'\n'] = 253;
    base64_suffix_map[(uint8_t)' '] = 253;
    built = true;
}

namespace {
struct SuffixMapInit {
    SuffixMapInit() { build_suffix_map(); }
} suffix_map_init;
} // namespace

// Isolates a bit field: the left shift drops high bits, the cast back to 8 bits discards them, and
// the right shift positions the rest. For 0x4D, 6, 2: 0x40, then 0x10.
uint8_t cmove_bits(uint8_t src, unsigned lnum, unsigned rnum)
{
    if (lnum >= 8 || rnum >= 8)
        return 0;
    src = (uint8_t)(src << lnum);
    src = (uint8_t)(src >> rnum);
    return src;
}

// Writes four characters per started group and no terminating NUL; outdata must have that room.
int base64_encode(const char *indata, int inlen, char *outdata, int *outlen)
{
    if (indata == NULL || inlen <= 0)
        return -1;
    const uint8_t *in = (const uint8_t *)indata;
    int groups = (inlen + 2) / 3;
    int o = 0;
    for (int i = 0; i < inlen; i += 3) {
        uint8_t b0 = in[i];
        uint8_t b1 = (i + 1 < inlen) ? in[i + 1] : 0;
        uint8_t b2 = (i + 2 < inlen) ? in[i + 2] : 0;
        outdata[o++] = base64_alphabet[cmove_bits(b0, 0, 2)];
        outdata[o++] = base64_alphabet[cmove_bits(b0, 6, 2) | cmove_bits(b1, 0, 4)];
        outdata[o++] = (i + 1 < inlen) ? base64_alphabet[cmove_bits(b1, 4, 2) | cmove_bits(b2, 0, 6)]
                                       : '=';
        outdata[o++] = (i + 2 < inlen) ? base64_alphabet[cmove_bits(b2, 2, 2)] : '=';
    }
    if (outlen != NULL)
        *outlen = groups * 4;
    return 0;
}

int base64_decode(const char *indata, int inlen, char *outdata, int *outlen)
{
    if (indata == NULL || inlen <= 0 || outdata == NULL || outlen == NULL)
        return -1;
    if (inlen % 4 != 0)
        return -2;
    uint8_t quad[4];
    int q = 0, pads = 0, o = 0;
    for (int i = 0; i < inlen && indata[i] != '\0'; i++) {
        uint8_t v = base64_suffix_map[(uint8_t)indata[i]];
        if (v == 255)
            return -1;
        if (v == 253)
            continue;
        // Padding contributes zero bits and is counted to shorten this group's output: "TQ=="
        // gives 19, 16, 0, 0 with two pads, hence the single byte 77.
        if (v == 254) {
            v = 0;
            pads++;
        }
        quad[q++] = v;
        if (q == 4) {
            outdata[o++] = (char)((quad[0] << 2) | (quad[1] >> 4));
            if (pads < 2)
                outdata[o++] = (char)(((quad[1] & 0x0F) << 4) | (quad[2] >> 2));
            if (pads < 1)
                outdata[o++] = (char)(((quad[2] & 0x03) << 6) | quad[3]);
            q = 0;
            pads = 0;
        }
    }
    *outlen = o;
    return 0;
}
