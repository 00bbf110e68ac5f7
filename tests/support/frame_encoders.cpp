/*
 * Builds complete frames in memory, each encoder laying out header and body first and then
 * appending a checksum computed over the bytes already placed. The functions share no state; the
 * RTCM 2 encoder, whose parity runs on from word to word, takes and returns the two carried bits
 * through its arguments. Length fields are cut to their width, so callers keep bodies within what
 * the field can hold.
 */
#include "frame_encoders.h"

#include <stdio.h>

// Works bit by bit, lowest bit first. An empty input gives 0, and the single byte 0x01 gives
// 0x77073096.
uint32_t enc_crc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    }
    return crc;
}

// Takes the highest bit of each byte first. For the single byte 0x01 the first seven bits leave
// the register at 0 and the last one sets it to 0x864CFB.
uint32_t enc_crc24q(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        for (int b = 7; b >= 0; b--) {
            uint32_t in = (p[i] >> b) & 1;
            uint32_t top = (crc >> 23) & 1;
            crc = (crc << 1) & 0xFFFFFF;
            if (top ^ in)
                crc ^= 0x864CFB;
        }
    }
    return crc;
}

// Stores the low byte first: 0x1234 becomes 34 12. The buffer must already reach at + 2 bytes.
static void put16(Bytes &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

Bytes enc_binary(uint16_t id, const Bytes &body, uint16_t week, uint32_t ms)
{
    Bytes f(28, 0);
    f[0] = 0xAA;
    f[1] = 0x44;
    f[2] = 0x12;
    f[3] = 28;
    put16(f, 4, id);
    // Counts the body alone, without the header or the CRC.
    put16(f, 8, (uint16_t)body.size());
    put16(f, 14, week);
    put16(f, 16, (uint16_t)ms);
    put16(f, 18, (uint16_t)(ms >> 16));
    f.insert(f.end(), body.begin(), body.end());
    uint32_t crc = enc_crc32(f.data(), f.size());
    for (int i = 0; i < 4; i++)
        f.push_back((uint8_t)(crc >> (8 * i)));
    return f;
}

Bytes enc_rtcm3(uint16_t number, const Bytes &payload)
{
    // The message number takes 12 bits; the payload continues the second byte.
    Bytes body;
    // Number 1005 (0x3ED) gives 0x3E here and 0xD in the upper half of the next byte. The lower
    // half comes from payload[0], whose own upper four bits are dropped.
    body.push_back((uint8_t)(number >> 4));
    body.push_back((uint8_t)((number & 0xF) << 4 | (payload.empty() ? 0 : payload[0] & 0x0F)));
    for (size_t i = 1; i < payload.size(); i++)
        body.push_back(payload[i]);
    Bytes f;
    f.push_back(0xD3);
    // The top two of ten length bits: a body of 300 bytes (0x12C) gives 01 2C.
    f.push_back((uint8_t)((body.size() >> 8) & 0x03));
    f.push_back((uint8_t)body.size());
    for (uint8_t b : body)
        f.push_back(b);
    uint32_t crc = enc_crc24q(f.data(), f.size());
    f.push_back((uint8_t)(crc >> 16));
    f.push_back((uint8_t)(crc >> 8));
    f.push_back((uint8_t)crc);
    return f;
}

// One 30-bit word: source data bits (d1 first, as the top of a 24-bit value),
// parity from the previous word's D29/D30.
static void rtcm2_word(uint32_t data24, int &d29, int &d30, Bytes &out)
{
    int d[25];
    for (int i = 1; i <= 24; i++)
        d[i] = (data24 >> (24 - i)) & 1;
    auto x = [&](std::initializer_list<int> idx) {
        int v = 0;
        for (int i : idx)
            v ^= d[i];
        return v;
    };
    int D[31];
    // Only the sent data bits are complemented; the parity below uses the plain bits d. The old
    // d29 and d30 must stay unchanged until all six parity bits are formed.
    for (int i = 1; i <= 24; i++)
        D[i] = d[i] ^ d30;
    D[25] = d29 ^ x({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23});
    D[26] = d30 ^ x({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24});
    D[27] = d29 ^ x({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22});
    D[28] = d30 ^ x({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23});
    D[29] = d30 ^ x({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24});
    D[30] = d29 ^ x({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24});
    // Six bits a byte, first bit in the least significant place, marked 01.
    for (int byte = 0; byte < 5; byte++) {
        // With d30 = 0 the preamble 0x66 starts with bits 0,1,1,0,0,1, which land in places 0 to 5
        // as 0x26; with the marker the byte is 0x66.
        uint8_t v = 0x40;
        for (int k = 0; k < 6; k++)
            v |= (uint8_t)(D[6 * byte + k + 1] << k);
        out.push_back(v);
    }
    d29 = D[29];
    d30 = D[30];
}

Bytes enc_rtcm2(int type, int station, const std::vector<uint32_t> &data_words, int prev_d29,
                int prev_d30, int *d29_out, int *d30_out)
{
    Bytes out;
    int d29 = prev_d29, d30 = prev_d30;
    // Type 1 and station 5 give 0x660405.
    uint32_t w1 = 0x66u << 16 | (uint32_t)(type & 0x3F) << 10 | (uint32_t)(station & 0x3FF);
    uint32_t n = (uint32_t)data_words.size();
    uint32_t w2 = (uint32_t)(1234 & 0x1FFF) << 11 | 0u << 8 | (n & 0x1F) << 3 | 0u;
    rtcm2_word(w1, d29, d30, out);
    rtcm2_word(w2, d29, d30, out);
    for (uint32_t w : data_words)
        rtcm2_word(w & 0xFFFFFF, d29, d30, out);
    // Passing these as prev_d29 and prev_d30 of the next call keeps the parity unbroken across
    // messages.
    if (d29_out)
        *d29_out = d29;
    if (d30_out)
        *d30_out = d30;
    return out;
}

Bytes enc_cmr(const Bytes &data)
{
    Bytes f = {0x02, 0x00, 0x93, (uint8_t)data.size()};
    // The sum leaves out the leading 02 00: data 01 gives 0x93 + 1 + 1 = 0x95.
    unsigned sum = 0x93 + (unsigned)data.size();
    for (uint8_t b : data)
        sum += b;
    f.insert(f.end(), data.begin(), data.end());
    f.push_back((uint8_t)sum);
    f.push_back(0x03);
    return f;
}

std::string enc_nmea(const std::string &body)
{
    // The XOR covers the body without "$" and "*", so "A" becomes "$A*41" and CR LF.
    uint8_t x = 0;
    for (char c : body)
        x ^= (uint8_t)c;
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\r\n", x);
    return "$" + body + tail;
}
